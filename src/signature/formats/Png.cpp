#include "signature/formats/Png.h"

#include <algorithm>
#include <cstring>

#include "platform/ByteOrder.h"
#include "signature/ReadAhead.h"
#include "signature/SignatureBytes.h"

namespace keldrin {

namespace {

// Follows the chunks after the signature across the pieces read (length, type, data, CRC) to the
// end of the IEND chunk: the picture's exact end whatever follows it in its sector.
class PngWalk {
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
                if (skip_ == 0 && last_) {
                    state_ = State::kEnded;
                    end_ = base + i;
                }
                continue;
            }
            header_[have_++] = bytes[i++];
            if (have_ < 8) continue;
            have_ = 0;
            const uint32_t chunkLength = Be32(header_);
            for (int k = 4; k < 8; ++k) {
                const uint8_t c = header_[k] & 0xDF;  // a chunk type is four ASCII letters
                if (c < 'A' || c > 'Z') state_ = State::kBroken;
            }
            if (chunkLength > 0x7FFFFFFF) state_ = State::kBroken;
            if (first_ && std::memcmp(header_ + 4, "IHDR", 4) != 0) state_ = State::kBroken;
            first_ = false;
            last_ = std::memcmp(header_ + 4, "IEND", 4) == 0;
            skip_ = uint64_t(chunkLength) + 4;  // its data and CRC
        }
        offset_ = base + length;
    }

    State state() const { return state_; }
    uint64_t end() const { return end_; }

private:
    State state_ = State::kWalking;
    uint64_t offset_ = 8;  // the walk starts after the signature
    uint64_t skip_ = 0;
    uint64_t end_ = 0;
    uint8_t header_[8] = {};
    uint32_t have_ = 0;
    bool first_ = true;
    bool last_ = false;
};

}  // namespace

int32_t CheckPng(const uint8_t* block, int32_t length) {
    if (!block || length < 8) return kNoMatchType;
    static constexpr uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    return BytesAt(block, length, 0, kPngSignature, 8) ? 30 : kNoMatchType;
}

uint64_t SizePng(const uint8_t* block, int32_t length) {
    static constexpr uint8_t kEnd[8] = {0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    const int32_t ss = GetSignatureContext().sectorSize;
    PngWalk walk;
    const uint64_t firstLength =
        block != nullptr && length > 8 ? uint64_t(std::min(length, ss)) : 0;
    if (firstLength > 8) walk.Feed(8, block + 8, firstLength - 8);
    if (walk.state() == PngWalk::State::kEnded) return walk.end();
    // A stream the walk cannot follow ends at the IEND chunk type and its fixed CRC followed by
    // zeros to its sector end.
    if (walk.state() == PngWalk::State::kBroken) {
        if (const auto end = PaddedMarkerEnd(FirstSectorView(block, length, ss), kEnd, 8)) {
            return *end;
        }
    }
    return ReadAhead(block, length, 0x8000000, BoundaryKind::kStandard,
                     [&](const ReadAheadChunk& chunk) -> std::optional<uint64_t> {
                         walk.Feed(chunk.base, chunk.bytes, chunk.length);
                         if (walk.state() == PngWalk::State::kEnded) return walk.end();
                         if (walk.state() == PngWalk::State::kWalking) return std::nullopt;
                         return PaddedMarkerEnd(chunk, kEnd, 8);
                     })
        .size;
}

}  // namespace keldrin
