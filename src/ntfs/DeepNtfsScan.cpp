// The deep NTFS scan: records handed over by the sweep become entries, each placed with the MFT
// whose run list puts it where it was found; the folders above them are read in a folder pass.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <exception>

#include "ntfs/CFastNtfsRecovery.h"
#include "ntfs/CProfessionalNtfsRecovery.h"
#include "platform/ByteOrder.h"
#include "platform/Errors.h"
#include "platform/Text.h"
#include "signature/FileTypeSignature.h"

namespace keldrin {

using namespace ntfs;

namespace {

// Bytes read at the region's start to look for an NTFS boot sector.
constexpr uint32_t kBootReadBytes = 4096;
constexpr uint32_t kMaxRecordBytes = 4096;
// Offset of the allocated-size field in a file record header.
constexpr uint32_t kRecordAllocated = 28;

bool IsPowerOfTwo(uint64_t v) {
    return v != 0 && (v & (v - 1)) == 0;
}

// Depth in the upper 32 bits, parent record in the lower ones. Example: depth 2 under record 37
// gives 0x0000000200000025.
uint64_t RelationKey(uint32_t depth, uint32_t parent) {
    return (uint64_t(depth) << 32) | parent;
}

// The Win32 name is the one a user knows; a DOS short name gives way to any longer name.
bool PreferName(uint8_t current, uint8_t candidate) {
    if (candidate == kNameSpaceWin32) return true;
    return current == kNameSpaceDos && candidate != kNameSpaceDos;
}

// A record's size from its own header: 1024 or 4096 bytes, else 0.
uint32_t AllocatedRecordBytes(const uint8_t* record) {
    const uint32_t allocated = Le32(record + kRecordAllocated);
    return allocated == 1024 || allocated == 4096 ? allocated : 0;
}

// Header fields a walk relies on: bytes in use and the first attribute inside the record, the
// first attribute not past bytes in use.
bool HeaderIsSound(const uint8_t* record, uint32_t recordBytes) {
    const uint32_t inUse = Le32(record + kRecordBytesInUse);
    const uint32_t first = Le16(record + kRecordFirstAttribute);
    return inUse <= recordBytes && first < recordBytes && first <= inUse;
}

}  // namespace

// Example: 512-byte device sectors and a 1024-byte record give visible = 512, so only the pair at
// bytes 510-511 is checked; a 4096-byte record on 4096-byte sectors checks all eight strides. A
// 1024-byte record on a 4096-byte device is refused by the size test.
bool IsNtfsCandidateRecord(const uint8_t* sector, uint32_t deviceSectorSize,
                           uint32_t* recordBytes) {
    if (!sector || !IsFileRecord(sector)) return false;
    const uint32_t allocated = AllocatedRecordBytes(sector);
    if (allocated == 0 || allocated < deviceSectorSize) return false;
    if (Le32(sector + kRecordBytesInUse) > allocated) return false;
    const uint16_t sequence = Le16(sector + kRecordUpdateSequence);
    // Only the bytes of the sector handed over are read; the rest of the record is checked when
    // it is processed.
    const uint32_t visible = std::min(allocated, std::max(deviceSectorSize, kFixupStride));
    for (uint32_t end = kFixupStride; end <= visible; end += kFixupStride) {
        if (Le16(sector + end - 2) != sequence) return false;
    }
    if (recordBytes) *recordBytes = allocated;
    return true;
}

// Mixes the record number, volume start and MFT key in turn; equal keys give equal hashes, as the
// unordered containers require.
size_t CProfessionalNtfsRecovery::FolderKeyHash::operator()(const FolderKey& k) const {
    uint64_t h = k.record * 0x9E3779B97F4A7C15ull;
    h ^= k.volumeStart + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2);
    h ^= k.candidate + 0x85EBCA77C2B2AE63ull + (h << 6) + (h >> 2);
    return size_t(h);
}

// Thresholds are in MiB and scale with the sector size through u. Example: 512-byte sectors and 1
// GiB (mib 1024, u 1) give 2; a volume up to 7*u MiB or above 2048*u MiB gives 8. With 4096-byte
// sectors (u 8), 1 GiB falls in the first band and gives 1.
uint32_t CProfessionalNtfsRecovery::DefaultSectorsPerCluster(uint32_t bytesPerSector,
                                                             uint64_t totalSectors) {
    if (bytesPerSector == 0) bytesPerSector = 512;
    const double mib = double(totalSectors) * double(bytesPerSector) / double(1 << 20);
    const double u = double(bytesPerSector) / 512.0;
    if (mib > 7 * u && mib <= 512 * u) return 1;
    if (mib > 512 * u && mib <= 1024 * u) return 2;
    if (mib > 1024 * u && mib <= 2048 * u) return 4;
    return 8;
}

