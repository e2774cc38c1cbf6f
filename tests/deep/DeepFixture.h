// Images for the deep scan: zero-filled regions with real picture files (ImageMagick) at chosen
// sectors, the deep engine made by the factory on them, and a progress recorder that can cancel.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "TempDir.h"
#include "deep/CProfessionalRecovery.h"
#include "engine/ScanEntry.h"

namespace keldrin::test {

// A picture made by ImageMagick: kind "jpg", "png" or "gif"; seed and size vary the content.
std::vector<uint8_t> MakePicture(const std::string& kind, int seed, int width, int height);

struct PlacedFile {
    uint64_t sector;
    std::vector<uint8_t> bytes;
    std::string extension;
};

// A zero-filled image of `sectors` 512-byte sectors holding the files at their sectors.
void WriteImage(const std::filesystem::path& path, uint64_t sectors,
                const std::vector<PlacedFile>& files);

// The name a carved file gets: "<sector>.<extension>".
std::string CarvedName(const PlacedFile& file);

struct ProgressRecord {
    int32_t units, scale;
    uint64_t done, total, files;
};

// Records every progress report; answers the cancel code on the sweep's report number cancelAt
// (1-based; the fast phase's reports are not counted).
struct ProgressLog {
    std::vector<ProgressRecord> calls;
    size_t sweepCalls = 0;
    size_t cancelAt = 0;
    static int32_t Callback(void* context, int32_t units, int32_t scale, int32_t secondsLeft,
                            uint64_t done, uint64_t total, uint64_t files, int32_t reserved);
};

// The factory's deep engine on an image (image number 1).
struct DeepEngine {
    std::unique_ptr<IFileRecoveryParse> owner;
    CProfessionalRecovery* deep = nullptr;
    CProfessionalRecovery* operator->() const { return deep; }
};
DeepEngine OpenDeep(const std::filesystem::path& image);

// Every entry of the merged search, by name.
std::map<std::string, ScanEntry> SearchAll(IFileRecoveryParse& engine);
std::vector<std::string> NamesOf(const std::map<std::string, ScanEntry>& entries);
// The root listing's names.
std::vector<std::string> RootNames(IFileRecoveryParse& engine);

// A fresh per-user data folder and catalogue per test; read faults cleared after each.
class DeepTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Another "machine": a fresh data folder and catalogue.
    void UseFreshCatalogue();

    TempDir dir_;
    std::unique_ptr<TempDir> home_;
};

}  // namespace keldrin::test
