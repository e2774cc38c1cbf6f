#include "signature/formats/SevenZip.h"

#include "platform/ByteOrder.h"
#include "signature/ReadAhead.h"
#include "signature/SignatureBytes.h"

namespace keldrin {

int32_t CheckSevenZip(const uint8_t* block, int32_t length) {
    if (!block || length < 5) return kNoMatchType;
    static constexpr uint8_t kSignature[5] = {0x37, 0x7A, 0xBC, 0xAF, 0x27};
    return BytesAt(block, length, 0, kSignature, 5) ? 34 : kNoMatchType;
}

uint64_t SizeSevenZip(const uint8_t* block, int32_t length) {
    // The coder description of an LZMA-packed header, which 7-Zip writes near the archive's end.
    static constexpr uint8_t kPackedHeaderCoder[12] = {0x00, 0x07, 0x0B, 0x01, 0x00, 0x01,
                                                       0x23, 0x03, 0x01, 0x01, 0x05, 0x5D};
    return ReadAhead(block, length, 0x100000000ull, BoundaryKind::kStandard,
                     [](const ReadAheadChunk& chunk) -> std::optional<uint64_t> {
                         const int64_t pos = FindLastMarker(chunk, kPackedHeaderCoder, 12);
                         if (pos == kNoMarker) return std::nullopt;
                         return uint64_t(int64_t(chunk.base) + pos + 27);
                     })
        .size;
}

}  // namespace keldrin
