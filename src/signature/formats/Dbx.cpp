/*
 * Recognises a block by a four-byte signature at offset 0 and sizes it with the shared boundary
 * rule, without walking any structure of the file.
 */
#include "signature/formats/Dbx.h"

#include "platform/ByteOrder.h"
#include "signature/ReadAhead.h"
#include "signature/SignatureBytes.h"

namespace keldrin {

int32_t CheckDbx(const uint8_t* block, int32_t length) {
    // Blocks shorter than 16 bytes are refused even though only 4 bytes are compared.
    if (!block || length < 16) return kNoMatchType;
    static constexpr uint8_t kSignature[4] = {0xCF, 0xAD, 0x12, 0xFE};
    return BytesAt(block, length, 0, kSignature, 4) ? 40 : kNoMatchType;
}

uint64_t SizeDbx(const uint8_t* block, int32_t length) {
    return BoundaryRuleEstimate(block, length, 0x80000000);
}

}  // namespace keldrin
