// The deep NTFS scanner: turns MFT file records found anywhere on a region into entries, also
// when the boot sector or the MFT's own record is gone or another file system was laid over the
// volume. The sweep of the deep-scan engine hands it every candidate record; it places each one
// with the candidate MFT whose run list puts it where it was found, and rebuilds its folder chain
// in a folder pass after the sweep. Entries carry origin 2; logs begin "Pro_Ntfs_".
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/IFileRecoveryParse.h"
#include "engine/ScanEntry.h"
#include "engine/ScanStore.h"
#include "ntfs/NtfsLayout.h"
#include "storage/SectorDevice.h"

namespace keldrin {

class CFastNtfsRecovery;

// A sector that begins a file record: "FILE", allocated size 1024 or 4096 and at least the
// device's sector size, bytes in use within it, and the update-sequence value at the end of every
// 512-byte stride of the record that lies in the sector (only deviceSectorSize bytes are read).
// *recordBytes receives the record's size, which the sweep steps over.
bool IsNtfsCandidateRecord(const uint8_t* sector, uint32_t deviceSectorSize, uint32_t* recordBytes);

class CProfessionalNtfsRecovery final : public IFileRecoveryParse {
public:
    enum class RecordPass { kSweep, kFolder };

    CProfessionalNtfsRecovery();
    ~CProfessionalNtfsRecovery() override;
    CProfessionalNtfsRecovery(const CProfessionalNtfsRecovery&) = delete;
    CProfessionalNtfsRecovery& operator=(const CProfessionalNtfsRecovery&) = delete;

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
    // Null or empty name: a new "Pro_Ntfs_..." store in the current scan-log folder. A name: that
    // store reopened to continue a recorded scan (ids go on from its records).
    int32_t OpenDeepStore(const char* logName);
    // record: recordBytes bytes (IsNtfsCandidateRecord's answer); never modified, fixups are
    // applied to a copy. 0, -1 (not a file record), 87 (malformed header).
    int32_t ProcessFoundRecord(const uint8_t* record, uint32_t recordBytes, uint64_t absoluteSector,
                               RecordPass pass, uint32_t folderNumber);
    // After the sweep: the folder records of every placed file, then the lost folders. 0 or the
    // last error met (the pass goes on after one).
    int32_t RunFolderPass();

    // Resume and checkpoints, as the deep FAT scanner. The state holds the MFT candidates, the
    // folder items, the estimate and how far the sweep got (records before it are not listed
    // again); LoadState comes after OpenDeepStore (which empties the folder items). A state of
    // another region, of another version or damaged is refused with 87 and changes nothing.
    int32_t SaveState(const std::filesystem::path& file) const;
    int32_t LoadState(const std::filesystem::path& file);
    int32_t FlushLog();
    uint64_t LogRecordCount() const;
    std::string LogName() const;
    uint32_t BytesPerSector() const;

    // The absolute byte on the device where the entry's data begins (its first data run), or
    // UINT64_MAX when unknown or resident (for the deep-scan engine's merged search).
    uint64_t FirstDataByte(const ScanEntry& entry) const;

    // The sectors-per-cluster estimate for a volume of that size: 1, 2, 4 or 8 device sectors.
    static uint32_t DefaultSectorsPerCluster(uint32_t bytesPerSector, uint64_t totalSectors);
    uint32_t SectorsPerClusterEstimate() const { return sectorsPerCluster_; }
    size_t MftCandidateCount() const { return candidates_.size(); }

private:
    // Where the records of one MFT lie. A candidate is a record 0 named "$MFT" met on the medium
    // (its key is the sector where it lies); without one, a record is placed on an MFT that runs
    // on contiguously from where record 0 would lie (kContiguous, base = that sector).
    static constexpr uint64_t kContiguous = UINT64_MAX;
    struct MftPlace {
        uint64_t candidate = kContiguous;  // key into candidates_, or kContiguous
        uint64_t volumeStart = 0;          // absolute sector of the volume's cluster 0
        uint64_t base = 0;                 // contiguous only: the sector of record 0
        uint32_t recordSectors = 2;        // device sectors per record
        uint32_t sectorsPerCluster = 8;
        bool placed = true;  // false: no position on the medium (top level)
    };
    struct Candidate {
        RunList runs;
    };
    // A folder above a found file, read again in the folder pass.
    struct FolderItem {
        uint32_t record = 0;
        MftPlace place;
    };
    struct FolderKey {
        uint32_t record;
        uint64_t volumeStart;
        uint64_t candidate;
        bool operator==(const FolderKey&) const = default;
    };
    struct FolderKeyHash {
        size_t operator()(const FolderKey& k) const;
    };
    // What the ancestry needs of a folder record, read once per (MFT, record).
    struct ParentInfo {
        int32_t result = 0;  // the read's error, kNtfsNotFileRecord or 87; 0 = parent is valid
        bool follow = false;
        uint32_t parent = 0;
    };

