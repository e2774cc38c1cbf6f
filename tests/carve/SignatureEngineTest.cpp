// The signature scan engine driven directly, as the deep scan drives it: entries recorded per
// found file, the step over a file's extent, cancel, recovery and preview copies, reopening an
// earlier log, and a rescan whose new engine exists before the old one is destroyed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CarveSupport.h"
#include "FakeDeviceTree.h"
#include "Fixtures.h"
#include "ScopedEnv.h"
#include "engine/RecoveryNames.h"
#include "engine/ScanLogCatalogue.h"
#include "platform/AppPaths.h"
#include "platform/ByteOrder.h"
#include "platform/Errors.h"
#include "signature/CFileTypeRecovery.h"

namespace keldrin::test {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t kSourceId = 7;

// A JPEG start-of-image marker followed by a JFIF APP0 segment of declared length 16; it has no
// end marker, so on its own it only marks where a JPEG begins.
Bytes JpegStart() {
    return {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
}

// The offset counts bytes from the start of the image, not from a sector, so it relies on the
// image's sectors lying one after another in memory, as ImageBytes does too.
void Put(SectorImage& image, uint64_t offset, const std::string& text) {
    std::memcpy(image.Sector(0) + offset, text.data(), text.size());
}

// A PDF at the sector whose "%%EOF\n" ends `length` bytes in; with a boundary, a JPEG follows in
// the sector after its last one.
void LayPdf(SectorImage& image, uint64_t sector, uint64_t length, bool boundary = true) {
    // Sectors are taken as 512 bytes here whatever the image's own sector size, so callers use
    // 512-byte images.
    Put(image, sector * 512, "%PDF-1.4\n");
    // "%%EOF\n" is 6 bytes, so writing it at length - 6 makes the marker end exactly at `length`.
    Put(image, sector * 512 + length - 6, "%%EOF\n");
    // Rounding up gives the first sector past the PDF: for 3000 bytes at sector 10 that is 6
    // sectors (10–15), so the JPEG lands at 16.
    if (boundary) image.Place(sector + (length + 511) / 512, JpegStart());
}

// Reads straight across sector boundaries, so `length` need not be a multiple of 512.
Bytes ImageBytes(SectorImage& image, uint64_t sector, uint64_t length) {
    return Bytes(image.Sector(sector), image.Sector(sector) + length);
}

// Builds an entry by hand for recovery and preview calls that need no scan; snprintf cuts a name
// that is too long for the field.
ScanEntry MakeEntry(const char* name, uint64_t sector, uint64_t size) {
    ScanEntry e{};
    e.origin = kOriginSignature;
    e.entrySector = sector;
    e.size = size;
    std::snprintf(e.name, sizeof(e.name), "%s", name);
    return e;
}

// Holds the arguments of one copy or preview callback; the defaulted == lets whole vectors of
// calls be compared in one expectation.
struct CopyCall {
    int32_t percent;
    int32_t hundred;
    int32_t error;
    bool operator==(const CopyCall&) const = default;
};

struct Calls {
    std::vector<CopyCall> copy;
    int32_t answer = 0;  // what the progress callback answers
    int progressCalls = 0;
};

// Always answers 0, so copying is never stopped from here.
int32_t OnCopy(void* context, int32_t percent, int32_t hundred, int32_t error, const char*) {
    static_cast<Calls*>(context)->copy.push_back({percent, hundred, error});
    return 0;
}

// Each call is counted, and the answer is whatever the test put in `answer`, which lets a test
// stop an estimate after its first progress call.
int32_t OnProgress(void* context, int32_t, int32_t, int32_t, uint64_t, uint64_t, uint64_t,
                   int32_t) {
    auto* calls = static_cast<Calls*>(context);
    ++calls->progressCalls;
    return calls->answer;
}

// Stores 0 as the second value so preview calls fit the same CopyCall record as copy calls.
int32_t OnPreview(void* context, int32_t percent, int32_t error) {
    static_cast<Calls*>(context)->copy.push_back({percent, 0, error});
    return 0;
}

class SignatureEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fresh catalogue and log folder per test, so results from one test never show up in
        // another's store.
        ScanLogCatalogue::ResetForTesting();
        ScanLogCatalogue::GetCatalogue()->BeginNewLogFolder();
    }
    void TearDown() override {
        // The Calls object a test registers lives on that test's stack, so the shared context must
        // not keep pointing at its callback afterwards.
        GetSignatureContext().progress = nullptr;
        ScanLogCatalogue::ResetForTesting();
    }

