// The program never writes to the medium it scans: every place in src/ that opens a file for
// writing is listed here with what it writes, so a new writer cannot appear unnoticed. A change
// to this list is a change to what the program may write and is reviewed as one.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "WriteOpens.h"

namespace keldrin::test {
namespace {

// What each file writes: never a scanned medium.
const AllowedOpens kAllowed[] = {
    {"app/ProfileFile.cpp", 1, "config.ini (the chosen language), through a temporary file"},
    {"app/SingleInstance.cpp", 1, "the single-instance lock in the runtime folder"},
    {"deep/DeepState.cpp", 1, "the deep scan's resume state in its scan-log folder"},
    {"engine/RecoveryDestination.cpp", 1,
     "recovered files, created exclusively below the chosen destination"},
    {"engine/ScanLogCatalogue.cpp", 2, "the ScanLog lock and the catalogue via config.tmp"},
    {"engine/ScanStore.cpp", 1, "a scan store's three files in its scan-log folder"},
    {"fat/DeepFatFinish.cpp", 1, "the deep FAT scan's spill file beside its log"},
    {"fat/DeepFatState.cpp", 1, "the deep FAT scan's state in its scan-log folder"},
    {"fat/FatCopy.cpp", 4, "the FAT recovery and preview sinks (the opener and its callers)"},
    {"ntfs/DeepNtfsResults.cpp", 1, "the deep NTFS scan's state in its scan-log folder"},
    {"ntfs/NtfsExtract.cpp", 1, "the NTFS recovery sink"},
    {"ntfs/NtfsPreview.cpp", 1, "the NTFS preview file in the scan-log folder"},
    {"preview/DocumentView.cpp", 1, "a document's text for the previewer"},
    {"signature/CFileTypeRecovery.cpp", 2, "the signature recovery sink and preview file"},
    {"storage/ImageMap.cpp", 1, "the image copier's map beside the image"},
    {"storage/ImageSource.cpp", 1, "the image copier's destination (regular files only)"},
};

TEST(WriteOpens, EveryWriterInTheSourcesIsOnTheAllowList) {
    ASSERT_TRUE(std::filesystem::is_directory(SourceRoot())) << SourceRoot();
    const auto found = FindWriteOpensBelow(SourceRoot());
    ExpectMatchesAllowList(found, kAllowed,
                           {"a new writer: add it to the list with what it writes, after "
                            "checking it can never open the scanned medium:",
                            "write opens", "writes nothing any more"});
}

// The scanner itself: what counts as a write open, and what must not (reads, comments).
TEST(WriteOpens, FinderTellsWritesFromReads) {
    struct Case {
        const char* source;
        size_t opens;
    };
    const Case cases[] = {
        {"int fd = open(p, O_RDONLY | O_CLOEXEC);", 0},
        {"int fd = ::open(p, O_WRONLY | O_CREAT, 0644);", 1},
        {"int fd = open(p,\n    O_RDWR);", 1},
        {"int flags = O_RDWR | (t ? O_TRUNC : 0);\nfd = open(p, flags);", 1},
        {"// open(p, O_RDWR) in a comment\n/* O_CREAT */ int x;", 0},
        {"FILE* f = fopen(p, \"rb\");", 0},
        {"FILE* f = fopen(p, \"r+b\");", 1},
        {"FILE* f = fopen(p, \"w\");", 1},
        {"std::ifstream in(p);", 0},
        {"std::ofstream out(p, std::ios::binary);", 1},
        {"file.open(QIODevice::ReadOnly);", 0},
        {"file.open(QIODevice::WriteOnly | QIODevice::Truncate);", 1},
        {"int fd = mkstemp(name);", 1},
        {"int fd = creat(p, 0644);", 1},
        {"char c = '\\''; int fd = open(p, O_RDONLY);", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FindWriteOpens(c.source).size(), c.opens) << c.source;
    }
}

}  // namespace
}  // namespace keldrin::test
