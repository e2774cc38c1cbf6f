// The engine's record primitives, scan and extraction on byte-level volumes, where one field or
// one run is the point: MFT runs, attribute lists, extension records, holes, bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "Fixtures.h"
#include "SyntheticVolume.h"
#include "TempDir.h"
#include "engine/ScanLogCatalogue.h"
#include "engine/ScanStore.h"
#include "ntfs/CFastNtfsRecovery.h"
#include "platform/AppPaths.h"
#include "platform/ByteOrder.h"
#include "platform/Errors.h"

namespace keldrin {
namespace {

using test::AttributeListEntry;
using test::EncodeRuns;
using test::FileNameAttribute;
using test::NonResidentAttribute;
using test::PatternBytes;
using test::RecordSpec;
using test::ResidentAttribute;
using test::SyntheticVolume;

// Fixture for the record-model tests. Each test first puts records and clusters into volume, then
// calls Open or OpenAndScan, which write the image to disk, so anything put into volume afterwards
// is seen only after another Save.
class NtfsModel : public ::testing::Test {
protected:
    // 2 MiB, 512-byte sectors, 1 KiB clusters.
    SyntheticVolume volume{512, 2, 4096};
    // Temporary folder that holds the saved image v.img and every file the engine recovers or
    // previews into it.
    test::TempDir dir;
    CFastNtfsRecovery engine;

