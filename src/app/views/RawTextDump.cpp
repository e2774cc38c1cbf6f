/*
 * Builds the dump in one pass over the bytes, appending CR LF each time a 1024-byte line fills.
 */
#include "app/views/RawTextDump.h"

namespace keldrin {

QString RawTextDump(const uint8_t* bytes, size_t count) {
    constexpr size_t kLine = 1024;
    QString text;
    text.reserve(static_cast<qsizetype>(count + 2 * (count / kLine + 1)));
    for (size_t i = 0; i < count; ++i) {
        text += bytes[i] == 0 ? QChar('.') : QChar(char16_t(bytes[i]));
        if ((i + 1) % kLine == 0) text += QStringLiteral("\r\n");
    }
    // Only a partial last line needs its break here; 2048 bytes already end on one.
    if (count % kLine != 0) text += QStringLiteral("\r\n");
    return text;
}

}  // namespace keldrin
