/*
 * Recognises a cabinet by its "MSCF" tag and sizes it by handing the 32-bit length field at offset
 * 8, the 36-byte header size and 0x40000000 to HeaderFieldSize.
 */
#include "signature/formats/Cab.h"

#include "platform/ByteOrder.h"
#include "signature/ReadAhead.h"
#include "signature/SignatureBytes.h"

namespace keldrin {

int32_t CheckCab(const uint8_t* block, int32_t length) {
    if (!block || length < 36) return kNoMatchType;
    return TextAt(block, length, 0, "MSCF") ? 33 : kNoMatchType;
}

uint64_t SizeCab(const uint8_t* block, int32_t length) {
    constexpr int32_t kHeaderBytes = 36;
    // A block shorter than the header gives one device sector.
    if (!block || length < kHeaderBytes) return OneSectorBytes();
    return HeaderFieldSize(Le32(block + 8), kHeaderBytes, 0x40000000);
}

}  // namespace keldrin
