/*
 * Recognises a block starting with "MMMD" as type 14; its size comes only from the shared
 * boundary-rule estimate.
 */
#include "signature/formats/Mmf.h"

#include "platform/ByteOrder.h"
#include "signature/ReadAhead.h"
#include "signature/SignatureBytes.h"

namespace keldrin {

int32_t CheckMmf(const uint8_t* block, int32_t length) {
    // Four bytes hold the whole tag.
    if (!block || length < 4) return kNoMatchType;
    return TextAt(block, length, 0, "MMMD") ? 14 : kNoMatchType;
}

uint64_t SizeMmf(const uint8_t* block, int32_t length) {
    return BoundaryRuleEstimate(block, length, 0x10000000);
}

}  // namespace keldrin
