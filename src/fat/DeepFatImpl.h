// The state of the deep FAT scanner, shared by its source files (DeepFat*.cpp). Not a public
// header: the deep-scan engine uses CProfessionalFatRecovery.h.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/ScanEntry.h"
#include "engine/ScanStore.h"
#include "fat/CProfessionalFatRecovery.h"
#include "fat/FatCopy.h"
#include "fat/FatGeometry.h"
#include "fat/FatNames.h"
#include "fat/FatProbes.h"
#include "storage/SectorDevice.h"

namespace keldrin {

struct DeepFatCopySource;

// Canonical key of every root: a root block led by a volume label, a ".." naming cluster 0 and
// a FAT32 boot root cluster all list under the root.
inline constexpr uint32_t kDeepRoot = 0;
// Geometry index of a block parsed before its volume's layout was known.
inline constexpr int32_t kNoGeometry = -1;
// Subfolder starts no geometry explains, kept for the inference (oldest dropped).
inline constexpr size_t kMaxSamples = 4096;
// Volume layouts kept at most; a medium with more distinct old volumes is not realistic.
inline constexpr size_t kMaxGeometries = 64;
// Parked sectors, waiting files and open tails held in memory before they go to the spill file.
inline constexpr uint64_t kDefaultHeldBytes = 64ull << 20;

struct CProfessionalFatRecovery::Impl {
    // A volume layout and where it came from.
    struct Geometry {
        FatGeometry g;
        bool fromBoot = false;
    };
    struct Sample {
        uint32_t cluster;
        uint64_t sector;
    };
    // (geometry index, cluster): folders of two volumes with one first cluster stay apart.
    using FolderId = std::pair<int32_t, uint32_t>;
    struct FolderRecord {
        ScanEntry record;  // id holds the parent cluster until it is written
    };
    // A file entry as found: name, times, size and entry sector in the record; the cluster
    // halves as the entry holds them, read by the layout it is written with.
    struct FoundFile {
        ScanEntry entry;
        uint16_t low = 0;
        uint16_t high = 0;
        bool deletedEntry = false;
    };
    // Files found before their volume's layout was known, grouped by the folder they sit in.
    struct WaitingGroup {
        std::vector<FoundFile> files;
    };
    // A block that ended inside a long-name run, waiting for the sector that goes on with it.
    struct Tail {
        LongNameCollector longName;
        int32_t geometry = kNoGeometry;
        uint32_t parent = 0;
        uint64_t folderStart = UINT64_MAX;
        uint64_t sector = 0;  // the last sector of the block that ended in the run
    };
    // The folder whose sectors were parsed last, so that its next sector goes on with it.
    struct Continuation {
        bool valid = false;
        int32_t geometry = kNoGeometry;
        uint32_t parent = 0;
        uint64_t folderStart = UINT64_MAX;
        uint64_t lastSector = 0;
    };
    // How a block is to be parsed.
    struct BlockPlan {
        int32_t geometry = kNoGeometry;
        uint32_t parent = 0;
        bool parentKnown = false;
        uint64_t folderStart = UINT64_MAX;
        const Tail* tail = nullptr;      // long-name parts that run into the block
        uint32_t containingCluster = 0;  // for a block given its last chance at the end
        bool useContaining = false;
    };
    // A file found and written whose folder key is set at the end, when the depth of every
    // folder is known.
    struct PendingRelation {
        int32_t geometry;
        uint32_t parent;
        uint32_t id;
        uint32_t firstCluster;
    };

    // Source.
    SectorDevice device;
    bool opened = false;
    uint64_t regionStart = 0;
    uint64_t regionSectors = 0;
    uint16_t sourceId = 0;
    uint32_t bytesPerSector = 512;

    // Callbacks.
    ProgressCallback progress = nullptr;
    CopyProgressCallback copyProgress = nullptr;
    void* context = nullptr;
    int32_t scale = 100;
    StoreCallback storeCallback = nullptr;
    void* storeContext = nullptr;

    std::unique_ptr<ScanStore> store;
    std::string logName;
    FatRecoveryWriter writer;

