#include "fat/FatCopy.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <unordered_set>

#include "engine/PreviewTypes.h"
#include "engine/RecoveryNames.h"
#include "engine/ScanStore.h"
#include "fat/FatTable.h"
#include "platform/AppPaths.h"
#include "platform/Errors.h"
#include "platform/FileIo.h"
#include "platform/Text.h"

namespace keldrin {
namespace {

constexpr uint64_t kMaxClusterBytes = 104857600;  // 100 MiB
constexpr size_t kMaxPreviewPath = 260;

int OpenForWriting(const std::filesystem::path& path) {
    int fd;
    do {
        fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// create_directories, with "already there" as success.
int32_t EnsureFolder(const std::filesystem::path& folder) {
    if (folder.empty()) return kErrorSuccess;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (!ec) return kErrorSuccess;
    if (ec.value() == EEXIST && std::filesystem::is_directory(folder)) return kErrorSuccess;
    return ErrorFromErrno(ec.value(), IoDirection::kWrite);
}

int32_t Percent(uint64_t done, uint64_t total) {
    return total == 0 ? 100 : int32_t(done * 100 / total);
}

}  // namespace

int32_t CopyClusterChain(const FatGeometry& g, uint32_t bytesPerSector, uint32_t first,
                         uint64_t total, const FatSectorReader& read, const FatNextCluster& next,
                         FatCopySink& sink) {
    const uint32_t spc = g.sectorsPerCluster;
    if (uint64_t(spc) * bytesPerSector > kMaxClusterBytes) return kErrorWriteFault;
    std::vector<uint8_t> cluster(size_t(spc) * bytesPerSector);
    VisitedClusters visited(g.LastCluster());
    uint32_t c = first;
    visited.Insert(c);
    uint64_t remaining = total;
    int32_t result = kErrorSuccess;
    while (remaining > 0) {
        uint64_t sector;
        if (c == 0 && !g.IsFat32()) {
            sector = g.RootDirSector();
        } else if (g.IsDataCluster(c)) {
            sector = g.ClusterToSector(c);
        } else {
            return kErrorReadFault;  // no cluster of the volume holds this data
        }
        // The last cluster only up to the sector holding the file's last byte: a bad sector in
        // the slack after it must not fail a file whose data all reads.
        const uint32_t sectors = remaining >= uint64_t(spc) * bytesPerSector
                                     ? spc
                                     : uint32_t((remaining + bytesPerSector - 1) / bytesPerSector);
        uint32_t got = 0;
        int32_t err = read(sector, sectors, cluster.data(), &got);
        if (err != kErrorSuccess) return err;
        size_t n = size_t(std::min<uint64_t>(uint64_t(got) * bytesPerSector, remaining));
        size_t written = 0;
        result = sink.Write(cluster.data(), n, &written);
        remaining -= written;
        if (int32_t answer = sink.Report(total - remaining, total, result)) return answer;
        if (result != kErrorSuccess) return result;
        if (remaining == 0) break;  // the file is whole: its last FAT entry is not needed
        uint32_t following = next(c);
        if (following == 0 || !visited.Insert(following)) break;
        c = following;
    }
    return result;
}

int32_t FatRecoveryWriter::RecoverOne(FatCopySource& source, const ScanEntry* entry,
                                      const std::filesystem::path& path) {
    const std::string pathText = path.string();
    auto finish = [&](int32_t result) {
        if (result > 0 && copyProgress_)
            copyProgress_(context_, 100, 100, result, pathText.c_str());
        return result;
    };
    if (entry == nullptr) return finish(kErrorInvalidParameter);
    if (entry->isFolder) {
        std::error_code ec;
        std::filesystem::create_directory(path, ec);  // a failure shows in its children
        queue_.push_back({*entry, path, currentDepth_ + 1});
        return kErrorSuccess;
    }
    // Truncated: recovering over an existing longer file leaves none of its old tail.
    int fd = OpenForWriting(path);
    if (fd < 0) return finish(LastError(IoDirection::kWrite));
    if (entry->clusterSize > kMaxClusterBytes) {
        close(fd);
        return finish(kErrorWriteFault);
    }
    if (entry->size == 0) {
        if (copyProgress_) copyProgress_(context_, 100, 100, 0, pathText.c_str());
        close(fd);
        return kErrorSuccess;
    }

    struct FileSink final : FatCopySink {
        int fd;
        CopyProgressCallback callback;
        void* context;
        const char* path;
        int32_t lastPercent = -1;
        int32_t Write(const uint8_t* d, size_t n, size_t* w) override {
            return WriteAll(fd, d, n, w);
        }
        int32_t Report(uint64_t done, uint64_t total, int32_t result) override {
            lastPercent = Percent(done, total);
            return callback ? callback(context, lastPercent, 100, result, path) : 0;
        }
    } sink;
    sink.fd = fd;
    sink.callback = copyProgress_;
    sink.context = context_;
    sink.path = pathText.c_str();

    int32_t result = source.CopyEntryData(*entry, entry->size, sink);
    // A file whose chain ended before its size is finished all the same: it is reported at
    // 100 % once, so the receiver counts it as done.
    if (result == kErrorSuccess && sink.lastPercent != 100 && copyProgress_)
        copyProgress_(context_, 100, 100, 0, pathText.c_str());
    if (close(fd) != 0 && result == kErrorSuccess) {
        result = LastError(IoDirection::kWrite);
    }
    return finish(result);
}

int32_t FatRecoveryWriter::RecoverEntry(FatCopySource& source, const ScanEntry* entry,
                                        const std::filesystem::path& destination,
                                        uint32_t baseSeparators) {
    if (entry == nullptr) return kErrorInvalidParameter;
    if (!entry->isFolder) {
        if (int32_t err = EnsureFolder(destination.parent_path())) return err;
        currentDepth_ = 0;
        return RecoverOne(source, entry, destination);
    }
    if (int32_t err = EnsureFolder(destination)) return err;
    queue_.clear();
    uint32_t separators = CountPathSeparators(destination.string());
    uint32_t depth = separators >= baseSeparators ? separators - baseSeparators : 0;
    queue_.push_back({*entry, destination, depth});
    int32_t result = kErrorSuccess;
    // Each folder is walked once: folder records that lead back to one another on a damaged
    // medium must not recreate the same tree below itself forever.
    std::unordered_set<uint32_t> walked;
    while (!queue_.empty()) {
        RecoveryItem item = std::move(queue_.front());
        queue_.pop_front();
        if (!walked.insert(item.entry.firstCluster).second) continue;
        // The key of a folder's children carries its depth: one more than its parent's, counted
        // here rather than from the separators of a path built from names on the medium.
        currentDepth_ = item.depth;
        std::vector<ScanEntry> children;
        result = source.ListChildren(&item.entry, item.depth, children);
        // The scan keyed the children by the depth the folder's ".." entries give. Where that
        // differs from the depth below the destination (a folder recovered into a category
        // folder, or a ".." chain broken on the medium), the scan's key still finds them.
        if (result == kErrorSuccess && children.empty()) {
            const uint32_t recorded = source.RecordedDepth(item.entry);
            if (recorded != UINT32_MAX && recorded != item.depth) {
                currentDepth_ = recorded;
                result = source.ListChildren(&item.entry, recorded, children);
            }
        }
        if (result != kErrorSuccess) continue;
        for (const ScanEntry& child : children) {
            // Two children may decode to the same name ("!bc.txt"): neither replaces the other.
            std::filesystem::path target = MakeUniquePath(item.path / SafeFileName(child.name));
            result = RecoverOne(source, &child, target);
            if (result < 0) {  // the copy-progress callback stopped it
                queue_.clear();
                return result;
            }
        }
    }
    return result;
}

int32_t FatRecoveryWriter::ExtractPreview(FatCopySource& source, const ScanEntry* entry,
                                          std::string* path, uint8_t* memory, uint32_t* capacity,
                                          PreviewCallback callback, void* context) {
    if (entry == nullptr) {
        if (callback) callback(context, 100, kErrorInvalidParameter);
        return kErrorInvalidParameter;
    }
    const std::string ext = AsciiLower(ExtensionOf(entry->name));
    bool fileMode = false;
    std::filesystem::path previewPath;
    if (!ext.empty() && path != nullptr) {
        const std::filesystem::path folder = ScanLogFolder();
        if (ExtensionInList(ext, kPreviewDocumentTypes)) {
            EnsureFolder(folder);
            std::filesystem::path p = folder / SafeFileName(entry->name);
            if (p.string().size() < kMaxPreviewPath) previewPath = p, fileMode = true;
        }
        const bool media = ExtensionInList(ext, kAudioTypes) || ExtensionInList(ext, kVideoTypes);
        if (media || ExtensionInList(ext, kImageTypes)) {
            EnsureFolder(folder);
            std::filesystem::path p = folder / (media ? "tmp.avi" : "tmp.jpg");
            if (p.string().size() < kMaxPreviewPath) previewPath = p, fileMode = true;
        }
    }
    if (path) path->clear();

    int fd = -1;
    if (fileMode) {
        std::error_code ec;
        std::filesystem::remove(previewPath, ec);
        fd = OpenForWriting(previewPath);
        if (fd < 0) {
            int32_t err = LastError(IoDirection::kWrite);
            if (err > 0 && callback) callback(context, 100, err);
            if (capacity) *capacity = 0;
            return err;
        }
        *path = previewPath.string();
    }

    uint64_t total = entry->size;
    uint32_t room = (capacity && memory) ? *capacity : 0;
    if (!fileMode) total = std::min<uint64_t>(total, room);
    uint32_t stored = 0;

    struct PreviewSink final : FatCopySink {
        int fd;
        uint8_t* memory;
        uint32_t* stored;
        PreviewCallback callback;
        void* context;
        int32_t Write(const uint8_t* d, size_t n, size_t* w) override {
            if (fd >= 0) return WriteAll(fd, d, n, w);
            std::memcpy(memory + *stored, d, n);  // n never exceeds what is left of the room
            *stored += uint32_t(n);
            *w = n;
            return kErrorSuccess;
        }
        int32_t Report(uint64_t done, uint64_t total, int32_t result) override {
            return callback ? callback(context, Percent(done, total), result) : 0;
        }
    } sink;
    sink.fd = fd;
    sink.memory = memory;
    sink.stored = &stored;
    sink.callback = callback;
    sink.context = context;

    int32_t result = kErrorSuccess;
    if (entry->clusterSize > kMaxClusterBytes) {
        result = kErrorWriteFault;
    } else if (total == 0) {
        if (callback) callback(context, 100, 0);
    } else {
        result = source.CopyEntryData(*entry, total, sink);
    }
    if (result > 0 && callback) callback(context, 100, result);
    if (fileMode) {
        close(fd);
        if (result != kErrorSuccess) {
            std::error_code ec;
            std::filesystem::remove(previewPath, ec);
            path->clear();
        }
    }
    if (capacity) *capacity = fileMode ? 0 : stored;
    return result;
}

}  // namespace keldrin
