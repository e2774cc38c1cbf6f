// Copying found FAT files and folder trees out, shared by the fast and the deep FAT engines:
// the cluster-run reader, the file and preview sinks, and the breadth-first folder recovery.
// Each engine says where an entry's clusters lie and how its folders are listed; the name
// rules (SafeFileName, MakeUniquePath) and the progress reports are the same for both.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/IFileRecoveryParse.h"
#include "engine/ScanEntry.h"
#include "fat/FatGeometry.h"

namespace keldrin {

// Where copied bytes go and who hears of the progress.
struct FatCopySink {
    virtual ~FatCopySink() = default;
    virtual int32_t Write(const uint8_t* data, size_t n, size_t* written) = 0;
    // After each cluster; a non-zero answer stops the copy and becomes the result.
    virtual int32_t Report(uint64_t done, uint64_t total, int32_t result) = 0;
};

// Reads count sectors at an absolute sector: 0 or the error; *got the sectors read.
using FatSectorReader =
    std::function<int32_t(uint64_t sector, uint32_t count, uint8_t* buffer, uint32_t* got)>;
// The cluster after c in the entry's data, or 0 when the data ends there.
using FatNextCluster = std::function<uint32_t(uint32_t c)>;

// Copies total bytes of the clusters from first on, cluster by cluster, into the sink. A
// cluster outside the geometry's data clusters is a read fault (30); a chain that meets a
// cluster twice ends there.
int32_t CopyClusterChain(const FatGeometry& g, uint32_t bytesPerSector, uint32_t first,
                         uint64_t total, const FatSectorReader& read, const FatNextCluster& next,
                         FatCopySink& sink);

// What an engine gives the shared recovery.
class FatCopySource {
public:
    virtual ~FatCopySource() = default;
    virtual int32_t CopyEntryData(const ScanEntry& entry, uint64_t total, FatCopySink& sink) = 0;
    virtual int32_t ListChildren(const ScanEntry* folder, uint32_t keyHigh,
                                 std::vector<ScanEntry>& out) = 0;
    // The depth the scan keyed a folder's children by, or UINT32_MAX when it cannot tell.
    virtual uint32_t RecordedDepth(const ScanEntry& folder) = 0;
};

// The recovery of files and folder trees and the preview extraction of one engine.
class FatRecoveryWriter {
public:
    void SetCopyProgress(CopyProgressCallback callback, void* context) {
        copyProgress_ = callback;
        context_ = context;
    }
    // One entry to one path: a folder is created and queued for RecoverEntry's walk, a file is
    // written (replacing what was at the path). 0 or the error code.
    int32_t RecoverOne(FatCopySource& source, const ScanEntry* entry,
                       const std::filesystem::path& path);
    int32_t RecoverEntry(FatCopySource& source, const ScanEntry* entry,
                         const std::filesystem::path& destination, uint32_t baseSeparators);
    int32_t ExtractPreview(FatCopySource& source, const ScanEntry* entry, std::string* path,
                           uint8_t* memory, uint32_t* capacity, PreviewCallback callback,
                           void* context);

private:
    struct RecoveryItem {
        ScanEntry entry;
        std::filesystem::path path;
        uint32_t depth;
    };
    CopyProgressCallback copyProgress_ = nullptr;
    void* context_ = nullptr;
    std::deque<RecoveryItem> queue_;
    uint32_t currentDepth_ = 0;
};

}  // namespace keldrin
