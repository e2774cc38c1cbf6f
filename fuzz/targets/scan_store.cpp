// A scan store reopened from files a crash or a damaged disk may have torn: the main file of
// 346-byte records, "_Relation" (the folder tree as text) and "_DirInfo" (268-byte folder-name
// records). Every listing the program makes is asked of it, then it is opened again to go on
// appending after a checkpoint, written back and read once more.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "FuzzMedium.h"
#include "engine/ScanLogCatalogue.h"
#include "engine/ScanStore.h"

using namespace keldrin;

namespace {

const char* const kName = "Fast_0_2026121304 0";

void WriteFile(const std::filesystem::path& path, const uint8_t* data, size_t size) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) break;
        done += size_t(n);
    }
    close(fd);
}

void ListEverything(ScanStore& store) {
    const std::string everything = std::string(kImageTypes) + "|" + kAudioTypes + "|" +
                                   kDocumentTypes + "|" + kVideoTypes + "|" + kArchiveTypes +
                                   "|.other";
    std::vector<uint64_t> keys;
    for (const auto& [key, ids] : store.Children()) {
        if (keys.size() == 256) break;
        keys.push_back(key);
    }
    std::vector<ScanEntry> listed;
    store.ListStoreChildren(0, listed);
    for (uint64_t key : keys) {
        store.ListStoreChildren(key, listed);
        uint32_t count = 0;
        store.CountStoreSubtree(key, &count);
        ScanEntry folder;
        store.FindFolderEntry(uint32_t(key), &folder);
    }
    std::vector<ScanEntry> ancestors;
    for (size_t i = 0; i < listed.size() && i < 256; ++i) {
        ancestors.clear();
        store.ListEntryAncestors(&listed[i], ancestors);
    }
    std::vector<ScanEntry> found;
    store.FilterEntries(everything, found);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::UseScratchHome();
    return 0;
}

// Input: two 16-bit lengths, "_Relation", "_DirInfo", then the main file; one more byte of the
// lengths' field picks the checkpoint the store is cut back to.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::InputReader in(data, size);
    const uint32_t lengths = in.U32();
    const uint8_t keep = in.Byte();
    size_t relationSize = std::min<size_t>(lengths & 0xFFFF, in.RestSize());
    const uint8_t* relation = in.Rest();
    size_t folderSize = std::min<size_t>(lengths >> 16, in.RestSize() - relationSize);
    const uint8_t* folders = relation + relationSize;
    const uint8_t* main = folders + folderSize;
    const size_t mainSize = in.RestSize() - relationSize - folderSize;

    fuzz::ScratchScan scratch;
    ScanLogCatalogue* catalogue = ScanLogCatalogue::GetCatalogue();
    if (!catalogue) return 0;
    const std::filesystem::path folder = catalogue->CurrentLogFolder();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);  // the store makes it only when it opens
    WriteFile(folder / kName, main, mainSize);
    WriteFile(folder / (std::string(kName) + "_Relation"), relation, relationSize);
    WriteFile(folder / (std::string(kName) + "_DirInfo"), folders, folderSize);
    {
        ScanStore store;
        if (store.OpenStore(kName) != 0) return 0;
        ListEverything(store);
    }
    {
        ScanStore store;
        if (store.OpenStoreToContinue(kName, keep == 0xFF ? UINT64_MAX : keep) != 0) return 0;
        ScanEntry* entry = store.AppendEntry();
        entry->id = store.RecordCount();
        entry->isFolder = 1;
        entry->firstCluster = 7;
        std::snprintf(entry->name, sizeof(entry->name), "added");
        store.AddRelation(0, entry->id, 7, "added");
        store.FlushStore();
        ListEverything(store);
    }
    ScanStore again;
    if (again.OpenStore(kName) == 0) ListEverything(again);
    return 0;
}
