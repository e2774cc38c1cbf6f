#include "platform/RawReadFlush.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <system_error>

#include "platform/MediumOpen.h"
#include "platform/Sysfs.h"

namespace keldrin {

std::filesystem::path VolumeNodeAt(const DiskInfo& disk, uint64_t startSector,
                                   uint32_t bytesPerSector) {
    // Sysfs counts partition starts in 512-byte units whatever the sector size.
    const uint64_t startByte = startSector * bytesPerSector;
    if (!disk.sysfsPath.empty()) {
        std::error_code ec;
        for (const auto& child : std::filesystem::directory_iterator(disk.sysfsPath, ec)) {
            if (!ReadSysfsAttribute(child.path(), "partition")) continue;
            std::optional<uint64_t> start512 = ReadSysfsNumber(child.path(), "start");
            if (start512 && *start512 * 512 == startByte) {
                return DeviceRoot() / child.path().filename();
            }
        }
    }
    return startSector == 0 ? disk.deviceNode : std::filesystem::path();
}

RawReadFlushSteps FlushBeforeRawRead(const DiskInfo& disk, int diskFd, uint64_t startSector,
                                     uint32_t bytesPerSector) {
    RawReadFlushSteps steps;
    steps.volumeNode = VolumeNodeAt(disk, startSector, bytesPerSector);
    if (!steps.volumeNode.empty()) {
        // fsync of a read-only descriptor still writes back the node's dirty pages.
        int fd = OpenMediumReadOnly(steps.volumeNode);
        if (fd >= 0) {
            steps.volumeSynced = ::fsync(fd) == 0;
            ::close(fd);
        }
    }
    if (diskFd >= 0) {
        steps.pagesDropped = ::posix_fadvise(diskFd, 0, 0, POSIX_FADV_DONTNEED) == 0;
        // Needs CAP_SYS_ADMIN and a block device; regular files (images, fake nodes) refuse it.
        steps.buffersFlushed = ::ioctl(diskFd, BLKFLSBUF, 0) == 0;
    }
    return steps;
}

}  // namespace keldrin
