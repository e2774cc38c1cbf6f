/*
 * Feeds an image's sectors to a deep FAT scanner the way a sweep would, and runs a whole deep scan
 * for tests. SweepSectors reads the image in chunks and routes each 512-byte sector by its
 * classification. DeepScanImage opens, logs, prepares, sweeps (the whole image or only free
 * regions) and finishes, returning null at the first failing step.
 */
#include "DeepSweep.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "FatFixture.h"
#include "fat/CFastFatRecovery.h"
#include "signature/SizeRulesStructure.h"

namespace keldrin::test {

void SweepSectors(CProfessionalFatRecovery& engine, const std::filesystem::path& image,
                  uint64_t first, uint64_t end) {
    constexpr size_t kSector = 512;
    std::ifstream in(image, std::ios::binary);
    ASSERT_TRUE(in) << image;
    in.seekg(std::streamoff(first * kSector));
    // 1 MiB holds 2048 sectors. A short last read yields gcount/512 whole sectors and drops any
    // trailing partial sector, and the failed stream then ends the loop, which is how end is
    // clamped to the image.
    std::vector<uint8_t> chunk(1 << 20);
    uint64_t sector = first;
    while (sector < end && in) {
        in.read(reinterpret_cast<char*>(chunk.data()), std::streamsize(chunk.size()));
        const size_t got = size_t(in.gcount()) / kSector;
        for (size_t i = 0; i < got && sector < end; ++i, ++sector) {
            const uint8_t* s = chunk.data() + i * kSector;
            // Subfolder starts are tested first, so such a sector never also reaches
            // OnDirectorySector.
            if (IsFatSubfolderStart(s)) {
                engine.OnSubfolderStart(s, sector);
            } else if (IsFatDirectorySector(s, int32_t(kSector))) {
                engine.OnDirectorySector(s, uint32_t(kSector), sector);
            }
        }
    }
}

std::unique_ptr<CProfessionalFatRecovery> DeepScanImage(const std::filesystem::path& image,
                                                        bool freeOnly) {
    BeginNewScanLog();
    auto engine = std::make_unique<CProfessionalFatRecovery>();
    int32_t result = engine->OpenImage(image, 1);
    EXPECT_EQ(result, 0) << "open " << image;
    if (result != 0) return nullptr;
    result = engine->OpenDeepLog(nullptr);
    EXPECT_EQ(result, 0) << "log";
    if (result != 0) return nullptr;
    result = engine->PrepareDeepScan();
    EXPECT_EQ(result, 0) << "prepare";
    if (result != 0) return nullptr;
    if (freeOnly) {
        CFastFatRecovery live;
        EXPECT_EQ(live.OpenImage(image, 1), 0);
        EXPECT_EQ(live.BuildAllocationMap(), 0);
        uint64_t position = 0, length = 0;
        // A zero-length region ends the loop as well, so it cannot spin on an empty run.
        while (live.NextFreeRegion(&position, &length) == 1 && length > 0) {
            SweepSectors(*engine, image, position, position + length);
            // Moving past the run makes the next call search beyond it.
            position += length;
        }
    } else {
        SweepSectors(*engine, image);
    }
    result = engine->FinishDeepScan();
    EXPECT_EQ(result, 0) << "finish";
    if (result != 0) return nullptr;
    return engine;
}

}  // namespace keldrin::test
