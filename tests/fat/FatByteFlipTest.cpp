// Bytes flipped in the boot sector, the FATs and the directory sectors of real cards (mkfs.fat and
// mtools), then the fast scan: it ends, every entry it lists previews and recovers inside its
// buffers and the volume, and each deleted file none of whose metadata or data was flipped still
// comes out byte-identical. Seeds: see Damage.h.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "Damage.h"
#include "FatFixture.h"
#include "FatFlips.h"
#include "Fixtures.h"
#include "TempDir.h"
#include "fat/CFastFatRecovery.h"

namespace keldrin::test {
namespace {

constexpr uint32_t kFlipsPerSeed = 8;

// Pictures begin as their kind does, or the scan takes them for overwritten and hides them.
std::vector<uint8_t> CardContent(const std::string& name, uint32_t seed) {
    const size_t size = 300 + (seed * 2377u) % 9000;
    const std::string ext = name.substr(name.rfind('.') + 1);
    if (ext == "JPG" || ext == "jpg") return JpegLike(size, seed);
    std::vector<uint8_t> bytes = PseudoRandomBytes(size, seed);
    if (ext == "PNG") {
        static constexpr uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        std::copy(std::begin(kPng), std::end(kPng), bytes.begin());
    }
    return bytes;
}

class FatByteFlips : public ::testing::TestWithParam<FatKindCase> {};

TEST_P(FatByteFlips, SparedDeletedFilesComeOutByteIdenticalAndEveryEntryStaysInBounds) {
    const FatKindCase& kind = GetParam();
    TempDir dir;
    FatImage image(dir / "card.img", kind.fatBits, kind.sizeKiB, kind.mkfsOptions);
    FatCard card;
    ASSERT_NO_FATAL_FAILURE(MakeDamageCard(image, CardContent, card));
    const std::vector<uint8_t> pristine = ReadWholeFile(image.path());
    // Flips go where the fast scan reads: directories most, the FATs' used part, the boot sector.
    const std::vector<FlipTarget> targets = {
        {card.bootSector, 1}, {card.fats, 3}, {card.directories, 4}};

    size_t seeds = 0, spared = 0, identical = 0, listed = 0;
    for (uint32_t seed : DamageSeeds()) {
        DAMAGE_SEED(seed);
        ++seeds;
        std::vector<uint8_t> bytes = pristine;
        const std::vector<uint64_t> flips =
            FlipBytes(bytes, targets, FlipsForSeed(kFlipsPerSeed, seed), seed);
        WriteWholeFile(image.path(), bytes);

        BeginNewScanLog();
        CFastFatRecovery engine;
        int32_t result = engine.OpenImage(image.path(), 1);
        if (result == 0) result = engine.Scan(nullptr);
        std::vector<const FatCardFile*> sparedFiles;
        for (const FatCardFile& f : card.files) {
            if (f.deleted && !AnyInside(flips, f.metadata) && !AnyInside(flips, f.data))
                sparedFiles.push_back(&f);
        }
        spared += sparedFiles.size();
        if (result != 0) {
            EXPECT_TRUE(sparedFiles.empty())
                << "the scan failed (" << result << ") though " << sparedFiles.size()
                << " deleted files were spared, " << sparedFiles.front()->name << " first";
            continue;
        }

        const std::vector<ScanEntry> entries = AllFileEntries(engine);
        listed += entries.size();
        const std::filesystem::path out = dir / "out";
        std::vector<uint8_t> memory(64 * 1024);
        for (size_t i = 0; i < entries.size(); ++i) {
            const ScanEntry& e = entries[i];
            uint32_t capacity = uint32_t(memory.size());
            engine.ExtractPreview(&e, nullptr, memory.data(), &capacity, nullptr, nullptr);
            EXPECT_LE(capacity, std::min<uint64_t>(memory.size(), e.size)) << e.name;
            // A damaged size can claim the whole volume: the preview above reads its start.
            if (e.size > (1u << 20)) continue;
            const std::filesystem::path target = out / std::to_string(i);
            // Whatever a damaged entry says, the copy ends at its size or sooner.
            if (engine.RecoverEntry(&e, target, 0) == 0) {
                EXPECT_LE(std::filesystem::file_size(target), e.size) << e.name;
            }
        }
        for (const FatCardFile* f : sparedFiles) {
            bool same = false;
            for (size_t i = 0; i < entries.size() && !same; ++i) {
                const ScanEntry& e = entries[i];
                if (e.firstCluster != f->firstCluster || e.size != f->bytes.size()) continue;
                same = ReadWholeFile(out / std::to_string(i)) == f->bytes;
            }
            identical += same ? 1 : 0;
            EXPECT_TRUE(same) << (f->folder.empty() ? "" : f->folder + "/") << f->name
                              << " was spared but is not recovered byte-identical";
        }
        std::filesystem::remove_all(out);
    }
    std::printf(
        "[fat flips] %s: %zu seeds x %u-%u flips; deleted files spared %zu, recovered "
        "byte-identical %zu; %zu entries listed\n",
        kind.label, seeds, kFlipsPerSeed, 4 * kFlipsPerSeed, spared, identical, listed);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FatByteFlips, ::testing::ValuesIn(FatKinds()),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace keldrin::test
