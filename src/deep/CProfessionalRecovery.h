// The deep-scan engine: the engine of every deep scan, whatever the region holds. It runs the
// fast scan of the region's file system (when there is one), then sweeps every sector no live
// file owns and lets each be claimed, in a fixed order, by the deep NTFS scanner (file records),
// the deep FAT scanner (folder sectors) or the signature engine (file headers). Results stay in
// those engines' own scan logs; later requests are routed to the engine that made an entry by
// its origin, and listings and searches are merged. How far a scan got is recorded in the
// scan-log catalogue (with checkpoints on long scans), so a deep scan of the same, unchanged
// region continues or reloads instead of reading everything again.
//
// One thread at a time, as every engine; the sweep reads ahead on a thread of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/IFileRecoveryParse.h"
#include "engine/ScanLogCatalogue.h"
#include "fat/CProfessionalFatRecovery.h"
#include "ntfs/CProfessionalNtfsRecovery.h"
#include "signature/CFileTypeRecovery.h"
#include "storage/SectorDevice.h"

namespace keldrin {

struct DeepStateFile;

// How the deep engine gets the fast engine of its region: the factory's own fast-mode openers
// (deep = 0), handed in so that this layer never links the factory.
struct FastEngineOpeners {
    std::unique_ptr<IFileRecoveryParse> (*openDisk)(uint32_t diskNumber, uint64_t startSector,
                                                    uint64_t sectorCount, uint16_t sourceId,
                                                    int32_t deep) = nullptr;
    std::unique_ptr<IFileRecoveryParse> (*openImage)(const std::filesystem::path& image,
                                                     uint16_t sourceId, int32_t deep) = nullptr;
};

// What a finished or stopped deep scan met, for the summary a front end prints.
struct DeepScanReport {
    std::string fileSystem;          // "none" when no fast engine recognised the region
    bool usedAllocationMap = false;  // only free space was read
    uint64_t sectorsTotal = 0;       // sectors the sweep covers (device sectors)
    uint64_t sectorsScanned = 0;
    uint64_t unreadableSectors = 0;
    int32_t fastPhaseError = 0;  // a fast-phase failure the sweep went on after
    int32_t finishError = 0;     // the deep scanners' finishing step
    int32_t deviceError = 0;     // the device went away: the scan stopped, position kept
    bool resumed = false;
    bool complete = false;  // the sweep ran to its end (now or earlier)
    std::filesystem::path logFolder;
};

class CProfessionalRecovery final : public IFileRecoveryParse {
public:
    explicit CProfessionalRecovery(FastEngineOpeners openers = {});
    ~CProfessionalRecovery() override;
    CProfessionalRecovery(const CProfessionalRecovery&) = delete;
    CProfessionalRecovery& operator=(const CProfessionalRecovery&) = delete;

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

    // Sweep the whole region even where the file system's map says it is in use. An earlier
    // scan made with the other setting is not continued: the scan starts anew.
    void SetWholeRegion(bool whole);
    // The earlier scan of this region the open operations found on record (the region unchanged
    // since), and its folder.
    bool EarlierScanFound() const { return earlierFound_; }
    std::optional<std::filesystem::path> EarlierScanFolder() const;
    const ScanLogRecord& EarlierRecord() const { return record_; }
    // The user declined to continue: the next scan starts anew (the caller deletes the folder).
    void ClearEarlierScan();
    const DeepScanReport& Report() const { return report_; }

    // Seconds between checkpoints of a running scan (stores flushed, then progress recorded),
    // and between progress reports during the sweep (a few a second by default).
    void SetCheckpointInterval(double seconds) { checkpointSeconds_ = seconds; }
    void SetProgressInterval(double seconds) { progressSeconds_ = seconds; }

    // The absolute byte on the device where the entry's data begins, UINT64_MAX when unknown.
    uint64_t FirstDataByte(const ScanEntry& entry);

    // Implementation pieces shared by the engine's source files.
    struct SweepState;
    struct Fingerprint {
        uint64_t freeSectors = 0;
        uint64_t mapHash = 0;
        uint64_t headHash = 0;
    };

private:
    int32_t OpenCommon();
    void CheckEarlierScan();
    Fingerprint TakeFingerprint();
    bool MapUsable();
    int32_t RunScan();
    int32_t OpenDeepLogs(bool resuming, const DeepStateFile* state);
    int32_t Sweep(SweepState& s);
    int32_t ClassifyBuffer(SweepState& s, const uint8_t* bytes, uint64_t sectors, uint64_t absolute,
                           uint64_t* extra);
    int32_t Checkpoint(SweepState& s, bool final);
    int32_t ReportProgress(SweepState& s, bool force);
    // Every report during the sweep, the size rules' own included, goes through here: at most
    // one per progress interval, and never a smaller percentage than the one before.
    int32_t Relay(int32_t units, int32_t secondsLeft, uint64_t done, uint64_t total, uint64_t files,
                  bool force);
    static int32_t RelayProgress(void* context, int32_t units, int32_t scale, int32_t secondsLeft,
                                 uint64_t done, uint64_t total, uint64_t files, int32_t reserved);
    IFileRecoveryParse* EngineFor(const ScanEntry& entry);
    uint32_t FastSectorBytes() const;
    std::filesystem::path CurrentFolder() const;

    FastEngineOpeners openers_;
    SectorDevice device_;
    uint16_t sourceId_ = 0;
    int32_t sectorSize_ = 512;
    uint32_t diskNumber_ = kImageDiskNumber;
    uint64_t startSector_ = 0;
    uint64_t sectorCount_ = 0;
    uint32_t serial_ = 0;  // the region's boot-sector serial, for the catalogue
    std::filesystem::path imagePath_;
    int32_t openError_ = kErrorInvalidHandle;

    CProfessionalFatRecovery fat_;
    CProfessionalNtfsRecovery ntfs_;
    CFileTypeRecovery signature_;
    std::unique_ptr<IFileRecoveryParse> fast_;
    bool mapBuilt_ = false;  // BuildAllocationMap answered 0 and the engine walks free space

    ProgressCallback progress_ = nullptr;
    CopyProgressCallback copyProgress_ = nullptr;
    void* context_ = nullptr;
    StoreCallback storeCallback_ = nullptr;
    void* storeContext_ = nullptr;

    bool whole_ = false;
    bool earlierFound_ = false;
    ScanLogRecord record_{};
    std::filesystem::path earlierFolder_;
    double checkpointSeconds_ = 120;
    double progressSeconds_ = 0.15;
    std::chrono::steady_clock::time_point lastReport_{};
    int32_t lastUnits_ = 0;
    uint64_t lastDone_ = 0;
    DeepScanReport report_;

    // The merged search's maps of first data bytes to kinds, one per file-system engine, built
    // once from all its entries.
    std::map<uint32_t, std::map<uint64_t, std::string>> kindMaps_;
};

// The deep engine with the factory's openers, for the engine table.
std::unique_ptr<IFileRecoveryParse> MakeDeepEngine(const FastEngineOpeners& openers);

// The kind an extension names for the merged search: extensions of one format ("jpeg", "jfif"
// and "jpg"; "tiff" and TIFF-based camera raw; "dot", "xlt" and "doc") give the same kind.
std::string KindOfExtension(std::string_view extension);

}  // namespace keldrin
