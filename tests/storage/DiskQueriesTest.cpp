/*
 * Tests the platform's disk queries against a FakeDeviceTree. Each test builds fake disks as sysfs
 * entries plus device nodes, finds the number the DiskRegistry gives a disk by looking up its
 * name, and then checks OpenPhysicalDisk, ReadSectors, DiskSectorSize, DiskLength and
 * IsRemovableDisk. These are checked against the fake's geometry, its attributes and its removal,
 * including a disk image registered as a disk.
 */
#include <gtest/gtest.h>

#include <vector>

#include "FakeDeviceTree.h"
#include "Fixtures.h"
#include "platform/DiskRegistry.h"
#include "platform/Errors.h"
#include "storage/SectorDevice.h"

namespace keldrin {
namespace {

using test::FakeBus;
using test::FakeDeviceTree;
using test::FakeDisk;

// Refreshes the registry on every call, so disks added or removed since the last lookup are seen.
// Returns nullopt when no listed disk carries the name.
std::optional<uint32_t> NumberOf(const std::string& name) {
    for (const auto& disk : DiskRegistry::Instance().Refresh()) {
        if (disk.name == name) return disk.number;
    }
    return std::nullopt;
}

TEST(PhysicalDisk, OpensAFakeNodeWith4096ByteSectors) {
    FakeDeviceTree tree;
    FakeDisk disk;
    // 8 << 20 is 8 MiB, so at 4096-byte sectors the disk holds 8388608 / 4096 = 2048 sectors, as
    // checked below.
    disk.bytes = 8 << 20;
    disk.logicalBlockSize = 4096;
    std::vector<uint8_t> content = test::PseudoRandomBytes(disk.bytes, 11);
    test::WriteWholeFile(tree.AddDisk("sdb", disk), content);
    auto number = NumberOf("sdb");
    ASSERT_TRUE(number);

    SectorDevice device;
    ASSERT_EQ(OpenPhysicalDisk(device, *number), kErrorSuccess);
    EXPECT_EQ(device.sectorCount, 2048u) << "counted in the disk's own sectors";
    std::vector<uint8_t> buffer(2 * 4096);
    uint32_t read = 0;
    // Sectors 2046 and 2047 are the last two, so this read ends exactly at the disk's end.
    EXPECT_EQ(ReadSectors(device, buffer.data(), 2046, 2, 4096, &read), kErrorSuccess);
    EXPECT_EQ(read, 2u);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), content.begin() + 2046 * 4096));
    // Starting at 2047, a two-sector read would reach sector 2048, one past the end, so it must be
    // rejected rather than cut short.
    EXPECT_EQ(ReadSectors(device, buffer.data(), 2047, 2, 4096, &read), kErrorInvalidParameter);
    CloseDevice(device);

    uint32_t sectorSize = 0;
    uint64_t length = 0;
    EXPECT_EQ(DiskSectorSize(*number, &sectorSize), kErrorSuccess);
    EXPECT_EQ(sectorSize, 4096u);
    EXPECT_EQ(DiskLength(*number, &length), kErrorSuccess);
    // DiskLength reports bytes, not sectors.
    EXPECT_EQ(length, 8u << 20);
}

TEST(PhysicalDisk, SectorSizeIs512UnlessTheTreeSaysOtherwise) {
    FakeDeviceTree tree;
    struct Case {
        const char* name;
        std::optional<std::string> attribute;  // nullopt: attribute removed
        uint32_t expected;
    } cases[] = {
        {"sda", "512", 512},
        {"sdb", "4096", 4096},
        {"sdc", "2048", 2048},
        {"sdd", std::nullopt, 512},
        {"sde", "1000", 512},  // not a power of two: a damaged
                               // attribute is not believed
        {"sdf", "garbage", 512},
    };
    for (const auto& c : cases) {
        FakeDisk disk;
        disk.bytes = 1 << 20;
        tree.AddDisk(c.name, disk);
        if (c.attribute) {
            tree.SetAttribute(c.name, "queue/logical_block_size", *c.attribute);
        } else {
            // With the attribute file gone, the size must fall back to 512.
            std::filesystem::remove(tree.SysfsDirOf(c.name) / "queue" / "logical_block_size");
        }
    }
    // Lookups start only after every disk is added, so each lookup sees the full tree.
    for (const auto& c : cases) {
        auto number = NumberOf(c.name);
        ASSERT_TRUE(number) << c.name;
        uint32_t sectorSize = 0;
        EXPECT_EQ(DiskSectorSize(*number, &sectorSize), kErrorSuccess);
        EXPECT_EQ(sectorSize, c.expected) << c.name;
        SectorDevice device;
        EXPECT_EQ(OpenPhysicalDisk(device, *number), kErrorSuccess);
        // For example, 1 MiB / 2048 gives 512 sectors, and the "1000" and "garbage" cases fall
        // back to 512, giving 2048 sectors.
        EXPECT_EQ(device.sectorCount, (1u << 20) / c.expected) << c.name;
        CloseDevice(device);
    }
}

