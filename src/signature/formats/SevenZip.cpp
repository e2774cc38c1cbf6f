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

// What the bytes after a coder description tell about the archive's end.
struct TailRead {
    bool complete = false;        // all bytes needed were among those given
    std::optional<uint64_t> end;  // the end they give, when they hold a packed header's tail
};

// The archive's end read from what follows the coder description: 4 bytes of LZMA dictionary
// size, the unpack size (0C and a 7z number of 1 to 9 bytes), the header's CRC (0A 01 and 4
// bytes) and the two end marks. The unpack size is one byte for a small header, so a fixed
// distance would keep a stray byte.
TailRead PackedHeaderEnd(const ReadAheadChunk& chunk, uint64_t coderAt) {
    uint8_t tail[1 + 9 + 6 + 2];
    const uint64_t from = coderAt + 12 + 4;
    if (!CopyFileBytes(chunk, from, 2, tail)) return {};
    if (tail[0] != 0x0C) return {true, std::nullopt};
    uint32_t numberLength = 1;
    while (numberLength < 9 && (tail[1] & (0x80u >> (numberLength - 1))) != 0) ++numberLength;
    const uint32_t rest = 1 + numberLength + 6 + 2;
    if (!CopyFileBytes(chunk, from, rest, tail)) return {};
    const uint8_t* after = tail + 1 + numberLength;
    if (after[0] != 0x0A || after[1] != 0x01 || after[6] != 0 || after[7] != 0) {
        return {true, std::nullopt};
    }
    return {true, from + rest};
}

// The archive's first end: the first coder description of a packed header, so that a second
// archive read in the same chunk is not swallowed. Among several in one piece, the one whose end
// matches the start header (32 bytes + next-header offset + next-header size) wins, so that an
// archive stored inside this one does not cut it. A description whose tail runs past the piece
// read is settled with the next chunk, whose join bytes hold that tail.
class SevenZipEndSearch {
public:
    explicit SevenZipEndSearch(const uint8_t* block, int32_t length) {
        if (block != nullptr && length >= 32) {
            const uint64_t offset = Le64(block + 12);
            const uint64_t size = Le64(block + 20);
            if (size <= UINT64_MAX - 32 && offset <= UINT64_MAX - 32 - size) {
                stated_ = 32 + offset + size;
            }
        }
    }

    std::optional<uint64_t> Piece(const ReadAheadChunk& chunk) {
        if (pending_) {
            const uint64_t at = *pending_;
            pending_.reset();
            return PackedHeaderEnd(chunk, at).end.value_or(at + kUsualTail);
        }
        std::optional<uint64_t> first;
        for (int64_t p = FindMarker(chunk, kPackedHeaderCoder, 12, INT64_MIN + 1); p != kNoMarker;
             p = FindMarker(chunk, kPackedHeaderCoder, 12, p + 1)) {
            const uint64_t at = uint64_t(int64_t(chunk.base) + p);
            const TailRead tail = PackedHeaderEnd(chunk, at);
            if (!tail.complete && !first && !chunk.boundaryFound) {
                pending_ = at;
                return std::nullopt;
            }
            const uint64_t end = tail.end.value_or(at + kUsualTail);
            if (end == stated_) return end;
            if (!first) first = end;
        }
        return first;
    }

    std::optional<uint64_t> Pending() const {
        if (pending_) return *pending_ + kUsualTail;
        return std::nullopt;
    }

private:
    std::optional<uint64_t> stated_;
    std::optional<uint64_t> pending_;  // coder description whose tail runs into the next chunk
};

}  // namespace

uint64_t SizeSevenZip(const uint8_t* block, int32_t length) {
    SevenZipEndSearch search(block, length);
    const int32_t ss = GetSignatureContext().sectorSize;
    if (std::optional<uint64_t> end = search.Piece(FirstSectorView(block, length, ss))) {
        return *end;
    }
    const ReadAheadResult result =
        ReadAhead(block, length, 0x100000000ull, BoundaryKind::kStandard,
                  [&search](const ReadAheadChunk& chunk) { return search.Piece(chunk); });
    if (!result.endedByTest) {
        // The read-ahead stopped before the tail of a description found last arrived.
        if (std::optional<uint64_t> end = search.Pending()) return *end;
    }
    return result.size;
}

}  // namespace keldrin