    // Scan state.
    std::vector<Geometry> geometries;
    bool sawHighHalf = false;  // a "." with a non-zero high half: the inferred volumes are FAT32
    std::deque<Sample> samples;
    uint64_t samplesDropped = 0;
    std::map<FolderId, FolderRecord> folders;
    std::map<std::pair<uint32_t, int32_t>, uint64_t> writeList;     // (cluster, geometry) -> sector
    std::map<std::pair<uint32_t, uint64_t>, WaitingGroup> waiting;  // (parent, folderStart)
    uint64_t waitingFiles = 0;
    uint64_t droppedFiles = 0;                             // waiting files no geometry ever placed
    std::map<uint64_t, Tail> tails;                        // by sector
    std::unordered_multimap<uint8_t, uint64_t> tailIndex;  // checksum -> tails key
    std::map<uint64_t, std::vector<uint8_t>> parked;       // by sector
    std::unordered_multimap<uint8_t, uint64_t> parkedIndex;  // continuation checksum -> sector
    std::unordered_set<uint64_t> parsed;                     // sectors parsed already
    std::vector<PendingRelation> relations;
    // Held work beyond the limit goes to "<store name>_Spill" beside the log and comes back at
    // the end; memory does not grow with the medium.
    uint64_t parkedBytes = 0;
    uint64_t heldLimit = kDefaultHeldBytes;
    uint64_t spillLength = 0;    // bytes of the spill file that belong to this scan
    uint64_t spillFailures = 0;  // spills that could not be written (the work stayed in memory)
    Continuation continuation;
    // First characters of deleted 8.3 names, from the folder parsed last.
    FirstCharEvidence evidence;
    FolderId evidenceFolder{kNoGeometry, UINT32_MAX};
    // After the end: the depth each written folder's children are keyed by.
    std::unordered_map<uint32_t, uint32_t> writtenDepth;

    // Opening and reading (DeepFatScan.cpp).
    void ClearScanState();
    uint64_t RegionEnd() const { return regionStart + regionSectors; }
    int32_t ReadRegion(uint64_t sector, uint32_t count, uint8_t* buffer, uint32_t* got);
    FatProbeContext ProbeContext(const FatGeometry& g);

    // Geometry (DeepFatScan.cpp).
    int32_t GeometryPlacing(uint32_t cluster, uint64_t sector) const;
    int32_t InferGeometry(const Sample& a, const Sample& b);
    int32_t AddGeometry(const FatGeometry& g, bool fromBoot);
    FatGeometry InferredLayout(uint32_t sectorsPerCluster, uint64_t origin) const;
    int32_t GeometryBelow(uint64_t sector, bool skipBoot) const;
    bool IsRootOf(int32_t geometry, uint32_t cluster) const;
    uint32_t NormalizeParent(int32_t geometry, uint32_t cluster) const;

    // Parsing (DeepFatScan.cpp).
    void ParseBlock(const uint8_t* bytes, uint32_t length, uint64_t sector, BlockPlan plan);
    void PlaceWaiting(int32_t geometry);
    void RecordFile(int32_t geometry, uint32_t parent, const FoundFile& found);
    void RecordFolder(int32_t geometry, uint32_t parent, const uint8_t* e, const std::string& name,
                      uint64_t sector);
    uint32_t FolderCluster(int32_t geometry, const uint8_t* e);
    bool ReadsAsSubfolder(int32_t geometry, uint32_t cluster, uint32_t* dotdot);

    // Long-name runs across sectors (DeepFatScan.cpp).
    bool TailContinuesIn(const Tail& tail, const uint8_t* block, uint64_t sector) const;
    bool TakeTailFor(const uint8_t* block, uint64_t sector, Tail* out);
    void KeepTail(Tail tail);
    void Park(const uint8_t* block, uint32_t length, uint64_t sector);
    bool TakeParkedFor(const Tail& tail, uint64_t* sector, std::vector<uint8_t>* bytes);
    void Unpark(uint64_t sector);
    static bool ContinuationKey(const uint8_t* block, uint8_t* key);

    // Spilling (DeepFatFinish.cpp).
    uint64_t HeldBytes() const;
    std::filesystem::path SpillPath() const;
    void SpillIfOver();
    void ReadSpillBack();

    // The end (DeepFatFinish.cpp).
    void LastChance(uint64_t sector, const std::vector<uint8_t>& bytes);
    void PlaceAtEnd(uint32_t parent, uint64_t folderStart, const FoundFile& f);
    void WriteWaitingAtEnd();
    uint32_t ResolveParent(int32_t geometry, uint32_t cluster);
    bool FindFolderEntry(int32_t geometry, uint32_t parent, uint32_t cluster, ScanEntry* out);
    void WriteFolders();
};

}  // namespace keldrin
