// keldrin scan, list and recover --mode deep on an image with no file system holding real
// pictures, and the scans on record: log list, reuse without reading, --restart, log forget.
#include <gtest/gtest.h>

#include <string>

#include "CliRunner.h"
#include "Fixtures.h"

namespace keldrin {
namespace {

using test::RunOrFail;
using test::ShellQuote;

// An 8 MiB image with no file system, made by truncate as zeros, with a JPEG placed at sector 100
// and a PNG at sector 5000.
class DeepCommand : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::HaveTool("convert")) GTEST_SKIP() << "ImageMagick is needed";
        image_ = cli_ / "card.img";
        const std::string i = ShellQuote(image_);
        // The dd seek counts 512-byte blocks, so the pictures start exactly at sectors 100 and
        // 5000. conv=notrunc keeps the image at 8 MiB.
        ASSERT_TRUE(RunOrFail("cd " + ShellQuote(cli_.work()) +
                              " && convert -seed 3 -size 300x200 plasma:fractal a.jpg"
                              " && convert -seed 4 -size 100x80 plasma:fractal b.png"
                              " && truncate -s 8M " +
                              i + " && dd if=a.jpg of=" + i +
                              " bs=512 seek=100 conv=notrunc status=none"
                              " && dd if=b.png of=" +
                              i + " bs=512 seek=5000 conv=notrunc status=none"));
    }
    test::CliRunner cli_;
    std::filesystem::path image_;
};

TEST_F(DeepCommand, ScanListRecoverTheSelectionAndForgetTheScan) {
    const std::string i = ShellQuote(image_);
    test::CliResult scan = cli_.Run("scan --mode deep " + i);
    ASSERT_EQ(scan.status, 0) << scan.err;
    EXPECT_NE(scan.out.find("none recognised: whole region read  2 files found"), std::string::npos)
        << scan.out;
    EXPECT_NE(scan.out.find("carved        2"), std::string::npos) << scan.out;
    EXPECT_NE(scan.out.find("unreadable sectors 0"), std::string::npos) << scan.out;

    // The finished scan is reused: nothing is read again, the same files are listed.
    test::CliResult list = cli_.Run("list --mode deep " + i);
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.err.find("using the finished deep scan"), std::string::npos) << list.err;
    EXPECT_NE(list.out.find("carved  100.jpg"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("carved  5000.png"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("sector 5000  content ok"), std::string::npos) << list.out;
    test::CliResult json = cli_.Run("list --mode deep --json " + i);
    ASSERT_EQ(json.status, 0);
    // Takes the PNG's id from the JSON. rfind looks back from the name to the nearest "id": key,
    // and the id is read up to the next comma. From "id":7,"name":"5000.png" it takes 7.
    const size_t png = json.out.find("\"name\":\"5000.png\"");
    ASSERT_NE(png, std::string::npos) << json.out;
    const size_t idAt = json.out.rfind("\"id\":", png);
    const std::string id = json.out.substr(idAt + 5, json.out.find(',', idAt) - idAt - 5);
    // The same origin value forms the middle part of the --only selection below.
    EXPECT_NE(json.out.find("\"origin\":4"), std::string::npos);

    const auto out = cli_ / "out";
    // --only takes REGION:ORIGIN:ID, and here the region is the image path.
    test::CliResult recover = cli_.Run("recover --mode deep " + i + " --to " + ShellQuote(out) +
                                       " --only " + ShellQuote(image_.string() + ":4:" + id));
    ASSERT_EQ(recover.status, 0) << recover.err;
    EXPECT_EQ(test::ReadWholeFile(out / "photo" / "5000.png"), test::ReadWholeFile(cli_ / "b.png"));
    EXPECT_FALSE(std::filesystem::exists(out / "photo" / "100.jpg")) << "not selected";
    // Leaving out the region is a usage error: exit 2 and a message naming the expected form.
    test::CliResult bad =
        cli_.Run("recover --mode deep " + i + " --to " + ShellQuote(out) + " --only 4:" + id);
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("REGION:ORIGIN:ID"), std::string::npos) << bad.err;

    test::CliResult records = cli_.Run("log list");
    ASSERT_EQ(records.status, 0);
    // The finished scan is on record as number 1 and read to 100 %.
    EXPECT_NE(records.out.find("1  " + image_.string() + "  100.0 %"), std::string::npos)
        << records.out;
    // --restart reads the region again instead of reusing the finished scan.
    test::CliResult restart = cli_.Run("scan --mode deep --restart " + i);
    ASSERT_EQ(restart.status, 0);
    EXPECT_EQ(restart.err.find("using the finished deep scan"), std::string::npos);
    // A scan of the whole region is another scan: not taken from the free-space one.
    test::CliResult whole = cli_.Run("scan --mode deep --whole " + i);
    ASSERT_EQ(whole.status, 0);
    EXPECT_EQ(whole.err.find("using the finished deep scan"), std::string::npos) << whole.err;
    // A second whole-region scan is served by the first one.
    EXPECT_NE(cli_.Run("scan --mode deep --whole " + i).err.find("using the finished deep scan"),
              std::string::npos);
    // Forgetting record 1 empties the log, and forgetting it again fails with exit 2.
    test::CliResult forget = cli_.Run("log forget 1");
    ASSERT_EQ(forget.status, 0) << forget.err;
    EXPECT_EQ(cli_.Run("log list").out, "");
    EXPECT_EQ(cli_.Run("log forget 1").status, 2);
}

TEST_F(DeepCommand, CtrlCStopsWithItsPositionAndTheSameCommandContinues) {
    // 4 GiB, sparse: long enough to be interrupted after a second.
    const auto big = cli_ / "big.img";
    const std::string b = ShellQuote(big);
    // Seek 8388000 places the PNG 608 sectors before the end of the 8388608-sector, 4 GiB image.
    // The JPEG is placed at sector 100.
    ASSERT_TRUE(RunOrFail("cd " + ShellQuote(cli_.work()) + " && truncate -s 4G " + b +
                          " && dd if=b.png of=" + b +
                          " bs=512 seek=8388000 conv=notrunc status=none && dd if=a.jpg of=" + b +
                          " bs=512 seek=100 conv=notrunc status=none"));
    // Run places these words inside its subshell. The binary runs in the background with its
    // standard error joined to its output, is sent SIGINT after one second, and wait returns its
    // status.
    test::CliResult stopped =
        cli_.Run("scan --mode deep " + b + " 2>&1 & pid=$!; sleep 1; kill -INT $pid; wait $pid");
    // 130 is 128 plus 2, the number of SIGINT.
    ASSERT_EQ(stopped.status, 130) << stopped.out;
    EXPECT_NE(stopped.out.find("stopped at"), std::string::npos) << stopped.out;
    EXPECT_NE(stopped.out.find("run the same command again to continue it"), std::string::npos)
        << stopped.out;
    test::CliResult records = cli_.Run("log list");
    // The interrupted scan stays on record as unfinished.
    EXPECT_EQ(records.out.find("100.0 %"), std::string::npos) << records.out;

    test::CliResult resumed = cli_.Run("scan --mode deep " + b);
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_NE(resumed.err.find("continuing the earlier deep scan"), std::string::npos)
        << resumed.err;
    // Both pictures are carved once the continued scan has finished.
    EXPECT_NE(resumed.out.find("carved        2"), std::string::npos) << resumed.out;
}

}  // namespace
}  // namespace keldrin
