// keldrin scan, list and recover on NTFS volumes made with mkntfs and ntfs-3g (the committed
// fixtures of the NTFS tests), alone and as the partition of a whole-disk image.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CliRunner.h"
#include "Fixtures.h"

namespace keldrin {
namespace {

using test::RunOrFail;
using test::ShellQuote;

struct ManifestFile {
    std::string sha, path;
};

// KELDRIN_SOURCE_DIR, when set, wins over the source directory built into the test, so the
// fixtures can be read from another tree.
std::filesystem::path Fixtures() {
    const char* source = std::getenv("KELDRIN_SOURCE_DIR");
    return std::filesystem::path(source ? source : KELDRIN_CLI_SOURCE_DIR) / "tests/ntfs/fixtures";
}

// Each line that is neither blank nor starts with '#' holds a hash, a size and a path. The path
// may contain spaces, so it is the rest of the line after the size. The size is read only to step
// past it. A manifest that cannot be opened gives an empty list.
std::vector<ManifestFile> ReadManifest(const std::string& name) {
    std::vector<ManifestFile> files;
    std::ifstream in(Fixtures() / (name + ".manifest"));
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream s(line);
        ManifestFile f;
        uint64_t size;
        s >> f.sha >> size;
        std::getline(s >> std::ws, f.path);
        files.push_back(f);
    }
    return files;
}

// sha256sum prints the hash and then a marker for standard input. The first 64 characters are the
// hex hash alone, without the newline, so they compare directly with a manifest hash.
std::string Sha256(const std::filesystem::path& p) {
    return test::RunShell("sha256sum < " + ShellQuote(p) + " | cut -c1-64").output.substr(0, 64);
}

class NtfsVolumeCommands : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        image_ = cli_ / "volume.img";
        // Decompresses the parameter's fixture, e.g. main.img.gz, into a fresh image in the
        // runner's work folder.
        ASSERT_TRUE(RunOrFail("gzip -dc " +
                              ShellQuote(Fixtures() / (GetParam() + std::string(".img.gz"))) +
                              " > " + ShellQuote(image_)));
        files_ = ReadManifest(GetParam());
        ASSERT_FALSE(files_.empty());
    }

    test::CliRunner cli_;
    std::filesystem::path image_;
    std::vector<ManifestFile> files_;
};

TEST_P(NtfsVolumeCommands, KeepFoldersRecoversEveryDeletedFileByteIdenticalAtItsPath) {
    test::CliResult r = cli_.Run("scan --mode fast " + ShellQuote(image_));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("volume.img  NTFS  "), std::string::npos) << r.out;

    auto out = cli_ / "tree";
    r = cli_.Run("recover " + ShellQuote(image_) + " --keep-folders --to " + ShellQuote(out));
    ASSERT_EQ(r.status, 0) << r.err;
    // Every manifest file must appear at its original path below the destination with the recorded
    // hash. A file that is missing fails the comparison.
    for (const ManifestFile& f : files_) {
        EXPECT_EQ(Sha256(out / f.path), f.sha) << f.path;
    }
}

// The parameter string itself becomes the suffix of each test's name.
INSTANTIATE_TEST_SUITE_P(Fixtures, NtfsVolumeCommands, ::testing::Values("main", "sector4k"),
                         [](const auto& info) { return std::string(info.param); });

TEST(NtfsDiskImage, PartitionHoldingNtfsIsScannedListedAndRecovered) {
    test::CliRunner cli;
    auto volume = cli / "volume.img";
    auto disk = cli / "disk.img";
    // An 18 MiB disk (36864 sectors) with one partition of type 7 from sector 2048 for 32768
    // sectors, or 16 MiB. dd writes the volume at byte 2048 × 512, and conv=notrunc keeps the
    // partition table and the disk's size.
    ASSERT_TRUE(RunOrFail("gzip -dc " + ShellQuote(Fixtures() / "main.img.gz") + " > " +
                          ShellQuote(volume) + " && truncate -s 18M " + ShellQuote(disk) +
                          " && echo 'start=2048, size=32768, type=7' | sfdisk -q " +
                          ShellQuote(disk) + " && dd if=" + ShellQuote(volume) + " of=" +
                          ShellQuote(disk) + " bs=512 seek=2048 conv=notrunc status=none"));

    test::CliResult r = cli.Run("scan " + ShellQuote(disk));
    ASSERT_EQ(r.status, 0) << r.err;
    // The partition is reported as a region: disk index 0, start sector 2048, length 32768.
    EXPECT_NE(r.out.find("disk:0:2048:32768  NTFS  "), std::string::npos) << r.out;

    // The deleted folder tree shows under its names, with the deleted file in it.
    r = cli.Run("list --ext txt " + ShellQuote(disk));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("y.txt"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Long Document Name.txt"), std::string::npos) << r.out;

    auto out = cli / "out";
    r = cli.Run("recover " + ShellQuote(disk) + " --to " + ShellQuote(out) + " --types document");
    ASSERT_EQ(r.status, 0) << r.err;
    for (const ManifestFile& f : ReadManifest("main")) {
        // Category folders flatten each path to its file name, so gone/sub/z.txt is looked for as
        // document/z.txt.
        if (f.path == "tiny.txt" || f.path == "gone/sub/z.txt") {
            const std::string name = std::filesystem::path(f.path).filename();
            EXPECT_EQ(Sha256(out / "document" / name), f.sha) << f.path;
        }
    }
}

}  // namespace
}  // namespace keldrin