// Only the per-scan results are cleared; the MFT candidates and the cluster estimate found when
// the device was opened are kept.
void CProfessionalNtfsRecovery::ResetResults() {
    folderItems_.clear();
    folderIndex_.clear();
    parentCache_.clear();
    loopTops_.clear();
    folderSectors_.clear();
    sweepHigh_ = 0;
}

// Rounds the byte count up to whole device sectors (at least one), clips the read at the region's
// end and succeeds only if the sectors read cover the bytes asked for. Example: 1024 bytes on
// 4096-byte sectors read one sector into a 4096-byte buffer.
int32_t CProfessionalNtfsRecovery::ReadWindow(uint64_t sector, uint32_t bytes,
                                              std::vector<uint8_t>& out) {
    const uint32_t count = std::max<uint32_t>(1, (bytes + bytesPerSector_ - 1) / bytesPerSector_);
    // The buffer is sized and zeroed before any check, so callers always get a buffer of the full
    // window, with zeros past what was read.
    out.assign(size_t(count) * bytesPerSector_, 0);
    if (sector < startSector_ || sector >= startSector_ + totalSectors_) return kErrorReadFault;
    const uint32_t fit = uint32_t(std::min<uint64_t>(count, startSector_ + totalSectors_ - sector));
    uint32_t got = 0;
    const int32_t result =
        ReadSectors(device_, out.data(), sector, int32_t(fit), bytesPerSector_, &got);
    if (result != kErrorSuccess) return result;
    return uint64_t(got) * bytesPerSector_ >= bytes ? kErrorSuccess : kErrorReadFault;
}

// On a device with 4096-byte sectors the first window already holds a 4096-byte record, so no
// second read happens.
int32_t CProfessionalNtfsRecovery::LoadRecordAt(uint64_t sector, std::vector<uint8_t>& record) {
    // The first 1024 bytes tell the record's size; a 4096-byte record is read on.
    int32_t result = ReadWindow(sector, 1024, record);
    if (result != kErrorSuccess) return result;
    if (!IsFileRecord(record.data())) return kNtfsNotFileRecord;
    const uint32_t size = AllocatedRecordBytes(record.data());
    if (size == 0) return kNtfsNotFileRecord;
    if (record.size() < size) {
        result = ReadWindow(sector, size, record);
        if (result != kErrorSuccess) return result;
    }
    record.resize(size);
    // The record is cut to its own size before the fixups, which are applied over size /
    // kFixupStride strides.
    ApplyFixups(record.data(), RecordGeometry{size / kFixupStride, kFixupStride});
    return kErrorSuccess;
}

int32_t CProfessionalNtfsRecovery::ReadRecordRunsDirect(uint64_t sector, RunList& runs) {
    std::vector<uint8_t> record;
    const int32_t result = LoadRecordAt(sector, record);
    if (result != kErrorSuccess) return result;
    return DataRunsOf(record.data(), uint32_t(record.size()), runs);
}

// Only the first unnamed data attribute counts: when it is resident, or an attribute list comes
// before it, there are no runs to give. The first-attribute offset is checked before the walk
// starts.
int32_t CProfessionalNtfsRecovery::DataRunsOf(const uint8_t* record, uint32_t size, RunList& runs) {
    if (Le16(record + kRecordFirstAttribute) >= size) return kErrorInvalidParameter;
    AttributeWalker walker(record, RecordBound(record, size));
    AttributeView a;
    while (walker.Next(&a)) {
        // Extension records are never followed: the deep scan cannot tell which MFT holds them.
        if (a.type == kTypeAttributeList) return kNtfsNoAttribute;
        if (!IsWantedAttribute(a, kTypeData)) continue;
        if (!a.nonResident) return kNtfsNoAttribute;
        DecodeRunList(a, runs);
        return kErrorSuccess;
    }
    return kNtfsNoAttribute;
}

