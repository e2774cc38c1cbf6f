/*
 * Checks the text helpers behind entry display: sizes scale through binary units with two
 * decimals, and timestamps in 100-nanosecond FILETIME ticks become dates, either as stored or in
 * the local zone, chosen by the entry's origin.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "ScopedEnv.h"
#include "engine/EntryText.h"

namespace keldrin {
namespace {

TEST(EntryText, SizesAtEachUnitBoundary) {
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "0 Bytes"},
        {1023, "1023 Bytes"},
        {1024, "1.00 KB"},
        {1536, "1.50 KB"},
        {3072, "3.00 KB"},
        {1048576, "1.00 MB"},
        {(1ull << 30) - 1, "1024.00 MB"},
        {1ull << 30, "1.00 GB"},
        {1ull << 40, "1.00 TB"},
        {UINT64_MAX, "16777216.00 TB"},  // unsigned: never a negative size
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(SizeText(bytes), text) << bytes;
}

// Shifts Unix seconds onto the FILETIME epoch and scales to 100-nanosecond ticks, so small
// negative seconds still give a valid unsigned count.
uint64_t FileTime(int64_t unixSeconds) {
    return static_cast<uint64_t>(unixSeconds + 11644473600LL) * 10000000ull;
}

TEST(EntryText, FatTimesShowAsStoredAndNtfsTimesInTheLocalZone) {
    struct ZoneReset {
        // Declared before the zone guard, so it is destroyed after it and tzset rereads the
        // restored TZ.
        ~ZoneReset() { tzset(); }  // after the zone below is restored
    } reset;
    test::ScopedEnv zone("TZ", "Europe/Berlin");
    tzset();
    // 2015-03-07 09:05:02 and 2015-10-01 23:30:00 as counted.
    const uint64_t march = FileTime(1425719102), october = FileTime(1443742200);
    ScanEntry fat{}, ntfs{};
    fat.origin = kOriginFastFat;
    ntfs.origin = kOriginDeepNtfs;
    EXPECT_EQ(EntryDateText(fat, march), "2015-3-7 09:05:02");
    EXPECT_EQ(EntryDateText(ntfs, march), "2015-3-7 10:05:02");     // UTC+1 in winter
    EXPECT_EQ(EntryDateText(ntfs, october), "2015-10-2 01:30:00");  // UTC+2 in summer
    // A zero time yields empty text rather than an epoch date.
    EXPECT_EQ(EntryDateText(fat, 0), "");
    // Before 1970 and past 2038 alike.
    EXPECT_EQ(DateText(FileTime(-86400), false), "1969-12-31 00:00:00");
    EXPECT_EQ(DateText(FileTime(4102444800LL), false), "2100-1-1 00:00:00");
}

}  // namespace
}  // namespace keldrin
