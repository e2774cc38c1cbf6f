// The deep FAT scanner fed with directory sectors built byte by byte, where the bytes are the
// point: layouts inferred from two subfolder starts, long names split over sectors that arrive
// apart, and the state kept between two parts of a sweep.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "FatFixture.h"
#include "Fixtures.h"
#include "TempDir.h"
#include "fat/CProfessionalFatRecovery.h"
#include "platform/Errors.h"
#include "signature/SizeRulesStructure.h"

namespace keldrin::test {
namespace {

using Entry = std::array<uint8_t, 32>;
using Sector = std::vector<uint8_t>;

void Put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// A short entry with plausible times (10 May 2020, 12:00).
Entry Short(const char* name11, uint8_t attr, uint32_t cluster, uint32_t size) {
    Entry e{};
    std::memcpy(e.data(), name11, 11);
    e[11] = attr;
    const uint16_t date = uint16_t(((2020 - 1980) << 9) | (5 << 5) | 10);
    const uint16_t time = uint16_t(12 << 11);
    Put16(&e[14], time);
    Put16(&e[16], date);
    Put16(&e[18], date);
    Put16(&e[20], uint16_t(cluster >> 16));
    Put16(&e[22], time);
    Put16(&e[24], date);
    Put16(&e[26], uint16_t(cluster));
    for (int i = 0; i < 4; ++i) e[28 + i] = uint8_t(size >> (8 * i));
    return e;
}

// Long-name part `part` (1-based) of name; ordinal byte given (0x40 | n for the last part, or
// 0xE5 for a deleted one).
Entry LongPart(uint8_t ordinal, const std::u16string& name, int part, uint8_t checksum) {
    static constexpr size_t kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    Entry e{};
    e[0] = ordinal;
    e[11] = 0x0F;
    e[13] = checksum;
    for (size_t i = 0; i < 13; ++i) {
        const size_t at = size_t(part - 1) * 13 + i;
        const char16_t u = at < name.size() ? name[at] : at == name.size() ? 0 : 0xFFFF;
        Put16(&e[kOffsets[i]], uint16_t(u));
    }
    return e;
}

Sector Block(const std::vector<Entry>& entries) {
    Sector s(512, 0);
    for (size_t i = 0; i < entries.size() && i < 16; ++i)
        std::memcpy(s.data() + 32 * i, entries[i].data(), 32);
    return s;
}

// A subfolder's first sector: ".", ".." (the root) and the given entries.
Sector FolderStart(uint32_t cluster, std::vector<Entry> entries) {
    entries.insert(entries.begin(),
                   {Short(".          ", 0x10, cluster, 0), Short("..         ", 0x10, 0, 0)});
    return Block(entries);
}

class DeepFatBlocksTest : public ::testing::Test {
protected:
    void SetUp() override {
        image_ = dir_ / "blank.img";
        ASSERT_TRUE(RunOrFail("truncate -s 16M " + ShellQuote(image_.string())));
    }
    // An engine on the blank image (no boot sector: every layout is inferred).
    std::unique_ptr<CProfessionalFatRecovery> Open() {
        BeginNewScanLog();
        auto e = std::make_unique<CProfessionalFatRecovery>();
        EXPECT_EQ(e->OpenImage(image_, 1), 0);
        EXPECT_EQ(e->OpenDeepLog(nullptr), 0);
        EXPECT_EQ(e->PrepareDeepScan(), 0);
        return e;
    }
    TempDir dir_;
    std::filesystem::path image_;
};

std::set<std::string> Paths(IFileRecoveryParse& engine) {
    std::set<std::string> out;
    for (const auto& [path, entry] : CollectTree(engine)) out.insert(path);
    return out;
}

struct InferenceCase {
    uint32_t c1;
    uint64_t s1;
    uint32_t c2;
    uint64_t s2;
    int64_t origin;  // -1: no layout
    uint32_t sectorsPerCluster;
};

TEST_F(DeepFatBlocksTest, LayoutIsInferredFromTwoSubfolderStartsOnlyWhenTheArithmeticFits) {
    const InferenceCase cases[] = {
        {5, 10000, 9, 10032, 9976, 8},  // 32 sectors over 4 clusters
        {9, 10032, 5, 10000, 9976, 8},  // either order
        {5, 10000, 9, 10030, -1, 0},    // does not divide
        {5, 10000, 8, 10018, -1, 0},    // 6 sectors a cluster: not a power of two
        {9, 10000, 5, 10032, -1, 0},    // the higher cluster lies lower
        {5, 10000, 5, 10008, -1, 0},    // one cluster twice
        {400, 300, 600, 500, -1, 0},    // the data area would begin before the region
    };
    for (const InferenceCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.c1) + "@" + std::to_string(c.s1) + ", " +
                     std::to_string(c.c2) + "@" + std::to_string(c.s2));
        auto engine = Open();
        const Sector a = FolderStart(c.c1, {Short("A       BIN", 0x20, 40, 100)});
        const Sector b = FolderStart(c.c2, {Short("B       BIN", 0x20, 60, 100)});
        ASSERT_TRUE(IsFatSubfolderStart(a.data()));
        engine->OnSubfolderStart(a.data(), c.s1);
        engine->OnSubfolderStart(b.data(), c.s2);
        ASSERT_EQ(engine->FinishDeepScan(), 0);
        std::vector<ScanEntry> files;
        engine->SearchEntries("*.bin", files);
        if (c.origin < 0) {
            // Files of a volume whose layout was never learnt cannot be read: none is listed,
            // and they are counted.
            EXPECT_TRUE(files.empty());
            EXPECT_EQ(engine->DroppedFileCount(), 2u);
            continue;
        }
        ASSERT_EQ(files.size(), 2u);
        for (const ScanEntry& f : files) {
            const uint64_t cluster = f.name[0] == 'a' ? 40 : 60;
            EXPECT_EQ(engine->FirstDataByte(f),
                      (uint64_t(c.origin) + (cluster - 2) * c.sectorsPerCluster) * 512)
                << f.name;
            EXPECT_EQ(f.clusterSize, c.sectorsPerCluster * 512);
        }
        EXPECT_EQ(Paths(*engine),
                  (std::set<std::string>{"LostFolder" + std::to_string(c.c1),
                                         "LostFolder" + std::to_string(c.c1) + "/a.bin",
                                         "LostFolder" + std::to_string(c.c2),
                                         "LostFolder" + std::to_string(c.c2) + "/b.bin"}));
    }
}

