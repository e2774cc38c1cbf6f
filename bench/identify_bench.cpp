// The cost of recognising sectors during a deep scan: IdentifyBlock over random sectors and over
// sectors of real files; IdentifyBlock plus IsStructureSector over sectors that match nothing
// (most of a medium, and every sector a read-ahead passes over), with the key-byte dispatch and
// with the plain table walk; a read-ahead through a transport stream: the stream's own size rule,
// and the boundary scan's work done here once with each way of identifying; and the whole
// signature pass of a deep scan over real files. Each reports "per_sector", the time per sector
// (e.g. "52n" is 52 ns). Not a test: nothing here asserts a time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Fixtures.h"
#include "RealFiles.h"
#include "TempDir.h"
#include "signature/CFileTypeRecovery.h"
#include "signature/FileTypeSignature.h"
#include "signature/ReadAhead.h"
#include "signature/SizeRulesStructure.h"
#include "storage/SectorDevice.h"

namespace keldrin {
namespace {

constexpr uint32_t kSectorSize = 512;
constexpr size_t kRandomSectors = 8192;

using Identify = SignatureHit (*)(const uint8_t*, int32_t);

benchmark::Counter PerSector(size_t sectors) {
    return benchmark::Counter(double(sectors),
                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// An image on disk, opened as the medium the device-reading checks look at.
struct Medium {
    test::TempDir dir;
    std::vector<uint8_t> bytes;
    SectorDevice device;

    void Open() {
        test::WriteWholeFile(dir / "medium.img", bytes);
        if (OpenImageFile(device, dir / "medium.img") != 0) {
            std::fprintf(stderr, "cannot open the benchmark image\n");
            std::exit(1);
        }
    }
    size_t Sectors() const { return bytes.size() / kSectorSize; }
    const uint8_t* Sector(size_t k) const { return bytes.data() + k * kSectorSize; }
    ~Medium() { CloseDevice(device); }
};

void Aim(SectorDevice* device, uint64_t sector, bool tsContinuation) {
    SignatureContext& ctx = GetSignatureContext();
    ctx.device = device;
    ctx.sectorSize = int32_t(kSectorSize);
    ctx.hitSector = sector;
    ctx.cursorSector = sector;
    ctx.tsContinuation = tsContinuation;
    ctx.previousHitWasMts = false;
    ctx.tsRegions.clear();
    ctx.progress = nullptr;
    ctx.cancelStatus = 0;
}

const Medium& RandomMedium() {
    static Medium* medium = [] {
        auto* m = new Medium;
        m->bytes = test::PseudoRandomBytes(kRandomSectors * kSectorSize, 2024);
        m->Open();
        return m;
    }();
    return *medium;
}

// Every real file the installed tools make, each from a sector start, back to back.
const Medium& RealFilesMedium() {
    static Medium* medium = [] {
        auto* m = new Medium;
        for (const test::RealFile& f : test::RealFiles()) {
            if (!test::CanMake(f, nullptr)) continue;
            std::string error;
            std::vector<uint8_t> file = test::MakeRealFile(f, m->dir / f.name, &error);
            file.resize((file.size() + kSectorSize - 1) / kSectorSize * kSectorSize);
            m->bytes.insert(m->bytes.end(), file.begin(), file.end());
        }
        if (m->bytes.empty()) {
            std::fprintf(stderr, "no real files could be made\n");
            std::exit(1);
        }
        m->Open();
        return m;
    }();
    return *medium;
}

// The sectors of the medium that no row recognises and that hold no file-system structure.
std::vector<size_t> NonMatching(const Medium& m) {
    std::vector<size_t> out;
    Aim(const_cast<SectorDevice*>(&m.device), 0, false);
    for (size_t k = 0; k < m.Sectors(); ++k) {
        GetSignatureContext().cursorSector = k;
        if (IdentifyBlockByWalk(m.Sector(k), int32_t(kSectorSize)).typeId == kNoMatchType &&
            !IsStructureSector(m.Sector(k), int32_t(kSectorSize))) {
            out.push_back(k);
        }
    }
    return out;
}

void IdentifyEverySector(benchmark::State& state, const Medium& m, Identify identify) {
    Aim(const_cast<SectorDevice*>(&m.device), 0, false);
    SignatureContext& ctx = GetSignatureContext();
    const size_t n = m.Sectors();
    size_t k = 0;
    for (auto _ : state) {
        ctx.hitSector = ctx.cursorSector = k;
        benchmark::DoNotOptimize(identify(m.Sector(k), int32_t(kSectorSize)));
        if (++k == n) k = 0;
    }
    state.counters["per_sector"] = PerSector(state.iterations());
    state.counters["sectors"] = double(n);
}

void BM_IdentifyBlock_RandomSectors(benchmark::State& state) {
    IdentifyEverySector(state, RandomMedium(), IdentifyBlock);
}
void BM_IdentifyBlockByWalk_RandomSectors(benchmark::State& state) {
    IdentifyEverySector(state, RandomMedium(), IdentifyBlockByWalk);
}
void BM_IdentifyBlock_RealFileSectors(benchmark::State& state) {
    IdentifyEverySector(state, RealFilesMedium(), IdentifyBlock);
}
void BM_IdentifyBlockByWalk_RealFileSectors(benchmark::State& state) {
    IdentifyEverySector(state, RealFilesMedium(), IdentifyBlockByWalk);
}

// What the boundary scan spends on a sector that is no boundary.
void NonMatchingSectors(benchmark::State& state, const Medium& m, Identify identify) {
    static std::vector<size_t> sectors;
    sectors = NonMatching(m);
    Aim(const_cast<SectorDevice*>(&m.device), 0, false);
    SignatureContext& ctx = GetSignatureContext();
    size_t i = 0;
    for (auto _ : state) {
        const size_t k = sectors[i];
        ctx.cursorSector = k;
        const uint8_t* sector = m.Sector(k);
        const bool boundary = identify(sector, int32_t(kSectorSize)).typeId != kNoMatchType ||
                              IsStructureSector(sector, int32_t(kSectorSize));
        benchmark::DoNotOptimize(boundary);
        if (++i == sectors.size()) i = 0;
    }
    state.counters["per_sector"] = PerSector(state.iterations());
    state.counters["sectors"] = double(sectors.size());
}

void BM_NonMatching_Dispatch_RandomSectors(benchmark::State& state) {
    NonMatchingSectors(state, RandomMedium(), IdentifyBlock);
}
void BM_NonMatching_Walk_RandomSectors(benchmark::State& state) {
    NonMatchingSectors(state, RandomMedium(), IdentifyBlockByWalk);
}
void BM_NonMatching_Dispatch_RealFileSectors(benchmark::State& state) {
    NonMatchingSectors(state, RealFilesMedium(), IdentifyBlock);
}
void BM_NonMatching_Walk_RealFileSectors(benchmark::State& state) {
    NonMatchingSectors(state, RealFilesMedium(), IdentifyBlockByWalk);
}

// A transport stream (some 850 KB) at sector 1, a JPEG start right behind it.
struct StreamMedium {
    Medium medium;
    uint64_t streamSectors = 0;
};

const StreamMedium& TransportStreamMedium() {
    static StreamMedium* stream = [] {
        auto* s = new StreamMedium;
        const test::CommandResult r = test::RunShell(
            "cd " + test::ShellQuote(s->medium.dir.path().string()) +
            " && ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -t 16 -c:v "
            "mpeg2video -b:v 2M -f mpegts out");
        std::vector<uint8_t> ts = test::ReadWholeFile(s->medium.dir / "out");
        if (r.status != 0 || ts.empty()) {
            std::fprintf(stderr, "ffmpeg could not make the stream: %s\n", r.output.c_str());
            std::exit(1);
        }
        ts.resize((ts.size() + kSectorSize - 1) / kSectorSize * kSectorSize);
        s->streamSectors = ts.size() / kSectorSize;
        std::vector<uint8_t>& bytes = s->medium.bytes;
        bytes = test::PseudoRandomBytes(kSectorSize, 5);
        bytes.insert(bytes.end(), ts.begin(), ts.end());
        std::vector<uint8_t> jpeg(kSectorSize, 0);
        const uint8_t start[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0};
        std::copy(std::begin(start), std::end(start), jpeg.begin());
        bytes.insert(bytes.end(), jpeg.begin(), jpeg.end());
        const std::vector<uint8_t> tail = test::PseudoRandomBytes(64 * kSectorSize, 6);
        bytes.insert(bytes.end(), tail.begin(), tail.end());
        s->medium.Open();
        return s;
    }();
    return *stream;
}

// The transport-stream row's size rule as the signature scan runs it after a hit at sector 1.
void BM_ReadAhead_TransportStream_SizeRule(benchmark::State& state) {
    const StreamMedium& s = TransportStreamMedium();
    const SizeRule rule = FindSignatureByExtension("ts")->sizeRule;
    uint64_t size = 0;
    for (auto _ : state) {
        Aim(const_cast<SectorDevice*>(&s.medium.device), 1, true);
        size = rule(s.medium.Sector(1), int32_t(kSectorSize));
        benchmark::DoNotOptimize(size);
    }
    state.counters["per_sector"] = PerSector(state.iterations() * s.streamSectors);
    state.counters["estimate_sectors"] = double(size / kSectorSize);
    state.SetBytesProcessed(int64_t(state.iterations() * s.streamSectors * kSectorSize));
}

// The read-ahead's reading and boundary scan with the given identification: 64 KiB chunks, the
// cursor moved on per sector, the first sector recognised or a structure ends it.
void ReadAheadWith(benchmark::State& state, Identify identify) {
    const StreamMedium& s = TransportStreamMedium();
    SectorDevice* device = const_cast<SectorDevice*>(&s.medium.device);
    std::vector<uint8_t> chunk(65536);
    const uint32_t perChunk = 65536 / kSectorSize;
    uint64_t boundary = 0;
    for (auto _ : state) {
        Aim(device, 1, true);
        SignatureContext& ctx = GetSignatureContext();
        uint64_t at = 2;
        boundary = 0;
        while (boundary == 0 && at < device->sectorCount) {
            const uint32_t n = uint32_t(std::min<uint64_t>(perChunk, device->sectorCount - at));
            uint32_t got = 0;
            if (ReadSectors(*device, chunk.data(), at, int32_t(n), kSectorSize, &got) != 0) break;
            for (uint32_t k = 0; k < got; ++k) {
                ++ctx.cursorSector;
                const uint8_t* sector = chunk.data() + size_t(k) * kSectorSize;
                if (identify(sector, int32_t(kSectorSize)).typeId != kNoMatchType ||
                    IsStructureSector(sector, int32_t(kSectorSize))) {
                    boundary = at + k;
                    break;
                }
            }
            at += got;
        }
        benchmark::DoNotOptimize(boundary);
    }
    state.counters["per_sector"] = PerSector(state.iterations() * s.streamSectors);
    state.counters["boundary_sector"] = double(boundary);
    state.SetBytesProcessed(int64_t(state.iterations() * s.streamSectors * kSectorSize));
}

void BM_ReadAhead_TransportStream_Dispatch(benchmark::State& state) {
    ReadAheadWith(state, IdentifyBlock);
}
void BM_ReadAhead_TransportStream_Walk(benchmark::State& state) {
    ReadAheadWith(state, IdentifyBlockByWalk);
}

// The signature pass of a deep scan over the real-file medium: every sector offered to
// ProcessSector, the walk moving on by the step it answers (identification, size estimates with
// their read-ahead, store records).
void BM_SignatureScan_RealFiles(benchmark::State& state) {
    const Medium& m = RealFilesMedium();
    setenv("XDG_DATA_HOME", (m.dir / "home").c_str(), 1);
    CFileTypeRecovery engine;
    if (engine.OpenImage(m.dir / "medium.img", 1) != 0) {
        state.SkipWithError("cannot open the image");
        return;
    }
    const uint64_t total = m.Sectors();
    uint64_t found = 0;
    for (auto _ : state) {
        GetSignatureContext().tsRegions.clear();
        found = 0;
        for (uint64_t s = 0; s < total;) {
            uint64_t step = 1;
            engine.ProcessSector(int32_t(kSectorSize), m.Sector(s), int32_t(kSectorSize), s, s,
                                 total, -1, &engine.Device(), &step, &found);
            s += step;
        }
    }
    state.counters["per_sector"] = PerSector(state.iterations() * total);
    state.counters["files_found"] = double(found);
    state.SetBytesProcessed(int64_t(state.iterations() * total * kSectorSize));
}

BENCHMARK(BM_IdentifyBlock_RandomSectors);
BENCHMARK(BM_IdentifyBlockByWalk_RandomSectors);
BENCHMARK(BM_IdentifyBlock_RealFileSectors);
BENCHMARK(BM_IdentifyBlockByWalk_RealFileSectors);
BENCHMARK(BM_NonMatching_Dispatch_RandomSectors);
BENCHMARK(BM_NonMatching_Walk_RandomSectors);
BENCHMARK(BM_NonMatching_Dispatch_RealFileSectors);
BENCHMARK(BM_NonMatching_Walk_RealFileSectors);
BENCHMARK(BM_ReadAhead_TransportStream_SizeRule)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAhead_TransportStream_Dispatch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAhead_TransportStream_Walk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SignatureScan_RealFiles)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace keldrin

BENCHMARK_MAIN();
