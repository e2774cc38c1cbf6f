/*
 * Matches ".RMF" at offset 0 as type 23 and ends the file just after the first empty index chunk
 * header found while reading ahead.
 */
#include "signature/formats/RealMedia.h"

#include "platform/ByteOrder.h"
#include "signature/ReadAhead.h"
#include "signature/SignatureBytes.h"

namespace keldrin {

int32_t CheckRealMedia(const uint8_t* block, int32_t length) {
    if (!block || length < 4) return kNoMatchType;
    return TextAt(block, length, 0, ".RMF") ? 23 : kNoMatchType;
}

uint64_t SizeRealMedia(const uint8_t* block, int32_t length) {
    // An index chunk header with no entries and no next index: what writers put last.
    static constexpr uint8_t kEmptyIndex[20] = {'I', 'N', 'D', 'X', 0, 0, 0, 0x14, 0, 0,
                                                0,   0,   0,   0,   0, 2, 0, 0,    0, 0};
    return ReadAhead(block, length, 0x180000000, BoundaryKind::kStandard,
                     [](const ReadAheadChunk& chunk) -> std::optional<uint64_t> {
                         // Starting at INT64_MIN + 1 lets the search take a header that begins in
                         // the join bytes before the chunk, giving a negative p.
                         const int64_t p = FindMarker(chunk, kEmptyIndex, 20, INT64_MIN + 1);
                         // No header here: keep reading, and the read-ahead decides the size.
                         if (p == kNoMarker) return std::nullopt;
                         return chunk.base + uint64_t(p + 20);
                     })
        .size;
}

}  // namespace keldrin
