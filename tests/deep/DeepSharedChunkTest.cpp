// The size rules' read-ahead takes its sectors from the sweep's chunks: a large carved file is
// read from the medium once, not once by its size rule and again by the sweep.
#include <gtest/gtest.h>

#include "DeepFixture.h"
#include "FatFixture.h"
#include "Fixtures.h"
#include "storage/SectorDeviceTesting.h"

namespace keldrin::test {
namespace {

constexpr uint64_t kImageSectors = 16384;  // 8 MiB: four of the sweep's 1 MiB reads

// Bytes the read calls of one deep scan of the image ask for.
uint64_t BytesReadByScan(const std::filesystem::path& image) {
    DeepEngine engine = OpenDeep(image);
    EXPECT_NE(engine.deep, nullptr);
    if (engine.deep == nullptr) return 0;
    uint64_t bytes = 0;
    SetReadCallObserverForTesting(
        [](void* context, size_t n) { *static_cast<uint64_t*>(context) += n; }, &bytes);
    EXPECT_EQ(engine->Scan(nullptr), 0);
    SetReadCallObserverForTesting(nullptr, nullptr);
    return bytes;
}

using DeepSharedChunks = DeepTest;

TEST_F(DeepSharedChunks, LargeCarvedFileIsReadFromTheMediumOnce) {
    // A JPEG of over 1 MiB starting just before a read edge, so its size rule reads ahead across
    // several of the sweep's chunks, and a picture right after it that must still be found.
    const PlacedFile large{1500, MakePicture("jpg", 7, 2400, 1800), "jpg"};
    ASSERT_GT(large.bytes.size(), 1024u * 1024);  // longer than one sweep read
    const uint64_t after = 1500 + (large.bytes.size() + 511) / 512 + 3;
    const PlacedFile small{after, MakePicture("png", 8, 60, 40), "png"};

    // An empty image of the same size gives what the scan reads besides the files: each sector
    // once, and the region's head for its fingerprint.
    const auto empty = dir_ / "empty.img";
    WriteImage(empty, kImageSectors, {});
    const uint64_t baseline = BytesReadByScan(empty);
    EXPECT_GE(baseline, kImageSectors * 512);

    UseFreshCatalogue();
    const auto image = dir_ / "card.img";
    WriteImage(image, kImageSectors, {large, small});
    DeepEngine engine = OpenDeep(image);
    ASSERT_NE(engine.deep, nullptr);
    uint64_t bytes = 0;
    SetReadCallObserverForTesting(
        [](void* context, size_t n) { *static_cast<uint64_t*>(context) += n; }, &bytes);
    ASSERT_EQ(engine->Scan(nullptr), 0);
    SetReadCallObserverForTesting(nullptr, nullptr);
    EXPECT_EQ(bytes, baseline);

    std::map<std::string, ScanEntry> found = SearchAll(*engine.deep);
    for (const PlacedFile& f : {large, small}) {
        ASSERT_EQ(found.count(CarvedName(f)), 1u) << CarvedName(f);
        EXPECT_EQ(RecoverBytes(*engine.deep, found[CarvedName(f)], dir_ / CarvedName(f)), f.bytes)
            << CarvedName(f);
    }
}

}  // namespace
}  // namespace keldrin::test
