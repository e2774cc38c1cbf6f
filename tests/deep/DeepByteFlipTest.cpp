// The deep-scan engine end to end on real cards (mkfs.fat, mtools, ImageMagick pictures) with
// bytes flipped in the boot sector, the FATs, the directory sectors and the files' data: the fast
// phase, the sweep with its deep FAT scanner and signature rules, and the merged results all end;
// every entry previews and recovers inside its buffers and the volume; and each deleted file none
// of whose metadata or data was flipped comes out byte-identical. Seeds: see Damage.h.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Damage.h"
#include "DeepFixture.h"
#include "FatFixture.h"
#include "FatFlips.h"
#include "Fixtures.h"
#include "ntfs/CFastNtfsRecovery.h"

namespace keldrin::test {
namespace {

constexpr uint32_t kFlipsPerSeed = 12;

std::vector<uint8_t> RealContent(const std::string& name, uint32_t seed) {
    const std::string ext = name.substr(name.rfind('.') + 1);
    if (ext == "JPG" || ext == "jpg") return MakePicture("jpg", int(seed), 60 + 7 * int(seed), 48);
    if (ext == "PNG") return MakePicture("png", int(seed), 24 + 3 * int(seed), 20);
    return PseudoRandomBytes(300 + (seed * 2377u) % 9000, seed);
}

// A file the damage must leave recoverable: where it was and its bytes.
struct Truth {
    std::string path;
    const std::vector<uint8_t>* bytes;
};

// Deep-scans the image as it is on disk: every entry is previewed and (unless absurdly large)
// recovered, and each spared file must be among the recovered files, byte for byte. Returns how
// many were; adds the entries listed to *listed.
size_t DeepScanAndCheck(const std::filesystem::path& image, const std::vector<Truth>& spared,
                        const std::filesystem::path& out, size_t* listed) {
    DeepEngine engine = OpenDeep(image);
    EXPECT_NE(engine.deep, nullptr);
    if (engine.deep == nullptr) return 0;
    EXPECT_EQ(engine->Scan(nullptr), 0);
    const std::vector<ScanEntry> entries = AllFileEntries(*engine.deep);
    *listed += entries.size();
    std::vector<uint8_t> memory(64 * 1024);
    for (size_t i = 0; i < entries.size(); ++i) {
        const ScanEntry& e = entries[i];
        uint32_t capacity = uint32_t(memory.size());
        engine->ExtractPreview(&e, nullptr, memory.data(), &capacity, nullptr, nullptr);
        EXPECT_LE(capacity, std::min<uint64_t>(memory.size(), e.size)) << e.name;
        // A damaged size can claim the whole volume: the preview above reads its start.
        if (e.size > (1u << 20)) continue;
        const std::filesystem::path target = out / std::to_string(i);
        // Whatever a damaged entry says, the copy ends at its size or sooner.
        if (engine->RecoverEntry(&e, target, 0) == 0) {
            EXPECT_LE(std::filesystem::file_size(target), e.size) << e.name;
        }
    }
    size_t identical = 0;
    for (const Truth& t : spared) {
        bool same = false;
        for (size_t i = 0; i < entries.size() && !same; ++i) {
            if (entries[i].size != t.bytes->size()) continue;
            same = ReadWholeFile(out / std::to_string(i)) == *t.bytes;
        }
        identical += same ? 1 : 0;
        EXPECT_TRUE(same) << t.path << " was spared but is not recovered byte-identical";
    }
    std::filesystem::remove_all(out);
    return identical;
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
        const std::vector<uint64_t> flips =
            FlipBytes(bytes, targets, FlipsForSeed(kFlipsPerSeed, seed), seed);
        WriteWholeFile(image.path(), bytes);
        std::vector<Truth> sparedFiles;
        for (const FatCardFile& f : card.files) {
            if (f.deleted && !AnyInside(flips, f.metadata) && !AnyInside(flips, f.data))
                sparedFiles.push_back({f.folder + "/" + f.name, &f.bytes});
        }
        spared += sparedFiles.size();
        UseFreshCatalogue();
        identical += DeepScanAndCheck(image.path(), sparedFiles, dir_ / "out", &listed);
    }
    std::printf(
        "[deep flips] %s: %zu seeds x %u-%u flips; deleted files spared %zu, recovered "
        "byte-identical %zu; %zu entries listed\n",
        kind.label, seeds, kFlipsPerSeed, 4 * kFlipsPerSeed, spared, identical, listed);
}

INSTANTIATE_TEST_SUITE_P(Cards, DeepByteFlips,
                         ::testing::Values(FatKindCase{"Fat12Floppy", 12, 1440, ""},
                                           FatKindCase{"Fat32", 32, 40 * 1024, "-s 1"}),
                         [](const auto& info) { return std::string(info.param.label); });

// The committed NTFS volume (mkntfs and ntfs-3g) with bytes flipped in its MFT records. A file
// depends on the system records, its own record with its extension records, and those of every
// folder above it; its data is not flipped. The system records take one flip in sixteen.
using DeepNtfsByteFlips = DeepTest;

TEST_F(DeepNtfsByteFlips, SparedDeletedFilesComeOutByteIdenticalAndEveryEntryStaysInBounds) {
    const char* source = std::getenv("KELDRIN_SOURCE_DIR");
    const std::filesystem::path fixtures =
        std::filesystem::path(source ? source : "") / "tests/ntfs/fixtures";
    if (!std::filesystem::exists(fixtures / "main.img.gz")) GTEST_SKIP() << "no NTFS fixture";
    const std::filesystem::path image = dir_ / "v.img";
    ASSERT_TRUE(RunOrFail("gzip -dc " + ShellQuote((fixtures / "main.img.gz").string()) + " > " +
                          ShellQuote(image.string())));
    const std::vector<uint8_t> pristine = ReadWholeFile(image);

    // Every entry of the undamaged volume by its path, with the records of the folders above it.
    CFastNtfsRecovery fast;
    ASSERT_EQ(fast.OpenImage(image, 1), 0);
    ASSERT_EQ(fast.Scan(nullptr), 0);
    struct Found {
        ScanEntry entry;
        std::vector<uint64_t> records;  // its own and its folders'
    };
    std::map<std::string, Found> found;
    std::set<uint64_t> seen;
    std::function<void(const ScanEntry*, uint32_t, const std::string&, std::vector<uint64_t>)>
        walk = [&](const ScanEntry* folder, uint32_t depth, const std::string& prefix,
                   std::vector<uint64_t> records) {
            const uint64_t key = uint64_t(depth) << 32 | (folder ? folder->firstCluster : 5);
            if (!seen.insert(key).second || depth > 64) return;
            std::vector<ScanEntry> children;
            ASSERT_EQ(fast.ListChildren(folder, depth, children), 0);
            for (const ScanEntry& c : children) {
                const std::string path = prefix + std::string(c.name, strnlen(c.name, 260));
                std::vector<uint64_t> own = records;
                own.push_back(c.firstCluster);
                found[path] = {c, own};
                if (c.isFolder) walk(&c, depth + 1, path + "/", own);
            }
        };
    walk(nullptr, 0, "", {});

    // Each record's bytes, and the extension records that name a base record.
    const uint64_t recordSize = fast.RecordSize();
    std::vector<ByteRange> recordBytes;
    std::map<uint64_t, std::vector<uint64_t>> extensions;
    for (uint64_t n = 0; n < 100000; ++n) {
        const uint64_t at = fast.RecordSector(n) * fast.BytesPerSector();
        if (at == 0 || at + recordSize > pristine.size()) break;
        recordBytes.push_back({at, at + recordSize});
        if (std::memcmp(&pristine[at], "FILE", 4) != 0) continue;
        uint64_t base = 0;
        for (int i = 5; i >= 0; --i) base = base << 8 | pristine[at + 0x20 + i];
        if (base != 0) extensions[base].push_back(n);
    }
    ASSERT_GT(recordBytes.size(), 64u);

    struct File {
        std::string path;
        std::vector<uint8_t> bytes;
        std::vector<ByteRange> metadata;
    };
    std::vector<File> files;
    std::ifstream manifest(fixtures / "main.manifest");
    for (std::string line; std::getline(manifest, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string sha, path;
        uint64_t size = 0;
        fields >> sha >> size;
        std::getline(fields >> std::ws, path);
        if (size == 0) continue;
        const auto it = found.find(path);
        ASSERT_NE(it, found.end()) << path;
        File f{path, RecoverBytes(fast, it->second.entry, dir_ / "truth"), {}};
        ASSERT_EQ(
            RunShell("sha256sum < " + ShellQuote((dir_ / "truth").string())).output.substr(0, 64),
            sha)
            << path;
        std::vector<uint64_t> records = it->second.records;
        for (uint64_t n = 0; n < 16; ++n) records.push_back(n);
        for (uint64_t n : std::vector<uint64_t>(records)) {
            for (uint64_t e : extensions[n]) records.push_back(e);
        }
        for (uint64_t n : records) {
            if (n < recordBytes.size()) f.metadata.push_back(recordBytes[n]);
        }
        files.push_back(std::move(f));
    }
    ASSERT_GE(files.size(), 8u);
    const std::vector<FlipTarget> targets = {{{recordBytes.begin(), recordBytes.begin() + 16}, 1},
                                             {{recordBytes.begin() + 16, recordBytes.end()}, 15}};

    size_t seeds = 0, spared = 0, identical = 0, listed = 0;
    for (uint32_t seed : DamageSeeds()) {
        DAMAGE_SEED(seed);
        ++seeds;
        std::vector<uint8_t> bytes = pristine;
        const std::vector<uint64_t> flips =
            FlipBytes(bytes, targets, FlipsForSeed(kFlipsPerSeed, seed), seed);
        WriteWholeFile(image, bytes);
        std::vector<Truth> sparedFiles;
        for (const File& f : files) {
            if (!AnyInside(flips, f.metadata)) sparedFiles.push_back({f.path, &f.bytes});
        }
        spared += sparedFiles.size();
        UseFreshCatalogue();
        identical += DeepScanAndCheck(image, sparedFiles, dir_ / "out", &listed);
    }
    std::printf(
        "[deep flips] Ntfs: %zu seeds x %u-%u flips; deleted files spared %zu, recovered "
        "byte-identical %zu; %zu entries listed\n",
        seeds, kFlipsPerSeed, 4 * kFlipsPerSeed, spared, identical, listed);
}

}  // namespace
}  // namespace keldrin::test
