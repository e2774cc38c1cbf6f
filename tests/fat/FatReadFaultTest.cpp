// A fast FAT scan on a medium with bad sectors in its folders: a folder is walked as far as it
// can be read, so a bad sector costs the entries it holds and no more (before, one bad sector in
// the 32-sector root directory lost the whole tree and the scan still reported success).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "FatFixture.h"
#include "Fixtures.h"
#include "TempDir.h"
#include "platform/Errors.h"
#include "storage/SectorDeviceTesting.h"

namespace keldrin::test {
namespace {

std::vector<uint8_t> Content(int n) {
    return PseudoRandomBytes(3000 + 97 * n, uint32_t(n));
}

TEST(FatReadFault, BadFolderSectorsCostOnlyTheEntriesTheyHold) {
    TempDir dir;
    const std::filesystem::path image = dir / "v.img";
    FatImage fat(image, 16, 32 * 1024, "-s 8");
    // 40 files in the root (three root sectors), 60 in a folder of one 4 KiB cluster (four of
    // its sectors); the last ten and the last twenty are deleted.
    std::filesystem::create_directories(dir / "root");
    std::filesystem::create_directories(dir / "sub");
    for (int i = 0; i < 40; ++i)
        WriteWholeFile(dir / "root" / ("F" + std::to_string(10 + i) + ".TXT"), Content(i));
    for (int i = 0; i < 60; ++i)
        WriteWholeFile(dir / "sub" / ("G" + std::to_string(10 + i) + ".TXT"), Content(100 + i));
    const std::string img = ShellQuote(image.string());
    ASSERT_TRUE(RunOrFail("export MTOOLS_SKIP_CHECK=1 && cd " + ShellQuote(dir.path().string()) +
                          " && mcopy -i " + img + " root/*.TXT ::/ && mmd -i " + img +
                          " ::/DIR && mcopy -i " + img + " sub/*.TXT ::/DIR/ && mdel -i " + img +
                          " '::/F4?.TXT' && mdel -i " + img +
                          " '::/DIR/G5?.TXT' '::/DIR/G6?.TXT'"));

    const FatGeometry g = fat.Geometry();
    const uint64_t folderCluster = fat.EntryCluster(fat.FindDirEntry("DIR        ", false));
    ReadFaults faults;
    // The root's first sector (its label and the first 15 files) and the folder's second
    // (files 14 to 29 of it): none of the deleted entries lie there.
    const uint64_t root = g.RootDirSector() * g.bytesPerSector;
    const uint64_t folder = fat.ClusterOffset(uint32_t(folderCluster)) + g.bytesPerSector;
    faults.failingBytes = {{root, root + g.bytesPerSector}, {folder, folder + g.bytesPerSector}};

    BeginNewScanLog();
    CFastFatRecovery engine;
    ASSERT_EQ(engine.OpenImage(image, 1), kErrorSuccess);
    SetReadFaultsForTesting(&faults);
    const int32_t result = engine.Scan(nullptr);
    SetReadFaultsForTesting(nullptr);
    EXPECT_EQ(result, kErrorSuccess);
    const auto tree = CollectTree(engine);
    for (int i = 30; i < 40; ++i) {
        // A deleted 8.3 name gets its first character back, lower-cased.
        const std::string path = "f" + std::to_string(10 + i) + ".txt";
        ASSERT_TRUE(tree.count(path)) << path;
        EXPECT_EQ(RecoverBytes(engine, tree.at(path), dir / "out" / path), Content(i)) << path;
    }
    for (int i = 40; i < 60; ++i) {
        const std::string path = "dir/g" + std::to_string(10 + i) + ".txt";
        ASSERT_TRUE(tree.count(path)) << path;
        EXPECT_EQ(RecoverBytes(engine, tree.at(path), dir / "out" / path), Content(100 + i))
            << path;
    }
}

// A card pulled during the walk: the folders read before it went keep their files, and the scan
// answers 21 instead of passing the part for the whole card.
TEST(FatReadFault, VanishedDeviceStopsTheWalkAndSaysSo) {
    TempDir dir;
    const std::filesystem::path image = dir / "v.img";
    FatImage fat(image, 16, 32 * 1024, "-s 8");
    // F11 in the root and G11 in a folder are deleted; their live neighbours give their deleted
    // names the first letter back.
    std::filesystem::create_directories(dir / "root");
    std::filesystem::create_directories(dir / "sub");
    for (int i : {10, 11}) {
        WriteWholeFile(dir / "root" / ("F" + std::to_string(i) + ".TXT"), Content(i));
        WriteWholeFile(dir / "sub" / ("G" + std::to_string(i) + ".TXT"), Content(100 + i));
    }
    const std::string img = ShellQuote(image.string());
    ASSERT_TRUE(RunOrFail("export MTOOLS_SKIP_CHECK=1 && cd " + ShellQuote(dir.path().string()) +
                          " && mcopy -i " + img + " root/*.TXT ::/ && mmd -i " + img +
                          " ::/DIR && mcopy -i " + img + " sub/*.TXT ::/DIR/ && mdel -i " + img +
                          " ::/F11.TXT ::/DIR/G11.TXT"));
    CFastFatRecovery engine;
    ASSERT_EQ(engine.OpenImage(image, 1), kErrorSuccess);
    for (const int64_t reads : {0, 1}) {
        SCOPED_TRACE(reads);
        BeginNewScanLog();  // each scan writes a log of its own, as the scan window has it
        ReadFaults faults;
        faults.vanishAfterCalls = reads;
        SetReadFaultsForTesting(&faults);
        const int32_t result = engine.Scan(nullptr);
        SetReadFaultsForTesting(nullptr);
        EXPECT_EQ(result, kErrorNotReady);
        const auto tree = CollectTree(engine);
        EXPECT_EQ(tree.count("dir/g11.txt"), 0u);
        if (reads == 0) {
            EXPECT_EQ(tree.count("f11.txt"), 0u);
        } else {
            // The root was read in one call before the device went.
            ASSERT_TRUE(tree.count("f11.txt"));
            EXPECT_EQ(RecoverBytes(engine, tree.at("f11.txt"), dir / "out" / "f11.txt"),
                      Content(11));
        }
    }
    // Back again: the whole card is walked.
    BeginNewScanLog();
    EXPECT_EQ(engine.Scan(nullptr), kErrorSuccess);
    EXPECT_TRUE(CollectTree(engine).count("dir/g11.txt"));
}

// A deleted file's chain is cleared, so its clusters are found through the FAT's free entries.
// When the FAT sector holding them cannot be read, the copy cannot go on: the file is a read
// fault with the part before kept, never a short file reported as recovered. A file whose FAT
// entries lie in a readable sector still comes back whole.
TEST(FatReadFault, UnreadableFatSectorUnderADeletedFileFailsItInsteadOfCuttingItShort) {
    struct ClearFaults {
        ~ClearFaults() { SetReadFaultsForTesting(nullptr); }
    } clear;
    TempDir dir;
    // 512-byte clusters: each FAT16 sector holds the entries of 256 clusters. The filler puts
    // the late file's entries well past the sectors read with the boot sector.
    FatImage fat(dir / "v.img", 16, 8 * 1024, "-s 1");
    const std::vector<uint8_t> early = Content(1);
    const std::vector<uint8_t> filler = PseudoRandomBytes(2600 * 512, 7);
    const std::vector<uint8_t> late = PseudoRandomBytes(20 * 512 + 100, 8);
    ASSERT_TRUE(fat.Put(early, "/EARLY.BIN"));
    ASSERT_TRUE(fat.Put(filler, "/FILLER.BIN"));
    ASSERT_TRUE(fat.Put(late, "/LATE.BIN"));
    ASSERT_TRUE(fat.Delete("/EARLY.BIN"));
    ASSERT_TRUE(fat.Delete("/LATE.BIN"));
    const FatGeometry g = fat.Geometry();
    const uint32_t lateCluster =
        fat.EntryCluster(fat.FindDirEntry("\xE5"
                                          "ATE    BIN",
                                          true));
    const uint64_t fatSector = g.FatStart() + lateCluster / 256;
    ASSERT_GE(fatSector, 8u);
    ASSERT_EQ((lateCluster + 19) / 256, lateCluster / 256) << "all its entries in one sector";

    ReadFaults faults;
    faults.failingBytes = {{fatSector * 512, fatSector * 512 + 512}};
    BeginNewScanLog();
    CFastFatRecovery engine;
    SetReadFaultsForTesting(&faults);
    ASSERT_EQ(engine.OpenImage(fat.path(), 1), kErrorSuccess);
    EXPECT_EQ(engine.Scan(nullptr), kErrorSuccess);
    const auto tree = CollectTree(engine);
    ASSERT_TRUE(tree.count("!arly.bin") && tree.count("!ate.bin"));
    EXPECT_EQ(engine.RecoverEntry(&tree.at("!arly.bin"), dir / "out/early", 0), kErrorSuccess);
    EXPECT_EQ(ReadWholeFile(dir / "out/early"), early);
    EXPECT_EQ(engine.RecoverEntry(&tree.at("!ate.bin"), dir / "out/late", 0), kErrorReadFault);
    const std::vector<uint8_t> kept = ReadWholeFile(dir / "out/late");
    EXPECT_LT(kept.size(), late.size());
    EXPECT_TRUE(std::equal(kept.begin(), kept.end(), late.begin())) << "the part before is kept";
    std::vector<uint8_t> memory(late.size());
    uint32_t capacity = uint32_t(memory.size());
    EXPECT_EQ(engine.ExtractPreview(&tree.at("!ate.bin"), nullptr, memory.data(), &capacity,
                                    nullptr, nullptr),
              kErrorReadFault);
}

}  // namespace
}  // namespace keldrin::test
