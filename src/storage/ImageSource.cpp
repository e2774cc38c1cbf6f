/*
 * Supplies the disk-side sector source and the file-side image writer of a copy. DiskAreaSource
 * opens the disk read-only and checks the requested region against the disk's length. It reads
 * chunks through its ordinary descriptor and single sectors through a second O_DIRECT descriptor
 * while the device accepts one, otherwise buffered after dropping the cached page. Each failed
 * read passes through Vanished, which separates a device that went away (kErrorNotReady) from an
 * unreadable spot. FileImageWriter wraps a regular-file descriptor with positioned writes,
 * resizing, fdatasync and close, and the two Open functions build these objects.
 */
#include "storage/ImageSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/BlockDevice.h"
#include "platform/DiskRegistry.h"
#include "platform/Errors.h"
#include "platform/MediumOpen.h"
#include "platform/RawReadFlush.h"
#include "platform/Sysfs.h"

namespace keldrin {
namespace {

// Alignment of the O_DIRECT buffer; the buffer is at least this long, so it holds one sector of
// 512 or 4096 bytes.
constexpr size_t kDirectAlignment = 4096;

// These errnos mean the device is gone, with no further checks.
bool DeviceGoneErrno(int err) {
    return err == ENODEV || err == ENXIO || err == ENOMEDIUM;
}

// Blanks become underscores so each value stays one token in the identity line; a missing
// attribute gives an empty string.
std::string SysfsText(const std::filesystem::path& dir, const char* name) {
    std::string text = ReadSysfsAttribute(dir, name).value_or("");
    for (char& c : text) {
        if (c == ' ' || c == '\t' || c == '\n') c = '_';
    }
    return text;
}

class DiskAreaSource final : public ImageSectorSource {
public:
    ~DiskAreaSource() override {
        if (fd_ >= 0) close(fd_);
        if (directFd_ >= 0) close(directFd_);
        std::free(aligned_);
    }

    // Order matters: the descriptor, then fstat (device number and type are remembered for later
    // comparisons), then geometry and length, and only then the region check. At 1,000,000 bytes
    // and 512 bps there are 1953 whole sectors (the last 64 bytes are left out), so start 1900
    // with count 60 fails since 60 > 53.
    int32_t Open(const DiskInfo& disk, uint64_t start, uint64_t count, bool wholeDisk) {
        disk_ = disk;
        // A disk the user may not open is read through the descriptor the disk service handed
        // over (single sectors are then read buffered: the node itself does not open).
        fd_ = DiskRegistry::Instance().DuplicateDiskDescriptor(disk.number);
        if (fd_ < 0) fd_ = OpenMediumReadOnly(disk.deviceNode);
        if (fd_ < 0) return LastError();
        struct stat st {};
        if (fstat(fd_, &st) != 0) return LastError();
        rdev_ = st.st_rdev;
        isBlock_ = S_ISBLK(st.st_mode);
        DiskGeometry geometry;
        if (int32_t err = QueryDiskGeometry(fd_, disk.sysfsPath, &geometry)) return err;
        if (int32_t err = QueryDiskLength(fd_, &length_)) return err;
        bps_ = geometry.bytesPerSector;
        const uint64_t sectors = length_ / bps_;
        if (wholeDisk) {
            start = 0;
            count = sectors;
        }
        // Written as count > sectors - start so the sum cannot overflow; an empty region is
        // refused as well.
        if (count == 0 || start >= sectors || count > sectors - start) {
            return kErrorInvalidParameter;
        }
        start_ = start;
        count_ = count;
        // Both results are ignored; the sequential hint covers just the region.
        if (isBlock_) (void)FlushBeforeRawRead(disk, fd_, start_, bps_);
        (void)posix_fadvise(fd_, off_t(start_ * bps_), off_t(count_ * bps_), POSIX_FADV_SEQUENTIAL);
        // Computed last because the identity embeds bps_, length_, start_ and count_.
        identity_ = MakeIdentity(st);
        return kErrorSuccess;
    }

    uint32_t BytesPerSector() const override { return bps_; }
    uint64_t SectorCount() const override { return count_; }
    std::string Identity() const override { return identity_; }

    int32_t ReadChunk(uint64_t first, uint32_t count, uint8_t* buffer,
                      uint32_t* sectorsRead) override {
        *sectorsRead = 0;
        // Sector numbers are relative to the region's start.
        if (first > count_ || count > count_ - first) return kErrorInvalidParameter;
        const uint64_t total = uint64_t(count) * bps_;
        const uint64_t offset = (start_ + first) * bps_;
        uint64_t done = 0;
        int32_t result = kErrorSuccess;
        // pread may return short, so the loop goes on until all bytes are in; a return of 0 means
        // the end of the device was met, which Vanished treats as err 0.
        while (done < total) {
            ssize_t got = pread(fd_, buffer + done, size_t(total - done), off_t(offset + done));
            if (got < 0 && errno == EINTR) continue;
            if (got > 0) {
                done += uint64_t(got);
                continue;
            }
            result = got == 0 ? Vanished(0) : Vanished(errno);
            break;
        }
        *sectorsRead = uint32_t(done / bps_);
        return result;
    }

