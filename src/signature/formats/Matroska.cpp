/*
 * Accepts a block whose first four bytes are the EBML signature and leaves its size wholly to the
 * shared boundary rule, reading no Matroska elements.
 */
#include "signature/formats/Matroska.h"

#include "platform/ByteOrder.h"
#include "signature/ReadAhead.h"
#include "signature/SignatureBytes.h"

namespace keldrin {

int32_t CheckMatroska(const uint8_t* block, int32_t length) {
    if (!block || length < 16) return kNoMatchType;
    static constexpr uint8_t kEbml[4] = {0x1A, 0x45, 0xDF, 0xA3};
    return BytesAt(block, length, 0, kEbml, 4) ? 19 : kNoMatchType;
}

uint64_t SizeMatroska(const uint8_t* block, int32_t length) {
    return BoundaryRuleEstimate(block, length, 0x1000000000);
}

}  // namespace keldrin
