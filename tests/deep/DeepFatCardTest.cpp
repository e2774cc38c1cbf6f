// The deep scan of FAT cards made by mkfs.fat and mtools: the file system's map limits the sweep
// to free space (unless the whole region is asked for), a deleted file's carved twin is hidden in
// the merged search whatever the file's extension is called, and a quick-formatted card gets its
// folders back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "DeepFixture.h"
#include "FatFixture.h"
#include "Fixtures.h"
#include "platform/Errors.h"
#include "platform/Text.h"

namespace keldrin::test {
namespace {

std::string EntryNameOf(const ScanEntry& e) {
    return std::string(e.name, strnlen(e.name, sizeof(e.name)));
}

// The sector the data of the file at imagePath starts at (its directory entry's first cluster).
uint64_t FirstSectorOf(const FatImage& image, const std::string& name11) {
    const int64_t entry = image.FindDirEntry(name11, true);
    EXPECT_GE(entry, 0) << name11;
    return entry < 0 ? 0 : image.ClusterOffset(image.EntryCluster(entry)) / 512;
}

uint64_t LongNamedSector(const FatImage& image, const std::u16string& name) {
    const int64_t entry = image.FindByLongName(name);
    EXPECT_GE(entry, 0);
    return entry < 0 ? 0 : image.ClusterOffset(image.EntryCluster(entry)) / 512;
}

using DeepFatCard = DeepTest;

// Also a volume of 4096-byte sectors in an image of 512-byte ones: every position passes between
// the engines through bytes.
class DeepFatKinds : public DeepTest, public ::testing::WithParamInterface<FatKindCase> {};

TEST_P(DeepFatKinds, DeletedFilesHideTheirCarvedTwinsAndOnlyFreeSpaceIsReadUnlessWholeIsAsked) {
    const FatKindCase& kind = GetParam();
    const std::vector<uint8_t> photo = MakePicture("jpg", 11, 200, 150);
    const std::vector<uint8_t> holiday = MakePicture("jpg", 12, 220, 160);
    const std::vector<uint8_t> scan = MakePicture("tiff", 13, 64, 48);
    const std::vector<uint8_t> live = MakePicture("png", 14, 90, 60);
    FatImage image(dir_ / "card.img", kind.fatBits, kind.sizeKiB, kind.mkfsOptions);
    ASSERT_TRUE(image.Put(live, "/KEEP.PNG"));
    ASSERT_TRUE(image.Put(photo, "/PHOTO.JPG"));
    ASSERT_TRUE(image.Put(holiday, "/holiday.jpeg"));
    ASSERT_TRUE(image.Put(scan, "/scan.tiff"));
    const int64_t liveEntry = image.FindDirEntry("KEEP    PNG", false);
    ASSERT_GE(liveEntry, 0);
    const uint64_t liveSector = image.ClusterOffset(image.EntryCluster(liveEntry)) / 512;
    for (const char* path : {"/PHOTO.JPG", "/holiday.jpeg", "/scan.tiff"}) {
        ASSERT_TRUE(image.Delete(path));
    }
    // Deleted names lose their first letter; the data's sectors stay.
    const uint64_t photoSector = FirstSectorOf(image, "\xE5HOTO   JPG");
    const uint64_t holidaySector = LongNamedSector(image, u"holiday.jpeg");
    const uint64_t scanSector = LongNamedSector(image, u"scan.tiff");

    for (bool whole : {false, true}) {
        UseFreshCatalogue();
        DeepEngine engine = OpenDeep(image.path());
        ASSERT_NE(engine.deep, nullptr);
        engine->SetWholeRegion(whole);
        ASSERT_EQ(engine->Scan(nullptr), 0) << whole;
        EXPECT_EQ(engine->Report().usedAllocationMap, !whole);
        std::map<std::string, ScanEntry> found = SearchAll(*engine.deep);
        // The fast engine's names, each file once: the carved hit at its first sector is the same
        // kind (.jpeg, .tiff included) and is hidden.
        for (const char* carved : {".jpg", ".tif"}) {
            for (uint64_t sector : {photoSector, holidaySector, scanSector}) {
                EXPECT_EQ(found.count(std::to_string(sector) + carved), 0u) << sector << carved;
            }
        }
        std::map<std::string, uint32_t> origins;
        for (const auto& [name, e] : found) origins[AsciiLower(name)] = e.origin;
        // A deleted short name has lost its first letter.
        for (const char* name : {"!hoto.jpg", "holiday.jpeg", "scan.tiff"}) {
            ASSERT_EQ(origins.count(name), 1u)
                << name << " in " << ::testing::PrintToString(NamesOf(found));
        }
        // Root listings keep both.
        const std::vector<std::string> root = RootNames(*engine.deep);
        EXPECT_NE(std::find(root.begin(), root.end(), std::to_string(photoSector) + ".jpg"),
                  root.end());
        // A live file's clusters are read only when the whole region is asked for.
        EXPECT_EQ(std::count(root.begin(), root.end(), std::to_string(liveSector) + ".png"),
                  whole ? 1 : 0)
            << whole;
    }
}

INSTANTIATE_TEST_SUITE_P(Cards, DeepFatKinds,
                         ::testing::Values(FatKindCase{"Fat32", 32, 40 * 1024, "-s 1"},
                                           FatKindCase{"Fat16Sector4096", 16, 20 * 1024,
                                                       "-S 4096 -s 1"}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(DeepFatCard, QuickFormattedCardGetsItsFoldersBackEachPhotoOnce) {
    FatImage image(dir_ / "card.img", 32, 40 * 1024, "-s 1 -n CAMERA");
    std::map<std::string, std::vector<uint8_t>> photos;
    ASSERT_TRUE(image.MakeDir("/DCIM"));
    ASSERT_TRUE(image.MakeDir("/DCIM/100CAM"));
    for (int i = 1; i <= 4; ++i) {
        const std::string name = "IMG_000" + std::to_string(i) + ".JPG";
        photos[name] = MakePicture("jpg", 30 + i, 160 + 8 * i, 120);
        ASSERT_TRUE(image.Put(photos[name], "/DCIM/100CAM/" + name));
    }
    ASSERT_TRUE(RunOrFail("mkfs.fat -F 32 -s 1 -n CAMERA --invariant " +
                          ShellQuote(image.path().string()) + " >/dev/null 2>&1"));

    DeepEngine engine = OpenDeep(image.path());
    ASSERT_NE(engine.deep, nullptr);
    ASSERT_EQ(engine->Scan(nullptr), 0);
    EXPECT_TRUE(engine->Report().usedAllocationMap);
    std::vector<ScanEntry> jpegs;
    ASSERT_EQ(engine->SearchEntries("*.jpg", jpegs), 1);
    std::map<std::string, ScanEntry> byName;
    for (const ScanEntry& e : jpegs) byName[AsciiLower(EntryNameOf(e))] = e;
    EXPECT_EQ(byName.size(), jpegs.size());
    ASSERT_EQ(jpegs.size(), photos.size()) << "each photo once, under its own name";
    for (const auto& [name, bytes] : photos) {
        auto it = byName.find(AsciiLower(name));
        ASSERT_NE(it, byName.end())
            << name << " in " << ::testing::PrintToString(NamesOf(SearchAll(*engine.deep)));
        EXPECT_EQ(it->second.origin, uint32_t(kOriginDeepFat));
        std::string path;
        EXPECT_EQ(engine->GetEntryPath(&it->second, path, 4096), 0);
        EXPECT_NE(AsciiLower(path).find("100cam/"), std::string::npos) << path;
        EXPECT_EQ(RecoverBytes(*engine.deep, it->second, dir_ / name), bytes) << name;
    }
}

// A quick-formatted card whose deep scan is stopped twice and continued lists, entry by entry,
// what one uninterrupted scan lists: the lost folders included, none twice.
TEST_F(DeepFatCard, ScanStoppedTwiceAndContinuedListsWhatOneUninterruptedScanLists) {
    FatImage image(dir_ / "card.img", 32, 40 * 1024, "-s 1 -n CAMERA");
    ASSERT_TRUE(image.MakeDir("/DCIM"));
    for (const char* sub : {"/DCIM/100CAM", "/DCIM/101CAM"}) {
        ASSERT_TRUE(image.MakeDir(sub));
        for (int i = 1; i <= 3; ++i) {
            ASSERT_TRUE(image.Put(
                MakePicture(i % 2 ? "jpg" : "png", int(sub[9]) * 10 + i, 300, 200),
                std::string(sub) + "/IMG_000" + std::to_string(i) + (i % 2 ? ".JPG" : ".PNG")));
        }
    }
    ASSERT_TRUE(RunOrFail("mkfs.fat -F 32 -s 1 -n CAMERA --invariant " +
                          ShellQuote(image.path().string()) + " >/dev/null 2>&1"));

    auto entriesOf = [](CProfessionalRecovery& engine) {
        std::vector<ScanEntry> all;
        EXPECT_EQ(engine.SearchEntries("*.jpg|*.png|*.other", all), 1);
        std::vector<std::string> rows;
        for (const ScanEntry& e : all) {
            std::string path;
            engine.GetEntryPath(&e, path, 4096);
            rows.push_back(std::to_string(e.origin) + " " + path + EntryNameOf(e) + " " +
                           std::to_string(e.size));
        }
        std::sort(rows.begin(), rows.end());
        return rows;
    };
    std::vector<std::string> whole;
    {
        DeepEngine engine = OpenDeep(image.path());
        ASSERT_EQ(engine->Scan(nullptr), 0);
        whole = entriesOf(*engine.deep);
        ASSERT_GE(whole.size(), 6u);
    }
    UseFreshCatalogue();
    for (size_t stopAt : {4, 9}) {
        DeepEngine engine = OpenDeep(image.path());
        EXPECT_EQ(engine->EarlierScanFound(), stopAt == 9);
        ProgressLog progress;
        progress.cancelAt = stopAt;
        engine->SetProgressInterval(0);
        engine->SetCheckpointInterval(0);
        engine->SetProgressCallback(&ProgressLog::Callback, nullptr, &progress, 100);
        ASSERT_EQ(engine->Scan(nullptr), kCancelCode) << stopAt;
    }
    DeepEngine engine = OpenDeep(image.path());
    ASSERT_TRUE(engine->EarlierScanFound());
    ASSERT_EQ(engine->Scan(nullptr), 0);
    EXPECT_EQ(entriesOf(*engine.deep), whole);
}

}  // namespace
}  // namespace keldrin::test
