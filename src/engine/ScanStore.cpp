/*
 * Keeps one scan's entries as fixed-size records in a main file inside the catalogue's current log
 * folder, with two side files: "_Relation", a text list of each parent key's child ids, and
 * "_DirInfo", a raw array of DirInfoRecord. OpenStore (or OpenStoreToContinue) must come first;
 * AppendEntry then hands out records in a 200-record buffer that WritePending and FlushStore write
 * at the end of the main file, so record id n always sits at byte (n - 1) * 346. Reads go by that
 * offset, falling back to the unwritten buffer. Listings hide failed images and sort files before
 * folders; CloseStore flushes and drops the in-memory state.
 */
#include "engine/ScanStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <deque>
#include <new>
#include <system_error>
#include <unordered_set>

#include "engine/ScanLogCatalogue.h"
#include "platform/Errors.h"
#include "platform/Text.h"
#include "storage/SectorDevice.h"

namespace keldrin {
namespace {

// Every offset in the main file is derived from this size, so it must match the on-disk record.
constexpr uint32_t kRecordSize = sizeof(ScanEntry);         // 346
// The append buffer holds exactly 200 records; 200 * 346 = 69 200 bytes.
constexpr uint32_t kBufferCapacity = 200 * kRecordSize;     // 69 200
// FilterEntries switches the ".other" class off for main files of 128 MiB or more.
constexpr uint64_t kOtherSizeLimit = 128ull * 1024 * 1024;  // ".other" is off from here on
// The filter text is cut to at most 4095 bytes, on a character boundary.
constexpr size_t kFilterCapacity = 4096;

// Ids start at 1: id 1 is at byte 0, id 3 at 692. Callers rule out id 0 before calling.
uint64_t RecordOffset(uint32_t id) {
    return uint64_t(id - 1) * kRecordSize;
}

// strnlen bounds the name, since a name that fills its field has no terminating zero.
std::string_view NameOf(const ScanEntry& entry) {
    return {entry.name, strnlen(entry.name, sizeof(entry.name))};
}

// Image entries whose content check failed (contentOk 0) are left out of listings and filter
// results.
bool HiddenImage(const ScanEntry& entry) {
    return entry.contentOk == 0 && IsImageEntry(entry);
}

// Writes all of data at offset, repeating partial writes. 0 or the write error.
int32_t WriteAllAt(int fd, const void* data, size_t size, uint64_t offset) {
    // Retries on EINTR; a write of zero bytes is reported as kErrorWriteFault so the loop cannot
    // spin forever.
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        ssize_t n = pwrite(fd, bytes, size, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return LastError(IoDirection::kWrite);
        }
        if (n == 0) return kErrorWriteFault;
        bytes += n;
        size -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return kErrorSuccess;
}

// Reads up to size bytes at offset, repeating short reads until the end of the file. The bytes
// read, or -1 with errno set.
ssize_t ReadUpTo(int fd, void* data, size_t size, uint64_t offset) {
    // A count below size means the end of the file was reached.
    auto* bytes = static_cast<uint8_t*>(data);
    size_t done = 0;
    while (done < size) {
        ssize_t n = pread(fd, bytes + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

// Hands the whole records of the file to visitBlock in blocks of at most 200 (the unit of
// progress), reading several blocks at a time: large reads cost far less per byte. Stops when
// visitBlock answers false, at the end, or at a failed read.
template <typename VisitBlock>
void ReadMainFileBlocks(int fd, uint64_t size, VisitBlock&& visitBlock) {
    // 20 blocks of 200 records: up to 4000 records, about 1.38 MB, per read.
    constexpr size_t kBlocksPerRead = 20;
    constexpr size_t kBlockRecords = kBufferCapacity / kRecordSize;
    // No bigger than the file: a lookup in a small store must not clear 1.4 MB first.
    std::vector<ScanEntry> chunk(
        size_t(std::min<uint64_t>(kBlocksPerRead * kBlockRecords, size / kRecordSize + 1)));
    uint64_t offset = 0;
    while (offset < size) {
        ssize_t n = ReadUpTo(fd, chunk.data(), chunk.size() * kRecordSize, offset);
        // A trailing torn record is ignored: a read of 1000 bytes yields 2 whole records and the
        // rest is read again at the new offset.
        size_t whole = n > 0 ? static_cast<size_t>(n) / kRecordSize : 0;
        // Nothing whole came back: a read error, the end of the file, or only a partial record
        // left.
        if (whole == 0) return;
        for (size_t first = 0; first < whole; first += kBlockRecords) {
            size_t count = std::min(kBlockRecords, whole - first);
            // The offset is advanced before the visit, so visitBlock receives the bytes consumed
            // through this block, which FilterEntries turns into a percentage.
            offset += count * kRecordSize;
            if (!visitBlock(chunk.data() + first, count, offset)) return;
        }
    }
}

int OpenReadWrite(const std::filesystem::path& path) {
    // Creates the file when it is missing, so a new store starts empty.
    return open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
}

// Leaves fd at -1 so a second call on it does nothing.
void CloseFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// Reads a whole side file from offset 0. False when it cannot be sized or read.
bool ReadWholeFile(int fd, std::string* text) {
    // An empty file answers true with text untouched. Files over 4 GiB are refused because
    // ReadFileFully takes a 32-bit count. The descriptor is rewound afterwards, and text is cut to
    // the bytes actually read.
    struct stat st {};
    if (fstat(fd, &st) != 0) return false;
    if (st.st_size <= 0) return true;
    if (static_cast<uint64_t>(st.st_size) > UINT32_MAX) return false;
    text->resize(static_cast<size_t>(st.st_size));
    if (lseek(fd, 0, SEEK_SET) < 0) return false;
    uint32_t got = 0;
    int32_t result = ReadFileFully(fd, static_cast<uint32_t>(st.st_size), text->data(), &got);
    text->resize(got);
    lseek(fd, 0, SEEK_SET);
    return result == kErrorSuccess;
}

// The first eight bytes of a name lower-cased, big-endian, zero-padded: comparing these orders
// names as the case-blind comparison does, so only names that share their first eight letters
// need the full comparison.
uint64_t FoldedPrefix(std::string_view name) {
    // Example: "Ab" gives 0x6162000000000000; "Abc" has 'c' where "Ab" has zero padding, so the
    // shorter name orders first. Bytes other than A to Z are kept as they are.
    uint64_t prefix = 0;
    for (size_t i = 0; i < 8; ++i) {
        unsigned char c = i < name.size() ? static_cast<unsigned char>(name[i]) : 0;
        if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + ('a' - 'A'));
        prefix = (prefix << 8) | c;
    }
    return prefix;
}

// Files before folders; names in ascending order without regard to ASCII letter case. Stable,
// so equal names keep the order they were read in. Only entries from `first` on are sorted: the
// listings append, and what the caller already held keeps its place.
void SortEntries(std::vector<ScanEntry>& entries, size_t first) {
    if (entries.size() < first + 2) return;
    // Sorting small keys instead of 346-byte entries keeps the moves cheap; index is relative to
    // first, and the sorted entries are copied back over the tail.
    struct Key {
        uint64_t prefix;
        uint32_t index;
        bool folder;
        std::string_view name;
    };
    std::vector<Key> keys;
    keys.reserve(entries.size() - first);
    for (size_t i = first; i < entries.size(); ++i) {
        std::string_view name = NameOf(entries[i]);
        keys.push_back({FoldedPrefix(name), uint32_t(i - first), entries[i].isFolder != 0, name});
    }
    std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        // Different kinds: the file goes first.
        if (a.folder != b.folder) return !a.folder;
        if (a.prefix != b.prefix) return a.prefix < b.prefix;
        return CompareIgnoreAsciiCase(a.name, b.name) < 0;
    });
    std::vector<ScanEntry> sorted;
    sorted.reserve(keys.size());
    for (const Key& key : keys) sorted.push_back(entries[first + key.index]);
    std::copy(sorted.begin(), sorted.end(), entries.begin() + ptrdiff_t(first));
}

// A store name must be one path component, not "." or "..", and free of NUL, so the three files
// stay inside the log folder.
bool ValidStoreName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

}  // namespace

ScanStore::~ScanStore() {
    // Flushes what is still pending before the descriptors close.
    CloseStore();
}

int32_t ScanStore::OpenStore(const std::string& name) {
    // Any store already open is flushed and closed first.
    CloseStore();
    if (!ValidStoreName(name)) return kErrorInvalidParameter;

    int32_t error = kErrorSuccess;
    ScanLogCatalogue* catalogue = ScanLogCatalogue::GetCatalogue(&error);
    if (!catalogue) return error;
    std::filesystem::path folder = catalogue->CurrentLogFolder();
    std::error_code ec;
    // CurrentLogFolder ends in "/", so for "ScanLog/5/" the parent path is "ScanLog/5", the folder
    // itself; an existing folder is not an error.
    std::filesystem::create_directories(folder.parent_path(), ec);
    if (ec && ec.value() != EEXIST) return ErrorFromErrno(ec.value(), IoDirection::kWrite);

    mainPath_ = folder / name;
    relationPath_ = folder / (name + "_Relation");
    folderPath_ = folder / (name + "_DirInfo");
    // recordCount_ starts at 0 even when the file already holds records; OpenStoreToContinue sets
    // it from the file.
    recordCount_ = 0;
    firstId_ = 0;
    bytesAppended_ = 0;
    pending_ = 0;
    appendError_ = 0;
    // Set so the first flush writes both side files even when nothing was added.
    sideFilesDirty_ = true;

    mainFd_ = OpenReadWrite(mainPath_);
    if (mainFd_ < 0) return LastError(IoDirection::kWrite);
    relationFd_ = OpenReadWrite(relationPath_);
    struct stat st {};
    if (relationFd_ < 0 || fstat(mainFd_, &st) != 0) {
        int32_t failure = LastError(IoDirection::kWrite);
        CloseFd(relationFd_);
        CloseFd(mainFd_);
        return failure;
    }
    // Appends go to the end; a torn record left by a crash is overwritten so that every record
    // stays at (id - 1) * 346.
    uint64_t size = static_cast<uint64_t>(st.st_size);
    // Example: a 1000-byte file holds 2 whole records, so writePos_ is 692 and the torn 308 bytes
    // are overwritten by the next append.
    writePos_ = size - size % kRecordSize;

    struct stat relationStat {};
    if (fstat(relationFd_, &relationStat) != 0) {
        int32_t failure = LastError();
        CloseFd(relationFd_);
        CloseFd(mainFd_);
        return failure;
    }
    if (relationStat.st_size > 0) {
        std::string text;
        // A relation file that cannot be read leaves children_ empty rather than failing the open.
        if (ReadWholeFile(relationFd_, &text)) ParseRelation(text);
    }

    try {
        // A failed buffer allocation does not fail the open: kErrorNotEnoughMemory is returned
        // with the store open, and AppendEntry tries again.
        buffer_.assign(kBufferCapacity, 0);
    } catch (const std::bad_alloc&) {
        buffer_.clear();
        error = kErrorNotEnoughMemory;
    }

    // The "|"-joined list of known extensions that ".other" in FilterEntries is measured against.
    knownTypes_ = std::string(kImageTypes) + "|" + kAudioTypes + "|" + kDocumentTypes + "|" +
                  kVideoTypes + "|" + kArchiveTypes;

    folderFd_ = OpenReadWrite(folderPath_);
    // Without "_DirInfo" the store stays open; FlushStore then reports kErrorInvalidParameter.
    if (folderFd_ < 0) return error;
    std::string folders;
    if (ReadWholeFile(folderFd_, &folders)) {
        // A trailing partial DirInfoRecord is dropped.
        size_t count = folders.size() / sizeof(DirInfoRecord);
        folders_.resize(count);
        if (count) std::memcpy(folders_.data(), folders.data(), count * sizeof(DirInfoRecord));
    }
    return error;
}

// Opens the store and keeps only its first keepRecords records. Example: 15 on file with
// keepRecords 10 cuts the file to 3460 bytes and removes ids 11 to 15 from both side lists. Ids
// are 32-bit, hence the clamp to UINT32_MAX.
int32_t ScanStore::OpenStoreToContinue(const std::string& name, uint64_t keepRecords) {
    int32_t result = OpenStore(name);
    if (!IsOpen()) return result;
    uint64_t onFile = std::min<uint64_t>(writePos_ / kRecordSize, UINT32_MAX);
    if (keepRecords < onFile) {
        onFile = keepRecords;
        writePos_ = onFile * kRecordSize;
        if (ftruncate(mainFd_, static_cast<off_t>(writePos_)) != 0) {
            int32_t failure = LastError(IoDirection::kWrite);
            CloseStore();
            return failure;
        }
        const auto last = static_cast<uint32_t>(onFile);
        for (auto it = children_.begin(); it != children_.end();) {
            std::erase_if(it->second, [&](uint32_t id) { return id > last; });
            // A parent whose list becomes empty is removed altogether.
            it = it->second.empty() ? children_.erase(it) : std::next(it);
        }
        std::erase_if(folders_, [&](const DirInfoRecord& r) { return r.id > last; });
        sideFilesDirty_ = true;
        // The cut side lists are written at once; the flush's error is returned only when the open
        // itself succeeded.
        int32_t flushed = FlushStore();
        if (result == kErrorSuccess) result = flushed;
    }
    recordCount_ = static_cast<uint32_t>(onFile);
    // firstId_ records how many records were kept when this run began.
    firstId_ = recordCount_;
    return result;
}

ScanEntry* ScanStore::AppendEntry() {
    // The buffer is allocated again after CloseStore released it or an earlier allocation failed.
    if (buffer_.size() != kBufferCapacity) {
        try {
            buffer_.assign(kBufferCapacity, 0);
        } catch (const std::bad_alloc&) {
            buffer_.clear();
        }
    }
    if (buffer_.empty()) {
        // No memory for the buffer: the record goes nowhere, but its slot is kept so that the
        // records after it stay at their ids' offsets.
        writePos_ += kRecordSize;
        ++recordCount_;
        bytesAppended_ += kRecordSize;
        scratch_ = ScanEntry{};
        return &scratch_;
    }
    // The 200th record still fits (199 * 346 + 346 = 69 200); the 201st writes the full buffer
    // first. The returned zeroed record is filled by the caller before the next append.
    if (pending_ + kRecordSize > kBufferCapacity) WritePending();
    auto* record = reinterpret_cast<ScanEntry*>(buffer_.data() + pending_);
    std::memset(record, 0, kRecordSize);
    pending_ += kRecordSize;
    ++recordCount_;
    bytesAppended_ += kRecordSize;
    return record;
}

void ScanStore::WritePending() {
    // A failed write is not returned here: the first such error is kept in appendError_ until
    // FlushStore reports it.
    if (pending_ == 0) return;
    if (mainFd_ >= 0) {
        int32_t result = WriteAllAt(mainFd_, buffer_.data(), pending_, writePos_);
        if (result != kErrorSuccess && appendError_ == kErrorSuccess) appendError_ = result;
    }
    // Advance even when the write failed: later records keep their ids' offsets.
    writePos_ += pending_;
    pending_ = 0;
}

// Appends childId to parentKey's list; with a folderName it also records the folder's name and id
// under folderKey. Both lookup indexes are marked stale and the side files dirty.
void ScanStore::AddRelation(uint64_t parentKey, uint32_t childId, uint32_t folderKey,
                            const char* folderName) {
    children_[parentKey].push_back(childId);
    parentIndexValid_ = false;
    sideFilesDirty_ = true;
    if (folderName) {
        DirInfoRecord record{};
        record.key = folderKey;
        record.id = childId;
        CopyToField(record.name, sizeof(record.name), folderName);
        folders_.push_back(record);
        folderIndexValid_ = false;
    }
}

int32_t ScanStore::FlushStore() {
    // Order: pending records first, then the append error kept since the last flush (reported
    // once), then the side files only when dirty.
    if (pending_ > 0) {
        // No main file: the records are dropped, but writePos_ still advances so later ids keep
        // their offsets.
        if (mainFd_ < 0) {
            writePos_ += pending_;
            pending_ = 0;
            return kErrorInvalidParameter;
        }
        int32_t result = WriteAllAt(mainFd_, buffer_.data(), pending_, writePos_);
        writePos_ += pending_;
        pending_ = 0;
        if (result != kErrorSuccess) return result;
    }
    int32_t result = appendError_;
    appendError_ = kErrorSuccess;
    if (!sideFilesDirty_) return result;

    // "_Relation": rewritten whole; its failure is not reported (the tree is rebuilt from memory
    // on the next flush). Cut to its length so no stale tail of an earlier text remains.
    bool relationWritten = false;
    if (relationFd_ >= 0) {
        std::string text = RelationText();
        if (WriteAllAt(relationFd_, text.data(), text.size(), 0) == kErrorSuccess) {
            relationWritten = ftruncate(relationFd_, static_cast<off_t>(text.size())) == 0;
        }
    }
    // "_DirInfo": every record in list order.
    int32_t folderResult = kErrorSuccess;
    if (folderFd_ < 0) {
        folderResult = kErrorInvalidParameter;
    } else {
        size_t bytes = folders_.size() * sizeof(DirInfoRecord);
        folderResult = WriteAllAt(folderFd_, folders_.data(), bytes, 0);
        if (folderResult == kErrorSuccess && ftruncate(folderFd_, static_cast<off_t>(bytes)) != 0) {
            folderResult = LastError(IoDirection::kWrite);
        }
    }
    // Stays dirty when either side file failed, so the next flush writes both again.
    sideFilesDirty_ = !(relationWritten && folderResult == kErrorSuccess);
    // A "_DirInfo" error takes precedence over the main file's error.
    return folderResult != kErrorSuccess ? folderResult : result;
}

// One " | <key> - [<ids>]" item per parent, in children_'s order; key 5 with ids 7 and 8 gives " |
// 5 - [7,8]". Ids are written as int32, so 4294967295 appears as "-1"; ParseRelation reads it as
// int64 and casts it back to 4294967295.
std::string ScanStore::RelationText() const {
    std::string text;
    char number[24];
    for (const auto& [key, ids] : children_) {
        text += " | ";
        auto end = std::to_chars(number, number + sizeof(number), key).ptr;
        text.append(number, end);
        text += " - [";
        for (size_t i = 0; i < ids.size(); ++i) {
            if (i) text += ',';
            end = std::to_chars(number, number + sizeof(number), static_cast<int32_t>(ids[i])).ptr;
            text.append(number, end);
        }
        text += ']';
    }
    return text;
}

// Replaces the list of each key it reads. An unparsable key skips to the next " | "; a missing "-
// [" ends parsing; an id list ends at "]" or at the first text that is not a number.
void ScanStore::ParseRelation(std::string_view text) {
    size_t at = 0;
    while ((at = text.find(" | ", at)) != std::string_view::npos) {
        at += 3;
        uint64_t key = 0;
        const char* begin = text.data() + at;
        const char* end = text.data() + text.size();
        auto parsed = std::from_chars(begin, end, key);
        if (parsed.ec != std::errc()) continue;
        size_t open = text.find("- [", at);
        if (open == std::string_view::npos) break;
        at = open + 3;
        std::vector<uint32_t> ids;
        while (at < text.size() && text[at] != ']') {
            int64_t id = 0;
            auto number = std::from_chars(text.data() + at, end, id);
            if (number.ec != std::errc() || number.ptr == text.data() + at) break;
            ids.push_back(static_cast<uint32_t>(id));
            at = static_cast<size_t>(number.ptr - text.data());
            if (at < text.size() && text[at] == ',') ++at;
        }
        children_[key] = std::move(ids);
    }
    parentIndexValid_ = false;
}

// Key 0 selects the first list in children_, which the code treats as the root. Null when there
// are no relations or the key is unknown.
const std::vector<uint32_t>* ScanStore::SelectList(uint64_t key) const {
    if (children_.empty()) return nullptr;
    if (key == 0) return &children_.begin()->second;
    auto found = children_.find(key);
    return found == children_.end() ? nullptr : &found->second;
}

// Ids past writePos_ are looked up in the pending buffer. Example: writePos_ 692 and id 4 give
// offset 1038, buffer offset 346, found only when pending_ is at least 692. Id 0, ids past the end
// and short reads answer kMissing; only read failures set *error.
ScanStore::ReadOutcome ScanStore::ReadRecord(uint32_t id, ScanEntry* out, int32_t* error) {
    if (id == 0) return ReadOutcome::kMissing;
    uint64_t offset = RecordOffset(id);
    if (offset >= writePos_) {
        uint64_t inBuffer = offset - writePos_;
        if (inBuffer + kRecordSize > pending_) return ReadOutcome::kMissing;
        std::memcpy(out, buffer_.data() + inBuffer, kRecordSize);
        return ReadOutcome::kOk;
    }
    if (mainFd_ < 0) {
        *error = kErrorInvalidParameter;
        return ReadOutcome::kFailed;
    }
    ssize_t n = ReadUpTo(mainFd_, out, kRecordSize, offset);
    if (n < 0) {
        *error = LastError();
        return ReadOutcome::kFailed;
    }
    return n == kRecordSize ? ReadOutcome::kOk : ReadOutcome::kMissing;
}

// Visits the records of ids in order. Consecutive ids that all lie in the main file are read at
// once, up to 200 per read: ids 5, 6, 7, 20 give one read of 3 records at byte 1384, then id 20
// alone. Ids that cannot be found are skipped.
template <typename Visit>
int32_t ScanStore::ReadChildren(const std::vector<uint32_t>& ids, Visit&& visit) {
    constexpr uint32_t kRunRecords = kBufferCapacity / kRecordSize;
    std::vector<ScanEntry> block(kRunRecords);
    size_t i = 0;
    while (i < ids.size()) {
        // A run of consecutive ids wholly in the main file is read at once.
        uint32_t first = ids[i];
        size_t run = 1;
        if (first != 0 && RecordOffset(first) < writePos_) {
            while (i + run < ids.size() && run < kRunRecords && ids[i + run] == first + run &&
                   RecordOffset(first + static_cast<uint32_t>(run)) + kRecordSize <= writePos_) {
                ++run;
            }
        }
        if (run > 1) {
            if (mainFd_ < 0) return kErrorInvalidParameter;
            ssize_t n = ReadUpTo(mainFd_, block.data(), run * kRecordSize, RecordOffset(first));
            if (n < 0) return LastError();
            size_t whole = static_cast<size_t>(n) / kRecordSize;
            // After a short read only the whole records that arrived are visited.
            for (size_t k = 0; k < whole; ++k) visit(block[k]);
        } else {
            int32_t error = kErrorSuccess;
            ReadOutcome outcome = ReadRecord(first, block.data(), &error);
            if (outcome == ReadOutcome::kFailed) return error;
            if (outcome == ReadOutcome::kOk) visit(block[0]);
        }
        i += run;
    }
    return kErrorSuccess;
}

// Appends the visible children of key (0 for the root) to out and sorts only what was appended,
// leaving the caller's earlier entries in place.
int32_t ScanStore::ListStoreChildren(uint64_t key, std::vector<ScanEntry>& out) {
    const std::vector<uint32_t>* ids = SelectList(key);
    int32_t result = kErrorSuccess;
    const size_t first = out.size();
    if (ids) {
        // Grow geometrically: a caller appending folder after folder must not copy its whole
        // list on every call.
        if (out.capacity() < out.size() + ids->size())
            out.reserve(std::max(out.size() + ids->size(), 2 * out.capacity()));
        result = ReadChildren(*ids, [&](const ScanEntry& entry) {
            if (!HiddenImage(entry)) out.push_back(entry);
        });
    }
    SortEntries(out, first);
    return result;
}

// Counts every non-folder record under key breadth-first, hidden images included. Read errors do
// not stop the count; the last one is returned.
int32_t ScanStore::CountStoreSubtree(uint64_t key, uint32_t* count) {
    if (!count) return kErrorInvalidParameter;
    *count = 0;
    int32_t result = kErrorSuccess;
    std::deque<uint64_t> queue{key};
    while (!queue.empty()) {
        uint64_t taken = queue.front();
        queue.pop_front();
        const std::vector<uint32_t>* ids = SelectList(taken);
        if (!ids) continue;
        // The key of a subfolder adds one to the high half and puts the folder's firstCluster in
        // the low half: from key 5, childHigh is 0x100000000, and a folder with firstCluster 9
        // queues 0x100000009.
        uint64_t childHigh = ((taken >> 32) + 1) << 32;
        int32_t error = ReadChildren(*ids, [&](const ScanEntry& entry) {
            if (entry.isFolder) {
                queue.push_back(childHigh | entry.firstCluster);
            } else {
                ++*count;
            }
        });
        if (error != kErrorSuccess) result = error;
    }
    return result;
}

// Scans the main file through its own read-only descriptor for the first folder record whose
// firstCluster equals key, then the pending buffer. kErrorInvalidParameter when neither has it.
int32_t ScanStore::FindFolderEntry(uint32_t key, ScanEntry* out) {
    if (!out) return kErrorInvalidParameter;
    int fd = open(mainPath_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return LastError();
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        int32_t error = LastError();
        close(fd);
        return error;
    }
    bool found = false;
    ReadMainFileBlocks(fd, static_cast<uint64_t>(st.st_size),
                       [&](const ScanEntry* records, size_t count, uint64_t) {
                           for (size_t k = 0; k < count && !found; ++k) {
                               if (records[k].isFolder && records[k].firstCluster == key) {
                                   *out = records[k];
                                   found = true;
                               }
                           }
                           return !found;
                       });
    if (found) {
        close(fd);
        return kErrorSuccess;
    }
    close(fd);
    // Records not yet written are part of the store as well.
    for (uint32_t at = 0; at + kRecordSize <= pending_; at += kRecordSize) {
        const auto* record = reinterpret_cast<const ScanEntry*>(buffer_.data() + at);
        if (record->isFolder && record->firstCluster == key) {
            *out = *record;
            return kErrorSuccess;
        }
    }
    return kErrorInvalidParameter;
}

// Builds (child id, index into parentKeys_) pairs sorted by id, one per id, for the binary search
// in ListEntryAncestors.
void ScanStore::BuildParentIndex() {
    parentIndex_.clear();
    parentKeys_.clear();
    for (const auto& [key, ids] : children_) {
        auto keyIndex = static_cast<uint32_t>(parentKeys_.size());
        parentKeys_.push_back(key);
        for (uint32_t id : ids) parentIndex_.emplace_back(id, keyIndex);
    }
    // Keys were visited in ascending order, so after a stable sort by id the first pair of an
    // id names the smallest key whose list holds it.
    std::stable_sort(parentIndex_.begin(), parentIndex_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    parentIndex_.erase(std::unique(parentIndex_.begin(), parentIndex_.end(),
                                   [](const auto& a, const auto& b) { return a.first == b.first; }),
                       parentIndex_.end());
    parentIndexValid_ = true;
}

// Builds the key-to-index map when it is stale; try_emplace keeps the first record of a repeated
// key. The pointer is valid until folders_ changes.
const DirInfoRecord* ScanStore::FolderByKey(uint32_t key) {
    if (!folderIndexValid_) {
        folderIndex_.clear();
        for (uint32_t i = 0; i < folders_.size(); ++i) folderIndex_.try_emplace(folders_[i].key, i);
        folderIndexValid_ = true;
    }
    auto found = folderIndex_.find(key);
    return found == folderIndex_.end() ? nullptr : &folders_[found->second];
}

// Ancestor names from the root down, each followed by "/": ancestors [b, a] give "a/b/". The
// entry's own name is not included; on error the path holds what was found.
int32_t ScanStore::AncestorPath(const ScanEntry* entry, std::string* out) {
    std::vector<ScanEntry> ancestors;
    const int32_t result = ListEntryAncestors(entry, ancestors);
    out->clear();
    for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
        out->append(it->name, strnlen(it->name, sizeof it->name));
        out->push_back('/');
    }
    return result;
}

// Walks from the entry to its parents, nearest first, until an id has no parent or the parent is
// the root key (the first in children_).
int32_t ScanStore::ListEntryAncestors(const ScanEntry* entry, std::vector<ScanEntry>& out) {
    if (!entry) return kErrorInvalidParameter;
    if (children_.empty()) return kErrorSuccess;
    if (!parentIndexValid_) BuildParentIndex();
    const uint64_t rootKey = children_.begin()->first;
    // Every id met so far: a folder that names itself, or two folders that name each other, as
    // parent would otherwise never end the walk.
    std::unordered_set<uint32_t> visited{entry->id};
    uint32_t current = entry->id;
    for (;;) {
        auto found = std::lower_bound(
            parentIndex_.begin(), parentIndex_.end(), current,
            [](const std::pair<uint32_t, uint32_t>& pair, uint32_t id) { return pair.first < id; });
        if (found == parentIndex_.end() || found->first != current) return kErrorSuccess;
        uint64_t key = parentKeys_[found->second];
        if (key == rootKey) return kErrorSuccess;
        // The low 32 bits of a parent key are the folder key that "_DirInfo" and folder records
        // carry; the main file is scanned only when "_DirInfo" lacks it.
        auto low = static_cast<uint32_t>(key);
        ScanEntry parent{};
        if (const DirInfoRecord* folder = FolderByKey(low)) {
            // Only the name and id are filled in for a parent taken from "_DirInfo".
            std::memcpy(parent.name, folder->name, sizeof(parent.name));
            parent.id = folder->id;
        } else {
            int32_t error = FindFolderEntry(low, &parent);
            if (error != kErrorSuccess) return error;
        }
        if (!visited.insert(parent.id).second) return kErrorSuccess;
        out.push_back(parent);
        current = parent.id;
    }
}

// Appends files whose lower-cased ".ext" occurs in the filter text: ".jpg|.png" matches
// "photo.JPG". With ".other", names without an extension and extensions outside knownTypes_ match
// too. Returns 1 when the scan ran, even after the callback stopped it, and 0 when the main file
// cannot be opened or sized.
int32_t ScanStore::FilterEntries(const std::string& filterText, std::vector<ScanEntry>& out) {
    const std::string filter(CutAtCharBoundary(filterText, kFilterCapacity - 1));
    const size_t first = out.size();
    // Pending records are written first so that the file read below holds every record.
    FlushStore();
    bool other = filter.find(".other") != std::string::npos;

    int fd = open(mainPath_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        close(fd);
        return 0;
    }
    // The whole 64-bit size counts: a file of 2 GiB or more must not pass for a small one.
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size >= kOtherSizeLimit) other = false;
    if (size == 0) {
        close(fd);
        return 1;
    }

