// A fast NTFS scan on a medium with a bad sector in its MFT: the records the bad sector holds are
// lost, every other deleted file is still listed and recovers byte-identical, and the scan still
// answers the read error; a device that vanishes stops the scan at once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Fixtures.h"
#include "TempDir.h"
#include "engine/ScanLogCatalogue.h"
#include "ntfs/CFastNtfsRecovery.h"
#include "platform/Errors.h"
#include "storage/SectorDeviceTesting.h"

namespace keldrin {
namespace {

std::filesystem::path FixtureFolder() {
    const char* s = std::getenv("KELDRIN_SOURCE_DIR");
    return std::filesystem::path(s ? s : KELDRIN_NTFS_SOURCE_DIR) / "tests/ntfs/fixtures";
}

// Deleted files by path (as the scan shows them), from the manifest.
std::map<std::string, std::string> ManifestHashes() {
    // Each manifest line that is not empty and does not start with '#' gives a hash, a size that
    // is read and dropped, and the rest of the line as the path.
    std::map<std::string, std::string> sha;
    std::ifstream manifest(FixtureFolder() / "main.manifest");
    for (std::string line; std::getline(manifest, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream s(line);
        std::string hash, path;
        uint64_t size = 0;
        s >> hash >> size;
        std::getline(s >> std::ws, path);
        sha[path] = hash;
    }
    return sha;
}

// Every file entry under its path.
void Walk(CFastNtfsRecovery& engine, const ScanEntry* folder, uint32_t keyHigh,
          const std::string& prefix, std::map<std::string, ScanEntry>& out) {
    // Depth past 32 stops the walk, so a folder loop cannot recurse without end.
    if (keyHigh > 32) return;
    std::vector<ScanEntry> children;
    // The listing's status is ignored; only the entries it returns count.
    engine.ListChildren(folder, keyHigh, children);
    for (const ScanEntry& c : children) {
        const std::string path = prefix + std::string(c.name, strnlen(c.name, sizeof c.name));
        if (c.isFolder) {
            Walk(engine, &c, keyHigh + 1, path + "/", out);
        } else {
            // Only files are kept; folders are walked into but not stored.
            out[path] = c;
        }
    }
}

class NtfsReadFault : public ::testing::Test {
protected:
    // Each test gets its own freshly decompressed copy of the fixture image in a temporary folder.
    void SetUp() override {
        ASSERT_TRUE(test::RunOrFail("gzip -dc " +
                                    test::ShellQuote(FixtureFolder() / "main.img.gz") + " > " +
                                    test::ShellQuote(image_.string())));
    }
    // Clearing the faults here as well keeps them from reaching a later test, whatever way this
    // one ends.
    void TearDown() override { SetReadFaultsForTesting(nullptr); }
    int32_t Scan(CFastNtfsRecovery& engine, const ReadFaults* faults) {
        EXPECT_EQ(engine.OpenImage(image_, 1), kErrorSuccess);
        ScanLogCatalogue::GetCatalogue()->BeginNewLogFolder();
        // Faults are in force only while the scan runs, so the walk and the recovery afterwards
        // read the image without them.
        SetReadFaultsForTesting(faults);
        const int32_t result = engine.Scan(nullptr);
        SetReadFaultsForTesting(nullptr);
        return result;
    }
    test::TempDir dir_;
    std::filesystem::path image_ = dir_ / "v.img";
};

TEST_F(NtfsReadFault, BadMftSectorLosesOnlyTheRecordsItHolds) {
    const std::map<std::string, std::string> sha = ManifestHashes();
    const std::string victim = "note.txt";
    ASSERT_TRUE(sha.count(victim));

    uint64_t badByte = 0;
    uint32_t recordSize = 0;
    {
        CFastNtfsRecovery pristine;
        ASSERT_EQ(Scan(pristine, nullptr), kErrorSuccess);
        std::map<std::string, ScanEntry> found;
        Walk(pristine, nullptr, 0, "", found);
        ASSERT_TRUE(found.count(victim));
        // The victim's record starts at its entry sector times the sector size. Failing one
        // record's worth of bytes from there is meant to lose that record alone.
        badByte = found[victim].entrySector * pristine.BytesPerSector();
        recordSize = pristine.RecordSize();
    }

    ReadFaults faults;
    faults.failingBytes.emplace_back(badByte, badByte + recordSize);
    CFastNtfsRecovery engine;
    // The scan still lists entries but reports the read fault instead of success.
    EXPECT_EQ(Scan(engine, &faults), kErrorReadFault) << "the bad sector is still reported";
    std::map<std::string, ScanEntry> found;
    Walk(engine, nullptr, 0, "", found);
    EXPECT_FALSE(found.count(victim));
    size_t checked = 0;
    for (const auto& [path, hash] : sha) {
        if (path == victim) continue;
        ASSERT_TRUE(found.count(path)) << path << " is lost with the bad sector";
        const std::filesystem::path out = dir_ / "out" / std::to_string(checked++);
        // Recovery runs with no faults installed, so any hash mismatch comes from what the faulted
        // scan recorded.
        ASSERT_EQ(engine.RecoverEntry(&found[path], out, 0), kErrorSuccess) << path;
        EXPECT_EQ(
            test::RunShell("sha256sum < " + test::ShellQuote(out.string())).output.substr(0, 64),
            hash)
            << path;
    }
    // At least six other manifest files must have been checked.
    EXPECT_GT(checked, 5u);
}

TEST_F(NtfsReadFault, VanishedDeviceStopsTheScan) {
    ReadFaults faults;
    // With zero calls allowed the device is already gone when the scan starts reading, and the
    // scan must answer not ready.
    faults.vanishAfterCalls = 0;
    CFastNtfsRecovery engine;
    EXPECT_EQ(Scan(engine, &faults), kErrorNotReady);
}

}  // namespace
}  // namespace keldrin
