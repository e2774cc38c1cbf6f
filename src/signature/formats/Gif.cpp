#include "signature/formats/Gif.h"

#include <algorithm>

#include "platform/ByteOrder.h"
#include "signature/ReadAhead.h"
#include "signature/SignatureBytes.h"

namespace keldrin {

namespace {

// Follows the blocks after the header across the pieces read (screen descriptor and colour
// tables, extensions and images with their data sub-blocks) to the trailer: the picture's exact
// end whatever follows it in its sector, where a 00 3B inside image data is no end.
class GifWalk {
public:
    enum class State { kWalking, kEnded, kBroken };

    void Feed(uint64_t base, const uint8_t* bytes, uint64_t length) {
        if (state_ != State::kWalking) return;
        if (base != offset_) {
            state_ = State::kBroken;
            return;
        }
        uint64_t i = 0;
        while (i < length && state_ == State::kWalking) {
            if (skip_ != 0) {
                const uint64_t n = std::min<uint64_t>(skip_, length - i);
                i += n;
                skip_ -= n;
                continue;
            }
            if (want_ != 0) {
                field_[have_++] = bytes[i++];
                if (have_ < want_) continue;
                want_ = have_ = 0;
            } else {
                field_[0] = bytes[i++];
            }
            Step(base + i);
        }
        offset_ = base + length;
    }

    State state() const { return state_; }
    uint64_t end() const { return end_; }

private:
    enum class Expect { kScreen, kBlock, kExtensionLabel, kImage, kCodeSize, kSubBlock };

    static uint64_t ColourTable(uint8_t flags) {
        return (flags & 0x80) != 0 ? 3ull << ((flags & 7) + 1) : 0;
    }

    // The field just read is complete; after is the file offset past it.
    void Step(uint64_t after) {
        switch (step_) {
            case Expect::kScreen:
                skip_ = ColourTable(field_[4]);
                step_ = Expect::kBlock;
                break;
            case Expect::kBlock:
                if (field_[0] == 0x21) {
                    step_ = Expect::kExtensionLabel;
                } else if (field_[0] == 0x2C) {
                    step_ = Expect::kImage;
                    want_ = 9;
                } else if (field_[0] == 0x3B && images_ != 0) {
                    state_ = State::kEnded;
                    end_ = after;
                } else {
                    state_ = State::kBroken;
                }
                break;
            case Expect::kExtensionLabel:
                step_ = Expect::kSubBlock;
                break;
            case Expect::kImage:
                ++images_;
                skip_ = ColourTable(field_[8]);
                step_ = Expect::kCodeSize;
                break;
            case Expect::kCodeSize:
                if (field_[0] < 2 || field_[0] > 11) state_ = State::kBroken;
                step_ = Expect::kSubBlock;
                break;
            case Expect::kSubBlock:
                if (field_[0] == 0) {
                    step_ = Expect::kBlock;
                } else {
                    skip_ = field_[0];
                }
                break;
        }
    }

    State state_ = State::kWalking;
    Expect step_ = Expect::kScreen;
    uint64_t offset_ = 6;  // the walk starts after "GIF89a"
    uint64_t skip_ = 0;
    uint64_t end_ = 0;
    uint8_t field_[9] = {};
    uint32_t want_ = 7;  // the logical screen descriptor
    uint32_t have_ = 0;
    uint32_t images_ = 0;
};

}  // namespace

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
    GifWalk walk;
    const uint64_t firstLength =
        block != nullptr && length > 6 ? uint64_t(std::min(length, ss)) : 0;
    if (firstLength > 6) walk.Feed(6, block + 6, firstLength - 6);
    if (walk.state() == GifWalk::State::kEnded) return walk.end();
    // A stream the walk cannot follow: the trailer 00 3B also occurs inside image data, so only
    // one followed by zeros to its sector end is taken for the end. One past a boundary is the
    // next file's.
    if (walk.state() == GifWalk::State::kBroken) {
        if (const auto end = PaddedMarkerEnd(FirstSectorView(block, length, ss), kEnd, 2)) {
            return *end;
        }
    }
    return ReadAhead(block, length, 0x8000000, BoundaryKind::kStandard,
                     [&](const ReadAheadChunk& chunk) -> std::optional<uint64_t> {
                         walk.Feed(chunk.base, chunk.bytes, chunk.length);
                         if (walk.state() == GifWalk::State::kEnded) return walk.end();
                         if (walk.state() == GifWalk::State::kWalking) return std::nullopt;
                         return PaddedMarkerEnd(chunk, kEnd, 2);
                     })
        .size;
}

}  // namespace keldrin
