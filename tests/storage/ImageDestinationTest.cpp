// Where an image may be written, and the copier over a real disk region of a fake device tree.
#include <fcntl.h>
#include <gtest/gtest.h>

#include "FakeDeviceTree.h"
#include "Fixtures.h"
#include "platform/DiskRegistry.h"
#include "platform/Errors.h"
#include "storage/ImageCopier.h"
#include "storage/ImageDestination.h"

namespace keldrin {
namespace {

using test::FakeDeviceTree;
using test::FakeDisk;
using test::PseudoRandomBytes;
using test::ReadWholeFile;
using test::ShellQuote;
using test::WriteWholeFile;

constexpr uint64_t kGiB = uint64_t(1) << 30;

// Builds a fake tree with sdb, a removable 4 MiB USB card whose bytes are content_, and sdc, a
// default disk, each with one partition, plus a root mount. SetUp fails unless Refresh lists
// exactly two disks with sdb first: the tests pass disk 0 as the source and expect sdb's bytes.
class ImageDestinationTest : public ::testing::Test {
protected:
    void SetUp() override {
        FakeDisk card;
        // 4 << 20 = 4194304 bytes, that is 8192 sectors of 512 bytes; the whole-disk copies must
        // equal all of them.
        card.bytes = 4u << 20;
        card.removable = true;
        card.bus = test::FakeBus::kUsb;
        content_ = PseudoRandomBytes(card.bytes, 21);
        card.image = tree_.root() / "card-content.img";
        WriteWholeFile(card.image, content_);
        tree_.AddDisk("sdb", card);
        // Partition 1 of sdb uses the same start (2048) and count (4096) as the Partition copy
        // case, so its bytes run from 1048576 to 3145728.
        tree_.AddPartition("sdb", 1, 2048, 4096);
        FakeDisk other;
        tree_.AddDisk("sdc", other);
        tree_.AddPartition("sdc", 1, 64, 1024);
        tree_.AddMount("/", "ext4", "/dev/root");
        auto disks = DiskRegistry::Instance().Refresh();
        ASSERT_EQ(disks.size(), 2u);
        ASSERT_EQ(disks[0].name, "sdb");
    }

    // A folder of the tree standing for a mount point.
    std::filesystem::path Mounted(const std::string& name, const std::string& fsType,
                                  const std::string& source) {
        // Each mount is a real folder under the tree's mnt, recorded with its type and source, so
        // a destination path can be traced back to the file system and disk holding it.
        std::filesystem::path p = tree_.root() / "mnt" / name;
        std::filesystem::create_directories(p);
        tree_.AddMount(p, fsType, source);
        return p;
    }

