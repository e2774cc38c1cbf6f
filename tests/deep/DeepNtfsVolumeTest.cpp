// The deep scan of a real NTFS volume (the committed fixture made by mkntfs and ntfs-3g): the
// deleted files come back through the engine by path and bytes, and when the whole region is
// swept the files both the fast and the deep NTFS scans find are listed once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "DeepFixture.h"
#include "FatFixture.h"
#include "Fixtures.h"
#include "platform/Errors.h"

namespace keldrin::test {
namespace {

struct Expected {
    std::string sha, path;
    uint64_t size = 0;
};

std::filesystem::path SourceDir() {
    const char* s = std::getenv("KELDRIN_SOURCE_DIR");
    return s ? std::filesystem::path(s) : std::filesystem::path();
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

using DeepNtfsVolume = DeepTest;

TEST_F(DeepNtfsVolume, DeletedFilesComeBackOnceByPathAndBytes) {
    const std::filesystem::path fixtures = SourceDir() / "tests/ntfs/fixtures";
    if (!std::filesystem::exists(fixtures / "main.img.gz")) GTEST_SKIP() << "no NTFS fixture";
    const auto image = dir_ / "main.img";
    ASSERT_TRUE(RunOrFail("gzip -dc " + ShellQuote((fixtures / "main.img.gz").string()) + " > " +
                          ShellQuote(image.string())));
    std::vector<Expected> expected = ReadManifest(fixtures / "main.manifest");
    ASSERT_FALSE(expected.empty());

    for (bool whole : {false, true}) {
        SCOPED_TRACE(whole ? "whole region" : "free space");
        UseFreshCatalogue();
        DeepEngine engine = OpenDeep(image);
        ASSERT_NE(engine.deep, nullptr);
        engine->SetWholeRegion(whole);
        ASSERT_EQ(engine->Scan(nullptr), 0);
        // Swept whole, the deep NTFS scan finds the volume's records too: its root lists them.
        std::vector<ScanEntry> root;
        ASSERT_EQ(engine->ListChildren(nullptr, 0, root), 0);
        EXPECT_EQ(std::any_of(root.begin(), root.end(),
                              [](const ScanEntry& e) { return e.origin == kOriginDeepNtfs; }),
                  whole);
        std::vector<ScanEntry> all;
        ASSERT_EQ(engine->SearchEntries("*.other|*.txt|*.bin|*.jpg|*.doc", all), 1);
        std::map<std::string, ScanEntry> byPath;
        for (const ScanEntry& e : all) {
            std::string folder;
            ASSERT_EQ(engine->GetEntryPath(&e, folder, 4096), 0);
            const std::string path = folder + std::string(e.name, strnlen(e.name, sizeof(e.name)));
            EXPECT_TRUE(byPath.emplace(path, e).second) << path << " listed twice";
        }
        for (const Expected& x : expected) {
            auto it = byPath.find(x.path);
            if (it == byPath.end()) {
                ADD_FAILURE() << x.path << " not found";
                continue;
            }
            EXPECT_EQ(it->second.origin, whole ? it->second.origin : uint32_t(kOriginFastNtfs));
            const auto target = dir_ / "out" / std::to_string(it->second.id);
            std::filesystem::create_directories(target.parent_path());
            EXPECT_EQ(RecoverBytes(*engine.deep, it->second, target).size(), x.size) << x.path;
            EXPECT_EQ(RunShell("sha256sum " + ShellQuote(target.string())).output.substr(0, 64),
                      x.sha)
                << x.path;
        }
    }
}

}  // namespace
}  // namespace keldrin::test
