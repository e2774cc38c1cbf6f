/*
 * Keeps an image map as an ordered, gap-free list of byte areas and turns it into ddrescue mapfile
 * text and back. Mark splices a range into the list, and Merge then rejoins equal neighbours;
 * AlignToSectors widens the unfinished areas through Mark. Parse rebuilds a map from text,
 * requiring the areas to follow each other from 0, and takes the size from where the last one
 * ends. SaveImageMap replaces the file through a temporary copy and a rename, and LoadImageMap
 * reads the file and hands it to Parse.
 */
#include "storage/ImageMap.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <sstream>

#include "platform/Errors.h"
#include "platform/FileIo.h"

namespace keldrin {
namespace {

// Written by Format and picked out by Parse; every other comment line of a mapfile is skipped.
constexpr char kIdentityComment[] = "# keldrin-source:";

bool ValidState(char c) {
    return c == '?' || c == '*' || c == '/' || c == '-' || c == '+';
}

bool ValidStatus(char c) {
    // The current status may also name the other tool's own phases.
    return ValidState(c) || c == 'F' || c == 'G';
}

// ddrescue writes 0x-prefixed hexadecimal; decimal is accepted too (never octal).
bool ParseNumber(const std::string& text, uint64_t* value) {
    // Signs are refused up front because strtoull would accept "-1" and wrap it to a huge value.
    if (text.empty() || text[0] == '-' || text[0] == '+') return false;
    // A bare "0x" is parsed as decimal and then fails at the 'x'; "010" is read as ten because the
    // base is given explicitly.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(text.c_str(), &end, hex ? 16 : 10);
    // ERANGE on overflow, or trailing text such as "12k", makes the number invalid.
    if (errno != 0 || end != text.c_str() + text.size()) return false;
    *value = v;
    return true;
}

std::string Trim(const std::string& s) {
    // Carriage returns are stripped as well, so maps with CRLF line ends parse; an all-blank line
    // becomes empty.
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

}  // namespace

ImageMap::ImageMap(uint64_t size) : size_(size) {
    // A map of size 0 has no areas, and Done() is then already true.
    if (size > 0) areas_.push_back({0, size, MapState::kNonTried});
}

void ImageMap::Mark(uint64_t pos, uint64_t size, MapState state) {
    // A start past the end or an empty range is ignored, and the end is clipped: with size_ 1000,
    // Mark(900, 500) sets [900, 1000); min keeps pos + size from overflowing.
    if (pos >= size_ || size == 0) return;
    const uint64_t end = pos + std::min(size, size_ - pos);
    std::vector<MapArea> out;
    out.reserve(areas_.size() + 2);
    bool placed = false;
    // Areas wholly before or after the range are kept, the new area going in front of the first
    // one after it. An overlapping area is cut into its left rest, the new area (once) and its
    // right rest: [0,1000 '?'] with Mark(100, 50, '+') gives [0,100 '?'], [100,50 '+'], [150,850
    // '?'].
    for (const MapArea& a : areas_) {
        if (a.end() <= pos || a.pos >= end) {
            if (!placed && a.pos >= end) {
                out.push_back({pos, end - pos, state});
                placed = true;
            }
            out.push_back(a);
            continue;
        }
        if (a.pos < pos) out.push_back({a.pos, pos - a.pos, a.state});
        if (!placed) {
            out.push_back({pos, end - pos, state});
            placed = true;
        }
        if (a.end() > end) out.push_back({end, a.end() - end, a.state});
    }
    // Reached only when no area overlapped or followed the range.
    if (!placed) out.push_back({pos, end - pos, state});
    areas_ = std::move(out);
    Merge();
}

// Drops empty areas and folds each area into the previous one when both have the same state and
// touch, so repeated Marks keep the list short.
void ImageMap::Merge() {
    std::vector<MapArea> out;
    for (const MapArea& a : areas_) {
        if (a.size == 0) continue;
        if (!out.empty() && out.back().state == a.state && out.back().end() == a.pos) {
            out.back().size += a.size;
        } else {
            out.push_back(a);
        }
    }
    areas_ = std::move(out);
}

uint64_t ImageMap::BytesIn(MapState state) const {
    uint64_t total = 0;
    for (const MapArea& a : areas_) {
        if (a.state == state) total += a.size;
    }
    return total;
}

// Areas are collected first and marked afterwards, because Mark rebuilds areas_. With 512-byte
// sectors, a '?' area [700, 1300) becomes [512, 1536), clipped to size_, overwriting the finished
// bytes around it so both edge sectors are read whole.
void ImageMap::AlignToSectors(uint32_t bytesPerSector) {
    if (bytesPerSector == 0) return;
    std::vector<MapArea> pending;
    for (const MapArea& a : areas_) {
        if (a.state == MapState::kFinished) continue;
        if (a.pos % bytesPerSector == 0 && a.end() % bytesPerSector == 0) continue;
        const uint64_t begin = a.pos / bytesPerSector * bytesPerSector;
        const uint64_t end =
            std::min(size_, (a.end() + bytesPerSector - 1) / bytesPerSector * bytesPerSector);
        // A bad sector that shares a sector with a finished part is tried again as a whole.
        const MapState state = a.state == MapState::kBadSector ? MapState::kNonScraped : a.state;
        pending.push_back({begin, end - begin, state});
    }
    for (const MapArea& a : pending) Mark(a.pos, a.size, a.state);
}

// The 128-byte line buffer holds two full 16-digit hex numbers plus the state; numbers are printed
// with at least 8 digits.
std::string ImageMap::Format() const {
    std::ostringstream out;
    char line[128];
    out << "# Mapfile. Created by keldrin\n";
    if (!sourceIdentity.empty()) out << kIdentityComment << ' ' << sourceIdentity << '\n';
    out << "# current_pos  current_status  current_pass\n";
    std::snprintf(line, sizeof line, "0x%08" PRIX64 "     %c               %d\n", currentPos,
                  currentStatus, currentPass);
    out << line;
    out << "#      pos        size  status\n";
    for (const MapArea& a : areas_) {
        std::snprintf(line, sizeof line, "0x%08" PRIX64 "  0x%08" PRIX64 "  %c\n", a.pos, a.size,
                      char(a.state));
        out << line;
    }
    return out.str();
}

// Works on a local map and assigns *map only on success, so a failed parse leaves the caller's map
// as it was.
bool ImageMap::Parse(const std::string& text, ImageMap* map, std::string* error) {
    ImageMap result;
    std::istringstream in(text);
    bool haveStatus = false;
    uint64_t expected = 0;
    int lineNumber = 0;
    for (std::string raw; std::getline(in, raw);) {
        ++lineNumber;
        std::string line = Trim(raw);
        if (line.empty()) continue;
        if (line[0] == '#') {
            // If the identity comment appears more than once, the last one counts.
            if (line.rfind(kIdentityComment, 0) == 0) {
                result.sourceIdentity = Trim(line.substr(sizeof kIdentityComment - 1));
            }
            continue;
        }
        std::istringstream fields(line);
        std::string a, b, c;
        fields >> a >> b >> c;
        auto bad = [&](const char* what) {
            *error = "line " + std::to_string(lineNumber) + ": " + what;
            return false;
        };
        // The first non-comment line must be the current-position line; a pass that is missing,
        // unparsable or outside 1 to 5 leaves 1 without failing.
        if (!haveStatus) {
            // current_pos current_status [current_pass]
            uint64_t pos = 0;
            if (!ParseNumber(a, &pos) || b.size() != 1 || !ValidStatus(b[0])) {
                return bad("not a current-position line");
            }
            result.currentPos = pos;
            result.currentStatus = b[0];
            uint64_t pass = 1;
            if (!c.empty() && ParseNumber(c, &pass) && pass >= 1 && pass <= 5) {
                result.currentPass = int(pass);
            }
            haveStatus = true;
            continue;
        }
        uint64_t pos = 0, size = 0;
        if (!ParseNumber(a, &pos) || !ParseNumber(b, &size) || c.size() != 1 || !ValidState(c[0])) {
            return bad("not an area line");
        }
        // The first area must start at 0 and each next one where the previous ended.
        if (pos != expected) return bad("areas leave a gap or overlap");
        if (size == 0 || size > UINT64_MAX - pos) return bad("area of no size or past 2^64");
        result.areas_.push_back({pos, size, MapState(c[0])});
        expected = pos + size;
    }
    if (!haveStatus) {
        *error = "no current-position line";
        return false;
    }
    // The map's size is where the last area ends; a status line with no areas gives a map of size
    // 0.
    result.size_ = expected;
    result.Merge();
    *map = std::move(result);
    return true;
}

// Any failure before the rename removes the temporary file and leaves the previous map untouched.
int32_t SaveImageMap(const ImageMap& map, const std::filesystem::path& path) {
    std::filesystem::path temp = path;
    temp += ".tmp";
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return LastError(IoDirection::kWrite);
    const std::string text = map.Format();
    int32_t err = WriteAll(fd, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    if (err == kErrorSuccess && fsync(fd) != 0) err = LastError(IoDirection::kWrite);
    // A close error is reported only when nothing failed before it.
    if (close(fd) != 0 && err == kErrorSuccess) err = LastError(IoDirection::kWrite);
    if (err == kErrorSuccess && std::rename(temp.c_str(), path.c_str()) != 0) {
        err = LastError(IoDirection::kWrite);
    }
    if (err != kErrorSuccess) {
        unlink(temp.c_str());
        return err;
    }
    // The rename itself must reach the disk before the map counts as saved.
    std::filesystem::path folder = path.parent_path().empty() ? "." : path.parent_path();
    // A folder that cannot be opened or synced is not reported as an error.
    int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return kErrorSuccess;
}

int32_t LoadImageMap(const std::filesystem::path& path, ImageMap* map, std::string* error) {
    // O_NOFOLLOW makes a map that is a symbolic link fail to open.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return LastError();
    std::string text;
    char buffer[65536];
    for (;;) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            int32_t err = LastError();
            close(fd);
            return err;
        }
        if (got == 0) break;
        text.append(buffer, size_t(got));
        // Reading stops once more than 64 MiB are in, and whatever was read is parsed.
        if (text.size() > (64u << 20)) break;  // no real map is this long
    }
    close(fd);
    // Every parse failure is reported the same way, with the reason in *error.
    if (!ImageMap::Parse(text, map, error)) return kErrorInvalidParameter;
    return kErrorSuccess;
}

}  // namespace keldrin
