// Directory entries and FAT links damaged or rewritten byte by byte on real images: what the
// medium says is untrusted, and every walk over it must end with the right results.
#include <gtest/gtest.h>

#include <array>
#include <set>

#include "FatFixture.h"
#include "Fixtures.h"
#include "TempDir.h"
#include "engine/IFileRecoveryParse.h"
#include "fat/FatDirEntry.h"
#include "platform/Errors.h"

namespace keldrin::test {
namespace {

std::set<std::string> Paths(const std::map<std::string, ScanEntry>& tree) {
    std::set<std::string> out;
    for (const auto& [path, entry] : tree) out.insert(path);
    return out;
}

// Every file record of a scan, found through the type filter rather than the folder tree.
std::vector<ScanEntry> FilesWithExtension(CFastFatRecovery& engine, const std::string& ext) {
    std::vector<ScanEntry> out;
    engine.SearchEntries("*." + ext, out);
    return out;
}

class FatDamageTest : public ::testing::TestWithParam<FatKindCase> {
protected:
    void SetUp() override {
        const FatKindCase& k = GetParam();
        image_ = std::make_unique<FatImage>(dir_ / "card.img", k.fatBits, k.sizeKiB, k.mkfsOptions);
    }
    TempDir dir_;
    std::unique_ptr<FatImage> image_;
};

TEST_P(FatDamageTest, ClusterChainsThatLoopBackEndTheFolderWalkAndTheCopy) {
    const FatGeometry g = image_->Geometry();
    const size_t perCluster = g.BytesPerCluster() / 32;
    ASSERT_TRUE(image_->MakeDir("/LOOP"));
    TempDir local;
    std::string list;
    const size_t files = perCluster + 4;  // with "." and "..": two clusters
    for (size_t i = 0; i < files; ++i) {
        std::string name = "L" + std::to_string(i) + ".BIN";
        WriteWholeFile(local / name, PseudoRandomBytes(10, uint32_t(i)));
        list += " " + ShellQuote((local / name).string());
    }
    ASSERT_TRUE(RunOrFail("mtools_skip_check=1 mcopy -i " + ShellQuote(image_->path().string()) +
                          list + " ::/LOOP/"));
    // Written before anything is freed, so that its four clusters are contiguous.
    auto chain = PseudoRandomBytes(4 * g.BytesPerCluster(), 40);
    ASSERT_TRUE(image_->Put(chain, "/CHAIN.BIN"));
    ASSERT_TRUE(image_->Delete("/CHAIN.BIN"));
    const std::string last = "L" + std::to_string(files - 1) + ".BIN";
    ASSERT_TRUE(image_->Delete("/LOOP/L1.BIN"));
    ASSERT_TRUE(image_->Delete("/LOOP/" + last));

    // The folder's second cluster leads back to its first: A -> B -> A.
    int64_t loopEntry = image_->FindDirEntry("LOOP       ", false);
    ASSERT_GE(loopEntry, 0);
    const uint32_t a = image_->EntryCluster(loopEntry);
    const uint32_t b = image_->FatEntry(a);
    ASSERT_TRUE(g.IsDataCluster(b)) << "the folder spans two clusters";
    image_->SetFatEntry(b, a);
    // The deleted file's first two clusters point at each other.
    int64_t chainEntry = image_->FindDirEntry("CHAIN   BIN", true);
    ASSERT_GE(chainEntry, 0);
    const uint32_t c = image_->EntryCluster(chainEntry);
    image_->SetFatEntry(c, c + 1);
    image_->SetFatEntry(c + 1, c);

    auto engine = ScanImage(image_->path());
    ASSERT_TRUE(engine);
    auto tree = CollectTree(*engine);
    std::string lastFound = "loop/l" + std::to_string(files - 1) + ".bin";
    EXPECT_EQ(Paths(tree), (std::set<std::string>{"!hain.bin", "loop", "loop/l1.bin", lastFound}));
    EXPECT_EQ(engine->GetResultCount(), 4u) << "each deleted file recorded once";

    // The copy stops where the chain meets itself: two clusters, as far as the chain is known.
    auto recovered = RecoverBytes(*engine, tree["!hain.bin"], dir_ / "chain.bin");
    EXPECT_EQ(recovered,
              std::vector<uint8_t>(chain.begin(), chain.begin() + 2 * g.BytesPerCluster()));
}

TEST_P(FatDamageTest, FolderNamingItselfAsItsParentEndsTheWalks) {
    ASSERT_TRUE(image_->MakeDir("/A"));
    ASSERT_TRUE(image_->MakeDir("/A/B"));
    ASSERT_TRUE(image_->MakeDir("/A/SELF"));
    auto content = PseudoRandomBytes(700, 41);
    ASSERT_TRUE(image_->Put(content, "/A/B/X.TXT"));
    ASSERT_TRUE(image_->Delete("/A/B/X.TXT"));
    ASSERT_TRUE(image_->DeleteTree("/A/SELF"));
    const int64_t aEntry = image_->FindDirEntry("A          ", false);
    const int64_t bEntry = image_->FindDirEntry("B          ", false);
    const int64_t selfEntry = image_->FindDirEntry("SELF       ", true);
    ASSERT_GE(aEntry, 0);
    ASSERT_GE(bEntry, 0);
    ASSERT_GE(selfEntry, 0);
    const uint32_t a = image_->EntryCluster(aEntry);
    const uint32_t b = image_->EntryCluster(bEntry);
    // A deleted folder entry inside A that names A itself.
    image_->SetEntryCluster(selfEntry, a);

    auto engine = ScanImage(image_->path());
    ASSERT_TRUE(engine);
    EXPECT_EQ(Paths(CollectTree(*engine)), (std::set<std::string>{"a", "a/b", "a/b/!.txt"}));
    EXPECT_EQ(engine->GetResultCount(), 3u) << "the self-naming entry is neither kept nor walked";

    // B's ".." names B itself: the climb to the root ends, and the file is still found whole.
    image_->SetEntryCluster(int64_t(image_->ClusterOffset(b)) + 32, b);
    engine = ScanImage(image_->path());
    ASSERT_TRUE(engine);
    auto found = FilesWithExtension(*engine, "txt");
    ASSERT_EQ(found.size(), 1u);
    std::string path;
    EXPECT_EQ(engine->GetEntryPath(&found[0], path, 260), 0);
    EXPECT_EQ(RecoverBytes(*engine, found[0], dir_ / "x.txt"), content);
    // Recovering the folder above finds the file under the key the scan gave it.
    std::vector<ScanEntry> root;
    ASSERT_EQ(engine->ListChildren(nullptr, 0, root), 0);
    ASSERT_EQ(root.size(), 1u);
    const auto out = dir_ / "out";
    ASSERT_EQ(engine->RecoverEntry(&root[0], out / "a", CountPathSeparators(out.string())), 0);
    EXPECT_EQ(ReadWholeFile(out / "a" / "b" / "!.txt"), content);
}

// A deleted folder whose first cluster was written over no longer holds its entries: the walk
// of that cluster stops instead of reading the new data as entries.
TEST_P(FatDamageTest, DeletedFolderWhoseClusterWasOverwrittenRecordsNothingFromIt) {
    const uint32_t cluster = image_->Geometry().BytesPerCluster();
    ASSERT_TRUE(image_->MakeDir("/TRIP"));
    ASSERT_TRUE(image_->Put(JpegLike(900, 160), "/TRIP/BEACH.JPG"));
    auto kept = PseudoRandomBytes(800, 161);
    ASSERT_TRUE(image_->Put(kept, "/KEEP.TXT"));
    ASSERT_TRUE(image_->DeleteTree("/TRIP"));
    ASSERT_TRUE(image_->Delete("/KEEP.TXT"));
    const int64_t trip = image_->FindDirEntry("TRIP       ", true);
    ASSERT_GE(trip, 0);
    // Entry-like noise: upper-case names, the archive bit, plausible dates.
    std::vector<uint8_t> noise(cluster);
    for (size_t off = 0; off < noise.size(); off += 32) {
        const char* junk = "JUNK    BIN";
        std::copy(junk, junk + 11, noise.begin() + off);
        noise[off + 11] = 0x20;
        for (size_t date : {16, 18, 24}) noise[off + date] = 0x21, noise[off + date + 1] = 0x58;
    }
    image_->Write(image_->ClusterOffset(image_->EntryCluster(trip)), noise);

    auto engine = ScanImage(image_->path());
    ASSERT_TRUE(engine);
    EXPECT_EQ(Paths(CollectTree(*engine)), (std::set<std::string>{"!eep.txt"}));
    EXPECT_EQ(engine->GetResultCount(), 1u);
}

// The deep scan reads only what no live file owns: the run B left between A and C, then
// everything after C.
TEST_P(FatDamageTest, FreeRegionsSkipTheClustersLiveFilesOwn) {
    const FatGeometry g = image_->Geometry();
    const uint32_t cluster = g.BytesPerCluster();
    ASSERT_TRUE(image_->Put(PseudoRandomBytes(3 * cluster, 150), "/A.BIN"));
    ASSERT_TRUE(image_->Put(PseudoRandomBytes(2 * cluster, 151), "/B.BIN"));
    ASSERT_TRUE(image_->Put(PseudoRandomBytes(3 * cluster, 152), "/C.BIN"));
    ASSERT_TRUE(image_->Delete("/B.BIN"));
    const uint32_t b = image_->EntryCluster(image_->FindDirEntry("B       BIN", true));
    const uint32_t c = image_->EntryCluster(image_->FindDirEntry("C       BIN", false));
    ASSERT_EQ(c, b + 2) << "mtools wrote the three files one after another";

    CFastFatRecovery engine;
    ASSERT_EQ(engine.OpenImage(image_->path(), 1), 0);
    ASSERT_EQ(engine.BuildAllocationMap(), 0);
    const uint64_t spc = g.sectorsPerCluster;
    const uint64_t region = engine.RegionSectors();
    uint64_t position = 0, length = 0;
    ASSERT_EQ(engine.NextFreeRegion(&position, &length), 1);
    EXPECT_EQ(position, g.dataStart + (b - 2) * spc);
    EXPECT_EQ(length, 2 * spc);

    position += length;  // C's first sector: in use
    ASSERT_EQ(engine.NextFreeRegion(&position, &length), 1);
    EXPECT_EQ(position, g.dataStart + (c + 3 - 2) * spc);
    EXPECT_GE(position + length, g.dataStart + uint64_t(g.clusterCount) * spc);
    EXPECT_LE(position + length, region);

    position = 1;  // the reserved area lies outside the map
    ASSERT_EQ(engine.NextFreeRegion(&position, &length), 1);
    EXPECT_EQ(position, 1u);
    EXPECT_EQ(length, 0u);
    position = region + 5;
    ASSERT_EQ(engine.NextFreeRegion(&position, &length), 1);
    EXPECT_EQ(position, region);
    EXPECT_EQ(length, 0u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FatDamageTest, ::testing::ValuesIn(FatKinds()),
                         [](const auto& info) { return std::string(info.param.label); });

// Windows clears the high half of a deleted FAT32 entry's first cluster; the probes must find
// the cluster again past 65 535, where a live file fills the clusters the low half names.
TEST(FatHighHalf, DeletedFat32FileAndFolderFindTheirClusterPastTheClearedHighHalf) {
    TempDir dir;
    FatImage image(dir / "big.img", 32, 40 * 1024, "-s 1");
    const uint32_t clusterBytes = image.Geometry().BytesPerCluster();
    ASSERT_TRUE(image.Put(PseudoRandomBytes(66000 * clusterBytes, 42), "/FILL.BIN"));
    ASSERT_TRUE(image.MakeDir("/ALBUM"));
    auto pic = JpegLike(3000, 43);
    auto loose = JpegLike(2000, 44);
    ASSERT_TRUE(image.Put(pic, "/ALBUM/PIC.JPG"));
    ASSERT_TRUE(image.Put(loose, "/LOOSE.JPG"));
    ASSERT_TRUE(image.DeleteTree("/ALBUM"));
    ASSERT_TRUE(image.Delete("/LOOSE.JPG"));

    std::map<std::string, uint32_t> clusters;
    for (const char* name11 : {"ALBUM      ", "PIC     JPG", "LOOSE   JPG"}) {
        int64_t at = image.FindDirEntry(name11, true);
        ASSERT_GE(at, 0) << name11;
        uint32_t cluster = image.EntryCluster(at);
        ASSERT_GT(cluster, 0xFFFFu) << name11;
        clusters[name11] = cluster;
        image.Write(uint64_t(at) + 20, {0, 0});
    }

    auto engine = ScanImage(image.path());
    ASSERT_TRUE(engine);
    auto tree = CollectTree(*engine);
    ASSERT_EQ(Paths(tree), (std::set<std::string>{"!lbum", "!lbum/!ic.jpg", "!oose.jpg"}));
    EXPECT_EQ(tree["!lbum"].firstCluster, clusters["ALBUM      "]);
    EXPECT_EQ(tree["!lbum/!ic.jpg"].firstCluster, clusters["PIC     JPG"]);
    EXPECT_EQ(tree["!oose.jpg"].firstCluster, clusters["LOOSE   JPG"]);
    EXPECT_EQ(tree["!oose.jpg"].contentOk, 1u);
    EXPECT_EQ(RecoverBytes(*engine, tree["!lbum/!ic.jpg"], dir / "pic.jpg"), pic);
    EXPECT_EQ(RecoverBytes(*engine, tree["!oose.jpg"], dir / "loose.jpg"), loose);
}

// A FAT32 card of 2 GiB in 512-byte clusters has a FAT larger than one 16 MiB window: a chain
// out there is read through a second window, and a chain near the start through the first again.
TEST(FatWindow, ChainsBeyondTheFirstFatWindowAreFollowed) {
    TempDir dir;
    FatImage image(dir / "big.img", 32, 2200 * 1024, "-s 1");
    const FatGeometry g = image.Geometry();
    ASSERT_GT(uint64_t(g.fatSectors) * g.bytesPerSector, 16u << 20);
    auto nearBytes = PseudoRandomBytes(1000, 140);
    ASSERT_TRUE(image.Put(nearBytes, "/NEAR.BIN"));
    ASSERT_TRUE(image.Put(PseudoRandomBytes(700, 141), "/FAR.BIN"));
    ASSERT_TRUE(image.Delete("/FAR.BIN"));
    ASSERT_TRUE(image.Delete("/NEAR.BIN"));

    // FAR's two clusters lie past the first window, 1000 clusters apart, their chain intact.
    const uint32_t first = 4300000, second = first + 1000;
    ASSERT_TRUE(g.IsDataCluster(second));
    auto far = PseudoRandomBytes(700, 142);
    const int64_t entry = image.FindDirEntry("FAR     BIN", true);
    ASSERT_GE(entry, 0);
    image.SetEntryCluster(entry, first);
    image.SetFatEntry(first, second);
    image.SetFatEntry(second, 0x0FFFFFFF);
    image.Write(image.ClusterOffset(first), std::vector<uint8_t>(far.begin(), far.begin() + 512));
    image.Write(image.ClusterOffset(second), std::vector<uint8_t>(far.begin() + 512, far.end()));

    auto engine = ScanImage(image.path());
    ASSERT_TRUE(engine);
    auto tree = CollectTree(*engine);
    ASSERT_TRUE(tree.count("!ar.bin") && tree.count("!ear.bin"));
    EXPECT_EQ(RecoverBytes(*engine, tree["!ar.bin"], dir / "far.bin"), far);
    EXPECT_EQ(RecoverBytes(*engine, tree["!ear.bin"], dir / "near.bin"), nearBytes);
    EXPECT_EQ(RecoverBytes(*engine, tree["!ar.bin"], dir / "far2.bin"), far);
}

TEST(FatGeometryMath, ClusterToSectorIsFormedIn64Bits) {
    FatGeometry g;
    g.sectorsPerCluster = 128;
    g.dataStart = 32768;
    g.regionStart = 2048;
    // (0x02000002 - 2) * 128 = 2^32: past what a 32-bit product can hold.
    EXPECT_EQ(g.ClusterToSector(0x02000002), 2048u + 32768u + (uint64_t(1) << 32));
}

TEST(FatEntries, ImplausibleEntriesAreSkippedAndDropThePendingLongName) {
    TempDir dir;
    const FatKindCase& k = FatKinds()[1];
    FatImage image(dir / "card.img", k.fatBits, k.sizeKiB, k.mkfsOptions);
    const char* names[] = {"ALPHA.TXT",   "BRAVO.TXT", "CHARLIE.TXT", "Long name of echo.txt",
                           "FOXTROT.TXT", "DELTA.TXT"};
    uint32_t seed = 50;
    for (const char* name : names) ASSERT_TRUE(image.Put(PseudoRandomBytes(300, seed++), name));
    for (const char* name : names) ASSERT_TRUE(image.Delete(std::string("/") + name));

    const int64_t bravo = image.FindDirEntry("BRAVO   TXT", true);
    const int64_t charlie = image.FindDirEntry("CHARLIE TXT", true);
    const int64_t echo = image.FindDirEntry("LONGNA~1TXT", true);
    ASSERT_GE(bravo, 0);
    ASSERT_GE(charlie, 0);
    ASSERT_GE(echo, 0);
    image.Write(uint64_t(bravo) + 11, {0x60});   // attribute bit 0x40
    image.Write(uint64_t(charlie) + 3, {0x01});  // a control byte in the name
    image.Write(uint64_t(echo) + 11, {0xA0});    // attribute bit 0x80, after its long name

    auto engine = ScanImage(image.path());
    ASSERT_TRUE(engine);
    // FOXTROT keeps its own short name: the long name before the skipped entry is not its.
    EXPECT_EQ(Paths(CollectTree(*engine)),
              (std::set<std::string>{"!lpha.txt", "!oxtrot.txt", "!elta.txt"}));
}

// One 32-byte entry with the fields a plausibility case sets.
struct EntryBytes {
    std::array<uint8_t, 32> b{};
    explicit EntryBytes(const char* name11, uint8_t attr) {
        std::copy(name11, name11 + 11, b.begin());
        b[11] = attr;
        SetDates(0x5821);  // 2024-01-01
    }
    EntryBytes& SetDates(uint16_t date) {
        for (size_t at : {16, 18, 24}) b[at] = uint8_t(date), b[at + 1] = uint8_t(date >> 8);
        return *this;
    }
    EntryBytes& Set(size_t at, uint8_t v) {
        b[at] = v;
        return *this;
    }
    EntryBytes& Size(uint32_t s) {
        for (int i = 0; i < 4; ++i) b[28 + i] = uint8_t(s >> (8 * i));
        return *this;
    }
};

TEST(FatEntries, PlausibilityFollowsTheEntryRules) {
    const EntryBytes dotDot = EntryBytes("..         ", kAttrFolder);
    struct Case {
        const char* what;
        EntryBytes entry;
        const EntryBytes* next;
        bool plausible;
    };
    const Case cases[] = {
        {"live file", EntryBytes("PHOTO   JPG", kAttrArchive).Size(10).Set(26, 5), nullptr, true},
        {"live file dated 1989", EntryBytes("PHOTO   JPG", kAttrArchive).SetDates(0x1221), nullptr,
         false},
        {"deleted file dated 1989", EntryBytes("\xE5HOTO   JPG", kAttrArchive).SetDates(0x1221),
         nullptr, true},
        {"empty file naming a cluster", EntryBytes("EMPTY   TXT", kAttrArchive).Set(26, 7), nullptr,
         false},
        {"read-only folder", EntryBytes("DCIM       ", kAttrFolder | kAttrReadOnly), nullptr,
         false},
        {"live folder with a size", EntryBytes("DCIM       ", kAttrFolder).Size(512), nullptr,
         false},
        {"volume label", EntryBytes("CARD       ", kAttrVolumeLabel), nullptr, true},
        {"volume label naming a cluster", EntryBytes("CARD       ", kAttrVolumeLabel).Set(26, 3),
         nullptr, false},
        {"long-name part 19",
         EntryBytes("\x13"
                    "a\0b\0c\0d\0e\0",
                    kAttrLongName),
         nullptr, false},
        {"last long-name part 2",
         EntryBytes("\x42"
                    "a\0b\0c\0d\0e\0",
                    kAttrLongName),
         nullptr, true},
        {"lower-case short name", EntryBytes("Photo   JPG", kAttrArchive), nullptr, false},
        {"code-page byte in a short name",
         EntryBytes("\x81"
                    "BER    TXT",
                    kAttrArchive),
         nullptr, true},
        {"neither folder nor archive bit", EntryBytes("SYSTEM  DAT", 0x04), nullptr, false},
        {"attribute bit 0x40", EntryBytes("PHOTO   JPG", 0x60), nullptr, false},
        {"\".\" followed by \"..\"", EntryBytes(".          ", kAttrFolder), &dotDot, true},
        {"\".\" ending its buffer", EntryBytes(".          ", kAttrFolder), nullptr, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsPlausibleDirEntry(c.entry.b.data(), c.next ? c.next->b.data() : nullptr),
                  c.plausible)
            << c.what;
    }
}

TEST(FatEntries, InvalidDatesAndTimesGiveZeroTime) {
    struct Case {
        const char* what;
        uint16_t date, time;
        bool valid;
    };
    const Case cases[] = {
        {"2024-02-29 23:59:58", 0x585D, 0xBF7D, true},
        {"2023-02-29", 0x565D, 0, false},
        {"month 13", 0x59A1, 0, false},
        {"day 0", 0x5820, 0, false},
        {"62 seconds", 0x5821, 0x001F, false},
        {"hour 24", 0x5821, 0xC000, false},
        {"minute 60", 0x5821, 0x0780, false},
    };
    for (const Case& c : cases) {
        EntryBytes e("FILE    TXT", kAttrArchive);
        e.Set(24, uint8_t(c.date)).Set(25, uint8_t(c.date >> 8));
        e.Set(22, uint8_t(c.time)).Set(23, uint8_t(c.time >> 8));
        EXPECT_EQ(DecodeEntryTimes(e.b.data()).modified != 0, c.valid) << c.what;
    }

    // Through a scan: a deleted entry with a month 13 write date and a 62-second creation time.
    TempDir dir;
    const FatKindCase& k = FatKinds()[1];
    FatImage image(dir / "card.img", k.fatBits, k.sizeKiB, k.mkfsOptions);
    ASSERT_TRUE(image.Put(PseudoRandomBytes(100, 60), "/T.TXT"));
    ASSERT_TRUE(image.Delete("/T.TXT"));
    const int64_t at = image.FindDirEntry("T       TXT", true);
    ASSERT_GE(at, 0);
    image.Write(uint64_t(at) + 24, {0xA1, 0x59});
    image.Write(uint64_t(at) + 14, {0x1F, 0x00});
    image.Write(uint64_t(at) + 13, {0});
    auto engine = ScanImage(image.path());
    ASSERT_TRUE(engine);
    auto tree = CollectTree(*engine);
    ASSERT_TRUE(tree.count("!.txt"));
    EXPECT_EQ(tree["!.txt"].modified, 0u);
    EXPECT_EQ(tree["!.txt"].created, 0u);
    EXPECT_NE(tree["!.txt"].accessed, 0u);
}

TEST(FatEntries, NamesFromTheMediumDecodeToValidUtf8) {
    TempDir dir;
    const FatKindCase& k = FatKinds()[1];
    FatImage image(dir / "card.img", k.fatBits, k.sizeKiB, k.mkfsOptions);
    ASSERT_TRUE(image.MakeDir("/MUSIK"));
    ASSERT_TRUE(image.Put(PseudoRandomBytes(100, 61), "/MUSIK/UBER.TXT"));
    ASSERT_TRUE(image.Put(PseudoRandomBytes(100, 62), "/Lone surrogate.txt"));
    ASSERT_TRUE(image.Put(PseudoRandomBytes(100, 63), "/Chinese name.txt"));
    ASSERT_TRUE(image.Delete("/MUSIK/UBER.TXT"));
    ASSERT_TRUE(image.Delete("/Chinese name.txt"));
    ASSERT_TRUE(image.Delete("/Lone surrogate.txt"));
    const int64_t folder = image.FindDirEntry("MUSIK      ", false);
    const int64_t file = image.FindDirEntry("UBER    TXT", true);
    const int64_t lone = image.FindDirEntry("LONESU~1TXT", true);
    ASSERT_GE(folder, 0);
    ASSERT_GE(file, 0);
    ASSERT_GE(lone, 0);
    image.Write(uint64_t(folder) + 1, {0x9A});               // code page 437: U with diaeresis
    image.Write(uint64_t(file) + 1, {0x81, 'B', 'E', 'R'});  // u with diaeresis
    image.SetLongName(lone, u"Lone\xD800.txt");
    // A long name whose UTF-8 form starts with byte 0xE5 is not a deleted short name.
    image.SetLongName(image.FindByLongName(u"Chinese name.txt"), u"\u5199\u771F.txt");

    auto engine = ScanImage(image.path());
    ASSERT_TRUE(engine);
    EXPECT_EQ(Paths(CollectTree(*engine)),
              (std::set<std::string>{"m\xC3\x9Csik",
                                     "m\xC3\x9Csik/!\xC3\xBC"
                                     "ber.txt",
                                     "Lone\xEF\xBF\xBD.txt", "\xE5\x86\x99\xE7\x9C\x9F.txt"}));
}

}  // namespace
}  // namespace keldrin::test