TEST(PhysicalDisk, UnknownOrVanishedDiskFailsToOpen) {
    FakeDeviceTree tree;
    tree.AddDisk("sdb", FakeDisk{});
    auto number = NumberOf("sdb");
    ASSERT_TRUE(number);
    SectorDevice device;
    // 77 is expected to match no disk in this tree, and a failed open must leave the handle
    // invalid.
    EXPECT_EQ(OpenPhysicalDisk(device, 77), kErrorFileNotFound);
    EXPECT_EQ(device.handle, kInvalidHandle);
    // A number past kMaxDisks reports file-not-found, not a separate range error.
    EXPECT_EQ(OpenPhysicalDisk(device, kMaxDisks + 5), kErrorFileNotFound);
    tree.RemoveDisk("sdb");
    // The number is still the one from the earlier lookup, but its disk has been removed from the
    // tree.
    EXPECT_EQ(OpenPhysicalDisk(device, *number), kErrorFileNotFound);
    EXPECT_EQ(device.handle, kInvalidHandle);
    uint64_t length = 0;
    EXPECT_EQ(DiskLength(*number, &length), kErrorFileNotFound);
    EXPECT_FALSE(IsRemovableDisk(*number));
}

TEST(PhysicalDisk, NodeThatCannotBeOpenedGivesTheSystemError) {
    FakeDeviceTree tree;
    FakeDisk disk;
    disk.removable = true;
    tree.AddDisk("sdb", disk);
    auto number = NumberOf("sdb");
    ASSERT_TRUE(number);
    // The node is deleted while the sysfs entry stays, so the registry still lists the disk but
    // opening it fails.
    std::filesystem::remove(tree.NodeOf("sdb"));  // sysfs still lists it
    SectorDevice device;
    EXPECT_EQ(OpenPhysicalDisk(device, *number), kErrorFileNotFound);
    EXPECT_EQ(device.handle, kInvalidHandle);
    // Although the disk was marked removable, a disk that cannot be opened is not reported as
    // removable.
    EXPECT_FALSE(IsRemovableDisk(*number)) << "a disk that cannot be opened is not offered";
}

TEST(PhysicalDisk, ImageEnteredAsADiskOpensWith512ByteSectors) {
    FakeDeviceTree tree;
    test::TempDir dir;
    std::vector<uint8_t> content = test::PseudoRandomBytes(64 * 1024 + 100, 2);
    test::WriteWholeFile(dir / "card.img", content);
    auto number = DiskRegistry::Instance().RegisterImage(dir / "card.img");
    ASSERT_TRUE(number);
    SectorDevice device;
    ASSERT_EQ(OpenPhysicalDisk(device, *number), kErrorSuccess);
    // 64 KiB + 100 bytes is 65636 bytes. Only whole 512-byte sectors count, so 65636 / 512 gives
    // 128, and the trailing 100 bytes are left out.
    EXPECT_EQ(device.sectorCount, 128u);
    std::vector<uint8_t> buffer(512);
    uint32_t read = 0;
    EXPECT_EQ(ReadSectors(device, buffer.data(), 127, 1, 512, &read), kErrorSuccess);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), content.begin() + 127 * 512));
    CloseDevice(device);
    EXPECT_TRUE(IsRemovableDisk(*number)) << "it stands for the card it was taken from";
}

TEST(RemovableDisk, RemovableAttributeUsbAndSdCount) {
    FakeDeviceTree tree;
    struct Case {
        const char* name;
        bool removable;
        FakeBus bus;
        bool expected;
    } cases[] = {
        {"sda", false, FakeBus::kSata, false},  // an internal disk
        {"sdb", true, FakeBus::kSata, true},    // a reader on the internal bus
        {"sdc", false, FakeBus::kUsb, true},    // a USB stick reporting fixed media
        {"sdd", true, FakeBus::kUsb, true},    {"mmcblk0", false, FakeBus::kMmc, true},
        {"vdb", false, FakeBus::kSata, false},
    };
    for (const auto& c : cases) {
        FakeDisk disk;
        disk.removable = c.removable;
        disk.bus = c.bus;
        tree.AddDisk(c.name, disk);
    }
    // An SD card on the mmc bus under another name is still SD.
    FakeDisk mmc;
    mmc.bus = FakeBus::kMmc;
    // The name does not start with "mmcblk", so only the mmc bus can make this disk count as
    // removable.
    tree.AddDisk("sdcard", mmc);
    for (const auto& c : cases) {
        auto number = NumberOf(c.name);
        ASSERT_TRUE(number) << c.name;
        EXPECT_EQ(IsRemovableDisk(*number), c.expected) << c.name;
    }
    EXPECT_TRUE(IsRemovableDisk(*NumberOf("sdcard")));
    // The last valid number is expected to be unassigned here, and an unassigned number reports
    // not removable.
    EXPECT_FALSE(IsRemovableDisk(kMaxDisks - 1));
}

}  // namespace
}  // namespace keldrin
