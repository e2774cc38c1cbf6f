// The deep NTFS scan's results: listing through its store, the small state a resumed scan needs,
// and where a found file's data begins.
#include <cstring>
#include <fstream>

#include "ntfs/CFastNtfsRecovery.h"
#include "ntfs/CProfessionalNtfsRecovery.h"
#include "ntfs/NtfsCopySource.h"
#include "platform/Errors.h"
#include "platform/Text.h"

namespace keldrin {

namespace {

// Packs keyHigh into the upper 32 bits and the folder's record number (kept in firstCluster) into
// the lower ones, the same layout RelationKey gives depth and parent in the scan; a null folder
// stands for the root record. Example: keyHigh 3 and record 40 give 0x0000000300000028.
uint64_t FolderKeyOf(const ScanEntry* folder, uint32_t keyHigh) {
    return (uint64_t(keyHigh) << 32) | (folder ? folder->firstCluster : ntfs::kRootRecord);
}

// The state file: magic, version, then the fields in order, then an FNV-1a hash of all before it.
constexpr char kStateMagic[8] = {'K', 'N', 'T', 'F', 'S', 'D', 'S', 'T'};
// LoadState refuses a file whose version field differs from this value, so any change to the field
// layout needs a new number.
constexpr uint32_t kStateVersion = 1;
// Upper bound on every count read back from a state file (2^28); a larger count is taken as damage
// and the load is refused.
constexpr uint64_t kMaxStateItems = uint64_t(1) << 28;

// 64-bit FNV-1a over every byte; SaveState appends it and LoadState recomputes it over all bytes
// but the last eight.
uint64_t Fnv1a(const std::string& bytes) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 0x100000001B3ull;
    }
    return h;
}

// Appends the raw in-memory bytes of each value, so the file follows the host's byte order and
// type sizes; Reader must ask for the same types in the same order.
class Writer {
public:
    template <typename T>
    void Put(T v) {
        bytes_.append(reinterpret_cast<const char*>(&v), sizeof v);
    }
    std::string& Bytes() { return bytes_; }

private:
    std::string bytes_;
};

// Keeps a reference to the bytes, so the string handed in has to outlive the Reader, as
// LoadState's local string does.
class Reader {
public:
    explicit Reader(const std::string& bytes) : bytes_(bytes) {}
    template <typename T>
    bool Get(T* v) {
        // position_ only moves after a successful check, so it never passes size() and the
        // subtraction cannot wrap.
        if (bytes_.size() - position_ < sizeof(T)) return false;
        std::memcpy(v, bytes_.data() + position_, sizeof(T));
        position_ += sizeof(T);
        return true;
    }
    bool AtEnd() const { return position_ == bytes_.size(); }

private:
    const std::string& bytes_;
    size_t position_ = 0;
};

// A run list is written as its count, then for each run its length, its signed delta and one byte
// for sparse.
void PutRuns(Writer& w, const RunList& runs) {
    w.Put<uint64_t>(runs.size());
    for (const DataRun& r : runs) {
        w.Put<uint64_t>(r.length);
        w.Put<int64_t>(r.delta);
        w.Put<uint8_t>(r.sparse ? 1 : 0);
    }
}

// Mirror of PutRuns; the list is cleared first, and a sparse byte other than 0 or 1 is treated as
// damage.
bool GetRuns(Reader& r, RunList* runs) {
    uint64_t count = 0;
    if (!r.Get(&count) || count > kMaxStateItems) return false;
    runs->clear();
    for (uint64_t i = 0; i < count; ++i) {
        DataRun run;
        uint8_t sparse = 0;
        if (!r.Get(&run.length) || !r.Get(&run.delta) || !r.Get(&sparse) || sparse > 1) {
            return false;
        }
        run.sparse = sparse != 0;
        runs->push_back(run);
    }
    return true;
}

}  // namespace

// A null folder lists the top level under key 0; a keyHigh without a folder is refused. The store
// is flushed first so entries still buffered are listed.
int32_t CProfessionalNtfsRecovery::ListChildren(const ScanEntry* folder, uint32_t keyHigh,
                                                std::vector<ScanEntry>& out) {
    if (!store_) return kErrorSuccess;
    if (!folder && keyHigh != 0) return kErrorInvalidParameter;
    store_->FlushStore();
    return store_->ListStoreChildren(folder ? FolderKeyOf(folder, keyHigh) : 0, out);
}

