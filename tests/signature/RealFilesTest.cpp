// Files made by real tools, laid into an image at a sector offset and followed by other data:
// each is identified by its first sector and passes the content check of its own extension.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Fixtures.h"
#include "ImageDevice.h"
#include "RealFiles.h"
#include "TempDir.h"
#include "signature/FileTypeSignature.h"

namespace keldrin {
namespace {

using test::RealFile;

std::string HexOf(const std::vector<uint8_t>& bytes, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n && i < bytes.size(); ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

class RealFileHeader : public testing::TestWithParam<RealFile> {};

TEST_P(RealFileHeader, IsIdentifiedInsideAnImage) {
    const RealFile& f = GetParam();
    std::string why;
    if (!test::CanMake(f, &why)) GTEST_SKIP() << why;
    test::TempDir dir;
    std::string error;
    const std::vector<uint8_t> file = test::MakeRealFile(f, dir / "made", &error);
    ASSERT_FALSE(file.empty()) << error;
    ASSERT_GE(file.size(), 16u);
    if (f.startsWith) {
        ASSERT_EQ(HexOf(file, std::string(f.startsWith).size() / 2), f.startsWith);
    }

    // The file at sector 11, random bytes before and after it.
    test::ImageBuilder image;
    image.Place(0, test::PseudoRandomBytes(11 * 512, 1));
    const uint64_t at = 11;
    image.Place(at, file);
    const uint64_t after = image.bytes().size() / 512;
    image.Place(after, test::PseudoRandomBytes(40 * 512, 2));
    test::ImageDevice medium(image.bytes());
    ASSERT_TRUE(medium.open());

    const SignatureHit hit = medium.IdentifyAt(at);
    const FileTypeSignature* named = FindSignatureByType(hit.typeId);
    EXPECT_EQ(named ? std::string(named->extension) : std::string(), f.extension);
    const std::vector<uint8_t> block = medium.Sector(at);
    const SignatureHit walked = IdentifyBlockByWalk(block.data(), 512);
    EXPECT_EQ(walked.row, hit.row);
    EXPECT_EQ(walked.typeId, hit.typeId);
    if (*f.extension) {
        EXPECT_EQ(MatchesExtension(block.data(), 512, f.extension, medium.device(), 512, at), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, RealFileHeader,
                         testing::ValuesIn(test::RealFiles().begin(), test::RealFiles().end()),
                         [](const testing::TestParamInfo<RealFile>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace keldrin
