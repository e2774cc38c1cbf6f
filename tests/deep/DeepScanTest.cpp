// The deep scan of a region with no file system: the whole region read, every picture carved
// whole (also across the sweep's reads), progress up to 99 % before the final 100 %, and a second
// scan of the finished region reading nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "DeepFixture.h"
#include "FatFixture.h"
#include "Fixtures.h"
#include "engine/Factory.h"
#include "engine/ScanLogCatalogue.h"
#include "engine/ScanStore.h"
#include "platform/Errors.h"
#include "storage/SectorDeviceTesting.h"

namespace keldrin::test {
namespace {

// The tests compare the report's sectorsTotal and sectorsScanned against this count, and every
// placed picture and the cut-back test's appended names assume files sit below it; 16384 × 512
// bytes is 8,388,608.
constexpr uint64_t kImageSectors = 16384;  // 8 MiB: four of the sweep's 1 MiB reads

// Pictures at sectors chosen around the sweep's read edges (every 2048 sectors).
std::vector<PlacedFile> Pictures() {
    // Each entry is a start sector, the picture's bytes and its extension; sectors 2000 and 4090
    // sit just before the 2048 and 4096 read edges and 16000 near the image's end, so the carver
    // must join bytes across separate reads.
    return {
        {100, MakePicture("jpg", 1, 120, 90), "jpg"},
        {2000, MakePicture("jpg", 2, 400, 300), "jpg"},  // runs over the first read's end
        {4090, MakePicture("png", 3, 200, 150), "png"},
        {9001, MakePicture("gif", 4, 160, 120), "gif"},
        {16000, MakePicture("png", 5, 40, 30), "png"},
    };
}

using DeepNoFileSystem = DeepTest;

// One uninterrupted scan of a region with no file system, checked three ways: the report's sector
// counts, the set of carved names and their bytes, and the order of the progress reports.
TEST_F(DeepNoFileSystem, WholeRegionIsReadAndEveryPictureCarvedWhole) {
    const std::vector<PlacedFile> files = Pictures();
    const auto image = dir_ / "card.img";
    WriteImage(image, kImageSectors, files);

    DeepEngine engine = OpenDeep(image);
    ASSERT_NE(engine.deep, nullptr);
    // A freshly written image has no catalogue record to continue, unlike the second-scan test
    // below.
    EXPECT_FALSE(engine->EarlierScanFound());
    ProgressLog progress;
    engine->SetProgressInterval(0);
    engine->SetProgressCallback(&ProgressLog::Callback, nullptr, &progress, 100);
    ASSERT_EQ(engine->Scan(nullptr), 0);

    const DeepScanReport& report = engine->Report();
    // With no file system there is no allocation map to skip used space by, so all 16384 sectors
    // must be counted as scanned.
    EXPECT_FALSE(report.usedAllocationMap);
    EXPECT_EQ(report.sectorsTotal, kImageSectors);
    EXPECT_EQ(report.sectorsScanned, kImageSectors);
    EXPECT_TRUE(report.complete);

    // Comparing the whole sorted name list catches both a missing picture and an extra or doubly
    // carved one; expected is sorted so its order matches the names NamesOf takes from the map.
    std::map<std::string, ScanEntry> found = SearchAll(*engine.deep);
    std::vector<std::string> expected;
    for (const PlacedFile& f : files) expected.push_back(CarvedName(f));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(NamesOf(found), expected);
    for (const PlacedFile& f : files) {
        auto entry = found.find(CarvedName(f));
        // The name comparison above has already failed for a missing picture; skipping avoids
        // dereferencing end().
        if (entry == found.end()) continue;
        EXPECT_EQ(entry->second.origin, kOriginSignature);
        // Byte equality here is what proves the picture at sector 2000, which runs over the first
        // read's end, was joined across two sweep reads.
        EXPECT_EQ(RecoverBytes(*engine.deep, entry->second, dir_ / CarvedName(f)), f.bytes)
            << CarvedName(f);
    }

    // Percent never goes back, reaches 110 * 90 / 100 = 99 during the sweep, then 100 at the end.
    ASSERT_GE(progress.calls.size(), 3u);
    // Starting below zero lets the first counted report pass the not-going-back check whatever its
    // percent.
    int last = -1;
    // The last report is left out here because it is the final 100 %, checked on its own below.
    for (size_t i = 0; i + 1 < progress.calls.size(); ++i) {
        const ProgressRecord& p = progress.calls[i];
        if (p.total == 0) continue;  // the fast phase's or a size rule's own reports
        // Integer division truncates, so for example 50 units at scale 90 give 4500 / 100 = 45.
        const int percent = p.units * p.scale / 100;
        EXPECT_GE(percent, last);
        last = percent;
    }
    // The highest sweep percent is 99, so only the final report may say 100.
    EXPECT_EQ(last, 99);
    EXPECT_EQ(progress.calls.back().units, 100);
    EXPECT_EQ(progress.calls.back().scale, 100);
}

// A second engine opened on an unchanged, fully scanned image must continue from the first scan's
// log folder without touching the medium.
TEST_F(DeepNoFileSystem, SecondScanOfAFinishedRegionReadsNothingAndListsTheSame) {
    const std::vector<PlacedFile> files = Pictures();
    const auto image = dir_ / "card.img";
    WriteImage(image, kImageSectors, files);
    std::vector<std::string> first;
    std::filesystem::path folder;
    {
        DeepEngine engine = OpenDeep(image);
        ASSERT_EQ(engine->Scan(nullptr), 0);
        first = NamesOf(SearchAll(*engine.deep));
        folder = engine->Report().logFolder;
    }
    DeepEngine again = OpenDeep(image);
    ASSERT_TRUE(again->EarlierScanFound());
    EXPECT_EQ(again->EarlierScanFolder(), folder);
    // Any read of the medium would now fail as a pulled card's does.
    ReadFaults gone;
    gone.vanishAfterCalls = 0;
    SetReadFaultsForTesting(&gone);
    ASSERT_EQ(again->Scan(nullptr), 0);
    EXPECT_EQ(ReadCallsSinceFaultsSet(), 0);
    // The fault setting is global to the sector device, so it is cleared before the listing checks
    // and before later tests run.
    SetReadFaultsForTesting(nullptr);
    EXPECT_TRUE(again->Report().resumed);
    EXPECT_EQ(again->Report().logFolder, folder);
    EXPECT_EQ(NamesOf(SearchAll(*again.deep)), first);
    // The root lists as many entries as the search found, since carved files have no folders above
    // them.
    EXPECT_EQ(RootNames(*again.deep).size(), first.size());
}

// The store callback gets a rising percent while the search walks its stores; a nonzero answer
// stops the search.
TEST_F(DeepNoFileSystem, SearchReportsOverTheFourStoresAndStopsWhenTold) {
    const std::vector<PlacedFile> files = Pictures();
    const auto image = dir_ / "card.img";
    WriteImage(image, kImageSectors, files);
    DeepEngine engine = OpenDeep(image);
    ASSERT_EQ(engine->Scan(nullptr), 0);
    struct Log {
        std::vector<int32_t> percents;
        int32_t answer = 0;
    };
    // The lambda captures nothing so it converts to the plain function pointer SetStoreCallback
    // takes; the context carries the log.
    auto callback = [](void* context, int32_t percent) {
        auto* log = static_cast<Log*>(context);
        log->percents.push_back(percent);
        return log->answer;
    };
    Log going;
    engine->SetStoreCallback(callback, &going);
    std::vector<ScanEntry> found;
    EXPECT_EQ(engine->SearchEntries("*.jpg|*.png|*.gif", found), 1);
    EXPECT_EQ(found.size(), files.size());
    ASSERT_FALSE(going.percents.empty());
    EXPECT_TRUE(std::is_sorted(going.percents.begin(), going.percents.end()));
    EXPECT_LE(going.percents.back(), 100);
    EXPECT_GE(going.percents.back(), 75) << "the carved files' store is the last quarter";

    // Answering 1 at the first report must end the search at once, leaving exactly one report and
    // no entries.
    Log stopping;
    stopping.answer = 1;
    engine->SetStoreCallback(callback, &stopping);
    found.clear();
    engine->SearchEntries("*.jpg|*.png|*.gif", found);
    EXPECT_EQ(stopping.percents.size(), 1u);
    EXPECT_TRUE(found.empty());
}

// A scan cancelled twice and then finished in a third session must list the same rows as one
// uninterrupted scan of the same image.
TEST_F(DeepNoFileSystem, ScanCancelledTwiceAndContinuedListsWhatAnUninterruptedOneLists) {
    std::vector<PlacedFile> files = Pictures();
    // Eight more PNGs at sectors 5000, 5500, … 8500 bring the count to 13, so files keep being
    // found between the cancellations.
    for (int i = 0; i < 8; ++i) {
        files.push_back({uint64_t(5000 + i * 500), MakePicture("png", 20 + i, 64, 48), "png"});
    }
    const auto image = dir_ / "card.img";
    WriteImage(image, kImageSectors, files);

    // Each row holds name, size, origin and entry sector; SearchAll returns a map, so rows come in
    // name order and two listings compare with ==.
    auto entriesOf = [](IFileRecoveryParse& engine) {
        std::vector<std::tuple<std::string, uint64_t, uint32_t, uint64_t>> rows;
        for (const auto& [name, e] : SearchAll(engine)) {
            rows.emplace_back(name, e.size, e.origin, e.entrySector);
        }
        return rows;
    };
    decltype(entriesOf(std::declval<IFileRecoveryParse&>())) whole;
    {
        DeepEngine engine = OpenDeep(image);
        ASSERT_EQ(engine->Scan(nullptr), 0);
        whole = entriesOf(*engine.deep);
        ASSERT_EQ(whole.size(), files.size());
    }

    // The uninterrupted scan above left a finished record for this image; a fresh catalogue makes
    // the first round start anew instead of resuming it.
    UseFreshCatalogue();
    uint64_t filesAtStop = 0;
    for (int round = 0; round < 2; ++round) {
        DeepEngine engine = OpenDeep(image);
        // Round 0 starts fresh; round 1 must find and continue round 0's record.
        EXPECT_EQ(engine->EarlierScanFound(), round == 1);
        ProgressLog progress;
        progress.cancelAt = 3;
        engine->SetProgressInterval(0);
        // A checkpoint interval of 0 lets the record written at the cancellation hold the progress
        // actually reached.
        engine->SetCheckpointInterval(0);
        engine->SetProgressCallback(&ProgressLog::Callback, nullptr, &progress, 100);
        ASSERT_EQ(engine->Scan(nullptr), kCancelCode) << round;
        EXPECT_FALSE(engine->Report().complete);
        // The newest record in the catalogue is the one this round's cancellation left.
        const ScanLogRecord& record = ScanLogCatalogue::GetCatalogue()->Records().back();
        EXPECT_NE(record.progress.regionLength, 0u);
        EXPECT_GE(record.progress.filesFound, filesAtStop) << "the count goes on from the record";
        filesAtStop = record.progress.filesFound;
    }
    DeepEngine engine = OpenDeep(image);
    ASSERT_TRUE(engine->EarlierScanFound());
    ProgressLog progress;
    engine->SetProgressInterval(0);
    engine->SetProgressCallback(&ProgressLog::Callback, nullptr, &progress, 100);
    ASSERT_EQ(engine->Scan(nullptr), 0);
    EXPECT_TRUE(engine->Report().complete);
    EXPECT_EQ(entriesOf(*engine.deep), whole);
    ASSERT_GE(progress.calls.size(), 2u);
    // The report before the final one carries the file count, which must reach all 13 even though
    // it was built across three sessions.
    EXPECT_EQ(progress.calls[progress.calls.size() - 2].files, files.size());
    // Ids stay unique across the sessions: each names its own record.
    std::set<uint32_t> ids;
    // insert returns false for an id already seen, so any id reused by a later session fails here.
    for (const auto& [name, e] : SearchAll(*engine.deep)) EXPECT_TRUE(ids.insert(e.id).second);
}

TEST_F(DeepNoFileSystem, WhatAScanWroteAfterItsLastCheckpointIsCutBackWhenItContinues) {
    const std::vector<PlacedFile> files = Pictures();
    const auto image = dir_ / "card.img";
    WriteImage(image, kImageSectors, files);
    std::filesystem::path folder;
    {
        DeepEngine engine = OpenDeep(image);
        ProgressLog progress;
        // Cancelling at the second report leaves a record and a log folder partway through the
        // sweep.
        progress.cancelAt = 2;
        engine->SetProgressInterval(0);
        engine->SetProgressCallback(&ProgressLog::Callback, nullptr, &progress, 100);
        ASSERT_EQ(engine->Scan(nullptr), kCancelCode);
        folder = engine->Report().logFolder;
    }
    // A later session that died before its next checkpoint: records past the recorded count.
    std::string signatureLog;
    ASSERT_EQ(FindLogFile(kFileTypeLogPrefix, &signatureLog, folder), 0);
    // The catalogue is pointed at the cancelled scan's folder before the store is reopened for
    // appending.
    ASSERT_EQ(ScanLogCatalogue::GetCatalogue()->UseLogFolder(folder), 0);
    {
        ScanStore store;
        // Two entries appended past the checkpointed record count stand for a session that wrote
        // results and died before saving them; their names match no carved file.
        ASSERT_EQ(store.OpenStoreToContinue(signatureLog), 0);
        for (const char* name : {"1.jpg", "2.png"}) {
            ScanEntry* e = store.AppendEntry();
            e->origin = kOriginSignature;
            e->contentOk = 1;
            e->id = store.RecordCount();
            std::strcpy(e->name, name);
            store.AddRelation(0, e->id, 0, nullptr);
        }
    }
    DeepEngine engine = OpenDeep(image);
    ASSERT_TRUE(engine->EarlierScanFound());
    ASSERT_EQ(engine->Scan(nullptr), 0);
    std::vector<std::string> expected;
    for (const PlacedFile& f : files) expected.push_back(CarvedName(f));
    std::sort(expected.begin(), expected.end());
    // Only the five carved names must remain: the continuing scan cuts the log back to the
    // recorded count, so neither appended name is listed.
    EXPECT_EQ(NamesOf(SearchAll(*engine.deep)), expected);
}

// A byte changed after a cancelled scan, with the file time put back, must start a new scan and
// delete the old folder.
TEST_F(DeepNoFileSystem, ChangedRegionIsNotContinued) {
    const std::vector<PlacedFile> files = Pictures();
    const auto image = dir_ / "card.img";
    WriteImage(image, kImageSectors, files);
    std::filesystem::path folder;
    {
        DeepEngine engine = OpenDeep(image);
        ProgressLog progress;
        progress.cancelAt = 2;
        engine->SetProgressInterval(0);
        engine->SetProgressCallback(&ProgressLog::Callback, nullptr, &progress, 100);
        ASSERT_EQ(engine->Scan(nullptr), kCancelCode);
        folder = engine->Report().logFolder;
    }
    // The card was written to since, but its file time says otherwise (a copy that kept it).
    const auto reference = dir_ / "time";
    // The image's time is saved on a reference file before the edit and copied back after it, so
    // only the content tells the change apart.
    ASSERT_TRUE(
        RunOrFail("touch -r " + ShellQuote(image.string()) + " " + ShellQuote(reference.string())));
    std::vector<uint8_t> bytes = ReadWholeFile(image);
    // Byte 700 is in sector 1, ahead of the first picture at sector 100, so no picture changes and
    // only the region's content differs.
    bytes[700] = 0x5A;
    WriteWholeFile(image, bytes);
    ASSERT_TRUE(
        RunOrFail("touch -r " + ShellQuote(reference.string()) + " " + ShellQuote(image.string())));

    DeepEngine engine = OpenDeep(image);
    EXPECT_FALSE(engine->EarlierScanFound());
    // The stale log folder of the cancelled scan is removed, not left beside the new one.
    EXPECT_FALSE(std::filesystem::exists(folder));
    ASSERT_EQ(engine->Scan(nullptr), 0);
    EXPECT_FALSE(engine->Report().resumed);
}

// A file followed by zeroed free space: once its end is known, the zero run ends the read-ahead
// (64 KiB for JPEG and MP3, 1 MiB for PDF) instead of reading on to the next file or the limit.
TEST_F(DeepNoFileSystem, ZeroedSpaceAfterAFileEndsItsReadAhead) {
    // Each case names the extension, a shell command that writes "out" in an empty folder, and a
    // file the command needs.
    struct Case {
        const char* extension;
        const char* command;          // makes "out"
        const char* needs = nullptr;  // a shipped file the command copies
    };
    const Case cases[] = {
        {"jpg", "convert -seed 5 -size 300x200 plasma:fractal jpg:out"},
        {"pdf", "zcat /usr/share/doc/fontconfig/fontconfig-user.pdf.gz > out",
         "/usr/share/doc/fontconfig/fontconfig-user.pdf.gz"},
        {"mp3",
         "ffmpeg -v error -y -f lavfi -i sine=d=0.3 -c:a libmp3lame -metadata title=tone "
         "-write_id3v1 1 -f mp3 out"},
    };
    // 98304 × 512 bytes is 48 MiB, far more than any of the read-aheads.
    constexpr uint64_t kSectors = 98304;  // 48 MiB of zeros after the file
    for (const Case& c : cases) {
        // The tool is the command's first word ("convert", "zcat" or "ffmpeg"); a case whose tool
        // or needed file is absent is skipped.
        const std::string tool = std::string(c.command).substr(0, std::string(c.command).find(' '));
        if (!HaveTool(tool) || (c.needs && !std::filesystem::exists(c.needs))) continue;
        UseFreshCatalogue();
        TempDir made;
        ASSERT_TRUE(RunOrFail("cd " + ShellQuote(made.path().string()) + " && " + c.command));
        // The file starts at sector 100 and everything after it in the image stays zero.
        const PlacedFile file{100, ReadWholeFile(made / "out"), c.extension};
        const auto image = dir_ / (std::string("zeros.") + c.extension + ".img");
        WriteImage(image, kSectors, {file});
        DeepEngine engine = OpenDeep(image);
        uint64_t bytesRead = 0;
        // The observer adds the bytes of every read call, file read-aheads included.
        SetReadCallObserverForTesting(
            [](void* context, size_t bytes) { *static_cast<uint64_t*>(context) += bytes; },
            &bytesRead);
        ASSERT_EQ(engine->Scan(nullptr), 0) << c.extension;
        SetReadCallObserverForTesting(nullptr, nullptr);
        // The sweep reads the image once; the read-ahead adds little more than the free run.
        EXPECT_LT(bytesRead, kSectors * 512 + 3 * 1024 * 1024) << c.extension;
        std::map<std::string, ScanEntry> found = SearchAll(*engine.deep);
        ASSERT_EQ(found.count(CarvedName(file)), 1u) << c.extension;
        EXPECT_EQ(RecoverBytes(*engine.deep, found[CarvedName(file)], dir_ / CarvedName(file)),
                  file.bytes)
            << c.extension;
    }
}

// A fast engine that cannot walk the free space (ext has no walk; a FAT engine without a
// geometry has no map) must not make the sweep read nothing: the whole region is read.
TEST_F(DeepNoFileSystem, FileSystemWithoutAFreeSpaceWalkIsReadWhole) {
    // Each case gives the mkfs command, with the image path appended last, and whether to break
    // the FAT sector size.
    struct Case {
        const char* what;
        const char* make;  // on the image file, passed last
        bool breakFatGeometry;
    };
    for (const Case& c : {Case{"ext4", "mkfs.ext4 -q -F", false},
                          Case{"FAT, 1536-byte sectors", "mkfs.fat -F 16", true}}) {
        // The tool is the first word of the make command; a missing tool skips that case.
        const std::string tool = std::string(c.make).substr(0, std::string(c.make).find(' '));
        if (!HaveTool(tool)) continue;
        UseFreshCatalogue();
        const auto image = dir_ / "fs.img";
        // Removing the previous case's image lets truncate create a new all-zero 16 MiB file.
        std::filesystem::remove(image);
        ASSERT_TRUE(RunOrFail("truncate -s 16M " + ShellQuote(image.string()) + " && " + c.make +
                              " " + ShellQuote(image.string()) + " >/dev/null"));
        std::vector<uint8_t> bytes = ReadWholeFile(image);
        // Bytes 11 and 12 hold the boot sector's bytes per sector, little-endian: 0x00, 0x06 gives
        // 0x0600 = 1536.
        if (c.breakFatGeometry) {
            bytes[11] = 0x00;  // a sector size detection takes but no FAT geometry does
            bytes[12] = 0x06;
        }
        // Sector 30000 lies inside the 32768-sector volume; the picture is written straight into
        // the image bytes, outside any file system entry.
        const PlacedFile file{30000, MakePicture("png", 9, 64, 48), "png"};
        std::copy(file.bytes.begin(), file.bytes.end(), bytes.begin() + file.sector * 512);
        WriteWholeFile(image, bytes);

        DeepEngine engine = OpenDeep(image);
        ASSERT_NE(engine.deep, nullptr) << c.what;
        ASSERT_EQ(engine->Scan(nullptr), 0) << c.what;
        EXPECT_FALSE(engine->Report().usedAllocationMap) << c.what;
        // 32768 sectors is all 16 MiB: the sweep read everything though a file system was
        // detected.
        EXPECT_EQ(engine->Report().sectorsScanned, 32768u) << c.what;
        EXPECT_EQ(SearchAll(*engine.deep).count(CarvedName(file)), 1u) << c.what;
    }
}

using DeepReadFaults = DeepTest;

// Bad sectors before a PNG: one lost sector costs only itself, a run of them costs the rest of its
// 64 KiB piece, and the GIF at 6000 is found either way.
TEST_F(DeepReadFaults, BadSectorsAreCountedAndTheGoodOnesAroundThemStillClassified) {
    const std::vector<PlacedFile> files = {{3000, MakePicture("png", 3, 64, 48), "png"},
                                           {6000, MakePicture("gif", 4, 64, 48), "gif"}};
    const auto image = dir_ / "card.img";
    WriteImage(image, 8192, files);
    struct Case {
        const char* what;
        uint64_t firstBad, badCount;
        uint64_t unreadable;
        bool pngFound;
    };
    // One bad sector 10 before the picture: only it is lost. Nine in a row: after eight the rest
    // of that 64 KiB piece (128 sectors from the first failure) is taken as unreadable.
    for (const Case& c : {Case{"one bad sector", 2990, 1, 1, true},
                          Case{"nine bad sectors", 2990, 9, 128, false}}) {
        UseFreshCatalogue();
        ReadFaults faults;
        // A half-open byte range: for 2990 and one sector it is 1,530,880 up to 1,531,392.
        faults.failingBytes = {{c.firstBad * 512, (c.firstBad + c.badCount) * 512}};
        SetReadFaultsForTesting(&faults);
        DeepEngine engine = OpenDeep(image);
        ASSERT_EQ(engine->Scan(nullptr), 0) << c.what;
        SetReadFaultsForTesting(nullptr);
        EXPECT_EQ(engine->Report().unreadableSectors, c.unreadable) << c.what;
        // Unreadable sectors are counted but do not leave the scan incomplete.
        EXPECT_TRUE(engine->Report().complete) << c.what;
        std::map<std::string, ScanEntry> found = SearchAll(*engine.deep);
        // With nine bad sectors the lost piece covers 2990 up to 3118, past the PNG's start at
        // 3000, so the PNG is not carved.
        EXPECT_EQ(found.count("3000.png"), c.pngFound ? 1u : 0u) << c.what;
        EXPECT_EQ(found.count("6000.gif"), 1u) << c.what;
    }
}

// A device that vanishes mid-sweep ends the scan with kErrorNotReady and a partial report, and a
// later engine continues and finds all five pictures.
TEST_F(DeepReadFaults, DeviceThatVanishesStopsTheScanWhereItWasAndItContinuesLater) {
    const std::vector<PlacedFile> files = Pictures();
    const auto image = dir_ / "card.img";
    WriteImage(image, kImageSectors, files);
    {
        DeepEngine engine = OpenDeep(image);
        ReadFaults faults;
        faults.vanishAfterCalls = 40;  // 64 KiB calls: well into the sweep
        SetReadFaultsForTesting(&faults);
        EXPECT_EQ(engine->Scan(nullptr), kErrorNotReady);
        SetReadFaultsForTesting(nullptr);
        EXPECT_FALSE(engine->Report().complete);
        EXPECT_EQ(engine->Report().deviceError, kErrorNotReady);
        // Fewer sectors than the whole image were scanned, so the record holds a real stopping
        // point to continue from.
        EXPECT_LT(engine->Report().sectorsScanned, kImageSectors);
    }
    // The faults were cleared above, so this engine reads a sound medium and must finish from the
    // earlier record.
    DeepEngine engine = OpenDeep(image);
    ASSERT_TRUE(engine->EarlierScanFound());
    ASSERT_EQ(engine->Scan(nullptr), 0);
    EXPECT_TRUE(engine->Report().complete);
    EXPECT_EQ(SearchAll(*engine.deep).size(), files.size());
}

TEST_F(DeepReadFaults, DeepModeGivesAnEngineEvenWhenTheFirstSectorsCannotBeRead) {
    const auto image = dir_ / "card.img";
    WriteImage(image, 4096, {{1000, MakePicture("png", 3, 64, 48), "png"}});
    ReadFaults faults;
    // Only sector 0 fails, where a file system would be detected.
    faults.failingBytes = {{0, 512}};
    SetReadFaultsForTesting(&faults);
    // Opening the image the other way returns no engine when sector 0 is unreadable, while
    // OpenDeep below still gives one.
    EXPECT_EQ(OpenImageRecovery(image, 1, 0), nullptr);
    DeepEngine engine = OpenDeep(image);
    ASSERT_NE(engine.deep, nullptr);
    ASSERT_EQ(engine->Scan(nullptr), 0);
    // The single bad sector is counted, and the PNG at sector 1000 is carved from the readable
    // rest.
    EXPECT_EQ(engine->Report().unreadableSectors, 1u);
    EXPECT_EQ(SearchAll(*engine.deep).count("1000.png"), 1u);
}

}  // namespace
}  // namespace keldrin::test
