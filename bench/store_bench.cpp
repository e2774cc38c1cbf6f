// Scan-store throughput over 1 000 000 entries: appending them (with their root relation and the
// final flush), then a type filter and the root listing over the written store with the page
// cache warm. Each reports "per_entry", the time per entry (e.g. "52n" is 52 ns).
// Not a test: nothing here asserts a time.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "TempDir.h"
#include "engine/ScanLogCatalogue.h"
#include "engine/ScanStore.h"
#include "platform/Text.h"

namespace keldrin {
namespace {

constexpr uint32_t kEntries = 1000000;
constexpr uint64_t kRootKey = 2;
const char* const kExtensions[] = {".jpg", ".mp3", ".doc", ".mov", ".zip", ".xyz", ""};

// A store shaped like a signature scan's: every entry a file in the root, a mix of types.
void FillStore(ScanStore& store) {
    for (uint32_t i = 1; i <= kEntries; ++i) {
        ScanEntry* entry = store.AppendEntry();
        entry->origin = 4;
        entry->contentOk = 1;
        entry->id = store.RecordCount();
        entry->size = 4096 + i;
        char name[32];
        std::snprintf(name, sizeof name, "f%u%s", (i * 7919u) % kEntries, kExtensions[i % 7]);
        CopyToField(entry->name, sizeof(entry->name), name);
        store.AddRelation(kRootKey, entry->id, 0, nullptr);
    }
}

benchmark::Counter PerEntry() {
    return benchmark::Counter(
        kEntries, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_AppendEntries(benchmark::State& state) {
    int round = 0;
    for (auto _ : state) {
        ScanStore store;
        if (store.OpenStore("Append_" + std::to_string(round++)) != 0) {
            state.SkipWithError("cannot open the store");
            return;
        }
        FillStore(store);
        benchmark::DoNotOptimize(store.FlushStore());
        state.PauseTiming();
        std::filesystem::path main = store.MainPath();
        store.CloseStore();
        std::filesystem::remove(main);
        state.ResumeTiming();
    }
    state.counters["per_entry"] = PerEntry();
}

// The store the readers share, written once; main closes it before the data folder goes.
std::unique_ptr<ScanStore> gReadStore;

ScanStore& WrittenStore() {
    if (!gReadStore) {
        gReadStore = std::make_unique<ScanStore>();
        if (gReadStore->OpenStore("Read") == 0) {
            FillStore(*gReadStore);
            gReadStore->FlushStore();
        }
    }
    return *gReadStore;
}

void BM_FilterEntries(benchmark::State& state) {
    ScanStore& store = WrittenStore();
    const std::string filter = std::string(kImageTypes) + "|*.other";
    std::vector<ScanEntry> out;
    store.FilterEntries(filter, out);  // warms the page cache
    size_t matched = out.size();
    for (auto _ : state) {
        out.clear();
        benchmark::DoNotOptimize(store.FilterEntries(filter, out));
    }
    state.counters["matched"] = double(matched);
    state.counters["per_entry"] = PerEntry();
}

void BM_RootListing(benchmark::State& state) {
    ScanStore& store = WrittenStore();
    std::vector<ScanEntry> out;
    store.ListStoreChildren(0, out);  // warms the page cache
    size_t listed = out.size();
    for (auto _ : state) {
        out.clear();
        benchmark::DoNotOptimize(store.ListStoreChildren(0, out));
    }
    state.counters["listed"] = double(listed);
    state.counters["per_entry"] = PerEntry();
}

BENCHMARK(BM_AppendEntries)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FilterEntries)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RootListing)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace keldrin

int main(int argc, char** argv) {
    // Scan logs go to a scratch data folder, removed at the end.
    keldrin::test::TempDir home;
    setenv("XDG_DATA_HOME", home.path().c_str(), 1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    keldrin::gReadStore.reset();
    keldrin::ScanLogCatalogue::ResetForTesting();
    return 0;
}
