// The fast NTFS engine over a small image whose bytes the fuzzer controls: the boot sector, the
// MFT's own runs and attribute list, the record walk with fixups and the folder ancestry, the
// volume bitmap's free regions, then listing, search, recovery of resident and non-resident data
// and previews.
#include <cstdint>

#include "FuzzMedium.h"
#include "ntfs/CFastNtfsRecovery.h"

using namespace keldrin;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::UseScratchHome();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Seeds are real volumes with their zero tail cut; the padding gives it back.
    fuzz::MemoryImage image(data, size, fuzz::StatedVolumeBytes(data, size));
    if (!image.Ok()) return 0;
    fuzz::ScratchScan scratch;
    CFastNtfsRecovery engine;
    if (engine.OpenImage(image.Path(), 0) != 0) return 0;
    if (engine.BuildAllocationMap() == 0) {
        uint64_t position = 0, length = 0;
        for (int i = 0; i < 64 && engine.NextFreeRegion(&position, &length) == 1 && length > 0;
             ++i) {
            position += length;
        }
    }
    if (engine.Scan(nullptr) != 0) return 0;
    fuzz::ExerciseResults(engine, scratch.Destination());
    return 0;
}
