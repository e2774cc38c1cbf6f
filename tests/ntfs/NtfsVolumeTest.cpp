// Real volumes made by mkntfs and filled through ntfs-3g (tests/ntfs/make_fixtures.sh): the
// committed compressed images always, freshly made ones where FUSE is available. Every deleted
// file the manifest names must be found at its path and recovered byte for byte.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "Fixtures.h"
#include "TempDir.h"
#include "engine/ScanLogCatalogue.h"
#include "ntfs/CFastNtfsRecovery.h"
#include "platform/Errors.h"

namespace keldrin {
namespace {

// One manifest line: the hex SHA-256 of the file's bytes, its size, then its path from the volume
// root, read to the end of the line so it may hold spaces.
struct Expected {
    std::string sha, path;
    uint64_t size;
};

// The environment variable overrides the compiled-in source root, so the fixtures and
// make_fixtures.sh are still found when the binary runs from another tree.
std::filesystem::path SourceDir() {
    const char* s = std::getenv("KELDRIN_SOURCE_DIR");
    return s ? std::filesystem::path(s) : std::filesystem::path(KELDRIN_NTFS_SOURCE_DIR);
}

// Keeps the first 64 characters of sha256sum's output, the hex digest; if the command fails, the
// shorter text simply fails to match the manifest hash.
std::string Sha256(const std::filesystem::path& p) {
    test::CommandResult r = test::RunShell("sha256sum " + test::ShellQuote(p.string()));
    return r.output.substr(0, 64);
}

// Depth-first walk that records each entry under its slash-joined path, starting from folder ==
// nullptr for the root; keyHigh is 0 there and rises by one per level, as ListChildren is given
// it.
void Walk(CFastNtfsRecovery& engine, const ScanEntry* folder, uint32_t keyHigh,
          const std::string& prefix, std::map<std::string, ScanEntry>& out) {
    std::vector<ScanEntry> children;
    // ASSERT in a void helper returns only from this call, so a failed listing stops this branch
    // while gtest still records the fatal failure.
    ASSERT_EQ(engine.ListChildren(folder, keyHigh, children), kErrorSuccess);
    for (const ScanEntry& c : children) {
        const std::string path = prefix + c.name;
        // A second entry with the same path overwrites the first, so of two same-named siblings
        // only the one listed last is checked.
        out[path] = c;
        if (c.isFolder) Walk(engine, &c, keyHigh + 1, path + "/", out);
    }
}

// Parses the manifest, scans the image, walks the whole tree, then checks that every expected file
// is found, sized, hashed and placed correctly, that every '#' fact holds, and, if ntfsundelete is
// installed, that both tools list the same deleted files.
void CheckVolume(const std::filesystem::path& image, const std::filesystem::path& manifest,
                 const std::filesystem::path& work) {
    std::vector<Expected> expected;
    std::vector<std::string> facts;
    std::ifstream in(manifest);
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        if (line[0] == '#') {
            // A fact line drops its first two characters, the '#' and a space; for example "#
            // reused-record 12" becomes kind "reused-record" and value "12" below.
            facts.push_back(line.substr(2));
            continue;
        }
        std::istringstream s(line);
        Expected e;
        s >> e.sha >> e.size;
        std::getline(s >> std::ws, e.path);
        expected.push_back(e);
    }
    // An empty or unreadable manifest fails here instead of passing with nothing checked.
    ASSERT_FALSE(expected.empty());

    CFastNtfsRecovery engine;
    ASSERT_EQ(engine.OpenImage(image, 3), kErrorSuccess);
    ScanLogCatalogue::GetCatalogue()->BeginNewLogFolder();
    // The value stays -1 if the callback never fires, so the check after the scan tells a missing
    // report apart from a final report that falls short of 100.
    int last = -1;
    // The callback stores each report's units through the context pointer and returns 0 so the
    // scan continues; the cancel test below shows that returning kCancelCode stops it. The
    // trailing 100 is the scale the final report must reach.
    engine.SetProgressCallback(
        [](void* c, int32_t units, int32_t, int32_t, uint64_t, uint64_t, uint64_t,
           int32_t) -> int32_t {
            *static_cast<int*>(c) = units;
            return 0;
        },
        nullptr, &last, 100);
    ASSERT_EQ(engine.Scan(nullptr), kErrorSuccess);
    EXPECT_EQ(last, 100);
    std::map<std::string, ScanEntry> found;
    Walk(engine, nullptr, 0, "", found);