// Any failure to load the record is reported as kNtfsNoResidentData, which EntryData takes as the
// cue to look for runs instead.
int32_t CProfessionalNtfsRecovery::ReadResidentDataDirect(uint64_t sector,
                                                          std::vector<uint8_t>& data) {
    std::vector<uint8_t> record;
    if (LoadRecordAt(sector, record) != kErrorSuccess) return kNtfsNoResidentData;
    return ResidentDataOf(record.data(), uint32_t(record.size()), data);
}

// Derives the cluster size from allocated size over clusters in the runs. Example: 40960 allocated
// bytes over 10 clusters is 4096 bytes, 8 sectors of 512, a power of two, so the estimate becomes
// 8; a result of 3 sectors or one that does not divide evenly leaves the estimate as it was.
void CProfessionalNtfsRecovery::RefineSectorsPerCluster(const uint8_t* record,
                                                        uint32_t recordBytes) {
    if (Le16(record + kRecordFirstAttribute) >= recordBytes) return;
    AttributeWalker walker(record, RecordBound(record, recordBytes));
    AttributeView a;
    while (walker.Next(&a)) {
        if (a.type == kTypeAttributeList) return;
        if (!IsWantedAttribute(a, kTypeData)) continue;
        // Only an attribute that maps the whole file from VCN 0 relates its allocated size to
        // its clusters.
        if (!a.nonResident || NonResidentStartVcn(a) != 0) return;
        const uint64_t allocated = Le64(a.data + kAttrAllocatedSize);
        RunList runs;
        DecodeRunList(a, runs);
        const uint64_t clusters = RunListClusters(runs);
        if (allocated == 0 || clusters == 0 || allocated % clusters != 0) return;
        const uint64_t clusterBytes = allocated / clusters;
        if (clusterBytes % bytesPerSector_ != 0 || clusterBytes > kMaxClusterBytes) return;
        const uint64_t sectors = clusterBytes / bytesPerSector_;
        if (IsPowerOfTwo(sectors)) sectorsPerCluster_ = uint32_t(sectors);
        return;
    }
}

// An image is read in 512-byte sectors from its start. Unlike OpenDisk, a boot sector that cannot
// be read or is not NTFS still leaves the image open and returns success.
int32_t CProfessionalNtfsRecovery::OpenImage(const std::filesystem::path& image,
                                             uint16_t sourceId) {
    CloseDevice(device_);
    opened_ = false;
    candidates_.clear();
    sourceId_ = sourceId;
    diskNumber_ = 128;
    startSector_ = 0;
    bytesPerSector_ = 512;
    uint64_t size = 0;
    int32_t result = QueryFileSize(image, &size);
    if (result != kErrorSuccess) return result;
    totalSectors_ = size / 512;
    result = OpenImageFile(device_, image);
    if (result != kErrorSuccess) return result;
    opened_ = true;
    sectorsPerCluster_ = DefaultSectorsPerCluster(bytesPerSector_, totalSectors_);
    std::vector<uint8_t> boot;
    if (ReadWindow(startSector_, kBootReadBytes, boot) == kErrorSuccess) {
        BootGeometry g;
        // The OEM id at offset 3 must read "NTFS    " before the boot sector is parsed.
        if (BytesEqual(boot.data() + 3, "NTFS    ", 8) && ParseBootSector(boot.data(), &g)) {
            // The boot sector's units are the volume's sectors; the candidate is kept in the
            // device's.
            const uint64_t mftByte =
                uint64_t(g.sectorsPerCluster) * g.bytesPerSector * g.mftCluster;
            // Both the MFT cluster and the derived sector must lie inside the opened sectors
            // before the record is read.
            if (g.mftCluster < totalSectors_ && mftByte / bytesPerSector_ < totalSectors_) {
                const uint64_t sector = startSector_ + mftByte / bytesPerSector_;
                RunList runs;
                // The boot sector's MFT becomes a candidate only when its record yields a
                // non-empty run list.
                if (ReadRecordRunsDirect(sector, runs) == kErrorSuccess && !runs.empty()) {
                    candidates_[sector].runs = runs;
                }
            }
        }
    }
    return kErrorSuccess;
}

