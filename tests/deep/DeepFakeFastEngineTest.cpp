// The deep engine over a fast engine of the test's making: one whose allocation map leaves two
// free runs, so that what the sweep reads and reports can be checked sector by sector, and whose
// scan can spoil the log folder before the deep stores open.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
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

// The deep stores cannot be opened (a file stands where the log folder must be): the scan fails
// before reading anything instead of sweeping into stores that keep nothing.
TEST_F(DeepOverFakeFastEngine, LogFolderThatCannotHoldTheStoresFailsTheScanBeforeReading) {
    g_setup.onScan = [] {
        const std::filesystem::path folder =
            ScanLogCatalogue::GetCatalogue()->CurrentLogFolder().parent_path();
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder.parent_path());
        WriteWholeFile(folder, {'x'});
    };
    ReadFaults none;  // only to count the reads
    SetReadFaultsForTesting(&none);
    ProgressLog progress;
    engine_->SetProgressCallback(&ProgressLog::Callback, nullptr, &progress, 100);
    const int32_t result = engine_->Scan(nullptr);
    EXPECT_NE(result, 0);
    EXPECT_NE(result, kCancelCode);
    EXPECT_EQ(ReadCallsSinceFaultsSet(), 0);
    SetReadFaultsForTesting(nullptr);
    EXPECT_EQ(progress.sweepCalls, 0u);
    EXPECT_FALSE(engine_->Report().complete);
}

// The stores cannot be written when the sweep is done (the disk holding the logs is full, or
// here a file-size limit): the scan fails instead of reporting success over files it lost.
TEST_F(DeepOverFakeFastEngine, StoresThatCannotBeFlushedAfterTheSweepFailTheScan) {
    struct Limit {
        rlimit saved{};
        bool set = false;
        static int32_t OnProgress(void* context, int32_t, int32_t scale, int32_t, uint64_t,
                                  uint64_t, uint64_t, int32_t) {
            auto* self = static_cast<Limit*>(context);
            if (scale == 90 && !self->set) {
                // From here on no file grows past one byte.
                rlimit tiny = self->saved;
                tiny.rlim_cur = 1;
                self->set = setrlimit(RLIMIT_FSIZE, &tiny) == 0;
            }
            return 0;
        }
    } limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit.saved), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);  // a failed write, not a dead process
    engine_->SetProgressInterval(0);
    engine_->SetProgressCallback(&Limit::OnProgress, nullptr, &limit, 100);
    const int32_t result = engine_->Scan(nullptr);
    setrlimit(RLIMIT_FSIZE, &limit.saved);
    std::signal(SIGXFSZ, previous);
    ASSERT_TRUE(limit.set);
    EXPECT_NE(result, 0);
    EXPECT_NE(result, kCancelCode);
    // Nothing records the region as scanned: a new engine finds no earlier scan to reuse.
    engine_.reset();
    CProfessionalRecovery again(FastEngineOpeners{nullptr, &MakeFake});
    ASSERT_EQ(again.OpenImage(image_, 1), 0);
    EXPECT_FALSE(again.EarlierScanFound() && again.EarlierRecord().progress.regionLength == 0);
}

}  // namespace
}  // namespace keldrin::test
