#include "signature/formats/Ape.h"

#include "platform/ByteOrder.h"
#include "signature/ReadAhead.h"
#include "signature/SignatureBytes.h"

namespace keldrin {

int32_t CheckApe(const uint8_t* block, int32_t length) {
    if (!block || length < 4) return kNoMatchType;
    return TextAt(block, length, 0, "MAC ") ? 25 : kNoMatchType;
}

uint64_t SizeApe(const uint8_t* block, int32_t length) {
    // An APEv2 tag (version 2000) has a 32-byte header and a footer with the same preamble; the
    // file ends with the footer.
    static constexpr uint8_t kTag[10] = {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X', 0xD0, 0x07};
    return ReadAhead(block, length, 0x80000000, BoundaryKind::kStandard,
                     [](const ReadAheadChunk& chunk) -> std::optional<uint64_t> {
                         const int64_t first = FindMarker(chunk, kTag, 10, INT64_MIN + 1);
                         if (first == kNoMarker) return std::nullopt;
                         const int64_t second = FindMarker(chunk, kTag, 10, first + 10);
                         if (second == kNoMarker) return chunk.End();
                         return uint64_t(int64_t(chunk.base) + second) + 32;
                     })
        .size;
}

}  // namespace keldrin
