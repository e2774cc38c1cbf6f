#include "signature/formats/SevenZip.h"

#include <optional>

#include "platform/ByteOrder.h"
#include "signature/ReadAhead.h"
#include "signature/SignatureBytes.h"

namespace keldrin {

int32_t CheckSevenZip(const uint8_t* block, int32_t length) {
    if (!block || length < 5) return kNoMatchType;
    static constexpr uint8_t kSignature[5] = {0x37, 0x7A, 0xBC, 0xAF, 0x27};
    return BytesAt(block, length, 0, kSignature, 5) ? 34 : kNoMatchType;
}

namespace {

// The coder description of an LZMA-packed header, which 7-Zip writes near the archive's end.
constexpr uint8_t kPackedHeaderCoder[12] = {0x00, 0x07, 0x0B, 0x01, 0x00, 0x01,
                                            0x23, 0x03, 0x01, 0x01, 0x05, 0x5D};
// The usual distance from the coder description to the archive's end: a two-byte unpack size.
constexpr uint64_t kUsualTail = 27;

// The archive's end read from what follows the coder description: 4 bytes of LZMA dictionary
// size, the unpack size (0C and a 7z number of 1 to 9 bytes), the header's CRC (0A 01 and 4
// bytes) and the two end marks. The unpack size is one byte for a small header, so a fixed
// distance would keep a stray byte. nullopt when the bytes read hold anything else.
std::optional<uint64_t> PackedHeaderEnd(const ReadAheadChunk& chunk, uint64_t coderAt) {
    uint8_t tail[12 + 4 + 1 + 9 + 6 + 2];
    const uint64_t from = coderAt + 12 + 4;
    if (!CopyFileBytes(chunk, from, 2, tail)) return std::nullopt;
    if (tail[0] != 0x0C) return std::nullopt;
    uint32_t numberLength = 1;
    while (numberLength < 9 && (tail[1] & (0x80u >> (numberLength - 1))) != 0) ++numberLength;
    const uint32_t rest = 1 + numberLength + 6 + 2;
    if (!CopyFileBytes(chunk, from, rest, tail)) return std::nullopt;
    const uint8_t* after = tail + 1 + numberLength;
    if (after[0] != 0x0A || after[1] != 0x01 || after[6] != 0 || after[7] != 0) {
        return std::nullopt;
    }
    return from + rest;
}

}  // namespace

uint64_t SizeSevenZip(const uint8_t* block, int32_t length) {
    return ReadAhead(block, length, 0x100000000ull, BoundaryKind::kStandard,
                     [](const ReadAheadChunk& chunk) -> std::optional<uint64_t> {
                         const int64_t pos = FindLastMarker(chunk, kPackedHeaderCoder, 12);
                         if (pos == kNoMarker) return std::nullopt;
                         const uint64_t at = uint64_t(int64_t(chunk.base) + pos);
                         return PackedHeaderEnd(chunk, at).value_or(at + kUsualTail);
                     })
        .size;
}

}  // namespace keldrin
