/*
 * Judges whether a sector holds file-system structures: NTFS record tags, the start of an
 * attribute-definition table, boot sectors with known OEM names, and FAT directory sectors. The
 * FAT walk checks each 32-byte entry for plausible attributes, sizes, clusters, dates and name
 * bytes, and ties every long-name run to the checksum of the short entry that follows it.
 * IsStructureSector tries the fixed tags first, then a subfolder start, and falls back to the full
 * directory walk.
 */
#include "signature/SizeRulesStructure.h"

#include <cstring>

#include "platform/ByteOrder.h"

namespace keldrin {

namespace {

constexpr uint8_t kAttrReadOnly = 0x01;
constexpr uint8_t kAttrVolumeLabel = 0x08;
constexpr uint8_t kAttrLongName = 0x0F;
constexpr uint8_t kAttrFolder = 0x10;
constexpr uint8_t kAttrArchive = 0x20;
constexpr uint8_t kDeletedMark = 0xE5;

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// A FAT date and time as the calendar conversion accepts it (seconds 0-59, milliseconds 0-999);
// tenths are the 10 ms units of the creation time (0 elsewhere). Gives a sortable value
// (yyyymmddhhmmss) or -1 when it does not convert.
int64_t FatStamp(uint16_t date, uint16_t time, uint8_t tenths) {
    // Date bits: day 0-4, month 5-8, year since 1980 in 9-15; time bits: two-second units 0-4,
    // minutes 5-10, hours 11-15.
    const int day = date & 0x1F;
    const int month = (date >> 5) & 0x0F;
    const int year = 1980 + (date >> 9);
    int seconds = 2 * (time & 0x1F);
    const int minutes = (time >> 5) & 0x3F;
    const int hours = time >> 11;
    // Adds the whole second carried by the 10 ms units; e.g. seconds bits 29 give 58 and tenths
    // 150 make it 59, while seconds bits 30 give 60 and fail below.
    seconds += tenths / 100;
    // The month is checked before DaysInMonth runs, so its table index stays within 0-11.
    if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return -1;
    if (hours > 23 || minutes > 59 || seconds > 59) return -1;
    return ((((int64_t(year) * 100 + month) * 100 + day) * 100 + hours) * 100 + minutes) * 100 +
           seconds;
}

// Accepts stamps from the start of 1990 up to the first instant of 2050; the -1 from a failed
// FatStamp falls below and fails.
bool InPlausibleYears(int64_t stamp) {
    constexpr int64_t kFirst = 19900101000000;
    constexpr int64_t kLast = 20500101000000;
    return stamp >= kFirst && stamp <= kLast;
}

uint32_t SizeOf(const uint8_t* e) { return Le32(e + 28); }
uint16_t ClusterHigh(const uint8_t* e) { return Le16(e + 20); }
uint16_t ClusterLow(const uint8_t* e) { return Le16(e + 26); }

// Control bytes and lower-case letters are rejected along with the listed punctuation.
bool NameByteIsBad(uint8_t b) {
    if (b < 0x20) return true;
    if (b >= 'a' && b <= 'z') return true;
    return std::strchr("\"*.:<>?\\|", b) != nullptr && b != 0;
}

// Within one space-padded field, once a space occurs only spaces may follow.
bool SpacesOnlyAtEnd(const uint8_t* p, int n) {
    bool space = false;
    for (int i = 0; i < n; ++i) {
        if (p[i] == ' ') {
            space = true;
        } else if (space) {
            return false;
        }
    }
    return true;
}

bool ShortEntryIsSound(const uint8_t* e) {
    // A volume label skips the creation-stamp test; any other entry needs a stamp that converts.
    if (e[11] != kAttrVolumeLabel && FatStamp(Le16(e + 16), Le16(e + 14), e[13]) < 0) return false;
    for (int i = 0; i < 11; ++i) {
        // A deleted entry's first byte is the 0xE5 mark, so it is not treated as a name byte.
        if (i == 0 && e[0] == kDeletedMark) continue;
        if (e[i] < 0x20 || e[i] == '.') return false;
    }
    if (!SpacesOnlyAtEnd(e, 8) || !SpacesOnlyAtEnd(e + 8, 3)) return false;
    // Double-byte characters come in whole pairs.
    for (int i = e[0] == kDeletedMark ? 1 : 0; i < 10; ++i) {
        if (e[i] >= 0x80) {
            if (e[i + 1] < 0x80) return false;
            ++i;
        }
    }
    return true;
}

}  // namespace

uint8_t ShortNameChecksum(const uint8_t* name11) {
    uint8_t sum = 0;
    // Rotates the sum right by one bit, then adds the byte; e.g. a sum of 0x41 becomes 0xA0 before
    // the next byte is added.
    for (int i = 0; i < 11; ++i) sum = uint8_t(((sum & 1) << 7) + (sum >> 1) + name11[i]);
    return sum;
}

bool IsPlausibleFatEntry(const uint8_t* e, const uint8_t* next) {
    const uint8_t attr = e[11];
    const bool folder = (attr & kAttrFolder) != 0;
    // A "." entry followed by ".." as zero-size folders passes at once, before the name test that
    // rejects '.'.
    if (e[0] == '.' && folder && SizeOf(e) == 0 && next != nullptr && next[0] == '.' &&
        next[1] == '.' && (next[11] & kAttrFolder) != 0 && SizeOf(next) == 0) {
        return true;
    }
    // A file of size zero must own no cluster.
    if (!folder && SizeOf(e) == 0 && (ClusterHigh(e) != 0 || ClusterLow(e) != 0)) return false;
    const bool longName = attr == kAttrLongName;
    if (attr == kAttrVolumeLabel) {
        if (SizeOf(e) != 0 || ClusterHigh(e) != 0 || ClusterLow(e) != 0) return false;
    } else if (!longName && (attr & kAttrVolumeLabel) != 0) {
        return false;
    }
    if (folder && (attr & kAttrReadOnly) != 0) return false;
    // The two top attribute bits must be clear.
    if ((attr & 0xC0) != 0) return false;
    const bool deleted = e[0] == kDeletedMark;
    if (longName) {
        // With the 0x40 last-entry bit masked off, the sequence number may be at most 18; e.g.
        // 0x42 passes as 2, 0x53 fails as 19.
        if (!deleted && (e[0] & ~0x40) > 18) return false;
    } else {
        // Deleted entries and folders skip the timestamp check; the access date carries no time.
        if (!deleted && !folder) {
            const int64_t created = FatStamp(Le16(e + 16), Le16(e + 14), e[13]);
            const int64_t accessed = FatStamp(Le16(e + 18), 0, 0);
            const int64_t written = FatStamp(Le16(e + 24), Le16(e + 22), 0);
            if (!InPlausibleYears(created) || !InPlausibleYears(accessed) ||
                !InPlausibleYears(written)) {
                return false;
            }
        }
        if (attr != kAttrVolumeLabel) {
            for (int i = 0; i < 11; ++i) {
                if (i == 0 && deleted) continue;
                if (NameByteIsBad(e[i])) return false;
            }
        }
    }
    if (!deleted && folder && SizeOf(e) != 0) return false;
    if (longName && ClusterLow(e) != 0) return false;
    // A plain file passes only with the archive bit set.
    return attr == kAttrVolumeLabel || longName || folder || (attr & kAttrArchive) != 0;
}

bool IsFatDirectorySector(const uint8_t* p, int32_t length) {
    // A buffer with no whole entry counts as a directory sector.
    if (p == nullptr || length < 32) return true;
    const int32_t n = length / 32;
    for (int32_t i = 0; i < n; ++i) {
        const uint8_t* e = p + 32 * i;
        // A zero first byte ends the directory, so the rest of the sector must be zero; a sector
        // that starts with one is not a directory sector.
        if (e[0] == 0) {
            if (i == 0) return false;
            for (int32_t j = 32 * i; j < length; ++j) {
                if (p[j] != 0) return false;
            }
            return true;
        }
        const uint8_t* next = i + 1 < n ? e + 32 : nullptr;
        if (!IsPlausibleFatEntry(e, next)) return false;
        // An entry whose bytes 1-14 repeat at 17-30 rejects the sector.
        if (std::memcmp(e + 1, e + 17, 14) == 0) return false;
        if (e[11] == kAttrLongName) {
            const uint8_t checksum = e[13];
            // Follows the long-name run for at most 18 entries inside the sector: each further
            // long-name entry must carry the same checksum, and the short entry that ends the run
            // must match it unless deleted; a run reaching the sector end stays unmatched.
            for (int32_t k = 1; k <= 18 && i + k < n; ++k) {
                const uint8_t* f = e + 32 * k;
                const uint8_t* afterF = i + k + 1 < n ? f + 32 : nullptr;
                if (!IsPlausibleFatEntry(f, afterF)) return false;
                if (f[11] == kAttrLongName) {
                    if (f[13] != checksum) return false;
                    continue;
                }
                if (f[0] != kDeletedMark && ShortNameChecksum(f) != checksum) return false;
                break;
            }
        } else if (!ShortEntryIsSound(e)) {
            return false;
        }
    }
    return true;
}

bool IsStructureSector(const uint8_t* s, int32_t length) {
    if (s == nullptr || length < 32) return false;
    if (BytesEqual(s, "FILE", 4) || BytesEqual(s, "INDX", 4)) return true;
    if (BytesEqual(s, "RSTR", 4)) {
        static constexpr uint8_t kNtfsWide[8] = {'N', 0, 'T', 0, 'F', 0, 'S', 0};
        // A restart record counts when "NTFS" in UTF-16LE appears anywhere in it.
        for (int32_t i = 0; i + 8 <= length; ++i) {
            if (std::memcmp(s + i, kNtfsWide, 8) == 0) return true;
        }
    }
    static constexpr uint8_t kAttrDefStart[8] = {'$', 0, 'S', 0, 'T', 0, 'A', 0};
    if (std::memcmp(s, kAttrDefStart, 8) == 0) return true;
    // A boot sector starts with a short jump (0xEB, offset, 0x90), and its 8-byte OEM name follows
    // at offset 3.
    if (s[0] == 0xEB && s[2] == 0x90) {
        static constexpr const char* kOemNames[] = {"MSDOS5.0", "MSWIN4.0", "MSWIN4.1",
                                                    "NTFS    ", "EXFAT   "};
        for (const char* oem : kOemNames) {
            if (BytesEqual(s + 3, oem, 8)) return true;
        }
    }
    // A lost folder's first sector: its ".." fails the directory-sector walk's name test.
    if (length >= 64 && IsFatSubfolderStart(s)) return true;
    return IsFatDirectorySector(s, length);
}

bool IsFatSubfolderStart(const uint8_t* sector) {
    if (sector == nullptr) return false;
    static constexpr char kDot[] = ".          ";
    static constexpr char kDotDot[] = "..         ";
    const uint8_t* dot = sector;
    const uint8_t* dotdot = sector + 32;
    const auto isFolder = [](const uint8_t* e) { return (e[11] & kAttrFolder) != 0; };
    if (std::memcmp(dot, kDot, 11) != 0 || !isFolder(dot) || SizeOf(dot) != 0) return false;
    // The high and low halves of the first cluster are joined before the range test.
    const uint32_t c = (uint32_t(ClusterHigh(dot)) << 16) | ClusterLow(dot);
    if (c < 2 || c > 0x0FFFFFF5) return false;
    return std::memcmp(dotdot, kDotDot, 11) == 0 && isFolder(dotdot) && SizeOf(dotdot) == 0;
}

}  // namespace keldrin
