/*
 * Matches a block opening with one fixed 16-byte header partition key as type 48, and sizes it
 * only by the shared boundary-rule estimate.
 */
#include "signature/formats/Mxf.h"

#include "platform/ByteOrder.h"
#include "signature/ReadAhead.h"
#include "signature/SignatureBytes.h"

namespace keldrin {

int32_t CheckMxf(const uint8_t* block, int32_t length) {
    // The whole key must be present, so shorter blocks never match.
    if (!block || length < 16) return kNoMatchType;
    static constexpr uint8_t kHeaderPartition[16] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05,
                                                     0x01, 0x01, 0x0D, 0x01, 0x02, 0x01,
                                                     0x01, 0x02, 0x04, 0x00};
    return BytesAt(block, length, 0, kHeaderPartition, 16) ? 48 : kNoMatchType;
}

uint64_t SizeMxf(const uint8_t* block, int32_t length) {
    return BoundaryRuleEstimate(block, length, 0x180000000);
}

}  // namespace keldrin
