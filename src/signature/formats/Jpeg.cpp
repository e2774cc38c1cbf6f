#include "signature/formats/Jpeg.h"

#include <algorithm>
#include <cstring>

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

// Follows a JPEG stream's structure byte by byte across the pieces read: marker segments skipped
// by their lengths (so a thumbnail's EOI inside an APP segment is never seen), then each scan's
// entropy-coded data, where FF is only ever followed by a stuffed 00, a restart marker or fill
// bytes before the next marker. The end of image counts only after a scan's data; any marker that
// cannot stand there means the bytes are not this picture's (fragmented or overwritten).
class JpegWalk {
public:
    enum class State { kWalking, kEnded, kBroken };

    // Feeds the next bytes of the file, which must follow the previous ones.
    void Feed(uint64_t base, const uint8_t* bytes, uint64_t length) {
        if (state_ != State::kWalking) return;
        if (base != offset_) {
            state_ = State::kBroken;
            return;
        }
        uint64_t i = 0;
        while (i < length && state_ == State::kWalking) {
            switch (step_) {
                case Step::kSkip: {
                    const uint64_t n = std::min<uint64_t>(skip_, length - i);
                    i += n;
                    skip_ -= n;
                    if (skip_ == 0) step_ = inScan_ ? Step::kEntropy : Step::kMarker;
                    break;
                }
                case Step::kEntropy: {
                    const void* ff = std::memchr(bytes + i, 0xFF, length - i);
                    if (ff == nullptr) {
                        i = length;
                    } else {
                        i = uint64_t(static_cast<const uint8_t*>(ff) - bytes) + 1;
                        step_ = Step::kEntropyFf;
                    }
                    break;
                }
                case Step::kEntropyFf: {
                    const uint8_t b = bytes[i++];
                    if (b == 0x00 || (b >= 0xD0 && b <= 0xD7)) {
                        step_ = Step::kEntropy;  // stuffed byte or restart marker
                    } else if (b != 0xFF) {
                        Marker(b, base + i);
                    }
                    break;
                }
                case Step::kMarker:
                    if (bytes[i++] != 0xFF) {
                        state_ = State::kBroken;
                    } else {
                        step_ = Step::kMarkerCode;
                    }
                    break;
                case Step::kMarkerCode: {
                    const uint8_t b = bytes[i++];
                    if (b != 0xFF) Marker(b, base + i);  // FF FF is fill before a marker
                    break;
                }
                case Step::kLengthHigh:
                    segment_ = uint32_t(bytes[i++]) << 8;
                    step_ = Step::kLengthLow;
                    break;
                case Step::kLengthLow:
                    segment_ |= bytes[i++];
                    if (segment_ < 2) {
                        state_ = State::kBroken;
                    } else {
                        skip_ = segment_ - 2;
                        step_ = Step::kSkip;
                        if (skip_ == 0) step_ = inScan_ ? Step::kEntropy : Step::kMarker;
                    }
                    break;
            }
        }
        offset_ = base + length;
    }

    State state() const { return state_; }
    uint64_t end() const { return end_; }

private:
    enum class Step { kMarker, kMarkerCode, kLengthHigh, kLengthLow, kSkip, kEntropy, kEntropyFf };

    // A marker code read; after is the file offset just past it.
    void Marker(uint8_t code, uint64_t after) {
        if (code == 0xD9) {
            if (scans_ == 0) {
                state_ = State::kBroken;  // an end of image before any picture data
            } else {
                state_ = State::kEnded;
                end_ = after;
            }
            return;
        }
        // Start of image, restarts outside scan data, TEM and the reserved codes have no place
        // in a picture's segment sequence.
        if (code < 0xC0 || (code >= 0xD0 && code <= 0xD8)) {
            state_ = State::kBroken;
            return;
        }
        inScan_ = code == 0xDA;  // the start of scan's header is followed by its data
        if (inScan_) ++scans_;
        step_ = Step::kLengthHigh;
    }

    State state_ = State::kWalking;
    Step step_ = Step::kMarker;
    uint64_t offset_ = 2;  // the walk starts after the start of image
    uint64_t skip_ = 0;
    uint64_t end_ = 0;
    uint32_t segment_ = 0;
    uint32_t scans_ = 0;
    bool inScan_ = false;
};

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
    // The picture's own structure gives its exact end wherever it lies in its last sector, also
    // when the bytes after it are another file's or random. The marker rule below is only for a
    // stream the walk cannot follow.
    JpegWalk walk;
    const uint64_t firstLength =
        block != nullptr && length > 2 ? uint64_t(std::min(length, ss)) : 0;
    if (firstLength > 2) walk.Feed(2, block + 2, firstLength - 2);
    if (walk.state() == JpegWalk::State::kEnded) return walk.end();

    // A picture that ends in its first sector needs no reading.
    const ReadAheadChunk first = FirstSectorView(block, length, ss);
    if (walk.state() == JpegWalk::State::kBroken) {
        if (const int64_t p = FindMarker(first, kEndOfImage, 2, 0); p != kNoMarker) {
            if (IsPaddedEnd(first, uint64_t(p) + 2)) return uint64_t(p) + 2;
        }
    }
    // Thumbnails end with their own EOI, so each chunk's padded EOI is only a candidate and the
    // last one before the boundary wins. A marker across the join is looked at besides the
    // chunk's own first one, so that an unpadded one there cannot hide it. One past the
    // boundary is the next file's and leaves the earlier candidate standing.
    // After a candidate, 64 KiB of zeroed (or erased) sectors is free space: the candidate ends it.
    static constexpr uint64_t kFreeRun = 65536;
    uint64_t candidate = 0;
    UniformRun run;
    UniformRun walkRun;
    const ReadAheadResult result = ReadAhead(
        block, length, 0x8000000, BoundaryKind::kStandard,
        [&](const ReadAheadChunk& chunk) -> std::optional<uint64_t> {
            walk.Feed(chunk.base, chunk.bytes, chunk.length);
            if (walk.state() == JpegWalk::State::kEnded) return walk.end();
            if (walk.state() == JpegWalk::State::kWalking) {
                // Zeroed or erased space inside a stream still being followed: the picture was
                // cut short there (its end lies elsewhere or was overwritten).
                walkRun.Piece(chunk, 0);
                if (walkRun.Bytes() >= kFreeRun) return walkRun.Start();
            }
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
    // A stream the walk still follows at the boundary has no end of its own before it: its
    // earlier marker candidates are a thumbnail's or lie inside segment data.
    if (walk.state() == JpegWalk::State::kWalking) return result.size;
    return candidate != 0 && candidate < result.size ? candidate : result.size;
}

}  // namespace keldrin