    // The answer for an extension depends only on the extension: remember it.
    std::unordered_map<std::string, bool> verdicts;
    std::string type;
    auto matches = [&](std::string_view extension) {
        type.assign(1, '.');
        for (char c : extension) type += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
        auto known = verdicts.find(type);
        if (known != verdicts.end()) return known->second;
        bool verdict = filter.find(type) != std::string::npos ||
                       (other && knownTypes_.find(type) == std::string::npos);
        verdicts.emplace(type, verdict);
        return verdict;
    };

    ReadMainFileBlocks(fd, size, [&](const ScanEntry* records, size_t count, uint64_t read) {
        for (size_t k = 0; k < count; ++k) {
            const ScanEntry& entry = records[k];
            if (entry.isFolder) continue;
            std::string_view extension = ExtensionOf(NameOf(entry));
            if (extension.empty()) {
                if (other) out.push_back(entry);
                continue;
            }
            if (HiddenImage(entry)) continue;
            if (matches(extension)) out.push_back(entry);
        }
        if (!callback_) return true;
        // size is above zero here. Example: 692 000 of 1 384 000 bytes read gives 50. Any nonzero
        // answer from the callback stops the scan; entries found so far are kept and sorted.
        auto percent = static_cast<int32_t>(std::min(read, size) * 100 / size);
        return callback_(callbackContext_, percent) == 0;
    });
    close(fd);
    SortEntries(out, first);
    return 1;
}

// Flushes, then releases the buffer, descriptors and lists. Paths, writePos_ and recordCount_ stay
// as they are until the next OpenStore; a second call finds nothing to flush.
void ScanStore::CloseStore() {
    // Also runs with the main file closed but records pending, where FlushStore drops them.
    if (mainFd_ >= 0 || pending_ > 0) FlushStore();
    buffer_.clear();
    buffer_.shrink_to_fit();
    CloseFd(mainFd_);
    CloseFd(relationFd_);
    CloseFd(folderFd_);
    children_.clear();
    folders_.clear();
    knownTypes_.clear();
    parentIndex_.clear();
    parentKeys_.clear();
    parentIndexValid_ = false;
    folderIndex_.clear();
    folderIndexValid_ = false;
    pending_ = 0;
}

}  // namespace keldrin