    // Writes the image and opens the engine on it.
    void Open(CFileTypeRecovery& engine, SectorImage& image) {
        image.Open(dir_);
        // A log folder of its own, as every new scan gets.
        ScanLogCatalogue::GetCatalogue()->BeginNewLogFolder();
        ASSERT_EQ(engine.OpenImage(dir_ / "carve.img", kSourceId), 0);
    }

    // Offers the sector to the engine as the deep scan does.
    int32_t Feed(CFileTypeRecovery& engine, SectorImage& image, uint64_t sector, uint64_t* step,
                 uint64_t* found, const uint8_t* block = nullptr) {
        // The block defaults to the image's own sector; passing another block lets a test offer
        // content at a sector number the image does not hold.
        return engine.ProcessSector(512, block ? block : image.Sector(sector), 512, sector, sector,
                                    10000, -1, &engine.Device(), step, found);
    }

    // A null parent with 0 lists the root, where every found file is recorded.
    static std::vector<ScanEntry> Listed(CFileTypeRecovery& engine) {
        std::vector<ScanEntry> out;
        EXPECT_EQ(engine.ListChildren(nullptr, 0, out), 0);
        return out;
    }

    // Declared before home_ because members are built in declaration order and home_'s initializer
    // uses dir_.
    TempDir dir_;
    // XDG_DATA_HOME points into the temporary directory for the test's whole life.
    ScopedEnv home_{"XDG_DATA_HOME", (dir_ / "home").string()};
};

