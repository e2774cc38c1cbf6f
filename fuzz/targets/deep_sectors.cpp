// The deep FAT and deep NTFS scanners fed sector by sector as the sweep feeds them: each sector of
// the input that looks like an MFT record, a subfolder start or directory entries goes to its
// scanner; then the waiting files are placed, the folder pass runs and every listing, recovery
// and preview is asked (the input is also the device they read back from). The sweep catches a
// fault in a handler and skips the rest of its 1 MiB buffer; here nothing is caught, so such a
// fault shows.
#include <algorithm>
#include <cstdint>

#include "FuzzMedium.h"
#include "fat/CProfessionalFatRecovery.h"
#include "ntfs/CProfessionalNtfsRecovery.h"
#include "signature/SizeRulesStructure.h"

using namespace keldrin;

namespace {
constexpr uint32_t kSector = 512;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::UseScratchHome();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::MemoryImage image(data, size, std::max<uint64_t>(size, 1 << 20));
    if (!image.Ok()) return 0;
    fuzz::ScratchScan scratch;
    CProfessionalFatRecovery fat;
    CProfessionalNtfsRecovery ntfs;
    if (fat.OpenImage(image.Path(), 128) != 0 || fat.OpenDeepLog(nullptr) != 0 ||
        fat.PrepareDeepScan() != 0 || ntfs.OpenImage(image.Path(), 128) != 0 ||
        ntfs.OpenDeepStore(nullptr) != 0) {
        return 0;
    }
    const size_t sectors = size / kSector;
    for (size_t k = 0; k < sectors;) {
        const uint8_t* p = data + k * kSector;
        size_t step = 1;
        uint32_t recordBytes = 0;
        if (IsNtfsCandidateRecord(p, kSector, &recordBytes)) {
            const size_t recordSectors = std::max<size_t>(1, (recordBytes + kSector - 1) / kSector);
            if ((k + recordSectors) * kSector <= size) {
                ntfs.ProcessFoundRecord(p, recordBytes, k,
                                        CProfessionalNtfsRecovery::RecordPass::kSweep, 0);
            }
            step = std::max<size_t>(1, recordBytes / kSector);
        } else if (IsFatSubfolderStart(p)) {
            fat.OnSubfolderStart(p, k);
        } else if (IsFatDirectorySector(p, int32_t(kSector))) {
            fat.OnDirectorySector(p, kSector, k);
        }
        k += step;
    }
    fat.FinishDeepScan();
    ntfs.RunFolderPass();
    fuzz::ExerciseResults(fat, scratch.Destination());
    fuzz::ExerciseResults(ntfs, scratch.Destination());
    return 0;
}
