/*
 * Matches the seven-byte RAR signature at offset 0 as type 37 and ends the archive at a padded
 * end-of-archive block. The first sector is searched before any read-ahead, so an archive ending
 * there needs no further reading. Otherwise each chunk is searched in turn, and without a find the
 * size that ReadAhead reports is returned.
 */
#include "signature/formats/Rar.h"

#include "platform/ByteOrder.h"
#include "signature/ReadAhead.h"
#include "signature/SignatureBytes.h"

namespace keldrin {

int32_t CheckRar(const uint8_t* block, int32_t length) {
    if (!block || length < 7) return kNoMatchType;
    static constexpr uint8_t kSignature[7] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
    return BytesAt(block, length, 0, kSignature, 7) ? 37 : kNoMatchType;
}

uint64_t SizeRar(const uint8_t* block, int32_t length) {
    // The end-of-archive block; only a padded one counts, so one inside stored data does not end
    // the archive.
    static constexpr uint8_t kEndOfArchive[7] = {0xC4, 0x3D, 0x7B, 0x00, 0x40, 0x07, 0x00};
    const int32_t ss = GetSignatureContext().sectorSize;
    if (std::optional<uint64_t> end =
            PaddedMarkerEnd(FirstSectorView(block, length, ss), kEndOfArchive, 7)) {
        return *end;
    }
    return ReadAhead(
               block, length, 0x100000000ull, BoundaryKind::kStandard,
               [](const ReadAheadChunk& chunk) { return PaddedMarkerEnd(chunk, kEndOfArchive, 7); })
        .size;
}

}  // namespace keldrin