TEST_F(SignatureEngineTest, FoundFilesAreRecordedInRootNamedAfterTheirSector) {
    SectorImage image(2100, 512, 1);
    // An Excel workbook at 2048: a BIFF8 workbook in its first data sector, and FAT sector 1
    // (device sector 2050) with 8 entries in use, so 9 sectors with the header.
    Bytes header(512, 0);
    // The compound file signature that opens every OLE2 file.
    const uint8_t signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::memcpy(header.data(), signature, 8);
    // Sector shift 9 makes the file's sectors 512 bytes, the same as the device's.
    PutLe16(header.data() + 30, 9);
    PutLe32(header.data() + 44, 1);
    // The header's 109 FAT slots: the first names file sector 1, which is device sector 2050
    // because the header takes the first 512 bytes; the rest are unused.
    for (int i = 0; i < 109; ++i) PutLe32(header.data() + 76 + 4 * i, i == 0 ? 1 : 0xFFFFFFFF);
    image.Place(2048, header);
    // A BIFF8 BOF record: type 0x0809, length 16, version 0x0600.
    image.Place(2049, {0x09, 0x08, 0x10, 0x00, 0x00, 0x06});
    Bytes fat(512, 0xFF);
    // Entries 0–7 are in use and the rest stay 0xFFFFFFFF, so 8 data sectors plus the header give
    // 9 × 512 = 4608 bytes.
    for (int i = 0; i < 8; ++i) PutLe32(fat.data() + 4 * i, i + 2);
    image.Place(2050, fat);
    LayPdf(image, 10, 3000);
    CFileTypeRecovery engine;
    Open(engine, image);

    Bytes jpeg = JpegStart();
    jpeg.resize(512, 0);
    // found starts at 5 and ends at 8 after three files, showing the engine adds to it rather than
    // setting it.
    uint64_t found = 5;
    uint64_t step = 0;
    ASSERT_EQ(Feed(engine, image, 2048, &step, &found), 0);
    EXPECT_EQ(step, 1u);  // sized from its header: its inside is still examined
    ASSERT_EQ(Feed(engine, image, 10, &step, &found), 0);
    // The 3000-byte PDF ends at its own end before the JPEG at 16, and 3000 bytes round up to 6
    // sectors.
    EXPECT_EQ(step, 6u);
    // Far beyond this small device: the name is the sector all the same.
    ASSERT_EQ(Feed(engine, image, 123456, &step, &found, jpeg.data()), 0);
    EXPECT_EQ(found, 8u);
    EXPECT_EQ(engine.GetResultCount(), 3u);

    const std::vector<ScanEntry> listed = Listed(engine);
    ASSERT_EQ(listed.size(), 3u);
    struct Expected {
        const char* name;
        uint32_t id;
        uint64_t sector;
        uint64_t size;  // 0: not checked here
    };
    // Ids follow the order in which the files were fed.
    for (const Expected& x :
         {Expected{"2048.xls", 1, 2048, 9 * 512}, Expected{"10.pdf", 2, 10, 3000},
          Expected{"123456.jpg", 3, 123456, 0}}) {
        const ScanEntry* e = nullptr;
        for (const ScanEntry& l : listed) {
            if (std::string(l.name) == x.name) e = &l;
        }
        ASSERT_NE(e, nullptr) << x.name;
        EXPECT_EQ(e->sourceId, kSourceId);
        EXPECT_EQ(e->origin, uint32_t(kOriginSignature));
        EXPECT_EQ(e->isFolder, 0u);
        EXPECT_EQ(e->deleted, 0u);
        EXPECT_EQ(e->contentOk, 1u);
        EXPECT_EQ(e->id, x.id) << x.name;
        EXPECT_EQ(e->firstCluster, 0u);
        EXPECT_EQ(e->clusterSize, 0xFFFFFFFFu);
        EXPECT_EQ(e->created | e->accessed | e->modified, 0u);
        // The JPEG at 123456 has no bytes behind it on this device, so its size is left unchecked.
        if (x.size != 0) {
            EXPECT_EQ(e->size, x.size) << x.name;
        }
        EXPECT_EQ(e->dataStart, 0u);
        EXPECT_EQ(e->entrySector, x.sector);
        EXPECT_EQ(e->regionStart, 0u);
    }

    uint32_t count = 0;
    EXPECT_EQ(engine.ListSubtree(nullptr, 0, &count), 0);
    EXPECT_EQ(count, 3u);
    // Signature recovery has no folders: anything but the root lists nothing.
    std::vector<ScanEntry> none;
    // Asking for the children of a file, or with a non-zero second argument, lists nothing either
    // way.
    EXPECT_EQ(engine.ListChildren(&listed[0], 0, none), 0);
    EXPECT_EQ(engine.ListChildren(nullptr, 1, none), 0);
    EXPECT_TRUE(none.empty());
}

