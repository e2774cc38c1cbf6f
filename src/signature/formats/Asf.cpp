#include "signature/formats/Asf.h"

#include "platform/ByteOrder.h"
#include "signature/ReadAhead.h"
#include "signature/SignatureBytes.h"

namespace keldrin {

int32_t CheckAsf(const uint8_t* block, int32_t length) {
    if (!block || length < 24) return kNoMatchType;
    // The ASF header object GUID 75B22630-668E-11CF-A6D9-00AA0062CE6C as stored.
    static constexpr uint8_t kHeaderGuid[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                                0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
    return BytesAt(block, length, 0, kHeaderGuid, 16) ? 24 : kNoMatchType;
}

uint64_t SizeAsf(const uint8_t* block, int32_t length) {
    // The file-properties object: GUID, object size, file id, then the 64-bit file size at 40
    // and the flags at 88, 104 bytes in all.
    static constexpr uint8_t kFilePropertiesGuid[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9,
                                                        0xCF, 0x11, 0x8E, 0xE4, 0x00, 0xC0,
                                                        0x0C, 0x20, 0x53, 0x65};
    constexpr int32_t kObjectBytes = 104;
    if (!block || length <= 30) return OneSectorBytes();
    const int32_t g = FindBytes(block, length, 30, kFilePropertiesGuid, 16);
    // Fields of an object cut off by the block end would be read from past it.
    if (g < 0 || int64_t(g) + kObjectBytes > length) return OneSectorBytes();
    // A broadcast file is still being written: its size field is not valid.
    if ((block[g + 88] & 1) != 0) return OneSectorBytes();
    return HeaderFieldSize(Le64(block + g + 40), uint64_t(g) + kObjectBytes, 0x10000000);
}

}  // namespace keldrin