// Folder 9 of a layout of 8-sector clusters at 9976 (learnt from folders 5 and 9), whose first
// sector ends in the first two parts of a three-part long name; the rest of the run is in
// another sector. (Not a picture: the store hides pictures whose data is not there.)
struct SplitCase {
    const char* label;
    bool continuationFirst;
    bool deleted;             // the run's parts and its short entry are deleted
    uint64_t continuationAt;  // 10033: the next sector; 12000: far away
    bool checksumMatches;
    bool joined;
};

TEST_F(DeepFatBlocksTest, LongNameSplitOverTwoSectorsIsJoinedOnlyWhereTheRunGoesOn) {
    const std::u16string name = u"A rather long file name.dat";
    const char* shortName = "ARATHE~1DAT";
    const SplitCase cases[] = {
        {"far, tail first", false, false, 12000, true, true},
        {"far, continuation first", true, false, 12000, true, true},
        {"another file's run", false, false, 12000, false, false},
        {"deleted, next sector", true, true, 10033, true, true},
        {"deleted, far away", false, true, 12000, true, false},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.label);
        auto engine = Open();
        Entry shortEntry = Short(shortName, 0x20, 100, 50);
        if (c.deleted) shortEntry[0] = 0xE5;
        const uint8_t sum = ShortNameChecksum(reinterpret_cast<const uint8_t*>(shortName));
        std::vector<Entry> first;
        for (int i = 0; i < 12; ++i) {
            char n[12];
            std::snprintf(n, sizeof(n), "F%02d     BIN", i);
            first.push_back(Short(n, 0x20, uint32_t(200 + i), 10));
        }
        first.push_back(LongPart(c.deleted ? 0xE5 : 0x43, name, 3, sum));
        first.push_back(LongPart(c.deleted ? 0xE5 : 0x02, name, 2, sum));
        const Sector start9 = FolderStart(9, first);
        // Another file's run: its own short entry, its own checksum.
        const char* otherShort = "OTHERN~1DAT";
        if (!c.checksumMatches) std::memcpy(shortEntry.data(), otherShort, 11);
        const uint8_t restSum =
            c.checksumMatches ? sum
                              : ShortNameChecksum(reinterpret_cast<const uint8_t*>(otherShort));
        const Sector rest =
            Block({LongPart(c.deleted ? 0xE5 : 0x01, name, 1, restSum), shortEntry});
        ASSERT_TRUE(IsFatDirectorySector(rest.data(), 512));

        engine->OnSubfolderStart(FolderStart(5, {}).data(), 10000);
        if (c.continuationFirst) engine->OnDirectorySector(rest.data(), 512, c.continuationAt);
        engine->OnSubfolderStart(start9.data(), 10032);
        if (!c.continuationFirst) engine->OnDirectorySector(rest.data(), 512, c.continuationAt);
        ASSERT_EQ(engine->FinishDeepScan(), 0);

        std::vector<ScanEntry> found;
        engine->SearchEntries("*.dat", found);
        std::set<std::string> names;
        for (const ScanEntry& p : found) names.insert(p.name);
        std::vector<ScanEntry> all;
        engine->SearchEntries("*.bin", all);
        EXPECT_EQ(all.size(), 12u);
        if (c.joined) {
            EXPECT_EQ(names, std::set<std::string>{"A rather long file name.dat"});
            EXPECT_TRUE(Paths(*engine).count("LostFolder9/A rather long file name.dat"));
        } else {
            EXPECT_EQ(names.count("A rather long file name.dat"), 0u)
                << ::testing::PrintToString(names);
        }
    }
}

