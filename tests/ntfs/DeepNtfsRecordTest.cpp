// The deep NTFS scanner on byte-level records, where one field is the point: the sweep's
// predicate, the cluster-size estimate, placement through a fragmented MFT, malformed and
// repeated records, folders that are gone or are another record, attribute lists, and the
// state a resumed scan continues from.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "DeepSweep.h"
#include "Fixtures.h"
#include "SyntheticVolume.h"
#include "TempDir.h"
#include "engine/ScanLogCatalogue.h"
#include "ntfs/CFastNtfsRecovery.h"
#include "ntfs/CProfessionalNtfsRecovery.h"
#include "platform/ByteOrder.h"
#include "platform/Errors.h"

namespace keldrin {
namespace {

using test::FileNameAttribute;
using test::NonResidentAttribute;
using test::PatternBytes;
using test::RecordSpec;
using test::ResidentAttribute;
using Pass = CProfessionalNtfsRecovery::RecordPass;

TEST(DeepNtfsCandidate, RecordSizeComesFromTheRecord) {
    const std::vector<uint8_t> small =
        test::SyntheticVolume(512, 8, 8192).BuildRecord({40, 0, 0, {FileNameAttribute(5, "a")}});
    const std::vector<uint8_t> large =
        test::SyntheticVolume(4096, 1, 1024).BuildRecord({40, 0, 0, {FileNameAttribute(5, "a")}});
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        uint32_t sectorSize;
        uint32_t expected;  // 0: not a candidate
    };
    std::vector<Case> cases = {
        {"1024-byte record, 512-byte sectors", small, 512, 1024},
        {"4096-byte record read from 512-byte sectors", large, 512, 4096},
        {"4096-byte record, 4096-byte sectors", large, 4096, 4096},
        {"1024-byte record on 4096-byte sectors", small, 4096, 0},
    };
    auto patched = [&](std::vector<uint8_t> r, size_t at, std::vector<uint8_t> v) {
        std::copy(v.begin(), v.end(), r.begin() + at);
        return r;
    };
    cases.push_back({"allocated 2048", patched(small, 28, {0, 8, 0, 0}), 512, 0});
    cases.push_back({"in use past the record", patched(small, 24, {1, 4, 0, 0}), 512, 0});
    cases.push_back({"stride value differs", patched(small, 510, {9, 9}), 512, 0});
    cases.push_back(
        {"second stride differs, 4096-byte sectors", patched(large, 1022, {9, 9}), 4096, 0});
    cases.push_back({"no signature", patched(small, 0, {'B', 'A', 'A', 'D'}), 512, 0});
    for (const Case& c : cases) {
        uint32_t bytes = 0;
        EXPECT_EQ(IsNtfsCandidateRecord(c.bytes.data(), c.sectorSize, &bytes), c.expected != 0)
            << c.what;
        if (c.expected) {
            EXPECT_EQ(bytes, c.expected) << c.what;
        }
    }
}

TEST(DeepNtfsEstimate, SectorsPerClusterFromTheVolumeSize) {
    constexpr uint64_t kMiB = 1 << 20;
    struct Case {
        uint32_t bps;
        uint64_t bytes;
        uint32_t expected;
    } cases[] = {{512, 300 * kMiB, 1},  {512, 4096 * kMiB, 8}, {512, 5 * kMiB, 8},
                 {512, 7 * kMiB, 8},    {512, 600 * kMiB, 2},  {512, 1536 * kMiB, 4},
                 {4096, 300 * kMiB, 1}, {4096, 20 * kMiB, 8},  {4096, 5000 * kMiB, 2}};
    for (const Case& c : cases) {
        EXPECT_EQ(CProfessionalNtfsRecovery::DefaultSectorsPerCluster(c.bps, c.bytes / c.bps),
                  c.expected)
            << c.bps << " " << c.bytes;
    }
}

std::vector<uint8_t> DataWithAllocated(uint64_t allocated, const test::RunSpec& runs,
                                       uint64_t startVcn = 0) {
    std::vector<uint8_t> a =
        NonResidentAttribute(0x80, test::EncodeRuns(runs), allocated, startVcn);
    PutLe64(&a[40], allocated);
    return a;
}

TEST(DeepNtfsEstimate, RefinedOnlyByAnExactPowerOfTwoFromVcnZero) {
    test::TempDir dir;
    // 300 MiB of nothing: the estimate starts at one sector per cluster.
    ASSERT_TRUE(test::RunOrFail("truncate -s 300M " + test::ShellQuote((dir / "v.img").string())));
    test::SyntheticVolume shape(512, 8, 8192);
    struct Case {
        const char* what;
        std::vector<uint8_t> data;
        uint32_t expected;
    } cases[] = {
        {"40 KiB over 10 clusters", DataWithAllocated(40960, {{10, 100}}), 8},
        {"3 KiB clusters", DataWithAllocated(30720, {{10, 100}}), 1},
        {"not from VCN 0", DataWithAllocated(40960, {{10, 100}}, 4), 1},
        {"2 MiB clusters", DataWithAllocated(4 << 20, {{2, 100}}), 4096},
        {"4 MiB clusters", DataWithAllocated(8 << 20, {{2, 100}}), 1},
    };
    for (const Case& c : cases) {
        CProfessionalNtfsRecovery engine;
        ASSERT_EQ(engine.OpenImage(dir / "v.img", 1), kErrorSuccess);
        ScanLogCatalogue::GetCatalogue()->BeginNewLogFolder();
        ASSERT_EQ(engine.OpenDeepStore(nullptr), kErrorSuccess);
        EXPECT_EQ(engine.SectorsPerClusterEstimate(), 1u);
        const std::vector<uint8_t> record =
            shape.BuildRecord({40, 1, 0, {FileNameAttribute(5, "f.bin"), c.data}});
        EXPECT_EQ(engine.ProcessFoundRecord(record.data(), 1024, 2000, Pass::kSweep, 0),
                  kErrorSuccess);
        EXPECT_EQ(engine.SectorsPerClusterEstimate(), c.expected) << c.what;
    }
}

// Every entry by path.
void Walk(CProfessionalNtfsRecovery& engine, const ScanEntry* folder, uint32_t keyHigh,
          const std::string& prefix, std::map<std::string, ScanEntry>& out) {
    std::vector<ScanEntry> children;
    ASSERT_EQ(engine.ListChildren(folder, keyHigh, children), kErrorSuccess);
    for (const ScanEntry& c : children) {
        out.emplace(prefix + c.name, c);
        if (c.isFolder && keyHigh < 32) Walk(engine, &c, keyHigh + 1, prefix + c.name + "/", out);
    }
}

struct CopyReport {
    int32_t percent, hundred, error;
};

class DeepNtfsSynthetic : public ::testing::Test {
protected:
    // 4 MiB, 8 sectors per cluster; the MFT in two runs (records 16 on lie at cluster 512).
    void SetUp() override {
        resident_ = PatternBytes(300, 1);
        spread_ = PatternBytes(9000, 2);
        v_.PutRecord({30, 3, 0, {FileNameAttribute(5, "Dir")}});
        v_.PutRecord(
            {40, 0, 0, {FileNameAttribute(30, "a.txt"), ResidentAttribute(0x80, resident_)}});
        v_.PutClusters(700, spread_);
        v_.PutRecord({41,
                      0,
                      0,
                      {FileNameAttribute(30, "b.bin"),
                       NonResidentAttribute(0x80, test::EncodeRuns({{3, 700}}), spread_.size())}});
        // A folder whose record is now another one's: its own number says 33.
        std::vector<uint8_t> other = v_.BuildRecord({33, 3, 0, {FileNameAttribute(5, "Other")}});
        v_.PutRawRecord(32, other);
        v_.PutRecord(
            {42, 0, 0, {FileNameAttribute(32, "c.txt"), ResidentAttribute(0x80, resident_)}});
        // A parent far beyond the medium: its record cannot be read.
        v_.PutRecord(
            {43, 0, 0, {FileNameAttribute(900000, "d.txt"), ResidentAttribute(0x80, resident_)}});
        // Data behind an attribute list.
        v_.PutRecord({44,
                      0,
                      0,
                      {ResidentAttribute(0x20, test::AttributeListEntry(0x80, 45, 0)),
                       FileNameAttribute(5, "listed.bin", 3, 5000)}});
        // Names that would lead out of the destination, and a folder that is its own parent.
        v_.PutRecord(
            {47,
             0,
             0,
             {FileNameAttribute(30, "../../escape.txt"), ResidentAttribute(0x80, resident_)}});
        v_.PutRecord({34, 3, 0, {FileNameAttribute(34, "Loop")}});
        v_.PutRecord(
            {48, 0, 0, {FileNameAttribute(34, "inside.txt"), ResidentAttribute(0x80, resident_)}});
        // Bytes in use beyond the record.
        std::vector<uint8_t> bad = v_.BuildRecord({46, 0, 0, {FileNameAttribute(5, "bad.txt")}});
        PutLe32(&bad[24], 2048);
        v_.PutRawRecord(46, bad);
        v_.Save(dir_ / "v.img");
    }
    void Open(CProfessionalNtfsRecovery& engine) {
        ASSERT_EQ(engine.OpenImage(dir_ / "v.img", 1), kErrorSuccess);
        ScanLogCatalogue::GetCatalogue()->BeginNewLogFolder();
        ASSERT_EQ(engine.OpenDeepStore(nullptr), kErrorSuccess);
    }
    test::TempDir dir_;
    test::SyntheticVolume v_{512, 8, 8192};
    std::vector<uint8_t> resident_, spread_;
};

TEST_F(DeepNtfsSynthetic, FoldersPlacementAndFailures) {
    CProfessionalNtfsRecovery engine;
    Open(engine);
    std::vector<CopyReport> reports;
    engine.SetProgressCallback(
        nullptr,
        [](void* c, int32_t percent, int32_t hundred, int32_t error, const char*) -> int32_t {
            static_cast<std::vector<CopyReport>*>(c)->push_back({percent, hundred, error});
            return 0;
        },
        &reports, 100);
    const test::SweepCounts counts = test::SweepImage(engine, dir_ / "v.img");
    // The unreadable folder ends as a lost folder and its error is the pass's result.
    EXPECT_EQ(counts.folderPass, kErrorReadFault);
    std::map<std::string, ScanEntry> found;
    Walk(engine, nullptr, 0, "", found);
    std::set<std::string> paths;
    for (const auto& [path, entry] : found) paths.insert(path);
    const std::set<std::string> expected = {"Dir",
                                            "Dir/a.txt",
                                            "Dir/b.bin",
                                            "LostFolder32",
                                            "LostFolder32/c.txt",
                                            "LostFolder900000",
                                            "LostFolder900000/d.txt",
                                            "listed.bin",
                                            "Dir/../../escape.txt",
                                            "Loop",
                                            "Loop/inside.txt"};
    EXPECT_EQ(paths, expected);
    // Records 41 on lie in the MFT's second run: placed through the boot sector's MFT.
    EXPECT_EQ(found["Dir/b.bin"].entrySector, v_.RecordOffset(41) / 512);
    EXPECT_EQ(found["Dir/b.bin"].clusterSize, 4096u);

    const std::filesystem::path out = dir_ / "out";
    ASSERT_EQ(engine.RecoverEntry(&found["Dir/b.bin"], out / "b.bin", 0), kErrorSuccess);
    EXPECT_EQ(test::ReadWholeFile(out / "b.bin"), spread_);
    ASSERT_EQ(engine.RecoverEntry(&found["Dir/a.txt"], out / "a.txt", 0), kErrorSuccess);
    EXPECT_EQ(test::ReadWholeFile(out / "a.txt"), resident_);
    EXPECT_EQ(engine.FirstDataByte(found["Dir/b.bin"]), 700u * 4096u);
    // Preview into memory reads the same bytes, up to the room given.
    std::vector<uint8_t> memory(5000);
    uint32_t capacity = uint32_t(memory.size());
    ASSERT_EQ(engine.ExtractPreview(&found["Dir/b.bin"], nullptr, memory.data(), &capacity, nullptr,
                                    nullptr),
              kErrorSuccess);
    EXPECT_EQ(capacity, 5000u);
    EXPECT_TRUE(std::equal(memory.begin(), memory.end(), spread_.begin()));

    // Whole folders: names from the medium stay inside the destination, and a folder that is
    // its own parent is written once.
    ASSERT_EQ(engine.RecoverEntry(&found["Dir"], out / "tree" / "Dir", 0), kErrorSuccess);
    ASSERT_EQ(engine.RecoverEntry(&found["Loop"], out / "tree" / "Loop", 0), kErrorSuccess);
    std::vector<std::string> written;
    for (const auto& f : std::filesystem::recursive_directory_iterator(dir_.path())) {
        if (f.is_regular_file()) written.push_back(f.path().lexically_relative(dir_.path()));
    }
    std::vector<std::string> inTree;
    for (const std::string& w : written) {
        if (w.rfind("out/tree/", 0) == 0) inTree.push_back(w.substr(9));
        // Only the copy inside the recovered folder may carry the hostile name.
        if (w.find("escape") != std::string::npos) {
            EXPECT_EQ(w.rfind("out/tree/Dir/", 0), 0u) << w << " lies outside its folder";
        }
    }
    std::sort(inTree.begin(), inTree.end());
    EXPECT_EQ(inTree.size(), 4u) << ::testing::PrintToString(inTree);
    for (const char* want : {"Dir/a.txt", "Dir/b.bin", "Loop/inside.txt"}) {
        EXPECT_EQ(std::count(inTree.begin(), inTree.end(), want), 1) << want;
    }
    EXPECT_EQ(engine.FirstDataByte(found["Dir/a.txt"]), UINT64_MAX);

    // An attribute list keeps the data out of reach: the content check lets it be, recovery
    // fails with 31, the code the copy-progress callback hears too.
    EXPECT_EQ(found["listed.bin"].contentOk, 1u);
    reports.clear();
    EXPECT_EQ(engine.RecoverEntry(&found["listed.bin"], out / "listed.bin", 0), kErrorGenFailure);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().percent, 100);
    EXPECT_EQ(reports.back().error, kErrorGenFailure);
}

