// The engines on a failing medium: the fast FAT, fast NTFS and deep scans, listing, recovery and
// previews over an image whose chosen byte ranges fail with EIO, whose reads come back short, or
// which vanishes after a number of reads, as worn cards and pulled sticks do. Nothing may crash or
// hang, whatever fails where.
#include <algorithm>
#include <cstdint>
#include <memory>

#include "FuzzMedium.h"
#include "engine/Factory.h"
#include "storage/SectorDeviceTesting.h"

using namespace keldrin;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::UseScratchHome();
    return 0;
}

// Input: a 16-byte header, then the image. Header: the engine (fast or deep), two failing
// ranges (sector and length in sectors, 16 bits each), the bytes per read call (0: whole
// reads; else a multiple of 512 up to 64 KiB), and after how many calls the device is gone
// (0xFFFF: never).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 16 + 512) return 0;
    fuzz::InputReader in(data, 16);
    const int32_t deep = in.Byte() & 1;
    ReadFaults faults;
    for (int i = 0; i < 2; ++i) {
        const uint64_t firstLow = in.Byte();
        const uint64_t first = (firstLow | uint64_t(in.Byte()) << 8) * 512;
        const uint64_t lengthLow = in.Byte();
        const uint64_t length = (lengthLow | uint64_t(in.Byte()) << 8) * 512;
        if (length) faults.failingBytes.emplace_back(first, first + length);
    }
    faults.bytesPerCall = size_t(in.Byte() % 129) * 512;
    const uint32_t vanishLow = in.Byte();
    const uint32_t vanish = vanishLow | uint32_t(in.Byte()) << 8;
    faults.vanishAfterCalls = vanish == 0xFFFF ? -1 : int64_t(vanish);

    const uint8_t* image = data + 16;
    const size_t imageSize = size - 16;
    const uint64_t bytes = std::min<uint64_t>(fuzz::StatedVolumeBytes(image, imageSize),
                                              std::max<uint64_t>(imageSize, 2 << 20));
    fuzz::MemoryImage medium(image, imageSize, bytes);
    if (!medium.Ok()) return 0;
    fuzz::ScratchScan scratch;
    // The faults hold from the first read, detection included.
    SetReadFaultsForTesting(&faults);
    {
        std::unique_ptr<IFileRecoveryParse> engine = OpenImageRecovery(medium.Path(), 128, deep);
        if (engine && engine->Scan(nullptr) == 0) {
            fuzz::ExerciseResults(*engine, scratch.Destination());
        }
    }
    SetReadFaultsForTesting(nullptr);
    return 0;
}