// *count is zeroed before any check, so callers see 0 when there is no store. A null folder is
// counted from the root record's key rather than from 0.
int32_t CProfessionalNtfsRecovery::ListSubtree(const ScanEntry* folder, uint32_t keyHigh,
                                               uint32_t* count) {
    *count = 0;
    if (!store_) return kErrorSuccess;
    if (!folder && keyHigh != 0) return kErrorInvalidParameter;
    store_->FlushStore();
    return store_->CountStoreSubtree(FolderKeyOf(folder, keyHigh), count);
}

uint64_t CProfessionalNtfsRecovery::GetResultCount() {
    return store_ ? store_->RecordCount() : 0;
}

// capacity counts room for a terminator, so at most capacity - 1 bytes of the path are kept, cut
// by CutAtCharBoundary; a capacity of 0 or a null entry yields an empty path.
int32_t CProfessionalNtfsRecovery::GetEntryPath(const ScanEntry* entry, std::string& out,
                                                uint32_t capacity) {
    out.clear();
    if (!store_) return kErrorInvalidParameter;
    if (!entry || capacity == 0) return kErrorSuccess;
    std::string path;
    const int32_t result = store_->AncestorPath(entry, &path);
    if (result != kErrorSuccess) return result;
    out = std::string(CutAtCharBoundary(path, capacity - 1));
    return kErrorSuccess;
}

// The deep scan reports no free regions: the outputs are left as they are and success is returned.
int32_t CProfessionalNtfsRecovery::NextFreeRegion(uint64_t*, uint64_t*) {
    return kErrorSuccess;
}

// The callback is kept even when no store exists yet, so OpenDeepStore can pass it to the store it
// makes; the call still answers 87 in that case.
int32_t CProfessionalNtfsRecovery::SetStoreCallback(StoreCallback callback, void* context) {
    storeCallback_ = callback;
    storeContext_ = context;
    if (!store_) return kErrorInvalidParameter;
    store_->SetStoreCallback(callback, context);
    return kErrorSuccess;
}

int32_t CProfessionalNtfsRecovery::SearchEntries(const std::string& filter,
                                                 std::vector<ScanEntry>& out) {
    if (!store_) return 0;
    return store_->FilterEntries(filter, out);
}

int32_t CProfessionalNtfsRecovery::BuildAllocationMap() {
    return kErrorSuccess;
}

int32_t CProfessionalNtfsRecovery::FlushLog() {
    return store_ ? store_->FlushStore() : kErrorSuccess;
}

uint64_t CProfessionalNtfsRecovery::LogRecordCount() const {
    return store_ ? store_->RecordCount() : 0;
}

// Empty until OpenDeepStore has made a store, even if a name was set.
std::string CProfessionalNtfsRecovery::LogName() const {
    return store_ ? logName_ : std::string();
}

uint32_t CProfessionalNtfsRecovery::BytesPerSector() const {
    return bytesPerSector_;
}

// The first run's delta is the absolute cluster from the volume's cluster 0 and regionStart is
// that volume's first sector. Example: delta 100, clusterSize 4096, regionStart 2048 on 512-byte
// sectors gives 2048*512 + 409600 = 1458176. A resident value fails DataRunsOf, so it yields
// UINT64_MAX as well.
uint64_t CProfessionalNtfsRecovery::FirstDataByte(const ScanEntry& entry) const {
    if (entry.isFolder || entry.clusterSize == 0) return UINT64_MAX;
    RunList runs;
    // Reads only; the device handle is not changed by a read.
    auto* self = const_cast<CProfessionalNtfsRecovery*>(this);
    if (self->ReadRecordRunsDirect(entry.entrySector, runs) != kErrorSuccess) return UINT64_MAX;
    if (runs.empty() || runs.front().sparse || runs.front().delta <= 0) return UINT64_MAX;
    const uint64_t cluster = uint64_t(runs.front().delta);
    // Guards the multiplication below against 64-bit overflow.
    if (cluster > UINT64_MAX / entry.clusterSize) return UINT64_MAX;
    const uint64_t offset = cluster * entry.clusterSize;
    const uint64_t start = entry.regionStart * bytesPerSector_;
    if (entry.regionStart > UINT64_MAX / bytesPerSector_ || start > UINT64_MAX - offset) {
        return UINT64_MAX;
    }
    return start + offset;
}