// Names and links from the medium are untrusted: a long name that climbs out, a folder whose ".."
// names itself, and two old volumes that both have a folder at cluster 9.
TEST_F(DeepFatBlocksTest, HostileNamesAndSharedFolderNumbersStayInsideAndEndOnce) {
    auto engine = Open();
    const std::u16string climb = u"../../escape.dat";
    const char* climbShort = "ESCAPE~1DAT";
    const uint8_t sum = ShortNameChecksum(reinterpret_cast<const uint8_t*>(climbShort));
    // Volume A: 8-sector clusters from 9976; volume B: 4-sector clusters from 19972.
    engine->OnSubfolderStart(FolderStart(5, {}).data(), 10000);
    engine->OnSubfolderStart(
        FolderStart(9, {LongPart(0x42, climb, 2, sum), LongPart(0x01, climb, 1, sum),
                        Short(climbShort, 0x20, 60, 10)})
            .data(),
        10032);
    engine->OnSubfolderStart(FolderStart(5, {}).data(), 20000);
    engine->OnSubfolderStart(FolderStart(9, {Short("B       DAT", 0x20, 80, 10)}).data(), 20016);
    // A folder whose ".." is itself.
    Sector self = FolderStart(13, {Short("SELF    DAT", 0x20, 90, 10)});
    self[32 + 26] = 13;
    engine->OnSubfolderStart(self.data(), 10000 + 8 * 8);
    ASSERT_EQ(engine->FinishDeepScan(), 0);

    const std::set<std::string> paths = Paths(*engine);
    EXPECT_TRUE(paths.count("LostFolder9/../../escape.dat")) << ::testing::PrintToString(paths);
    EXPECT_TRUE(paths.count("LostFolder9/b.dat"));
    EXPECT_TRUE(paths.count("LostFolder13/self.dat"));

    std::vector<ScanEntry> top;
    ASSERT_EQ(engine->ListChildren(nullptr, 0, top), 0);
    const std::filesystem::path out = dir_ / "out";
    for (const ScanEntry& folder : top) {
        SCOPED_TRACE(folder.name);
        ASSERT_EQ(engine->RecoverEntry(&folder, out / folder.name,
                                       CountPathSeparators(out.string() + "/")),
                  0);
    }
    // Everything landed below the destination, each folder's files once.
    size_t files = 0;
    for (const auto& item : std::filesystem::recursive_directory_iterator(dir_.path())) {
        if (!item.is_regular_file() || item.path().extension() != ".dat") continue;
        ++files;
        const std::string where = item.path().string();
        EXPECT_EQ(where.rfind(out.string() + "/", 0), 0u) << where;
    }
    EXPECT_EQ(files, 2u * 2u + 1u) << "both LostFolder9 records list both volumes' files";
}

