// Listing, paths, filters, recovery and preview of the deep FAT results. Files are read back as
// contiguous cluster runs from their first cluster, since no FAT of their volume is trusted.
#include <algorithm>

#include "fat/DeepFatImpl.h"
#include "platform/Errors.h"
#include "platform/Text.h"

namespace keldrin {
namespace {

// The layout an entry was recorded with, bounded by the region: a run that would go past it
// ends in a read fault instead of reading the next partition.
FatGeometry EntryLayout(const ScanEntry& entry, uint32_t bytesPerSector, uint64_t regionEnd) {
    // The region's sector count as seen from the entry's own region start, or 0 when the region
    // ends at or before it; for example a region end of 10000 and a region start of 2048 give
    // 7952.
    const uint64_t sectors = regionEnd > entry.regionStart ? regionEnd - entry.regionStart : 0;
    FatGeometry g = GeometryFromFields(entry.regionStart, entry.dataStart, entry.clusterSize,
                                       bytesPerSector, sectors);
    g.kind = FatKind::kFat32;  // cluster 0 names no fixed root here
    // A data area that starts at or past the region's end leaves the layout with a cluster count
    // of 0, rather than whatever GeometryFromFields derived for it.
    if (sectors <= entry.dataStart) g.clusterCount = 0;
    return g;
}

}  // namespace

// Gives the writer the deep scan's view of an entry. Data is read as a run of consecutive clusters
// using the layout stored in the entry itself. Children come from the engine's ListChildren, and
// depths come from the Impl's writtenDepth map.
struct DeepFatCopySource final : FatCopySource {
    DeepFatCopySource(CProfessionalFatRecovery& e, CProfessionalFatRecovery::Impl& d)
        : engine(e), impl(d) {}
    int32_t CopyEntryData(const ScanEntry& entry, uint64_t total, FatCopySink& sink) override {
        // A zero cluster size, or one that is not a whole number of sectors, cannot be turned into
        // sector reads, so the copy stops with a read fault before any data moves.
        if (entry.clusterSize == 0 || entry.clusterSize % impl.bytesPerSector != 0)
            return kErrorReadFault;
        // The layout comes from the entry's recorded fields, not from the scan's geometry list, so
        // an entry can still be read after the scan state is cleared.
        const FatGeometry g = EntryLayout(entry, impl.bytesPerSector, impl.RegionEnd());
        // Reads go through ReadRegion, which refuses any sector outside the opened region.
        auto read = [this](uint64_t s, uint32_t n, uint8_t* b, uint32_t* got) {
            return impl.ReadRegion(s, n, b, got);
        };
        // The next cluster always follows on disk; one past the region is a read fault.
        auto next = [](uint32_t c) { return c + 1; };
        // CopyClusterChain starts at the entry's first cluster and steps by one cluster at a time
        // until it has the total bytes.
        return CopyClusterChain(g, impl.bytesPerSector, entry.firstCluster, total, read, next,
                                sink);
    }
    int32_t ListChildren(const ScanEntry* folder, uint32_t keyHigh,
                         std::vector<ScanEntry>& out) override {
        return engine.ListChildren(folder, keyHigh, out);
    }
    uint32_t RecordedDepth(const ScanEntry& folder) override {
        // writtenDepth is keyed by a folder's first cluster; a folder without an entry there
        // reports UINT32_MAX.
        auto it = impl.writtenDepth.find(folder.firstCluster);
        return it != impl.writtenDepth.end() ? it->second : UINT32_MAX;
    }
    CProfessionalFatRecovery& engine;
    CProfessionalFatRecovery::Impl& impl;
};

// Only stores the callbacks, context and scale in the Impl. RecoverEntry hands the copy callback
// to the writer on each call, so a change made here applies from the next recovery.
int32_t CProfessionalFatRecovery::SetProgressCallback(ProgressCallback progress,
                                                      CopyProgressCallback copy, void* context,
                                                      int32_t scale) {
    d_->progress = progress;
    d_->copyProgress = copy;
    d_->context = context;
    d_->scale = scale;
    return kErrorSuccess;
}

// The sweep drives this engine; it scans nothing by itself.
int32_t CProfessionalFatRecovery::Scan(const char*) {
    return kErrorSuccess;
}
int32_t CProfessionalFatRecovery::NextFreeRegion(uint64_t*, uint64_t*) {
    return 0;
}
int32_t CProfessionalFatRecovery::BuildAllocationMap() {
    return kErrorSuccess;
}

int32_t CProfessionalFatRecovery::ListChildren(const ScanEntry* folder, uint32_t keyHigh,
                                               std::vector<ScanEntry>& out) {
    // The root listing is asked for with a null folder and a keyHigh of 0. A nonzero keyHigh
    // without a folder has no key to build and is rejected.
    if (folder == nullptr && keyHigh != 0) return kErrorInvalidParameter;
    // Every query in this file flushes the store before it reads.
    d_->store->FlushStore();
    // keyHigh fills the upper 32 bits and the folder's first cluster the lower 32, and the root is
    // key 0. For example, keyHigh 3 and cluster 0x1234 give 0x0000000300001234.
    const uint64_t key = folder ? (uint64_t(keyHigh) << 32) | folder->firstCluster : 0;
    return d_->store->ListStoreChildren(key, out);
}

int32_t CProfessionalFatRecovery::ListSubtree(const ScanEntry* folder, uint32_t keyHigh,
                                              uint32_t* count) {
    if (folder == nullptr && keyHigh != 0) return kErrorInvalidParameter;
    d_->store->FlushStore();
    const uint64_t key = folder ? (uint64_t(keyHigh) << 32) | folder->firstCluster : 0;
    // Builds the same key as ListChildren, so a folder's count matches its listing key.
    return d_->store->CountStoreSubtree(key, count);
}

uint64_t CProfessionalFatRecovery::GetResultCount() {
    return d_->store->RecordCount();
}

int32_t CProfessionalFatRecovery::GetEntryPath(const ScanEntry* entry, std::string& out,
                                               uint32_t capacity) {
    out.clear();
    if (entry == nullptr) return kErrorSuccess;
    d_->store->FlushStore();
    std::string path;
    d_->store->AncestorPath(entry, &path);
    // capacity counts a terminating byte, so the path is cut at a character boundary to capacity -
    // 1 bytes; 260 allows 259 bytes, and a capacity of 0 gives an empty string.
    out = std::string(CutAtCharBoundary(path, capacity > 0 ? capacity - 1 : 0));
    return kErrorSuccess;
}

int32_t CProfessionalFatRecovery::SetStoreCallback(StoreCallback callback, void* context) {
    d_->storeCallback = callback;
    d_->storeContext = context;
    // The Impl also keeps a copy, so that OpenDeepLog can attach the same callback to the store it
    // creates.
    d_->store->SetStoreCallback(callback, context);
    return kErrorSuccess;
}

int32_t CProfessionalFatRecovery::SearchEntries(const std::string& filter,
                                                std::vector<ScanEntry>& out) {
    d_->store->FlushStore();
    return d_->store->FilterEntries(filter, out);
}

int32_t CProfessionalFatRecovery::RecoverEntry(const ScanEntry* entry,
                                               const std::filesystem::path& destination,
                                               uint32_t baseSeparators) {
    // Set again on every call, so the writer uses whatever SetProgressCallback last stored.
    d_->writer.SetCopyProgress(d_->copyProgress, d_->context);
    // The source holds references to this engine and its Impl, and it lives only for this call.
    DeepFatCopySource source(*this, *d_);
    return d_->writer.RecoverEntry(source, entry, destination, baseSeparators);
}

int32_t CProfessionalFatRecovery::ExtractPreview(const ScanEntry* entry, std::string* path,
                                                 uint8_t* memory, uint32_t* capacity,
                                                 PreviewCallback callback, void* context) {
    DeepFatCopySource source(*this, *d_);
    return d_->writer.ExtractPreview(source, entry, path, memory, capacity, callback, context);
}

int32_t CProfessionalFatRecovery::FlushLog() {
    return d_->store->FlushStore();
}

uint64_t CProfessionalFatRecovery::LogRecordCount() const {
    return d_->store->RecordCount();
}

std::string CProfessionalFatRecovery::LogName() const {
    return d_->logName;
}

uint32_t CProfessionalFatRecovery::BytesPerSector() const {
    return d_->bytesPerSector;
}

uint64_t CProfessionalFatRecovery::DroppedSampleCount() const {
    return d_->samplesDropped;
}

uint64_t CProfessionalFatRecovery::DroppedFileCount() const {
    return d_->droppedFiles;
}

uint64_t CProfessionalFatRecovery::FirstDataByte(const ScanEntry& entry) const {
    // Folders, clusters 0 and 1 (which come before the first data cluster) and a zero cluster size
    // have no data location, and UINT64_MAX says so.
    if (entry.isFolder || entry.firstCluster < 2 || entry.clusterSize == 0) return UINT64_MAX;
    const uint32_t bps = d_->bytesPerSector;
    if (entry.clusterSize % bps != 0) return UINT64_MAX;
    // For example, a region start of 2048, a data start of 8192, 4096-byte clusters and 512-byte
    // sectors give 8 sectors per cluster. Cluster 5 then lies at sector 2048 + 8192 + 3 * 8 =
    // 10264, which is byte 5255168.
    const uint64_t sector = entry.regionStart + entry.dataStart +
                            uint64_t(entry.firstCluster - 2) * (entry.clusterSize / bps);
    return sector * bps;
}

}  // namespace keldrin