// The sector size comes from the disk, falling back to 512 when it cannot be read or is zero. A
// failed read of the region's first sectors is returned, though the disk stays open.
int32_t CProfessionalNtfsRecovery::OpenDisk(uint32_t diskNumber, uint64_t startSector,
                                            uint64_t sectorCount, uint16_t sourceId) {
    CloseDevice(device_);
    opened_ = false;
    candidates_.clear();
    sourceId_ = sourceId;
    diskNumber_ = diskNumber;
    startSector_ = startSector;
    totalSectors_ = sectorCount;
    int32_t result = OpenPhysicalDisk(device_, diskNumber);
    if (result != kErrorSuccess) return result;
    uint32_t sectorSize = 512;
    if (DiskSectorSize(diskNumber, &sectorSize) != kErrorSuccess || sectorSize == 0) {
        sectorSize = 512;
    }
    bytesPerSector_ = sectorSize;
    opened_ = true;
    sectorsPerCluster_ = DefaultSectorsPerCluster(bytesPerSector_, totalSectors_);
    std::vector<uint8_t> boot;
    result = ReadWindow(startSector_, kBootReadBytes, boot);
    if (result != kErrorSuccess) return result;
    BootGeometry g;
    if (BytesEqual(boot.data() + 3, "NTFS    ", 8) && ParseBootSector(boot.data(), &g)) {
        const uint64_t mftByte = uint64_t(g.sectorsPerCluster) * g.bytesPerSector * g.mftCluster;
        if (g.mftCluster < totalSectors_ && mftByte / bytesPerSector_ < totalSectors_) {
            const uint64_t sector = startSector_ + mftByte / bytesPerSector_;
            RunList runs;
            if (ReadRecordRunsDirect(sector, runs) == kErrorSuccess && !runs.empty()) {
                candidates_[sector].runs = runs;
            }
        }
    }
    return kErrorSuccess;
}

int32_t CProfessionalNtfsRecovery::SetProgressCallback(ProgressCallback progress,
                                                       CopyProgressCallback copy, void* context,
                                                       int32_t scale) {
    progress_ = progress;
    copyProgress_ = copy;
    context_ = context;
    scale_ = scale;
    return kErrorSuccess;
}

// Does nothing: the deep scan is driven through OpenDeepStore, ProcessFoundRecord and
// RunFolderPass.
int32_t CProfessionalNtfsRecovery::Scan(const char*) {
    return kErrorSuccess;
}

// Empties the folder items and caches, so LoadState has to follow it, not come before it. The
// stored callback is handed to the new store before it is opened.
int32_t CProfessionalNtfsRecovery::OpenDeepStore(const char* logName) {
    ResetResults();
    store_.reset();
    store_ = std::make_unique<ScanStore>();
    if (storeCallback_) store_->SetStoreCallback(storeCallback_, storeContext_);
    if (logName && *logName) {
        // A recorded scan goes on: ids continue after the records it holds.
        logName_ = logName;
        return store_->OpenStoreToContinue(logName_);
    }
    logName_ = MakeScanLogName(kProNtfsLogPrefix, startSector_);
    return store_->OpenStore(logName_);
}

const RunList* CProfessionalNtfsRecovery::RunsOf(const MftPlace& place) const {
    if (place.candidate == kContiguous) return nullptr;
    const auto it = candidates_.find(place.candidate);
    return it == candidates_.end() ? nullptr : &it->second.runs;
}

// For a candidate, each run's delta adds to an absolute cluster and its length is counted in
// sectors. Example: recordSectors 2, record 100 gives target 200; runs (16 clusters at 1000) and
// (50 at +500) with 8 sectors per cluster cover sectors 0-127 and 128-527, so the record lies at
// volumeStart + 1500*8 + 72. A sparse run before the target gives no position.
bool CProfessionalNtfsRecovery::RecordSectorOf(const MftPlace& place, uint32_t recordNumber,
                                               uint64_t* sector) const {
    if (!place.placed) return false;
    const uint64_t target = uint64_t(recordNumber) * place.recordSectors;
    if (place.candidate == kContiguous) {
        *sector = place.base + target;
        return true;
    }
    const RunList* runs = RunsOf(place);
    if (!runs) return false;
    const uint64_t e = place.sectorsPerCluster;
    uint64_t logical = 0;
    uint64_t cluster = 0;
    for (const DataRun& run : *runs) {
        if (run.sparse) return false;
        cluster += uint64_t(run.delta);
        // Bounds the run length so length * e stays within 64 bits for cluster factors below 2^24.
        if (run.length > (UINT64_MAX >> 24)) return false;
        const uint64_t length = run.length * e;
        if (target < logical + length) {
            *sector = place.volumeStart + cluster * e + (target - logical);
            return true;
        }
        logical += length;
    }
    return false;
}

