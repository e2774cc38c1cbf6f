#include "storage/SectorDevice.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>

#include "platform/BlockDevice.h"
#include "platform/DiskRegistry.h"
#include "platform/Errors.h"
#include "platform/MediumOpen.h"
#include "platform/Sysfs.h"
#include "storage/SectorDeviceTesting.h"

namespace keldrin {
namespace {

constexpr size_t kPieceBytes = 65536;
constexpr uint32_t kImageSectorBytes = 512;

ReadCallObserver gReadObserver = nullptr;
void* gReadObserverContext = nullptr;

void NoteReadCall(size_t bytes) {
    if (gReadObserver) gReadObserver(gReadObserverContext, bytes);
}

std::mutex gFaultMutex;
std::optional<ReadFaults> gFaults;
std::atomic<bool> gFaultsSet{false};
std::atomic<int64_t> gFaultCalls{0};

// pread, or the fault a test asked for.
ssize_t DeviceRead(int fd, uint8_t* out, size_t bytes, uint64_t at) {
    if (gFaultsSet.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> guard(gFaultMutex);
        if (gFaults) {
            const int64_t call = gFaultCalls.fetch_add(1);
            if (gFaults->vanishAfterCalls >= 0 && call >= gFaults->vanishAfterCalls) {
                errno = ENODEV;
                return -1;
            }
            for (const auto& [first, end] : gFaults->failingBytes) {
                if (at < end && first < at + bytes) {
                    errno = EIO;
                    return -1;
                }
            }
            if (gFaults->bytesPerCall != 0) bytes = std::min(bytes, gFaults->bytesPerCall);
        }
    }
    return pread(fd, out, bytes, off_t(at));
}

std::optional<DiskInfo> FindDisk(uint32_t diskNumber) {
    DiskRegistry& registry = DiskRegistry::Instance();
    if (auto disk = registry.Find(diskNumber)) return disk;
    // A disk not yet seen by any enumeration in this process.
    registry.Refresh();
    return registry.Find(diskNumber);
}

// Opens a registered disk; an unknown number answers as a missing device would.
int32_t OpenDisk(uint32_t diskNumber, int* fd, DiskInfo* info) {
    auto disk = FindDisk(diskNumber);
    if (!disk) return kErrorFileNotFound;
    // A disk the user may not open is read through the descriptor the disk service handed over.
    *fd = DiskRegistry::Instance().DuplicateDiskDescriptor(diskNumber);
    if (*fd < 0) *fd = OpenMediumReadOnly(disk->deviceNode);
    if (*fd < 0) return LastError();
    *info = *disk;
    return kErrorSuccess;
}

// Closes a descriptor the queries opened, keeping errno of the failure they report.
void CloseQuietly(int fd) {
    int saved = errno;
    close(fd);
    errno = saved;
}

}  // namespace

void SetReadCallObserverForTesting(ReadCallObserver observer, void* context) {
    gReadObserver = observer;
    gReadObserverContext = context;
}

void SetReadFaultsForTesting(const ReadFaults* faults) {
    std::lock_guard<std::mutex> guard(gFaultMutex);
    if (faults) {
        gFaults = *faults;
    } else {
        gFaults.reset();
    }
    gFaultCalls = 0;
    gFaultsSet.store(faults != nullptr, std::memory_order_release);
}

int64_t ReadCallsSinceFaultsSet() {
    return gFaultCalls.load();
}

int32_t OpenPhysicalDisk(SectorDevice& device, uint32_t diskNumber) {
    CloseDevice(device);
    device.sectorCount = 0;
    int fd = kInvalidHandle;
    DiskInfo disk;
    if (int32_t err = OpenDisk(diskNumber, &fd, &disk)) return err;
    device.handle = fd;
    DiskGeometry geometry;
    // On failure the handle stays in the device; CloseDevice releases it.
    if (int32_t err = QueryDiskGeometry(fd, disk.sysfsPath, &geometry)) return err;
    uint64_t length = 0;
    if (QueryDiskLength(fd, &length) == kErrorSuccess) {
        device.sectorCount = length / geometry.bytesPerSector;
    }
    if (device.sectorCount == 0) {
        device.sectorCount =
            geometry.cylinders * (uint64_t(geometry.tracksPerCylinder) * geometry.sectorsPerTrack);
    }
    return kErrorSuccess;
}

int32_t OpenImageFile(SectorDevice& device, const std::filesystem::path& image) {
    CloseDevice(device);
    device.sectorCount = 0;
    int fd = OpenMediumReadOnly(image);
    if (fd < 0) return LastError();
    uint64_t size = 0;
    if (int32_t err = QueryDiskLength(fd, &size)) {
        CloseQuietly(fd);
        return err;
    }
    device.handle = fd;
    device.sectorCount = size / kImageSectorBytes;
    return kErrorSuccess;
}

int32_t ReadSectors(SectorDevice& device, void* buffer, uint64_t firstSector, int32_t count,
                    uint32_t bytesPerSector, uint32_t* sectorsRead) {
    // A negative count or a range whose end wraps past 2^64 would pass a plain sum test.
    if (count < 0 || bytesPerSector == 0) return kErrorInvalidParameter;
    uint64_t end = 0;
    if (__builtin_add_overflow(firstSector, uint64_t(count), &end) || end > device.sectorCount) {
        return kErrorInvalidParameter;
    }
    if (device.handle == kInvalidHandle) return kErrorInvalidHandle;
    uint64_t offset = 0;
    if (__builtin_mul_overflow(firstSector, uint64_t(bytesPerSector), &offset) ||
        offset > uint64_t(std::numeric_limits<off_t>::max())) {
        return kErrorInvalidParameter;  // what a seek past the largest offset answers
    }
    const uint64_t total = uint64_t(count) * bytesPerSector;
    if (count > 0 && !buffer) return kErrorInvalidParameter;
    auto* out = static_cast<uint8_t*>(buffer);
    uint64_t done = 0;
    int32_t result = kErrorSuccess;
    while (done < total) {
        const size_t piece = size_t(std::min<uint64_t>(kPieceBytes, total - done));
        uint64_t at = offset + done;
        if (at > uint64_t(std::numeric_limits<off_t>::max())) {
            result = kErrorReadFault;
            break;
        }
        NoteReadCall(piece);
        ssize_t got = DeviceRead(device.handle, out + done, piece, at);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            // A device that is gone (a pulled card or stick) answers 21, so a scan can stop
            // instead of taking every later sector for a bad one.
            const int32_t code = got < 0 ? ErrorFromErrno(errno) : kErrorReadFault;
            result = code == kErrorNotReady ? kErrorNotReady : kErrorReadFault;
            break;
        }
        done += uint64_t(got);
    }
    if (sectorsRead) *sectorsRead = uint32_t(done / bytesPerSector);
    return result;
}

