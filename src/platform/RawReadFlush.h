// The flush before a raw read of a disk region. A mounted volume's recent changes may still sit in
// the page cache of its partition node, and the whole-disk node (which the engines read) has a
// page cache of its own that can hold the region's old sectors. Without this a scan right after a
// deletion reads stale sectors and misses the file.
#pragma once

#include <cstdint>
#include <filesystem>

#include "platform/DiskRegistry.h"

namespace keldrin {

// What the flush managed to do. Callers ignore it (every step is best effort); tests read it.
struct RawReadFlushSteps {
    std::filesystem::path volumeNode;  // the node that was synced; empty when none was found
    bool volumeSynced = false;         // fsync on volumeNode succeeded
    bool pagesDropped = false;         // posix_fadvise(DONTNEED) on the disk succeeded
    bool buffersFlushed = false;       // BLKFLSBUF on the disk succeeded (block devices, root)
};

// The node of the volume that starts at startSector (the disk's own logical sectors): the sysfs
// partition of disk whose start matches, or the disk's own node for a region at sector 0 that no
// partition starts at (a file system on the whole card). Empty when nothing matches.
std::filesystem::path VolumeNodeAt(const DiskInfo& disk, uint64_t startSector,
                                   uint32_t bytesPerSector);

// fsync on the volume's node, then drops the cached pages of the open whole-disk descriptor
// diskFd with posix_fadvise(POSIX_FADV_DONTNEED) and, where permitted, BLKFLSBUF. Never fails.
RawReadFlushSteps FlushBeforeRawRead(const DiskInfo& disk, int diskFd, uint64_t startSector,
                                     uint32_t bytesPerSector);

}  // namespace keldrin
