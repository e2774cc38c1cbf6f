// The deep FAT scanner over recorded directory sectors: lost folders of a card whose boot sector,
// FATs and root are gone (8-sector clusters, every folder one cluster of 126 entries, a tenth of
// them deleted, folders nested ten to a parent), handed over in disk order as the sweep does,
// then finished. "per_msector" is the time per million sectors handed over (subfolder starts and
// directory sectors; the sweep's own reading is not in it), "peak_rss_mib" the process's peak.
// The sectors are also written to a sparse 4 GiB image, which the scanner reads for ".." and
// content checks (one sector per file), warm in the page cache. Not a test: nothing here asserts
// a time.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "TempDir.h"
#include "fat/CProfessionalFatRecovery.h"

namespace keldrin {
namespace {

constexpr uint32_t kSectorsPerCluster = 8;
constexpr uint64_t kOrigin = 32768;           // first data sector of the lost volume
constexpr uint32_t kClusterStride = 1200;     // folders spread over the image
constexpr uint64_t kImageBytes = 4ull << 30;  // 4 GiB, sparse

struct Recorded {
    std::vector<uint8_t> bytes;  // 512 per sector
    std::vector<uint64_t> sectors;
    std::vector<bool> starts;
};

void PutEntry(uint8_t* e, const char* name11, uint8_t attr, uint32_t cluster, uint32_t size) {
    std::memcpy(e, name11, 11);
    e[11] = attr;
    const uint16_t date = uint16_t(((2021 - 1980) << 9) | (7 << 5) | 14);
    const uint16_t time = uint16_t(9 << 11);
    auto put16 = [&](size_t at, uint16_t v) {
        e[at] = uint8_t(v);
        e[at + 1] = uint8_t(v >> 8);
    };
    put16(14, time);
    put16(16, date);
    put16(18, date);
    put16(20, uint16_t(cluster >> 16));
    put16(22, time);
    put16(24, date);
    put16(26, uint16_t(cluster));
    for (int i = 0; i < 4; ++i) e[28 + i] = uint8_t(size >> (8 * i));
}

uint32_t FolderCluster(uint32_t f) {
    return 3 + f * kClusterStride;
}

Recorded Record(uint32_t folders, const std::filesystem::path& image) {
    Recorded r;
    uint32_t serial = 1;
    for (uint32_t f = 0; f < folders; ++f) {
        const uint32_t c = FolderCluster(f);
        const uint32_t parent = f < 10 ? 0 : FolderCluster(f / 10);
        const uint64_t first = kOrigin + uint64_t(c - 2) * kSectorsPerCluster;
        for (uint32_t s = 0; s < kSectorsPerCluster; ++s) {
            const size_t at = r.bytes.size();
            r.bytes.resize(at + 512, 0);
            uint8_t* p = r.bytes.data() + at;
            uint32_t slot = 0;
            if (s == 0) {
                PutEntry(p, ".          ", 0x10, c, 0);
                PutEntry(p + 32, "..         ", 0x10, parent, 0);
                slot = 2;
            }
            for (; slot < 16; ++slot, ++serial) {
                char name[12];
                std::snprintf(name, sizeof(name), "IMG_%04uJPG", serial % 10000);
                uint8_t* e = p + 32 * slot;
                PutEntry(e, name, 0x20, c + 1 + slot + 16 * s, 100000 + serial);
                if (serial % 10 == 0) e[0] = 0xE5;
            }
            r.sectors.push_back(first + s);
            r.starts.push_back(s == 0);
        }
    }
    std::ofstream out(image, std::ios::binary | std::ios::trunc);
    for (size_t i = 0; i < r.sectors.size(); ++i) {
        out.seekp(std::streamoff(r.sectors[i] * 512));
        out.write(reinterpret_cast<const char*>(r.bytes.data() + i * 512), 512);
    }
    out.close();
    std::filesystem::resize_file(image, kImageBytes);
    return r;
}

void BM_DeepFatLostFolders(benchmark::State& state) {
    const uint32_t folders = uint32_t(state.range(0));
    test::TempDir dir;
    const std::filesystem::path image = dir / "card.img";
    const Recorded r = Record(folders, image);
    auto scan = [&]() -> uint64_t {
        CProfessionalFatRecovery engine;
        if (engine.OpenImage(image, 1) != 0 || engine.OpenDeepLog(nullptr) != 0 ||
            engine.PrepareDeepScan() != 0)
            return 0;
        for (size_t i = 0; i < r.sectors.size(); ++i) {
            const uint8_t* s = r.bytes.data() + i * 512;
            if (r.starts[i]) {
                engine.OnSubfolderStart(s, r.sectors[i]);
            } else {
                engine.OnDirectorySector(s, 512, r.sectors[i]);
            }
        }
        engine.FinishDeepScan();
        return engine.GetResultCount();
    };
    // One pass first: the content checks' reads of the sparse image are then served by the page
    // cache, and the figure is the scanner's own work.
    if (scan() == 0) {
        state.SkipWithError("cannot open the image or the log");
        return;
    }
    uint64_t results = 0;
    for (auto _ : state) results = scan();
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["sectors"] = double(r.sectors.size());
    state.counters["entries"] = double(r.sectors.size() * 16 - 2 * folders);
    state.counters["results"] = double(results);
    state.counters["per_msector"] = benchmark::Counter(
        double(r.sectors.size()) / 1e6,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["peak_rss_mib"] = double(usage.ru_maxrss) / 1024.0;
}

// 100 folders (12 600 entries) and 800 folders (100 800 entries).
BENCHMARK(BM_DeepFatLostFolders)->Arg(100)->Arg(800)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace keldrin

int main(int argc, char** argv) {
    keldrin::test::TempDir home;
    setenv("XDG_DATA_HOME", home.path().c_str(), 1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
