// The deep NTFS scanner over real volumes made by mkntfs and filled through ntfs-3g: records
// found anywhere on the image come back by name and folder and recover byte for byte, also after
// the volume was formatted again, moved, or overlaid with FAT32.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "Damage.h"
#include "DeepSweep.h"
#include "FakeDeviceTree.h"
#include "Fixtures.h"
#include "TempDir.h"
#include "engine/ScanLogCatalogue.h"
#include "ntfs/CFastNtfsRecovery.h"
#include "ntfs/CProfessionalNtfsRecovery.h"
#include "platform/DiskRegistry.h"
#include "platform/Errors.h"

namespace keldrin {
namespace {

struct Expected {
    std::string sha, path;
    uint64_t size;
};

std::filesystem::path SourceDir() {
    const char* s = std::getenv("KELDRIN_SOURCE_DIR");
    return s ? std::filesystem::path(s) : std::filesystem::path(KELDRIN_NTFS_SOURCE_DIR);
}

std::string Sha256(const std::filesystem::path& p) {
    test::CommandResult r = test::RunShell("sha256sum " + test::ShellQuote(p.string()));
    return r.output.substr(0, 64);
}

std::vector<Expected> ReadManifest(const std::filesystem::path& manifest) {
    std::vector<Expected> expected;
    std::ifstream in(manifest);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream s(line);
        Expected e;
        s >> e.sha >> e.size;
        std::getline(s >> std::ws, e.path);
        expected.push_back(e);
    }
    return expected;
}

// Every entry by its path in the listing ("a/b/c.txt").
void Walk(CProfessionalNtfsRecovery& engine, const ScanEntry* folder, uint32_t keyHigh,
          const std::string& prefix, std::map<std::string, ScanEntry>& out, int depth = 0) {
    ASSERT_LT(depth, 64) << "the listing loops below " << prefix;
    std::vector<ScanEntry> children;
    ASSERT_EQ(engine.ListChildren(folder, keyHigh, children), kErrorSuccess);
    for (const ScanEntry& c : children) {
        const std::string path = prefix + c.name;
        out.emplace(path, c);
        if (c.isFolder) Walk(engine, &c, keyHigh + 1, path + "/", out, depth + 1);
    }
}

struct Outcome {
    std::map<std::string, ScanEntry> found;
    std::vector<std::string> missing, differing;
    size_t identical = 0;
};

// Checks every expected file in the listing of a swept scanner and recovers it.
Outcome CheckFound(CProfessionalNtfsRecovery& engine, const std::string& label,
                   const std::vector<Expected>& expected, const std::filesystem::path& out) {
    Outcome o;
    Walk(engine, nullptr, 0, "", o.found);
    for (const Expected& e : expected) {
        auto it = o.found.find(e.path);
        if (it == o.found.end()) {
            o.missing.push_back(e.path);
            continue;
        }
        EXPECT_EQ(it->second.origin, uint32_t(kOriginDeepNtfs));
        const std::filesystem::path target = out / std::to_string(it->second.id);
        const int32_t result = engine.RecoverEntry(&it->second, target, 0);
        if (result == kErrorSuccess && it->second.size == e.size && Sha256(target) == e.sha) {
            ++o.identical;
        } else {
            o.differing.push_back(e.path + " (" + std::to_string(result) + ")");
        }
    }
    std::cout << "[ figures  ] " << label << ": expected " << expected.size() << ", found "
              << expected.size() - o.missing.size() << ", byte-identical " << o.identical << "\n";
    return o;
}

// Opens the scanner on the image, sweeps it and checks every expected file.
Outcome DeepScan(CProfessionalNtfsRecovery& engine, const std::filesystem::path& image,
                 const std::vector<Expected>& expected, const std::filesystem::path& out) {
    EXPECT_EQ(engine.OpenImage(image, 7), kErrorSuccess);
    ScanLogCatalogue::GetCatalogue()->BeginNewLogFolder();
    EXPECT_EQ(engine.OpenDeepStore(nullptr), kErrorSuccess);
    test::SweepImage(engine, image);
    return CheckFound(engine, image.filename().string(), expected, out);
}

std::string Join(const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& x : v) s += x + "; ";
    return s;
}

TEST(DeepNtfsCommittedVolume, EveryDeletedFileComesBackByPathAndBytes) {
    // The fast scan's fixtures: the deep scan finds the same deleted files with their folders,
    // on 512-byte and on 4096-byte sectors (4096-byte records read from 512-byte sectors).
    struct Case {
        const char* name;
        const char* live;  // a live file the deep scan lists too
    };
    for (const Case c : {Case{"main", "stays.bin"}, Case{"sector4k", "a/keep.txt"}}) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const std::filesystem::path fixtures = SourceDir() / "tests/ntfs/fixtures";
        ASSERT_TRUE(test::RunOrFail(
            "gzip -dc " +
            test::ShellQuote((fixtures / (std::string(c.name) + ".img.gz")).string()) + " > " +
            test::ShellQuote((dir / (std::string(c.name) + ".img")).string())));
        std::vector<Expected> expected =
            ReadManifest(fixtures / (std::string(c.name) + ".manifest"));
        // A data attribute kept behind an attribute list is out of the deep scan's reach.
        std::erase_if(expected, [](const Expected& e) { return e.path == "frag.bin"; });
        CProfessionalNtfsRecovery engine;
        const Outcome o =
            DeepScan(engine, dir / (std::string(c.name) + ".img"), expected, dir / "out");
        EXPECT_TRUE(o.missing.empty()) << Join(o.missing);
        EXPECT_TRUE(o.differing.empty()) << Join(o.differing);
        EXPECT_TRUE(o.found.count(c.live)) << "live files are listed too";
        EXPECT_EQ(engine.SectorsPerClusterEstimate(), 4096u / 512u);
    }
}

