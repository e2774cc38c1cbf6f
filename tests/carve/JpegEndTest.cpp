// Real JPEGs in random free space: the picture ends where its segments and scan data end,
// whatever lies after it. An end-of-image marker that the random bytes after the picture happen
// to hold, at a sector's last two bytes or followed by zeros, is not its end, and neither is the
// end of a thumbnail inside its Exif segment.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "CarveSupport.h"
#include "Fixtures.h"
#include "RealFiles.h"
#include "TempDir.h"
#include "signature/FileTypeSignature.h"

namespace keldrin::test {
namespace {

const char* const kPictures[] = {"JpegJfif", "JpegWithExifThumbnail", "JpegSpanningChunks",
                                 "JpegStartingWithQuantisationTables", "JpegProgressive"};

const std::map<std::string, std::vector<uint8_t>>& Pictures() {
    static const auto* made = [] {
        auto* files = new std::map<std::string, std::vector<uint8_t>>;
        TempDir dir;
        for (const RealFile& f : RealFiles()) {
            if (std::find_if(std::begin(kPictures), std::end(kPictures), [&](const char* n) {
                    return std::string(n) == f.name;
                }) == std::end(kPictures)) {
                continue;
            }
            std::string why;
            if (!CanMake(f, &why)) {
                ADD_FAILURE() << f.name << ": " << why;
                continue;
            }
            std::vector<uint8_t> bytes = MakeRealFile(f, dir / f.name, &why);
            if (bytes.empty()) ADD_FAILURE() << why;
            (*files)[f.name] = std::move(bytes);
        }
        return files;
    }();
    return *made;
}

// What the random bytes after the picture hold besides.
enum class Tail {
    kEoiAtSectorEnds,     // FF D9 as the last two bytes of its own last sector and the next 40
    kPaddedEoiInNext,     // FF D9 then zeros to the sector end, in the sector after it
    kCutShortThenZeroed,  // the picture's second half overwritten by zeros (128 KiB of them)
};

class JpegEnd : public ::testing::TestWithParam<uint32_t> {};

TEST_P(JpegEnd, PictureInRandomBytesEndsAtItsOwnEnd) {
    const uint32_t ss = GetParam();
    ASSERT_FALSE(Pictures().empty());
    for (const auto& [name, file] : Pictures()) {
        for (const Tail tail :
             {Tail::kEoiAtSectorEnds, Tail::kPaddedEoiInNext, Tail::kCutShortThenZeroed}) {
            SCOPED_TRACE(name + ", " + std::to_string(file.size()) + " bytes, tail " +
                         std::to_string(int(tail)));
            const uint64_t first = 2;
            const uint64_t sectors = (file.size() + ss - 1) / ss;
            const uint64_t zeroSectors = 131072 / ss;
            // The next picture begins well after the tail; the image ends after it.
            const uint64_t next = first + sectors + zeroSectors + 50;
            TempDir dir;
            SectorImage image(next + sectors + 4, ss, 4242);
            image.Place(first, file);
            image.Place(next, file);
            uint8_t* start = image.Sector(first);
            uint64_t expected = file.size();
            switch (tail) {
                case Tail::kEoiAtSectorEnds:
                    for (uint64_t s = first + sectors - 1; s < first + sectors + 40; ++s) {
                        // The picture's own last sector keeps its bytes unless it ends before the
                        // last two.
                        if (s == first + sectors - 1 && file.size() + 2 > sectors * ss) continue;
                        image.Sector(s + 1)[-2] = 0xFF;
                        image.Sector(s + 1)[-1] = 0xD9;
                    }
                    break;
                case Tail::kPaddedEoiInNext: {
                    uint8_t* s = image.Sector(first + sectors);
                    s[100] = 0xFF;
                    s[101] = 0xD9;
                    std::fill(s + 102, s + ss, 0);
                    break;
                }
                case Tail::kCutShortThenZeroed: {
                    // Cut in its scan data (a small picture's half is still in its segments).
                    if (file.size() < 65536) continue;
                    const uint64_t cut = file.size() / 2;
                    std::fill(start + cut, start + cut + 131072, 0);
                    expected = (cut + ss - 1) / ss * ss;
                    break;
                }
            }
            SectorDevice& device = image.Open(dir);
            AimContext(device, ss, first);
            const SignatureHit hit = IdentifyBlock(start, int32_t(ss));
            const FileTypeSignature* row = FindSignatureByType(hit.typeId);
            ASSERT_NE(row, nullptr);
            ASSERT_STREQ(row->extension, "jpg");
            EXPECT_EQ(row->sizeRule(start, int32_t(ss)), expected);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(SectorSizes, JpegEnd, testing::Values(512u, 4096u),
                         [](const testing::TestParamInfo<uint32_t>& info) {
                             return "Sectors" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace keldrin::test