// Candidates are tried in ascending sector order and the first whose runs put this record exactly
// where it was found wins. Each trial derives the volume start so that the first run lands on the
// candidate's own sector. Example: candidate at 800000 with first delta 100000 and 8 sectors per
// cluster gives volume start 0.
CProfessionalNtfsRecovery::MftPlace CProfessionalNtfsRecovery::LocateRecordMft(
    uint64_t sector, uint32_t recordNumber, uint32_t recordSectors) const {
    MftPlace place;
    place.recordSectors = recordSectors;
    place.sectorsPerCluster = sectorsPerCluster_;
    const uint64_t e = sectorsPerCluster_;
    const uint64_t target = uint64_t(recordNumber) * recordSectors;
    for (const auto& [key, candidate] : candidates_) {
        const RunList& runs = candidate.runs;
        if (runs.empty() || runs.front().sparse) continue;
        const int64_t first = runs.front().delta;
        if (first < 0 || uint64_t(first) > key / e) continue;  // would start before the medium
        const uint64_t volumeStart = key - uint64_t(first) * e;
        MftPlace trial = place;
        trial.candidate = key;
        trial.volumeStart = volumeStart;
        uint64_t at = 0;
        if (RecordSectorOf(trial, recordNumber, &at) && at == sector) return trial;
    }
    // No candidate explains the record: an MFT running on contiguously from where record 0
    // would lie, on the opened volume.
    place.candidate = kContiguous;
    place.volumeStart = startSector_;
    // Example: record 50 with 2 sectors found at 1100 on a region starting at 0 gives base 1000;
    // if the base would fall before the region's start the record stays unplaced.
    if (sector < target || sector - target < startSector_) {
        place.placed = false;
    } else {
        place.base = sector - target;
    }
    return place;
}

// Notes each (record, volume, MFT) once; the index maps the key to its item so repeated ancestors
// of many files add no further items.
void CProfessionalNtfsRecovery::NoteFolder(uint32_t record, const MftPlace& place) {
    const FolderKey key{record, place.volumeStart,
                        place.candidate == kContiguous ? place.base : place.candidate};
    if (folderIndex_.emplace(key, folderItems_.size()).second) {
        folderItems_.push_back(FolderItem{record, place});
    }
}

// Each (MFT, record) is read once; failures are cached too. The reference returned stays valid as
// the cache grows, since unordered_map keeps element references across rehashing.
const CProfessionalNtfsRecovery::ParentInfo& CProfessionalNtfsRecovery::ParentOf(
    const MftPlace& place, uint32_t recordNumber) {
    const FolderKey key{recordNumber, place.volumeStart,
                        place.candidate == kContiguous ? place.base : place.candidate};
    const auto cached = parentCache_.find(key);
    if (cached != parentCache_.end()) return cached->second;
    ParentInfo info;
    uint64_t sector = 0;
    std::vector<uint8_t> record;
    if (!RecordSectorOf(place, recordNumber, &sector)) {
        info.result = kErrorReadFault;
    } else {
        info.result = LoadRecordAt(sector, record);
    }
    if (info.result == kErrorSuccess) {
        const uint32_t size = uint32_t(record.size());
        const bool directory = (Le16(record.data() + kRecordFlags) & kRecordIsDirectory) != 0;
        // A record that is not a directory or carries another record number gives result 0 with
        // follow false, which ends the chain without an error.
        if (directory && Le32(record.data() + kRecordOwnNumber) == recordNumber) {
            if (!HeaderIsSound(record.data(), size)) {
                info.result = kErrorInvalidParameter;
            } else {
                AttributeWalker walker(record.data(), RecordBound(record.data(), size));
                AttributeView a;
                FileNameValue name;
                // Only the first file name attribute is looked at; if it does not parse, the chain
                // ends there.
                while (walker.Next(&a)) {
                    if (a.type != kTypeFileName) continue;
                    if (ParseFileName(a, &name)) {
                        info.follow = true;
                        info.parent = name.parent;
                    }
                    break;
                }
            }
        }
    }
    return parentCache_.emplace(key, info).first->second;
}

