#include "signature/formats/Jpeg.h"

#include "platform/ByteOrder.h"
#include "signature/ReadAhead.h"
#include "signature/SignatureBytes.h"

namespace keldrin {

namespace {

// Markers a JPEG stream opens with after its start of image: an application segment (APP0 JFIF,
// APP1 Exif, APP2 ICC ... APP15), quantisation or Huffman tables, a start of frame, or a comment.
// Editors and cameras that strip the APP segments start directly with DQT (FF DB).
bool IsOpeningMarker(uint8_t marker) {
    if (marker >= 0xE0 && marker <= 0xEF) return true;                    // APPn
    if (marker == 0xDB || marker == 0xC4 || marker == 0xFE) return true;  // DQT, DHT, COM
    // SOF0-SOF15 less DHT (C4), JPG (C8) and DAC (CC), which are not frame headers.
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC8 && marker != 0xCC;
}

}  // namespace

int32_t CheckJpeg(const uint8_t* block, int32_t length) {
    if (!block || length < 16) return kNoMatchType;
    static constexpr uint8_t kStartOfImage[3] = {0xFF, 0xD8, 0xFF};
    if (!BytesAt(block, length, 0, kStartOfImage, 3)) return kNoMatchType;
    if (!IsOpeningMarker(block[3])) return kNoMatchType;
    // The segment length counts its own two bytes.
    return Be16(block + 4) >= 2 ? 10 : kNoMatchType;
}

uint64_t SizeJpeg(const uint8_t* block, int32_t length) {
    static constexpr uint8_t kEndOfImage[2] = {0xFF, 0xD9};
    const int32_t ss = GetSignatureContext().sectorSize;
    // A picture that ends in its first sector needs no reading.
    const ReadAheadChunk first = FirstSectorView(block, length, ss);
    if (const int64_t p = FindMarker(first, kEndOfImage, 2, 0); p != kNoMarker) {
        if (IsPaddedEnd(first, uint64_t(p) + 2)) return uint64_t(p) + 2;
    }
    // Thumbnails end with their own EOI, so each chunk's padded EOI is only a candidate and the
    // last one before the boundary wins. A marker across the join is looked at besides the
    // chunk's own first one, so that an unpadded one there cannot hide it. One past the
    // boundary is the next file's and leaves the earlier candidate standing.
    // After a candidate, 64 KiB of zeroed (or erased) sectors is free space: the candidate ends it.
    static constexpr uint64_t kFreeRun = 65536;
    uint64_t candidate = 0;
    UniformRun run;
    const ReadAheadResult result = ReadAhead(
        block, length, 0x8000000, BoundaryKind::kStandard,
        [&](const ReadAheadChunk& chunk) -> std::optional<uint64_t> {
            const uint64_t stop = chunk.SizeAfter();
            const int64_t joined = FindMarker(chunk, kEndOfImage, 2, -1);
            if (joined == -1 && chunk.base + 1 <= stop && IsPaddedEnd(chunk, 1)) {
                candidate = chunk.base + 1;
            }
            const int64_t own = FindMarker(chunk, kEndOfImage, 2, 0);
            const uint64_t ownEnd = chunk.base + uint64_t(own) + 2;
            if (own != kNoMarker && ownEnd <= stop && IsPaddedEnd(chunk, uint64_t(own) + 2)) {
                candidate = ownEnd;
            }
            run.Piece(chunk, candidate != 0 ? candidate : UINT64_MAX);
            if (candidate != 0 && run.Bytes() >= kFreeRun) return candidate;
            return std::nullopt;
        });
    return candidate != 0 && candidate < result.size ? candidate : result.size;
}

}  // namespace keldrin
