// A store opened to continue a recorded scan: ids go on after the records on file, the result
// count covers only new records, and a checkpoint's count cuts back what came after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "StoreFixture.h"
#include "engine/ScanStore.h"

namespace keldrin::test {
namespace {

uint32_t Append(ScanStore& store, ScanEntry entry) {
    ScanEntry* record = store.AppendEntry();
    entry.id = store.RecordCount();
    *record = entry;
    return entry.id;
}

// Root (key 2) holds a.jpg, b.jpg and folder "sub" (key 7) with c.jpg inside: ids 1 to 4.
void WriteEarlierScan() {
    ScanStore store;
    ASSERT_EQ(store.OpenStore("Deep"), 0);
    store.AddRelation(2, Append(store, MakeEntry(0, "a.jpg")), 0, nullptr);
    store.AddRelation(2, Append(store, MakeEntry(0, "b.jpg")), 0, nullptr);
    store.AddRelation(2, Append(store, MakeEntry(0, "sub", true, 7)), 7, "sub");
    store.AddRelation(7, Append(store, MakeEntry(0, "c.jpg")), 0, nullptr);
}

std::vector<uint32_t> IdsOf(const std::vector<ScanEntry>& entries) {
    std::vector<uint32_t> ids;
    for (const ScanEntry& e : entries) ids.push_back(e.id);
    return ids;
}

using ContinueStore = StoreTest;

TEST_F(ContinueStore, IdsGoOnAfterTheRecordsOnFileAndOnlyNewOnesCount) {
    WriteEarlierScan();
    {
        ScanStore store;
        ASSERT_EQ(store.OpenStoreToContinue("Deep"), 0);
        EXPECT_EQ(store.AppendedCount(), 0u);
        EXPECT_EQ(Append(store, MakeEntry(0, "d.jpg")), 5u);
        store.AddRelation(7, 5, 0, nullptr);
        EXPECT_EQ(store.AppendedCount(), 1u);
        EXPECT_EQ(store.RecordCount(), 5u);
    }
    ScanStore reader;
    ASSERT_EQ(reader.OpenStore("Deep"), 0);
    std::vector<ScanEntry> sub;
    ASSERT_EQ(reader.ListStoreChildren(7, sub), 0);
    // Each id names its own record: the relation of the new file points at the new file.
    EXPECT_EQ(NamesOf(sub), (std::vector<std::string>{"c.jpg", "d.jpg"}));
    EXPECT_EQ(IdsOf(sub), (std::vector<uint32_t>{4, 5}));
    std::vector<ScanEntry> all;
    EXPECT_EQ(reader.FilterEntries("*.jpg", all), 1);
    EXPECT_EQ(all.size(), 4u);
}

TEST_F(ContinueStore, CheckpointCountCutsBackRecordsRelationsAndFolders) {
    WriteEarlierScan();
    const std::filesystem::path main = Cat().CurrentLogFolder() / "Deep";
    struct Case {
        uint64_t keep;
        std::vector<std::string> root;
        size_t folders;
        uint32_t nextId;
    };
    // Cut after b.jpg drops the folder and its file; a count above the file keeps everything.
    for (const Case& c :
         {Case{2, {"a.jpg", "b.jpg"}, 0, 3}, Case{4, {"a.jpg", "b.jpg", "sub"}, 1, 5},
          Case{99, {"a.jpg", "b.jpg", "sub"}, 1, 5}}) {
        ScanStore store;
        ASSERT_EQ(store.OpenStoreToContinue("Deep", c.keep), 0) << c.keep;
        EXPECT_EQ(std::filesystem::file_size(main),
                  std::min<uint64_t>(c.keep, 4) * sizeof(ScanEntry));
        std::vector<ScanEntry> root;
        ASSERT_EQ(store.ListStoreChildren(0, root), 0);
        EXPECT_EQ(NamesOf(root), c.root) << c.keep;
        EXPECT_EQ(store.Folders().size(), c.folders) << c.keep;
        EXPECT_EQ(Append(store, MakeEntry(0, "e.jpg")), c.nextId) << c.keep;
        store.AddRelation(2, c.nextId, 0, nullptr);
        store.CloseStore();
        // Put the four records back for the next case.
        std::filesystem::remove_all(Cat().CurrentLogFolder());
        WriteEarlierScan();
    }
}

}  // namespace
}  // namespace keldrin::test