// Layout: magic, version, region start, sector size, cluster estimate, sweep high mark, candidates
// with their runs, folder items, hash. LoadState reads these fields in this exact order. The
// folder index and the caches are not written; LoadState rebuilds or empties them.
int32_t CProfessionalNtfsRecovery::SaveState(const std::filesystem::path& file) const {
    Writer w;
    w.Bytes().append(kStateMagic, sizeof kStateMagic);
    w.Put<uint32_t>(kStateVersion);
    w.Put<uint64_t>(startSector_);
    w.Put<uint32_t>(bytesPerSector_);
    w.Put<uint32_t>(sectorsPerCluster_);
    w.Put<uint64_t>(sweepHigh_);
    w.Put<uint64_t>(candidates_.size());
    for (const auto& [sector, candidate] : candidates_) {
        w.Put<uint64_t>(sector);
        PutRuns(w, candidate.runs);
    }
    w.Put<uint64_t>(folderItems_.size());
    for (const FolderItem& item : folderItems_) {
        w.Put<uint32_t>(item.record);
        w.Put<uint64_t>(item.place.candidate);
        w.Put<uint64_t>(item.place.volumeStart);
        w.Put<uint64_t>(item.place.base);
        w.Put<uint32_t>(item.place.recordSectors);
        w.Put<uint32_t>(item.place.sectorsPerCluster);
        w.Put<uint8_t>(item.place.placed ? 1 : 0);
    }
    // The hash covers the magic and every field written before it.
    w.Put<uint64_t>(Fnv1a(w.Bytes()));
    // Written aside and renamed over, so a crash leaves the earlier state whole.
    const std::filesystem::path temporary = file.string() + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) return kErrorPathNotFound;
        out.write(w.Bytes().data(), std::streamsize(w.Bytes().size()));
        out.flush();
        if (!out) return kErrorWriteFault;
    }
    std::error_code ec;
    // std::filesystem::rename replaces an existing file at the target, so the old state stays
    // until the new one is complete.
    std::filesystem::rename(temporary, file, ec);
    return ec ? kErrorWriteFault : kErrorSuccess;
}

// Checks run in order: magic, trailing hash, version, region match, then each item. Everything is
// parsed into locals first and the members are replaced only at the end, so a refused file leaves
// the engine as it was.
int32_t CProfessionalNtfsRecovery::LoadState(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return kErrorFileNotFound;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The shortest acceptable file holds the magic, the four-byte version and the eight-byte hash.
    if (bytes.size() < sizeof kStateMagic + 4 + 8 ||
        std::memcmp(bytes.data(), kStateMagic, sizeof kStateMagic) != 0) {
        return kErrorInvalidParameter;
    }
    uint64_t hash = 0;
    // The hash is the last eight bytes; everything before them is the body it must match.
    std::memcpy(&hash, bytes.data() + bytes.size() - 8, 8);
    const std::string body = bytes.substr(0, bytes.size() - 8);
    if (Fnv1a(body) != hash) return kErrorInvalidParameter;
    const std::string fields = body.substr(sizeof kStateMagic);
    Reader r(fields);
    uint32_t version = 0, bytesPerSector = 0, estimate = 0;
    uint64_t start = 0, sweepHigh = 0, count = 0;
    if (!r.Get(&version) || version != kStateVersion || !r.Get(&start) || !r.Get(&bytesPerSector) ||
        !r.Get(&estimate) || !r.Get(&sweepHigh) || !r.Get(&count) || count > kMaxStateItems) {
        return kErrorInvalidParameter;
    }
    // A state of another region or device cannot continue this one.
    if (start != startSector_ || bytesPerSector != bytesPerSector_ || estimate == 0 ||
        (estimate & (estimate - 1)) != 0) {
        return kErrorInvalidParameter;
    }
    // A duplicate sector key in the file keeps the last list read.
    std::map<uint64_t, Candidate> candidates;
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t sector = 0;
        Candidate c;
        if (!r.Get(&sector) || !GetRuns(r, &c.runs)) return kErrorInvalidParameter;
        candidates[sector] = std::move(c);
    }
    if (!r.Get(&count) || count > kMaxStateItems) return kErrorInvalidParameter;
    std::vector<FolderItem> items;
    for (uint64_t i = 0; i < count; ++i) {
        FolderItem item;
        uint8_t placed = 0;
        if (!r.Get(&item.record) || !r.Get(&item.place.candidate) ||
            !r.Get(&item.place.volumeStart) || !r.Get(&item.place.base) ||
            !r.Get(&item.place.recordSectors) || !r.Get(&item.place.sectorsPerCluster) ||
            !r.Get(&placed) || placed > 1 || item.place.recordSectors == 0 ||
            item.place.sectorsPerCluster == 0) {
            return kErrorInvalidParameter;
        }
        item.place.placed = placed != 0;
        items.push_back(item);
    }
    // Trailing bytes after the last folder item mean a different layout, so the file is refused.
    if (!r.AtEnd()) return kErrorInvalidParameter;

    candidates_ = std::move(candidates);
    folderItems_ = std::move(items);
    // The index is rebuilt with the same key NoteFolder uses (base for a contiguous MFT, the
    // candidate's sector otherwise), so items noted after the load are still recognized as
    // duplicates.
    folderIndex_.clear();
    for (size_t i = 0; i < folderItems_.size(); ++i) {
        const MftPlace& p = folderItems_[i].place;
        folderIndex_.emplace(FolderKey{folderItems_[i].record, p.volumeStart,
                                       p.candidate == kContiguous ? p.base : p.candidate},
                             i);
    }
    // Parent reads, ring cuts and listed folder sectors are not saved; they are rebuilt by the
    // reads of the folder pass.
    parentCache_.clear();
    loopTops_.clear();
    folderSectors_.clear();
    sectorsPerCluster_ = estimate;
    sweepHigh_ = sweepHigh;
    return kErrorSuccess;
}

