// `keldrin disks` lists what the desktop program's disk list shows, and a disk given as SOURCE
// is scanned as exactly those regions.
#include <gtest/gtest.h>

#include "CliRunner.h"
#include "FakeDeviceTree.h"

namespace keldrin {
namespace {

using test::ShellQuote;

class DisksCommand : public ::testing::Test {
protected:
    void SetUp() override {
        // A card of two FAT16 partitions with a gap between them and unallocated space at the end;
        // the first is mounted.
        auto card = cli_ / "card.img", fat = cli_ / "fat.img";
        // The 96 MiB card has 196608 sectors. Both partitions get the same HOLIDAY volume, leaving
        // 30720 sectors free between them and 98304 free sectors from 98304 to the end.
        ASSERT_TRUE(test::RunOrFail(
            "truncate -s 16M " + ShellQuote(fat) + " && mkfs.fat -F 16 -n 'HOLIDAY' " +
            ShellQuote(fat) + " >/dev/null && truncate -s 96M " + ShellQuote(card) +
            " && printf 'start=2048, size=32768, type=6\\nstart=65536, size=32768, type=6\\n' | "
            "sfdisk -q " +
            ShellQuote(card) + " && dd if=" + ShellQuote(fat) + " of=" + ShellQuote(card) +
            " bs=512 seek=2048 conv=notrunc status=none && dd if=" + ShellQuote(fat) +
            " of=" + ShellQuote(card) + " bs=512 seek=65536 conv=notrunc status=none"));
        // A USB disk with vendor and model, listed as disk 1. The sda disk below gets only a 64
        // MiB size and becomes disk 0.
        test::FakeDisk disk;
        disk.image = card;
        disk.bus = test::FakeBus::kUsb;
        tree_.AddDisk("sdb", disk);
        tree_.SetAttribute("sdb", "device/vendor", "Generic");
        tree_.SetAttribute("sdb", "device/model", "Card Reader");
        tree_.AddPartition("sdb", 1, 2048, 32768);
        tree_.AddPartition("sdb", 2, 65536, 32768);
        std::filesystem::create_directories(cli_ / "mnt");
        // Only the first partition is mounted, so the second must show as not mounted.
        tree_.AddMount(cli_ / "mnt", "vfat", tree_.NodeOf("sdb1"));
        test::FakeDisk system;
        system.bytes = 64 << 20;
        tree_.AddDisk("sda", system);
    }
    test::CliRunner cli_;
    test::FakeDeviceTree tree_;
};

TEST_F(DisksCommand, ListsRemovableDisksAndEveryDiskWithAll) {
    test::CliResult r = cli_.Run("disks");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string sdb = tree_.NodeOf("sdb").string();
    EXPECT_EQ(r.out.find("disk 0 "), std::string::npos) << "the system disk is not removable";
    EXPECT_NE(r.out.find("disk 1  " + sdb + "  Generic Card Reader  96.00 MB"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(tree_.NodeOf("sdb1").string() + "  FAT  \"HOLIDAY\"  disk:1:2048:32768"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("at " + (cli_ / "mnt").string()), std::string::npos) << r.out;
    // 30720 sectors x 512 bytes is 15 MiB, printed as 15.00 MB.
    EXPECT_NE(r.out.find("unallocated  disk:1:34816:30720  15.00 MB"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("disk:1:65536:32768  16.00 MB  not mounted"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("unallocated  disk:1:98304:98304"), std::string::npos) << r.out;

    // With --all the system disk appears too. The first entry's object begins at the second
    // character of the output.
    r = cli_.Run("disks --all --json");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("{\"number\":"), 1u) << r.out;
    EXPECT_NE(r.out.find("\"disk\":0,\"item\":\"disk\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"fileSystem\":\"FAT\",\"label\":\"HOLIDAY\""), std::string::npos);
    EXPECT_NE(r.out.find("\"mounted\":false,\"region\":\"disk:1:65536:32768\""), std::string::npos);
}

// The disk as a SOURCE: its volumes by partition and its gaps, which only a deep scan reads.
TEST_F(DisksCommand, DiskSourceIsScannedAsTheListedRegions) {
    // Both partitions and both gaps are listed in disk order, with the gaps as none.
    test::CliResult r = cli_.Run("detect disk:1");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "disk:1:2048:32768 FAT16\ndisk:1:34816:30720 none\ndisk:1:65536:32768 FAT16\n"
              "disk:1:98304:98304 none\n");
    r = cli_.Run("scan disk:1");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("disk:1:65536:32768  FAT16"), std::string::npos) << r.out;
    // The fast scan reads only the partitions' volumes, and the gaps are left to a deep scan.
    EXPECT_EQ(r.out.find("disk:1:34816"), std::string::npos) << "a fast scan skips the gaps";
}

}  // namespace
}  // namespace keldrin
