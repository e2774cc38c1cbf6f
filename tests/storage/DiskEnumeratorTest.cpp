// The disk list over fake device trees: partitions, gaps, whole disks, numbering, card swaps,
// and what is left out. Partition tables and file systems are made by sfdisk and mkfs.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

#include "FakeDeviceTree.h"
#include "Fixtures.h"
#include "TempDir.h"
#include "platform/DiskRegistry.h"
#include "storage/DiskEnumerator.h"
#include "storage/SectorDevice.h"

namespace keldrin {
namespace {

using test::FakeBus;
using test::FakeDeviceTree;
using test::FakeDisk;
using test::RunOrFail;
using test::ShellQuote;

std::vector<VolumeRecord> All() {
    DiskEnumerator e;
    EXPECT_EQ(e.Enumerate(), 1);
    std::vector<VolumeRecord> items;
    for (VolumeRecord r; e.NextRecord(&r);) items.push_back(r);
    std::vector<VolumeRecord> copy;
    e.CopyAll(&copy);
    EXPECT_EQ(copy.size(), items.size());
    return items;
}

std::string Shape(const std::vector<VolumeRecord>& items) {
    std::string s;
    for (const VolumeRecord& r : items) {
        s += r.item == VolumeItem::kGap ? "gap" : r.item == VolumeItem::kWholeDisk ? "disk" : "vol";
        s += "@" + std::to_string(r.start) + "+" + std::to_string(r.length) + " ";
    }
    return s;
}

// A card image: an MBR (or GPT) written by sfdisk and file systems made in place.
std::filesystem::path MakeCard(const test::TempDir& dir, const std::string& name,
                               const std::string& size, const std::string& table,
                               const std::string& fill = "") {
    auto card = dir / name;
    RunOrFail("truncate -s " + size + " " + ShellQuote(card) + " && printf '" + table +
              "' | sfdisk -q " + ShellQuote(card) + (fill.empty() ? "" : " && " + fill));
    return card;
}

// Writes a file system made by mkfs into the card at a 512-byte offset.
std::string Place(const std::filesystem::path& card, const std::filesystem::path& fsImage,
                  const std::string& mkfs, uint64_t start512) {
    return "rm -f " + ShellQuote(fsImage) + " && " + mkfs + " " + ShellQuote(fsImage) +
           " >/dev/null && dd if=" + ShellQuote(fsImage) + " of=" + ShellQuote(card) +
           " bs=512 seek=" + std::to_string(start512) + " conv=notrunc status=none";
}

TEST(DiskEnumerator, CardWithAFat32PartitionAtSector8192) {
    test::TempDir dir;
    auto card = MakeCard(
        dir, "card.img", "64M", "start=8192, size=81920, type=c\\n",
        Place(dir / "card.img", dir / "fat.img",
              "truncate -s 40M " + ShellQuote(dir / "fat.img") + " && mkfs.fat -F 32 -s 1 -n CARD",
              8192));
    FakeDeviceTree tree;
    FakeDisk disk;
    disk.image = card;
    disk.removable = true;
    disk.bus = FakeBus::kUsb;
    tree.AddDisk("sdb", disk);
    tree.SetAttribute("sdb", "device/vendor", "Generic");
    tree.SetAttribute("sdb", "device/model", "SD Reader");
    tree.AddPartition("sdb", 1, 8192, 81920);
    auto mountPoint = dir / "mnt";
    std::filesystem::create_directories(mountPoint);
    tree.AddMount(mountPoint, "vfat", tree.NodeOf("sdb1"));

    auto items = All();
    ASSERT_EQ(items.size(), 2u) << Shape(items);
    const VolumeRecord v = items[0];
    EXPECT_EQ(v.item, VolumeItem::kVolume);
    EXPECT_EQ(v.kind, 11);
    EXPECT_EQ(v.start, 8192);
    EXPECT_EQ(v.length, 81920);
    EXPECT_EQ(v.partitionNumber, 1u);
    EXPECT_EQ(v.fileSystem, "FAT32");
    EXPECT_EQ(v.label, "CARD");
    EXPECT_EQ(v.rootPath, tree.NodeOf("sdb1").string());
    EXPECT_TRUE(v.removable);
    EXPECT_EQ(v.diskVendor, "Generic");
    EXPECT_EQ(v.diskModel, "SD Reader");
    EXPECT_TRUE(v.mounted);
    EXPECT_EQ(v.mountPoint, mountPoint.string());
    EXPECT_GT(v.totalBytes, 0u);
    EXPECT_EQ(v.usedBytes + v.freeBytes, v.totalBytes);
    EXPECT_GT(v.letter, 0);
    EXPECT_LT(v.letter, kFirstImageNumber);
    EXPECT_EQ(DriveMount(v.letter), mountPoint) << "the number is tied to the mount point";
    // No gap before sector 8192 (fewer than a cylinder's sectors), one at the tail.
    EXPECT_EQ(items[1].item, VolumeItem::kGap);
    EXPECT_EQ(items[1].start, 8192 + 81920);
    EXPECT_EQ(items[1].length, 64 * 2048 - 8192 - 81920);
    EXPECT_EQ(items[1].totalBytes, uint64_t(items[1].length) * 512);
    EXPECT_EQ(items[1].freeBytes, items[1].totalBytes);

    // Unmounted now: the number is untied and the sizes fall back to the partition's.
    std::filesystem::resize_file(tree.MountInfo(), 0);
    items = All();
    EXPECT_FALSE(items[0].mounted);
    EXPECT_EQ(items[0].totalBytes, 81920u * 512);
    EXPECT_EQ(items[0].freeBytes, 0u);
    EXPECT_EQ(items[0].letter, v.letter) << "numbers are stable";
    EXPECT_FALSE(DriveMount(v.letter));
}

// Layouts from sysfs alone (zero-filled nodes hold no table): where gaps fall, the exact tail of
// a wiped card, a 4096-byte-sector disk counting its own sectors, a disk-wide file system.
TEST(DiskEnumerator, GapsAndWholeDisksByLayout) {
    struct Part {
        uint64_t start512, size512;
    };
    struct Case {
        const char* name;
        uint64_t bytes;
        uint32_t sectorSize;
        std::vector<Part> parts;
        std::string shape;
    };
    const uint64_t kCyl = 16065;
    const std::vector<Case> cases = {
        // A wiped card of 8 MiB and 7 sectors: all of it, not cylinders × heads × sectors.
        {"wiped", (8 << 20) + 7 * 512, 512, {}, "disk@0+16391 "},
        // A gap of more than one cylinder between two partitions; the tail is short.
        {"gap",
         40 << 20,
         512,
         {{2048, 8192}, {10240 + kCyl + 1, 2048}},
         "vol@2048+8192 gap@10240+16066 vol@26306+2048 gap@28354+53566 "},
        // Exactly one cylinder: no gap.
        {"cylinder",
         40 << 20,
         512,
         {{2048, 8192}, {10240 + kCyl, 71680 - kCyl}},
         "vol@2048+8192 vol@26305+55615 "},
        // sysfs counts 512-byte units; the disk counts 4096-byte sectors.
        {"4k", 128 << 20, 4096, {{2048, 16384}}, "vol@256+2048 gap@2304+30464 "},
    };
    for (const Case& c : cases) {
        FakeDeviceTree tree;
        FakeDisk disk;
        disk.bytes = c.bytes;
        disk.logicalBlockSize = c.sectorSize;
        disk.removable = true;
        tree.AddDisk("sdb", disk);
        // Named like the kernel's, with a file system in each so that they are volumes.
        for (size_t i = 0; i < c.parts.size(); ++i)
            tree.AddPartition("sdb", int(i + 1), c.parts[i].start512, c.parts[i].size512);
        auto items = All();
        EXPECT_EQ(Shape(items), c.shape) << c.name;
        for (const VolumeRecord& r : items) {
            EXPECT_EQ(r.bytesPerSector, c.sectorSize) << c.name;
            if (r.item != VolumeItem::kVolume) {
                EXPECT_EQ(r.kind, 0) << c.name;
                EXPECT_EQ(r.totalBytes, uint64_t(r.length) * c.sectorSize) << c.name;
            }
        }
    }
}

// Real tables: an extended container is left out, its logical partition listed; an ext4 volume
// on GPT (no type byte) is listed; a disk-wide FAT file system is one volume at sector 0.
TEST(DiskEnumerator, ExtendedContainerGptAndDiskWideFileSystem) {
    test::TempDir dir;
    auto mbr = MakeCard(dir, "mbr.img", "32M",
                        "start=2048, size=16384, type=6\\nstart=18432, size=40960, type=5\\n"
                        "start=20480, size=16384, type=83\\n");
    auto gpt = MakeCard(
        dir, "gpt.img", "32M", "label: gpt\\nstart=2048, size=40960\\n",
        Place(dir / "gpt.img", dir / "ext.img",
              "truncate -s 20M " + ShellQuote(dir / "ext.img") + " && mkfs.ext4 -q -F -L photos",
              2048));
    auto flat = dir / "flat.img";
    RunOrFail("truncate -s 16M " + ShellQuote(flat) + " && mkfs.fat -F 16 -n FLAT " +
              ShellQuote(flat) + " >/dev/null");

    FakeDeviceTree tree;
    FakeDisk d;
    d.removable = true;
    d.image = mbr;
    tree.AddDisk("sdb", d);
    tree.AddPartition("sdb", 1, 2048, 16384);
    tree.AddPartition("sdb", 2, 18432, 2);  // the kernel shows a container as 1 KiB
    tree.AddPartition("sdb", 5, 20480, 16384);
    d.image = gpt;
    tree.AddDisk("sdc", d);
    tree.AddPartition("sdc", 1, 2048, 40960);
    d.image = flat;
    tree.AddDisk("sdd", d);

    auto items = All();
    std::map<std::string, std::vector<VolumeRecord>> byDisk;
    for (const auto& r : items) byDisk[std::filesystem::path(r.diskNode).filename()].push_back(r);
    ASSERT_EQ(byDisk["sdb"].size(), 3u) << Shape(byDisk["sdb"]);
    EXPECT_EQ(byDisk["sdb"][0].partitionNumber, 1u);
    EXPECT_EQ(byDisk["sdb"][0].kind, 6) << "the type byte where no file system was found";
    EXPECT_EQ(byDisk["sdb"][1].partitionNumber, 5u);
    EXPECT_EQ(byDisk["sdb"][1].kind, 0x83);
    EXPECT_EQ(byDisk["sdb"][2].item, VolumeItem::kGap);

    ASSERT_GE(byDisk["sdc"].size(), 1u);
    EXPECT_EQ(byDisk["sdc"][0].fileSystem, "ext4");
    EXPECT_EQ(byDisk["sdc"][0].label, "photos");
    EXPECT_EQ(byDisk["sdc"][0].kind, 0) << "GPT has no type byte, and the volume is still listed";
    EXPECT_FALSE(byDisk["sdc"][0].uuid.empty());

    ASSERT_EQ(byDisk["sdd"].size(), 1u);
    EXPECT_EQ(byDisk["sdd"][0].item, VolumeItem::kVolume);
    EXPECT_EQ(byDisk["sdd"][0].fileSystem, "FAT");
    EXPECT_EQ(byDisk["sdd"][0].kind, 6);
    EXPECT_EQ(byDisk["sdd"][0].start, 0);
    EXPECT_EQ(byDisk["sdd"][0].length, 16 * 2048);
}

// What is listed: a system disk (not removable), never an optical drive, a loop or a
// device-mapper device; a card in an MMC slot is removable whatever its attribute says.
TEST(DiskEnumerator, WhatIsListedAndWhatIsRemovable) {
    FakeDeviceTree tree;
    FakeDisk system;
    system.bytes = 64 << 20;
    tree.AddDisk("sda", system);
    FakeDisk optical;
    optical.removable = true;
    tree.AddDisk("sr0", optical);
    tree.AddDisk("loop3", system);
    tree.AddDisk("dm-0", system);
    FakeDisk odd = optical;  // a CD drive under another name: SCSI type 5
    tree.AddDisk("sdz", odd);
    tree.SetAttribute("sdz", "device/type", "5");
    FakeDisk card;
    card.bus = FakeBus::kMmc;
    tree.AddDisk("mmcblk0", card);

    std::map<std::string, bool> listed;
    for (const auto& r : All()) listed[std::filesystem::path(r.diskNode).filename()] = r.removable;
    EXPECT_EQ(listed, (std::map<std::string, bool>{{"sda", false}, {"mmcblk0", true}}));
}

// Numbers stay with their item for the life of the process and are never handed to another; a
// card swapped in the same reader (new diskseq) is a new item, and FindVanished reports the old.
TEST(DiskEnumerator, NumbersAreStableAndACardSwapIsANewCard) {
    FakeDeviceTree tree;
    FakeDisk card;
    card.bytes = 32 << 20;
    card.removable = true;
    card.bus = FakeBus::kUsb;
    card.port = 1;
    tree.AddDisk("sdb", card);
    tree.SetAttribute("sdb", "diskseq", "7");
    tree.AddPartition("sdb", 1, 2048, 30720);
    card.port = 2;
    tree.AddDisk("sdc", card);
    tree.AddPartition("sdc", 1, 2048, 30720);

    DiskEnumerator e;
    e.Enumerate();
    std::vector<VolumeRecord> before;
    e.CopyAll(&before);
    ASSERT_EQ(before.size(), 4u) << Shape(before);
    std::set<uint16_t> numbers;
    for (const auto& r : before) numbers.insert(r.letter);
    EXPECT_EQ(numbers.size(), 4u);

    std::vector<VolumeRecord> gone;
    EXPECT_FALSE(e.FindVanished(before, &gone));
    EXPECT_TRUE(gone.empty());

    // Another card in the reader of sdb: same name, same port, a new diskseq.
    tree.RemoveDisk("sdb");
    card.port = 1;
    tree.AddDisk("sdb", card);
    tree.SetAttribute("sdb", "diskseq", "8");
    tree.AddPartition("sdb", 1, 2048, 30720);
    gone.clear();
    e.FindVanished(before, &gone);
    ASSERT_EQ(gone.size(), 2u);
    EXPECT_EQ(gone[0].diskSeq, 7u);
    std::vector<VolumeRecord> after;
    e.CopyAll(&after);
    ASSERT_EQ(after.size(), 4u);
    for (const auto& r : after) {
        if (r.diskSeq == 8) {
            EXPECT_EQ(numbers.count(r.letter), 0u) << "no number is handed to another volume";
        } else {
            EXPECT_EQ(numbers.count(r.letter), 1u) << "sdc keeps its numbers";
        }
    }

    // Pulled: the last item shown was sdc's tail gap.
    tree.RemoveDisk("sdc");
    gone.clear();
    EXPECT_TRUE(e.FindVanished(after, &gone));
    EXPECT_EQ(gone.size(), 2u);
}

// An ordinary user who may not read the device nodes still sees the card and its partitions;
// the file system then comes from the udev database, which everyone may read.
TEST(DiskEnumerator, UnprivilegedUserSeesTheCard) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
    FakeDeviceTree tree;
    FakeDisk card;
    card.bytes = 16 << 20;
    card.bus = FakeBus::kUsb;
    tree.AddDisk("sdb", card);
    tree.AddPartition("sdb", 1, 2048, 30720);
    tree.SetAttribute("sdb", "sdb1/dev", "8:17");
    auto udev = tree.root() / "udev";
    std::filesystem::create_directories(udev);
    std::ofstream(udev / "b8:17") << "E:ID_FS_TYPE=vfat\nE:ID_FS_VERSION=FAT16\n"
                                     "E:ID_FS_LABEL_ENC=MY\\x20CARD\nE:ID_FS_UUID=1234-ABCD\n";
    setenv("KELDRIN_UDEV_DATA", udev.c_str(), 1);
    namespace fs = std::filesystem;
    for (const char* n : {"sdb", "sdb1"})
        fs::permissions(tree.NodeOf(n), fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(tree.root(), fs::perms::all);

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        DiskRegistry::Instance().ResetForTesting();
        DiskEnumerator e;
        e.Enumerate();
        std::string out;
        for (VolumeRecord r; e.NextRecord(&r);)
            out += Shape({r}) + r.fileSystem + "|" + r.label + "|" + (r.removable ? "R" : "-") +
                   (IsRemovableDisk(uint32_t(r.diskNumber)) ? "R" : "-") + "\n";
        (void)!write(fds[1], out.data(), out.size());
        _exit(0);
    }
    close(fds[1]);
    std::string got;
    char buf[512];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    unsetenv("KELDRIN_UDEV_DATA");
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(got, "vol@2048+30720 FAT|MY CARD|RR\n");
}

TEST(DiskEnumerator, ImageDiskIsListedByItsImageOnly) {
    test::TempDir dir;
    auto card = MakeCard(dir, "card.img", "24M",
                         "start=2048, size=16384, type=e\\nstart=18432, size=8192, type=83\\n");
    FakeDeviceTree tree;
    auto number = DiskRegistry::Instance().RegisterImage(card);
    ASSERT_TRUE(number);
    EXPECT_TRUE(All().empty()) << "an image disk is not a disk of the list";
    auto items = DiskEnumerator::EnumerateDisk(*number);
    EXPECT_EQ(Shape(items), "vol@2048+16384 vol@18432+8192 gap@26624+22528 ");
    EXPECT_TRUE(items[0].imageDisk);
    EXPECT_EQ(items[0].kind, 0x0e);
    EXPECT_EQ(items[0].rootPath, std::filesystem::canonical(card).string());
}

}  // namespace
}  // namespace keldrin
