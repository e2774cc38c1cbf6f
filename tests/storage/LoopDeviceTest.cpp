// The same calls on a real block device: a loop device over a temporary image (root only;
// skipped where loop devices cannot be had, e.g. in unprivileged containers).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "Fixtures.h"
#include "ScopedEnv.h"
#include "TempDir.h"
#include "platform/DiskRegistry.h"
#include "platform/Errors.h"
#include "platform/RawReadFlush.h"
#include "storage/SectorDevice.h"

namespace keldrin {
namespace {

// Attaches an image as a loop device through losetup with the given logical sector size, and with
// a partition scan when asked. The node stays empty when not running as root, when losetup is
// missing, or when losetup fails, and every test here skips on an empty node. The destructor
// detaches only a device that was attached.
class LoopDevice {
public:
    LoopDevice(const std::filesystem::path& image, uint32_t sectorSize, bool partitions = false) {
        if (geteuid() != 0 || !test::HaveTool("losetup")) return;
        auto r =
            test::RunShell("losetup --find --show --sector-size " + std::to_string(sectorSize) +
                           (partitions ? " -P " : " ") + test::ShellQuote(image));
        // Only output that starts with /dev/loop is taken, and only its first line, so a warning
        // or an empty answer leaves the node empty.
        if (r.status == 0 && r.output.rfind("/dev/loop", 0) == 0) {
            node_ = r.output.substr(0, r.output.find('\n'));
        }
        // Some kernels skip the partition scan of a fresh loop device; partx adds them.
        if (partitions && !node_.empty() && !std::filesystem::exists(node_ + "p1")) {
            test::RunShell("partx -a " + test::ShellQuote(node_));
        }
    }
    ~LoopDevice() {
        if (!node_.empty()) test::RunShell("losetup -d " + test::ShellQuote(node_));
    }
    const std::string& node() const { return node_; }

private:
    std::string node_;
};

// A 4 MiB image with 4096-byte logical sectors: the disk calls must report 4096 and 4 MiB, which
// is 1024 sectors, not the 8192 that 512-byte sectors would give.
TEST(LoopDevice, BlockDeviceReportsItsLogicalSectorSizeAndLength) {
    // The real system roots, whatever the caller's environment says.
    test::ScopedEnv sysfs("KELDRIN_SYSFS_ROOT", std::nullopt);
    test::ScopedEnv dev("KELDRIN_DEV_ROOT", std::nullopt);
    test::TempDir dir;
    std::vector<uint8_t> content = test::PseudoRandomBytes(4 << 20, 9);
    test::WriteWholeFile(dir / "disk.img", content);
    LoopDevice loop(dir / "disk.img", 4096);
    if (loop.node().empty()) GTEST_SKIP() << "no loop devices here";

    // The registry is a singleton, so it is reset before Refresh to list the new loop device,
    // found by its node's file name such as loop0.
    DiskRegistry::Instance().ResetForTesting();
    const std::string name = std::filesystem::path(loop.node()).filename();
    std::optional<uint32_t> number;
    for (const auto& disk : DiskRegistry::Instance().Refresh()) {
        if (disk.name == name) number = disk.number;
    }
    ASSERT_TRUE(number) << name << " not listed";

    uint32_t sectorSize = 0;
    uint64_t length = 0;
    EXPECT_EQ(DiskSectorSize(*number, &sectorSize), kErrorSuccess);
    EXPECT_EQ(sectorSize, 4096u);
    EXPECT_EQ(DiskLength(*number, &length), kErrorSuccess);
    EXPECT_EQ(length, 4u << 20);
    EXPECT_FALSE(IsRemovableDisk(*number));

    SectorDevice device;
    ASSERT_EQ(OpenPhysicalDisk(device, *number), kErrorSuccess);
    EXPECT_EQ(device.sectorCount, 1024u);
    std::vector<uint8_t> buffer(3 * 4096);
    uint32_t read = 0;
    // Sectors 1021 to 1023 are the last three of 1024 and must match the image at byte 1021 *
    // 4096; starting at 1022 would need sector 1024, so it is refused.
    EXPECT_EQ(ReadSectors(device, buffer.data(), 1021, 3, 4096, &read), kErrorSuccess);
    EXPECT_EQ(read, 3u);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), content.begin() + 1021 * 4096));
    EXPECT_EQ(ReadSectors(device, buffer.data(), 1022, 3, 4096, &read), kErrorInvalidParameter);
    CloseDevice(device);

    // The node opened as an image counts 512-byte sectors of the same bytes.
    uint64_t size = 0;
    // Opened as an image file, the same node is counted in 512-byte sectors: 4194304 / 512 = 8192.
    EXPECT_EQ(QueryFileSize(loop.node(), &size), kErrorSuccess);
    EXPECT_EQ(size, 4u << 20);
    ASSERT_EQ(OpenImageFile(device, loop.node()), kErrorSuccess);
    EXPECT_EQ(device.sectorCount, 8192u);
    CloseDevice(device);
    // Reset again so that later tests do not find the device that the destructor is about to
    // detach.
    DiskRegistry::Instance().ResetForTesting();
}