void CloseDevice(SectorDevice& device) {
    if (device.handle != kInvalidHandle) {
        close(device.handle);
        device.handle = kInvalidHandle;
    }
}

int32_t QueryFileSize(const std::filesystem::path& path, uint64_t* size) {
    int fd = OpenMediumReadOnly(path);
    if (fd < 0) return LastError();
    uint64_t bytes = 0;
    int32_t err = QueryDiskLength(fd, &bytes);
    CloseQuietly(fd);
    if (err) return err;
    if (size) *size = bytes;
    return kErrorSuccess;
}

int32_t ReadFileFully(int fd, uint32_t byteCount, void* buffer, uint32_t* bytesRead) {
    auto* out = static_cast<uint8_t*>(buffer);
    uint32_t done = 0;
    int32_t result = kErrorSuccess;
    while (done < byteCount) {
        const size_t piece = std::min<size_t>(kPieceBytes, byteCount - done);
        NoteReadCall(piece);
        ssize_t got = read(fd, out + done, piece);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            result = kErrorReadFault;
            break;
        }
        done += uint32_t(got);
    }
    if (bytesRead) *bytesRead = done;
    return result;
}

bool IsRemovableDisk(uint32_t diskNumber) {
    // Decided from sysfs without opening the device: an ordinary user may not read a card, and
    // it is still a card.
    auto disk = FindDisk(diskNumber);
    std::error_code ec;
    if (!disk || !std::filesystem::exists(disk->deviceNode, ec)) return false;
    // An image entered as a disk stands for the card it was taken from.
    if (disk->isImage) return true;
    return SysfsRemovable(disk->sysfsPath) || SysfsDiskBus(disk->sysfsPath) != DiskBus::kOther;
}

int32_t DiskLength(uint32_t diskNumber, uint64_t* length) {
    int fd = kInvalidHandle;
    DiskInfo disk;
    if (int32_t err = OpenDisk(diskNumber, &fd, &disk)) return err;
    uint64_t bytes = 0;
    int32_t err = QueryDiskLength(fd, &bytes);
    CloseQuietly(fd);
    if (err == kErrorSuccess && length) *length = bytes;
    return err;
}

int32_t DiskSectorSize(uint32_t diskNumber, uint32_t* bytesPerSector) {
    int fd = kInvalidHandle;
    DiskInfo disk;
    if (int32_t err = OpenDisk(diskNumber, &fd, &disk)) return err;
    DiskGeometry geometry;
    int32_t err = QueryDiskGeometry(fd, disk.sysfsPath, &geometry);
    CloseQuietly(fd);
    if (err == kErrorSuccess && bytesPerSector) *bytesPerSector = geometry.bytesPerSector;
    return err;
}

}  // namespace keldrin
