#include "signature/formats/IsoMedia.h"

#include <cstring>
#include <optional>

#include "platform/ByteOrder.h"
#include "signature/ReadAhead.h"
#include "signature/SignatureBytes.h"

namespace keldrin {

int32_t CheckMp4(const uint8_t* block, int32_t length) {
    if (!block || length < 32) return kNoMatchType;
    if (!TextAt(block, length, 4, "ftyp")) return kNoMatchType;
    return (TextAt(block, length, 8, "iso") || TextAt(block, length, 8, "mp42")) ? 18
                                                                                 : kNoMatchType;
}

int32_t Check3gp(const uint8_t* block, int32_t length) {
    if (!block || length < 32) return kNoMatchType;
    return (TextAt(block, length, 4, "ftyp") && TextAt(block, length, 8, "3gp")) ? 16
                                                                                 : kNoMatchType;
}

int32_t CheckQuickTime(const uint8_t* block, int32_t length) {
    if (!block || length < 16) return kNoMatchType;
    if (TextAt(block, length, 0, "moov")) return 17;
    return (TextAt(block, length, 4, "ftyp") && TextAt(block, length, 8, "qt  ")) ? 17
                                                                                  : kNoMatchType;
}

namespace {

constexpr uint64_t kIsoMediaLimit = 0x180000000;

// Box types that stand at the top level of MP4, QuickTime and 3GP files.
bool IsTopLevelBox(const uint8_t* type) {
    static constexpr char kTypes[][5] = {"ftyp", "styp", "moov", "mdat", "free", "skip", "wide",
                                         "pnot", "uuid", "meta", "pdin", "moof", "mfra", "sidx",
                                         "ssix", "prft", "emsg", "PICT", "udta"};
    for (const char* known : kTypes) {
        if (std::memcmp(type, known, 4) == 0) return true;
    }
    return false;
}

// Follows the top-level boxes by their sizes as the read-ahead brings their headers in. The file
// ends where a box of unknown type or of impossible size would begin; a size of 0 (to the end of
// the file) leaves the end unknown.
struct BoxWalk {
    uint64_t next = 0;
    bool done = false;
    std::optional<uint64_t> end;

    void Advance(const ReadAheadChunk& view) {
        uint8_t header[16];
        while (!done && CopyFileBytes(view, next, 8, header)) {
            const uint32_t size = Be32(header);
            if (!IsTopLevelBox(header + 4) || (size >= 2 && size < 8)) {
                done = true;
                if (next != 0) end = next;
                break;
            }
            if (size == 0) {
                done = true;
                break;
            }
            uint64_t boxSize = size;
            if (size == 1) {
                if (!CopyFileBytes(view, next, 16, header)) break;  // wait for the next chunk
                boxSize = Be64(header + 8);
                if (boxSize < 16) {
                    done = true;
                    if (next != 0) end = next;
                    break;
                }
            }
            if (next + boxSize < next) {
                done = true;
                break;
            }
            next += boxSize;
        }
    }
};

// The read-ahead with the box walk as an end found inside it: the walk's end ends the estimate
// once read, unless a boundary comes before it. marker adds the producer-text end of MP4 files.
uint64_t IsoMediaEstimate(const uint8_t* block, int32_t length, bool producerMarker) {
    BoxWalk walk;
    const int32_t ss = GetSignatureContext().sectorSize;
    walk.Advance(FirstSectorView(block, length, ss));
    if (walk.end && *walk.end <= uint64_t(length)) return *walk.end;
    return ReadAhead(block, length, kIsoMediaLimit, BoundaryKind::kStandard,
                     [&](const ReadAheadChunk& chunk) -> std::optional<uint64_t> {
                         walk.Advance(chunk);
                         // The loop cuts an end past the boundary to it.
                         if (walk.end && *walk.end <= chunk.End()) return walk.end;
                         if (!producerMarker) return std::nullopt;
                         // A free box carrying the producer's text, which some writers put last.
                         static constexpr char kProduced[] = "freeIsoMedia File Produced";
                         const int64_t p = FindMarker(chunk, kProduced, 26, INT64_MIN + 1);
                         if (p == kNoMarker) return std::nullopt;
                         int64_t q = p + 26;
                         while (q < int64_t(chunk.length) && chunk.bytes[q] != 0) ++q;
                         return uint64_t(int64_t(chunk.base) + q);
                     })
        .size;
}

}  // namespace

uint64_t SizeMp4(const uint8_t* block, int32_t length) {
    return IsoMediaEstimate(block, length, true);
}

uint64_t Size3gp(const uint8_t* block, int32_t length) {
    return IsoMediaEstimate(block, length, false);
}

uint64_t SizeQuickTime(const uint8_t* block, int32_t length) {
    return IsoMediaEstimate(block, length, false);
}

}  // namespace keldrin
