// Two copies of one real file a sector apart, on 512- and 4096-byte sectors: the estimate for the
// first ends at its own end. A rule that takes the last end marker of a chunk would swallow the
// second copy; one that does not look at the first sector misses an end that lies inside it.
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "CarveSupport.h"
#include "Fixtures.h"
#include "RealFiles.h"
#include "TempDir.h"
#include "signature/FileTypeSignature.h"

namespace keldrin::test {
namespace {

// Files whose rule finds their end (a marker, a structure or a header field), small enough that
// both copies lie in one read-ahead chunk.
const char* const kFiles[] = {
    "JpegJfif",
    "Png",
    "Gif",
    "BmpVersion3",
    "Tiff",
    "IconWithTwoImages",
    "Zip",
    "ZipWithComment",
    "SevenZipWithPackedHeader",
    "Cabinet",
    "WordPackage",
    "ExcelPackage",
    "Mp4",
    "QuickTime",
    "ThreeGp",
    "Avi",
    "TransportStream",
    "Asf",
    "Wav",
    "Mp3WithId3AndTrailer",
};

const std::map<std::string, std::vector<uint8_t>>& MadeFiles() {
    static const auto* made = [] {
        auto* files = new std::map<std::string, std::vector<uint8_t>>;
        TempDir dir;
        for (const RealFile& f : RealFiles()) {
            bool wanted = false;
            for (const char* name : kFiles) wanted = wanted || std::string(name) == f.name;
            if (!wanted || !CanMake(f, nullptr)) continue;
            std::string error;
            std::vector<uint8_t> bytes = MakeRealFile(f, dir / f.name, &error);
            if (bytes.empty()) ADD_FAILURE() << error;
            (*files)[f.name] = std::move(bytes);
        }
        return files;
    }();
    return *made;
}

const RealFile& Row(const std::string& name) {
    for (const RealFile& f : RealFiles()) {
        if (name == f.name) return f;
    }
    throw std::invalid_argument(name);
}

class SameKindBackToBack : public ::testing::TestWithParam<uint32_t> {};

TEST_P(SameKindBackToBack, FirstCopyEndsAtItsOwnEnd) {
    const uint32_t ss = GetParam();
    for (const auto& [name, file] : MadeFiles()) {
        if (file.empty()) continue;
        SCOPED_TRACE(name + ", " + std::to_string(file.size()) + " bytes");
        const uint64_t sectors = (file.size() + ss - 1) / ss;
        const uint64_t first = 3;
        const uint64_t second = first + sectors + 1;
        TempDir dir;
        SectorImage image(second + sectors + 8, ss, 77);
        image.Place(first, file);
        image.Place(second, file);
        for (uint64_t at : {first, second}) {
            uint8_t* end = image.Sector(at) + file.size();
            std::fill(end, image.Sector(at + sectors), 0);
        }
        SectorDevice& device = image.Open(dir);
        AimContext(device, ss, first);

        const SignatureHit hit = IdentifyBlock(image.Sector(first), int32_t(ss));
        const FileTypeSignature* row = FindSignatureByType(hit.typeId);
        ASSERT_NE(row, nullptr);
        ASSERT_STREQ(row->extension, Row(name).extension);
        const uint64_t size = row->sizeRule(image.Sector(first), int32_t(ss));
        EXPECT_EQ(size, file.size());
    }
}

INSTANTIATE_TEST_SUITE_P(SectorSizes, SameKindBackToBack, testing::Values(512u, 4096u),
                         [](const testing::TestParamInfo<uint32_t>& info) {
                             return "Sectors" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace keldrin::test
