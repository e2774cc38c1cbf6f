// Which node the flush before a raw read syncs, and that it never fails on nodes that refuse the
// cache calls (regular files stand for device nodes in the fake tree).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "FakeDeviceTree.h"
#include "platform/DiskRegistry.h"
#include "platform/RawReadFlush.h"

namespace keldrin {
namespace {

using test::FakeDeviceTree;
using test::FakeDisk;

DiskInfo OnlyDisk() {
    std::vector<DiskInfo> disks = DiskRegistry::Instance().Refresh();
    EXPECT_EQ(disks.size(), 1u);
    return disks.empty() ? DiskInfo{} : disks.front();
}

TEST(RawReadFlush, SyncsTheVolumeNodeThatStartsTheRegion) {
    struct Case {
        uint32_t sectorSize;
        uint64_t regionStart;  // in the disk's own sectors
        const char* expected;  // node name, "" for none
    };
    const Case cases[] = {
        {512, 2048, "sdb1"}, {512, 10240, "sdb2"},
        {4096, 256, "sdb1"}, {4096, 2048, ""},  // 2048 x 4096 bytes is no partition's start
        {512, 0, "sdb"},                        // a file system on the whole card
        {512, 4096, ""},                        // inside a partition, not at its start
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sectorSize) + " @" + std::to_string(c.regionStart));
        FakeDeviceTree tree;
        FakeDisk card;
        card.bytes = 8 << 20;
        card.logicalBlockSize = c.sectorSize;
        tree.AddDisk("sdb", card);
        tree.AddPartition("sdb", 1, 2048, 8192);
        tree.AddPartition("sdb", 2, 10240, 4096);
        DiskInfo disk = OnlyDisk();

        int fd = ::open(disk.deviceNode.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        RawReadFlushSteps steps = FlushBeforeRawRead(disk, fd, c.regionStart, c.sectorSize);
        ::close(fd);
        if (*c.expected == '\0') {
            EXPECT_TRUE(steps.volumeNode.empty()) << steps.volumeNode;
            EXPECT_FALSE(steps.volumeSynced);
        } else {
            EXPECT_EQ(steps.volumeNode, tree.NodeOf(c.expected));
            EXPECT_TRUE(steps.volumeSynced);
        }
        EXPECT_TRUE(steps.pagesDropped);
        EXPECT_FALSE(steps.buffersFlushed);  // a regular file has no block buffers to flush
    }
}

TEST(RawReadFlush, MissingNodesAndAClosedDiskAreIgnored) {
    FakeDeviceTree tree;
    FakeDisk card;
    card.bytes = 4 << 20;
    tree.AddDisk("sdc", card);
    tree.AddPartition("sdc", 1, 2048, 4096);
    DiskInfo disk = OnlyDisk();
    std::filesystem::remove(tree.NodeOf("sdc1"));  // the partition node vanished meanwhile

    RawReadFlushSteps steps = FlushBeforeRawRead(disk, -1, 2048, 512);
    EXPECT_EQ(steps.volumeNode, tree.NodeOf("sdc1"));
    EXPECT_FALSE(steps.volumeSynced);
    EXPECT_FALSE(steps.pagesDropped);
    EXPECT_FALSE(steps.buffersFlushed);
}

}  // namespace
}  // namespace keldrin
