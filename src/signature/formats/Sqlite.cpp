/*
 * Recognises the 16-byte SQLite header string at offset 0 as type 39; sizing uses the shared
 * boundary-rule estimate alone.
 */
#include "signature/formats/Sqlite.h"

#include "platform/ByteOrder.h"
#include "signature/ReadAhead.h"
#include "signature/SignatureBytes.h"

namespace keldrin {

int32_t CheckSqlite(const uint8_t* block, int32_t length) {
    if (!block || length < 16) return kNoMatchType;
    // The count 16 includes the string literal's terminating zero byte.
    return BytesAt(block, length, 0, "SQLite format 3", 16) ? 39 : kNoMatchType;
}

uint64_t SizeSqlite(const uint8_t* block, int32_t length) {
    return BoundaryRuleEstimate(block, length, 0x100000000);
}

}  // namespace keldrin
