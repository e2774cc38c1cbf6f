/*
 * Recognises "!BDN" at offset 0 with "SM" at offset 8 as type 38; sizing uses the shared
 * boundary-rule estimate alone.
 */
#include "signature/formats/Pst.h"

#include "platform/ByteOrder.h"
#include "signature/ReadAhead.h"
#include "signature/SignatureBytes.h"

namespace keldrin {

int32_t CheckPst(const uint8_t* block, int32_t length) {
    // Sixteen bytes cover both tags.
    if (!block || length < 16) return kNoMatchType;
    return (TextAt(block, length, 0, "!BDN") && TextAt(block, length, 8, "SM")) ? 38 : kNoMatchType;
}

uint64_t SizePst(const uint8_t* block, int32_t length) {
    return BoundaryRuleEstimate(block, length, 0x80000000);
}

}  // namespace keldrin
