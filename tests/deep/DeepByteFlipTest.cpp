// The deep-scan engine end to end on real cards (mkfs.fat, mtools, ImageMagick pictures) with
// bytes flipped in the boot sector, the FATs, the directory sectors and the files' data: the fast
// phase, the sweep with its deep FAT scanner and signature rules, and the merged results all end;
// every entry previews and recovers inside its buffers and the volume; and each deleted file none
// of whose metadata or data was flipped comes out byte-identical. Seeds: see Damage.h.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "Damage.h"
#include "DeepFixture.h"
#include "FatFixture.h"
#include "FatFlips.h"
#include "Fixtures.h"

namespace keldrin::test {
namespace {

constexpr uint32_t kFlipsPerSeed = 12;

std::vector<uint8_t> RealContent(const std::string& name, uint32_t seed) {
    const std::string ext = name.substr(name.rfind('.') + 1);
    if (ext == "JPG" || ext == "jpg") return MakePicture("jpg", int(seed), 60 + 7 * int(seed), 48);
    if (ext == "PNG") return MakePicture("png", int(seed), 24 + 3 * int(seed), 20);
    return PseudoRandomBytes(300 + (seed * 2377u) % 9000, seed);
}

class DeepByteFlips : public DeepTest, public ::testing::WithParamInterface<FatKindCase> {};

TEST_P(DeepByteFlips, SparedDeletedFilesComeOutByteIdenticalAndEveryEntryStaysInBounds) {
    const FatKindCase& kind = GetParam();
    FatImage image(dir_ / "card.img", kind.fatBits, kind.sizeKiB, kind.mkfsOptions);
    FatCard card;
    ASSERT_NO_FATAL_FAILURE(MakeDamageCard(image, RealContent, card));
    const std::vector<uint8_t> pristine = ReadWholeFile(image.path());
    const std::vector<FlipTarget> targets = {
        {card.bootSector, 1}, {card.fats, 2}, {card.directories, 3}, {card.fileData, 2}};

    size_t seeds = 0, spared = 0, identical = 0, listed = 0;
    for (uint32_t seed : DamageSeeds()) {
        DAMAGE_SEED(seed);
        ++seeds;
        std::vector<uint8_t> bytes = pristine;
        const std::vector<uint64_t> flips = FlipBytes(bytes, targets, kFlipsPerSeed, seed);
        WriteWholeFile(image.path(), bytes);
        std::vector<const FatCardFile*> sparedFiles;
        for (const FatCardFile& f : card.files) {
            if (f.deleted && !AnyInside(flips, f.metadata) && !AnyInside(flips, f.data))
                sparedFiles.push_back(&f);
        }
        spared += sparedFiles.size();

        UseFreshCatalogue();
        DeepEngine engine = OpenDeep(image.path());
        ASSERT_NE(engine.deep, nullptr);
        ASSERT_EQ(engine->Scan(nullptr), 0);
        const std::vector<ScanEntry> entries = AllFileEntries(*engine.deep);
        listed += entries.size();
        const std::filesystem::path out = dir_ / "out";
        std::vector<uint8_t> memory(64 * 1024);
        for (size_t i = 0; i < entries.size(); ++i) {
            const ScanEntry& e = entries[i];
            uint32_t capacity = uint32_t(memory.size());
            engine->ExtractPreview(&e, nullptr, memory.data(), &capacity, nullptr, nullptr);
            EXPECT_LE(capacity, memory.size()) << e.name;
            if (e.size <= (1u << 20)) engine->RecoverEntry(&e, out / std::to_string(i), 0);
        }
        for (const FatCardFile* f : sparedFiles) {
            bool same = false;
            for (size_t i = 0; i < entries.size() && !same; ++i) {
                if (entries[i].size != f->bytes.size()) continue;
                same = ReadWholeFile(out / std::to_string(i)) == f->bytes;
            }
            identical += same ? 1 : 0;
            EXPECT_TRUE(same) << (f->folder.empty() ? "" : f->folder + "/") << f->name
                              << " was spared but is not recovered byte-identical";
        }
        std::filesystem::remove_all(out);
    }
    std::printf(
        "[deep flips] %s: %zu seeds x %u flips; deleted files spared %zu, recovered "
        "byte-identical %zu; %zu entries listed\n",
        kind.label, seeds, kFlipsPerSeed, spared, identical, listed);
}

INSTANTIATE_TEST_SUITE_P(Cards, DeepByteFlips,
                         ::testing::Values(FatKindCase{"Fat12Floppy", 12, 1440, ""},
                                           FatKindCase{"Fat32", 32, 40 * 1024, "-s 1"}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace keldrin::test
