// ISO base-media and TIFF files made by ffmpeg and ImageMagick, laid at sector offsets and
// followed by zeros and the next file or by random bytes: their own structure ends them exactly,
// where the boundary alone runs on to the next file's sector.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "CarveSupport.h"
#include "Fixtures.h"
#include "signature/FileTypeSignature.h"
#include "signature/ReadAhead.h"

namespace keldrin::test {
namespace {

// Shared command prefixes: a one-second 64x48 test pattern at 25 frames per second, the same with
// a one-second sine tone as a second input, and a 64x48 red-to-blue gradient. Each row appends its
// codec and container options and writes "out".
#define FFV "ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=25 -t 1 "
#define FFAV "ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=25 -f lavfi -i sine=d=1 -t 1 "
#define GRADIENT "convert -size 64x48 gradient:red-blue "

struct StructuredFile {
    const char* name;
    const char* tool;
    const char* command;  // makes "out"
    const char* extension;
    // Upper bound handed to BoundaryRuleEstimate for this row: the six GiB limit for ISO media
    // rows, the 128 MiB limit for TIFF rows.
    uint64_t limit;  // the row's boundary limit
};

// 0x180000000 is 6 x 2^30 bytes and 0x8000000 is 2^27 bytes.
constexpr uint64_t kSixGiB = 0x180000000;
constexpr uint64_t k128MiB = 0x8000000;

const StructuredFile kFiles[] = {
    {"Mp4", "ffmpeg", FFV "-c:v mpeg4 -f mp4 out", "mp4", kSixGiB},
    {"Mp4MovieBoxFirst", "ffmpeg", FFV "-c:v mpeg4 -movflags +faststart -f mp4 out", "mp4",
     kSixGiB},
    {"Mp4Fragmented", "ffmpeg", FFV "-c:v mpeg4 -movflags frag_keyframe+empty_moov -f mp4 out",
     "mp4", kSixGiB},
    {"Mp4WithAudio", "ffmpeg", FFAV "-c:v libx264 -c:a aac -f mp4 out", "mp4", kSixGiB},
    {"QuickTime", "ffmpeg", FFV "-c:v mpeg4 -f mov out", "mov", kSixGiB},
    {"QuickTimeMotionJpegWithPcm", "ffmpeg", FFAV "-c:v mjpeg -c:a pcm_s16le -f mov out", "mov",
     kSixGiB},
    {"ThreeGp", "ffmpeg", FFV "-c:v mpeg4 -f 3gp out", "3gp", kSixGiB},
    {"ThreeGpH263", "ffmpeg",
     "ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=15 -f lavfi -i "
     "sine=d=1:sample_rate=8000 -t 1 -c:v h263 -c:a aac -ar 8000 -ac 1 -f 3gp out",
     "3gp", kSixGiB},
    {"Tiff", "convert", GRADIENT "tiff:out", "tif", k128MiB},
    {"TiffLzw", "convert", GRADIENT "-compress lzw tiff:out", "tif", k128MiB},
    {"TiffTwoPages", "convert", GRADIENT "-size 32x32 xc:green tiff:out", "tif", k128MiB},
    {"TiffBigEndianSmallStrips", "convert",
     GRADIENT "-define tiff:endian=msb -define tiff:rows-per-strip=4 tiff:out", "tif", k128MiB},
    {"TiffTiled", "convert",
     "convert -size 64x64 gradient:red-blue -define tiff:tile-geometry=16x16 tiff:out", "tif",
     k128MiB},
    {"TiffDeflate", "convert",
     "convert -size 200x100 plasma:fractal -seed 1 -compress zip tiff:out", "tif", k128MiB},
};

#undef FFV
#undef FFAV
#undef GRADIENT

TEST(StructuralEndTest, IsoMediaAndTiffFilesEndAtTheirLastStructure) {
    if (!HaveTool("ffmpeg") || !HaveTool("convert")) GTEST_SKIP() << "needs ffmpeg and convert";
    TempDir dir;
    constexpr uint32_t ss = 512;
    constexpr uint64_t kRandomGap = 3;  // whole random sectors after a file's random tail

    struct Placed {
        const StructuredFile* file;
        std::vector<uint8_t> bytes;
        uint64_t sector;
        bool randomAfter;
    };
    std::vector<Placed> placed;
    // Files start at sector 2, so the first two sectors keep the image's own bytes.
    uint64_t next = 2;
    for (const StructuredFile& file : kFiles) {
        const auto folder = dir / file.name;
        std::filesystem::create_directories(folder);
        // A command that fails drops its row, and the remaining rows are still placed.
        if (!RunOrFail("cd " + ShellQuote(folder.string()) + " && " + file.command)) continue;
        std::vector<uint8_t> bytes = ReadWholeFile(folder / "out");
        ASSERT_FALSE(bytes.empty()) << file.name;
        // The producer text would give MP4 an end of its own without the structure.
        const std::string text(bytes.begin(), bytes.end());
        ASSERT_EQ(text.find("freeIsoMedia File Produced"), std::string::npos) << file.name;
        // Alternates by placed count, not table index: the first placed file is followed by zeros,
        // the second by random sectors, and so on. A dropped row therefore shifts the pattern.
        const bool randomAfter = placed.size() % 2 == 1;
        placed.push_back({&file, std::move(bytes), next, randomAfter});
        // Rounds up to whole sectors: 1000 bytes give (1000 + 511) / 512 = 2 sectors.
        const uint64_t sectors = (placed.back().bytes.size() + ss - 1) / ss;
        // A zero-followed file has the next file in its very next sector. A random-followed file
        // has three whole random sectors between it and the next file.
        next += sectors + (randomAfter ? kRandomGap : 0);
    }
    // The last file is followed by random bytes and then a picture.
    SectorImage image(next + 2, ss, 0x5eed);
    for (const Placed& p : placed) {
        image.Place(p.sector, p.bytes);
        // Absolute byte offset just past the file, and that offset rounded up to a sector
        // boundary. A 1000-byte file at sector 2 gives tail 2024 and sectorEnd 2048, so 24 bytes
        // are zeroed. Sector(0) serves as the base of the whole image.
        const uint64_t tail = p.sector * ss + p.bytes.size();
        const uint64_t sectorEnd = (tail + ss - 1) / ss * ss;
        if (!p.randomAfter) std::fill(image.Sector(0) + tail, image.Sector(0) + sectorEnd, 0);
    }
    // A JPEG header after the last gap, so the boundary of the last file stops at a recognised
    // start.
    image.Place(next, {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0});
    SectorDevice& device = image.Open(dir);

    int structuralExact = 0;
    int boundaryExact = 0;
    for (const Placed& p : placed) {
        SCOPED_TRACE(p.file->name);
        // The context is aimed at the file's first sector again before each of the three calls, so
        // each call starts from the same place.
        AimContext(device, ss, p.sector);
        const SignatureHit hit = IdentifyBlock(image.Sector(p.sector), int32_t(ss));
        ASSERT_NE(hit.row, nullptr);
        const FileTypeSignature* row = FindSignatureByType(hit.typeId);
        // The identified row must be the same row the file's extension selects.
        ASSERT_STREQ(row->extension, FindSignatureByExtension(p.file->extension)->extension);

        AimContext(device, ss, p.sector);
        // The structural estimate must equal the file's byte count exactly.
        const uint64_t estimate = row->sizeRule(image.Sector(p.sector), int32_t(ss));
        EXPECT_EQ(estimate, p.bytes.size());
        structuralExact += estimate == p.bytes.size();

        // The boundary alone runs over the zeros to the next file, or over the random bytes.
        AimContext(device, ss, p.sector);
        const uint64_t boundary =
            BoundaryRuleEstimate(image.Sector(p.sector), int32_t(ss), p.file->limit);
        // The boundary must reach the next sector start. A 1000-byte file gives 2 x 512 = 1024 if
        // zeros follow, or (2 + 3) x 512 = 2560 if random sectors follow.
        const uint64_t sectors = (p.bytes.size() + ss - 1) / ss + (p.randomAfter ? kRandomGap : 0);
        EXPECT_EQ(boundary, sectors * ss);
        // The boundary is byte-exact only when the file fills its last sector and no random gap
        // follows.
        boundaryExact += boundary == p.bytes.size();
    }
    std::cout << "byte-identical: " << structuralExact << " of " << placed.size()
              << " by structure, " << boundaryExact << " by the boundary alone\n";
}

}  // namespace
}  // namespace keldrin::test