TEST_F(SignatureEngineTest, StepJumpsOverFileExceptKindsSizedFromHeader) {
    // 1000000 bytes round up to 1954 sectors, the step expected for kinds that end at a marker.
    constexpr uint64_t kSize = 1000000;
    struct Case {
        const char* name;
        std::function<void(SectorImage&)> lay;
        int32_t result;
        uint64_t size;
        uint64_t step;
    };
    const Case cases[] = {
        {"JpegEndingAtItsEoi",
         [](SectorImage& i) {
             // Only the planted EOI may match.
             for (uint64_t b = 0; b < kSize; ++b) {
                 // Any 0xFF byte in the random fill could start a false marker; turning each one
                 // into 0x7F leaves the planted EOI as the only marker in the file.
                 if (i.Sector(0)[b] == 0xFF) i.Sector(0)[b] = 0x7F;
             }
             i.Place(0, JpegStart());
             // Sector 1953 holds bytes 999936–1000447; zeroing it leaves the EOI at 999998
             // followed only by zeros, so it counts as a real end.
             i.Zero(kSize / 512, 1);
             i.Sector(0)[kSize - 2] = 0xFF;
             i.Sector(0)[kSize - 1] = 0xD9;
             // Another JPEG right after the first one's last sector bounds the estimate.
             i.Place((kSize + 511) / 512, JpegStart());
         },
         0, kSize, 1954},
        {"PdfEndingAtItsEof", [](SectorImage& i) { LayPdf(i, 0, kSize); }, 0, kSize, 1954},
        {"WavSizedFromRiffHeader",
         [](SectorImage& i) {
             Bytes h = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
             // The RIFF size field excludes the 8-byte RIFF header, so 999992 here means 1000000
             // bytes in all.
             PutLe32(h.data() + 4, kSize - 8);
             i.Place(0, h);
         },
         0, kSize, 1},
        {"CabinetSizedFromHeader",
         [](SectorImage& i) {
             Bytes h = {'M', 'S', 'C', 'F', 0, 0, 0, 0, 0, 0, 0, 0};
             // The cabinet header's total-size field at offset 8.
             PutLe32(h.data() + 8, kSize);
             i.Place(0, h);
         },
         0, kSize, 1},
        {"ProgramHeaderHasNoSizeRule",
         [](SectorImage& i) {
             Bytes h(512, 0);
             h[0] = 'M';
             h[1] = 'Z';
             // The MZ header points to the PE signature at offset 128; the characteristics field
             // at 22 marks an executable image.
             PutLe32(h.data() + 60, 128);
             std::memcpy(h.data() + 128, "PE\0\0", 4);
             PutLe16(h.data() + 128 + 22, 0x0002);
             i.Place(0, h);
         },
         kErrorInvalidParameter, 0, 77},
        {"UnrecognisedSector", [](SectorImage&) {}, kErrorInvalidParameter, 0, 77},
    };
    // Each case gets its own seed, so each image has different random fill.
    uint32_t seed = 20;
    for (const Case& c : cases) {
        SectorImage image(2000, 512, ++seed);
        c.lay(image);
        CFileTypeRecovery engine;
        Open(engine, image);
        // 77 is a value the engine must leave alone when it records nothing.
        uint64_t step = 77;
        uint64_t found = 0;
        EXPECT_EQ(Feed(engine, image, 0, &step, &found), c.result) << c.name;
        EXPECT_EQ(step, c.step) << c.name;
        const std::vector<ScanEntry> listed = Listed(engine);
        ASSERT_EQ(listed.size(), c.result == 0 ? 1u : 0u) << c.name;
        EXPECT_EQ(found, listed.size()) << c.name;
        if (c.result == 0) {
            EXPECT_EQ(listed[0].size, c.size) << c.name;
        }
    }
}

TEST_F(SignatureEngineTest, AnyNonZeroAnswerDuringEstimateRecordsNothing) {
    // Both the cancel code and a plain 1 must stop the estimate; 0 lets it finish.
    for (int32_t answer : {kCancelCode, 1, 0}) {
        SectorImage image(400, 512, 3);
        LayPdf(image, 0, 100000);
        CFileTypeRecovery engine;
        Open(engine, image);
        Calls calls;
        calls.answer = answer;
        engine.SetProgressCallback(OnProgress, OnCopy, &calls, 100);
        uint64_t step = 9;
        uint64_t found = 0;
        EXPECT_EQ(Feed(engine, image, 0, &step, &found), answer);
        // A non-zero answer stops at the first progress call, so only a finished estimate reaches
        // a second call.
        EXPECT_EQ(calls.progressCalls, answer == 0 ? 2 : 1) << answer;
        const uint64_t recorded = answer == 0 ? 1 : 0;
        EXPECT_EQ(Listed(engine).size(), recorded) << answer;
        EXPECT_EQ(found, recorded) << answer;
        // 100000 bytes round up to 196 sectors; when stopped, the 9 the test set stays.
        EXPECT_EQ(step, answer == 0 ? 196u : 9u) << answer;
    }
}

