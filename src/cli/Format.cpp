#include "cli/Format.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace keldrin::cli {

// Negative values count as zero; the smallest unit is dropped above an hour, so 3725 gives "1 Hour
// 2 Min" and 125 gives "2 Min 5 Sec".
std::string DurationText(int64_t seconds) {
    if (seconds < 0) seconds = 0;
    char text[64];
    if (seconds >= 3600) {
        std::snprintf(text, sizeof text, "%lld Hour %lld Min", (long long)(seconds / 3600),
                      (long long)(seconds % 3600 / 60));
    } else if (seconds >= 60) {
        std::snprintf(text, sizeof text, "%lld Min %lld Sec", (long long)(seconds / 60),
                      (long long)(seconds % 60));
    } else {
        std::snprintf(text, sizeof text, "%lld Sec", (long long)seconds);
    }
    return text;
}

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0.
size_t Utf8SequenceLength(std::string_view s, size_t i) {
    auto c = uint8_t(s[i]);
    // The lead byte sets the length: 0xxxxxxx 1, 110xxxxx 2, 1110xxxx 3, 11110xxx 4. Stray
    // continuation bytes and 0xF8 and above give 0, as does a sequence cut off by the end of the
    // text.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((uint8_t(s[i + k]) & 0xC0) != 0x80) return 0;
    }
    // Only the lead bytes 0xC0 and 0xC1 are rejected as overlong.
    if (n == 2 && c < 0xC2) return 0;  // overlong
    return n;
}

}  // namespace

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        auto c = uint8_t(text[i]);
        if (c >= 0x80) {
            size_t n = Utf8SequenceLength(text, i);
            if (n == 0) {
                out += "\\ufffd";
                ++i;
            } else {
                out.append(text.substr(i, n));
                i += n;
            }
            continue;
        }
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char esc[8];
                    std::snprintf(esc, sizeof esc, "\\u%04x", c);
                    out += esc;
                } else {
                    out += char(c);
                }
        }
        ++i;
    }
    return out + "\"";
}

std::string EntryName(const ScanEntry& entry) {
    // The name field need not hold a terminator; strnlen stops at the field's end.
    return std::string(entry.name, strnlen(entry.name, sizeof entry.name));
}

std::string EntryJson(const ScanEntry& e, const std::string& path) {
    std::string out = "{";
    out += "\"id\":" + std::to_string(e.id);
    out += ",\"name\":" + JsonString(EntryName(e));
    out += ",\"path\":" + JsonString(path);
    out += ",\"folder\":" + std::string(e.isFolder ? "true" : "false");
    out += ",\"size\":" + std::to_string(e.size);
    out += ",\"deleted\":" + std::string(e.deleted ? "true" : "false");
    out += ",\"contentOk\":" + std::string(e.contentOk ? "true" : "false");
    out += ",\"origin\":" + std::to_string(e.origin);
    out += ",\"firstCluster\":" + std::to_string(e.firstCluster);
    out += ",\"created\":" + JsonString(EntryDateText(e, e.created));
    out += ",\"modified\":" + JsonString(EntryDateText(e, e.modified));
    out += ",\"accessed\":" + JsonString(EntryDateText(e, e.accessed));
    return out + "}";
}

}  // namespace keldrin::cli