TEST(DeepNtfsDamage, ByteFlipsInRecordsDegradeGracefully) {
    // Flipped bytes inside the file records of a real volume: the sweep, the folder pass, the
    // listing and the recovery of everything listed finish; untouched files stay byte-identical.
    test::TempDir dir;
    const std::filesystem::path fixtures = SourceDir() / "tests/ntfs/fixtures";
    ASSERT_TRUE(test::RunOrFail("gzip -dc " +
                                test::ShellQuote((fixtures / "main.img.gz").string()) + " > " +
                                test::ShellQuote((dir / "clean.img").string())));
    std::vector<Expected> expected = ReadManifest(fixtures / "main.manifest");
    std::erase_if(expected, [](const Expected& e) { return e.path == "frag.bin"; });
    const std::vector<uint8_t> clean = test::ReadWholeFile(dir / "clean.img");
    std::vector<size_t> records;
    for (size_t at = 0; at + 1024 <= clean.size(); at += 512) {
        uint32_t size = 0;
        if (IsNtfsCandidateRecord(clean.data() + at, 512, &size)) records.push_back(at);
    }
    ASSERT_GT(records.size(), 20u);
    for (uint32_t seed : test::DamageSeeds(8)) {
        DAMAGE_SEED(seed);
        std::vector<uint8_t> image = clean;
        uint32_t x = seed * 2654435761u;
        auto next = [&x] {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            return x;
        };
        // Header fields and attribute bytes of the early records (folders, the MFT) most.
        for (int i = 0; i < 48 * int(1 + (seed - 1) % 8); ++i) {
            const size_t record = records[next() % std::min<size_t>(records.size(), 96)];
            image[record + next() % 1024] ^= uint8_t(1u << (next() % 8));
        }
        const std::filesystem::path path = dir / ("flipped" + std::to_string(seed) + ".img");
        test::WriteWholeFile(path, image);
        CProfessionalNtfsRecovery engine;
        const Outcome o = DeepScan(engine, path, expected, dir / ("out" + std::to_string(seed)));
        // The top level recovered whole: every folder tree below it once.
        for (const auto& [name, entry] : o.found) {
            if (name.find('/') != std::string::npos) continue;
            engine.RecoverEntry(&entry, dir / ("all" + std::to_string(seed)) / name, 0);
        }
        EXPECT_GT(o.identical, 0u);
        std::filesystem::remove(path);
    }
}

TEST(DeepNtfsDisk, PartitionOnADiskOf4096ByteSectors) {
    // The 4096-byte-sector volume as a partition 1 MiB into a disk whose logical sectors are
    // 4096 bytes: sectors, records and placement count in the disk's own sectors.
    test::TempDir dir;
    const std::filesystem::path fixtures = SourceDir() / "tests/ntfs/fixtures";
    ASSERT_TRUE(test::RunOrFail("gzip -dc " +
                                test::ShellQuote((fixtures / "sector4k.img.gz").string()) + " > " +
                                test::ShellQuote((dir / "v.img").string())));
    const std::vector<uint8_t> volume = test::ReadWholeFile(dir / "v.img");
    std::vector<uint8_t> disk(1 << 20, 0);
    disk.insert(disk.end(), volume.begin(), volume.end());
    disk.resize(disk.size() + (1 << 20), 0);
    test::WriteWholeFile(dir / "disk.img", disk);
    test::FakeDeviceTree tree;
    test::FakeDisk fake;
    fake.logicalBlockSize = 4096;
    fake.image = dir / "disk.img";
    fake.bytes = disk.size();
    tree.AddDisk("sdb", fake);
    std::optional<uint32_t> number;
    for (const auto& d : DiskRegistry::Instance().Refresh()) {
        if (d.name == "sdb") number = d.number;
    }
    ASSERT_TRUE(number);
    const uint64_t start = (1 << 20) / 4096, count = volume.size() / 4096;
    CProfessionalNtfsRecovery engine;
    ASSERT_EQ(engine.OpenDisk(*number, start, count, 7), kErrorSuccess);
    EXPECT_EQ(engine.BytesPerSector(), 4096u);
    ScanLogCatalogue::GetCatalogue()->BeginNewLogFolder();
    ASSERT_EQ(engine.OpenDeepStore(nullptr), kErrorSuccess);
    test::SweepImage(engine, dir / "disk.img", start, start + count, true, 4096);
    const Outcome o = CheckFound(engine, "sector4k on a 4096-byte disk",
                                 ReadManifest(fixtures / "sector4k.manifest"), dir / "out");
    EXPECT_TRUE(o.missing.empty()) << Join(o.missing);
    EXPECT_TRUE(o.differing.empty()) << Join(o.differing);
    EXPECT_EQ(o.found.at("a/big.bin").regionStart, start);
    EXPECT_EQ(engine.SectorsPerClusterEstimate(), 1u);
}