    int32_t ReadOneSector(uint64_t sector, uint8_t* buffer) override {
        if (sector >= count_) return kErrorInvalidParameter;
        const off_t offset = off_t((start_ + sector) * bps_);
        // O_DIRECT bypasses the page cache, so a sector already cached from a failed chunk is
        // really read from the device.
        if (UseDirect()) {
            for (;;) {
                ssize_t got = pread(directFd_, aligned_, bps_, offset);
                if (got < 0 && errno == EINTR) continue;
                // A short direct read counts as a failure of this sector, not as a reason to
                // switch to buffered reads.
                if (got == ssize_t(bps_)) {
                    std::memcpy(buffer, aligned_, bps_);
                    return kErrorSuccess;
                }
                if (got < 0 && errno == EINVAL) break;  // alignment refused: read buffered
                return got < 0 ? Vanished(errno) : Vanished(0);
            }
            close(directFd_);
            directFd_ = -1;
            // Only EINVAL reaches here; from now on every single sector is read buffered.
            directRefused_ = true;
        }
        // Without O_DIRECT the page around the sector may be cached from a failed chunk; drop
        // it so the sector is really read again.
        (void)posix_fadvise(fd_, offset, off_t(bps_), POSIX_FADV_DONTNEED);
        for (;;) {
            ssize_t got = pread(fd_, buffer, bps_, offset);
            if (got < 0 && errno == EINTR) continue;
            // A short buffered read goes to Vanished with err 0 and becomes kErrorReadFault while
            // the device is still present.
            if (got == ssize_t(bps_)) return kErrorSuccess;
            return got < 0 ? Vanished(errno) : Vanished(0);
        }
    }

private:
    // Opened lazily on the first single-sector read. A failed allocation, a failed open or a node
    // that now names another device each set directRefused_, so it is never tried again.
    bool UseDirect() {
        if (directRefused_) return false;
        if (directFd_ >= 0) return true;
        if (!aligned_ && posix_memalign(&aligned_, kDirectAlignment,
                                        std::max<size_t>(bps_, kDirectAlignment)) != 0) {
            aligned_ = nullptr;
            directRefused_ = true;
            return false;
        }
        // Opened by the node path rather than from the registry's descriptor, so it fails when the
        // user cannot open the node, leaving buffered reads.
        directFd_ = OpenMediumReadOnly(disk_.deviceNode, O_DIRECT);
        if (directFd_ >= 0) {
            struct stat st {};
            // The node must still be the device the copy began with.
            if (fstat(directFd_, &st) != 0 || st.st_rdev != rdev_ ||
                S_ISBLK(st.st_mode) != isBlock_) {
                close(directFd_);
                directFd_ = -1;
                directRefused_ = true;
            }
        } else {
            directRefused_ = true;
        }
        return directFd_ >= 0;
    }

    // The error of a failed read (err 0: the read met the end of the file), told apart from a
    // device that has gone: a gone device must stop the copy without marking anything bad.
    int32_t Vanished(int err) {
        // Checks in order: the errno, whether the node still exists, the same block device number
        // and type, the same length through the original descriptor, and whether the sysfs folder
        // is still there. Only when all hold is the read taken as bad, so a pulled card stops the
        // copy instead of marking sectors bad.
        if (DeviceGoneErrno(err)) return kErrorNotReady;
        struct stat st {};
        if (stat(disk_.deviceNode.c_str(), &st) != 0) return kErrorNotReady;
        if (isBlock_ && (!S_ISBLK(st.st_mode) || st.st_rdev != rdev_)) return kErrorNotReady;
        uint64_t length = 0;
        if (QueryDiskLength(fd_, &length) != kErrorSuccess || length != length_) {
            return kErrorNotReady;
        }
        if (!disk_.sysfsPath.empty() && !std::filesystem::exists(disk_.sysfsPath)) {
            return kErrorNotReady;
        }
        return err == 0 ? kErrorReadFault : ErrorFromErrno(err);
    }

