// Preview extraction: documents and archives go to a temporary file under their own (made-safe)
// name, pictures to "tmp.jpg", audio and video to "tmp.avi", all in the scan-log folder; anything
// else is copied into the caller's memory.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <system_error>

#include "engine/PreviewTypes.h"
#include "engine/RecoveryNames.h"
#include "ntfs/NtfsDataSink.h"
#include "platform/AppPaths.h"
#include "platform/Errors.h"
#include "platform/Text.h"

namespace keldrin {

namespace {

// Paths from this length on fall back to the next rule, in the end to memory.
constexpr size_t kMaxPreviewPath = 260;

// Receives the entry's bytes from CopyEntryData and sends them either to an open file or into a
// fixed memory block, and passes progress on to the caller's callback.
class PreviewSink : public CFastNtfsRecovery::DataSink {
public:
    PreviewSink(int fd, uint8_t* memory, uint64_t capacity, PreviewCallback callback, void* context)
        : fd_(fd), memory_(memory), capacity_(capacity), callback_(callback), context_(context) {}
    int32_t Write(const uint8_t* data, size_t length) override {
        if (fd_ >= 0) return WriteAll(fd_, data, length);
        // Memory mode keeps only what still fits. Bytes past capacity are dropped and the write
        // still succeeds, so copied_ never exceeds capacity_. For example, with capacity 100, 90
        // bytes already copied and a 50-byte write, 10 bytes are kept.
        const size_t keep = size_t(std::min<uint64_t>(length, capacity_ - copied_));
        if (keep) std::memcpy(memory_ + copied_, data, keep);
        copied_ += keep;
        return kErrorSuccess;
    }
    int32_t Progress(uint64_t done, uint64_t total) override {
        if (!callback_) return 0;
        // The percentage is done * 100 / total: 30 of 120 gives 25. A nonzero answer from the
        // callback is returned to the data copier.
        return callback_(context_, int32_t(done * 100 / total), 0);
    }
    uint64_t Copied() const { return copied_; }

private:
    int fd_;
    uint8_t* memory_;
    uint64_t capacity_;
    uint64_t copied_ = 0;
    PreviewCallback callback_;
    void* context_;
};

// The preview file for the entry, or empty for memory mode.
std::filesystem::path PreviewPath(const std::string& name) {
    const std::string_view ext = ExtensionOf(name);
    // A name with no extension matches no rule, so it goes to memory.
    if (ext.empty()) return {};
    const std::string lower = AsciiLower(ext);
    std::filesystem::path chosen;
    const auto candidate = [&](const std::string& fileName) {
        std::error_code ec;
        std::filesystem::create_directories(ScanLogFolder(), ec);
        std::filesystem::path p = ScanLogFolder() / fileName;
        // A later rule whose path fits replaces an earlier choice. A path that is too long leaves
        // the earlier choice in place.
        if (p.string().size() < kMaxPreviewPath) chosen = p;
    };
    if (ExtensionInList(lower, kPreviewDocumentTypes)) candidate(SafeFileName(name));
    if (ExtensionInList(lower, kAudioTypes) || ExtensionInList(lower, kVideoTypes)) {
        candidate("tmp.avi");
    } else if (ExtensionInList(lower, kImageTypes)) {
        candidate("tmp.jpg");
    }
    return chosen;
}

}  // namespace

int32_t CFastNtfsRecovery::ExtractPreview(const ScanEntry* entry, std::string* path,
                                          uint8_t* memory, uint32_t* capacity,
                                          PreviewCallback callback, void* context) {
    // Memory mode has room only when both a buffer and a capacity are given; otherwise room is 0.
    const uint64_t room = capacity && memory ? *capacity : 0;
    // Zeroed first, so every early return reports zero bytes copied.
    if (capacity) *capacity = 0;
    if (!entry) {
        if (callback) callback(context, 100, kErrorInvalidParameter);
        return kErrorInvalidParameter;
    }
    const std::string name(entry->name, strnlen(entry->name, sizeof entry->name));
    const std::filesystem::path file = PreviewPath(name);
    int fd = -1;
    if (!file.empty()) {
        std::error_code ec;
        std::filesystem::remove(file, ec);
        fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        // Failing to create the preview file ends the call; it does not fall back to memory.
        if (fd < 0) return LastError(IoDirection::kWrite);
        if (path) *path = file.string();
    }
    // A file takes the whole entry, while memory takes at most room bytes.
    const uint64_t limit = fd >= 0 ? entry->size : std::min<uint64_t>(entry->size, room);
    PreviewSink sink(fd, memory, room, callback, context);
    bool resident = false;
    const int32_t result = CopyEntryData(*entry, limit, sink, &resident);
    if (callback && (resident || result > 0)) callback(context, 100, result);
    if (fd >= 0) {
        ::close(fd);
        // A failed copy leaves no partial preview behind and clears the returned path.
        if (result != kErrorSuccess) {
            std::error_code ec;
            std::filesystem::remove(file, ec);
            if (path) path->clear();
        }
    }
    // In file mode the caller's memory is untouched, so zero is reported.
    if (capacity) *capacity = fd >= 0 ? 0 : uint32_t(sink.Copied());
    return result;
}

}  // namespace keldrin
