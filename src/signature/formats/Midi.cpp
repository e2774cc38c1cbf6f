#include "signature/formats/Midi.h"

#include <cstring>
#include <optional>

#include "platform/ByteOrder.h"
#include "signature/ReadAhead.h"
#include "signature/SignatureBytes.h"

namespace keldrin {

int32_t CheckMidi(const uint8_t* block, int32_t length) {
    // "MTrk" at 14 ends at byte 18, so a shorter block cannot hold it.
    if (!block || length < 18) return kNoMatchType;
    return (TextAt(block, length, 0, "MThd") && Be32(block + 4) == 6 &&
            TextAt(block, length, 14, "MTrk"))
               ? 13
               : kNoMatchType;
}

namespace {

constexpr uint64_t kMidiLimit = 0x800000;

// Walks the track chunks in file order as their headers become readable. Sums are 64-bit, so a
// stated length near 4 GiB only moves the next header past the limit.
struct TrackWalk {
    uint64_t next = 14;  // file offset of the next chunk header
    uint32_t tracksLeft = 0;
    bool stopped = false;  // a chunk that is not a track: the boundary decides

    // Steps over every header lying wholly in the bytes readable through the view. Returns the
    // end of the last track once it is reached.
    std::optional<uint64_t> Advance(const ReadAheadChunk& view) {
        uint8_t header[8];
        while (!stopped && tracksLeft != 0 && CopyFileBytes(view, next, 8, header)) {
            if (std::memcmp(header, "MTrk", 4) != 0) {
                stopped = true;
                break;
            }
            next += 8 + uint64_t(Be32(header + 4));
            --tracksLeft;
        }
        if (!stopped && tracksLeft == 0) return next;
        return std::nullopt;
    }
};

}  // namespace

uint64_t SizeMidi(const uint8_t* block, int32_t length) {
    if (!block || length < 14) return OneSectorBytes();
    TrackWalk walk;
    walk.tracksLeft = Be16(block + 10);
    const int32_t ss = GetSignatureContext().sectorSize;
    // A file that ends inside its first sector needs no reading.
    if (const auto end = walk.Advance(FirstSectorView(block, length, ss))) {
        if (*end <= uint64_t(length)) return HeaderFieldSize(*end, 14, UINT64_MAX);
    }
    return ReadAhead(block, length, kMidiLimit, BoundaryKind::kStandard,
                     [&walk](const ReadAheadChunk& chunk) -> std::optional<uint64_t> {
                         if (walk.stopped) return std::nullopt;
                         const std::optional<uint64_t> end = walk.Advance(chunk);
                         // Not yet reached; the loop cuts an end past the boundary to it.
                         if (!end || *end > chunk.End()) return std::nullopt;
                         return *end;
                     })
        .size;
}

}  // namespace keldrin
