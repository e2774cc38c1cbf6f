// The deep-scan engine over a small image whose bytes the fuzzer controls, as the start button
// runs it: the fast phase of the volume's file system, then the sweep of the free space where
// each sector is classified and handed to the deep FAT and deep NTFS scanners and the signature
// engine; then the merged listing, search, recovery and previews.
#include <algorithm>
#include <cstdint>

#include "FuzzMedium.h"
#include "engine/Factory.h"

using namespace keldrin;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::UseScratchHome();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // At most 2 MiB: every sector of the free space is swept, so a stated 64 MiB volume would
    // cost a second per input.
    const uint64_t bytes =
        std::min<uint64_t>(fuzz::StatedVolumeBytes(data, size), std::max<uint64_t>(size, 2 << 20));
    fuzz::MemoryImage image(data, size, bytes);
    if (!image.Ok()) return 0;
    fuzz::ScratchScan scratch;
    auto engine = OpenImageRecovery(image.Path(), 128, 1);
    if (!engine) return 0;
    if (engine->Scan(nullptr) != 0) return 0;
    fuzz::ExerciseResults(*engine, scratch.Destination());
    return 0;
}
