// The copier on the kernel's real paths: a FUSE file that fails reads at chosen sectors, read as
// an image and, as root, as a block device through a loop device; a full ext4 destination.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "FaultyFuseFile.h"
#include "Fixtures.h"
#include "ScopedEnv.h"
#include "TempDir.h"
#include "platform/DiskRegistry.h"
#include "platform/Errors.h"
#include "storage/ImageCopier.h"

namespace keldrin {
namespace {

using test::FaultyFuseFile;

constexpr uint64_t kBytes = 4u << 20;
const std::set<uint64_t> kBad = {100, 2049, 2050, 5000, kBytes / 512 - 1};

class ImageFuseTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!FaultyFuseFile::Available()) GTEST_SKIP() << "no FUSE or python3-fusepy here";
        content_ = test::PseudoRandomBytes(kBytes, 17);
        test::WriteWholeFile(dir_ / "backing.img", content_);
        fuse_ = std::make_unique<FaultyFuseFile>(dir_ / "backing.img", kBad);
        ASSERT_TRUE(fuse_->mounted());
    }

    // Every injected sector is bad in the map; a sector marked bad shares its 4 KiB page with an
    // injected one (a kernel without O_DIRECT on this path fails whole pages); everything else
    // is the source's bytes and the bad sectors are zeros.
    void CheckImage(const ImageCopier& copier) {
        std::set<uint64_t> marked;
        for (const MapArea& a : copier.map.areas()) {
            EXPECT_TRUE(a.state == MapState::kFinished || a.state == MapState::kBadSector);
            if (a.state != MapState::kBadSector) continue;
            for (uint64_t p = a.pos; p < a.end(); p += 512) marked.insert(p / 512);
        }
        for (uint64_t s : kBad) EXPECT_TRUE(marked.count(s)) << "sector " << s;
        for (uint64_t s : marked) {
            bool nearInjected = false;
            for (uint64_t b : kBad) nearInjected |= s / 8 == b / 8;
            EXPECT_TRUE(nearInjected) << "sector " << s << " marked bad";
        }
        EXPECT_EQ(copier.unreadableSectors, marked.size());
        std::vector<uint8_t> expected = content_;
        for (uint64_t s : marked) std::memset(expected.data() + s * 512, 0, 512);
        EXPECT_EQ(test::ReadWholeFile(image_), expected);
    }

    test::TempDir dir_;
    std::filesystem::path image_ = dir_ / "copy.img";
    std::vector<uint8_t> content_;
    std::unique_ptr<FaultyFuseFile> fuse_;
};

TEST_F(ImageFuseTest, BadSectorsOfAnImageFileAreZerosAndListed) {
    auto number = DiskRegistry::Instance().RegisterImage(fuse_->file());
    ASSERT_TRUE(number);
    ImageCopier copier;
    ASSERT_EQ(CopyToImage(copier, *number, 0, 0, true, image_, nullptr), kErrorSuccess)
        << copier.detail;
    CheckImage(copier);
}

TEST_F(ImageFuseTest, BadSectorsOfABlockDeviceAreZerosAndListed) {
    if (geteuid() != 0 || !test::HaveTool("losetup")) GTEST_SKIP() << "loop devices need root";
    test::ScopedEnv sysfs("KELDRIN_SYSFS_ROOT", std::nullopt);
    test::ScopedEnv dev("KELDRIN_DEV_ROOT", std::nullopt);
    auto r = test::RunShell("losetup --find --show --read-only " +
                            test::ShellQuote(fuse_->file().string()));
    if (r.status != 0 || r.output.rfind("/dev/loop", 0) != 0) GTEST_SKIP() << r.output;
    const std::string node = r.output.substr(0, r.output.find('\n'));
    DiskRegistry::Instance().ResetForTesting();
    std::optional<uint32_t> number;
    for (const auto& disk : DiskRegistry::Instance().Refresh()) {
        if (disk.deviceNode == node) number = disk.number;
    }
    ImageCopier copier;
    int32_t err = number ? CopyToImage(copier, *number, 0, 0, true, image_, nullptr) : -1;
    test::RunShell("losetup -d " + test::ShellQuote(node));
    ASSERT_TRUE(number) << node << " not listed";
    ASSERT_EQ(err, kErrorSuccess) << copier.detail;
    CheckImage(copier);
}

