#include "signature/formats/Swf.h"

#include "platform/ByteOrder.h"
#include "signature/ReadAhead.h"
#include "signature/SignatureBytes.h"

namespace keldrin {

int32_t CheckSwf(const uint8_t* block, int32_t length) {
    if (!block || length < 8) return kNoMatchType;
    const uint8_t version = block[3];
    if (TextAt(block, length, 0, "CWS") && version >= 6 && version <= 15) return 26;
    if (TextAt(block, length, 0, "FWS") && version < 6) return 26;
    return kNoMatchType;
}

uint64_t SizeSwf(const uint8_t* block, int32_t length) {
    // A compressed ("CWS") file states its uncompressed length, which says nothing of its size
    // on the medium.
    constexpr uint64_t kHeaderBytes = 8;
    if (!block || length < int32_t(kHeaderBytes) || block[0] != 'F') return OneSectorBytes();
    return HeaderFieldSize(Le32(block + 4), kHeaderBytes, 0x10000000);
}

}  // namespace keldrin
