// The first character of a deleted 8.3 name, restored from the other entries of its folder: a
// table of folders where the neighbours tell it or leave it open, and a camera card scanned by
// the fast engine with half of its photos deleted.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "DeepSweep.h"
#include "FatFixture.h"
#include "Fixtures.h"
#include "TempDir.h"
#include "fat/FatNames.h"

namespace keldrin::test {
namespace {

using Entry = std::array<uint8_t, 32>;

Entry ShortEntry(const char* name11, bool deleted, uint8_t attr = 0x20) {
    Entry e{};
    std::memcpy(e.data(), name11, 11);
    if (deleted) e[0] = 0xE5;
    e[11] = attr;
    return e;
}

struct Neighbour {
    const char* name11;
    bool deleted;
    const char* longName;  // for a deleted neighbour whose long name survived
};

struct FirstCharCase {
    const char* label;
    std::vector<Neighbour> folder;
    const char* deleted11;  // the deleted entry, first byte replaced by the mark
    const char* expected;
};

TEST(FirstCharTest, RestoredOnlyWhenTheFolderTellsOneCharacter) {
    const FirstCharCase cases[] = {
        {"live neighbour", {{"IMG_0002JPG", false, ""}}, "IMG_0001JPG", "img_0001.jpg"},
        {"several live, one letter",
         {{"DSC01234JPG", false, ""}, {"DSC01236JPG", false, ""}},
         "DSC01235JPG",
         "dsc01235.jpg"},
        {"deleted neighbour with its long name",
         {{"IMG_0007JPG", true, "img_0007.jpg"}},
         "IMG_0008JPG",
         "img_0008.jpg"},
        {"two letters for one pattern",
         {{"IMG_0002JPG", false, ""}, {"XMG_0003JPG", false, ""}},
         "IMG_0001JPG",
         "!mg_0001.jpg"},
        {"other extension", {{"IMG_0002PNG", false, ""}}, "IMG_0001JPG", "!mg_0001.jpg"},
        {"other length", {{"IMG_002 JPG", false, ""}}, "IMG_0001JPG", "!mg_0001.jpg"},
        {"other prefix", {{"IMGA0002JPG", false, ""}}, "IMG_0001JPG", "!mg_0001.jpg"},
        {"deleted neighbour without a long name",
         {{"IMG_0002JPG", true, ""}},
         "IMG_0001JPG",
         "!mg_0001.jpg"},
        {"no neighbours", {}, "README  TXT", "!eadme.txt"},
        {"a folder is not a file's neighbour",
         {{"AVE_0002   ", false, ""}},
         "AVE_0001BIN",
         "!ve_0001.bin"},
    };
    for (const FirstCharCase& c : cases) {
        SCOPED_TRACE(c.label);
        FirstCharEvidence evidence;
        for (const Neighbour& n : c.folder) {
            Entry e = ShortEntry(n.name11, n.deleted, n.name11[8] == ' ' ? 0x10 : 0x20);
            evidence.AddEntry(e.data(), n.longName);
        }
        Entry lost = ShortEntry(c.deleted11, true);
        EXPECT_EQ(DecodeShortNameRestored(lost.data(), false, evidence), c.expected);
        // A live entry is never touched.
        Entry live = ShortEntry(c.deleted11, false);
        EXPECT_EQ(DecodeShortNameRestored(live.data(), false, evidence),
                  DecodeShortName(live.data(), false));
    }
}

// A camera card (4 KiB clusters, so that DCIM/100MEDIA is one cluster as on a card of 32 KiB
// clusters) with photos and clips; a pseudo-random half of them is deleted, then the fast scan
// names them, and the deep scan once the card has been quick formatted.
TEST(FirstCharTest, CameraCardDeletedPhotosComeBackByTheirNames) {
    TempDir dir;
    FatImage image(dir / "camera.img", 32, 288 * 1024, "-s 8");  // enough clusters for FAT32
    ASSERT_TRUE(image.MakeDir("/DCIM"));
    ASSERT_TRUE(image.MakeDir("/DCIM/100MEDIA"));
    TempDir local;
    std::vector<std::string> names;
    for (int i = 1; i <= 90; ++i) {
        char n[16];
        std::snprintf(n, sizeof(n), "IMG_%04d.JPG", i);
        names.push_back(n);
    }
    for (int i = 91; i <= 100; ++i) {
        char n[16];
        std::snprintf(n, sizeof(n), "MVI_%04d.MOV", i);
        names.push_back(n);
    }
    std::string list;
    for (size_t i = 0; i < names.size(); ++i) {
        WriteWholeFile(local / names[i], JpegLike(600, uint32_t(i)));
        list += " " + ShellQuote((local / names[i]).string());
    }
    ASSERT_TRUE(RunOrFail("mtools_skip_check=1 mcopy -i " + ShellQuote(image.path().string()) +
                          list + " ::/DCIM/100MEDIA/"));
    std::mt19937 rng(7);
    std::vector<std::string> deleted;
    for (const std::string& n : names) {
        if (rng() % 2 == 0) continue;
        ASSERT_TRUE(image.Delete("/DCIM/100MEDIA/" + n));
        deleted.push_back(n);
    }
    auto countRight = [&](IFileRecoveryParse& engine, const std::string& folder) {
        auto tree = CollectTree(engine);
        size_t right = 0;
        for (std::string n : deleted) {
            for (char& ch : n) ch = char(std::tolower(static_cast<unsigned char>(ch)));
            if (tree.count(folder + n)) ++right;
        }
        return right;
    };
    auto fast = ScanImage(image.path());
    ASSERT_TRUE(fast);
    const size_t fastRight = countRight(*fast, "dcim/100media/");
    std::cout << "[first character] fast scan: " << fastRight << " of " << deleted.size()
              << " deleted names restored\n";
    EXPECT_EQ(fastRight, deleted.size());

    const int64_t dcim = image.FindDirEntry("DCIM       ", false);
    ASSERT_GE(dcim, 0);
    const uint32_t dcimCluster = image.EntryCluster(dcim);
    ASSERT_TRUE(RunOrFail("mkfs.fat -F 32 -s 8 --invariant " + ShellQuote(image.path().string()) +
                          " >/dev/null 2>&1"));
    auto deep = DeepScanImage(image.path());
    ASSERT_TRUE(deep);
    const size_t deepRight =
        countRight(*deep, "LostFolder" + std::to_string(dcimCluster) + "/100media/");
    std::cout << "[first character] deep scan after a quick format: " << deepRight << " of "
              << deleted.size() << " deleted names restored\n";
    EXPECT_EQ(deepRight, deleted.size());
}

}  // namespace
}  // namespace keldrin::test