struct VanishOnReport {
    FaultyFuseFile* fuse;
    int reports = 0;
    static int32_t Callback(void* context, int32_t, uint64_t, uint64_t, int32_t, uint64_t) {
        auto* self = static_cast<VanishOnReport*>(context);
        if (++self->reports == 10) self->fuse->Vanish();
        return 0;
    }
};

// ENODEV from the device stops the copy; nothing is called bad for it, and it continues later.
TEST_F(ImageFuseTest, UnpluggedSourceStopsAndResumes) {
    auto number = DiskRegistry::Instance().RegisterImage(fuse_->file());
    ASSERT_TRUE(number);
    VanishOnReport vanish{fuse_.get()};
    ImageCopier copier;
    copier.progress = &VanishOnReport::Callback;
    EXPECT_EQ(CopyToImage(copier, *number, 0, 0, true, image_, &vanish), kErrorNotReady);
    EXPECT_EQ(copier.map.BytesIn(MapState::kBadSector), 0u);
    EXPECT_GT(copier.map.BytesIn(MapState::kFinished), 0u);
    fuse_->Return();
    ImageCopier again;
    ASSERT_EQ(CopyToImage(again, *number, 0, 0, true, image_, nullptr), kErrorSuccess)
        << again.detail;
    EXPECT_TRUE(again.resumed);
    CheckImage(again);
}

// A destination that fills up stops the copy with 112; the map on it never claims more than the
// image holds (root: a small ext4 file system mounted through a loop device).
TEST(ImageDestinationFull, RealEnospcStopsTheCopyWithItsReason) {
    if (geteuid() != 0 || !test::HaveTool("mkfs.ext4")) GTEST_SKIP() << "mounting needs root";
    test::TempDir dir;
    const auto fs = dir / "small.ext4";
    const auto mnt = dir / "mnt";
    std::filesystem::create_directories(mnt);
    ASSERT_TRUE(test::RunOrFail("truncate -s 6M " + test::ShellQuote(fs.string()) +
                                " && mkfs.ext4 -q -F " + test::ShellQuote(fs.string())));
    if (test::RunShell("mount -o loop " + test::ShellQuote(fs.string()) + " " +
                       test::ShellQuote(mnt.string()))
            .status != 0) {
        GTEST_SKIP() << "no loop mounts here";
    }
    test::WriteWholeFile(dir / "source.img", test::PseudoRandomBytes(8u << 20, 23));
    auto number = DiskRegistry::Instance().RegisterImage(dir / "source.img");
    ImageCopier copier;
    const int32_t err =
        number ? CopyToImage(copier, *number, 0, 0, true, mnt / "copy.img", nullptr) : -1;
    ImageMap map;
    std::string why;
    const int32_t loaded = LoadImageMap(mnt / "copy.img.map", &map, &why);
    const uint64_t imageBytes = std::filesystem::file_size(mnt / "copy.img");
    test::RunShell("umount " + test::ShellQuote(mnt.string()));
    ASSERT_TRUE(number);
    EXPECT_EQ(err, kErrorDiskFull);
    EXPECT_NE(copier.detail.find("not enough space"), std::string::npos) << copier.detail;
    ASSERT_EQ(loaded, kErrorSuccess) << why;
    EXPECT_LE(map.BytesIn(MapState::kFinished), imageBytes);
    EXPECT_EQ(map.BytesIn(MapState::kBadSector), 0u);
}

}  // namespace
}  // namespace keldrin