    // The engine opens the saved image, not the volume object, so the order is always Put first,
    // then Open.
    void Open() {
        volume.Save(dir / "v.img");
        // An ASSERT inside a void helper only leaves the helper, so a failed open still lets the
        // calling test run on, and its later expectations fail instead.
        ASSERT_EQ(engine.OpenImage(dir / "v.img", 7), kErrorSuccess);
    }
    void OpenAndScan() {
        Open();
        // As the scan worker does before every fast scan: a fresh, empty log folder.
        ScanLogCatalogue::GetCatalogue()->BeginNewLogFolder();
        // A null log name scans the image afresh; a named one, as in
        // FolderThatListsItselfIsRecoveredOnce, reopens a stored scan log instead.
        ASSERT_EQ(engine.Scan(nullptr), kErrorSuccess);
    }
    // Linear search by exact name. A miss is a non-fatal failure that returns a default-built
    // entry, so the test goes on and fails at its later checks.
    ScanEntry FindEntry(const std::vector<ScanEntry>& list, const std::string& name) {
        for (const ScanEntry& e : list) {
            if (name == e.name) return e;
        }
        ADD_FAILURE() << "no entry " << name;
        return ScanEntry{};
    }
    // A null parent with depth 0 lists the top level. Deeper listings pass the parent entry and
    // its depth: 1 for children of a top-level entry, 2 below those. A null parent with any other
    // depth is refused.
    std::vector<ScanEntry> Root() {
        std::vector<ScanEntry> out;
        EXPECT_EQ(engine.ListChildren(nullptr, 0, out), kErrorSuccess);
        return out;
    }
    // Every call writes to the same out/file.bin and replaces the previous recovery. It returns
    // what is on disk even when the engine reports the expected error, so partial output can be
    // compared too.
    std::vector<uint8_t> Recover(const ScanEntry& e, int32_t expect = kErrorSuccess) {
        const std::filesystem::path out = dir / "out" / "file.bin";
        EXPECT_EQ(engine.RecoverEntry(&e, out, 0), expect) << e.name;
        return test::ReadWholeFile(out);
    }
    // Bytes the file's runs cover: the pattern of each cluster it names, in order.
    std::vector<uint8_t> ClusterBytes(uint64_t cluster, uint64_t count, uint32_t seed) {
        std::vector<uint8_t> b = PatternBytes(count * volume.ClusterBytes(), seed);
        volume.PutClusters(cluster, b);
        return b;
    }
};

TEST_F(NtfsModel, RecordAtTheEndOfOneMftRunLiesInTheNext) {
    Open();
    // The synthetic volume splits the MFT in two, so record lookups have to walk the run list.
    ASSERT_EQ(engine.MftRuns().size(), 2u);
    // Two sectors per cluster, so cluster numbers are doubled to get sector numbers; a 1 KiB
    // record likewise takes two sectors.
    const uint64_t a = volume.MftClusterA() * 2;  // sectors
    const uint64_t b = volume.MftClusterB() * 2;
    EXPECT_EQ(engine.RecordSector(0), a);
    // Record 15 starts 15 × 2 = 30 sectors in and is the last record of the first run, so that run
    // holds 16 records.
    EXPECT_EQ(engine.RecordSector(15), a + 30);
    EXPECT_EQ(engine.RecordSector(16), b);  // not a + 32, the sector after the first run
    // Record 63 is 63 − 16 = 47 records into the second run and is the last record: the MFT holds
    // 64.
    EXPECT_EQ(engine.RecordSector(63), b + 47 * 2);
    EXPECT_EQ(engine.RecordSector(64), 0u);  // past the MFT: the volume's first sector
    // A record number far past the end still yields 0, never a sector computed from it.
    EXPECT_EQ(engine.RecordSector(uint64_t(1) << 40), 0u);
}

TEST_F(NtfsModel, ParentPastTheMftShowsAsLostFolderWithItsFile) {
    // Flags 0 leave the NTFS in-use bit clear, a deleted file. Parent 500 lies past the 64-record
    // MFT, so that parent can never be read.
    volume.PutRecord(
        {20, 0, 0, {FileNameAttribute(500, "orphan.txt"), ResidentAttribute(0x80, {'h', 'i'})}});
    OpenAndScan();
    std::vector<ScanEntry> root = Root();
    ASSERT_EQ(root.size(), 1u);
    // The lost folder is named after the parent record number the file gives.
    EXPECT_STREQ(root[0].name, "LostFolder500");
    EXPECT_EQ(root[0].isFolder, 1u);
    EXPECT_EQ(root[0].contentOk, 1u);  // its record is not a FILE record
    EXPECT_EQ(root[0].clusterSize, 0xFFFFFFFFu);
    std::vector<ScanEntry> children;
    // Depth 1, because the listed parent is a top-level entry.
    ASSERT_EQ(engine.ListChildren(&root[0], 1, children), kErrorSuccess);
    ASSERT_EQ(children.size(), 1u);
    EXPECT_STREQ(children[0].name, "orphan.txt");
    EXPECT_EQ(children[0].size, 2u);
    EXPECT_EQ(Recover(children[0]), std::vector<uint8_t>({'h', 'i'}));
}

// A live folder whose record lost its name attribute still holds its deleted files: they stay
// reachable under a lost folder instead of vanishing with it.
TEST_F(NtfsModel, FolderRecordWithoutANameShowsAsLostFolderWithItsFiles) {
    // Flags 3 mark an in-use folder. Its only attribute is a zeroed 0x10 (standard information),
    // with no 0x30 file name.
    volume.PutRecord({30, 3, 0, {ResidentAttribute(0x10, std::vector<uint8_t>(48, 0))}});
    // Record 31 is deleted (flags 0) and names folder 30 as its parent.
    volume.PutRecord(
        {31, 0, 0, {FileNameAttribute(30, "kept.txt"), ResidentAttribute(0x80, {'o', 'k'})}});
    OpenAndScan();
    std::vector<ScanEntry> root = Root();
    ASSERT_EQ(root.size(), 1u);
    EXPECT_STREQ(root[0].name, "LostFolder30");
    EXPECT_EQ(root[0].isFolder, 1u);
    EXPECT_EQ(root[0].contentOk, 0u);  // a FILE record, but not a usable one
    std::vector<ScanEntry> children;
    ASSERT_EQ(engine.ListChildren(&root[0], 1, children), kErrorSuccess);
    ASSERT_EQ(children.size(), 1u);
    EXPECT_STREQ(children[0].name, "kept.txt");
    EXPECT_EQ(Recover(children[0]), std::vector<uint8_t>({'o', 'k'}));
}

TEST_F(NtfsModel, SystemRecordsAndLiveFilesYieldNothing) {
    // Record 8 is in the NTFS system range and carries a system name under the root, record 5. It
    // must not be reported even though its in-use flag is clear.
    volume.PutRecord({8, 0, 0, {FileNameAttribute(5, "$BadClus"), ResidentAttribute(0x80, {1})}});
    // Flags 1: in use, so a live file and not a recovery candidate.
    volume.PutRecord({20, 1, 0, {FileNameAttribute(5, "live.txt"), ResidentAttribute(0x80, {1})}});
    volume.PutRecord({21, 0, 0, {ResidentAttribute(0x80, {1})}});  // no name
    OpenAndScan();
    EXPECT_TRUE(Root().empty());
    // The stored result count agrees with the empty listing.
    EXPECT_EQ(engine.GetResultCount(), 0u);
}

TEST_F(NtfsModel, Win32NameReplacesTheDosName) {
    // The third FileNameAttribute argument is the NTFS name namespace: 2 is DOS and 1 is Win32.
    // The DOS name comes first here, so a reader that keeps the first name seen would show
    // LONGNA~1.TXT.
    volume.PutRecord({20,
                      0,
                      0,
                      {FileNameAttribute(5, "LONGNA~1.TXT", 2),
                       FileNameAttribute(5, "Long name.txt", 1), ResidentAttribute(0x80, {1})}});
    // With no Win32 name, the DOS name is kept rather than the file being dropped.
    volume.PutRecord(
        {21, 0, 0, {FileNameAttribute(5, "ONLYDOS.TXT", 2), ResidentAttribute(0x80, {1})}});
    OpenAndScan();
    std::vector<ScanEntry> root = Root();
    ASSERT_EQ(root.size(), 2u);
    EXPECT_STREQ(root[0].name, "Long name.txt");
    EXPECT_STREQ(root[1].name, "ONLYDOS.TXT");
}

TEST_F(NtfsModel, SizesComeFromTheDataAttribute) {
    // The fourth FileNameAttribute argument is the size the name records. Here 9999 and 1 differ
    // from the data attributes, so the test shows which source wins.
    volume.PutRecord({20,
                      0,
                      0,
                      {FileNameAttribute(5, "res.txt", 3, 9999),
                       ResidentAttribute(0x80, std::vector<uint8_t>(700, 'r'))}});
    // Non-resident data: one run of 3 clusters at 900 with a real size of 2500, less than the 3072
    // bytes allocated.
    volume.PutRecord({21,
                      0,
                      0,
                      {FileNameAttribute(5, "nonres.bin", 3, 1),
                       NonResidentAttribute(0x80, EncodeRuns({{3, 900}}), 2500)}});
    // The third ResidentAttribute argument makes this data attribute a named stream, so the record
    // has no unnamed data and the size falls back to the name's 77.
    volume.PutRecord(
        {22, 0, 0, {FileNameAttribute(5, "named.bin", 3, 77), ResidentAttribute(0x80, {1, 2}, 3)}});
    // Pattern for clusters 900–902, 3072 bytes; only the first 2500 should be recovered.
    const std::vector<uint8_t> data = ClusterBytes(900, 3, 5);
    OpenAndScan();
    std::vector<ScanEntry> root = Root();
    EXPECT_EQ(FindEntry(root, "res.txt").size, 700u);
    EXPECT_EQ(FindEntry(root, "nonres.bin").size, 2500u);
    EXPECT_EQ(FindEntry(root, "named.bin").size, 77u);  // only a named stream: the name's size
    std::vector<uint8_t> resident = Recover(FindEntry(root, "res.txt"));
    EXPECT_EQ(resident, std::vector<uint8_t>(700, 'r'));
    // Allocation slack is not written: 2500 bytes of three clusters.
    EXPECT_EQ(Recover(FindEntry(root, "nonres.bin")),
              std::vector<uint8_t>(data.begin(), data.begin() + 2500));
}

// A hole reads as zeros; the run after it is placed relative to the run before the hole.
TEST_F(NtfsModel, SparseRunIsWrittenAsZeros) {
    // Runs: 2 clusters at 800, a 3-cluster hole, then 2 clusters at 805, for 7 × 1024 = 7168
    // bytes. The last run's encoded offset is relative to 800, skipping over the hole.
    volume.PutRecord({20,
                      0,
                      0,
                      {FileNameAttribute(5, "sparse.bin"),
                       NonResidentAttribute(
                           0x80, EncodeRuns({{2, 800}, {3, std::nullopt}, {2, 805}}), 7 * 1024)}});
    const std::vector<uint8_t> first = ClusterBytes(800, 2, 1);
    // Clusters 802–804 follow 801 on disk, so filling them makes a reader that copies them instead
    // of zeros fail.
    ClusterBytes(802, 3, 2);  // what a reader that ignores the hole would copy
    const std::vector<uint8_t> last = ClusterBytes(805, 2, 3);
    OpenAndScan();
    // Expected: 2048 pattern bytes, then 3072 zeros, then 2048 pattern bytes, 7168 in all.
    std::vector<uint8_t> expected = first;
    expected.resize(expected.size() + 3 * 1024, 0);
    expected.insert(expected.end(), last.begin(), last.end());
    EXPECT_EQ(Recover(FindEntry(Root(), "sparse.bin")), expected);
}

TEST_F(NtfsModel, FileStartingWithAHoleSkipsTheContentCheck) {
    // hole.jpg starts with a 2-cluster hole, so it has no first bytes to check against a JPEG
    // header; cluster 810 is never written.
    volume.PutRecord(
        {20,
         0,
         0,
         {FileNameAttribute(5, "hole.jpg"),
          NonResidentAttribute(0x80, EncodeRuns({{2, std::nullopt}, {2, 810}}), 4096)}});
    // overwritten.jpg's cluster is later filled with 0x42 bytes, which do not start like a JPEG,
    // so its check fails.
    volume.PutRecord({21,
                      0,
                      0,
                      {FileNameAttribute(5, "overwritten.jpg"),
                       NonResidentAttribute(0x80, EncodeRuns({{2, 820}}), 2048)}});
    volume.PutRecord({22,
                      0,
                      0,
                      {FileNameAttribute(5, "good.jpg"),
                       NonResidentAttribute(0x80, EncodeRuns({{2, 830}}), 2048)}});
    // A JPEG/JFIF file start, padded with 0x11 to two clusters for good.jpg.
    std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J',  'F',  'I',  'F',
                                 0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00};
    jpeg.resize(2048, 0x11);
    volume.PutClusters(830, jpeg);
    volume.PutClusters(820, std::vector<uint8_t>(2048, 0x42));
    OpenAndScan();
    // The store hides image entries whose content check failed.
    std::vector<ScanEntry> root = Root();
    std::vector<std::string> names;
    for (const ScanEntry& e : root) names.push_back(e.name);
    // overwritten.jpg is absent, and the two kept names come back in this order.
    EXPECT_EQ(names, (std::vector<std::string>{"good.jpg", "hole.jpg"}));
    for (const ScanEntry& e : root) EXPECT_EQ(e.contentOk, 1u) << e.name;
}

TEST_F(NtfsModel, ResidentAttributeListContributesEveryDataExtent) {
    // Base record 30 lists its name and two data extents held by extension records 31 and 32.
    std::vector<uint8_t> list;
    // AttributeListEntry takes the attribute type, the record holding it and its starting VCN. The
    // second data extent starts at VCN 4, right after the 4 clusters of the first.
    for (const auto& e : {AttributeListEntry(0x30, 30, 0), AttributeListEntry(0x80, 31, 0),
                          AttributeListEntry(0x80, 32, 4)}) {
        list.insert(list.end(), e.begin(), e.end());
    }
    // The base's own name attribute says size 0, so the reported size has to come from the
    // extents.
    volume.PutRecord(
        {30, 0, 0, {ResidentAttribute(0x20, list), FileNameAttribute(5, "spans.bin", 3, 0)}});
    // The third field names 30 as the base record. Record 31 holds VCN 0–3 at cluster 1000; record
    // 32 holds VCN 4–6 at cluster 700.
    volume.PutRecord({31, 0, 30, {NonResidentAttribute(0x80, EncodeRuns({{4, 1000}}), 7000, 0)}});
    volume.PutRecord({32, 0, 30, {NonResidentAttribute(0x80, EncodeRuns({{3, 700}}), 7000, 4)}});
    // 4096 + 3072 = 7168 bytes of clusters, cut to the real size of 7000.
    std::vector<uint8_t> expected = ClusterBytes(1000, 4, 1);
    const std::vector<uint8_t> tail = ClusterBytes(700, 3, 2);
    expected.insert(expected.end(), tail.begin(), tail.end());
    expected.resize(7000);
    OpenAndScan();
    const ScanEntry e = FindEntry(Root(), "spans.bin");
    EXPECT_EQ(e.size, 7000u);  // from the extent at VCN 0
    RunList runs;
    ASSERT_EQ(engine.ReadRecordRuns(e.entrySector, 0x80, runs), kErrorSuccess);
    ASSERT_EQ(runs.size(), 2u);
    // The merged runs keep relative offsets: the second extent's cluster 700 is stored as 700 −
    // 1000 = −300 from the first.
    EXPECT_EQ(runs[0].delta, 1000);
    EXPECT_EQ(runs[1].delta, -300);
    EXPECT_EQ(Recover(e), expected);
}

TEST_F(NtfsModel, NonResidentAttributeListContributesEveryDataExtent) {
    // This list also names the base's own 0x10 and 0x30 attributes, as entries pointing back at
    // record 30 itself.
    std::vector<uint8_t> list;
    for (const auto& e : {AttributeListEntry(0x10, 30, 0), AttributeListEntry(0x30, 30, 0),
                          AttributeListEntry(0x80, 31, 0), AttributeListEntry(0x80, 32, 4)}) {
        list.insert(list.end(), e.begin(), e.end());
    }
    // The list lives outside the record, in cluster 1500. The base holds a non-resident 0x20
    // attribute with one run to that cluster.
    volume.PutClusters(1500, list);
    volume.PutRecord({30,
                      0,
                      0,
                      {NonResidentAttribute(0x20, EncodeRuns({{1, 1500}}), list.size()),
                       FileNameAttribute(5, "listed.bin")}});
    volume.PutRecord({31, 0, 30, {NonResidentAttribute(0x80, EncodeRuns({{4, 1000}}), 7168, 0)}});
    // 4 + 3 clusters give 7168 bytes, exactly the real size, so nothing is cut.
    volume.PutRecord({32, 0, 30, {NonResidentAttribute(0x80, EncodeRuns({{3, 1100}}), 7168, 4)}});
    std::vector<uint8_t> expected = ClusterBytes(1000, 4, 1);
    const std::vector<uint8_t> tail = ClusterBytes(1100, 3, 2);
    expected.insert(expected.end(), tail.begin(), tail.end());
    OpenAndScan();
    const ScanEntry e = FindEntry(Root(), "listed.bin");
    EXPECT_EQ(e.size, 7168u);
    EXPECT_EQ(Recover(e), expected);
}

// A damaged non-resident list must not size a buffer from its claims: one that says it holds
// 2^50 bytes, and one whose run covers 2^40 clusters, are refused instead of read.
TEST_F(NtfsModel, AttributeListClaimingMoreThanTheVolumeIsRefused) {
    // One entry sending data to record 31; both damaged bases read it from cluster 1500.
    const std::vector<uint8_t> list = AttributeListEntry(0x80, 31, 0);
    volume.PutClusters(1500, list);
    // huge-size.bin: the run is sane, but the list's size claims 2^50 bytes.
    volume.PutRecord({30,
                      0,
                      0,
                      {NonResidentAttribute(0x20, EncodeRuns({{1, 1500}}), 1ull << 50),
                       FileNameAttribute(5, "huge-size.bin")}});
    // huge-run.bin: the size is right, but its run covers 2^40 clusters, 2^50 bytes at 1 KiB each,
    // on a 2 MiB volume.
    volume.PutRecord({33,
                      0,
                      0,
                      {NonResidentAttribute(0x20, EncodeRuns({{1ull << 40, 1500}}), list.size()),
                       FileNameAttribute(5, "huge-run.bin")}});
    volume.PutRecord({31, 0, 30, {NonResidentAttribute(0x80, EncodeRuns({{4, 1000}}), 4096, 0)}});
    OpenAndScan();
    for (const char* name : {"huge-size.bin", "huge-run.bin"}) {
        const ScanEntry e = FindEntry(Root(), name);
        RunList runs;
        // Refusal means an error code and an empty run list, not a partial one.
        EXPECT_NE(engine.ReadRecordRuns(e.entrySector, 0x80, runs), kErrorSuccess) << name;
        EXPECT_TRUE(runs.empty()) << name;
    }
}

// Extension records are checked like any record: one that is gone gives no runs, one taken over
// by another file gives none either, and the file is reported short rather than as a success.
TEST_F(NtfsModel, ExtensionRecordThatFailsTheChecksContributesNoRuns) {
    // The list places data extents at VCN 0 in record 31 and at VCN 4 in record 32.
    std::vector<uint8_t> list;
    for (const auto& e : {AttributeListEntry(0x80, 31, 0), AttributeListEntry(0x80, 32, 4)}) {
        list.insert(list.end(), e.begin(), e.end());
    }
    volume.PutRecord(
        {30, 0, 0, {ResidentAttribute(0x20, list), FileNameAttribute(5, "short.bin")}});
    volume.PutRecord({31, 0, 30, {NonResidentAttribute(0x80, EncodeRuns({{4, 1000}}), 7168, 0)}});
    // Record 32 now belongs to file 40 and carries a data extent at the same VCN.
    volume.PutRecord({32, 1, 40, {NonResidentAttribute(0x80, EncodeRuns({{3, 1300}}), 7168, 4)}});
    const std::vector<uint8_t> head = ClusterBytes(1000, 4, 1);
    // Cluster 1300 gets a different pattern, so foreign data in the output would show as a
    // mismatch with head.
    ClusterBytes(1300, 3, 9);
    OpenAndScan();
    const ScanEntry e = FindEntry(Root(), "short.bin");
    RunList runs;
    ASSERT_EQ(engine.ReadRecordRuns(e.entrySector, 0x80, runs), kErrorSuccess);
    // Only record 31's run is kept, and the call itself still succeeds.
    EXPECT_EQ(runs.size(), 1u);
    // The file is 7168 bytes but only 4096 can be written, so Recover reports a read fault and the
    // file holds just those 4096 bytes.
    EXPECT_EQ(Recover(e, kErrorReadFault), head);  // what exists is written; the call fails

    // The same with the extension record wiped: no FILE signature, no runs.
    volume.PutRawRecord(32, std::vector<uint8_t>(volume.RecordSize(), 0));
    // The image is saved again so the wiped record is on disk for the next read.
    volume.Save(dir / "v.img");
    runs.clear();
    ASSERT_EQ(engine.ReadRecordRuns(e.entrySector, 0x80, runs), kErrorSuccess);
    EXPECT_EQ(runs.size(), 1u);
}

TEST_F(NtfsModel, AttributeListInAnExtensionRecordIsNotFollowed) {
    // Both records list each other; resolving must end, each extent counted once.
    std::vector<uint8_t> list;
    // The list names record 31 twice at VCN 0 and names the base itself at VCN 4.
    for (const auto& e : {AttributeListEntry(0x80, 31, 0), AttributeListEntry(0x80, 30, 4),
                          AttributeListEntry(0x80, 31, 0)}) {
        list.insert(list.end(), e.begin(), e.end());
    }
    // Besides the list, the base carries its own data extent for VCN 4–6 at cluster 1200.
    volume.PutRecord({30,
                      0,
                      0,
                      {ResidentAttribute(0x20, list), FileNameAttribute(5, "loop.bin"),
                       NonResidentAttribute(0x80, EncodeRuns({{3, 1200}}), 7168, 4)}});
    // Record 31 holds the same list, so following it would lead back to 30 and around again.
    volume.PutRecord({31,
                      0,
                      30,
                      {ResidentAttribute(0x20, list),
                       NonResidentAttribute(0x80, EncodeRuns({{4, 1000}}), 7168, 0)}});
    std::vector<uint8_t> expected = ClusterBytes(1000, 4, 1);
    const std::vector<uint8_t> tail = ClusterBytes(1200, 3, 2);
    expected.insert(expected.end(), tail.begin(), tail.end());
    OpenAndScan();
    const ScanEntry e = FindEntry(Root(), "loop.bin");
    RunList runs;
    ASSERT_EQ(engine.ReadRecordRuns(e.entrySector, 0x80, runs), kErrorSuccess);
    // Two runs: VCN 0–3 from record 31 and VCN 4–6 from record 30, each once, for 7168 bytes.
    EXPECT_EQ(runs.size(), 2u);
    EXPECT_EQ(Recover(e), expected);
}

TEST_F(NtfsModel, ResidentDataNeverComesFromOutsideTheRecord) {
    volume.PutRecord({20,
                      0,
                      0,
                      {FileNameAttribute(5, "liar.txt"),
                       ResidentAttribute(0x80, std::vector<uint8_t>(16, 'x'))}});
    // The same record built as raw bytes, so one header field can be damaged before it goes to
    // disk.
    std::vector<uint8_t> raw =
        volume.BuildRecord({20,
                            0,
                            0,
                            {FileNameAttribute(5, "liar.txt"),
                             ResidentAttribute(0x80, std::vector<uint8_t>(16, 'x'))}});
    // The value length claims 60 000 bytes: far past the attribute and the record.
    const uint32_t first = Le16(&raw[20]);
    // Adding the first attribute's length, at offset 4 of its header, reaches the data attribute.
    const uint32_t data = first + Le32(&raw[first + 4]);
    // Offset 16 of a resident attribute header is the value length.
    PutLe32(&raw[data + 16], 60000);
    volume.PutRawRecord(20, raw);
    OpenAndScan();
    std::vector<uint8_t> value;
    // The bad length must give an invalid-parameter error and no bytes, not a read past the
    // attribute.
    EXPECT_EQ(engine.ReadResidentData(engine.RecordSector(20), value), kErrorInvalidParameter);
    EXPECT_TRUE(value.empty());
}

TEST_F(NtfsModel, RunOffTheVolumeIsAnErrorNotForeignData) {
    // 4 clusters starting at cluster 2^40, while the volume has only 2048.
    volume.PutRecord({20,
                      0,
                      0,
                      {FileNameAttribute(5, "far.bin"),
                       NonResidentAttribute(0x80, EncodeRuns({{4, 1ull << 40}}), 4096)}});
    OpenAndScan();
    // Recover checks the error code itself; the bytes it returns are not inspected here.
    Recover(FindEntry(Root(), "far.bin"), kErrorInvalidParameter);
}

TEST_F(NtfsModel, DeletedFolderChainGivesDepthKeys) {
    // root <- 40 (live dir "live") <- 41 (deleted dir "gone") <- 42 (deleted file)
    volume.PutRecord({40, 3, 0, {FileNameAttribute(5, "live")}});
    // Flags 2: a deleted folder with both a DOS and a Win32 name; only the Win32 "gone" should
    // show.
    volume.PutRecord(
        {41, 2, 0, {FileNameAttribute(40, "GONE~1", 2), FileNameAttribute(40, "gone", 1)}});
    volume.PutRecord({42, 0, 0, {FileNameAttribute(41, "f.txt"), ResidentAttribute(0x80, {'f'})}});
    // g.txt sits directly in the live folder, beside the deleted one.
    volume.PutRecord({43, 0, 0, {FileNameAttribute(40, "g.txt"), ResidentAttribute(0x80, {'g'})}});
    OpenAndScan();
    std::vector<ScanEntry> root = Root();
    ASSERT_EQ(root.size(), 1u);
    EXPECT_STREQ(root[0].name, "live");
    std::vector<ScanEntry> live;
    ASSERT_EQ(engine.ListChildren(&root[0], 1, live), kErrorSuccess);
    ASSERT_EQ(live.size(), 2u);  // files first
    EXPECT_STREQ(live[0].name, "g.txt");
    EXPECT_STREQ(live[1].name, "gone");
    std::vector<ScanEntry> gone;
    ASSERT_EQ(engine.ListChildren(&live[1], 2, gone), kErrorSuccess);
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_STREQ(gone[0].name, "f.txt");
    std::string path;
    // The path is that of the folder holding f.txt, with a trailing separator and without the file
    // name; 260 is the length limit passed in.
    ASSERT_EQ(engine.GetEntryPath(&gone[0], path, 260), kErrorSuccess);
    EXPECT_EQ(path, "live/gone/");
    uint32_t count = 0;
    // A null parent with depth 0 counts over the whole tree.
    ASSERT_EQ(engine.ListSubtree(nullptr, 0, &count), kErrorSuccess);
    EXPECT_EQ(count, 2u);
    std::vector<ScanEntry> none;
    // A null parent is only valid at depth 0.
    EXPECT_EQ(engine.ListChildren(nullptr, 5, none), kErrorInvalidParameter);
    EXPECT_TRUE(none.empty());
}

// Parent references that loop (a folder naming itself as its parent, or two reused records
// naming each other) must not hide the folders and the deleted files below them: the loop is
// cut at its smallest record, which shows at the top level.
TEST_F(NtfsModel, FoldersWhoseParentsLoopStayReachableFromTheRoot) {
    // Record 30 names itself as its parent.
    volume.PutRecord({30, 3, 0, {FileNameAttribute(30, "self")}});
    volume.PutRecord({31, 0, 0, {FileNameAttribute(30, "s.txt"), ResidentAttribute(0x80, {'s'})}});
    // Record 41 names 40 as its parent while 40 names 41: a two-record loop.
    volume.PutRecord({41, 3, 0, {FileNameAttribute(40, "B")}});
    volume.PutRecord({40, 2, 0, {FileNameAttribute(41, "A")}});
    volume.PutRecord({42, 0, 0, {FileNameAttribute(41, "b.txt"), ResidentAttribute(0x80, {'b'})}});
    volume.PutRecord({43, 0, 0, {FileNameAttribute(40, "a.txt"), ResidentAttribute(0x80, {'a'})}});
    OpenAndScan();
    std::vector<ScanEntry> root = Root();
    // The A/B loop is cut at 40, its smaller record, so A shows here with B below it; the self
    // loop shows as self.
    ASSERT_EQ(root.size(), 2u);
    EXPECT_STREQ(root[0].name, "A");
    EXPECT_STREQ(root[1].name, "self");

    std::vector<ScanEntry> self;
    ASSERT_EQ(engine.ListChildren(&root[1], 1, self), kErrorSuccess);
    ASSERT_EQ(self.size(), 1u);
    EXPECT_STREQ(self[0].name, "s.txt");
    std::vector<ScanEntry> a;
    ASSERT_EQ(engine.ListChildren(&root[0], 1, a), kErrorSuccess);
    ASSERT_EQ(a.size(), 2u);
    EXPECT_STREQ(a[0].name, "a.txt");
    EXPECT_STREQ(a[1].name, "B");
    std::vector<ScanEntry> b;
    ASSERT_EQ(engine.ListChildren(&a[1], 2, b), kErrorSuccess);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_STREQ(b[0].name, "b.txt");
    std::string path;
    ASSERT_EQ(engine.GetEntryPath(&b[0], path, 260), kErrorSuccess);
    // B is reached through A, so its file's path runs A, then B.
    EXPECT_EQ(path, "A/B/");
    EXPECT_EQ(Recover(b[0]), std::vector<uint8_t>({'b'}));
    uint32_t count = 0;
    ASSERT_EQ(engine.ListSubtree(nullptr, 0, &count), kErrorSuccess);
    EXPECT_EQ(count, 3u);
}

// A reopened scan log whose folder tree was damaged so that a folder lists itself among its
// children: recovering it writes the folder once and ends.
TEST_F(NtfsModel, FolderThatListsItselfIsRecoveredOnce) {
    // Only Open here, because the scan log below is written by hand, not by a scan.
    Open();
    ScanLogCatalogue::GetCatalogue()->BeginNewLogFolder();
    {
        ScanStore store;
        ASSERT_EQ(store.OpenStore("Fast_loop"), kErrorSuccess);
        ScanEntry* folder = store.AppendEntry();
        folder->isFolder = 1;
        // The id is read after the append, from a count that already includes this entry.
        folder->id = store.RecordCount();
        folder->firstCluster = 40;
        std::strcpy(folder->name, "loop");
        // The first relation places folder 40, named loop, under key 5. The second, keyed by a
        // value whose low bits are 40, lists folder 40 under itself.
        store.AddRelation(5, 1, 40, "loop");
        store.AddRelation((1ull << 32) | 40, 1, 40, nullptr);
        ASSERT_EQ(store.FlushStore(), kErrorSuccess);
    }
    // A named scan reopens the hand-built log instead of scanning the image.
    ASSERT_EQ(engine.Scan("Fast_loop"), kErrorSuccess);
    std::vector<ScanEntry> root = Root();
    ASSERT_EQ(root.size(), 1u);
    const std::filesystem::path out = dir / "out";
    // Endless recursion would hang the suite: a watchdog ends the process instead.
    std::atomic<bool> done{false};
    // 300 polls of 100 ms give a 30-second limit.
    std::thread watchdog([&done] {
        for (int i = 0; i < 300 && !done; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (!done) {
            std::fprintf(stderr, "recovering a folder that lists itself never ended\n");
            // _Exit ends the process at once, without destructors or stream flushing, because a
            // hung recovery on the test thread cannot be unwound from here.
            std::_Exit(1);
        }
    });
    // The last argument is the separator count of out, the folder the recovered folder goes into.
    EXPECT_EQ(engine.RecoverEntry(&root[0], out / "loop", CountPathSeparators(out.string())),
              kErrorSuccess);
    // Set before join, so the watchdog leaves its loop at its next poll.
    done = true;
    watchdog.join();
    EXPECT_TRUE(std::filesystem::is_directory(out / "loop"));
    // A recursion that followed the self-listing would have produced nested loop folders.
    EXPECT_FALSE(std::filesystem::exists(out / "loop" / "loop" / "loop"));
}

TEST_F(NtfsModel, FolderRecoveryKeepsNamesInsideTheDestination) {
    // Deleted folder box, under the root, holds names that could escape or collide.
    volume.PutRecord({40, 2, 0, {FileNameAttribute(5, "box")}});
    // A name with parent steps; used as a path as it stands, it would land two levels above box.
    volume.PutRecord(
        {41, 0, 0, {FileNameAttribute(40, "../../escape.txt"), ResidentAttribute(0x80, {'e'})}});
    // Records 42 and 43 share a name but have different one-byte contents; both must be kept.
    volume.PutRecord(
        {42, 0, 0, {FileNameAttribute(40, "same.txt"), ResidentAttribute(0x80, {'1'})}});
    volume.PutRecord(
        {43, 0, 0, {FileNameAttribute(40, "same.txt"), ResidentAttribute(0x80, {'2'})}});
    // A deleted folder named "..", holding inner.txt.
    volume.PutRecord({44, 2, 0, {FileNameAttribute(40, "..")}});
    volume.PutRecord(
        {45, 0, 0, {FileNameAttribute(44, "inner.txt"), ResidentAttribute(0x80, {'i'})}});
    OpenAndScan();
    std::vector<ScanEntry> root = Root();
    ASSERT_EQ(root.size(), 1u);
    const std::filesystem::path chosen = dir / "chosen";
    std::filesystem::create_directories(chosen);
    const std::filesystem::path target = chosen / "box";
    // The separator count is that of chosen, the folder that was picked; box itself is created
    // below it.
    ASSERT_EQ(engine.RecoverEntry(&root[0], target, CountPathSeparators(chosen.string())),
              kErrorSuccess);
    // Everything landed below target; nothing next to it or above it.
    size_t files = 0;
    std::string contents;
    // Walks the whole temp folder, not just target, so a file written outside target is found as
    // well; the image is skipped.
    for (const auto& f : std::filesystem::recursive_directory_iterator(dir.path())) {
        if (!f.is_regular_file() || f.path().filename() == "v.img") continue;
        const std::string inside = std::filesystem::weakly_canonical(f.path()).string();
        // weakly_canonical resolves "..", and the trailing separator makes the prefix test reject
        // a sibling whose name merely starts with box.
        const std::string root = std::filesystem::weakly_canonical(target).string() + "/";
        EXPECT_EQ(inside.rfind(root, 0), 0u) << f.path();
        ++files;
        const std::vector<uint8_t> b = test::ReadWholeFile(f.path());
        contents.append(b.begin(), b.end());
    }
    // escape.txt, both same.txt files and inner.txt: none is dropped.
    EXPECT_EQ(files, 4u);
    std::sort(contents.begin(), contents.end());
    // The bytes are sorted, so the check ignores which names the files got: '1', '2', 'e', 'i'.
    EXPECT_EQ(contents, "12ei");
}

TEST_F(NtfsModel, RecoveryTruncatesAnExistingLongerFile) {
    volume.PutRecord(
        {20, 0, 0, {FileNameAttribute(5, "t.txt"), ResidentAttribute(0x80, {'n', 'e', 'w'})}});
    OpenAndScan();
    const std::filesystem::path out = dir / "out" / "file.bin";
    std::filesystem::create_directories(out.parent_path());
    // A 5000-byte file already sits where Recover writes. Without truncation, 4997 'o' bytes would
    // follow the three new ones.
    test::WriteWholeFile(out, std::vector<uint8_t>(5000, 'o'));
    EXPECT_EQ(Recover(FindEntry(Root(), "t.txt")), std::vector<uint8_t>({'n', 'e', 'w'}));
}

TEST_F(NtfsModel, PreviewChoosesFileOrMemoryByExtension) {
    volume.PutRecord({20,
                      0,
                      0,
                      {FileNameAttribute(5, "report.docx"),
                       ResidentAttribute(0x80, std::vector<uint8_t>(300, 'd'))}});
    // The PNG signature, padded to 200 bytes.
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    png.resize(200, 'p');
    volume.PutRecord({21, 0, 0, {FileNameAttribute(5, "a.png"), ResidentAttribute(0x80, png)}});
    volume.PutRecord({22,
                      0,
                      0,
                      {FileNameAttribute(5, "song.wma"),
                       ResidentAttribute(0x80, std::vector<uint8_t>(100, 'w'))}});
    volume.PutRecord({23,
                      0,
                      0,
                      {FileNameAttribute(5, "notes.txt"),
                       NonResidentAttribute(0x80, EncodeRuns({{3, 900}}), 3000)}});
    const std::vector<uint8_t> notes = ClusterBytes(900, 3, 4);
    OpenAndScan();
    std::vector<ScanEntry> root = Root();
    // For each entry previewed through a file: the expected file in the scan log folder and its
    // size. The png comes out as tmp.jpg and the wma as tmp.avi.
    struct Case {
        const char* name;
        const char* file;
        size_t size;
    } cases[] = {{"report.docx", "report.docx", 300},
                 {"a.png", "tmp.jpg", 200},
                 {"song.wma", "tmp.avi", 100}};
    for (const Case& c : cases) {
        std::string path;
        uint8_t memory[16];
        // A 16-byte buffer, smaller than every file here. These types go to a file instead, and
        // capacity is set to 0.
        uint32_t capacity = sizeof memory;
        const ScanEntry e = FindEntry(root, c.name);
        ASSERT_EQ(engine.ExtractPreview(&e, &path, memory, &capacity, nullptr, nullptr),
                  kErrorSuccess);
        // ScanLogFolder is the fresh folder OpenAndScan began.
        EXPECT_EQ(std::filesystem::path(path), ScanLogFolder() / c.file) << c.name;
        EXPECT_EQ(std::filesystem::file_size(path), c.size);
        EXPECT_EQ(capacity, 0u);
    }
    std::string path;
    std::vector<uint8_t> memory(2000);
    // Only 1500 bytes of the 2000-byte buffer are offered, less than the 3000-byte file; capacity
    // comes back as the 1500 bytes copied.
    uint32_t capacity = 1500;
    int calls = 0;
    const ScanEntry e = FindEntry(root, "notes.txt");
    ASSERT_EQ(engine.ExtractPreview(
                  &e, &path, memory.data(), &capacity,
                  [](void* c, int32_t, int32_t) -> int32_t {
                      ++*static_cast<int*>(c);
                      return 0;
                  },
                  &calls),
              kErrorSuccess);
    // The text file is previewed into memory, so no file path is set.
    EXPECT_TRUE(path.empty());
    EXPECT_EQ(capacity, 1500u);
    EXPECT_TRUE(std::equal(memory.begin(), memory.begin() + 1500, notes.begin()));
    EXPECT_GE(calls, 1);
    capacity = 10;
    // A null entry is refused, and capacity is still zeroed.
    EXPECT_EQ(engine.ExtractPreview(nullptr, &path, memory.data(), &capacity, nullptr, nullptr),
              kErrorInvalidParameter);
    EXPECT_EQ(capacity, 0u);
}

class NtfsAllocation : public ::testing::Test {
protected:
    // 8 sectors per cluster, 4096 sectors: 512 clusters, a 64-byte bitmap.
    SyntheticVolume volume{512, 8, 4096};
    test::TempDir dir;
    CFastNtfsRecovery engine;
    // The bitmap goes into the first bytes of the volume's bitmap cluster, with the rest zeroed.
    // BuildAllocationMap is called after OpenImage.
    void OpenWithBitmap(const std::vector<uint8_t>& bitmap) {
        std::vector<uint8_t> cluster(volume.ClusterBytes(), 0);
        std::copy(bitmap.begin(), bitmap.end(), cluster.begin());
        volume.PutClusters(volume.BitmapCluster(), cluster);
        volume.Save(dir / "v.img");
        ASSERT_EQ(engine.OpenImage(dir / "v.img", 1), kErrorSuccess);
        ASSERT_EQ(engine.BuildAllocationMap(), kErrorSuccess);
    }
};

TEST_F(NtfsAllocation, NextFreeRegionSkipsUsedClustersAndMeasuresTheFreeRun) {
    // One bit per cluster, from the low bit up within each byte.
    std::vector<uint8_t> bitmap(64, 0);
    // 0x0F: clusters 0–3 used, 4–7 free.
    bitmap[0] = 0x0F;
    // 0x01: cluster 80 used.
    bitmap[10] = 0x01;
    // Clusters 88 onward are all used.
    std::fill(bitmap.begin() + 11, bitmap.end(), 0xFF);
    OpenWithBitmap(bitmap);
    uint64_t position = 0, length = 0;
    // Positions and lengths are in sectors, 8 per cluster, so the first free cluster, 4, is sector
    // 32.
    EXPECT_EQ(engine.NextFreeRegion(&position, &length), 1);
    EXPECT_EQ(position, 32u);
    // Clusters 4–7 plus the clusters of bytes 1–9 make 4 + 72 = 76 free clusters, 608 sectors, up
    // to cluster 80.
    EXPECT_EQ(length, (4u + 8 * 9) * 8);
    // Resumes at the region's end, sector 640, which is cluster 80.
    position += length;
    EXPECT_EQ(engine.NextFreeRegion(&position, &length), 1);
    EXPECT_EQ(position, 81u * 8);  // cluster 80 in use, 81 to 87 free
    EXPECT_EQ(length, 7u * 8);
    position += length;
    EXPECT_EQ(engine.NextFreeRegion(&position, &length), 1);
    // Everything from cluster 88 on is used, so the call returns 1 with length 0.
    EXPECT_EQ(length, 0u);  // used to the end
    position = 5000;
    EXPECT_EQ(engine.NextFreeRegion(&position, &length), 1);
    // A start past the 4096-sector volume is pulled back to its end.
    EXPECT_EQ(position, 4096u);
    EXPECT_EQ(length, 0u);
}

TEST_F(NtfsAllocation, FullyUsedBitmapHasNoFreeRegion) {
    OpenWithBitmap(std::vector<uint8_t>(64, 0xFF));
    // length starts at 7, so the check shows it is reset to 0 rather than left untouched.
    uint64_t position = 0, length = 7;
    EXPECT_EQ(engine.NextFreeRegion(&position, &length), 1);
    EXPECT_EQ(length, 0u);
}

TEST_F(NtfsAllocation, BitmapClaimingMoreThanTheVolumeIsBoundedByIt) {
    // A damaged $Bitmap: a second run of 2^40 clusters and a size of 2^60 bytes. The map holds
    // one bit per cluster of the volume, whatever the record claims.
    RecordSpec spec;
    // Record 6 is the NTFS $Bitmap record; flags 1 keep it in use.
    spec.number = 6;
    spec.flags = 1;
    spec.attributes = {
        FileNameAttribute(5, "$Bitmap"),
        NonResidentAttribute(0x80, EncodeRuns({{1, volume.BitmapCluster()}, {1ull << 40, 100}}),
                             1ull << 60)};
    volume.PutRecord(spec);
    std::vector<uint8_t> bitmap(64, 0xFF);
    bitmap[0] = 0x0F;
    // Only clusters 4–7 are free.
    OpenWithBitmap(bitmap);
    uint64_t position = 0, length = 0;
    EXPECT_EQ(engine.NextFreeRegion(&position, &length), 1);
    EXPECT_EQ(position, 32u);
    EXPECT_EQ(length, 4u * 8);
    // Sector 4000 is cluster 500, inside the last bitmap byte, which is all used.
    position = 4000;
    EXPECT_EQ(engine.NextFreeRegion(&position, &length), 1);
    EXPECT_EQ(length, 0u) << "nothing past the volume's 512 clusters";
}

}  // namespace
}  // namespace keldrin