    // Image files and disks without sysfs are identified by size and nanosecond mtime, real disks
    // by serial (falling back on cid, then wwid), model or name, and length, with "-" for what is
    // missing. Both forms end with the sector size and the region, so another region or sector
    // size gives another identity.
    std::string MakeIdentity(const struct stat& st) const {
        std::string id;
        if (disk_.isImage || disk_.sysfsPath.empty()) {
            char mtime[48];
            std::snprintf(mtime, sizeof mtime, "%lld.%09ld", (long long)st.st_mtim.tv_sec,
                          (long)st.st_mtim.tv_nsec);
            id = "image size=" + std::to_string(length_) + " mtime=" + mtime;
        } else {
            const std::filesystem::path device = disk_.sysfsPath / "device";
            std::string serial = SysfsText(device, "serial");
            if (serial.empty()) serial = SysfsText(device, "cid");  // MMC and SD cards
            if (serial.empty()) serial = SysfsText(device, "wwid");
            if (serial.empty()) serial = SysfsText(disk_.sysfsPath, "wwid");
            std::string model = SysfsText(device, "model");
            if (model.empty()) model = SysfsText(device, "name");
            id = "disk serial=" + (serial.empty() ? std::string("-") : serial) +
                 " model=" + (model.empty() ? std::string("-") : model) +
                 " length=" + std::to_string(length_);
        }
        return id + " sector=" + std::to_string(bps_) + " start=" + std::to_string(start_) +
               " count=" + std::to_string(count_);
    }

    DiskInfo disk_;
    int fd_ = -1;
    int directFd_ = -1;
    // Once set, direct reads are never tried again for this source.
    bool directRefused_ = false;
    void* aligned_ = nullptr;
    // From the first fstat; compared later to recognise that the node still names the same device.
    dev_t rdev_ = 0;
    bool isBlock_ = false;
    uint64_t length_ = 0;
    uint32_t bps_ = 512;
    uint64_t start_ = 0;
    uint64_t count_ = 0;
    std::string identity_;
};

// Owns the descriptor and closes it in the destructor unless Close already did.
class FileImageWriter final : public ImageWriter {
public:
    explicit FileImageWriter(int fd) : fd_(fd) {}
    ~FileImageWriter() override {
        if (fd_ >= 0) close(fd_);
    }

    // Loops over partial pwrites; a write of 0 bytes is turned into kErrorWriteFault so the loop
    // cannot spin.
    int32_t WriteAt(uint64_t offset, const uint8_t* data, size_t length) override {
        size_t done = 0;
        while (done < length) {
            ssize_t n = pwrite(fd_, data + done, length - done, off_t(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return LastError(IoDirection::kWrite);
            if (n == 0) return kErrorWriteFault;
            done += size_t(n);
        }
        return kErrorSuccess;
    }
    // Growing by ftruncate fills with zero bytes, so sectors never written read as zeros in the
    // image.
    int32_t SetSize(uint64_t bytes) override {
        int rc;
        do {
            rc = ftruncate(fd_, off_t(bytes));
        } while (rc != 0 && errno == EINTR);
        return rc == 0 ? kErrorSuccess : LastError(IoDirection::kWrite);
    }
    uint64_t Size() const override {
        struct stat st {};
        // A failed fstat reports 0, the same as an empty file.
        return fstat(fd_, &st) == 0 ? uint64_t(st.st_size) : 0;
    }
    int32_t Flush() override {
        return fdatasync(fd_) == 0 ? kErrorSuccess : LastError(IoDirection::kWrite);
    }
    int32_t Close() override {
        // A second Close does nothing and reports success.
        if (fd_ < 0) return kErrorSuccess;
        int rc = close(fd_);
        fd_ = -1;
        // Linux releases the descriptor even when close reports an error: never retry it.
        return rc == 0 || errno == EINTR ? kErrorSuccess : LastError(IoDirection::kWrite);
    }

private:
    int fd_;
};

}  // namespace

int32_t OpenDiskImageSource(uint32_t diskNumber, uint64_t startSector, uint64_t sectorCount,
                            bool wholeDisk, std::unique_ptr<ImageSectorSource>* source) {
    DiskRegistry& registry = DiskRegistry::Instance();
    auto disk = registry.Find(diskNumber);
    // The registry is refreshed once before the disk number is given up as unknown.
    if (!disk) {
        registry.Refresh();
        disk = registry.Find(diskNumber);
    }
    if (!disk) return kErrorFileNotFound;
    auto opened = std::make_unique<DiskAreaSource>();
    // *source is set only when the open succeeded.
    if (int32_t err = opened->Open(*disk, startSector, sectorCount, wholeDisk)) return err;
    *source = std::move(opened);
    return kErrorSuccess;
}

int32_t OpenImageFileWriter(const std::filesystem::path& path, bool truncate,
                            std::unique_ptr<ImageWriter>* writer) {
    struct stat st {};
    // A typed "/dev/sdb" or a link to it must never be written over.
    if (lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return kErrorAccessDenied;
    int flags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (truncate ? O_TRUNC : 0);
    int fd;
    do {
        fd = open(path.c_str(), flags, 0644);
    } while (fd < 0 && errno == EINTR);
    // O_NOFOLLOW gives ELOOP when a link appeared since the lstat, which is reported as access
    // denied.
    if (fd < 0) return errno == ELOOP ? kErrorAccessDenied : LastError(IoDirection::kWrite);
    // A file that turned out not to be regular after opening, such as a FIFO, is refused as well.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return kErrorAccessDenied;
    }
    *writer = std::make_unique<FileImageWriter>(fd);
    return kErrorSuccess;
}

}  // namespace keldrin