TEST_F(DeepNtfsSynthetic, RecordsAreReadNeverWrittenAndListedOnce) {
    CProfessionalNtfsRecovery engine;
    Open(engine);
    const std::vector<uint8_t> image = test::ReadWholeFile(dir_ / "v.img");
    const uint64_t at = v_.RecordOffset(40);
    std::vector<uint8_t> record(image.begin() + at, image.begin() + at + 1024);
    const std::vector<uint8_t> before = record;
    EXPECT_EQ(engine.ProcessFoundRecord(record.data(), 1024, at / 512, Pass::kSweep, 0),
              kErrorSuccess);
    EXPECT_EQ(record, before) << "fixups go to a copy";
    EXPECT_EQ(engine.GetResultCount(), 1u);
    EXPECT_EQ(engine.ProcessFoundRecord(record.data(), 1024, at / 512, Pass::kSweep, 0),
              kErrorSuccess);
    EXPECT_EQ(engine.GetResultCount(), 1u) << "a record met twice is listed once";

    const uint64_t badAt = v_.RecordOffset(46);
    EXPECT_EQ(engine.ProcessFoundRecord(image.data() + badAt, 1024, badAt / 512, Pass::kSweep, 0),
              kErrorInvalidParameter);
    std::vector<uint8_t> notFile(1024, 0);
    EXPECT_EQ(engine.ProcessFoundRecord(notFile.data(), 1024, badAt / 512 + 2, Pass::kSweep, 0),
              kNtfsNotFileRecord);
    const uint64_t dirAt = v_.RecordOffset(30);
    EXPECT_EQ(engine.ProcessFoundRecord(image.data() + dirAt, 1024, dirAt / 512, Pass::kSweep, 0),
              kErrorSuccess);
    EXPECT_EQ(engine.GetResultCount(), 1u) << "folders are left to the folder pass";

    // A record number that would put record 0 before the volume: no placement, so no folder
    // chain is read for it and it is listed at the top level.
    std::vector<uint8_t> far = record;
    PutLe32(&far[44], 1000000);
    EXPECT_EQ(engine.ProcessFoundRecord(far.data(), 1024, dirAt / 512 + 64, Pass::kSweep, 0),
              kErrorSuccess);
    std::vector<ScanEntry> top;
    ASSERT_EQ(engine.ListChildren(nullptr, 0, top), kErrorSuccess);
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(top[0].firstCluster, 1000000u);
    EXPECT_EQ(engine.RunFolderPass(), kErrorSuccess);
}

