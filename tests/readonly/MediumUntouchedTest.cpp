// Scanning, listing, searching, recovering and previewing through every engine leaves the image
// it reads byte for byte and time for time as it was, and opens it only through
// OpenMediumReadOnly. The volumes are made by the real tools and
// hold deleted files and folders, so every engine has something to copy out.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "FileSnapshot.h"
#include "Fixtures.h"
#include "OpenWatch.h"
#include "ScopedEnv.h"
#include "TempDir.h"
#include "engine/Factory.h"
#include "engine/ScanLogCatalogue.h"
#include "engine/ScanStore.h"
#include "platform/Errors.h"

namespace keldrin {
namespace {

using test::MediumOpenWatch;
using test::ShellQuote;
using test::Snapshot;
using test::Take;

// One volume to build: label names the test instance, tool is checked for before command runs, and
// command is run by a shell inside the test's temporary folder.
struct VolumeCase {
    const char* label;
    const char* tool;
    // Makes "v.img" in the current folder; {src} is the source tree.
    const char* command;
};

// Lets GoogleTest print the label, not the raw struct bytes, when it shows a failing parameter.
void PrintTo(const VolumeCase& volume, std::ostream* out) {
    *out << volume.label;
}

// Each command leaves deleted entries in v.img: the Fat16 case removes one picture and the whole
// "gone" folder after copying them in, the Fat32 case removes both files it copied, and the Ntfs
// case unpacks a ready image from the source tree.
const VolumeCase kVolumes[] = {
    {"Fat16", "mkfs.fat",
     "mkfs.fat -C -F 16 -s 1 -n RO v.img 8192 >/dev/null && export MTOOLS_SKIP_CHECK=1 && "
     "convert -size 64x64 plasma:fractal a.jpg && seq 1 3000 > a.txt && "
     "mmd -i v.img ::/DCIM ::/gone && mcopy -i v.img a.jpg ::/DCIM/IMG_0001.JPG && "
     "mcopy -i v.img a.jpg ::/DCIM/IMG_0002.JPG && mcopy -i v.img a.txt ::/gone/notes.txt && "
     "mcopy -i v.img a.txt ::/keep.txt && mdel -i v.img ::/DCIM/IMG_0002.JPG && "
     "mdeltree -i v.img ::/gone"},
    {"Fat32", "mkfs.fat",
     "mkfs.fat -C -F 32 -s 1 -n RO v.img 40000 >/dev/null && export MTOOLS_SKIP_CHECK=1 && "
     "convert -size 64x64 plasma:fractal a.png && seq 1 9000 > a.txt && "
     "mcopy -i v.img a.png ::/pic.png && mcopy -i v.img a.txt ::/big.txt && "
     "mdel -i v.img ::/pic.png ::/big.txt"},
    {"Ntfs", "gzip", "gzip -dc {src}/tests/ntfs/fixtures/main.img.gz > v.img"},
};

// The parameter pairs a volume with a deep flag of 0 or 1, which is passed straight to
// OpenImageRecovery.
class MediumUntouched : public ::testing::TestWithParam<std::tuple<VolumeCase, int>> {
protected:
    // Resetting both before and after keeps scan log state from one instance out of the next.
    void SetUp() override { ScanLogCatalogue::ResetForTesting(); }
    void TearDown() override { ScanLogCatalogue::ResetForTesting(); }
    test::TempDir dir_;
    // Declared after dir_ so the temporary folder exists when XDG_DATA_HOME is pointed inside it,
    // since members are built in declaration order.
    test::ScopedEnv home_{"XDG_DATA_HOME", (dir_ / "home").string()};
};

TEST_P(MediumUntouched, ScanListRecoverAndPreviewLeaveTheImageAsItWas) {
    const auto& [volume, deep] = GetParam();
    // Every case checks all three tools, so the Ntfs case is also skipped without mcopy or convert
    // even though its command uses only gzip.
    for (const char* tool : {volume.tool, "mcopy", "convert"}) {
        if (!test::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    const char* source = std::getenv("KELDRIN_SOURCE_DIR");
    std::string command = volume.command;
    // Only the first "{src}" (5 characters) is replaced, by the quoted source folder, or by "."
    // when KELDRIN_SOURCE_DIR is unset.
    if (const size_t at = command.find("{src}"); at != std::string::npos) {
        command.replace(at, 5, ShellQuote(source ? source : "."));
    }
    ASSERT_TRUE(test::RunOrFail("cd " + ShellQuote(dir_.path()) + " && " + command));
    const std::filesystem::path image = dir_ / "v.img";
    // Taken before any engine exists, so the comparison at the end covers everything the engine
    // did.
    const Snapshot before = Take(image);

    uint64_t recovered = 0;
    {
        MediumOpenWatch watch({image});
        auto engine = OpenImageRecovery(image, 1, deep);
        ASSERT_NE(engine, nullptr);
        ASSERT_EQ(engine->Scan(nullptr), kErrorSuccess);
        ASSERT_GT(engine->GetResultCount(), 0u);
        std::vector<ScanEntry> root;
        EXPECT_EQ(engine->ListChildren(nullptr, 0, root), kErrorSuccess);
        // Joins every type list with "|" and adds ".other", so the search is meant to reach files
        // of any kind.
        const std::string everything = std::string(kImageTypes) + "|" + kAudioTypes + "|" +
                                       kDocumentTypes + "|" + kVideoTypes + "|" + kArchiveTypes +
                                       "|.other";
        std::vector<ScanEntry> files;
        EXPECT_EQ(engine->SearchEntries(everything, files), 1);
        ASSERT_FALSE(files.empty());
        const std::filesystem::path out = dir_ / "out";
        std::filesystem::create_directories(out);
        // Counted once for the output folder and handed to every RecoverEntry call below.
        const uint32_t separators = CountPathSeparators(out.string());
        // Root entries are recovered only for their reads of the image; their results are not
        // checked or counted.
        for (const ScanEntry& entry : root) {
            engine->RecoverEntry(&entry, out / std::to_string(entry.id), separators);
        }
        // Each preview is asked for twice, once into this 1 MiB buffer with its full size as
        // capacity, and once with no buffer and zero capacity plus a path string; the results are
        // ignored because only the image's state matters here.
        std::vector<uint8_t> memory(1 << 20);
        for (const ScanEntry& entry : files) {
            const std::filesystem::path to = out / ("file" + std::to_string(entry.id));
            if (engine->RecoverEntry(&entry, to, separators) == kErrorSuccess) ++recovered;
            uint32_t capacity = uint32_t(memory.size());
            engine->ExtractPreview(&entry, nullptr, memory.data(), &capacity, nullptr, nullptr);
            std::string previewPath;
            capacity = 0;
            engine->ExtractPreview(&entry, &previewPath, nullptr, &capacity, nullptr, nullptr);
        }
        // The engine is destroyed while the watch is still active, so any open or close during
        // teardown is still seen before the watch is read.
        engine.reset();
        EXPECT_GT(watch.OpensThroughTheOpener(), 0u) << "the watch saw no open of the image";
        for (const std::string& fault : watch.Faults()) ADD_FAILURE() << fault;
    }
    EXPECT_GT(recovered, 0u);
    // Compared after the watch's scope has ended, against the snapshot taken before scanning.
    EXPECT_TRUE(Take(image) == before) << "the scanned image changed";
}

// Three volumes times two modes give six instances, named like "Fat16Fast" or "NtfsDeep".
INSTANTIATE_TEST_SUITE_P(Engines, MediumUntouched,
                         ::testing::Combine(::testing::ValuesIn(kVolumes), ::testing::Values(0, 1)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).label) +
                                    (std::get<1>(info.param) ? "Deep" : "Fast");
                         });

}  // namespace
}  // namespace keldrin
