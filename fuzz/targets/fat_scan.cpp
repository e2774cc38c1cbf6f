// The fast FAT engine over a small image whose bytes the fuzzer controls: the cluster map and
// its free regions, the directory walk with long names and FAT chains, then listing, search,
// recovery and previews of what it found.
#include <cstdint>

#include "FuzzMedium.h"
#include "fat/CFastFatRecovery.h"

using namespace keldrin;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::UseScratchHome();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Seeds are real images with their zero tail cut; the padding gives it back.
    fuzz::MemoryImage image(data, size, fuzz::StatedVolumeBytes(data, size));
    if (!image.Ok()) return 0;
    fuzz::ScratchScan scratch;
    CFastFatRecovery engine;
    if (engine.OpenImage(image.Path(), 0) != 0) return 0;
    if (engine.BuildAllocationMap() == 0) {
        uint64_t position = 0, length = 0;
        for (int i = 0; i < 64 && engine.NextFreeRegion(&position, &length) == 1 && length > 0;
             ++i) {
            KELDRIN_FUZZ_CHECK(position + length <= engine.RegionSectors());
            position += length;
        }
    }
    if (engine.Scan(nullptr) != 0) return 0;
    fuzz::ExerciseResults(engine, scratch.Destination());
    return 0;
}
