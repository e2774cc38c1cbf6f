// What the fuzz targets share: the fuzzed bytes as an in-memory image the engines open like any
// image file, and a scan-log home on /dev/shm so that fuzzed scans write their stores to memory
// and never into the user's folders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "engine/IFileRecoveryParse.h"

namespace keldrin::fuzz {

// Points the per-user folders of this process at a fresh folder on /dev/shm (removed at exit).
// Call once, before the first scan or catalogue use; later calls return the same folder.
const std::filesystem::path& UseScratchHome();

// The bytes as an image file held in memory (a memfd, reached as /proc/self/fd/N), padded with
// zeros to minBytes, so a short input still describes a whole volume. Closed when this goes.
class MemoryImage {
public:
    MemoryImage(const uint8_t* data, size_t size, uint64_t minBytes = 0);
    ~MemoryImage();
    MemoryImage(const MemoryImage&) = delete;
    MemoryImage& operator=(const MemoryImage&) = delete;
    bool Ok() const { return fd_ >= 0; }
    const std::filesystem::path& Path() const { return path_; }

private:
    int fd_ = -1;
    std::filesystem::path path_;
};

// The volume length the boot sector at the start of the bytes states (FAT or NTFS fields), kept
// between size and 64 MiB: how far a seed whose zero tail was cut is padded back.
uint64_t StatedVolumeBytes(const uint8_t* data, size_t size);

// A new numbered scan-log folder of the catalogue for one input, and an empty folder for what
// the input recovers; both are deleted when this goes, so a campaign keeps nothing but the
// catalogue.
class ScratchScan {
public:
    ScratchScan();
    ~ScratchScan();
    ScratchScan(const ScratchScan&) = delete;
    ScratchScan& operator=(const ScratchScan&) = delete;
    const std::filesystem::path& Destination() const { return destination_; }

private:
    std::filesystem::path logFolder_;
    std::filesystem::path destination_;
};

// Drives an engine that has scanned through every question the program asks of its results:
// the folder tree from the root (bounded), paths, subtree counts, the search over every type,
// recovery into destination and previews in memory and to a file, each on a bounded number of
// entries so that one input stays well under a second.
void ExerciseResults(IFileRecoveryParse& engine, const std::filesystem::path& destination);

// Stops the run at a broken invariant: libFuzzer and the replay both report an abort.
#define KELDRIN_FUZZ_CHECK(condition)                                                          \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (0)

// Little helpers for targets that split their input into fields.
class InputReader {
public:
    InputReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint32_t U32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= uint32_t(Byte()) << (8 * i);
        return v;
    }
    const uint8_t* Rest() const { return data_ + pos_; }
    size_t RestSize() const { return size_ - pos_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

}  // namespace keldrin::fuzz