// Example: parent 40, whose parent is 30, whose parent is the root, gives chain [40, 30] and depth
// 2. For 40 -> 30 -> 40 the ring is [40, 30], its smallest record 30 is marked as a cut, and the
// depth returned is position[30] + 1 = 2.
uint32_t CProfessionalNtfsRecovery::AddDeepAncestors(uint32_t parent, const MftPlace& place) {
    // Depth counts the folders between an item and the root, its own parent included. Every
    // folder on the way becomes an item of the folder pass.
    if (!place.placed) return 0;
    std::vector<uint32_t> chain;
    std::unordered_map<uint32_t, uint32_t> position;
    const uint64_t mft = place.candidate == kContiguous ? place.base : place.candidate;
    while (parent != kRootRecord) {
        const auto seen = position.find(parent);
        if (seen != position.end()) {
            // A ring of folders (one naming itself, or reused records): cut at its smallest
            // record, which the folder pass lists at the top level.
            const auto ring = chain.begin() + seen->second;
            const uint32_t top = *std::min_element(ring, chain.end());
            loopTops_.insert(FolderKey{top, place.volumeStart, mft});
            return position[top] + 1;
        }
        NoteFolder(parent, place);
        position.emplace(parent, uint32_t(chain.size()));
        chain.push_back(parent);
        // A folder already marked as a cut is counted but not followed, so later chains through it
        // stop at the same place.
        if (loopTops_.count(FolderKey{parent, place.volumeStart, mft})) break;
        const ParentInfo& info = ParentOf(place, parent);
        if (info.result != kErrorSuccess || !info.follow) break;
        parent = info.parent;
    }
    return uint32_t(chain.size());
}

// A top-level folder named LostFolderN at depth 0 under the root; its record number goes in
// firstCluster and in the relation, as for a found folder, and its cluster size uses the current
// estimate.
void CProfessionalNtfsRecovery::AddLostFolder(uint32_t number, uint64_t sector) {
    if (!store_) return;
    ScanEntry* entry = store_->AppendEntry();
    *entry = ScanEntry{};
    entry->sourceId = sourceId_;
    entry->origin = kOriginDeepNtfs;
    entry->isFolder = 1;
    entry->contentOk = 1;
    entry->id = store_->RecordCount();
    entry->firstCluster = number;
    entry->clusterSize = sectorsPerCluster_ * bytesPerSector_;
    entry->entrySector = sector;
    entry->regionStart = startSector_;
    char name[32];
    std::snprintf(name, sizeof name, "LostFolder%u", number);
    CopyToField(entry->name, sizeof entry->name, name);
    store_->AddRelation(RelationKey(0, kRootRecord), entry->id, number, entry->name);
}

// Returns 1 whenever the content cannot be checked (no extension, an attribute list, an unreadable
// value or sector, a sparse or non-positive first run), 0 for an empty resident value, and
// otherwise whether the value or the first sector of the first run matches the extension's
// signature.
uint32_t CProfessionalNtfsRecovery::CheckContent(const ScanEntry& entry, const uint8_t* record,
                                                 uint32_t recordBytes) {
    const std::string extension = AsciiLower(ExtensionOf(entry.name));
    AttributeWalker walker(record, RecordBound(record, recordBytes));
    AttributeView a;
    while (walker.Next(&a)) {
        if (a.type == kTypeAttributeList) return 1;
        if (!IsWantedAttribute(a, kTypeData)) continue;
        if (!a.nonResident) {
            const uint8_t* value;
            uint32_t length;
            if (!ResidentValue(a, &value, &length)) return 1;
            if (length == 0) return 0;
            if (extension.empty()) return 1;
            return MatchesExtension(value, int32_t(length), extension, &device_,
                                    int32_t(bytesPerSector_), 0) != 0;
        }
        if (extension.empty()) return 1;
        RunList runs;
        DecodeRunList(a, runs);
        if (runs.empty() || runs.front().sparse || runs.front().delta <= 0) return 1;
        const uint64_t byte = uint64_t(runs.front().delta) * entry.clusterSize;
        const uint64_t sector = entry.regionStart + byte / bytesPerSector_;
        std::vector<uint8_t> block;
        if (ReadWindow(sector, bytesPerSector_, block) != kErrorSuccess) return 1;
        return MatchesExtension(block.data(), int32_t(bytesPerSector_), extension, &device_,
                                int32_t(bytesPerSector_), sector) != 0;
    }
    return 1;
}

