/*
 * Helpers for the deep-scan tests. Pictures come from ImageMagick's convert, and images are
 * zero-filled buffers with files copied in at chosen sectors. The progress recorder can return the
 * cancel code on a chosen sweep report. Engines come from the factory and are cast to the deep
 * engine, and search results are gathered by name. Each test gets a fresh catalogue under its own
 * XDG_DATA_HOME.
 */
#include "DeepFixture.h"

#include <cstring>

#include "FatFixture.h"
#include "Fixtures.h"
#include "engine/Factory.h"
#include "engine/ScanLogCatalogue.h"
#include "engine/ScanStore.h"
#include "platform/Errors.h"
#include "storage/SectorDeviceTesting.h"

namespace keldrin::test {

std::vector<uint8_t> MakePicture(const std::string& kind, int seed, int width, int height) {
    TempDir folder;
    const std::filesystem::path out = folder / ("out." + kind);
    const std::string command = "convert -seed " + std::to_string(seed) + " -size " +
                                std::to_string(width) + "x" + std::to_string(height) +
                                " plasma:fractal -quality 92 " + kind + ":" +
                                ShellQuote(out.string());
    // If the command fails the picture is empty, so the file placed from it holds no bytes.
    if (!RunOrFail(command)) return {};
    return ReadWholeFile(out);
}

void WriteImage(const std::filesystem::path& path, uint64_t sectors,
                const std::vector<PlacedFile>& files) {
    std::vector<uint8_t> image(size_t(sectors) * 512, 0);
    for (const PlacedFile& file : files) {
        // A failed ASSERT here leaves WriteImage without writing the file. For example, 3000 bytes
        // at sector 1900 end at 1900*512+3000 = 975800, within 8192 sectors (4194304 bytes).
        ASSERT_LE(file.sector * 512 + file.bytes.size(), image.size());
        std::memcpy(image.data() + file.sector * 512, file.bytes.data(), file.bytes.size());
    }
    WriteWholeFile(path, image);
}

std::string CarvedName(const PlacedFile& file) {
    return std::to_string(file.sector) + "." + file.extension;
}

int32_t ProgressLog::Callback(void* context, int32_t units, int32_t scale, int32_t, uint64_t done,
                              uint64_t total, uint64_t files, int32_t) {
    auto* log = static_cast<ProgressLog*>(context);
    log->calls.push_back({units, scale, done, total, files});
    // Only sweep reports (scale 90) are counted. With cancelAt 4 the fourth sweep report answers
    // kCancelCode and later ones answer 0; cancelAt 0 never cancels.
    if (scale == 90) ++log->sweepCalls;
    return log->cancelAt != 0 && log->sweepCalls == log->cancelAt ? kCancelCode : 0;
}

DeepEngine OpenDeep(const std::filesystem::path& image) {
    DeepEngine engine;
    engine.owner = OpenImageRecovery(image, 1, 1);
    // The cast yields null if the factory made another engine; owner still holds it either way.
    engine.deep = dynamic_cast<CProfessionalRecovery*>(engine.owner.get());
    EXPECT_NE(engine.deep, nullptr);
    return engine;
}

std::map<std::string, ScanEntry> SearchAll(IFileRecoveryParse& engine) {
    const std::string all = std::string(kImageTypes) + "|" + kAudioTypes + "|" + kDocumentTypes +
                            "|" + kVideoTypes + "|" + kArchiveTypes + "|*.other";
    std::vector<ScanEntry> found;
    EXPECT_EQ(engine.SearchEntries(all, found), 1);
    std::map<std::string, ScanEntry> byName;
    for (const ScanEntry& e : found) {
        byName[std::string(e.name, strnlen(e.name, sizeof(e.name)))] = e;
    }
    // The map keeps one entry per name, so a smaller map means some name came back twice.
    EXPECT_EQ(byName.size(), found.size()) << "a name listed twice";
    return byName;
}

std::vector<std::string> NamesOf(const std::map<std::string, ScanEntry>& entries) {
    std::vector<std::string> names;
    for (const auto& [name, entry] : entries) names.push_back(name);
    return names;
}

std::vector<std::string> RootNames(IFileRecoveryParse& engine) {
    std::vector<ScanEntry> root;
    EXPECT_EQ(engine.ListChildren(nullptr, 0, root), 0);
    std::vector<std::string> names;
    for (const ScanEntry& e : root) names.emplace_back(e.name, strnlen(e.name, sizeof(e.name)));
    return names;
}

void DeepTest::SetUp() {
    UseFreshCatalogue();
}

void DeepTest::TearDown() {
    // Read faults and the observer are process-wide, so they are cleared to keep one test's faults
    // out of the next.
    SetReadFaultsForTesting(nullptr);
    SetReadCallObserverForTesting(nullptr, nullptr);
    ScanLogCatalogue::ResetForTesting();
}

void DeepTest::UseFreshCatalogue() {
    ScanLogCatalogue::ResetForTesting();
    home_ = std::make_unique<TempDir>();
    // Overwrite is set, so each call replaces the folder chosen earlier.
    setenv("XDG_DATA_HOME", home_->path().c_str(), 1);
}

}  // namespace keldrin::test
