#include "signature/formats/Png.h"

#include "platform/ByteOrder.h"
#include "signature/ReadAhead.h"
#include "signature/SignatureBytes.h"

namespace keldrin {

int32_t CheckPng(const uint8_t* block, int32_t length) {
    if (!block || length < 8) return kNoMatchType;
    static constexpr uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    return BytesAt(block, length, 0, kPngSignature, 8) ? 30 : kNoMatchType;
}

uint64_t SizePng(const uint8_t* block, int32_t length) {
    static constexpr uint8_t kEnd[8] = {0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    const int32_t ss = GetSignatureContext().sectorSize;
    if (const auto end = PaddedMarkerEnd(FirstSectorView(block, length, ss), kEnd, 8)) return *end;
    // The IEND chunk type and its fixed CRC, followed by zeros to its sector end.
    return ReadAhead(block, length, 0x8000000, BoundaryKind::kStandard,
                     [](const ReadAheadChunk& chunk) { return PaddedMarkerEnd(chunk, kEnd, 8); })
        .size;
}

}  // namespace keldrin
