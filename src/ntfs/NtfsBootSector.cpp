// Geometry of an NTFS volume from its boot sector. Only bytes per sector, sectors per cluster and
// the MFT's cluster are read; the record size follows from the sector size (1024-byte records on
// 512-byte sectors, one sector otherwise), not from the boot sector's own field.
#include "ntfs/NtfsLayout.h"
#include "platform/ByteOrder.h"

namespace keldrin::ntfs {

namespace {
bool IsPowerOfTwo(uint64_t v) {
    return v != 0 && (v & (v - 1)) == 0;
}
}  // namespace

bool ParseBootSector(const uint8_t* boot, BootGeometry* out) {
    BootGeometry g;
    g.bytesPerSector = Le16(boot + kBootBytesPerSector);
    if (g.bytesPerSector == 0) g.bytesPerSector = 512;
    g.mftCluster = Le64(boot + kBootMftCluster);
    // A division by a zero or negative cluster size, or a sector size the fixups cannot cover,
    // would turn every later computation into nonsense; such a volume is not opened.
    if (!IsPowerOfTwo(g.bytesPerSector) || g.bytesPerSector < 512 || g.bytesPerSector > 4096) {
        return false;
    }
    g.sectorsPerCluster =
        int32_t(SectorsPerClusterFromBoot(boot[kBootSectorsPerCluster], g.bytesPerSector));
    if (g.sectorsPerCluster == 0) return false;
    g.sectorsPerRecord = g.bytesPerSector == 512 ? 2 : 1;
    g.recordSize = g.bytesPerSector * g.sectorsPerRecord;
    g.scanChunkSize = g.recordSize * 1024;
    *out = g;
    return true;
}

uint32_t SectorsPerClusterFromBoot(uint8_t value, uint32_t bytesPerSector) {
    uint64_t sectors = 0;
    if (value >= 0xF4 && value <= 0xF8) {
        sectors = uint64_t(1) << -int8_t(value);
    } else if (value >= 1 && value <= 0x80 && IsPowerOfTwo(value)) {
        sectors = value;
    }
    if (bytesPerSector == 0 || sectors * bytesPerSector > kMaxClusterBytes) return 0;
    return uint32_t(sectors);
}

}  // namespace keldrin::ntfs
