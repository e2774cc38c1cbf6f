// Two copies of one real file a sector apart, on 512- and 4096-byte sectors: the estimate for the
// first ends at its own end, or at the second copy when its own end marker is no end. A rule that
// takes the last end marker of a chunk, or a marker past the boundary, would swallow the second
// copy; one that does not look at the first sector misses an end that lies inside it.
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
    "GifAnimated",
    "BmpVersion3",
    "Tiff",
    "TiffTwoPagesBigEndian",
    "TiffTiledLzw",
    "IconWithTwoImages",
    "Zip",
    "Zip64",
    "ZipWithComment",
    "SevenZipWithPackedHeader",
    "Cabinet",
    "ExcelWorkbook",
    "WordDocument",
    "WordPackage",
    "ExcelPackage",
    "Mp4",
    "Mp4MovieBoxFirst",
    "Mp4Fragmented",
    "QuickTime",
    "ThreeGp",
    "Avi",
    "TransportStream",
    "Asf",
    "Wav",
    "Midi",
    "MidiThreeTracksSpanningChunks",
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

// The estimate for the first of two copies a sector apart, the second followed by zeros to its
// sector end, the first by zeros or by random bytes.
uint64_t FirstCopyEstimate(const std::string& name, const std::vector<uint8_t>& file, uint32_t ss,
                           bool firstPadded, uint64_t* boundary) {
    const uint64_t sectors = (file.size() + ss - 1) / ss;
    const uint64_t first = 3;
    const uint64_t second = first + sectors + 1;
    *boundary = (second - first) * ss;
    TempDir dir;
    SectorImage image(second + sectors + 8, ss, 77);
    image.Place(first, file);
    image.Place(second, file);
    for (uint64_t at : {first, second}) {
        if (at == first && !firstPadded) continue;
        std::fill(image.Sector(at) + file.size(), image.Sector(at + sectors), 0);
    }
    SectorDevice& device = image.Open(dir);
    AimContext(device, ss, first);
    const SignatureHit hit = IdentifyBlock(image.Sector(first), int32_t(ss));
    const FileTypeSignature* row = FindSignatureByType(hit.typeId);
    if (row == nullptr || std::string(row->extension) != Row(name).extension) {
        ADD_FAILURE() << "identified as " << (row ? row->extension : "nothing");
        return 0;
    }
    return row->sizeRule(image.Sector(first), int32_t(ss));
}

TEST_P(SameKindBackToBack, FirstCopyEndsAtItsOwnEnd) {
    const uint32_t ss = GetParam();
    for (const auto& [name, file] : MadeFiles()) {
        if (file.empty()) continue;
        SCOPED_TRACE(name + ", " + std::to_string(file.size()) + " bytes");
        uint64_t boundary = 0;
        EXPECT_EQ(FirstCopyEstimate(name, file, ss, true, &boundary), file.size());
    }
}

// An end marker that is no end for the first copy (data follows it in its sector) leaves the
// estimate to the boundary: the second copy's padded marker lies past that boundary and belongs
// to the second copy.
TEST_P(SameKindBackToBack, AMarkerPastTheBoundaryBelongsToTheNextFile) {
    const uint32_t ss = GetParam();
    for (const auto& [name, file] : MadeFiles()) {
        if (file.empty()) continue;
        SCOPED_TRACE(name + ", " + std::to_string(file.size()) + " bytes");
        uint64_t boundary = 0;
        const uint64_t size = FirstCopyEstimate(name, file, ss, false, &boundary);
        const bool needsPadding = Row(name).carve == Carve::kPaddedEnd && file.size() % ss != 0;
        EXPECT_EQ(size, needsPadding ? boundary : file.size());
    }
}

INSTANTIATE_TEST_SUITE_P(SectorSizes, SameKindBackToBack, testing::Values(512u, 4096u),
                         [](const testing::TestParamInfo<uint32_t>& info) {
                             return "Sectors" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace keldrin::test
