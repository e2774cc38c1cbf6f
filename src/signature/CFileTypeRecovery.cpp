/*
 * Finds files by their content signature, sector by sector, on a disk range or an image, and
 * copies them back out. An Open or Reopen call must come first: it opens device_ and replaces the
 * ScanStore. ProcessSector then matches each block against the signature table, estimates the
 * file's size and appends one root-level entry named after its sector. RecoverEntry and
 * ExtractPreview read an entry's sectors back from entrySector through CopyEntryData. The
 * process-wide signature context is shared with the matching code and is refreshed on every block.
 * The store callback is kept on the object, so each new store gets it again.
 */
#include "signature/CFileTypeRecovery.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "engine/PreviewTypes.h"
#include "engine/RecoveryNames.h"
#include "platform/AppPaths.h"
#include "platform/FileIo.h"
#include "platform/Text.h"
#include "signature/FileTypeSignature.h"

namespace keldrin {

namespace {

// Each read takes up to 64 KiB of whole sectors, which is 128 sectors of 512 bytes.
constexpr uint32_t kCopyPiece = 65536;
constexpr size_t kNameCapacity = 260;
// A document preview path of 260 characters or more is not used, and the document then goes into
// memory.
constexpr size_t kMaxPreviewPath = 260;

// Kinds sized from header fields: their inside is still offered sector by sector.
bool StepsOneSector(int32_t typeId) {
    // For these type ids the scan moves on by one sector instead of the estimated size, so sectors
    // inside such a file are still matched.
    switch (typeId) {
        case 0:
        case 2:
        case 3:
        case 5:  // compound documents
        case 21:
        case 22:
        case 24:
        case 26:
        case 29:
        case 33:
        case 45:
        case 46:
            return true;
        default:
            return false;
    }
}

// An empty parent or a folder that already exists counts as success, and so does a creation error
// that maps to "exists".
int32_t CreateFolderOf(const std::filesystem::path& destination) {
    const std::filesystem::path folder = destination.parent_path();
    if (folder.empty()) return kErrorSuccess;
    std::error_code ec;
    if (std::filesystem::is_directory(folder, ec)) return kErrorSuccess;
    std::filesystem::create_directories(folder, ec);
    if (!ec) return kErrorSuccess;
    const int32_t code = ErrorFromErrno(ec.value(), IoDirection::kWrite);
    return code == kErrorFileExists || code == kErrorAlreadyExists ? kErrorSuccess : code;
}

// A zero total counts as finished; 3 of 4 bytes gives 75.
int32_t Percent(uint64_t done, uint64_t total) {
    return total == 0 ? 100 : int32_t(done * 100 / total);
}

}  // namespace

CFileTypeRecovery::~CFileTypeRecovery() {
    DestroyStore();
    // The signature context's scratch buffer stays: it belongs to the process, and a rescan's new
    // engine already exists when this one is destroyed.
    CloseDevice(device_);
}

// The store is flushed before it is released, so appended records are written. storeError_ then
// makes ProcessSector fail until a new store opens.
void CFileTypeRecovery::DestroyStore() {
    if (store_) {
        store_->FlushStore();
        store_.reset();
    }
    storeError_ = kErrorInvalidParameter;
}

// On failure store_ stays null and storeError_ keeps the open error, which ProcessSector returns
// for every later block.
void CFileTypeRecovery::ReplaceStore(const std::string& name, bool toContinue,
                                     uint64_t keepRecords) {
    DestroyStore();
    auto store = std::make_unique<ScanStore>();
    const int32_t rc =
        toContinue ? store->OpenStoreToContinue(name, keepRecords) : store->OpenStore(name);
    if (rc != kErrorSuccess) {
        storeError_ = rc;
        return;
    }
    store->SetStoreCallback(storeCallback_, storeContext_);
    store_ = std::move(store);
    storeError_ = kErrorSuccess;
}

// Covers the whole image from sector 0. The new store is made even when the image failed to open,
// and the open's code is returned.
int32_t CFileTypeRecovery::OpenImage(const std::filesystem::path& image, uint16_t sourceId) {
    DestroyStore();
    CloseDevice(device_);
    const int32_t rc = OpenImageFile(device_, image);
    sourceId_ = sourceId;
    startSector_ = 0;
    sectorCount_ = device_.sectorCount;
    ReplaceStore(MakeScanLogName(kFileTypeLogPrefix, 0));
    return rc;
}

// The log is named after startSector, so scans of different ranges use different logs.
int32_t CFileTypeRecovery::OpenDisk(uint32_t diskNumber, uint64_t startSector, uint64_t sectorCount,
                                    uint16_t sourceId) {
    DestroyStore();
    CloseDevice(device_);
    const int32_t rc = OpenPhysicalDisk(device_, diskNumber);
    sourceId_ = sourceId;
    startSector_ = startSector;
    sectorCount_ = sectorCount;
    ReplaceStore(MakeScanLogName(kFileTypeLogPrefix, startSector));
    return rc;
}

// Reopens the device and continues an existing log, keeping keepRecords records; startSector_ and
// sectorCount_ are left as they were. A sector size of 0 or less becomes 512.
int32_t CFileTypeRecovery::ReopenDisk(int32_t sectorSize, uint32_t diskNumber,
                                      const std::string& logName, uint16_t sourceId,
                                      uint64_t keepRecords) {
    sourceId_ = sourceId;
    sectorSize_ = sectorSize > 0 ? sectorSize : 512;
    CloseDevice(device_);
    const int32_t rc = OpenPhysicalDisk(device_, diskNumber);
    ReplaceStore(logName, true, keepRecords);
    return rc;
}

int32_t CFileTypeRecovery::ReopenImage(int32_t sectorSize, const std::string& logName,
                                       uint16_t sourceId, const std::filesystem::path& image,
                                       uint64_t keepRecords) {
    sourceId_ = sourceId;
    sectorSize_ = sectorSize > 0 ? sectorSize : 512;
    CloseDevice(device_);
    const int32_t rc = OpenImageFile(device_, image);
    ReplaceStore(logName, true, keepRecords);
    return rc;
}

// The callbacks go both into the object (copy progress) and into the process-wide signature
// context, so code working from the context reports through the same callback and scale.
int32_t CFileTypeRecovery::SetProgressCallback(ProgressCallback progress, CopyProgressCallback copy,
                                               void* context, int32_t scale) {
    progress_ = progress;
    copyProgress_ = copy;
    context_ = context;
    scale_ = scale;
    SignatureContext& ctx = GetSignatureContext();
    ctx.progress = progress;
    ctx.progressContext = context;
    ctx.scale = scale;
    return kErrorSuccess;
}

// Does nothing: entries are added only by ProcessSector.
int32_t CFileTypeRecovery::Scan(const char*) {
    return kErrorSuccess;
}

// The flush makes the entries appended so far visible. Only the root (a null folder with keyHigh
// 0) has children.
int32_t CFileTypeRecovery::ListChildren(const ScanEntry* folder, uint32_t keyHigh,
                                        std::vector<ScanEntry>& out) {
    if (store_) store_->FlushStore();
    // Every entry lies in the root: any other folder lists nothing.
    if (folder != nullptr || keyHigh != 0 || !store_) return kErrorSuccess;
    return store_->ListStoreChildren(0, out);
}

// The flush comes before the null check. *count is zeroed before any early return, so a folder
// other than the root counts 0.
int32_t CFileTypeRecovery::ListSubtree(const ScanEntry* folder, uint32_t keyHigh, uint32_t* count) {
    if (store_) store_->FlushStore();
    if (count == nullptr) return kErrorInvalidParameter;
    *count = 0;
    if (folder != nullptr || keyHigh != 0 || !store_) return kErrorSuccess;
    return store_->CountStoreSubtree(0, count);
}

uint64_t CFileTypeRecovery::GetResultCount() {
    return store_ ? store_->AppendedCount() : 0;
}

int32_t CFileTypeRecovery::GetEntryPath(const ScanEntry*, std::string&, uint32_t) {
    return kErrorSuccess;  // every entry lies in the root
}

// Reports 0 and leaves both outputs untouched.
int32_t CFileTypeRecovery::NextFreeRegion(uint64_t*, uint64_t*) {
    return 0;
}

// The callback is kept even without a store, so the next ReplaceStore applies it; invalid
// parameter is returned in that case.
int32_t CFileTypeRecovery::SetStoreCallback(StoreCallback callback, void* context) {
    storeCallback_ = callback;
    storeContext_ = context;
    if (!store_) return kErrorInvalidParameter;
    store_->SetStoreCallback(callback, context);
    return kErrorSuccess;
}

int32_t CFileTypeRecovery::SearchEntries(const std::string& filter, std::vector<ScanEntry>& out) {
    return store_ ? store_->FilterEntries(filter, out) : 0;
}

int32_t CFileTypeRecovery::BuildAllocationMap() {
    return kErrorSuccess;
}

// Fills the process-wide context with the block's position and the progress figures before
// matching, and cursorSector starts at the hit. IdentifyBlock runs before tsContinuation and
// previousHitWasMts are updated, so it sees the values left by the previous block. After a miss
// they are true and false.
int32_t CFileTypeRecovery::IdentifyAndSize(int32_t sectorSize, SectorDevice* device,
                                           const uint8_t* block, int32_t length, uint64_t sector,
                                           uint64_t sectorsScanned, uint64_t sectorsTotal,
                                           int32_t secondsLeft, uint64_t filesFound, char* name,
                                           int32_t* typeId, uint64_t* size) {
    SignatureContext& ctx = GetSignatureContext();
    ctx.sectorSize = sectorSize;
    ctx.device = device;
    ctx.hitSector = sector;
    ctx.cursorSector = sector;
    ctx.sectorsScanned = sectorsScanned;
    ctx.sectorsTotal = sectorsTotal;
    ctx.secondsLeft = secondsLeft;
    ctx.filesFound = filesFound;

    const SignatureHit hit = IdentifyBlock(block, length);
    ctx.tsContinuation = true;
    ctx.previousHitWasMts = false;
    // No match, or a row without a size rule, records nothing: ProcessSector passes this code on.
    if (hit.row == nullptr || hit.typeId == kNoMatchType || hit.row->sizeRule == nullptr) {
        return kErrorInvalidParameter;
    }
    const FileTypeSignature* row = FindSignatureByType(hit.typeId);
    if (row == nullptr || row->sizeRule == nullptr) return kErrorInvalidParameter;
    if (hit.typeId != 20) ctx.tsContinuation = false;
    if (hit.typeId == 47) ctx.previousHitWasMts = true;

    if (name != nullptr) {
        // Sector 123456 with extension "jpg" gives "123456.jpg"; snprintf cuts longer names to 259
        // characters.
        std::snprintf(name, kNameCapacity, "%lld.%s", static_cast<long long>(sector),
                      row->extension);
    }
    if (typeId != nullptr) *typeId = row->typeId;
    // Cleared just before the size rule runs, so only a status set during this estimate is
    // returned.
    ctx.cancelStatus = 0;
    const uint64_t estimate = row->sizeRule(block, length);
    if (size != nullptr) *size = estimate;
    // Any answer that stopped the estimate leaves it incomplete: nothing may be recorded.
    return ctx.cancelStatus;
}

int32_t CFileTypeRecovery::ProcessSector(int32_t sectorSize, const uint8_t* block, int32_t length,
                                         uint64_t sector, uint64_t sectorsScanned,
                                         uint64_t sectorsTotal, int32_t secondsLeft,
                                         SectorDevice* device, uint64_t* step,
                                         uint64_t* filesFound) {
    if (sectorSize <= 0 || block == nullptr || length <= 0) return kErrorInvalidParameter;
    sectorSize_ = sectorSize;
    // Without a store, each block fails with the code saved by DestroyStore or ReplaceStore.
    if (!store_) return storeError_;
    char name[kNameCapacity] = {};
    int32_t typeId = kNoMatchType;
    uint64_t size = 0;
    const int32_t rc =
        IdentifyAndSize(sectorSize, device, block, length, sector, sectorsScanned, sectorsTotal,
                        secondsLeft, filesFound != nullptr ? *filesFound : 0, name, &typeId, &size);
    if (rc != kErrorSuccess) return rc;

    ScanEntry* entry = store_->AppendEntry();
    if (entry == nullptr) return kErrorNotEnoughMemory;
    // The entry is zero-filled first, so fields not set below are 0. Its id is the store's record
    // count, and AddRelation puts it under the root, key 0.
    std::memset(entry, 0, sizeof(ScanEntry));
    entry->sourceId = sourceId_;
    entry->origin = kOriginSignature;
    entry->isFolder = 0;
    entry->deleted = 0;
    entry->contentOk = 1;
    entry->id = store_->RecordCount();
    entry->firstCluster = 0;
    entry->clusterSize = 0xFFFFFFFFu;
    entry->size = size;
    entry->dataStart = 0;
    entry->entrySector = sector;
    entry->regionStart = 0;
    CopyToField(entry->name, sizeof(entry->name), name);
    const uint32_t id = entry->id;
    store_->AddRelation(0, id, 0, nullptr);

    if (step != nullptr) {
        const uint64_t ss = uint64_t(sectorSize);
        *step = StepsOneSector(typeId) ? 1 : std::max<uint64_t>(1, size / ss + (size % ss != 0));
    }
    if (filesFound != nullptr) ++*filesFound;
    return kErrorSuccess;
}

// Reads whole sectors from entrySector but writes only the first bytes bytes of them. For bytes
// 1000 and 512-byte sectors: remaining is 1024, one read of 2 sectors, a piece of 1000, then a
// report of 100. With fd below 0 the data goes to memory, which must hold bytes bytes.
template <typename Report>
int32_t CFileTypeRecovery::CopyEntryData(const ScanEntry& entry, uint64_t bytes, int fd,
                                         uint8_t* memory, uint64_t* copied, Report&& report) {
    *copied = 0;
    const uint64_t ss = uint64_t(sectorSize_ > 0 ? sectorSize_ : 512);
    uint64_t remaining = (bytes + ss - 1) / ss * ss;  // R: whole sectors
    if (remaining == 0) return kErrorSuccess;
    std::vector<uint8_t> buffer(kCopyPiece);
    uint64_t left = bytes;
    uint64_t sectorsDone = 0;
    while (remaining != 0) {
        const uint64_t first = entry.entrySector + sectorsDone;
        // first < entrySector catches a wrapped addition; a start at or past the device end is a
        // read fault.
        if (first < entry.entrySector || first >= device_.sectorCount) return kErrorReadFault;
        // A read that would cross the device end is cut to the sectors that exist.
        const uint64_t want =
            std::min({std::min<uint64_t>(remaining, kCopyPiece) / ss, device_.sectorCount - first});
        uint32_t got = 0;
        const int32_t rc =
            ReadSectors(device_, buffer.data(), first, int32_t(want), uint32_t(ss), &got);
        // A read that brought nothing ends the copy with its code, or with a read fault when it
        // claimed success.
        if (got == 0) return rc != kErrorSuccess ? rc : kErrorReadFault;
        const uint64_t read = uint64_t(got) * ss;
        remaining -= std::min(remaining, read);
        sectorsDone += got;
        const uint64_t piece = std::min(read, left);
        if (fd >= 0) {
            const int32_t wrc = WriteAll(fd, buffer.data(), size_t(piece));
            if (wrc != kErrorSuccess) return wrc;
        } else {
            std::memcpy(memory + *copied, buffer.data(), size_t(piece));
        }
        *copied += piece;
        left -= piece;
        // Any non-zero answer from report stops the copy and is returned as the result.
        if (const int32_t answer = report(Percent(bytes - left, bytes)); answer != 0) {
            return answer;
        }
        // After a partial read the sectors that arrived are written and reported first; only then
        // is the read's error returned.
        if (rc != kErrorSuccess) return rc;  // the sectors that did arrive are written out
        if (left == 0) break;
    }
    return kErrorSuccess;
}

int32_t CFileTypeRecovery::RecoverEntry(const ScanEntry* entry,
                                        const std::filesystem::path& destination, uint32_t) {
    const std::string destText = destination.string();
    int32_t rc = CreateFolderOf(destination);
    if (rc != kErrorSuccess) return rc;
    // Only a positive code is reported, once, as a final 100 of 100 carrying that code; success
    // and negative codes are not reported.
    auto finish = [&](int32_t code) {
        if (code > 0 && copyProgress_ != nullptr) {
            copyProgress_(context_, 100, 100, code, destText.c_str());
        }
        return code;
    };
    if (entry == nullptr) return finish(kErrorInvalidParameter);
    // Truncated: a shorter file recovered over a longer one must not keep the old tail.
    const int fd = ::open(destText.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return finish(LastError(IoDirection::kWrite));
    uint64_t copied = 0;
    // Copies entry->size bytes, and each piece's percent goes to copyProgress_. A 0 answer
    // continues the copy.
    rc = CopyEntryData(*entry, entry->size, fd, nullptr, &copied, [&](int32_t percent) {
        return copyProgress_ != nullptr ? copyProgress_(context_, percent, 100, 0, destText.c_str())
                                        : 0;
    });
    // A partly written file stays in place. A failed close (delayed allocation on a full or
    // failing destination) means the data did not all arrive: the file is not a success.
    if (::close(fd) != 0 && rc == kErrorSuccess) rc = LastError(IoDirection::kWrite);
    return finish(rc);
}

// Chooses where the data goes by extension. A document goes to its own safe name in the scan log
// folder, audio and video to tmp.avi, and images to tmp.jpg. Anything else, including a document
// whose path is too long, goes into memory, limited by capacity. Afterwards *capacity is 0 for a
// file, or the number of bytes copied into memory.
int32_t CFileTypeRecovery::ExtractPreview(const ScanEntry* entry, std::string* path,
                                          uint8_t* memory, uint32_t* capacity,
                                          PreviewCallback callback, void* context) {
    if (entry == nullptr) return kErrorInvalidParameter;
    const std::string name(entry->name, strnlen(entry->name, sizeof(entry->name)));
    const std::string extension = AsciiLower(ExtensionOf(name));

    std::filesystem::path temp;
    // A name without an extension, or a null path, always uses memory.
    if (!extension.empty() && path != nullptr) {
        const std::filesystem::path folder = ScanLogFolder();
        if (ExtensionInList(extension, kPreviewDocumentTypes)) {
            // The entry's own name, made safe as every name written out is.
            const std::filesystem::path candidate = folder / SafeFileName(name);
            if (candidate.string().size() < kMaxPreviewPath) temp = candidate;
        }
        // Audio, video and image names replace a document candidate when an extension is in both
        // lists.
        if (ExtensionInList(extension, kAudioTypes) || ExtensionInList(extension, kVideoTypes)) {
            temp = folder / "tmp.avi";
        } else if (ExtensionInList(extension, kImageTypes)) {
            temp = folder / "tmp.jpg";
        }
    }

    int fd = -1;
    uint64_t bytes = entry->size;
    if (!temp.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(temp.parent_path(), ec);
        *path = temp.string();
        // Removing the old file first means a new file is created, so a process still reading the
        // old one keeps its data instead of seeing it truncated.
        std::filesystem::remove(temp, ec);
        fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            path->clear();
            return LastError(IoDirection::kWrite);
        }
    } else {
        if (memory == nullptr || capacity == nullptr) return kErrorInvalidParameter;
        // Clamping keeps the memory copy inside the buffer: a 30 MiB entry with a 20 MiB capacity
        // copies 20 MiB.
        bytes = std::min<uint64_t>(bytes, *capacity);
    }

    uint64_t copied = 0;
    int32_t rc = CopyEntryData(*entry, bytes, fd, memory, &copied, [&](int32_t percent) {
        return callback != nullptr ? callback(context, percent, 0) : 0;
    });
    // A positive error also goes to the callback as a final 100 with its code.
    if (rc > 0 && callback != nullptr) callback(context, 100, rc);
    if (fd >= 0) {
        ::close(fd);
        // A failed or stopped file copy is removed and *path cleared, so the caller never opens a
        // partial preview.
        if (rc != kErrorSuccess) {
            std::error_code ec;
            std::filesystem::remove(temp, ec);
            path->clear();
        }
        if (capacity != nullptr) *capacity = 0;
    } else {
        *capacity = uint32_t(copied);
    }
    return rc;
}

}  // namespace keldrin