TEST_F(DeepNtfsSynthetic, AResumedScanContinuesItsStoreAndState) {
    const std::filesystem::path state = dir_ / "ntfs.state";
    const uint64_t half = v_.RecordOffset(42) / 512;
    std::string logName;
    {
        CProfessionalNtfsRecovery engine;
        Open(engine);
        test::SweepImage(engine, dir_ / "v.img", 0, half, false);
        ASSERT_EQ(engine.FlushLog(), kErrorSuccess);
        ASSERT_EQ(engine.SaveState(state), kErrorSuccess);
        logName = engine.LogName();
    }
    CProfessionalNtfsRecovery engine;
    ASSERT_EQ(engine.OpenImage(dir_ / "v.img", 1), kErrorSuccess);
    ASSERT_EQ(engine.OpenDeepStore(logName.c_str()), kErrorSuccess);
    ASSERT_EQ(engine.LoadState(state), kErrorSuccess);
    // The resumed sweep starts a little before where the first one stopped.
    test::SweepImage(engine, dir_ / "v.img", half - 8);
    std::map<std::string, ScanEntry> found;
    Walk(engine, nullptr, 0, "", found);
    EXPECT_TRUE(found.count("Dir/a.txt"));
    EXPECT_TRUE(found.count("Dir/b.bin"));
    EXPECT_TRUE(found.count("LostFolder32/c.txt"));
    EXPECT_EQ(found.count("Dir"), 1u);
    std::vector<ScanEntry> all;
    engine.SearchEntries("*.txt|*.bin", all);
    EXPECT_EQ(all.size(), 7u) << "nothing listed twice";

    // A damaged or truncated state is refused and changes nothing.
    std::vector<uint8_t> bytes = test::ReadWholeFile(state);
    for (size_t at : {size_t(0), size_t(12), bytes.size() / 2, bytes.size() - 1}) {
        std::vector<uint8_t> flipped = bytes;
        flipped[at] ^= 0x40;
        test::WriteWholeFile(dir_ / "bad.state", flipped);
        EXPECT_EQ(engine.LoadState(dir_ / "bad.state"), kErrorInvalidParameter) << at;
    }
    bytes.resize(bytes.size() - 9);
    test::WriteWholeFile(dir_ / "bad.state", bytes);
    EXPECT_EQ(engine.LoadState(dir_ / "bad.state"), kErrorInvalidParameter);
    EXPECT_NE(engine.LoadState(dir_ / "missing.state"), kErrorSuccess);
}

