/*
 * Recognises "8BPS" at offset 0 as type 28; the size comes from the shared boundary-rule estimate.
 */
#include "signature/formats/Psd.h"

#include "platform/ByteOrder.h"
#include "signature/ReadAhead.h"
#include "signature/SignatureBytes.h"

namespace keldrin {

int32_t CheckPsd(const uint8_t* block, int32_t length) {
    // Only four bytes are tested, yet 40 are required.
    if (!block || length < 40) return kNoMatchType;
    return TextAt(block, length, 0, "8BPS") ? 28 : kNoMatchType;
}

uint64_t SizePsd(const uint8_t* block, int32_t length) {
    return BoundaryRuleEstimate(block, length, 0x8000000);
}

}  // namespace keldrin
