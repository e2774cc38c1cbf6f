/*
 * Recognizes a ZIP archive by its local file header signature at offset 0, in blocks of at least
 * 48 bytes, and sizes it through the shared archive estimate.
 */
#include "signature/formats/Zip.h"

#include "platform/ByteOrder.h"
#include "signature/SignatureBytes.h"
#include "signature/SizeRulesArchive.h"

namespace keldrin {

int32_t CheckZip(const uint8_t* block, int32_t length) {
    if (!block || length < 48) return kNoMatchType;
    static constexpr uint8_t kLocalHeader[4] = {'P', 'K', 0x03, 0x04};
    return BytesAt(block, length, 0, kLocalHeader, 4) ? 35 : kNoMatchType;
}

uint64_t SizeZip(const uint8_t* block, int32_t length) {
    return ZipArchiveEstimate(block, length, 0x100000000ull);
}

}  // namespace keldrin