// In the sweep, directories are skipped, since folders are listed only by the folder pass. In the
// folder pass every rejection adds a lost folder, so the children that name this record keep a
// place in the tree.
int32_t CProfessionalNtfsRecovery::ProcessFoundRecord(const uint8_t* source, uint32_t recordBytes,
                                                      uint64_t absoluteSector, RecordPass pass,
                                                      uint32_t folderNumber) {
    const bool folderPass = pass == RecordPass::kFolder;
    // A null record returns kNtfsNotFileRecord; a size other than 1024 or 4096 returns 87.
    if (!source || (recordBytes != 1024 && recordBytes != 4096)) {
        if (folderPass) AddLostFolder(folderNumber, absoluteSector);
        return source ? kErrorInvalidParameter : kNtfsNotFileRecord;
    }
    const uint16_t flags = Le16(source + kRecordFlags);
    const bool directory = (flags & kRecordIsDirectory) != 0;
    if (!folderPass) {
        if (directory) return kErrorSuccess;
        // The sweep runs forward; a sector met again (overlapping reads, a resumed scan) is
        // already listed.
        if (absoluteSector < sweepHigh_) return kErrorSuccess;
        // Example: a record at 5000 sets the mark to 5001; a later hand-over of 5000 or any lower
        // sector is skipped.
        sweepHigh_ = absoluteSector + 1;
    }
    if (!IsFileRecord(source)) {
        if (folderPass) AddLostFolder(folderNumber, absoluteSector);
        return kNtfsNotFileRecord;
    }
    // The sweep's buffer is never written: the fixups go to a copy.
    scratch_.assign(source, source + recordBytes);
    uint8_t* record = scratch_.data();
    ApplyFixups(record, RecordGeometry{recordBytes / kFixupStride, kFixupStride});
    const uint32_t inUse = Le32(record + kRecordBytesInUse);
    const uint32_t first = Le16(record + kRecordFirstAttribute);
    const uint32_t own = Le32(record + kRecordOwnNumber);
    if (folderPass && (!directory || own != folderNumber)) {
        // The folder's record now holds something else (or another record): its children stay
        // reachable under a lost folder.
        AddLostFolder(folderNumber, absoluteSector);
        return kErrorSuccess;
    }
    // The same bounds as HeaderIsSound: a walk relies on the bytes in use and the first attribute
    // lying inside the record.
    if (inUse > recordBytes || first > recordBytes || first > inUse) {
        if (folderPass) AddLostFolder(folderNumber, absoluteSector);
        return kErrorInvalidParameter;
    }
    // Example: 1024 bytes on 512-byte sectors gives 2; on 4096-byte sectors 1024 / 4096 is 0, so
    // the floor of 1 applies.
    const uint32_t recordSectors = std::max<uint32_t>(1, recordBytes / bytesPerSector_);

    // The walk is bounded by the bytes in use, not the allocated size.
    AttributeWalker walker(record, inUse);
    AttributeView a;
    FileNameValue name, chosenValue;
    bool haveName = false, haveData = false;
    uint8_t nameSpace = 0;
    std::string chosen;
    uint64_t size = 0;
    while (walker.Next(&a)) {
        // The first usable name fixes the parent, timestamps and starting size; later names may
        // only replace the name text through PreferName.
        if (a.type == kTypeFileName) {
            if (!ParseFileName(a, &name)) continue;
            if (!haveName) {
                // Record 0 named $MFT becomes an MFT candidate keyed by the sector it was found at
                // and is not listed itself.
                if (own == kMftRecord && EqualsIgnoreAsciiCase(name.name, "$MFT")) {
                    RunList runs;
                    if (DataRunsOf(record, recordBytes, runs) == kErrorSuccess && !runs.empty()) {
                        candidates_[absoluteSector].runs = runs;
                    }
                    continue;
                }
                // System files are not listed; a system folder ($Extend) met in the folder
                // pass keeps its name, so the metadata files below it are not under a lost one.
                if (own <= kLastSystemRecord && !folderPass) continue;
                haveName = true;
                chosenValue = name;
                chosen = name.name;
                nameSpace = name.nameSpace;
                // The name's real size stands until the first data attribute gives its own value
                // size.
                size = name.realSize;
            } else if (PreferName(nameSpace, name.nameSpace)) {
                chosen = name.name;
                nameSpace = name.nameSpace;
            }
        } else if (haveName && !haveData && IsWantedAttribute(a, kTypeData)) {
            haveData = AttributeValueSize(a, &size);
        }
    }
    // Every file record with data mapped from VCN 0 tells the cluster size, system files too
    // (the MFT's own record is often the first one met).
    if (!folderPass) RefineSectorsPerCluster(record, recordBytes);
    if (!haveName) {
        // A folder record too damaged to give a name would leave its children unreachable.
        if (folderPass) AddLostFolder(folderNumber, absoluteSector);
        return kErrorSuccess;
    }
    if (!store_) return kErrorSuccess;

    // The placement decides the volume start stored as regionStart and the MFT that the folder
    // chain is read from.
    const MftPlace place = LocateRecordMft(absoluteSector, own, recordSectors);
    ScanEntry entry{};
    entry.sourceId = sourceId_;
    entry.origin = kOriginDeepNtfs;
    entry.isFolder = folderPass ? 1 : 0;
    entry.contentOk = 1;
    entry.firstCluster = own;
    entry.clusterSize = sectorsPerCluster_ * bytesPerSector_;
    entry.created = chosenValue.created;
    entry.accessed = chosenValue.accessed;
    entry.modified = chosenValue.modified;
    entry.size = folderPass ? 0 : size;
    entry.entrySector = absoluteSector;
    entry.regionStart = place.volumeStart;
    CopyToField(entry.name, sizeof entry.name, chosen);

    uint32_t parent = chosenValue.parent;
    // An unplaced record has no MFT to read parents from, so it goes to the top level with depth
    // 0.
    uint32_t depth = place.placed ? AddDeepAncestors(parent, place) : 0;
    if (!place.placed) parent = kRootRecord;
    const uint64_t mft = place.candidate == kContiguous ? place.base : place.candidate;
    if (folderPass && loopTops_.count(FolderKey{own, place.volumeStart, mft})) {
        parent = kRootRecord;  // where its ring of parents was cut
        depth = 0;
    }
    // The content check runs only for files found by the sweep; folders keep contentOk 1.
    if (!folderPass) entry.contentOk = CheckContent(entry, record, recordBytes);

    ScanEntry* stored = store_->AppendEntry();
    *stored = entry;
    // The id is the store's count after the append.
    stored->id = store_->RecordCount();
    // A name is passed with the relation only for folders.
    store_->AddRelation(RelationKey(depth, parent), stored->id, own,
                        folderPass ? stored->name : nullptr);
    return kErrorSuccess;
}

