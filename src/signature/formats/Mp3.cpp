#include "signature/formats/Mp3.h"

#include <algorithm>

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
    // candidate and the last one before the boundary wins. A small file holds its trailer in
    // its first sector; a trailer running past the boundary is the next file's.
    static constexpr uint64_t kTrailer = 128;
    uint64_t candidate = 0;
    const ReadAheadChunk first = FirstSectorView(block, length, GetSignatureContext().sectorSize);
    // The trailer follows the ID3v2 tag (10 header bytes and a syncsafe size), whose frames may
    // hold the text "TAG" themselves.
    const int64_t tagEnd =
        block == nullptr || length < 10
            ? int64_t(first.length)
            : 10 + ((int64_t(block[6] & 0x7F) << 21) | (int64_t(block[7] & 0x7F) << 14) |
                    (int64_t(block[8] & 0x7F) << 7) | int64_t(block[9] & 0x7F));
    if (const int64_t p = FindMarker(first, "TAG", 3, tagEnd); p != kNoMarker) {
        candidate = uint64_t(p) + kTrailer;
    }
    // 64 KiB of zeroed (or erased) sectors after the tag is free space: the stream ended at the
    // trailer, or where the run began. The tag's own padding is zeros and does not count.
    static constexpr uint64_t kFreeRun = 65536;
    UniformRun run;
    const ReadAheadResult result =
        ReadAhead(block, length, 0x80000000, BoundaryKind::kStandard,
                  [&](const ReadAheadChunk& chunk) -> std::optional<uint64_t> {
                      const auto take = [&](int64_t p) {
                          const uint64_t end = uint64_t(int64_t(chunk.base) + p) + kTrailer;
                          if (!chunk.boundaryFound || end <= chunk.boundary) candidate = end;
                      };
                      // One across the join does not hide the chunk's own first one.
                      const int64_t joined = FindMarker(chunk, "TAG", 3, -2);
                      if (joined < 0 && joined != kNoMarker) take(joined);
                      const int64_t own = FindMarker(chunk, "TAG", 3, 0);
                      if (own != kNoMarker) take(own);
                      run.Piece(chunk, std::max<uint64_t>({uint64_t(tagEnd), candidate}));
                      if (run.Bytes() >= kFreeRun) {
                          return candidate != 0 ? candidate : run.Start();
                      }
                      return std::nullopt;
                  });
    return candidate != 0 && candidate <= result.size ? candidate : result.size;
}

}  // namespace keldrin