TEST_F(DeepFatBlocksTest, ContiguousCopyEndsAtTheRegionEndWithAReadFault) {
    auto engine = Open();
    // The image ends at sector 32768; cluster 2850 of the layout is its last whole cluster.
    engine->OnSubfolderStart(FolderStart(5, {}).data(), 10000);
    engine->OnSubfolderStart(FolderStart(9, {Short("FITS    BIN", 0x20, 2850, 4096),
                                             Short("PAST    BIN", 0x20, 2850, 4097)})
                                 .data(),
                             10032);
    ASSERT_EQ(engine->FinishDeepScan(), 0);
    auto tree = CollectTree(*engine);
    ASSERT_TRUE(tree.count("LostFolder9/fits.bin") && tree.count("LostFolder9/past.bin"));
    EXPECT_EQ(engine->RecoverEntry(&tree["LostFolder9/fits.bin"], dir_ / "fits.bin", 0), 0);
    EXPECT_EQ(std::filesystem::file_size(dir_ / "fits.bin"), 4096u);
    // One byte more would be read from past the region: a read fault, not a short success.
    EXPECT_EQ(engine->RecoverEntry(&tree["LostFolder9/past.bin"], dir_ / "past.bin", 0),
              kErrorReadFault);
    std::vector<uint8_t> memory(8192);
    uint32_t capacity = uint32_t(memory.size());
    EXPECT_EQ(engine->ExtractPreview(&tree["LostFolder9/past.bin"], nullptr, memory.data(),
                                     &capacity, nullptr, nullptr),
              kErrorReadFault);
}

TEST_F(DeepFatBlocksTest, StateCarriesASweepOverAndADamagedStateIsRefused) {
    const std::u16string name = u"Sunset over the bay.dat";
    const char* shortName = "SUNSET~1DAT";
    const uint8_t sum = ShortNameChecksum(reinterpret_cast<const uint8_t*>(shortName));
    const Sector start5 = FolderStart(5, {Short("A       BIN", 0x20, 40, 100)});
    const Sector rest = Block({LongPart(0x01, name, 1, sum), Short(shortName, 0x20, 100, 50)});
    // A full sector that ends inside the run.
    std::vector<Entry> entries;
    for (int i = 0; i < 13; ++i) {
        char n[12];
        std::snprintf(n, sizeof(n), "G%02d     BIN", i);
        entries.push_back(Short(n, 0x20, uint32_t(300 + i), 10));
    }
    entries.push_back(LongPart(0x42, name, 2, sum));
    const Sector start9 = FolderStart(9, entries);

    // First part: a subfolder start no layout explains (its file waits) and a parked sector.
    const std::filesystem::path state = dir_ / "deepfat.state";
    {
        auto engine = Open();
        engine->OnSubfolderStart(start5.data(), 10000);
        engine->OnDirectorySector(rest.data(), 512, 12000);
        ASSERT_EQ(engine->SaveState(state), 0);
    }
    // Second part: the second subfolder start gives the layout, places the waiting file and
    // joins the parked sector to its run.
    auto engine = Open();
    ASSERT_EQ(engine->LoadState(state), 0);
    engine->OnSubfolderStart(start9.data(), 10032);
    ASSERT_EQ(engine->FinishDeepScan(), 0);
    const std::set<std::string> paths = Paths(*engine);
    EXPECT_TRUE(paths.count("LostFolder5/a.bin"));
    EXPECT_TRUE(paths.count("LostFolder9/Sunset over the bay.dat"));
    EXPECT_TRUE(paths.count("LostFolder9/g12.bin"));
    EXPECT_EQ(paths.size(), 2u + 1u + 1u + 13u) << ::testing::PrintToString(paths);

    // Damage of any kind is refused and leaves the engine as it was.
    const std::vector<uint8_t> good = ReadWholeFile(state);
    std::vector<std::vector<uint8_t>> damaged;
    damaged.push_back(good);
    damaged.back()[good.size() / 2] ^= 0x40;                                  // a flipped byte
    damaged.push_back(std::vector<uint8_t>(good.begin(), good.end() - 9));    // cut short
    damaged.push_back(std::vector<uint8_t>(good.begin(), good.begin() + 8));  // magic only
    damaged.push_back({});
    for (size_t i = 0; i < damaged.size(); ++i) {
        SCOPED_TRACE("damage " + std::to_string(i));
        WriteWholeFile(state, damaged[i]);
        auto fresh = Open();
        EXPECT_EQ(fresh->LoadState(state), 13);
        ASSERT_EQ(fresh->FinishDeepScan(), 0);
        EXPECT_EQ(fresh->GetResultCount(), 0u);
    }
    EXPECT_EQ(Open()->LoadState(dir_ / "missing.state"), kErrorFileNotFound);
}

}  // namespace
}  // namespace keldrin::test