    for (const Expected& e : expected) {
        auto it = found.find(e.path);
        ASSERT_NE(it, found.end()) << "not found: " << e.path;
        EXPECT_EQ(it->second.size, e.size) << e.path;
        // Each recovered file is named after its entry's firstCluster, the same value compared
        // with ntfsundelete's inode numbers below.
        const std::filesystem::path out = work / "out" / std::to_string(it->second.firstCluster);
        ASSERT_EQ(engine.RecoverEntry(&it->second, out, 0), kErrorSuccess) << e.path;
        EXPECT_EQ(Sha256(out), e.sha) << e.path;
        std::string folder;
        // The expected folder is the manifest path up to and including its last slash: "a/b/c.txt"
        // gives "a/b/", and "c.txt" at the root gives "".
        engine.GetEntryPath(&it->second, folder, 260);
        const size_t slash = e.path.rfind('/');
        EXPECT_EQ(folder, slash == std::string::npos ? "" : e.path.substr(0, slash + 1));
    }
    for (const std::string& fact : facts) {
        std::istringstream s(fact);
        std::string kind, value;
        s >> kind >> value;
        // A reused-record fact names a folder path built by appending the value to "LostFolder";
        // for example, value 12 looks up "LostFolder12", and that entry must report contentOk 0.
        if (kind == "reused-record") {
            auto it = found.find("LostFolder" + value);
            ASSERT_NE(it, found.end()) << fact;
            EXPECT_EQ(it->second.contentOk, 0u);  // a FILE record that now holds a file
        } else if (kind == "dos-name") {
            for (const auto& [path, entry] : found) EXPECT_NE(std::string(entry.name), value);
        } else if (kind == "fragmented") {
            RunList runs;
            ASSERT_EQ(engine.ReadRecordRuns(found[value].entrySector, 0x80, runs), kErrorSuccess);
            EXPECT_GT(runs.size(), 150u) << "the fragmented file's data attribute is long";
        }
    }

    // ntfsundelete, run side by side, lists the same deleted files.
    if (test::HaveTool("ntfsundelete")) {
        test::CommandResult r =
            test::RunShell("ntfsundelete --scan --force " + test::ShellQuote(image.string()));
        std::set<uint32_t> theirs, ours;
        std::istringstream lines(r.output);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream s(line);
            uint32_t inode;
            std::string flags;
            if (!(s >> inode >> flags) || flags.empty() || flags[0] != 'F') continue;
            if (line.find("<none>") != std::string::npos) continue;
            theirs.insert(inode);
        }
        for (const auto& [path, entry] : found) {
            if (!entry.isFolder) ours.insert(entry.firstCluster);
        }
        EXPECT_EQ(ours, theirs);
    }
}

// Decompresses a committed image into a temporary folder and checks it against the manifest beside
// it; recovered files also go into that folder.
void CheckCommitted(const std::string& name) {
    test::TempDir dir;
    const std::filesystem::path fixtures = SourceDir() / "tests/ntfs/fixtures";
    ASSERT_TRUE(test::RunOrFail("gzip -dc " +
                                test::ShellQuote((fixtures / (name + ".img.gz")).string()) + " > " +
                                test::ShellQuote((dir / "v.img").string())));
    CheckVolume(dir / "v.img", fixtures / (name + ".manifest"), dir.path());
}

