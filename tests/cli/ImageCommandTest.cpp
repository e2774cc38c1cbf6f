// keldrin image: copies a real FAT card image, continues from its map, refuses to replace an
// image without one, and stops resumably on Ctrl-C.
#include <gtest/gtest.h>

#include "CliRunner.h"
#include "FaultyFuseFile.h"
#include "Fixtures.h"

namespace keldrin {
namespace {

using test::RunOrFail;
using test::ShellQuote;

class ImageCommand : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::HaveTool("mkfs.fat") || !test::HaveTool("mcopy")) GTEST_SKIP() << "no mtools";
        card_ = cli_ / "card.img";
        const std::string c = ShellQuote(card_);
        // An odd size: the last chunk is shorter than 64 KiB.
        ASSERT_TRUE(RunOrFail("export MTOOLS_SKIP_CHECK=1; truncate -s 20000K " + c +
                              " && mkfs.fat -F 16 " + c + " >/dev/null && head -c 300000 " +
                              "/dev/urandom > " + ShellQuote(cli_ / "photo.jpg") + " && mcopy -i " +
                              c + " " + ShellQuote(cli_ / "photo.jpg") + " ::PHOTO.JPG"));
        out_ = cli_ / "copy.img";
    }
    std::string Image(const std::string& extra = "") {
        return "image " + ShellQuote(card_) + " --to " + ShellQuote(out_) + extra;
    }
    std::vector<uint8_t> Bytes(const std::filesystem::path& p) { return test::ReadWholeFile(p); }

    test::CliRunner cli_;
    std::filesystem::path card_, out_;
};

TEST_F(ImageCommand, CopiesContinuesAndRefusesToReplaceWithoutRestart) {
    test::CliResult r = cli_.Run(Image());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Bytes(out_), Bytes(card_));
    EXPECT_NE(r.out.find("40000 sectors of 512 bytes"), std::string::npos) << r.out;
    const std::vector<uint8_t> mapBytes = Bytes(out_.string() + ".map");
    const std::string map(mapBytes.begin(), mapBytes.end());
    EXPECT_NE(map.find("0x00000000  0x01388000  +"), std::string::npos) << map;

    // Again with its map: nothing left to do, still complete.
    r = cli_.Run(Image());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("continuing"), std::string::npos) << r.err;

    // Without its map the image is not touched unless asked to start over.
    std::filesystem::remove(out_.string() + ".map");
    test::WriteWholeFile(out_, {1, 2, 3});
    r = cli_.Run(Image());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--restart"), std::string::npos) << r.err;
    EXPECT_EQ(Bytes(out_), (std::vector<uint8_t>{1, 2, 3}));
    r = cli_.Run(Image(" --restart"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Bytes(out_), Bytes(card_));
}

TEST_F(ImageCommand, RefusesBadSourcesAndDestinations) {
    struct Case {
        std::string args;
        const char* message;
    } cases[] = {
        {"image " + ShellQuote(card_) + " --to /dev/null", "not a regular file"},
        {"image " + ShellQuote(card_) + " --to " + ShellQuote(card_), "disk being copied"},
        {"image " + ShellQuote(cli_ / "missing.img") + " --to " + ShellQuote(out_), "cannot read"},
        {"image disk:99:0:10 --to " + ShellQuote(out_), "cannot read"},
    };
    for (const Case& c : cases) {
        test::CliResult r = cli_.Run(c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
    }
    EXPECT_FALSE(std::filesystem::exists(out_));
}

// Ctrl-C stops with 130 and the map kept; the next run continues to the same bytes. The source
// is a slow FUSE file with two bad sectors, so the copy is still running when Ctrl-C comes and
// ends partly (status 1) with them listed.
TEST_F(ImageCommand, CtrlCStopsResumablyAndBadSectorsArePartial) {
    if (!test::FaultyFuseFile::Available()) GTEST_SKIP() << "no FUSE or python3-fusepy here";
    test::FaultyFuseFile fuse(card_, {7, 30000}, 0.01);
    ASSERT_TRUE(fuse.mounted());
    const std::string args =
        "image " + ShellQuote(fuse.file().string()) + " --to " + ShellQuote(out_);
    // The command runs in the background of a shell that interrupts it after a second; its
    // standard error joins the shell's output.
    test::CliResult r = cli_.Run(args + " 2>&1 & pid=$!; sleep 1; kill -INT $pid; wait $pid");
    EXPECT_EQ(r.status, 130) << r.out;
    EXPECT_NE(r.out.find("run the same command again"), std::string::npos) << r.out;
    ASSERT_TRUE(std::filesystem::exists(out_.string() + ".map"));

    r = cli_.Run(args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.out.find("sectors could not be read"), std::string::npos) << r.out;
    std::vector<uint8_t> expected = Bytes(card_);
    for (uint64_t s : {7, 30000}) std::fill_n(expected.begin() + s * 512, 512, 0);
    std::vector<uint8_t> got = Bytes(out_);
    ASSERT_EQ(got.size(), expected.size());
    // A kernel that reads this path in pages may lose the neighbours of a bad sector too.
    for (size_t i = 0; i < got.size(); ++i) {
        if (got[i] != expected[i] && (i / 4096 != 7 * 512 / 4096) &&
            (i / 4096 != 30000u * 512 / 4096)) {
            ADD_FAILURE() << "byte " << i << " differs";
            break;
        }
    }
}

}  // namespace
}  // namespace keldrin