TEST_F(SignatureEngineTest, WithoutStoreNothingIsRecordedAndStoreErrorIsReturned) {
    // A file where the log folder should be: the store cannot be created.
    const std::filesystem::path folder = ScanLogCatalogue::GetCatalogue()->CurrentLogFolder();
    // The grandparent must exist so that a plain file can take the log folder's parent's place.
    std::filesystem::create_directories(folder.parent_path().parent_path());
    WriteWholeFile(folder.parent_path(), {1});
    SectorImage image(40, 512, 4);
    LayPdf(image, 0, 3000);
    CFileTypeRecovery engine;
    image.Open(dir_);
    // Its result is not checked: the image opens, but the store cannot be made.
    engine.OpenImage(dir_ / "carve.img", kSourceId);
    EXPECT_EQ(engine.Store(), nullptr);
    uint64_t step = 9;
    uint64_t found = 0;
    const int32_t rc = Feed(engine, image, 0, &step, &found);
    EXPECT_NE(rc, 0);
    EXPECT_NE(rc, kErrorInvalidParameter);  // the store's own error, not "not recognised"
    EXPECT_EQ(found, 0u);
    EXPECT_EQ(step, 9u);
    EXPECT_EQ(engine.GetResultCount(), 0u);
    // With no store there is nothing to attach a store callback to.
    EXPECT_EQ(engine.SetStoreCallback(nullptr, nullptr), kErrorInvalidParameter);
}

TEST_F(SignatureEngineTest, RecoveryWritesExactlyEntrySizeOverLongerFile) {
    SectorImage image(40, 512, 5);
    LayPdf(image, 5, 1000);
    CFileTypeRecovery engine;
    Open(engine, image);
    Calls calls;
    engine.SetProgressCallback(nullptr, OnCopy, &calls, 100);
    uint64_t step = 0, found = 0;
    ASSERT_EQ(Feed(engine, image, 5, &step, &found), 0);
    const std::vector<ScanEntry> listed = Listed(engine);
    ASSERT_EQ(listed.size(), 1u);
    ASSERT_EQ(listed[0].size, 1000u);

    const std::filesystem::path out = dir_ / "out" / "new" / "5.pdf";
    std::filesystem::create_directories(out.parent_path());
    // The target already holds 5000 bytes, so recovery must cut the file to the entry's 1000
    // rather than write over its start.
    WriteWholeFile(out, Bytes(5000, 'x'));
    EXPECT_EQ(engine.RecoverEntry(&listed[0], out, 0), 0);
    EXPECT_EQ(ReadWholeFile(out), ImageBytes(image, 5, 1000));
    EXPECT_EQ(calls.copy, (std::vector<CopyCall>{{100, 100, 0}}));

    // A folder that does not exist yet is made.
    calls.copy.clear();
    const std::filesystem::path deeper = dir_ / "out" / "a" / "b" / "5.pdf";
    EXPECT_EQ(engine.RecoverEntry(&listed[0], deeper, 0), 0);
    EXPECT_EQ(ReadWholeFile(deeper), ImageBytes(image, 5, 1000));
}

TEST_F(SignatureEngineTest, RecoveryFailuresAreReportedOnceMoreToCopyCallback) {
    SectorImage image(40, 512, 6);
    CFileTypeRecovery engine;
    Open(engine, image);
    Calls calls;
    engine.SetProgressCallback(nullptr, OnCopy, &calls, 100);
    const ScanEntry beyond = MakeEntry("90.pdf", 90, 1000);
    // Sector 90 lies past this 40-sector image, so the read fails.
    EXPECT_EQ(engine.RecoverEntry(&beyond, dir_ / "90.pdf", 0), kErrorReadFault);
    EXPECT_EQ(engine.RecoverEntry(nullptr, dir_ / "none.pdf", 0), kErrorInvalidParameter);
    // Each failure is also passed to the copy callback once, at 100 with its error code.
    EXPECT_EQ(calls.copy, (std::vector<CopyCall>{{100, 100, kErrorReadFault},
                                                 {100, 100, kErrorInvalidParameter}}));
}

