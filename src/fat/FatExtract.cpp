// Copying found files out through the shared writer. Data is read cluster by cluster, following
// the FAT chain where it still exists and the free clusters where a deleted file's chain was
// cleared.
#include "fat/CFastFatRecovery.h"
#include "platform/Errors.h"

namespace keldrin {

struct CFastFatRecovery::CopySource final : FatCopySource {
    explicit CopySource(CFastFatRecovery& e) : engine(e) {}
    int32_t CopyEntryData(const ScanEntry& entry, uint64_t total, FatCopySink& sink) override {
        return engine.CopyEntryData(entry, total, sink);
    }
    int32_t ListChildren(const ScanEntry* folder, uint32_t keyHigh,
                         std::vector<ScanEntry>& out) override {
        return engine.ListChildren(folder, keyHigh, out);
    }
    uint32_t RecordedDepth(const ScanEntry& folder) override {
        return engine.haveGeometry_ ? engine.FolderDepth(folder.firstCluster) : UINT32_MAX;
    }
    CFastFatRecovery& engine;
};

int32_t CFastFatRecovery::CopyEntryData(const ScanEntry& entry, uint64_t total, FatCopySink& sink) {
    const FatGeometry g = GeometryForEntry(entry);
    const bool ownVolume = haveGeometry_ && g.regionStart == geometry_.regionStart &&
                           g.dataStart == geometry_.dataStart &&
                           g.sectorsPerCluster == geometry_.sectorsPerCluster;
    auto read = [this](uint64_t sector, uint32_t count, uint8_t* buffer, uint32_t* got) {
        return ReadVolume(sector, count, buffer, got);
    };
    // A FAT sector the medium cannot give ends the copy as the end of the chain would, but the
    // file is then a failure: its size says more data follows.
    int32_t fatError = kErrorSuccess;
    auto next = [&](uint32_t c) -> uint32_t {
        if (ownVolume) {
            uint32_t fatEntry = 0;
            if (const int32_t err = fat_.ReadFatEntry(c, &fatEntry); err != kErrorSuccess) {
                if (fat_.HoldsEntry(c)) fatError = err;
                return 0;
            }
            // A cleared chain (entry 0): the data goes on in the next free cluster. A cluster
            // in use belongs to a live file written between the deleted file's fragments.
            return fatEntry == 0 ? fat_.NextFreeCluster(c, &fatError) : fat_.NextCluster(c);
        }
        // No FAT known for this volume: contiguous.
        return g.IsDataCluster(uint64_t(c) + 1) ? c + 1 : 0;
    };
    const int32_t result =
        CopyClusterChain(g, bytesPerSector_, entry.firstCluster, total, read, next, sink);
    return result == kErrorSuccess ? fatError : result;
}

int32_t CFastFatRecovery::RecoverOne(const ScanEntry* entry, const std::filesystem::path& path) {
    writer_.SetCopyProgress(copyProgress_, context_);
    CopySource source(*this);
    return writer_.RecoverOne(source, entry, path);
}

int32_t CFastFatRecovery::RecoverEntry(const ScanEntry* entry,
                                       const std::filesystem::path& destination,
                                       uint32_t baseSeparators) {
    writer_.SetCopyProgress(copyProgress_, context_);
    CopySource source(*this);
    return writer_.RecoverEntry(source, entry, destination, baseSeparators);
}

int32_t CFastFatRecovery::ExtractPreview(const ScanEntry* entry, std::string* path, uint8_t* memory,
                                         uint32_t* capacity, PreviewCallback callback,
                                         void* context) {
    CopySource source(*this);
    return writer_.ExtractPreview(source, entry, path, memory, capacity, callback, context);
}

}  // namespace keldrin
