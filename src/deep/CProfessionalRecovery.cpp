/*
 * A deep-scan engine that combines up to four engines over one region: an optional fast engine
 * from the supplied openers, deep FAT and NTFS scanners, and a signature carver. OpenImage and
 * OpenDisk open the device and every engine and look up an earlier scan record. OpenCommon then
 * builds the fast engine's allocation map and drops the earlier record when the region's
 * fingerprint changed. Per-entry calls are routed by origin through EngineFor. Listing and
 * searching merge all engines, dropping deep finds the fast engine already lists and carved files
 * matching a known file's first data byte and kind. Callbacks are forwarded only to the fast
 * engine that exists when they are set.
 */
#include "deep/CProfessionalRecovery.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <tuple>

#include "deep/DeepState.h"
#include "engine/ScanStore.h"
#include "fat/CFastFatRecovery.h"
#include "ntfs/CFastNtfsRecovery.h"
#include "platform/Errors.h"
#include "platform/Text.h"
#include "signature/FileTypeSignature.h"
#include "signature/ReadAhead.h"
#include "storage/SectorDevice.h"

namespace keldrin {
namespace {

// The name is a fixed array that may lack a terminator; strnlen bounds it to the array size.
std::string_view NameOf(const ScanEntry& entry) {
    return {entry.name, strnlen(entry.name, sizeof(entry.name))};
}

// Files before folders; names ascending without regard to ASCII case; stable.
void SortMerged(std::vector<ScanEntry>& entries) {
    // Stability keeps the engines' order among equal names, so the fast engine's entry comes first
    // in the merged root listing.
    std::stable_sort(entries.begin(), entries.end(), [](const ScanEntry& a, const ScanEntry& b) {
        const bool af = a.isFolder != 0, bf = b.isFolder != 0;
        if (af != bf) return !af;
        return CompareIgnoreAsciiCase(NameOf(a), NameOf(b)) < 0;
    });
}

// Every file entry, whatever its type ("other" included), for the first-data maps.
const std::string& AllTypesFilter() {
    // Built once per process; "*.other" brings files of no listed type into the maps too.
    static const std::string filter = std::string(kImageTypes) + "|" + kAudioTypes + "|" +
                                      kDocumentTypes + "|" + kVideoTypes + "|" + kArchiveTypes +
                                      "|*.other";
    return filter;
}

}  // namespace

// Maps an extension to a kind key that is compared between file-system files and carved files. The
// key is one of the fixed groups below, a kind derived from the signature table's type id, or "."
// plus the extension when no signature row exists. For example, "NEF" becomes "t32" and an unknown
// "xyz" becomes ".xyz".
std::string KindOfExtension(std::string_view extension) {
    const std::string ext = AsciiLower(extension);
    // Thumbnail files keep their own kind, which SearchEntries pairs with carved files of kind
    // "t10".
    if (ext == "thm") return "thm";
    // TIFF-based camera raw files begin as a TIFF does.
    static const std::set<std::string> kTiffRaw = {"nef", "nrw", "cr2", "dng", "arw", "srf",
                                                   "sr2", "orf", "pef", "kdc", "dcr", "mos",
                                                   "erf", "mef", "3fr", "iiq", "rw2", "raw"};
    if (kTiffRaw.count(ext)) return "t32";
    static const std::set<std::string> kIsoMedia = {"m4a", "m4v", "m4p", "m4b", "m4r", "3g2"};
    if (kIsoMedia.count(ext)) return "t18";
    static const std::set<std::string> kMpeg = {"mpe", "m2v", "m1v"};
    if (kMpeg.count(ext)) return "t15";
    const FileTypeSignature* row = FindSignatureByExtension(ext);
    if (row == nullptr) return "." + ext;
    switch (row->typeId) {
        case 0:
        case 2:
        case 3:
        case 5:
            return "ole";  // compound documents: the carved kind follows the stream names
        case 1:
        case 4:
        case 6:
        case 7:
        case 35:
            return "zip";  // Open XML documents are ZIP archives
        default:
            return "t" + std::to_string(row->typeId);
    }
}

CProfessionalRecovery::CProfessionalRecovery(FastEngineOpeners openers) : openers_(openers) {
    EnsureScratchBuffer();
}

// The callback is cleared first, then the fast engine is released, and only then is the device
// closed.
CProfessionalRecovery::~CProfessionalRecovery() {
    // The process-wide signature context must not call back into an engine that is gone.
    SignatureContext& ctx = GetSignatureContext();
    if (ctx.progressContext == this) {
        ctx.progress = nullptr;
        ctx.progressContext = nullptr;
    }
    fast_.reset();
    imagePath_.clear();
    CloseDevice(device_);
}

std::unique_ptr<IFileRecoveryParse> MakeDeepEngine(const FastEngineOpeners& openers) {
    return std::make_unique<CProfessionalRecovery>(openers);
}

// sourceId is stored even when opening fails; the other state is reset only after a successful
// open.
int32_t CProfessionalRecovery::OpenImage(const std::filesystem::path& image, uint16_t sourceId) {
    sourceId_ = sourceId;
    openError_ = OpenImageFile(device_, image);
    if (openError_ != kErrorSuccess) return openError_;
    // Recorded by its full path: a later run from another folder finds the same scan.
    std::error_code ec;
    // An absolute, normalised path makes "./x/../card.img" and "card.img" from the same folder one
    // key; if absolute fails, the path as given is used.
    const std::filesystem::path full = std::filesystem::absolute(image, ec).lexically_normal();
    diskNumber_ = kImageDiskNumber;
    sectorSize_ = 512;
    startSector_ = 0;
    sectorCount_ = device_.sectorCount;
    imagePath_ = ec ? image : full;
    serial_ = 0;
    // The earlier record is cleared before the lookup, so a failed lookup leaves none.
    record_ = {};
    earlierFound_ = false;
    if (ScanLogCatalogue* catalogue = ScanLogCatalogue::GetCatalogue()) {
        if (auto found = catalogue->FindImageRecord(imagePath_)) {
            record_ = *found;
            earlierFound_ = true;
        }
    }
    (void)fat_.OpenImage(image, sourceId);
    (void)ntfs_.OpenImage(image, sourceId);
    if (openers_.openImage) fast_ = openers_.openImage(image, sourceId, 0);
    return OpenCommon();
}

int32_t CProfessionalRecovery::OpenDisk(uint32_t diskNumber, uint64_t startSector,
                                        uint64_t sectorCount, uint16_t sourceId) {
    sourceId_ = sourceId;
    diskNumber_ = diskNumber;
    startSector_ = startSector;
    sectorCount_ = sectorCount;
    imagePath_.clear();
    openError_ = OpenPhysicalDisk(device_, diskNumber);
    if (openError_ != kErrorSuccess) return openError_;
    uint32_t bytes = 512;
    // A failed query or a size of 0 falls back to 512 bytes.
    if (DiskSectorSize(diskNumber, &bytes) != kErrorSuccess || bytes == 0) bytes = 512;
    sectorSize_ = int32_t(bytes);
    record_ = {};
    earlierFound_ = false;
    // The serial is part of the lookup, so a record for other media at the same disk number and
    // offsets is not taken as an earlier scan.
    serial_ = RegionSerial(device_, startSector_, uint32_t(sectorSize_));
    if (ScanLogCatalogue* catalogue = ScanLogCatalogue::GetCatalogue()) {
        if (auto found =
                catalogue->FindRegionRecord(diskNumber, startSector, sectorCount, serial_)) {
            record_ = *found;
            earlierFound_ = true;
        }
    }
    (void)fat_.OpenDisk(diskNumber, startSector, sectorCount, sourceId);
    (void)ntfs_.OpenDisk(diskNumber, startSector, sectorCount, sourceId);
    if (openers_.openDisk)
        fast_ = openers_.openDisk(diskNumber, startSector, sectorCount, sourceId, 0);
    return OpenCommon();
}

// Clears the report and the cached kind maps of any previous open before the map is rebuilt.
int32_t CProfessionalRecovery::OpenCommon() {
    report_ = {};
    kindMaps_.clear();
    mapBuilt_ = false;
    if (fast_ && fast_->BuildAllocationMap() == kErrorSuccess) {
        uint64_t position = 0, length = 0;
        // The map counts only for an engine that walks free space: otherwise the sweep would
        // read nothing and call the region done.
        mapBuilt_ = fast_->NextFreeRegion(&position, &length) == 1;
    }
    earlierFolder_.clear();
    // This must follow the map build, because the fingerprint hashes the free extents that the map
    // provides.
    CheckEarlierScan();
    return kErrorSuccess;
}

// A whole-region sweep ignores the map even when it was built.
bool CProfessionalRecovery::MapUsable() {
    return mapBuilt_ && !whole_;
}

// Keeps the earlier record only if its saved state is readable and its free-sector count, map hash
// and head hash all equal a fresh fingerprint; otherwise the record is forgotten and its log
// folder deleted.
void CProfessionalRecovery::CheckEarlierScan() {
    if (!earlierFound_) return;
    earlierFolder_ = record_.LogFolder();
    DeepStateFile state;
    // The whole-region setting is compared when the scan starts: a front end may set it after
    // opening.
    bool same = ReadDeepState(earlierFolder_, &state) == kErrorSuccess;
    if (same) {
        const Fingerprint now = TakeFingerprint();
        same = now.freeSectors == state.fingerprint.freeSectors &&
               now.mapHash == state.fingerprint.mapHash &&
               now.headHash == state.fingerprint.headHash;
    }
    if (same) return;
    // The region changed since (or was scanned with the other whole-region setting): its offsets
    // no longer describe it. Nothing is asked; the earlier scan is dropped.
    earlierFound_ = false;
    record_ = {};
    if (ScanLogCatalogue* catalogue = ScanLogCatalogue::GetCatalogue()) {
        catalogue->DeleteLogFolder(earlierFolder_);
    }
    earlierFolder_.clear();
}

// Only the flag is cleared here; unlike CheckEarlierScan, the record and its folder are left in
// place.
void CProfessionalRecovery::SetWholeRegion(bool whole) {
    whole_ = whole;
    // An earlier scan made with the other setting is no earlier scan of this one.
    DeepStateFile state;
    if (earlierFound_ && ReadDeepState(earlierFolder_, &state) == kErrorSuccess &&
        state.whole != whole) {
        earlierFound_ = false;
    }
}

std::optional<std::filesystem::path> CProfessionalRecovery::EarlierScanFolder() const {
    if (!earlierFound_) return std::nullopt;
    return earlierFolder_;
}

// Forgets the earlier scan for this run without deleting its folder or record.
void CProfessionalRecovery::ClearEarlierScan() {
    earlierFound_ = false;
}

// Gives the sector size in which the fast engine's entrySector values count: FAT's geometry when
// that engine is open, NTFS's own size, or otherwise the region's.
uint32_t CProfessionalRecovery::FastSectorBytes() const {
    if (auto* fat = dynamic_cast<CFastFatRecovery*>(fast_.get())) {
        return fat->IsOpen() ? fat->Geometry().bytesPerSector : uint32_t(sectorSize_);
    }
    if (auto* ntfs = dynamic_cast<CFastNtfsRecovery*>(fast_.get())) return ntfs->BytesPerSector();
    return uint32_t(sectorSize_);
}

// Starts at position 0 and asks for the next free extent after the end of the previous one,
// summing lengths and mixing each position and length into the hash. Extents (100, 50) and (300,
// 20) give 70 free sectors. The walk stops when a call returns something other than 1 or a zero
// length.
CProfessionalRecovery::Fingerprint CProfessionalRecovery::TakeFingerprint() {
    Fingerprint print;
    print.headHash = HashRegionHead(device_, startSector_, sectorCount_, uint32_t(sectorSize_));
    // Without a usable map, only the head hash is taken.
    if (!mapBuilt_) return print;
    uint64_t hash = kHashSeed;
    uint64_t position = 0, length = 0;
    while (fast_->NextFreeRegion(&position, &length) == 1 && length != 0) {
        print.freeSectors += length;
        hash = HashMix(hash, position);
        hash = HashMix(hash, length);
        position += length;
    }
    print.mapHash = hash;
    return print;
}

// The trailing parameter is ignored here; each engine is passed its own fixed value instead.
int32_t CProfessionalRecovery::SetProgressCallback(ProgressCallback progress,
                                                   CopyProgressCallback copy, void* context,
                                                   int32_t) {
    progress_ = progress;
    copyProgress_ = copy;
    context_ = context;
    if (fast_) fast_->SetProgressCallback(progress, copy, context, 9);
    fat_.SetProgressCallback(progress, copy, context, 90);
    ntfs_.SetProgressCallback(progress, copy, context, 90);
    signature_.SetProgressCallback(progress, copy, context, 90);
    return kErrorSuccess;
}

// Both fast origins go to fast_, which may be null; callers treat a null engine as success with
// nothing done.
IFileRecoveryParse* CProfessionalRecovery::EngineFor(const ScanEntry& entry) {
    switch (entry.origin) {
        case kOriginFastNtfs:
        case kOriginFastFat:
            return fast_.get();
        case kOriginDeepNtfs:
            return &ntfs_;
        case kOriginDeepFat:
            return &fat_;
        case kOriginSignature:
            return &signature_;
        default:
            return nullptr;
    }
}

// At the root, keyHigh must be 0. Every engine is listed even after one fails, and the first error
// is returned with the merged, sorted entries appended after whatever out already held.
int32_t CProfessionalRecovery::ListChildren(const ScanEntry* folder, uint32_t keyHigh,
                                            std::vector<ScanEntry>& out) {
    int32_t result = kErrorSuccess;
    if (folder == nullptr) {
        if (keyHigh != 0) return kErrorInvalidParameter;
        std::vector<ScanEntry> merged;
        IFileRecoveryParse* engines[] = {fast_.get(), &fat_, &ntfs_, &signature_};
        for (IFileRecoveryParse* engine : engines) {
            if (engine == nullptr) continue;
            const int32_t rc = engine->ListChildren(nullptr, 0, merged);
            if (rc != kErrorSuccess && result == kErrorSuccess) result = rc;
        }
        SortMerged(merged);
        out.insert(out.end(), merged.begin(), merged.end());
        return result;
    }
    // Folders come from the file-system engines only; carved files have none.
    if (folder->origin == kOriginSignature) return kErrorSuccess;
    IFileRecoveryParse* engine = EngineFor(*folder);
    if (engine == nullptr) return kErrorSuccess;
    std::vector<ScanEntry> children;
    result = engine->ListChildren(folder, keyHigh, children);
    SortMerged(children);
    out.insert(out.end(), children.begin(), children.end());
    return result;
}

// At the root, the engines' counts are summed and the first error is kept; *count is zeroed first
// so a failing call still leaves a defined value.
int32_t CProfessionalRecovery::ListSubtree(const ScanEntry* folder, uint32_t keyHigh,
                                           uint32_t* count) {
    if (count == nullptr) return kErrorInvalidParameter;
    *count = 0;
    if (folder == nullptr) {
        if (keyHigh != 0) return kErrorInvalidParameter;
        int32_t result = kErrorSuccess;
        IFileRecoveryParse* engines[] = {fast_.get(), &fat_, &ntfs_, &signature_};
        for (IFileRecoveryParse* engine : engines) {
            if (engine == nullptr) continue;
            uint32_t n = 0;
            const int32_t rc = engine->ListSubtree(nullptr, 0, &n);
            if (rc != kErrorSuccess && result == kErrorSuccess) result = rc;
            *count += n;
        }
        return result;
    }
    if (folder->origin == kOriginSignature) return kErrorSuccess;
    IFileRecoveryParse* engine = EngineFor(*folder);
    return engine ? engine->ListSubtree(folder, keyHigh, count) : kErrorSuccess;
}

uint64_t CProfessionalRecovery::GetResultCount() {
    uint64_t count = fat_.GetResultCount() + ntfs_.GetResultCount() + signature_.GetResultCount();
    if (fast_) count += fast_->GetResultCount();
    return count;
}

int32_t CProfessionalRecovery::GetEntryPath(const ScanEntry* entry, std::string& out,
                                            uint32_t capacity) {
    if (entry == nullptr) return kErrorInvalidParameter;
    // Carved entries have no folder path, so out is left unchanged.
    if (entry->origin == kOriginSignature) return kErrorSuccess;
    IFileRecoveryParse* engine = EngineFor(*entry);
    return engine ? engine->GetEntryPath(entry, out, capacity) : kErrorSuccess;
}

int32_t CProfessionalRecovery::RecoverEntry(const ScanEntry* entry,
                                            const std::filesystem::path& destination,
                                            uint32_t baseSeparators) {
    if (entry == nullptr) return kErrorInvalidParameter;
    IFileRecoveryParse* engine = EngineFor(*entry);
    return engine ? engine->RecoverEntry(entry, destination, baseSeparators) : kErrorSuccess;
}

int32_t CProfessionalRecovery::ExtractPreview(const ScanEntry* entry, std::string* path,
                                              uint8_t* memory, uint32_t* capacity,
                                              PreviewCallback callback, void* context) {
    if (entry == nullptr) return kErrorInvalidParameter;
    IFileRecoveryParse* engine = EngineFor(*entry);
    return engine ? engine->ExtractPreview(entry, path, memory, capacity, callback, context)
                  : kErrorSuccess;
}

// Returns 0, which OpenCommon's convention reads as no free extent: this combined engine walks no
// free space itself.
int32_t CProfessionalRecovery::NextFreeRegion(uint64_t*, uint64_t*) {
    return 0;
}

int32_t CProfessionalRecovery::BuildAllocationMap() {
    return kErrorSuccess;
}

int32_t CProfessionalRecovery::SetStoreCallback(StoreCallback callback, void* context) {
    storeCallback_ = callback;
    storeContext_ = context;
    if (fast_) fast_->SetStoreCallback(callback, context);
    fat_.SetStoreCallback(callback, context);
    ntfs_.SetStoreCallback(callback, context);
    signature_.SetStoreCallback(callback, context);
    return kErrorSuccess;
}

// UINT64_MAX means the start is unknown. A carved entry starts at entrySector times the region's
// sector size, so 2048 at 512 bytes gives byte 1,048,576.
uint64_t CProfessionalRecovery::FirstDataByte(const ScanEntry& entry) {
    switch (entry.origin) {
        case kOriginFastFat:
            if (auto* fat = dynamic_cast<CFastFatRecovery*>(fast_.get())) {
                return fat->FirstDataByte(entry);
            }
            return UINT64_MAX;
        case kOriginFastNtfs:
            if (auto* ntfs = dynamic_cast<CFastNtfsRecovery*>(fast_.get())) {
                return ntfs->FirstDataByte(entry);
            }
            return UINT64_MAX;
        case kOriginDeepFat:
            return fat_.FirstDataByte(entry);
        case kOriginDeepNtfs:
            return ntfs_.FirstDataByte(entry);
        case kOriginSignature:
            return entry.entrySector * uint64_t(sectorSize_);
        default:
            return UINT64_MAX;
    }
}

// Progress is scaled as (index * 100 + percent) / 4, so the third engine (index 2) at 50% reports
// 62. A non-zero answer from the callback stops the search after the current engine, returning
// what was read so far.
int32_t CProfessionalRecovery::SearchEntries(const std::string& filter,
                                             std::vector<ScanEntry>& out) {
    // Progress over the four stores: each search reports 0..100 of its own; the caller sees a
    // quarter per store.
    struct Scaled {
        StoreCallback callback;
        void* context;
        int32_t index;
        int32_t answer = 0;
    } scaled{storeCallback_, storeContext_, 0};
    auto relay = [](void* context, int32_t percent) -> int32_t {
        auto* s = static_cast<Scaled*>(context);
        s->answer = s->callback ? s->callback(s->context, (s->index * 100 + percent) / 4) : 0;
        return s->answer;
    };
    auto search = [&](IFileRecoveryParse* engine, const std::string& types,
                      std::vector<ScanEntry>& into) -> int32_t {
        // The relay is installed for this one search only, and the stored callback is put back
        // afterwards.
        engine->SetStoreCallback(relay, &scaled);
        const int32_t rc = engine->SearchEntries(types, into);
        engine->SetStoreCallback(storeCallback_, storeContext_);
        return rc;
    };

    // The first-data map of each file-system engine, built once from all its file entries.
    auto mapOf = [&](IFileRecoveryParse* engine,
                     uint32_t key) -> const std::map<uint64_t, std::string>& {
        // Cached per key in kindMaps_. The map is built from a search with every type, not the
        // user's filter, so carved files are compared with all known files; emplace keeps the
        // first kind seen at a byte.
        auto found = kindMaps_.find(key);
        if (found != kindMaps_.end()) return found->second;
        std::map<uint64_t, std::string>& map = kindMaps_[key];
        std::vector<ScanEntry> all;
        engine->SearchEntries(AllTypesFilter(), all);
        for (const ScanEntry& e : all) {
            const uint64_t at = FirstDataByte(e);
            if (at != UINT64_MAX) map.emplace(at, KindOfExtension(ExtensionOf(NameOf(e))));
        }
        return map;
    };

    int32_t read = 0;
    std::vector<ScanEntry> merged;
    // What the fast engine lists, so that a file the deep scanners found again (a deleted
    // folder's file, or every record when the whole region is swept) is listed once: FAT files
    // by where their data begins, NTFS files by the byte of their file record.
    std::set<std::tuple<uint64_t, uint64_t, std::string>> fastFiles;
    const uint64_t fastBytes = FastSectorBytes();
    // Gives NTFS entries the byte of their file record, using the deep NTFS sector size for deep
    // entries and the fast engine's otherwise. Other entries use their first data byte; size and
    // lower-cased name complete the key.
    auto keyOf = [&](const ScanEntry& e, uint64_t at) {
        const bool ntfs = e.origin == kOriginFastNtfs || e.origin == kOriginDeepNtfs;
        const uint64_t bytes = e.origin == kOriginDeepNtfs ? ntfs_.BytesPerSector() : fastBytes;
        const uint64_t where = ntfs ? e.entrySector * bytes : at;
        return std::make_tuple(where, e.size, AsciiLower(NameOf(e)));
    };
    IFileRecoveryParse* fileSystemEngines[] = {fast_.get(), &fat_, &ntfs_};
    for (int32_t i = 0; i < 3; ++i) {
        IFileRecoveryParse* engine = fileSystemEngines[i];
        if (engine == nullptr) continue;
        scaled.index = i;
        std::vector<ScanEntry> found;
        // The function returns 1 if any engine's search returned 1.
        if (search(engine, filter, found) == 1) read = 1;
        if (scaled.answer != 0) return read;
        for (const ScanEntry& e : found) {
            const uint64_t at = FirstDataByte(e);
            const bool ntfs = e.origin == kOriginFastNtfs || e.origin == kOriginDeepNtfs;
            // A FAT entry with no known data start cannot be matched, so it is always kept.
            const bool placed = ntfs || at != UINT64_MAX;
            // With no fast engine, index 0 is skipped and the set stays empty, so every deep find
            // is kept.
            if (i == 0) {
                if (placed) fastFiles.insert(keyOf(e, at));
            } else if (placed && fastFiles.count(keyOf(e, at))) {
                continue;  // found by the fast scan as well: its entry stays
            }
            merged.push_back(e);
        }
    }

    scaled.index = 3;
    std::vector<ScanEntry> carved;
    if (search(&signature_, filter, carved) == 1) read = 1;
    if (scaled.answer != 0) return read;
    std::vector<const std::map<uint64_t, std::string>*> maps;
    if (fast_) maps.push_back(&mapOf(fast_.get(), 0));
    maps.push_back(&mapOf(&fat_, 3));
    maps.push_back(&mapOf(&ntfs_, 2));
    // A carved file is hidden when any map holds a file-system entry beginning at the same byte
    // with the same kind, or a thumbnail file at a "t10" carve.
    for (const ScanEntry& e : carved) {
        const uint64_t at = FirstDataByte(e);
        const std::string kind = KindOfExtension(ExtensionOf(NameOf(e)));
        bool hidden = false;
        for (const auto* map : maps) {
            auto hit = map->find(at);
            if (hit == map->end()) continue;
            // The same kind, or the JPEG inside a camera's thumbnail file.
            if (hit->second == kind || (hit->second == "thm" && kind == "t10")) hidden = true;
        }
        if (!hidden) merged.push_back(e);
    }
    // The final sort puts the merged file-system and carved entries into one files-before-folders,
    // name order.
    SortMerged(merged);
    out.insert(out.end(), merged.begin(), merged.end());
    return read;
}

}  // namespace keldrin