TEST(FastNtfsRecovery, ARecordGoneBeforeRecoveryIsReportedAsAFailure) {
    // The file's record changes between scan and recovery: the caller and the copy-progress
    // callback hear the same system code (the recovery window shows it as text), instead of an
    // empty file counted neither done nor failed or a record primitive's own negative code.
    struct Case {
        const char* what;
        bool zeroed;  // else the record stays, without its data attribute
        int32_t error;
    };
    const Case cases[] = {
        {"record overwritten", true, kErrorReadFault},
        {"data attribute gone", false, kErrorGenFailure},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        test::SyntheticVolume v(512, 8, 8192);
        v.PutRecord(
            {40,
             0,
             0,
             {FileNameAttribute(5, "a.txt"), ResidentAttribute(0x80, PatternBytes(300, 1))}});
        v.Save(dir / "v.img");
        CFastNtfsRecovery engine;
        ASSERT_EQ(engine.OpenImage(dir / "v.img", 1), kErrorSuccess);
        ScanLogCatalogue::GetCatalogue()->BeginNewLogFolder();
        ASSERT_EQ(engine.Scan(nullptr), kErrorSuccess);
        std::vector<ScanEntry> found;
        engine.SearchEntries("*.txt", found);
        ASSERT_EQ(found.size(), 1u);
        if (c.zeroed) {
            v.PutRawRecord(40, std::vector<uint8_t>(1024, 0));
        } else {
            v.PutRecord({40, 0, 0, {FileNameAttribute(5, "a.txt")}});
        }
        v.Save(dir / "v.img");
        std::vector<CopyReport> reports;
        engine.SetProgressCallback(
            nullptr,
            [](void* c, int32_t percent, int32_t hundred, int32_t error, const char*) -> int32_t {
                static_cast<std::vector<CopyReport>*>(c)->push_back({percent, hundred, error});
                return 0;
            },
            &reports, 100);
        const int32_t result = engine.RecoverEntry(&found[0], dir / "a.txt", 0);
        EXPECT_EQ(result, c.error);
        EXPECT_EQ(ErrorMessage(result).rfind("Unknown error", 0), std::string::npos)
            << ErrorMessage(result);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].percent, 100);
        EXPECT_EQ(reports[0].hundred, 100);
        EXPECT_EQ(reports[0].error, c.error);
        // A preview of it fails the same way, in file and in memory mode.
        std::string previewPath;
        uint32_t capacity = 0;
        EXPECT_EQ(
            engine.ExtractPreview(&found[0], &previewPath, nullptr, &capacity, nullptr, nullptr),
            c.error);
        EXPECT_TRUE(previewPath.empty());
        std::vector<uint8_t> memory(4096);
        capacity = uint32_t(memory.size());
        EXPECT_EQ(
            engine.ExtractPreview(&found[0], nullptr, memory.data(), &capacity, nullptr, nullptr),
            c.error);
    }
}

}  // namespace
}  // namespace keldrin
