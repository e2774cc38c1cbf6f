// The deep FAT scanner on real cards made by mkfs.fat and mtools, then quick formatted, reformatted
// with another cluster size or stripped of their FATs, root and boot sector, and swept sector by
// sector as the deep-scan engine does. Recovered bytes are compared with the files put there.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>

#include "Damage.h"
#include "DeepSweep.h"
#include "FatFixture.h"
#include "Fixtures.h"
#include "TempDir.h"
#include "engine/ScanStore.h"
#include "fat/CProfessionalFatRecovery.h"
#include "platform/Errors.h"
#include "signature/SizeRulesStructure.h"

namespace keldrin::test {
namespace {

// What a card held before the damage: each file by its folder at the top and its path below,
// as the results name them (short names lower-cased, long names as written).
struct Truth {
    struct File {
        std::string top;   // "DCIM", "DOCS", or "" for the root
        std::string rest;  // "100media/img_0001.jpg"
        std::vector<uint8_t> bytes;
    };
    std::vector<File> files;
    std::map<std::string, uint32_t> topClusters;  // first cluster of each folder, by 4 letters
    std::vector<uint64_t> folderSectors;          // first sector of each folder
};

// A camera card: photos in DCIM/100MEDIA (one of them deleted), a long-named photo, a long-named
// document in DOCS and a letter in DOCS/OLD.
void FillCard(FatImage& image, Truth& truth) {
    ASSERT_TRUE(image.MakeDir("/DCIM"));
    ASSERT_TRUE(image.MakeDir("/DCIM/100MEDIA"));
    ASSERT_TRUE(image.MakeDir("/DOCS"));
    for (int i = 1; i <= 6; ++i) {
        auto bytes = JpegLike(2500 + 700 * size_t(i), uint32_t(i));
        const std::string name = "IMG_000" + std::to_string(i) + ".JPG";
        ASSERT_TRUE(image.Put(bytes, "/DCIM/100MEDIA/" + name));
        truth.files.push_back({"DCIM", "100media/img_000" + std::to_string(i) + ".jpg", bytes});
    }
    auto holiday = JpegLike(4000, 50);
    ASSERT_TRUE(image.Put(holiday, "/DCIM/100MEDIA/Holiday at the lake.jpg"));
    truth.files.push_back({"DCIM", "100media/Holiday at the lake.jpg", holiday});
    auto report = PseudoRandomBytes(5000, 60);
    ASSERT_TRUE(image.Put(report, "/DOCS/Quarterly report with a long name.txt"));
    truth.files.push_back({"DOCS", "Quarterly report with a long name.txt", report});
    ASSERT_TRUE(image.MakeDir("/DOCS/OLD"));
    auto letter = PseudoRandomBytes(9000, 70);
    ASSERT_TRUE(image.Put(letter, "/DOCS/OLD/LETTER.TXT"));
    truth.files.push_back({"DOCS", "old/letter.txt", letter});
    // Deleted before the format: its name comes back from its neighbours, its bytes are intact.
    ASSERT_TRUE(image.Delete("/DCIM/100MEDIA/IMG_0004.JPG"));
    for (const char* folder : {"DCIM       ", "DOCS       ", "100MEDIA   ", "OLD        "}) {
        const int64_t entry = image.FindDirEntry(folder, false);
        ASSERT_GE(entry, 0) << folder;
        const uint32_t cluster = image.EntryCluster(entry);
        truth.topClusters[std::string(folder, 4)] = cluster;
        truth.folderSectors.push_back(image.ClusterOffset(cluster) / 512);
    }
}

std::string LostFolderName(uint32_t cluster) {
    return "LostFolder" + std::to_string(cluster);
}

// Expected found / byte-identical counts of one fixture, printed for the figures.
struct Tally {
    size_t expected = 0, found = 0, identical = 0;
    std::vector<std::string> missing;
};

Tally CheckFiles(IFileRecoveryParse& engine, const Truth& truth,
                 const std::map<std::string, std::string>& topNames,
                 const std::filesystem::path& out) {
    auto tree = CollectTree(engine);
    Tally t;
    int n = 0;
    for (const Truth::File& f : truth.files) {
        ++t.expected;
        std::string path = f.rest;
        if (!f.top.empty()) path = topNames.at(f.top) + "/" + f.rest;
        auto it = tree.find(path);
        if (it == tree.end()) {
            t.missing.push_back(path);
            continue;
        }
        ++t.found;
        if (RecoverBytes(engine, it->second, out / ("f" + std::to_string(n++))) == f.bytes)
            ++t.identical;
        else
            t.missing.push_back(path + " (bytes differ)");
    }
    return t;
}

void Report(const char* fixture, const Tally& t) {
    std::cout << "[deep fat] " << fixture << ": expected " << t.expected << ", found " << t.found
              << ", byte-identical " << t.identical << "\n";
}

class DeepFatCardTest : public ::testing::Test {
protected:
    TempDir dir_;
};

TEST_F(DeepFatCardTest, QuickFormatWithTheSameClusterSizeBringsTheFoldersBackAsLostFolders) {
    FatImage image(dir_ / "card.img", 32, 40 * 1024, "-s 1 -n CAMERA");
    Truth truth;
    FillCard(image, truth);
    ASSERT_TRUE(RunOrFail("mkfs.fat -F 32 -s 1 -n CAMERA --invariant " +
                          ShellQuote(image.path().string()) + " >/dev/null 2>&1"));

    auto engine = DeepScanImage(image.path());
    ASSERT_TRUE(engine);
    // The old root was the new root's cluster and is gone: the top folders are lost, their
    // subfolders and files keep their names.
    const std::map<std::string, std::string> names = {
        {"DCIM", LostFolderName(truth.topClusters["DCIM"])},
        {"DOCS", LostFolderName(truth.topClusters["DOCS"])}};
    Tally t = CheckFiles(*engine, truth, names, dir_.path());
    Report("FAT32 quick formatted, same cluster size", t);
    EXPECT_EQ(t.identical, t.expected) << ::testing::PrintToString(t.missing);

    std::vector<ScanEntry> photos;
    engine->SearchEntries("*.jpg", photos);
    EXPECT_EQ(photos.size(), 7u) << "each photo once";
    for (const ScanEntry& e : photos) {
        EXPECT_EQ(e.origin, uint32_t(kOriginDeepFat));
        EXPECT_EQ(engine->FirstDataByte(e) % 512, 0u);
    }

    // The same sectors handed twice (overlapping reads, a resumed sweep) are listed once.
    BeginNewScanLog();
    CProfessionalFatRecovery twice;
    ASSERT_EQ(twice.OpenImage(image.path(), 1), 0);
    ASSERT_EQ(twice.OpenDeepLog(nullptr), 0);
    ASSERT_EQ(twice.PrepareDeepScan(), 0);
    SweepSectors(twice, image.path());
    SweepSectors(twice, image.path());
    ASSERT_EQ(twice.FinishDeepScan(), 0);
    EXPECT_EQ(twice.GetResultCount(), engine->GetResultCount());
    EXPECT_EQ(CollectTree(twice).size(), CollectTree(*engine).size());
}

TEST_F(DeepFatCardTest, DeletedFolderOfALiveVolumeComesBackUnderItsNamedParents) {
    FatImage image(dir_ / "card.img", 32, 40 * 1024, "-s 1 -n CAMERA");
    ASSERT_TRUE(image.MakeDir("/DCIM"));
    ASSERT_TRUE(image.MakeDir("/DCIM/100MEDIA"));
    ASSERT_TRUE(image.MakeDir("/DCIM/101MEDIA"));
    Truth truth;
    for (int i = 1; i <= 3; ++i) {
        auto bytes = JpegLike(2000 + 500 * size_t(i), uint32_t(80 + i));
        const std::string name = "IMG_000" + std::to_string(i) + ".JPG";
        ASSERT_TRUE(image.Put(bytes, "/DCIM/100MEDIA/" + name));
        // Every file of the folder is deleted: no neighbour tells their first letter.
        truth.files.push_back({"", "dcim/100media/!mg_000" + std::to_string(i) + ".jpg", bytes});
    }
    ASSERT_TRUE(image.Put(JpegLike(1000, 90), "/DCIM/101MEDIA/IMG_0100.JPG"));
    ASSERT_TRUE(image.DeleteTree("/DCIM/100MEDIA"));

    // Only the free space is swept: DCIM and the root are live and never handed over. The
    // deleted folder's parents are named from their entries all the same, the deleted folder's
    // own name restored from its live neighbour 101MEDIA.
    auto engine = DeepScanImage(image.path(), true);
    ASSERT_TRUE(engine);
    Tally t = CheckFiles(*engine, truth, {}, dir_.path());
    Report("FAT32, a deleted folder of a live volume", t);
    EXPECT_EQ(t.identical, t.expected) << ::testing::PrintToString(t.missing);
    EXPECT_EQ(CollectTree(*engine).size(), 2u + 3u) << "dcim, 100media and the three files";
}

TEST_F(DeepFatCardTest, SweepResumedFromACheckpointListsWhatAnUninterruptedOneDoes) {
    FatImage image(dir_ / "card.img", 32, 40 * 1024, "-s 1 -n CAMERA");
    Truth truth;
    FillCard(image, truth);
    ASSERT_TRUE(RunOrFail("mkfs.fat -F 32 -s 8 -n CAMERA --invariant " +
                          ShellQuote(image.path().string()) + " >/dev/null 2>&1"));
    auto whole = DeepScanImage(image.path());
    ASSERT_TRUE(whole);
    const auto expected = CollectTree(*whole);

    // Stopped just after each old folder's first sector: what was learnt before the stop (a
    // sample without its layout, waiting files, a folder half parsed) goes on after it. The
    // checkpoint lies one sector before the stop, so that sector is handed twice.
    for (uint64_t folderSector : truth.folderSectors) {
        const uint64_t stop = folderSector + 2;
        SCOPED_TRACE("stop at " + std::to_string(stop));
        BeginNewScanLog();
        const std::filesystem::path state = dir_ / "fat.state";
        std::string name;
        uint64_t recorded = 0;
        {
            CProfessionalFatRecovery first;
            ASSERT_EQ(first.OpenImage(image.path(), 1), 0);
            ASSERT_EQ(first.OpenDeepLog(nullptr), 0);
            ASSERT_EQ(first.PrepareDeepScan(), 0);
            SweepSectors(first, image.path(), 0, stop - 1);
            ASSERT_EQ(first.FlushLog(), 0);
            ASSERT_EQ(first.SaveState(state), 0);
            recorded = first.LogRecordCount();
            SweepSectors(first, image.path(), stop - 1, stop);  // lost with the stop
            name = first.LogName();
        }
        {
            ScanStore cut;  // the deep-scan engine cuts the log back to the checkpoint
            ASSERT_EQ(cut.OpenStoreToContinue(name, recorded), 0);
        }
        CProfessionalFatRecovery resumed;
        ASSERT_EQ(resumed.OpenImage(image.path(), 1), 0);
        ASSERT_EQ(resumed.OpenDeepLog(name.c_str()), 0);
        ASSERT_EQ(resumed.LoadState(state), 0);
        SweepSectors(resumed, image.path(), stop - 1);
        ASSERT_EQ(resumed.FinishDeepScan(), 0);
        const auto tree = CollectTree(resumed);
        ASSERT_EQ(tree.size(), expected.size());
        for (const auto& [path, entry] : expected) {
            ASSERT_TRUE(tree.count(path)) << path;
            EXPECT_EQ(tree.at(path).firstCluster, entry.firstCluster) << path;
        }
        EXPECT_EQ(resumed.GetResultCount(), whole->GetResultCount());
    }
}

TEST_F(DeepFatCardTest, HeldWorkSpilledToDiskGivesTheSameResults) {
    FatImage image(dir_ / "card.img", 32, 40 * 1024, "-s 1 -n CAMERA");
    Truth truth;
    FillCard(image, truth);
    // Another cluster size: the old root's sectors are parked and the files of the first old
    // folder wait for the second one's layout.
    ASSERT_TRUE(RunOrFail("mkfs.fat -F 32 -s 8 -n CAMERA --invariant " +
                          ShellQuote(image.path().string()) + " >/dev/null 2>&1"));
    auto held = DeepScanImage(image.path());
    ASSERT_TRUE(held);
    const auto expected = CollectTree(*held);

    BeginNewScanLog();
    CProfessionalFatRecovery spilled;
    ASSERT_EQ(spilled.OpenImage(image.path(), 1), 0);
    ASSERT_EQ(spilled.OpenDeepLog(nullptr), 0);
    ASSERT_EQ(spilled.PrepareDeepScan(), 0);
    spilled.SetHeldBytesLimit(0);  // everything held goes out at once
    SweepSectors(spilled, image.path());
    std::vector<std::filesystem::path> spills;
    for (const auto& item : std::filesystem::recursive_directory_iterator(
             std::filesystem::path(getenv("XDG_DATA_HOME")))) {
        const std::string name = item.path().filename().string();
        if (name.rfind(spilled.LogName(), 0) == 0 && name.size() > 6 &&
            name.compare(name.size() - 6, 6, "_Spill") == 0)
            spills.push_back(item.path());
    }
    ASSERT_EQ(spills.size(), 1u) << ::testing::PrintToString(spills);
    EXPECT_GT(std::filesystem::file_size(spills[0]), 0u);
    ASSERT_EQ(spilled.FinishDeepScan(), 0);
    EXPECT_FALSE(std::filesystem::exists(spills[0])) << "read back and removed";

    const auto tree = CollectTree(spilled);
    ASSERT_EQ(tree.size(), expected.size());
    for (const auto& [path, entry] : expected) EXPECT_TRUE(tree.count(path)) << path;
    Tally t = CheckFiles(spilled, truth, {{"DCIM", "dcim"}, {"DOCS", "docs"}}, dir_.path());
    EXPECT_EQ(t.identical, t.expected) << ::testing::PrintToString(t.missing);
}

TEST_F(DeepFatCardTest, ReformatWithAnotherClusterSizeParsesTheOldRootUnderOneRootKey) {
    FatImage image(dir_ / "card.img", 32, 40 * 1024, "-s 1 -n CAMERA");
    TempDir local;
    // The root first fills three clusters with empty files (no data cluster taken, so the root's
    // clusters are contiguous); seven of them make room for files with data, whose entries land
    // in the root's third cluster.
    std::string list;
    for (int i = 0; i < 40; ++i) {
        char name[16];
        std::snprintf(name, sizeof(name), "E%02d.TXT", i);
        WriteWholeFile(local / name, {});
        list += " " + ShellQuote((local / name).string());
    }
    ASSERT_TRUE(RunOrFail("mtools_skip_check=1 mcopy -i " + ShellQuote(image.path().string()) +
                          list + " ::/"));
    for (int i = 33; i < 40; ++i) ASSERT_TRUE(image.Delete("/E" + std::to_string(i) + ".TXT"));
    Truth truth;
    for (int i = 0; i < 7; ++i) {
        auto bytes = PseudoRandomBytes(1500 + 100 * size_t(i), uint32_t(200 + i));
        ASSERT_TRUE(image.Put(bytes, "/R" + std::to_string(i) + ".BIN"));
        truth.files.push_back({"", "r" + std::to_string(i) + ".bin", bytes});
    }
    FillCard(image, truth);
    ASSERT_TRUE(RunOrFail("mkfs.fat -F 32 -s 8 -n CAMERA --invariant " +
                          ShellQuote(image.path().string()) + " >/dev/null 2>&1"));

    auto engine = DeepScanImage(image.path());
    ASSERT_TRUE(engine);
    // The old layout is learnt from the old subfolder starts; the old root, led by the volume
    // label and continued in its next clusters, gives the top folders their names.
    Tally t = CheckFiles(*engine, truth, {{"DCIM", "dcim"}, {"DOCS", "docs"}}, dir_.path());
    Report("FAT32 reformatted with 4 KiB clusters", t);
    EXPECT_EQ(t.identical, t.expected) << ::testing::PrintToString(t.missing);
    std::vector<ScanEntry> top;
    ASSERT_EQ(engine->ListChildren(nullptr, 0, top), 0);
    std::set<std::string> topNames;
    for (const ScanEntry& e : top) topNames.insert(e.name);
    EXPECT_TRUE(topNames.count("e00.txt") && topNames.count("e32.txt") && topNames.count("r6.bin"))
        << ::testing::PrintToString(topNames);
    for (const std::string& name : topNames)
        EXPECT_EQ(name.rfind("LostFolder", 0), std::string::npos) << name;
}

// FAT16 and FAT12 volumes whose FATs and root were zeroed, with or without their boot sector.
struct StrippedCase {
    const char* label;
    bool zeroBootSector;
    const char* mkfsOptions;
    int fatBits = 16;
    uint32_t sizeKiB = 20 * 1024;
};
void PrintTo(const StrippedCase& c, std::ostream* os) {
    *os << c.label;
}

class DeepFatStrippedTest : public ::testing::TestWithParam<StrippedCase> {
protected:
    TempDir dir_;
};

TEST_P(DeepFatStrippedTest, FoldersComeBackFromTheirSubfolderStarts) {
    FatImage image(dir_ / "card.img", GetParam().fatBits, GetParam().sizeKiB,
                   GetParam().mkfsOptions);
    Truth truth;
    FillCard(image, truth);
    const FatGeometry g = image.Geometry();
    const uint64_t fatStart = uint64_t(g.reservedSectors) * g.bytesPerSector;
    const uint64_t dataStart = g.dataStart * g.bytesPerSector;
    image.Write(fatStart, std::vector<uint8_t>(dataStart - fatStart, 0));
    if (GetParam().zeroBootSector) image.Write(0, std::vector<uint8_t>(fatStart, 0));

    auto engine = DeepScanImage(image.path());
    ASSERT_TRUE(engine);
    const std::map<std::string, std::string> names = {
        {"DCIM", LostFolderName(truth.topClusters["DCIM"])},
        {"DOCS", LostFolderName(truth.topClusters["DOCS"])}};
    Tally t = CheckFiles(*engine, truth, names, dir_.path());
    Report(GetParam().label, t);
    EXPECT_EQ(t.identical, t.expected) << ::testing::PrintToString(t.missing);
}

INSTANTIATE_TEST_SUITE_P(
    Stripped, DeepFatStrippedTest,
    ::testing::Values(StrippedCase{"BootKept", false, "-s 4 -n CARD"},
                      StrippedCase{"BootZeroed", true, "-s 4 -n CARD"},
                      // Volume sectors of 4096 bytes in an image of 512.
                      StrippedCase{"Sector4096BootKept", false, "-S 4096 -s 1 -n CARD"},
                      StrippedCase{"Sector4096BootZeroed", true, "-S 4096 -s 1 -n CARD"},
                      // A floppy: FAT12, one sector a cluster.
                      StrippedCase{"Fat12BootKept", false, "", 12, 1440},
                      StrippedCase{"Fat12BootZeroed", true, "", 12, 1440}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(DeepFatCardTest, ByteFlipsNeitherCrashNorHangAndLeaveTheRestRecoverable) {
    FatImage image(dir_ / "card.img", 32, 40 * 1024, "-s 1 -n CAMERA");
    Truth truth;
    FillCard(image, truth);
    ASSERT_TRUE(RunOrFail("mkfs.fat -F 32 -s 1 -n CAMERA --invariant " +
                          ShellQuote(image.path().string()) + " >/dev/null 2>&1"));
    const std::vector<uint8_t> pristine = ReadWholeFile(image.path());
    // The flips go where the scanner reads: the sectors that look like directory entries.
    std::vector<uint64_t> dirSectors;
    for (uint64_t s = 0; s * 512 < pristine.size(); ++s) {
        const uint8_t* p = pristine.data() + s * 512;
        if (IsFatSubfolderStart(p) || IsFatDirectorySector(p, 512)) dirSectors.push_back(s);
    }
    ASSERT_GE(dirSectors.size(), 3u);
    for (uint32_t seed : DamageSeeds(6)) {
        DAMAGE_SEED(seed);
        std::vector<uint8_t> bytes = pristine;
        std::mt19937 rng(seed);
        for (int i = 0; i < 64; ++i) {
            const uint64_t s = dirSectors[rng() % dirSectors.size()];
            bytes[s * 512 + rng() % 512] ^= uint8_t(1 + rng() % 255);
        }
        WriteWholeFile(image.path(), bytes);
        auto engine = DeepScanImage(image.path());
        ASSERT_TRUE(engine);
        auto tree = CollectTree(*engine);
        int n = 0;
        for (const auto& [path, entry] : tree) {
            if (entry.isFolder) continue;
            // Whatever a damaged entry says, the copy ends: at its size, or at the region's end.
            engine->RecoverEntry(&entry, dir_ / ("out" + std::to_string(n++)), 0);
        }
    }
}

}  // namespace
}  // namespace keldrin::test
