// A FAT boot sector: the geometry every FAT reader trusts, the layout learnt from one entry as
// the deep scan learns it, and the serial number the catalogue matches volumes by.
#include <cstdint>

#include "FuzzMedium.h"
#include "engine/ScanLogCatalogue.h"
#include "fat/FatGeometry.h"

using namespace keldrin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    VolumeSerialOf(data, size);
    if (size < 512) return 0;
    // Bytes past the boot sector choose where the volume starts and the fields of the
    // deep scan's guess.
    fuzz::InputReader extra(data + 512, size - 512);
    const uint64_t regionStart = uint64_t(extra.U32()) << extra.Byte() % 33;
    FatGeometry g;
    if (ParseFatGeometry(data, size, regionStart, &g)) {
        KELDRIN_FUZZ_CHECK(g.bytesPerSector >= 512 && g.bytesPerSector <= 4096);
        KELDRIN_FUZZ_CHECK((g.bytesPerSector & (g.bytesPerSector - 1)) == 0);
        KELDRIN_FUZZ_CHECK(g.sectorsPerCluster != 0 &&
                           (g.sectorsPerCluster & (g.sectorsPerCluster - 1)) == 0);
        KELDRIN_FUZZ_CHECK(g.fatCount != 0);
        KELDRIN_FUZZ_CHECK(g.dataStart <= g.totalSectors);
        // Every data cluster lies inside the volume the boot sector states.
        KELDRIN_FUZZ_CHECK(uint64_t(g.clusterCount) * g.sectorsPerCluster <=
                           g.totalSectors - g.dataStart);
        KELDRIN_FUZZ_CHECK(g.LastCluster() >= 1);
        KELDRIN_FUZZ_CHECK(g.RootDirSector() >= g.regionStart);
        if (g.clusterCount > 0) {
            KELDRIN_FUZZ_CHECK(g.ClusterToSector(g.LastCluster()) >= g.regionStart + g.dataStart);
        }
    }
    const uint64_t dataStart = extra.U32();
    const uint32_t clusterBytes = extra.U32();
    const uint32_t bytesPerSector = 512u << (extra.Byte() % 4);
    const uint64_t sectorCount = extra.U32();
    const FatGeometry guessed =
        GeometryFromFields(regionStart, dataStart, clusterBytes, bytesPerSector, sectorCount);
    if (guessed.clusterCount > 0) guessed.ClusterToSector(guessed.LastCluster());
    return 0;
}
