// The deep NTFS scanner's cost per record handed to it: the records of a real volume (the NTFS
// test fixture made by mkntfs and ntfs-3g) are recorded once, then replayed as the deep-scan
// engine's sweep hands them over, each replay into a fresh scanner and store, folder pass
// included. "per_record" is the time per record (e.g. "1.5u" is 1.5 µs, so 1.5 s per million).
// Not a test: nothing here asserts a time.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Fixtures.h"
#include "TempDir.h"
#include "engine/ScanLogCatalogue.h"
#include "ntfs/CProfessionalNtfsRecovery.h"

namespace keldrin {
namespace {

struct Recorded {
    std::vector<uint8_t> bytes;
    uint32_t size;
    uint64_t sector;
};

struct Volume {
    test::TempDir dir;
    std::filesystem::path image;
    std::vector<Recorded> records;
};

Volume* LoadVolume() {
    static Volume* volume = [] {
        auto* v = new Volume;
        const char* source = std::getenv("KELDRIN_SOURCE_DIR");
        const std::filesystem::path root =
            source ? std::filesystem::path(source)
                   : std::filesystem::path(__FILE__).parent_path().parent_path();
        v->image = v->dir / "main.img";
        test::RunShell("gzip -dc " +
                       test::ShellQuote((root / "tests/ntfs/fixtures/main.img.gz").string()) +
                       " > " + test::ShellQuote(v->image.string()));
        std::ifstream in(v->image, std::ios::binary);
        std::vector<uint8_t> all((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
        for (size_t at = 0; at + 4096 <= all.size(); at += 512) {
            uint32_t size = 0;
            if (!IsNtfsCandidateRecord(all.data() + at, 512, &size)) continue;
            v->records.push_back(
                {std::vector<uint8_t>(all.begin() + at, all.begin() + at + size), size, at / 512});
            at += size - 512;
        }
        return v;
    }();
    return volume;
}

void BM_DeepNtfsRecords(benchmark::State& state) {
    Volume* v = LoadVolume();
    if (v->records.empty()) {
        state.SkipWithError("no records recorded (fixture missing?)");
        return;
    }
    const size_t replays = size_t(state.range(0));
    uint64_t handed = 0;
    for (auto _ : state) {
        for (size_t r = 0; r < replays; ++r) {
            CProfessionalNtfsRecovery engine;
            engine.OpenImage(v->image, 1);
            engine.OpenDeepStore(("Bench_" + std::to_string(handed)).c_str());
            for (const Recorded& rec : v->records) {
                engine.ProcessFoundRecord(rec.bytes.data(), rec.size, rec.sector,
                                          CProfessionalNtfsRecovery::RecordPass::kSweep, 0);
            }
            engine.RunFolderPass();
            handed += v->records.size();
        }
    }
    state.counters["records"] = double(v->records.size() * replays);
    state.counters["per_record"] = benchmark::Counter(
        double(v->records.size() * replays),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DeepNtfsRecords)->Arg(50)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace keldrin

int main(int argc, char** argv) {
    keldrin::test::TempDir home;
    setenv("XDG_DATA_HOME", home.path().c_str(), 1);
    keldrin::ScanLogCatalogue::GetCatalogue()->BeginNewLogFolder();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
