// Result access: the listing slots hand over to the scan store. The children of folder record F
// at depth k are kept under the key (F, k + 1), those of the root under (5, 0).
#include <algorithm>
#include <cstring>

#include "ntfs/CFastNtfsRecovery.h"
#include "platform/Errors.h"
#include "platform/Text.h"

namespace keldrin {

namespace {
// The key packs keyHigh into the upper 32 bits and the folder's firstCluster (the root record 5
// for a null folder) into the lower 32. For example, firstCluster 40 at keyHigh 3 gives (3 << 32)
// | 40, and a null folder at keyHigh 0 gives 5.
uint64_t FolderKey(const ScanEntry* folder, uint32_t keyHigh) {
    return (uint64_t(keyHigh) << 32) | (folder ? folder->firstCluster : ntfs::kRootRecord);
}
}  // namespace

int32_t CFastNtfsRecovery::ListChildren(const ScanEntry* folder, uint32_t keyHigh,
                                        std::vector<ScanEntry>& out) {
    // A null folder stands only for the root, whose key is (5, 0), so any other keyHigh with it is
    // refused.
    if (!folder && keyHigh != 0) return kErrorInvalidParameter;
    // Without a store there is nothing to list: the call succeeds and out is left as it was.
    if (!store_) return kErrorSuccess;
    store_->FlushStore();
    return store_->ListStoreChildren(FolderKey(folder, keyHigh), out);
}

int32_t CFastNtfsRecovery::ListSubtree(const ScanEntry* folder, uint32_t keyHigh, uint32_t* count) {
    if (!folder && keyHigh != 0) return kErrorInvalidParameter;
    *count = 0;
    if (!store_) return kErrorSuccess;
    store_->FlushStore();
    return store_->CountStoreSubtree(FolderKey(folder, keyHigh), count);
}

uint64_t CFastNtfsRecovery::GetResultCount() {
    return store_ ? store_->RecordCount() : 0;
}

int32_t CFastNtfsRecovery::GetEntryPath(const ScanEntry* entry, std::string& out,
                                        uint32_t capacity) {
    out.clear();
    // A null entry, a missing store or a zero capacity each give an empty path with success.
    if (!entry || !store_ || capacity == 0) return kErrorSuccess;
    std::string path;
    const int32_t result = store_->AncestorPath(entry, &path);
    if (result != kErrorSuccess) return result;
    // The path is cut to capacity - 1 by CutAtCharBoundary, so a capacity of 1 always yields an
    // empty string.
    out = std::string(CutAtCharBoundary(path, capacity - 1));
    return kErrorSuccess;
}

int32_t CFastNtfsRecovery::SetStoreCallback(StoreCallback callback, void* context) {
    storeCallback_ = callback;
    storeContext_ = context;
    // The callback is kept on the engine as well as handed to whatever store exists now.
    if (store_) store_->SetStoreCallback(callback, context);
    return kErrorSuccess;
}

int32_t CFastNtfsRecovery::SearchEntries(const std::string& filter, std::vector<ScanEntry>& out) {
    // With no store the search reports 0 matches.
    if (!store_) return 0;
    return store_->FilterEntries(filter, out);
}

}  // namespace keldrin
