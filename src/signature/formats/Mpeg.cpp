#include "signature/formats/Mpeg.h"

#include "platform/ByteOrder.h"
#include "signature/ReadAhead.h"
#include "signature/SignatureBytes.h"

namespace keldrin {

int32_t CheckMpeg(const uint8_t* block, int32_t length) {
    // A pack header followed by a system header, or a sequence header followed by a group of
    // pictures, within the first 32 bytes.
    if (!block || length < 16) return kNoMatchType;
    static constexpr uint8_t kPack[4] = {0x00, 0x00, 0x01, 0xBA};
    static constexpr uint8_t kSystem[4] = {0x00, 0x00, 0x01, 0xBB};
    static constexpr uint8_t kSequence[4] = {0x00, 0x00, 0x01, 0xB3};
    static constexpr uint8_t kGroup[4] = {0x00, 0x00, 0x01, 0xB8};
    const int32_t window = length < 32 ? length : 32;
    if (BytesAt(block, length, 0, kPack, 4) && FindBytes(block, window, 0, kSystem, 4) >= 0) {
        return 15;
    }
    if (BytesAt(block, length, 0, kSequence, 4) && FindBytes(block, window, 0, kGroup, 4) >= 0) {
        return 15;
    }
    return kNoMatchType;
}

uint64_t SizeMpeg(const uint8_t* block, int32_t length) {
    static constexpr uint8_t kSequenceHeader[4] = {0x00, 0x00, 0x01, 0xB3};
    static constexpr uint8_t kSequenceEnd[4] = {0x00, 0x00, 0x01, 0xB7};
    static constexpr uint8_t kProgramEnd[4] = {0x00, 0x00, 0x01, 0xB9};
    const bool elementary = BytesAt(block, length, 0, kSequenceHeader, 4);
    const uint8_t* end = elementary ? kSequenceEnd : kProgramEnd;
    // Later pack headers belong to the same stream, so the MPEG boundary scan lets them pass.
    return ReadAhead(block, length, 0x180000000, BoundaryKind::kMpeg,
                     [end](const ReadAheadChunk& chunk) { return PaddedMarkerEnd(chunk, end, 4); })
        .size;
}

}  // namespace keldrin
