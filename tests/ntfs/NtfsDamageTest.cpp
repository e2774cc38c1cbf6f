// Bytes flipped in the MFT records of a real volume (the committed mkntfs/ntfs-3g fixture): the
// scan still ends normally, listing, preview and recovery of every damaged entry stay inside
// their buffers and the volume, and the files whose records were left alone still recover
// byte-identical under their paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Damage.h"
#include "Fixtures.h"
#include "TempDir.h"
#include "engine/ScanLogCatalogue.h"
#include "engine/ScanStore.h"
#include "ntfs/CFastNtfsRecovery.h"
#include "platform/Errors.h"

namespace keldrin {
namespace {

std::filesystem::path Fixtures() {
    const char* s = std::getenv("KELDRIN_SOURCE_DIR");
    return std::filesystem::path(s ? s : KELDRIN_NTFS_SOURCE_DIR) / "tests/ntfs/fixtures";
}

using Found = std::vector<std::pair<std::string, ScanEntry>>;

// Every entry under its path; a walk that meets a folder key twice stops there.
void Walk(CFastNtfsRecovery& engine, const ScanEntry* folder, uint32_t keyHigh,
          const std::string& prefix, Found& out, std::set<uint64_t>& seen) {
    const uint64_t key = (uint64_t(keyHigh) << 32) | (folder ? folder->firstCluster : 5);
    if (!seen.insert(key).second || keyHigh > 64) return;
    std::vector<ScanEntry> children;
    EXPECT_EQ(engine.ListChildren(folder, keyHigh, children), kErrorSuccess) << prefix;
    for (const ScanEntry& c : children) {
        const std::string path = prefix + std::string(c.name, strnlen(c.name, sizeof c.name));
        out.emplace_back(path, c);
        if (c.isFolder) Walk(engine, &c, keyHigh + 1, path + "/", out, seen);
    }
}

Found ScanImage(CFastNtfsRecovery& engine, const std::filesystem::path& image) {
    Found found;
    EXPECT_EQ(engine.OpenImage(image, 1), kErrorSuccess);
    ScanLogCatalogue::GetCatalogue()->BeginNewLogFolder();
    EXPECT_EQ(engine.Scan(nullptr), kErrorSuccess);
    std::set<uint64_t> seen;
    Walk(engine, nullptr, 0, "", found, seen);
    return found;
}

std::string Sha256(const std::filesystem::path& p) {
    return test::RunShell("sha256sum < " + test::ShellQuote(p.string())).output.substr(0, 64);
}

TEST(NtfsDamagedVolume, FlippedRecordBytesSpareTheUntouchedFilesAndStayInBounds) {
    test::TempDir dir;
    const std::filesystem::path image = dir / "v.img";
    ASSERT_TRUE(test::RunOrFail("gzip -dc " + test::ShellQuote(Fixtures() / "main.img.gz") + " > " +
                                test::ShellQuote(image.string())));
    std::map<std::string, std::string> shaOf;
    std::ifstream manifest(Fixtures() / "main.manifest");
    for (std::string line; std::getline(manifest, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream s(line);
        std::string sha, path;
        uint64_t size;
        s >> sha >> size;
        std::getline(s >> std::ws, path);
        shaOf[path] = sha;
    }
    const std::vector<std::string> spared = {"tiny.txt", "frag.bin", "Long Document Name.txt",
                                             "live/inner/deep.bin", "gone/sub/x.bin"};

    // Records of the spared files and of every folder above them stay whole; so do the system
    // records, without which there is no volume to scan.
    std::set<uint64_t> keep;
    std::vector<uint64_t> offsets;  // byte offset of every other record
    uint32_t recordSize = 0;
    {
        CFastNtfsRecovery pristine;
        const Found found = ScanImage(pristine, image);
        for (const std::string& path : spared) {
            for (const auto& [p, e] : found) {
                if (p == path || path.rfind(p + "/", 0) == 0) keep.insert(e.firstCluster);
            }
        }
        ASSERT_EQ(keep.size(), spared.size() + 4) << "the files and live, inner, gone, sub";
        recordSize = pristine.RecordSize();
        for (uint64_t n = 16; n < 100000; ++n) {
            const uint64_t sector = pristine.RecordSector(n);
            if (sector == 0) break;  // past the MFT's runs
            if (!keep.count(n)) offsets.push_back(sector * pristine.BytesPerSector());
        }
    }
    ASSERT_GT(offsets.size(), 100u);
    const std::vector<uint8_t> original = test::ReadWholeFile(image);

    for (uint32_t seed : test::DamageSeeds(6)) {
        DAMAGE_SEED(seed);
        std::mt19937 random(seed);
        std::vector<uint8_t> bytes = original;
        for (uint64_t offset : offsets) {
            for (int flip = 0; flip < 4; ++flip) {
                bytes[offset + random() % recordSize] ^= uint8_t(1 + random() % 255);
            }
        }
        test::WriteWholeFile(image, bytes);

        CFastNtfsRecovery engine;
        const Found found = ScanImage(engine, image);
        const std::filesystem::path out = dir / ("out" + std::to_string(seed));
        std::vector<uint8_t> memory(65536);
        int index = 0;
        for (const auto& [path, entry] : found) {
            if (entry.isFolder) continue;
            uint32_t capacity = uint32_t(memory.size());
            engine.ExtractPreview(&entry, nullptr, memory.data(), &capacity, nullptr, nullptr);
            EXPECT_LE(capacity, memory.size()) << path;
            // Damaged sizes can claim the whole volume; the preview above covers those.
            if (entry.size > (1u << 20) && !shaOf.count(path)) continue;
            const std::filesystem::path target = out / std::to_string(index++);
            const int32_t result = engine.RecoverEntry(&entry, target, 0);
            if (shaOf.count(path) &&
                std::find(spared.begin(), spared.end(), path) != spared.end()) {
                EXPECT_EQ(result, kErrorSuccess) << path;
                EXPECT_EQ(Sha256(target), shaOf[path]) << path;
            }
        }
        // Every file the scan stored is reachable from the root: a damaged folder never hides
        // the deleted files below it.
        std::vector<ScanEntry> stored;
        ASSERT_EQ(engine.SearchEntries(std::string(kImageTypes) + "|" + kAudioTypes + "|" +
                                           kDocumentTypes + "|" + kVideoTypes + "|" +
                                           kArchiveTypes + "|*.other",
                                       stored),
                  1);
        size_t listedFiles = 0;
        for (const auto& [p, e] : found) listedFiles += e.isFolder ? 0 : 1;
        EXPECT_EQ(listedFiles, stored.size());
        for (const std::string& path : spared) {
            bool listed = false;
            for (const auto& [p, e] : found) listed |= p == path;
            EXPECT_TRUE(listed) << path << " is missing";
        }
        std::filesystem::remove_all(out);
    }
}

}  // namespace
}  // namespace keldrin