TEST_F(SignatureEngineTest, FileEndingInDeviceLastChunkKeepsItsTail) {
    constexpr uint64_t kSectors = 300, kFirst = 150;
    // 150 × 512 - 10 = 76790 bytes, ending 10 bytes before the device ends.
    const uint64_t length = (kSectors - kFirst) * 512 - 10;  // more than one 64 KiB piece
    SectorImage image(kSectors, 512, 7);
    // No JPEG follows: it would lie past the device, so only the PDF's own end can bound it.
    LayPdf(image, kFirst, length, false);
    CFileTypeRecovery engine;
    Open(engine, image);
    uint64_t step = 0, found = 0;
    ASSERT_EQ(Feed(engine, image, kFirst, &step, &found), 0);
    const std::vector<ScanEntry> listed = Listed(engine);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].size, length);
    EXPECT_EQ(engine.RecoverEntry(&listed[0], dir_ / "tail.pdf", 0), 0);
    EXPECT_EQ(ReadWholeFile(dir_ / "tail.pdf"), ImageBytes(image, kFirst, length));
}

TEST_F(SignatureEngineTest, PreviewGoesToFileOrMemoryByExtension) {
    SectorImage image(40, 512, 8);
    CFileTypeRecovery engine;
    Open(engine, image);
    struct Case {
        const char* name;
        const char* file;  // in the ScanLog folder; null for memory mode
    };
    // A name from an earlier log is made safe by the rules every recovered name follows.
    const std::string unsafe = "../../up.pdf";
    const Case cases[] = {
        {"5000.jpg", "tmp.jpg"},   {"5000.mp3", "tmp.avi"}, {"5000.mts", "tmp.avi"},
        {"5000.pdf", "5000.pdf"},  {"5000.db", nullptr},    {"5000", nullptr},
        {unsafe.c_str(), nullptr},
    };
    for (const Case& c : cases) {
        const ScanEntry entry = MakeEntry(c.name, 5, 1500);
        std::string path;
        // The entry holds 1500 bytes but memory only 1000, so memory mode must stop at the
        // capacity.
        Bytes memory(1000, 0);
        uint32_t capacity = uint32_t(memory.size());
        Calls calls;
        EXPECT_EQ(engine.ExtractPreview(&entry, &path, memory.data(), &capacity, OnPreview, &calls),
                  0)
            << c.name;
        EXPECT_FALSE(calls.copy.empty()) << c.name;
        EXPECT_EQ(calls.copy.back(), (CopyCall{100, 0, 0})) << c.name;
        const std::string file =
            c.name == unsafe ? SafeFileName(unsafe) : std::string(c.file ? c.file : "");
        if (!file.empty()) {
            const std::filesystem::path written(path);
            // Whatever the entry's name holds, the preview file lands in the ScanLog folder.
            EXPECT_EQ(written.parent_path(), ScanLogFolder()) << c.name;
            EXPECT_EQ(written.filename(), file) << c.name;
            EXPECT_EQ(ReadWholeFile(written), ImageBytes(image, 5, 1500)) << c.name;
            // A preview written to a file puts nothing in memory, so capacity drops to 0.
            EXPECT_EQ(capacity, 0u) << c.name;
        } else {
            EXPECT_EQ(capacity, 1000u) << c.name;
            EXPECT_EQ(memory, ImageBytes(image, 5, 1000)) << c.name;
        }
    }
}

