#include "signature/formats/Mp3.h"

#include "platform/ByteOrder.h"
#include "signature/ReadAhead.h"
#include "signature/SignatureBytes.h"

namespace keldrin {

int32_t CheckMp3(const uint8_t* block, int32_t length) {
    // An ID3v2 tag header: version bytes not FF, no undefined flag bits, a syncsafe size.
    if (!block || length < 10) return kNoMatchType;
    if (!TextAt(block, length, 0, "ID3")) return kNoMatchType;
    if (block[3] == 0xFF || block[4] == 0xFF) return kNoMatchType;
    if ((block[5] & 0x1F) != 0) return kNoMatchType;
    for (int i = 6; i < 10; ++i) {
        if (block[i] >= 0x80) return kNoMatchType;
    }
    return 12;
}

uint64_t SizeMp3(const uint8_t* block, int32_t length) {
    // The 128-byte ID3v1 trailer. "TAG" also turns up in frame data, so a find is only a
    // candidate and the last one before the boundary wins.
    uint64_t candidate = 0;
    const ReadAheadResult result =
        ReadAhead(block, length, 0x80000000, BoundaryKind::kStandard,
                  [&](const ReadAheadChunk& chunk) -> std::optional<uint64_t> {
                      // One across the join does not hide the chunk's own first one.
                      const int64_t joined = FindMarker(chunk, "TAG", 3, -2);
                      if (joined < 0 && joined != kNoMarker) {
                          candidate = uint64_t(int64_t(chunk.base) + joined) + 128;
                      }
                      const int64_t own = FindMarker(chunk, "TAG", 3, 0);
                      if (own != kNoMarker) candidate = chunk.base + uint64_t(own) + 128;
                      return std::nullopt;
                  });
    return candidate != 0 && candidate < result.size ? candidate : result.size;
}

}  // namespace keldrin
