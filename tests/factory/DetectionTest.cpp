// Detection against file systems made by the real tools, and the byte-level cases around them.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "Fixtures.h"
#include "TempDir.h"
#include "engine/Factory.h"
#include "platform/ByteOrder.h"

namespace keldrin {
namespace {

using test::RunShell;
using test::ShellQuote;

// The buffer is zero-filled first, so a file shorter than n leaves the tail as zeros. The default
// of 16 KiB takes in the ext superblock at byte 1024 along with the boot sector.
std::vector<uint8_t> FirstBytes(const std::filesystem::path& path, size_t n = 16384) {
    std::vector<uint8_t> bytes(n, 0);
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(n));
    return bytes;
}

// Opening with both in and out keeps the existing contents, so the bytes are overwritten in place
// instead of truncating the image.
void WriteAt(const std::filesystem::path& path, uint64_t offset, const std::vector<uint8_t>& b) {
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(std::streamoff(offset));
    out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// The label becomes the generated test name, and size is handed to truncate before the command
// formats the image.
struct ToolCase {
    const char* label;
    const char* size;
    const char* command;  // run with the image path appended
    DetectedFileSystem expected;
};

class DetectionByRealTools : public ::testing::TestWithParam<ToolCase> {};

TEST_P(DetectionByRealTools, RecognisesTheFileSystemTheToolMade) {
    const ToolCase& c = GetParam();
    // The tool is the command's first word, such as mkfs.fat, so a case is skipped rather than
    // failed where that formatter is absent.
    std::string tool = std::string(c.command).substr(0, std::string(c.command).find(' '));
    if (!test::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    test::TempDir dir;
    auto image = dir / "volume.img";
    // truncate makes a zero-filled file of the given size, and the formatter then writes its
    // structures into it.
    ASSERT_TRUE(test::RunOrFail("truncate -s " + std::string(c.size) + " " + ShellQuote(image)));
    ASSERT_TRUE(test::RunOrFail(std::string(c.command) + " " + ShellQuote(image)));
    auto head = FirstBytes(image);
    // The byte-level predicates are checked alongside DetectFileSystem, so each must agree with
    // the overall verdict, with the ext check looking 1024 bytes in.
    EXPECT_EQ(DetectFileSystem(head.data()), c.expected) << c.label;
    EXPECT_EQ(IsFatBootSector(head.data()), c.expected == DetectedFileSystem::kFat12 ||
                                                c.expected == DetectedFileSystem::kFat16 ||
                                                c.expected == DetectedFileSystem::kFat32);
    EXPECT_EQ(IsNtfsBootSector(head.data()), c.expected == DetectedFileSystem::kNtfs);
    EXPECT_EQ(IsExtSuperblock(head.data() + 1024), c.expected == DetectedFileSystem::kExt);
}

// With the "true" command the image stays all zeros, so nothing is detected. SmallFat32 gives 32
// MiB of 4 KiB clusters, only 8192 clusters, so it has to be recognised as FAT32 despite its
// cluster count.
INSTANTIATE_TEST_SUITE_P(
    Tools, DetectionByRealTools,
    ::testing::Values(
        ToolCase{"Fat12Floppy", "1440K", "mkfs.fat -F 12", DetectedFileSystem::kFat12},
        ToolCase{"Fat12Card", "4M", "mkfs.fat -F 12", DetectedFileSystem::kFat12},
        ToolCase{"Fat16", "32M", "mkfs.fat -F 16", DetectedFileSystem::kFat16},
        ToolCase{"Fat32", "64M", "mkfs.fat -F 32 -s 1", DetectedFileSystem::kFat32},
        // Below 65 525 clusters the FAT12/16 test fails on the zero 16-bit FAT size.
        ToolCase{"SmallFat32", "32M", "mkfs.fat -F 32 -s 8", DetectedFileSystem::kFat32},
        ToolCase{"Ntfs", "16M", "mkntfs -F -f -Q", DetectedFileSystem::kNtfs},
        ToolCase{"Ext4OneKiBBlocks", "8M", "mkfs.ext4 -q -F -b 1024", DetectedFileSystem::kExt},
        ToolCase{"Ext4FourKiBBlocks", "16M", "mkfs.ext4 -q -F -b 4096", DetectedFileSystem::kExt},
        ToolCase{"Ext2", "8M", "mkfs.ext2 -q -F", DetectedFileSystem::kExt},
        ToolCase{"Unformatted", "1M", "true", DetectedFileSystem::kNone}),
    [](const auto& info) { return std::string(info.param.label); });

class DetectionOfPatchedSectors : public ::testing::Test {
protected:
    // The earlier image is removed so that truncate starts from an empty file. EXPECT instead of
    // ASSERT lets the calling test go on and report its own checks.
    std::filesystem::path Make(const std::string& size, const std::string& command) {
        auto image = dir_ / "volume.img";
        std::filesystem::remove(image);
        EXPECT_TRUE(test::RunOrFail("truncate -s " + size + " " + ShellQuote(image) + " && " +
                                    command + " " + ShellQuote(image)));
        return image;
    }
    test::TempDir dir_;
};

TEST_F(DetectionOfPatchedSectors, BitLockerSignatureHidesAFatVolume) {
    auto image = Make("64M", "mkfs.fat -F 32 -s 1");
    // The eight bytes from offset 3 replace the OEM name field of the FAT boot sector, and that
    // alone turns detection to BitLocker.
    WriteAt(image, 3, {'-', 'F', 'V', 'E', '-', 'F', 'S', '-'});
    auto head = FirstBytes(image);
    EXPECT_TRUE(IsBitLockerBootSector(head.data()));
    EXPECT_FALSE(IsFatBootSector(head.data()));
    EXPECT_EQ(DetectFileSystem(head.data()), DetectedFileSystem::kBitLocker);
}

TEST_F(DetectionOfPatchedSectors, BitLockerPatternAtByte480HidesAFatVolume) {
    auto image = Make("32M", "mkfs.fat -F 16");
    std::vector<uint8_t> pattern(8, 'x');
    pattern.insert(pattern.end(), 19, 0xFF);
    pattern.insert(pattern.end(), {0x00, 0x1F, 0x2C});
    // The pattern is 8 + 19 + 3 = 30 bytes, covering bytes 480 to 509, just before the boot
    // signature at 510.
    WriteAt(image, 480, pattern);
    auto head = FirstBytes(image);
    EXPECT_FALSE(IsFatBootSector(head.data()));
    EXPECT_EQ(DetectFileSystem(head.data()), DetectedFileSystem::kBitLocker);
    // One byte off the pattern is an ordinary FAT volume again.
    WriteAt(image, 509, {0x2D});
    head = FirstBytes(image);
    EXPECT_EQ(DetectFileSystem(head.data()), DetectedFileSystem::kFat16);
}

TEST_F(DetectionOfPatchedSectors, NtfsClusterSizesUpToTwoMegabytes) {
    // 0x80 is 128 sectors (64 KiB); 0xF4..0xF8 are 2^12..2^8 sectors (current formatters write
    // them for clusters above 64 KiB); anything else, or above 2 MiB, is not NTFS.
    auto image = Make("16M", "mkntfs -F -f -Q");
    ASSERT_TRUE(IsNtfsBootSector(FirstBytes(image).data()));
    struct Case {
        uint8_t value;
        bool ntfs;
    } cases[] = {{0x40, true}, {0x80, true}, {0xF8, true}, {0xF4, true},
                 {0xF3, false}, {0x81, false}, {0xC0, false}, {0x00, false}};
    for (const Case& c : cases) {
        // The byte is rewritten on disk and read back on each pass, so every case sees only its
        // own value at offset 13.
        WriteAt(image, 13, {c.value});
        const auto head = FirstBytes(image);
        EXPECT_EQ(IsNtfsBootSector(head.data()), c.ntfs) << int(c.value);
        EXPECT_EQ(DetectFileSystem(head.data()) == DetectedFileSystem::kNtfs, c.ntfs);
    }
}

TEST_F(DetectionOfPatchedSectors, NtfsBootFieldsThatMustBeZero) {
    auto image = Make("16M", "mkntfs -F -f -Q");
    const auto original = FirstBytes(image);
    // Each offset is set to 1 on a fresh copy of the original sector, so only one field is nonzero
    // per check.
    for (size_t offset : {14u, 16u, 20u, 22u, 32u, 35u}) {
        auto head = original;
        head[offset] = 1;
        EXPECT_FALSE(IsNtfsBootSector(head.data())) << "byte " << offset;
    }
    auto head = original;
    PutLe64(head.data() + 40, 0);
    EXPECT_FALSE(IsNtfsBootSector(head.data())) << "zero total sectors";
    head = original;
    head[511] = 0;
    EXPECT_FALSE(IsNtfsBootSector(head.data())) << "no boot signature";
}

TEST_F(DetectionOfPatchedSectors, ExtLogBlockSizeOutOfRangeIsRejected) {
    auto image = Make("16M", "mkfs.ext4 -q -F -b 4096");
    const auto original = FirstBytes(image);
    ASSERT_TRUE(IsExtSuperblock(original.data() + 1024));
    // 6 (64 KiB blocks) is the largest an ext volume has; larger shifts must not be taken.
    for (uint32_t log : {7u, 22u, 31u, 32u, 40u, 0xFFFFFFFFu}) {
        auto head = original;
        // The ext block size is 1024 shifted left by this field. At 22, 1024 << 22 already reaches
        // 2^32, and shifts of 32 or more are not defined for a 32-bit value in C++.
        PutLe32(head.data() + 1024 + 24, log);
        EXPECT_FALSE(IsExtSuperblock(head.data() + 1024)) << "log-block-size " << log;
    }
}

TEST_F(DetectionOfPatchedSectors, ExtGroupCountsMustAgree) {
    auto image = Make("8M", "mkfs.ext4 -q -F -b 1024");
    const auto original = FirstBytes(image);
    const uint8_t* sb = original.data() + 1024;
    ASSERT_TRUE(IsExtSuperblock(sb));
    // Every patch starts again from the formatted superblock, so each rejection is caused by a
    // single field.
    auto head = original;
    PutLe32(head.data() + 1024 + 40, Le32(sb + 40) / 4);  // inodes per group: 4x the groups
    EXPECT_FALSE(IsExtSuperblock(head.data() + 1024));
    head = original;
    PutLe32(head.data() + 1024 + 20, 0);  // first data block 0 with 1 KiB blocks
    EXPECT_FALSE(IsExtSuperblock(head.data() + 1024));
    head = original;
    PutLe32(head.data() + 1024 + 4, 1);  // block count no larger than the first data block
    EXPECT_FALSE(IsExtSuperblock(head.data() + 1024));
    head = original;
    PutLe32(head.data() + 1024 + 84, 2);  // first usable inode
    EXPECT_FALSE(IsExtSuperblock(head.data() + 1024));
}

TEST_F(DetectionOfPatchedSectors, FatMetadataLargerThanTheVolumeIsNotFat) {
    auto image = Make("64M", "mkfs.fat -F 32 -s 64");
    auto head = FirstBytes(image);
    ASSERT_EQ(DetectFileSystem(head.data()), DetectedFileSystem::kFat32);
    // Reserved sectors beyond the total would wrap the 32-bit cluster count into FAT32's range.
    PutLe32(head.data() + 32, 1000);
    PutLe16(head.data() + 14, 2000);
    EXPECT_FALSE(IsFatBootSector(head.data()));
}

TEST_F(DetectionOfPatchedSectors, FatBytesPerSectorAndClusterSizeMustBeSane) {
    auto image = Make("32M", "mkfs.fat -F 16");
    const auto original = FirstBytes(image);
    ASSERT_TRUE(IsFatBootSector(original.data()));
    struct Patch {
        size_t offset;
        std::vector<uint8_t> bytes;
        const char* why;
    };
    for (const Patch& p :
         {Patch{11, {0, 0}, "zero bytes per sector"},
          Patch{11, {0x00, 0x03}, "768 bytes per sector"},
          Patch{13, {0}, "zero sectors per cluster"}, Patch{13, {3}, "three sectors per cluster"},
          Patch{16, {0}, "no FATs"}, Patch{510, {0, 0}, "no boot signature"}}) {
        auto head = original;
        // Each patch is applied to its own copy, so a rejection comes from that field alone. At
        // offset 11, bytes 0x00 0x03 read little-endian give 768 bytes per sector.
        std::copy(p.bytes.begin(), p.bytes.end(), head.begin() + long(p.offset));
        EXPECT_FALSE(IsFatBootSector(head.data())) << p.why;
    }
}

}  // namespace
}  // namespace keldrin