TEST(NtfsCommittedVolume, DeletedFilesRecoverByteIdentical) {
    CheckCommitted("main");
}
TEST(NtfsCommittedVolume, FourKilobyteSectorVolumeRecovers) {
    CheckCommitted("sector4k");
}

TEST(NtfsFreshVolume, VolumesMadeNowRecoverByteIdentical) {
    // Building fresh volumes mounts through FUSE, so this test is skipped unless every
    // prerequisite is present.
    if (geteuid() != 0 || !std::filesystem::exists("/dev/fuse") || !test::HaveTool("ntfs-3g") ||
        !test::HaveTool("mkntfs") || !test::HaveTool("python3")) {
        GTEST_SKIP() << "needs root, /dev/fuse, ntfs-3g, mkntfs and python3 to build NTFS volumes";
    }
    test::TempDir dir;
    const std::string script = (SourceDir() / "tests/ntfs/make_fixtures.sh").string();
    test::CommandResult made =
        test::RunShell(test::ShellQuote(script) + " " + test::ShellQuote((dir / "fx").string()));
    // A build failure whose output mentions fuse is a skip, because the mount itself is
    // unavailable; any other failure fails the test.
    if (made.status != 0 && made.output.find("fuse") != std::string::npos) {
        GTEST_SKIP() << "FUSE mount failed: " << made.output;
    }
    ASSERT_EQ(made.status, 0) << made.output;
    for (const std::string name : {"main", "sector4k"}) {
        ASSERT_TRUE(test::RunOrFail("gzip -dc " +
                                    test::ShellQuote((dir / "fx" / (name + ".img.gz")).string()) +
                                    " > " + test::ShellQuote((dir / (name + ".img")).string())));
        // Each volume gets its own work folder, so recovered files from the two images never
        // collide.
        CheckVolume(dir / (name + ".img"), dir / "fx" / (name + ".manifest"), dir / name);
    }
}

TEST(NtfsCommittedVolume, ProgressRisesToOneHundredWithoutAnEstimateInTheFirstSeconds) {
    test::TempDir dir;
    const std::filesystem::path fixtures = SourceDir() / "tests/ntfs/fixtures";
    ASSERT_TRUE(test::RunOrFail("gzip -dc " +
                                test::ShellQuote((fixtures / "main.img.gz").string()) + " > " +
                                test::ShellQuote((dir / "v.img").string())));
    struct Report {
        int32_t units, scale, secondsLeft;
    };
    // With scale 90 every report must still carry 90 as its scale, yet the final units must still
    // be 100, so scale does not bound units.
    for (int32_t scale : {100, 90}) {
        CFastNtfsRecovery engine;
        ASSERT_EQ(engine.OpenImage(dir / "v.img", 3), kErrorSuccess);
        ScanLogCatalogue::GetCatalogue()->BeginNewLogFolder();
        std::vector<Report> reports;
        engine.SetProgressCallback(
            [](void* c, int32_t units, int32_t scale, int32_t secondsLeft, uint64_t, uint64_t,
               uint64_t, int32_t) -> int32_t {
                static_cast<std::vector<Report>*>(c)->push_back({units, scale, secondsLeft});
                return 0;
            },
            nullptr, &reports, scale);
        ASSERT_EQ(engine.Scan(nullptr), kErrorSuccess);
        ASSERT_GE(reports.size(), 2u) << "one report per chunk and a final one";
        for (size_t i = 0; i < reports.size(); ++i) {
            EXPECT_EQ(reports[i].scale, scale);
            // The volume is small enough that the scan ends before any time estimate is given, so
            // every report's secondsLeft must be -1.
            EXPECT_EQ(reports[i].secondsLeft, -1);
            if (i > 0) {
                EXPECT_GE(reports[i].units, reports[i - 1].units);
            }
        }
        EXPECT_EQ(reports.back().units, 100);
    }
}