TEST(LoopDevice, FlushBeforeRawReadShowsWhatWasWrittenThroughThePartition) {
    test::ScopedEnv sysfs("KELDRIN_SYSFS_ROOT", std::nullopt);
    test::ScopedEnv dev("KELDRIN_DEV_ROOT", std::nullopt);
    test::TempDir dir;
    // The image is filled with 0x11 and given one partition starting at sector 2048, so the
    // partition's first sector sits at byte 2048 * 512 of the disk node.
    test::WriteWholeFile(dir / "card.img", std::vector<uint8_t>(4 << 20, 0x11));
    ASSERT_TRUE(test::RunOrFail("echo 'start=2048, type=c' | sfdisk -q " +
                                test::ShellQuote((dir / "card.img").string())));
    LoopDevice loop(dir / "card.img", 512, true);
    if (loop.node().empty()) GTEST_SKIP() << "no loop devices here";
    const std::string partition = loop.node() + "p1";
    if (!std::filesystem::exists(partition)) GTEST_SKIP() << "no partition node for the loop";

    // Only the name, node and sysfs path are filled in, and that is all FlushBeforeRawRead is
    // given about the disk.
    DiskInfo disk;
    disk.name = std::filesystem::path(loop.node()).filename();
    disk.deviceNode = loop.node();
    disk.sysfsPath = std::filesystem::path("/sys/block") / disk.name;

    // The disk node caches the partition's first sector as it is now ...
    int diskFd = ::open(loop.node().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(diskFd, 0);
    std::vector<uint8_t> sector(512);
    // This read brings the partition's first sector into the disk node's cache while it still
    // holds 0x11.
    ASSERT_EQ(::pread(diskFd, sector.data(), 512, 2048 * 512), 512);
    ASSERT_EQ(sector[0], 0x11);
    // ... and the mounted volume's change sits unwritten in the partition node's cache.
    int partFd = ::open(partition.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(partFd, 0);
    std::vector<uint8_t> changed(512, 0xE5);
    // Offset 0 of p1 is disk sector 2048; this write stays in the partition node's cache, and the
    // disk node's cached copy does not see it.
    ASSERT_EQ(::pwrite(partFd, changed.data(), 512, 0), 512);

    // Given the disk descriptor and the start at sector 2048, the steps must find p1 as the
    // volume, sync it, drop the cached pages and flush the buffers. Only after all of that does
    // the next pread through the disk node return the 0xE5 sector.
    RawReadFlushSteps steps = FlushBeforeRawRead(disk, diskFd, 2048, 512);
    EXPECT_EQ(steps.volumeNode, partition);
    EXPECT_TRUE(steps.volumeSynced);
    EXPECT_TRUE(steps.pagesDropped);
    EXPECT_TRUE(steps.buffersFlushed);
    ASSERT_EQ(::pread(diskFd, sector.data(), 512, 2048 * 512), 512);
    EXPECT_TRUE(sector == changed) << "the disk node still shows the old sector";
    ::close(partFd);
    ::close(diskFd);
}

}  // namespace
}  // namespace keldrin