    FakeDeviceTree tree_;
    std::vector<uint8_t> content_;
};

TEST_F(ImageDestinationTest, RefusesTheSourceDiskAndTheFileSystemLimits) {
    // The fat16 mount needs a real FAT16 image (8 MiB, 2 sectors per cluster) as its source, which
    // mkfs.fat makes. The other vfat mount's source does not exist, and the cases expect it to be
    // capped at 4 GiB - 1 while fat16 is capped at 2 GiB.
    if (!test::HaveTool("mkfs.fat")) GTEST_SKIP() << "no mkfs.fat";
    const std::string fat16 = (tree_.root() / "f16.img").string();
    ASSERT_TRUE(test::RunOrFail("truncate -s 8M " + ShellQuote(fat16) + " && mkfs.fat -F 16 -s 2 " +
                                ShellQuote(fat16) + " >/dev/null"));
    // Mounts on sdb, through its partition or its whole-disk node, hold the source itself; sdc's
    // partition is the one mount on another disk.
    const auto onPartition = Mounted("card", "vfat", tree_.NodeOf("sdb1"));
    const auto onWholeDisk = Mounted("whole", "exfat", tree_.NodeOf("sdb"));
    const auto onOtherDisk = Mounted("other", "ext4", tree_.NodeOf("sdc1"));
    const auto fat32 = Mounted("fat32", "vfat", "/nonexistent/fat32");
    const auto fat16Mount = Mounted("fat16", "vfat", fat16);
    const auto exfat = Mounted("exfat", "exfat", "/nonexistent/exfat");
    const auto ntfs = Mounted("ntfs", "ntfs3", "/nonexistent/ntfs");

    using P = ImageDestinationProblem;
    // Each case gives a destination, the size of the source and the expected problem. A folder not
    // yet made under sdb's mount still counts as on the source. The edges are 4 GiB - 1 allowed
    // and 4 GiB refused on FAT32, and 2 GiB allowed and 2 GiB + 1 refused on FAT16.
    struct Case {
        std::filesystem::path destination;
        uint64_t sourceBytes;
        P expected;
    } cases[] = {
        {onPartition / "card.img", 1 << 20, P::kOnSource},
        {onPartition / "not" / "yet" / "made.img", 1 << 20, P::kOnSource},
        {onWholeDisk / "card.img", 1 << 20, P::kOnSource},
        {onOtherDisk / "card.img", 1 << 20, P::kNone},
        {fat32 / "card.img", 4 * kGiB - 1, P::kNone},
        {fat32 / "card.img", 4 * kGiB, P::kFat32TooLarge},
        {fat16Mount / "card.img", 2 * kGiB, P::kNone},
        {fat16Mount / "card.img", 2 * kGiB + 1, P::kFatTooLarge},
        // "FAT" is not a substring test: exFAT and NTFS take images of any size.
        {exfat / "card.img", 64 * kGiB, P::kNone},
        {ntfs / "card.img", 64 * kGiB, P::kNone},
        {"/dev/null", 1 << 20, P::kNotRegularFile},
    };
    for (const Case& c : cases) {
        std::string why;
        // Nothing missing: the free space of this machine plays no part here.
        EXPECT_EQ(CheckImageDestination(c.destination, 0, c.sourceBytes, 0, &why), c.expected)
            << c.destination << " " << c.sourceBytes << ": " << why;
    }
    // 2^60 bytes still to write is more than any disk holds, so the otherwise accepted sdc
    // destination gives kNoSpace, and the reason names the bytes free.
    std::string why;
    EXPECT_EQ(CheckImageDestination(onOtherDisk / "card.img", 0, 1 << 20, uint64_t(1) << 60, &why),
              P::kNoSpace);
    EXPECT_NE(why.find("bytes free"), std::string::npos);
}

// On resume only what the image still lacks counts against the free space.
TEST_F(ImageDestinationTest, MissingBytesOfAnImageBeingContinued) {
    const auto image = tree_.root() / "out.img";
    // With no file there, the whole 1048576 bytes are missing.
    EXPECT_EQ(ImageBytesMissing(image, 1 << 20), 1u << 20);
    WriteWholeFile(image, std::vector<uint8_t>(300000));
    EXPECT_EQ(ImageBytesMissing(image, 1 << 20), 1u << 20) << "no map: the image is replaced";
    // With a map of the same total saved beside the image, the 300000 bytes already in the image
    // count as done: 1048576 - 300000 = 748576.
    ImageMap map(1 << 20);
    ASSERT_EQ(SaveImageMap(map, ImageMapPath(image)), kErrorSuccess);
    EXPECT_EQ(ImageBytesMissing(image, 1 << 20), (1u << 20) - 300000);
    EXPECT_EQ(ImageBytesMissing(image, 2 << 20), 2u << 20) << "a map of another size";
}

// The real source: a region, the whole disk by its flag, and the empty and outside cases.
TEST_F(ImageDestinationTest, CopiesTheRegionOrTheWholeDisk) {
    const auto image = tree_.root() / "out.img";
    // start and count are in sectors; firstByte and bytes give the slice of content_ the image
    // must equal. The whole flag overrides any start and count. A count of 0 without the flag is
    // refused. 8000 + 200 = 8200 runs past the 8192 sectors.
    struct Case {
        const char* name;
        uint64_t start, count;
        bool whole;
        int32_t expected;
        uint64_t firstByte, bytes;
    } cases[] = {
        {"Partition", 2048, 4096, false, kErrorSuccess, 2048 * 512, 4096 * 512},
        {"WholeDisk", 0, 0, true, kErrorSuccess, 0, 4u << 20},
        {"WholeDiskIgnoresCount", 100, 7, true, kErrorSuccess, 0, 4u << 20},
        {"EmptyGapIsNotTheWholeDisk", 100, 0, false, kErrorInvalidParameter, 0, 0},
        {"PastTheEnd", 8000, 200, false, kErrorInvalidParameter, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The image and its map are removed before each case, so no case resumes what the one
        // before it left.
        std::filesystem::remove(image);
        std::filesystem::remove(ImageMapPath(image));
        ImageCopier copier;
        EXPECT_EQ(CopyToImage(copier, 0, c.start, c.count, c.whole, image, nullptr), c.expected)
            << copier.detail;
        // A refused copy must explain itself in detail and leave no image file behind.
        if (c.expected != kErrorSuccess) {
            EXPECT_FALSE(copier.detail.empty());
            EXPECT_FALSE(std::filesystem::exists(image));
            continue;
        }
        EXPECT_EQ(ReadWholeFile(image),
                  std::vector<uint8_t>(content_.begin() + c.firstByte,
                                       content_.begin() + c.firstByte + c.bytes));
        EXPECT_EQ(copier.unreadableSectors, 0u);
    }
}

// A typed device node or a link is never opened for writing.
TEST_F(ImageDestinationTest, DestinationMustBeARegularFileNotALink) {
    // precious.bin stands behind the symlink. Its bytes are checked at the end to show that
    // writing never went through the link.
    const auto target = tree_.root() / "precious.bin";
    WriteWholeFile(target, {1, 2, 3});
    const auto link = tree_.root() / "link.img";
    std::filesystem::create_symlink(target, link);
    for (const std::filesystem::path& destination : {std::filesystem::path("/dev/null"), link}) {
        ImageCopier copier;
        // The copy is refused with kErrorAccessDenied for both /dev/null and the link, even with
        // restart set.
        copier.restart = true;
        EXPECT_EQ(CopyToImage(copier, 0, 2048, 16, false, destination, nullptr), kErrorAccessDenied)
            << destination;
    }
    EXPECT_EQ(ReadWholeFile(target), (std::vector<uint8_t>{1, 2, 3}));
}

// A disk the user may not open is read through the descriptor the disk service handed over.
TEST_F(ImageDestinationTest, ReadsThroughTheDescriptorKeptForTheDisk) {
    const auto handed = tree_.root() / "handed-over.img";
    // The handed-over file holds bytes that differ from the card's, so the image shows which one
    // was read.
    const std::vector<uint8_t> other = PseudoRandomBytes(content_.size(), 77);
    WriteWholeFile(handed, other);
    const int fd = open(handed.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The descriptor is cleared before the ASSERT, because an early return would otherwise leave
    // it set on the registry singleton for later tests.
    DiskRegistry::Instance().SetDiskDescriptor(0, fd);
    const auto image = tree_.root() / "out.img";
    ImageCopier copier;
    const int32_t err = CopyToImage(copier, 0, 16, 64, false, image, nullptr);
    DiskRegistry::Instance().SetDiskDescriptor(0, -1);
    ASSERT_EQ(err, kErrorSuccess) << copier.detail;
    // 64 sectors from sector 16 are bytes 8192 to 40960 of the handed-over file.
    EXPECT_EQ(ReadWholeFile(image),
              std::vector<uint8_t>(other.begin() + 16 * 512, other.begin() + 80 * 512));
}

}  // namespace
}  // namespace keldrin
