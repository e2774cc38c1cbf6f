// keldrin recover from a card with a bad sector, served through FUSE so the kernel's own read
// path answers EIO: the file that holds the bad sector is listed as failed with the system's
// text and the run ends partly (status 1); the other files come back byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "CliRunner.h"
#include "FaultyFuseFile.h"
#include "Fixtures.h"

namespace keldrin {
namespace {

using test::RunOrFail;
using test::ShellQuote;

TEST(RecoverReadFault, FileWithABadSectorFailsWithItsErrorAndTheOthersComeBack) {
    if (!test::HaveTool("mcopy")) GTEST_SKIP() << "no mtools";
    if (!test::FaultyFuseFile::Available()) GTEST_SKIP() << "no FUSE or python3-fusepy here";
    test::CliRunner cli;
    const std::filesystem::path image = cli / "card.img";
    const std::string i = ShellQuote(image);
    const std::vector<uint8_t> a = test::PseudoRandomBytes(40000, 31);
    const std::vector<uint8_t> b = test::PseudoRandomBytes(30000, 32);
    const std::vector<uint8_t> c = test::PseudoRandomBytes(20000, 33);
    test::WriteWholeFile(cli / "A.BIN", a);
    test::WriteWholeFile(cli / "B.BIN", b);
    test::WriteWholeFile(cli / "C.BIN", c);
    ASSERT_TRUE(RunOrFail("export MTOOLS_SKIP_CHECK=1; cd " + ShellQuote(cli.work()) +
                          " && truncate -s 32M " + i + " && mkfs.fat -F 16 " + i +
                          " >/dev/null && mcopy -i " + i + " A.BIN B.BIN C.BIN :: && mdel -i " + i +
                          " ::A.BIN ::B.BIN ::C.BIN"));
    // The sector in the middle of A.BIN; the kernel reads in pages, and its page lies in A.BIN
    // too.
    const std::vector<uint8_t> bytes = test::ReadWholeFile(image);
    const auto middle = a.begin() + 20480;
    const auto hit = std::search(bytes.begin(), bytes.end(), middle, middle + 512);
    ASSERT_NE(hit, bytes.end());
    const uint64_t bad = uint64_t(hit - bytes.begin()) / 512;

    test::FaultyFuseFile fuse(image, {bad});
    ASSERT_TRUE(fuse.mounted());
    const std::filesystem::path out = cli / "out";
    const test::CliResult r = cli.Run("recover --mode fast " + ShellQuote(fuse.file().string()) +
                                      " --to " + ShellQuote(out));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("failed: " + (out / "others" / "!.bin").string() +
                         ": The system cannot read from the specified device."),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("2 files recovered"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("1 failed"), std::string::npos) << r.out;
    // Deleted 8.3 names lose their first letter: all three are "!.bin", told apart by "(n)".
    int whole = 0;
    for (const auto& e : std::filesystem::directory_iterator(out / "others")) {
        const std::vector<uint8_t> got = test::ReadWholeFile(e.path());
        if (got == b || got == c) ++whole;
    }
    EXPECT_EQ(whole, 2);
}

}  // namespace
}  // namespace keldrin