    void ResetResults();
    int32_t ReadWindow(uint64_t sector, uint32_t bytes, std::vector<uint8_t>& out);
    // The record at that sector, fixed up; its size from its own header. 0, kNtfsNotFileRecord
    // or the read's error.
    int32_t LoadRecordAt(uint64_t sector, std::vector<uint8_t>& record);
    int32_t ReadRecordRunsDirect(uint64_t sector, RunList& runs);
    // The runs of a fixed-up record's unnamed data (no attribute lists followed).
    static int32_t DataRunsOf(const uint8_t* record, uint32_t size, RunList& runs);
    int32_t ReadResidentDataDirect(uint64_t sector, std::vector<uint8_t>& data);
    void RefineSectorsPerCluster(const uint8_t* record, uint32_t recordBytes);
    MftPlace LocateRecordMft(uint64_t sector, uint32_t recordNumber, uint32_t recordSectors) const;
    // Absolute sector of record n under a placement; false when it has none.
    bool RecordSectorOf(const MftPlace& place, uint32_t recordNumber, uint64_t* sector) const;
    const RunList* RunsOf(const MftPlace& place) const;
    const ParentInfo& ParentOf(const MftPlace& place, uint32_t recordNumber);
    uint32_t AddDeepAncestors(uint32_t parent, const MftPlace& place);
    void NoteFolder(uint32_t record, const MftPlace& place);
    void AddLostFolder(uint32_t number, uint64_t sector);
    uint32_t CheckContent(const ScanEntry& entry, const uint8_t* record, uint32_t recordBytes);
    // The data of an entry, for extraction: its resident value, or the runs of its data.
    int32_t EntryData(const ScanEntry& entry, std::vector<uint8_t>& value, RunList& runs,
                      bool* resident);
    // Recovery and preview go through the fast engine's extraction, fed by this engine.
    struct CopySource;
    CFastNtfsRecovery& Copier();

    uint32_t diskNumber_ = 0;
    uint64_t startSector_ = 0;
    uint64_t totalSectors_ = 0;
    uint16_t sourceId_ = 0;
    uint32_t bytesPerSector_ = 512;
    uint32_t sectorsPerCluster_ = 8;
    bool opened_ = false;
    SectorDevice device_;
    std::unique_ptr<ScanStore> store_;
    std::string logName_;
    std::map<uint64_t, Candidate> candidates_;
    std::vector<FolderItem> folderItems_;
    std::unordered_map<FolderKey, size_t, FolderKeyHash> folderIndex_;
    std::unordered_map<FolderKey, ParentInfo, FolderKeyHash> parentCache_;
    std::unordered_set<FolderKey, FolderKeyHash> loopTops_;  // folders where a ring was cut
    std::unordered_set<uint64_t> folderSectors_;  // folder records listed in the folder pass
    uint64_t sweepHigh_ = 0;                      // next sweep sector not yet seen
    std::vector<uint8_t> scratch_;
    int32_t scale_ = 100;
    ProgressCallback progress_ = nullptr;
    CopyProgressCallback copyProgress_ = nullptr;
    StoreCallback storeCallback_ = nullptr;
    void* storeContext_ = nullptr;
    void* context_ = nullptr;
    std::unique_ptr<CopySource> copySource_;
    std::unique_ptr<CFastNtfsRecovery> copier_;
};

}  // namespace keldrin
