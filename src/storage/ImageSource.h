// What the image copier reads from and writes to. The copier sees the source only through
// ImageSectorSource and the image only through ImageWriter, so tests give it sources that fail
// chosen sectors, read short or vanish, and writers that run out of space.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace keldrin {

// A region of a disk being imaged, in sectors relative to the region's start. Used from one
// thread at a time (the copier may hand it to its reader thread).
class ImageSectorSource {
public:
    virtual ~ImageSectorSource() = default;
    virtual uint32_t BytesPerSector() const = 0;
    virtual uint64_t SectorCount() const = 0;
    // A line that tells this source from any other ("serial=... model=... start=..."); kept in
    // the map so a resumed copy never mixes two cards.
    virtual std::string Identity() const = 0;
    // Reads count sectors from first (relative to the region) into buffer, through the page cache
    // with the kernel's read-ahead. Returns 0 with every sector read, or an error code with
    // *sectorsRead holding the whole sectors that arrived before the failure. kErrorNotReady means
    // the device is gone (unplugged, medium removed, node or size changed), not a bad area.
    virtual int32_t ReadChunk(uint64_t first, uint32_t count, uint8_t* buffer,
                              uint32_t* sectorsRead) = 0;
    // Reads one sector around the page cache (so one bad sector does not fail its neighbours
    // sharing a page). 0, kErrorNotReady, or a read error.
    virtual int32_t ReadOneSector(uint64_t sector, uint8_t* buffer) = 0;
};

// The image file being written. Errors are codes of platform/Errors.h.
class ImageWriter {
public:
    virtual ~ImageWriter() = default;
    virtual int32_t WriteAt(uint64_t offset, const uint8_t* data, size_t length) = 0;
    virtual int32_t SetSize(uint64_t bytes) = 0;
    virtual uint64_t Size() const = 0;
    virtual int32_t Flush() = 0;  // data durable on the destination (fdatasync)
    virtual int32_t Close() = 0;  // checked close; some destinations report errors only here
};

// Opens a region of a disk of the registry (platform/DiskRegistry.h) read-only: a block device,
// or an image file entered as a disk. wholeDisk takes the device's exact length and ignores
// start and count. Returns 0 or an error code (kErrorInvalidParameter for a region outside the
// disk or of length 0).
int32_t OpenDiskImageSource(uint32_t diskNumber, uint64_t startSector, uint64_t sectorCount,
                            bool wholeDisk, std::unique_ptr<ImageSectorSource>* source);

// Opens (creating when missing, never emptying) a regular file for writing. O_NOFOLLOW, and a
// path that is not a regular file (a device node, a FIFO) is refused with kErrorAccessDenied.
int32_t OpenImageFileWriter(const std::filesystem::path& path, bool truncate,
                            std::unique_ptr<ImageWriter>* writer);

}  // namespace keldrin
