#include "signature/formats/Gif.h"

#include "platform/ByteOrder.h"
#include "signature/ReadAhead.h"
#include "signature/SignatureBytes.h"

namespace keldrin {

int32_t CheckGif(const uint8_t* block, int32_t length) {
    if (!block || length < 8) return kNoMatchType;
    auto isDigit = [](uint8_t c) { return c >= '0' && c <= '9'; };
    return (TextAt(block, length, 0, "GIF") && isDigit(block[3]) && isDigit(block[4]) &&
            block[5] >= 'a' && block[5] <= 'z')
               ? 31
               : kNoMatchType;
}

uint64_t SizeGif(const uint8_t* block, int32_t length) {
    static constexpr uint8_t kEnd[2] = {0x00, 0x3B};
    const int32_t ss = GetSignatureContext().sectorSize;
    if (const auto end = PaddedMarkerEnd(FirstSectorView(block, length, ss), kEnd, 2)) return *end;
    // The trailer 00 3B also occurs inside image data; only one followed by zeros to its sector
    // end is taken for the end. One past a boundary is the next file's.
    return ReadAhead(block, length, 0x8000000, BoundaryKind::kStandard,
                     [](const ReadAheadChunk& chunk) { return PaddedMarkerEnd(chunk, kEnd, 2); })
        .size;
}

}  // namespace keldrin
