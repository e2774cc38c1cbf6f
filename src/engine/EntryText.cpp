/*
 * Formats the sizes and timestamps of scan entries as display text. SizeText picks the largest
 * binary unit not above the size and prints two decimals. DateText turns 100-nanosecond ticks
 * counted from 1601 into seconds from 1970, optionally shifts them by the local zone offset, and
 * splits them into calendar fields with CivilFromSeconds, which needs no zone data and handles
 * negative values. EntryDateText applies the shift only to entries with an NTFS origin, fast or
 * deep.
 */
#include "engine/EntryText.h"

#include <cstdio>
#include <ctime>

namespace keldrin {
namespace {

constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kEpochDifference = 11644473600;  // 1601-01-01 to 1970-01-01, seconds

struct Civil {
    int64_t year;
    unsigned month, day, hour, minute, second;
};

// Calendar fields of seconds counted from 1970-01-01 without any zone (proleptic Gregorian), so
// every value a medium can hold has a date, also before 1970 or past 2038.
Civil CivilFromSeconds(int64_t seconds) {
    int64_t days = seconds / 86400;
    int64_t rest = seconds % 86400;
    // Division truncates toward zero, so a negative remainder is moved into 0..86399 and the day
    // lowered; for example, -1 second gives day -1 at 23:59:59.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Shifts day 0 to 0000-03-01, 719468 days before 1970-01-01, so each leap day falls at the end
    // of a March-based year.
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto doe = static_cast<unsigned>(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    Civil c{};
    c.day = doy - (153 * mp + 2) / 5 + 1;
    c.month = mp < 10 ? mp + 3 : mp - 9;
    // Months are counted from March, so January and February belong to the next calendar year.
    c.year = static_cast<int64_t>(yoe) + era * 400 + (c.month <= 2 ? 1 : 0);
    c.hour = static_cast<unsigned>(rest / 3600);
    c.minute = static_cast<unsigned>(rest % 3600 / 60);
    c.second = static_cast<unsigned>(rest % 60);
    return c;
}

}  // namespace

std::string SizeText(uint64_t bytes) {
    static const struct {
        uint64_t unit;
        const char* suffix;
    } kUnits[] = {
        {1ull << 40, " TB"}, {1ull << 30, " GB"}, {1ull << 20, " MB"}, {1ull << 10, " KB"}};
    char text[64];
    for (const auto& u : kUnits) {
        if (bytes >= u.unit) {
            // For example, 1536 bytes prints as 1.50 KB.
            std::snprintf(text, sizeof text, "%.2f%s", double(bytes) / double(u.unit), u.suffix);
            return text;
        }
    }
    // Below 1024 the count is printed whole, for example 500 Bytes.
    std::snprintf(text, sizeof text, "%llu Bytes", static_cast<unsigned long long>(bytes));
    return text;
}

std::string DateText(uint64_t fileTime, bool utc) {
    // A zero time yields empty text instead of a 1601 date.
    if (fileTime == 0) return {};
    // Integer division drops sub-second ticks before the epoch shift.
    int64_t seconds = static_cast<int64_t>(fileTime / kTicksPerSecond) - kEpochDifference;
    if (utc) {
        // The local zone's offset at that moment (daylight saving included).
        const auto t = static_cast<std::time_t>(seconds);
        std::tm local{};
        // If localtime_r fails, the time is shown unshifted.
        if (localtime_r(&t, &local)) seconds += local.tm_gmtoff;
    }
    const Civil c = CivilFromSeconds(seconds);
    char text[64];
    std::snprintf(text, sizeof text, "%lld-%u-%u %02u:%02u:%02u", static_cast<long long>(c.year),
                  c.month, c.day, c.hour, c.minute, c.second);
    return text;
}

bool EntryTimesAreUtc(const ScanEntry& entry) {
    return entry.origin == kOriginFastNtfs || entry.origin == kOriginDeepNtfs;
}

std::string EntryDateText(const ScanEntry& entry, uint64_t fileTime) {
    return DateText(fileTime, EntryTimesAreUtc(entry));
}

}  // namespace keldrin
