// The signature engine over a device whose bytes the fuzzer controls: every sector is offered to
// ProcessSector as the deep scan offers it, so each size rule's read-ahead walks the structures
// that follow (ZIP, 7z, RAR, CAB, compound documents, PDF, ISO boxes, TIFF, MIDI, transport
// streams, ...); then the results are listed, recovered and previewed.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "FuzzMedium.h"
#include "signature/CFileTypeRecovery.h"

using namespace keldrin;

namespace {
constexpr int32_t kSector = 512;
constexpr uint64_t kMaxSectors = 512;  // inputs of up to 256 KiB are walked to their end
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::UseScratchHome();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // 64 KiB of zeros after the input: room for a size rule to look past the last file.
    fuzz::MemoryImage image(data, size, (size + kSector - 1) / kSector * kSector + 65536);
    if (!image.Ok()) return 0;
    fuzz::ScratchScan scratch;
    CFileTypeRecovery engine;
    if (engine.OpenImage(image.Path(), 0) != 0) return 0;
    SectorDevice& device = engine.Device();
    const uint64_t total = device.sectorCount;
    const uint64_t walked =
        std::min<uint64_t>(total, std::min<uint64_t>(kMaxSectors, (size + kSector - 1) / kSector));
    std::vector<uint8_t> block(kSector);
    uint64_t files = 0;
    for (uint64_t sector = 0; sector < walked;) {
        uint32_t got = 0;
        if (ReadSectors(device, block.data(), sector, 1, kSector, &got) != 0) break;
        uint64_t step = 1;
        const int32_t rc = engine.ProcessSector(kSector, block.data(), kSector, sector, sector,
                                                total, -1, &device, &step, &files);
        KELDRIN_FUZZ_CHECK(step >= 1);
        if (rc != 0) step = 1;
        sector += step;
    }
    fuzz::ExerciseResults(engine, scratch.Destination());
    return 0;
}