TEST_F(SignatureEngineTest, RescanEngineMadeBeforeOldOneIsDestroyedStillReadsAhead) {
    SectorImage image(400, 512, 9);
    LayPdf(image, 0, 3000);
    // At 100000 bytes this PDF needs reading far ahead of its first sector.
    LayPdf(image, 100, 100000);
    image.Open(dir_);
    auto first = std::make_unique<CFileTypeRecovery>();
    ASSERT_EQ(first->OpenImage(dir_ / "carve.img", kSourceId), 0);
    uint64_t step = 0, found = 0;
    ASSERT_EQ(Feed(*first, image, 0, &step, &found), 0);

    ScanLogCatalogue::GetCatalogue()->BeginNewLogFolder();
    auto second = std::make_unique<CFileTypeRecovery>();
    ASSERT_EQ(second->OpenImage(dir_ / "carve.img", kSourceId), 0);
    // The first engine is destroyed only after the second is open; the shared scratch buffer must
    // outlive it.
    first.reset();
    EXPECT_NE(GetSignatureContext().scratch, nullptr);
    ASSERT_EQ(Feed(*second, image, 100, &step, &found), 0);
    const std::vector<ScanEntry> listed = Listed(*second);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].size, 100000u);
}

TEST_F(SignatureEngineTest, ReopenedImageAttachesEarlierLog) {
    SectorImage image(40, 512, 10);
    LayPdf(image, 10, 3000);
    std::string logName;
    {
        CFileTypeRecovery engine;
        Open(engine, image);
        uint64_t step = 0, found = 0;
        ASSERT_EQ(Feed(engine, image, 10, &step, &found), 0);
        ASSERT_EQ(Listed(engine).size(), 1u);
        // The log name is read while the engine and its store still exist; the engine is destroyed
        // at the closing brace, before the reopen.
        logName = engine.Store()->MainPath().filename().string();
    }
    CFileTypeRecovery engine;
    // Reopening with 4096-byte sectors and source 3 still lists the entries from the log.
    EXPECT_EQ(engine.ReopenImage(4096, logName, 3, dir_ / "carve.img"), 0);
    EXPECT_EQ(engine.SectorSize(), 4096);
    const std::vector<ScanEntry> listed = Listed(engine);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_STREQ(listed[0].name, "10.pdf");
    // The log exists, but the image does not.
    EXPECT_EQ(engine.ReopenImage(512, logName, 3, dir_ / "missing.img"), kErrorFileNotFound);
}

TEST_F(SignatureEngineTest, ReopenedDiskAttachesEarlierLogAndRecoversThroughDisk) {
    SectorImage image(2100, 512, 11);
    LayPdf(image, 2058, 3000);
    image.Open(dir_);
    FakeDeviceTree tree;
    FakeDisk disk;
    disk.image = dir_ / "carve.img";
    tree.AddDisk("sdb", disk);

    std::string logName;
    {
        CFileTypeRecovery engine;
        ScanLogCatalogue::GetCatalogue()->BeginNewLogFolder();
        // The 2048 passed here shows up in the log name checked below.
        ASSERT_EQ(engine.OpenDisk(0, 2048, 52, kSourceId), 0);
        uint64_t step = 0, found = 0;
        ASSERT_EQ(Feed(engine, image, 2058, &step, &found), 0);
        ASSERT_EQ(Listed(engine).size(), 1u);
        logName = engine.Store()->MainPath().filename().string();
    }
    EXPECT_EQ(logName.rfind("File_Type_2048_", 0), 0u) << logName;

    CFileTypeRecovery engine;
    ASSERT_EQ(engine.ReopenDisk(512, 0, logName, kSourceId), 0);
    const std::vector<ScanEntry> listed = Listed(engine);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_STREQ(listed[0].name, "2058.pdf");
    // Recovery reads through the fake disk, which serves the same image file, so sector 2058 gives
    // the bytes laid there.
    EXPECT_EQ(engine.RecoverEntry(&listed[0], dir_ / "2058.pdf", 0), 0);
    EXPECT_EQ(ReadWholeFile(dir_ / "2058.pdf"), ImageBytes(image, 2058, 3000));
}

}  // namespace
}  // namespace keldrin::test