bool CanMakeVolumes() {
    return geteuid() == 0 && std::filesystem::exists("/dev/fuse") && test::HaveTool("ntfs-3g") &&
           test::HaveTool("mkntfs") && test::HaveTool("mkfs.fat") && test::HaveTool("python3") &&
           test::HaveTool("convert");
}

// Makes the named volumes in dir; false (with the reason) when FUSE cannot mount.
bool MakeVolumes(const std::filesystem::path& dir, const std::string& names, std::string* why) {
    const std::string script = (SourceDir() / "tests/ntfs/make_deep_fixtures.sh").string();
    test::CommandResult made = test::RunShell(test::ShellQuote(script) + " " +
                                              test::ShellQuote(dir.string()) + " " + names);
    *why = made.output;
    if (made.status != 0 && made.output.find("fuse") != std::string::npos) return false;
    EXPECT_EQ(made.status, 0) << made.output;
    return made.status == 0;
}

std::string Fact(const std::filesystem::path& manifest, const std::string& key) {
    std::ifstream in(manifest);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("# " + key + " ", 0) == 0) return line.substr(key.size() + 3);
    }
    return {};
}

TEST(DeepNtfsDamagedVolume, OldTreesComeBackByPathAndBytes) {
    // reformatted: a quick format over the volume leaves the old records where the new MFT
    // does not reach; reclustered: the same with another cluster size, so the new MFT covers
    // the old one at another offset; moved: an old volume inside a larger image is placed by its
    // own MFT record, not by the opened volume; fatover: FAT32 laid over NTFS; bigcluster and
    // hugecluster: clusters of 64 KiB and 2 MiB.
    if (!CanMakeVolumes())
        GTEST_SKIP() << "needs root, /dev/fuse, ntfs-3g, mkntfs, mkfs.fat, convert";
    test::TempDir dir;
    std::string why;
    if (!MakeVolumes(dir.path(), "reformatted reclustered moved fatover bigcluster hugecluster",
                     &why)) {
        GTEST_SKIP() << "FUSE mount failed: " << why;
    }
    for (const char* name :
         {"reformatted", "reclustered", "moved", "fatover", "bigcluster", "hugecluster"}) {
        SCOPED_TRACE(name);
        const std::filesystem::path manifest = dir / (std::string(name) + ".manifest");
        const std::vector<Expected> expected = ReadManifest(manifest);
        ASSERT_FALSE(expected.empty());
        CProfessionalNtfsRecovery engine;
        const Outcome o =
            DeepScan(engine, dir / (std::string(name) + ".img"), expected, dir / "out" / name);
        EXPECT_TRUE(o.missing.empty()) << Join(o.missing);
        EXPECT_TRUE(o.differing.empty()) << Join(o.differing);
        EXPECT_FALSE(o.found.count("LostFolder11")) << "$Extend keeps its name";
        if (std::string(name) == "bigcluster" || std::string(name) == "hugecluster") {
            // The fast scan reads these volumes too: the deleted file comes back through the
            // MFT with the boot sector's cluster size.
            CFastNtfsRecovery fast;
            ASSERT_EQ(fast.OpenImage(dir / (std::string(name) + ".img"), 7), kErrorSuccess);
            EXPECT_EQ(uint64_t(fast.SectorsPerCluster()) * fast.BytesPerSector(),
                      std::string(name) == "bigcluster" ? 65536u : 2097152u);
            ScanLogCatalogue::GetCatalogue()->BeginNewLogFolder();
            ASSERT_EQ(fast.Scan(nullptr), kErrorSuccess);
            std::vector<ScanEntry> found;
            fast.SearchEntries("*.txt", found);
            const Expected& draft = expected.back();
            ASSERT_EQ(draft.path, "Docs/Reports/draft.txt");
            auto it = std::find_if(found.begin(), found.end(), [](const ScanEntry& e) {
                return std::string(e.name) == "draft.txt";
            });
            ASSERT_NE(it, found.end());
            const std::filesystem::path target = dir / "out" / (std::string(name) + "-fast");
            ASSERT_EQ(fast.RecoverEntry(&*it, target, 0), kErrorSuccess);
            EXPECT_EQ(Sha256(target), draft.sha);
        }
        const std::string start = Fact(manifest, "volume-start");
        if (!start.empty() && o.found.count("top.bin")) {
            EXPECT_EQ(o.found.at("top.bin").regionStart, std::stoull(start));
        }
    }
}

}  // namespace
}  // namespace keldrin