// The resident value is tried first; only kNtfsNoResidentData falls through to the runs.
// ReadResidentDataDirect reports a record it cannot load as kNtfsNoResidentData, so that case
// rereads the record for runs and returns the read's error from there.
int32_t CProfessionalNtfsRecovery::EntryData(const ScanEntry& entry, std::vector<uint8_t>& value,
                                             RunList& runs, bool* resident) {
    *resident = false;
    int32_t result = ReadResidentDataDirect(entry.entrySector, value);
    if (result == kErrorSuccess) {
        *resident = true;
        return result;
    }
    if (result != kNtfsNoResidentData) return result;
    return ReadRecordRunsDirect(entry.entrySector, runs);
}

// Adapter the fast engine extracts through: entry data, listings and the device all come from this
// engine, so recovery never needs a volume the fast engine opened itself.
struct CProfessionalNtfsRecovery::CopySource final : NtfsCopySource {
    explicit CopySource(CProfessionalNtfsRecovery& e) : engine(e) {}
    int32_t EntryData(const ScanEntry& entry, std::vector<uint8_t>& value, RunList& runs,
                      bool* resident) override {
        return engine.EntryData(entry, value, runs, resident);
    }
    int32_t ListChildren(const ScanEntry* folder, uint32_t keyHigh,
                         std::vector<ScanEntry>& out) override {
        return engine.ListChildren(folder, keyHigh, out);
    }
    int32_t ListAncestors(const ScanEntry& entry, std::vector<ScanEntry>& out) override {
        if (!engine.store_) return kErrorInvalidParameter;
        return engine.store_->ListEntryAncestors(&entry, out);
    }
    SectorDevice& Device() override { return engine.device_; }
    uint32_t DeviceSectorSize() const override { return engine.bytesPerSector_; }
    // Example: a region starting at sector 0 with 1000 sectors and an entry with regionStart 200
    // gives 800 sectors; a regionStart at or past 1000 gives 0.
    uint64_t RegionSectors(const ScanEntry& entry) const override {
        // An old volume found at another place may start anywhere on the opened region; its
        // data never reaches past the region's end.
        const uint64_t end = engine.startSector_ + engine.totalSectors_;
        return entry.regionStart < end ? end - entry.regionStart : 0;
    }
    CProfessionalNtfsRecovery& engine;
};

CProfessionalNtfsRecovery::CProfessionalNtfsRecovery() = default;

// The copier reads through copySource_, which refers to this engine's store and device, so it is
// released before either of them.
CProfessionalNtfsRecovery::~CProfessionalNtfsRecovery() {
    copier_.reset();
    store_.reset();  // flushes what the store still buffers
    CloseDevice(device_);
}

// The copier and its source are made once, on first use; the copy-progress callback is passed
// again on every call so a later SetProgressCallback takes effect. The fast engine's scan-progress
// callback stays null.
CFastNtfsRecovery& CProfessionalNtfsRecovery::Copier() {
    if (!copier_) {
        copySource_ = std::make_unique<CopySource>(*this);
        copier_ = std::make_unique<CFastNtfsRecovery>();
        copier_->SetCopySource(copySource_.get());
    }
    copier_->SetProgressCallback(nullptr, copyProgress_, context_, scale_);
    return *copier_;
}

int32_t CProfessionalNtfsRecovery::RecoverEntry(const ScanEntry* entry,
                                                const std::filesystem::path& destination,
                                                uint32_t baseSeparators) {
    if (!entry) return kErrorInvalidParameter;
    return Copier().RecoverEntry(entry, destination, baseSeparators);
}

int32_t CProfessionalNtfsRecovery::ExtractPreview(const ScanEntry* entry, std::string* path,
                                                  uint8_t* memory, uint32_t* capacity,
                                                  PreviewCallback callback, void* context) {
    return Copier().ExtractPreview(entry, path, memory, capacity, callback, context);
}

}  // namespace keldrin