// Each item's record is read through its own placement: 1024 bytes first, then the full size when
// the header asks for 4096. Reading and processing failures add lost folders and the pass goes on;
// the last real error is returned.
int32_t CProfessionalNtfsRecovery::RunFolderPass() {
    int32_t last = kErrorSuccess;
    std::vector<uint8_t> window;
    // Items appended while the pass runs are processed too.
    for (size_t i = 0; i < folderItems_.size(); ++i) {
        // Copied because ProcessFoundRecord can append items, which may reallocate the vector
        // under a reference.
        const FolderItem item = folderItems_[i];
        uint64_t sector = 0;
        int32_t result = kErrorReadFault;
        uint32_t size = 0;
        if (RecordSectorOf(item.place, item.record, &sector)) {
            result = ReadWindow(sector, 1024, window);
            // An allocated size other than 1024 or 4096 gives 0 here; the record is then handed
            // over as 1024 bytes and rejected inside ProcessFoundRecord, which adds the lost
            // folder.
            size = result == kErrorSuccess ? AllocatedRecordBytes(window.data()) : 0;
            if (size > window.size()) result = ReadWindow(sector, size, window);
        }
        if (result != kErrorSuccess) {
            // An unreadable folder still holds its children: they stay reachable under a lost
            // folder, and the pass goes on.
            AddLostFolder(item.record, sector);
            last = result;
            continue;
        }
        // A sector that could not be read is not recorded here, so an unreadable folder reached
        // through several items yields a lost folder for each.
        if (!folderSectors_.insert(sector).second) continue;  // listed through another item
        try {
            result = ProcessFoundRecord(window.data(), size ? size : 1024, sector,
                                        RecordPass::kFolder, item.record);
        } catch (const std::exception&) {
            AddLostFolder(item.record, sector);
            result = kErrorInvalidParameter;
        }
        // A folder record that is gone or holds something else is a lost folder, not an error.
        if (result != kErrorSuccess && result != kNtfsNotFileRecord) last = result;
    }
    if (store_) store_->FlushStore();
    return last;
}

}  // namespace keldrin