// The recovery window puts a chosen folder into a category folder, deeper than it lies on the
// volume; a folder can also be chosen from deep in the tree and written to the top of the
// destination. Either way its whole subtree comes along.
TEST(NtfsCommittedVolume, FolderRecoveredAtAnotherDepthKeepsItsWholeSubtree) {
    test::TempDir dir;
    const std::filesystem::path fixtures = SourceDir() / "tests/ntfs/fixtures";
    ASSERT_TRUE(test::RunOrFail("gzip -dc " +
                                test::ShellQuote((fixtures / "main.img.gz").string()) + " > " +
                                test::ShellQuote((dir / "v.img").string())));
    // Maps each manifest path to its hash; fact lines are skipped here.
    std::map<std::string, std::string> shaOf;
    std::ifstream manifest(fixtures / "main.manifest");
    for (std::string line; std::getline(manifest, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream s(line);
        Expected e;
        s >> e.sha >> e.size;
        std::getline(s >> std::ws, e.path);
        shaOf[e.path] = e.sha;
    }
    CFastNtfsRecovery engine;
    ASSERT_EQ(engine.OpenImage(dir / "v.img", 3), kErrorSuccess);
    ScanLogCatalogue::GetCatalogue()->BeginNewLogFolder();
    ASSERT_EQ(engine.Scan(nullptr), kErrorSuccess);
    std::map<std::string, ScanEntry> found;
    Walk(engine, nullptr, 0, "", found);

    const std::filesystem::path out = dir / "out";
    // Both recoveries use the separator count of out as their base, so "gone" is written one level
    // deeper, under others/, and "live/inner" lands directly under out.
    const uint32_t base = CountPathSeparators(out.string());
    ASSERT_EQ(engine.RecoverEntry(&found.at("gone"), out / "others" / "gone", base), 0);
    ASSERT_EQ(engine.RecoverEntry(&found.at("live/inner"), out / "inner", base), 0);
    // Each pair maps where a file is written to the manifest path whose hash it must have.
    const std::pair<const char*, const char*> expected[] = {
        {"others/gone/y.txt", "gone/y.txt"},         {"others/gone/sub/x.bin", "gone/sub/x.bin"},
        {"others/gone/sub/z.txt", "gone/sub/z.txt"}, {"inner/deep.bin", "live/inner/deep.bin"},
        {"inner/small.txt", "live/inner/small.txt"},
    };
    for (const auto& [written, original] : expected) {
        EXPECT_EQ(Sha256(out / written), shaOf.at(original)) << written;
    }
}

// The callback cancels at its first report. Scan then returns kCancelCode, yet the root already
// lists tiny.txt with no folders at all, so the file pass has run and the folder pass has not.
TEST(NtfsCommittedVolume, CancelStopsTheScanBeforeTheFolderPass) {
    test::TempDir dir;
    const std::filesystem::path fixtures = SourceDir() / "tests/ntfs/fixtures";
    ASSERT_TRUE(test::RunOrFail("gzip -dc " +
                                test::ShellQuote((fixtures / "main.img.gz").string()) + " > " +
                                test::ShellQuote((dir / "v.img").string())));
    CFastNtfsRecovery engine;
    ASSERT_EQ(engine.OpenImage(dir / "v.img", 3), kErrorSuccess);
    ScanLogCatalogue::GetCatalogue()->BeginNewLogFolder();
    engine.SetProgressCallback([](void*, int32_t, int32_t, int32_t, uint64_t, uint64_t, uint64_t,
                                  int32_t) -> int32_t { return kCancelCode; },
                               nullptr, nullptr, 100);
    EXPECT_EQ(engine.Scan(nullptr), kCancelCode);
    std::vector<ScanEntry> root;
    ASSERT_EQ(engine.ListChildren(nullptr, 0, root), kErrorSuccess);
    bool tiny = false;
    for (const ScanEntry& e : root) {
        EXPECT_EQ(e.isFolder, 0u) << e.name;  // no folder pass ran
        tiny |= std::string(e.name) == "tiny.txt";
    }
    EXPECT_TRUE(tiny);
}

}  // namespace
}  // namespace keldrin
