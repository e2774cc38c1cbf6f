// FAT images made by the real tools (mkfs.fat and mtools) at test time, byte patches for the
// cases where one byte is the point, and helpers that scan an image and read its results back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/ScanEntry.h"
#include "fat/CFastFatRecovery.h"
#include "fat/FatGeometry.h"

namespace keldrin::test {

struct FatKindCase {
    const char* label;  // test-name suffix
    int fatBits;        // 12, 16 or 32
    uint32_t sizeKiB;
    const char* mkfsOptions;
};

// Small volumes of each kind: a FAT12 floppy (224 root entries), a FAT16 volume with 4096-byte
// sectors (root directory of 4 sectors) and a FAT32 volume of 512-byte clusters.
const std::vector<FatKindCase>& FatKinds();

class FatImage {
public:
    FatImage(const std::filesystem::path& path, int fatBits, uint32_t sizeKiB,
             const std::string& mkfsOptions = "");
    const std::filesystem::path& path() const { return path_; }

    // mtools on the image; image paths are like "/DCIM/IMG.JPG". Each fails the test on error.
    bool Put(const std::vector<uint8_t>& content, const std::string& imagePath);
    bool MakeDir(const std::string& imagePath);
    bool Delete(const std::string& imagePath);
    bool DeleteTree(const std::string& imagePath);

    std::vector<uint8_t> Read(uint64_t offset, size_t n) const;
    void Write(uint64_t offset, const std::vector<uint8_t>& bytes) const;
    // Byte offset of the first 32-byte directory entry whose 11 name bytes are given (the first
    // byte compared as 0xE5 when deleted is set); -1 when none.
    int64_t FindDirEntry(const std::string& name11, bool deleted) const;

    // Byte offset of the short entry whose long-name parts hold name; -1 when none.
    int64_t FindByLongName(const std::u16string& name) const;

    // The volume's layout as its boot sector gives it.
    FatGeometry Geometry() const;
    // Byte offset of a data cluster in the image.
    uint64_t ClusterOffset(uint32_t cluster) const;
    // The first cluster an entry at a byte offset names (the high half only on FAT32), and a
    // rewrite of both halves.
    uint32_t EntryCluster(int64_t entryOffset) const;
    void SetEntryCluster(int64_t entryOffset, uint32_t cluster) const;
    // A cluster's FAT entry (12, 16 or 28 bits), read from and written to every FAT copy.
    uint32_t FatEntry(uint32_t cluster) const;
    void SetFatEntry(uint32_t cluster, uint32_t value) const;
    // Rewrites the long name held by the long-name parts just before the short entry at
    // entryOffset; the name must fit the parts that are there (13 units each).
    void SetLongName(int64_t entryOffset, const std::u16string& name) const;

private:
    std::filesystem::path path_;
    std::filesystem::path scratch_;
};

// A JPEG-looking file (FF D8 FF E0 "JFIF" then pseudo-random bytes) of the given size.
std::vector<uint8_t> JpegLike(size_t size, uint32_t seed);

// A fresh numbered scan-log folder, as the scan worker takes before every scan.
void BeginNewScanLog();

// An engine opened on the image and scanned (in a fresh scan-log folder); null (with a test
// failure) when either failed.
std::unique_ptr<CFastFatRecovery> ScanImage(const std::filesystem::path& image);

// Every entry of the engine's results by its path ("DIR/SUB/NAME"), walking the folder tree
// from the root with the depth as the key high half.
std::map<std::string, ScanEntry> CollectTree(IFileRecoveryParse& engine);

// Recovers a file entry to path and returns the bytes written (empty on failure).
std::vector<uint8_t> RecoverBytes(IFileRecoveryParse& engine, const ScanEntry& entry,
                                  const std::filesystem::path& path);

}  // namespace keldrin::test
