// The preview pane's text for a file no previewer understands: each byte as the character of its
// code (Latin-1), a zero byte as ".", and a line break after every 1024 bytes and after a last
// line that is not full.
#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>

namespace keldrin {

QString RawTextDump(const uint8_t* bytes, size_t count);

}  // namespace keldrin
