// The deep engine over a fast engine of the test's making: one whose allocation map leaves two
// free runs, so that what the sweep reads and reports can be checked sector by sector.
#include <gtest/gtest.h>

#include <functional>

#include "DeepFixture.h"
#include "Fixtures.h"
#include "engine/ScanLogCatalogue.h"
#include "platform/Errors.h"
#include "storage/SectorDeviceTesting.h"

namespace keldrin::test {
namespace {

struct FreeRun {
    uint64_t start, length;  // 512-byte sectors of the region
};

// What the next fake engine made is like.
struct FakeSetup {
    std::vector<FreeRun> freeRuns;
    std::function<void()> onScan;  // run by the fast phase
};
FakeSetup g_setup;

// A file system with nothing to list, whose map leaves g_setup's runs free.
class FakeFastEngine final : public IFileRecoveryParse {
public:
    int32_t OpenImage(const std::filesystem::path&, uint16_t) override { return 0; }
    int32_t OpenDisk(uint32_t, uint64_t, uint64_t, uint16_t) override { return 0; }
    int32_t SetProgressCallback(ProgressCallback, CopyProgressCallback, void*, int32_t) override {
        return 0;
    }
    int32_t Scan(const char*) override {
        if (g_setup.onScan) g_setup.onScan();
        return 0;
    }
    int32_t ListChildren(const ScanEntry*, uint32_t, std::vector<ScanEntry>&) override { return 0; }
    int32_t ListSubtree(const ScanEntry*, uint32_t, uint32_t* count) override {
        *count = 0;
        return 0;
    }
    uint64_t GetResultCount() override { return 0; }
    int32_t GetEntryPath(const ScanEntry*, std::string& out, uint32_t) override {
        out.clear();
        return 0;
    }
    int32_t RecoverEntry(const ScanEntry*, const std::filesystem::path&, uint32_t) override {
        return kErrorInvalidParameter;
    }
    int32_t NextFreeRegion(uint64_t* position, uint64_t* length) override {
        *length = 0;
        for (const FreeRun& r : g_setup.freeRuns) {
            if (r.start + r.length > *position) {
                *position = std::max(*position, r.start);
                *length = r.start + r.length - *position;
                break;
            }
        }
        return 1;
    }
    int32_t SetStoreCallback(StoreCallback, void*) override { return 0; }
    int32_t SearchEntries(const std::string&, std::vector<ScanEntry>&) override { return 1; }
    int32_t BuildAllocationMap() override { return 0; }
    int32_t ExtractPreview(const ScanEntry*, std::string*, uint8_t*, uint32_t*, PreviewCallback,
                           void*) override {
        return kErrorInvalidParameter;
    }
};

std::unique_ptr<IFileRecoveryParse> MakeFake(const std::filesystem::path&, uint16_t, int32_t) {
    return std::make_unique<FakeFastEngine>();
}

constexpr uint64_t kImageSectors = 8192;
// 1000 free sectors in two runs; the first crosses the sweep's 1 MiB read edge at 2048.
const std::vector<FreeRun> kRuns = {{1800, 600}, {5000, 400}};

class DeepOverFakeFastEngine : public DeepTest {
protected:
    void SetUp() override {
        DeepTest::SetUp();
        g_setup = {kRuns, nullptr};
        files_ = {{1900, MakePicture("png", 3, 64, 48), "png"},   // inside the first run
                  {3000, MakePicture("png", 4, 64, 48), "png"}};  // in use: never read
        image_ = dir_ / "card.img";
        WriteImage(image_, kImageSectors, files_);
        engine_ = std::make_unique<CProfessionalRecovery>(FastEngineOpeners{nullptr, &MakeFake});
        ASSERT_EQ(engine_->OpenImage(image_, 1), 0);
    }
    void TearDown() override {
        engine_.reset();
        g_setup = {};
        DeepTest::TearDown();
    }
    std::vector<PlacedFile> files_;
    std::filesystem::path image_;
    std::unique_ptr<CProfessionalRecovery> engine_;
};

TEST_F(DeepOverFakeFastEngine, OnlyTheFreeRunsAreReadAndProgressReaches99Before100) {
    // Every sector outside the runs fails, so any read of one would be counted unreadable.
    ReadFaults faults;
    uint64_t from = 0;
    for (const FreeRun& r : kRuns) {
        faults.failingBytes.push_back({from * 512, r.start * 512});
        from = r.start + r.length;
    }
    faults.failingBytes.push_back({from * 512, kImageSectors * 512});
    SetReadFaultsForTesting(&faults);
    ProgressLog progress;
    engine_->SetProgressInterval(0);
    engine_->SetProgressCallback(&ProgressLog::Callback, nullptr, &progress, 100);
    ASSERT_EQ(engine_->Scan(nullptr), 0);
    SetReadFaultsForTesting(nullptr);

    const DeepScanReport& report = engine_->Report();
    EXPECT_TRUE(report.usedAllocationMap);
    EXPECT_EQ(report.sectorsTotal, 1000u);
    EXPECT_EQ(report.sectorsScanned, 1000u);
    EXPECT_EQ(report.unreadableSectors, 0u);
    EXPECT_TRUE(report.complete);
    EXPECT_EQ(NamesOf(SearchAll(*engine_)), std::vector<std::string>{"1900.png"});

    // The sweep's percentages never go back and end at 99; the last report is the final 100.
    int last = -1;
    uint64_t lastDone = 0;
    for (size_t i = 0; i + 1 < progress.calls.size(); ++i) {
        const ProgressRecord& p = progress.calls[i];
        if (p.scale != 90) continue;
        EXPECT_EQ(p.total, 1000u);
        const int percent = p.units * p.scale / 100;
        EXPECT_GE(percent, last);
        last = percent;
        lastDone = p.done;
    }
    EXPECT_EQ(last, 99);
    EXPECT_EQ(lastDone, 1000u);
    ASSERT_FALSE(progress.calls.empty());
    EXPECT_EQ(progress.calls.back().units, 100);
    EXPECT_EQ(progress.calls.back().scale, 100);
}

}  // namespace
}  // namespace keldrin::test
