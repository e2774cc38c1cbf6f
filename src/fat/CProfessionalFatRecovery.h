// The deep FAT scanner: rebuilds files and lost folders from FAT directory sectors that the
// deep-scan engine finds anywhere in a region's free space (after a quick format, or with the
// boot sector and FATs gone). It reads no directory by itself: the sweep hands it every sector
// that starts a subfolder or looks like directory entries. Its entries carry origin 3 and its
// logs begin "Pro_Fat_". Files are read back as contiguous cluster runs, since no FAT is trusted.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/IFileRecoveryParse.h"
#include "engine/ScanEntry.h"
#include "signature/SizeRulesStructure.h"

namespace keldrin {

// IsFatSubfolderStart lives with the other structure tests in signature/SizeRulesStructure.h,
// where the boundary scan reaches it too.

class CProfessionalFatRecovery final : public IFileRecoveryParse {
public:
    CProfessionalFatRecovery();
    ~CProfessionalFatRecovery() override;
    CProfessionalFatRecovery(const CProfessionalFatRecovery&) = delete;
    CProfessionalFatRecovery& operator=(const CProfessionalFatRecovery&) = delete;

    int32_t OpenImage(const std::filesystem::path& image, uint16_t sourceId) override;
    int32_t OpenDisk(uint32_t diskNumber, uint64_t startSector, uint64_t sectorCount,
                     uint16_t sourceId) override;
    int32_t SetProgressCallback(ProgressCallback progress, CopyProgressCallback copy, void* context,
                                int32_t scale) override;
    int32_t Scan(const char* logName) override;
    int32_t ListChildren(const ScanEntry* folder, uint32_t keyHigh,
                         std::vector<ScanEntry>& out) override;
    int32_t ListSubtree(const ScanEntry* folder, uint32_t keyHigh, uint32_t* count) override;
    uint64_t GetResultCount() override;
    int32_t GetEntryPath(const ScanEntry* entry, std::string& out, uint32_t capacity) override;
    int32_t RecoverEntry(const ScanEntry* entry, const std::filesystem::path& destination,
                         uint32_t baseSeparators) override;
    int32_t NextFreeRegion(uint64_t* position, uint64_t* length) override;
    int32_t SetStoreCallback(StoreCallback callback, void* context) override;
    int32_t SearchEntries(const std::string& filter, std::vector<ScanEntry>& out) override;
    int32_t BuildAllocationMap() override;
    int32_t ExtractPreview(const ScanEntry* entry, std::string* path, uint8_t* memory,
                           uint32_t* capacity, PreviewCallback callback, void* context) override;

    // Driven by the deep-scan engine, in this order. Absolute sectors count the device's own
    // sectors (BytesPerSector()).
    // Null or empty name: a new "Pro_Fat_..." store in the current scan-log folder. A name:
    // that store reopened to continue a recorded scan (ids go on from its records).
    int32_t OpenDeepLog(const char* logName);
    int32_t PrepareDeepScan();
    int32_t OnSubfolderStart(const uint8_t* sector, uint64_t absoluteSector);
    int32_t OnDirectorySector(const uint8_t* bytes, uint32_t length, uint64_t absoluteSector);
    int32_t FinishDeepScan();

    // Resume and checkpoints: the small state (geometries, samples, folders already written,
    // pending work) saved beside the logs and restored before a resumed sweep.
    int32_t SaveState(const std::filesystem::path& file) const;
    int32_t LoadState(const std::filesystem::path& file);
    int32_t FlushLog();               // the store's buffers to disk
    uint64_t LogRecordCount() const;  // records in the store's main file, earlier ones included
    std::string LogName() const;      // the store's name, empty before OpenDeepLog
    uint32_t BytesPerSector() const;
    // Parked sectors, waiting files and open long-name runs held in memory before they go to
    // "<store name>_Spill" beside the log (64 MiB unless set; read back by FinishDeepScan).
    void SetHeldBytesLimit(uint64_t bytes);
    // What this scan could not keep, for the report: subfolder starts dropped from the samples
    // (the oldest, beyond 4096) and files whose volume's layout was never learnt (unreadable).
    uint64_t DroppedSampleCount() const;
    uint64_t DroppedFileCount() const;

    // The absolute byte on the device where the entry's data begins, or UINT64_MAX when unknown
    // (for the deep-scan engine's merged search).
    uint64_t FirstDataByte(const ScanEntry& entry) const;

private:
    struct Impl;  // the state and the scan's work, in DeepFat*.cpp
    friend struct DeepFatCopySource;
    std::unique_ptr<Impl> d_;
};

}  // namespace keldrin
