// Copying found files out of real FAT images: whole folders, names from the medium that try to
// leave the destination, existing files, and preview extraction into a file or memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "FatFixture.h"
#include "Fixtures.h"
#include "TempDir.h"
#include "engine/IFileRecoveryParse.h"
#include "engine/RecoveryNames.h"
#include "platform/AppPaths.h"
#include "platform/Errors.h"

namespace keldrin::test {
namespace {

// Every regular file below root by its path relative to root.
std::map<std::string, std::vector<uint8_t>> FilesBelow(const std::filesystem::path& root) {
    // Keys are paths relative to root, so whole trees can be compared with an expected map
    // regardless of the absolute temp folder; std::map keeps them sorted, so directory iteration
    // order never matters. The iterator throws if root does not exist.
    std::map<std::string, std::vector<uint8_t>> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        if (e.is_regular_file())
            out[std::filesystem::relative(e.path(), root).string()] = ReadWholeFile(e.path());
    }
    return out;
}

// Uses EXPECT rather than ASSERT because gtest's fatal assertions only work in functions returning
// void; on failure the test goes on with whatever the engine put into out.
std::vector<ScanEntry> Children(CFastFatRecovery& engine, const ScanEntry* folder, uint32_t depth) {
    std::vector<ScanEntry> out;
    EXPECT_EQ(engine.ListChildren(folder, depth, out), 0);
    return out;
}

class FatRecoveryTest : public ::testing::Test {
protected:
    FatRecoveryTest() {
        // Every test in this fixture starts from this image; a test that needs another cluster
        // size replaces image_ before writing to it.
        const FatKindCase& k = FatKinds()[2];  // FAT32: long names and 512-byte clusters
        image_ = std::make_unique<FatImage>(dir_ / "card.img", k.fatBits, k.sizeKiB, k.mkfsOptions);
    }
    // Recovers a folder entry below dest the way the recovery window does: dest is the
    // destination folder, the folder lands in dest/name.
    int32_t RecoverFolder(CFastFatRecovery& engine, const ScanEntry& folder,
                          const std::filesystem::path& dest) {
        // Sets no callbacks and no context, so this recovery cannot be stopped by a callback left
        // from an earlier step.
        engine.SetProgressCallback(nullptr, nullptr, nullptr, 100);
        // MakeUniquePath picks a fresh name when dest/name already exists. The last argument is
        // the separator count of dest, not of the target path, e.g. dest "/tmp/x/out" gives 3.
        return engine.RecoverEntry(&folder, MakeUniquePath(dest / SafeFileName(folder.name)),
                                   CountPathSeparators(dest.string()));
    }
    TempDir dir_;
    std::unique_ptr<FatImage> image_;
};

// Both files lose their first letter on deletion, and no entry in the folder tells it back, so
// each one reads as "!bc.txt" and the folder as "!ocs".
TEST_F(FatRecoveryTest, FolderRecoveryKeepsBothFilesThatDecodeToTheSameName) {
    auto abc = PseudoRandomBytes(1200, 70);
    auto xbc = PseudoRandomBytes(900, 71);
    ASSERT_TRUE(image_->MakeDir("/DOCS"));
    ASSERT_TRUE(image_->Put(abc, "/DOCS/ABC.TXT"));
    ASSERT_TRUE(image_->Put(xbc, "/DOCS/XBC.TXT"));
    ASSERT_TRUE(image_->DeleteTree("/DOCS"));

    auto engine = ScanImage(image_->path());
    ASSERT_TRUE(engine);
    auto root = Children(*engine, nullptr, 0);
    ASSERT_EQ(root.size(), 1u);
    // The two children carry the same display name, so the recovery has to tell them apart on
    // disk.
    ASSERT_EQ(Children(*engine, &root[0], 1).size(), 2u) << "two entries named !bc.txt";

    const auto out = dir_ / "out";
    ASSERT_EQ(RecoverFolder(*engine, root[0], out), 0);
    using Files = std::map<std::string, std::vector<uint8_t>>;
    Files first = FilesBelow(out);
    ASSERT_EQ(first.size(), 2u);
    // The second of the clashing names gets "(1)" before its extension rather than overwriting the
    // first.
    ASSERT_TRUE(first.count("!ocs/!bc.txt") && first.count("!ocs/!bc(1).txt"));
    // Compared as sets because which file gets the plain name depends on the order the engine
    // lists them.
    EXPECT_EQ(std::set<std::vector<uint8_t>>({first["!ocs/!bc.txt"], first["!ocs/!bc(1).txt"]}),
              std::set<std::vector<uint8_t>>({abc, xbc}));

    // Recovering straight into the same folder again replaces nothing.
    engine->SetProgressCallback(nullptr, nullptr, nullptr, 100);
    // Recovers straight into the existing "!ocs" folder without MakeUniquePath, so every file name
    // already exists there.
    ASSERT_EQ(engine->RecoverEntry(&root[0], out / "!ocs", CountPathSeparators(out.string())), 0);
    Files second = FilesBelow(out);
    // Two old plus two new files: each clash gets a fresh name instead of replacing a file.
    EXPECT_EQ(second.size(), 4u);
    // The files from the first run still hold their original bytes.
    for (const auto& [path, bytes] : first) EXPECT_EQ(second[path], bytes) << path;
}

// The recovery window puts a chosen folder into its category folder ("others"), one level
// deeper than the folder lies on the card; its subtree must come along all the same.
TEST_F(FatRecoveryTest, FolderRecoveredBelowACategoryFolderKeepsItsWholeSubtree) {
    auto beach = JpegLike(1500, 130);
    auto sunset = JpegLike(2500, 131);
    ASSERT_TRUE(image_->MakeDir("/TRIP"));
    ASSERT_TRUE(image_->MakeDir("/TRIP/DAY1"));
    ASSERT_TRUE(image_->Put(beach, "/TRIP/BEACH.JPG"));
    ASSERT_TRUE(image_->Put(sunset, "/TRIP/DAY1/Sunset at the pier.jpg"));
    ASSERT_TRUE(image_->DeleteTree("/TRIP"));
    auto engine = ScanImage(image_->path());
    ASSERT_TRUE(engine);
    auto root = Children(*engine, nullptr, 0);
    ASSERT_EQ(root.size(), 1u);

    const auto dest = dir_ / "out";
    // The target lies two levels below dest (category folder, then the folder itself), while the
    // depth passed is still that of dest.
    const auto target = dest / CategoryFolderName(root[0].name) / SafeFileName(root[0].name);
    engine->SetProgressCallback(nullptr, nullptr, nullptr, 100);
    ASSERT_EQ(engine->RecoverEntry(&root[0], target, CountPathSeparators(dest.string())), 0);
    // Both the direct file and the file in the subfolder must arrive, under the "others" category
    // folder.
    EXPECT_EQ(FilesBelow(dest), (std::map<std::string, std::vector<uint8_t>>{
                                    {"others/!rip/!each.jpg", beach},
                                    {"others/!rip/!ay1/Sunset at the pier.jpg", sunset}}));
}

TEST_F(FatRecoveryTest, HostileNamesStayInsideTheDestinationAtTheirDepth) {
    // Placeholders with long names of the right length; their names are rewritten below.
    const std::vector<std::pair<std::u16string, std::string>> names = {
        {u"..", "_"},
        {u"a\\b.txt", "a_b.txt"},
        {u"c:d*e?\"<>|.txt", "c_d_e_____.txt"},
        {u"ctl\x01\x1f.txt", "ctl__.txt"},
        {u"trail. . ", "trail"},
        {u"CON.txt", "_CON.txt"},
    };
    // 4096-byte clusters: the 17 entries of the 200-character name lie in one cluster.
    const FatKindCase& k = FatKinds()[1];
    // Replaces the fixture's FAT32 image before anything is written to it.
    image_ = std::make_unique<FatImage>(dir_ / "card16.img", k.fatBits, k.sizeKiB, k.mkfsOptions);
    ASSERT_TRUE(image_->MakeDir("/EVIL"));
    ASSERT_TRUE(image_->MakeDir("/EVIL/placeholder-sub"));
    std::map<std::string, std::vector<uint8_t>> expected;
    for (size_t i = 0; i < names.size(); ++i) {
        // Each file gets its own size and seed, so a file that landed under the wrong name would
        // not match the expected bytes.
        auto bytes = PseudoRandomBytes(600 + i, uint32_t(80 + i));
        ASSERT_TRUE(image_->Put(bytes, "/EVIL/placeholder-" + std::to_string(i) + ".txt"));
        // Keyed by the safe name each hostile long name is expected to become below the recovered
        // "!vil" folder.
        expected["!vil/" + names[i].second] = bytes;
    }
    // 200 'p' characters plus ".jpg" make a 204-character name.
    const std::string longPlaceholder = std::string(200, 'p') + ".jpg";
    auto longBytes = JpegLike(1500, 90);
    ASSERT_TRUE(image_->Put(longBytes, "/EVIL/" + longPlaceholder));
    auto escape = PseudoRandomBytes(700, 91);
    ASSERT_TRUE(image_->Put(escape, "/EVIL/placeholder-sub/placeholder-escape.txt"));
    ASSERT_TRUE(image_->DeleteTree("/EVIL"));

    // Finds the directory entry by its current long name and rewrites that long name in the image,
    // after deletion, so the scan reads names no file system tool would have written.
    auto rename = [&](const std::string& placeholder, const std::u16string& name) {
        // The placeholders are plain ASCII, so widening each byte gives the same UTF-16 name.
        int64_t at = image_->FindByLongName(std::u16string(placeholder.begin(), placeholder.end()));
        ASSERT_GE(at, 0) << placeholder;
        image_->SetLongName(at, name);
    };
    // A folder named "../.." would climb two levels if joined to a path as it stands.
    rename("placeholder-sub", u"../..");
    for (size_t i = 0; i < names.size(); ++i)
        rename("placeholder-" + std::to_string(i) + ".txt", names[i].first);
    // 200 two-byte characters plus ".jpg" come to 404 bytes, well over 255, so the name must be
    // shortened.
    rename(longPlaceholder, std::u16string(200, u'\u00E9') + u".jpg");  // 2 bytes each in UTF-8
    rename("placeholder-escape.txt", u"../../../escape.txt");

    auto engine = ScanImage(image_->path());
    ASSERT_TRUE(engine);
    auto root = Children(*engine, nullptr, 0);
    ASSERT_EQ(root.size(), 1u);
    // dest lies two levels below dir_/a, so a name that climbed one or two levels would land in
    // dir_/a or dir_/a/b and show up in the check below.
    const auto dest = dir_ / "a" / "b" / "out";
    ASSERT_EQ(RecoverFolder(*engine, root[0], dest), 0);

    // Nothing left the destination: every file below the test folder is below it.
    for (const auto& [path, bytes] : FilesBelow(dir_ / "a"))
        EXPECT_EQ(path.rfind("b/out/", 0), 0u) << path;
    auto files = FilesBelow(dest);
    // The file in the renamed subfolder was found at its depth and keeps its bytes.
    expected["!vil/.._/.._.._.._escape.txt"] = escape;
    std::string longKept;
    for (const auto& [path, bytes] : files) {
        // Only the shortened é name yields a path longer than 100 here; the "!vil/" prefix is cut
        // off to leave the file name.
        if (path.size() > 100) longKept = path.substr(std::string("!vil/").size());
    }
    // At most 247 bytes, leaving 8 bytes below 255 for a "(n)" suffix added on a clash.
    EXPECT_LE(longKept.size(), 255u - 8) << "room for \"(n)\" is left";
    EXPECT_EQ(longKept.substr(longKept.size() - 4), ".jpg");
    // The kept name still starts with the encoded é characters, so the cut was made in the middle,
    // not at the start.
    EXPECT_EQ(longKept.rfind("\xC3\xA9\xC3\xA9", 0), 0u);
    // Each é is 2 bytes and ".jpg" 4, so any cut between characters gives an even length; e.g. 121
    // characters make 242 + 4 = 246, while a cut inside a character would leave an odd count.
    EXPECT_EQ(longKept.size() % 2, 0u) << "cut at a character boundary";
    expected["!vil/" + longKept] = longBytes;
    EXPECT_EQ(files, expected);
}

// A 5000-byte file already sits at the target; recovering 1000 bytes over it must leave exactly
// 1000 bytes, not the new data followed by the old tail.
TEST_F(FatRecoveryTest, RecoveringOverALongerFileLeavesNoOldTail) {
    auto content = PseudoRandomBytes(1000, 100);
    ASSERT_TRUE(image_->Put(content, "/SHORT.BIN"));
    ASSERT_TRUE(image_->Put({}, "/EMPTY.BIN"));
    ASSERT_TRUE(image_->Delete("/SHORT.BIN"));
    ASSERT_TRUE(image_->Delete("/EMPTY.BIN"));
    auto engine = ScanImage(image_->path());
    ASSERT_TRUE(engine);
    auto tree = CollectTree(*engine);
    // Both names lose their first letter and nothing in the root tells it back.
    ASSERT_TRUE(tree.count("!hort.bin") && tree.count("!mpty.bin"));

    const auto target = dir_ / "target.bin";
    WriteWholeFile(target, std::vector<uint8_t>(5000, 'x'));
    EXPECT_EQ(RecoverBytes(*engine, tree["!hort.bin"], target), content);
    // An empty file recovered over the same target must shrink it to zero bytes.
    EXPECT_TRUE(RecoverBytes(*engine, tree["!mpty.bin"], target).empty());
}

// Preview extraction records every callback.
struct PreviewLog {
    // One pair per callback, in call order.
    std::vector<std::pair<int32_t, int32_t>> calls;  // percent, result
    // Zero-based index of the call that gets a non-zero answer; -1 matches no call.
    int32_t answerAt = -1;                           // answer non-zero at this call
};
int32_t LogPreview(void* context, int32_t percent, int32_t result) {
    auto* log = static_cast<PreviewLog*>(context);
    log->calls.emplace_back(percent, result);
    // Returns 1223 only at call number answerAt and 0 otherwise; the test below expects the
    // extraction to return that same value.
    return int32_t(log->calls.size()) - 1 == log->answerAt ? 1223 : 0;
}

TEST_F(FatRecoveryTest, PreviewWritesImagesAndDocumentsToThePreviewFolderAndTextToMemory) {
    auto one = JpegLike(3000, 110);
    auto two = JpegLike(2000, 111);
    auto clip = PseudoRandomBytes(1500, 112);
    auto report = PseudoRandomBytes(2500, 113);
    auto notes = PseudoRandomBytes(3000, 114);
    ASSERT_TRUE(image_->Put(one, "/ONE.JPG"));
    ASSERT_TRUE(image_->Put(two, "/TWO.JPG"));
    ASSERT_TRUE(image_->Put(clip, "/CLIP.MP4"));
    ASSERT_TRUE(image_->Put(report, "/placeholder-report.pdf"));
    ASSERT_TRUE(image_->Put(notes, "/NOTES.TXT"));
    // 235 'd' characters plus ".pdf"; the test relies on this name making the preview path too
    // long for file mode.
    const std::string longDocument = std::string(235, 'd') + ".pdf";
    ASSERT_TRUE(image_->Put(report, "/" + longDocument));
    for (const char* name :
         {"/ONE.JPG", "/TWO.JPG", "/CLIP.MP4", "/placeholder-report.pdf", "/NOTES.TXT"})
        ASSERT_TRUE(image_->Delete(name));
    ASSERT_TRUE(image_->Delete("/" + longDocument));
    // The name is changed after deletion so that the scan finds a climbing name on the medium.
    image_->SetLongName(image_->FindByLongName(u"placeholder-report.pdf"), u"../../report.pdf");

    auto engine = ScanImage(image_->path());
    ASSERT_TRUE(engine);
    auto tree = CollectTree(*engine);
    const std::filesystem::path folder = ScanLogFolder();
    std::string path;
    uint32_t capacity = 0;
    PreviewLog log;
    // Checks the name first so that a missing entry fails with its name. Capacity 0 and a null
    // buffer ask for file mode; each call starts with an empty log.
    auto preview = [&](const std::string& name) {
        EXPECT_TRUE(tree.count(name)) << name;
        log = PreviewLog{};
        capacity = 0;
        return engine->ExtractPreview(&tree[name], &path, nullptr, &capacity, LogPreview, &log);
    };

    ASSERT_EQ(preview("!ne.jpg"), 0);
    // Image previews go to a fixed file name in the scan log folder, not one named after the
    // entry.
    EXPECT_EQ(path, (folder / "tmp.jpg").string());
    EXPECT_EQ(ReadWholeFile(path), one);
    // The last report is 100 percent with result 0.
    EXPECT_EQ(log.calls.back(), std::make_pair(100, 0));
    ASSERT_EQ(preview("!wo.jpg"), 0);
    EXPECT_EQ(path, (folder / "tmp.jpg").string()) << "each image preview replaces the last";
    EXPECT_EQ(ReadWholeFile(path), two);
    ASSERT_EQ(preview("!lip.mp4"), 0);
    // The MP4 clip is written as tmp.avi, not under its own extension.
    EXPECT_EQ(path, (folder / "tmp.avi").string());
    EXPECT_EQ(ReadWholeFile(path), clip);
    // A document keeps its name from the medium, made safe, inside the preview folder.
    ASSERT_EQ(preview("../../report.pdf"), 0);
    // The climbing name is made safe the same way as in recovery and stays inside the preview
    // folder.
    EXPECT_EQ(path, (folder / ".._.._report.pdf").string());
    EXPECT_EQ(ReadWholeFile(path), report);

    // Memory mode: a type no previewer opens from a file, or a preview path of 260 or more.
    std::vector<uint8_t> memory(10000, 0);
    for (const auto& [name, content] :
         {std::pair{std::string("!otes.txt"), notes}, std::pair{longDocument, report}}) {
        // 1000 bytes is less than both contents (3000 and 2500) and 10000 is more, so both a cut
        // and a whole copy are tested.
        for (uint32_t room : {1000u, 10000u}) {
            // capacity goes in as the room in the buffer and comes back as the bytes stored.
            capacity = room;
            log = PreviewLog{};
            ASSERT_EQ(engine->ExtractPreview(&tree[name], &path, memory.data(), &capacity,
                                             LogPreview, &log),
                      0)
                << name;
            // Memory mode gives no file path.
            EXPECT_EQ(path, "") << name;
            // e.g. notes with 3000 bytes: room 1000 stores 1000, room 10000 stores all 3000.
            const size_t stored = std::min<size_t>(room, content.size());
            ASSERT_EQ(capacity, stored) << name;
            EXPECT_TRUE(std::equal(content.begin(), content.begin() + stored, memory.begin()))
                << name;
            EXPECT_EQ(log.calls.back(), std::make_pair(100, 0)) << name;
        }
    }

    // A preview stopped by its callback leaves no partial file behind.
    log = PreviewLog{};
    // Index 1: the second callback answers non-zero.
    log.answerAt = 1;
    capacity = 0;
    EXPECT_EQ(engine->ExtractPreview(&tree["!ne.jpg"], &path, nullptr, &capacity, LogPreview, &log),
              1223);
    // No tmp.jpg is left, even though the earlier image previews had written one there.
    EXPECT_FALSE(std::filesystem::exists(folder / "tmp.jpg"));
    EXPECT_EQ(path, "");
}

// Stops the recovery at the first report for the second file it hears of.
struct CancelAtSecondFile {
    std::vector<std::string> paths;
};
int32_t CancelSecond(void* context, int32_t, int32_t, int32_t, const char* path) {
    auto* c = static_cast<CancelAtSecondFile*>(context);
    // The callback can be called several times for one file; a path is added only when it differs
    // from the last one, so paths holds one entry per file in report order.
    if (c->paths.empty() || c->paths.back() != path) c->paths.push_back(path);
    // Returns kCancelCode from the first report of the second file on.
    return c->paths.size() == 2 ? kCancelCode : 0;
}

TEST_F(FatRecoveryTest, CancelDuringTheSecondFileOfAFolderStopsAtOnce) {
    std::vector<std::vector<uint8_t>> contents;
    ASSERT_TRUE(image_->MakeDir("/SET"));
    for (int i = 0; i < 3; ++i) {
        // With 512-byte clusters, 4000 bytes take 8 clusters (7 full, one partial).
        contents.push_back(PseudoRandomBytes(4000, uint32_t(120 + i)));  // 8 clusters each
        ASSERT_TRUE(image_->Put(contents.back(), "/SET/F" + std::to_string(i) + ".BIN"));
    }
    ASSERT_TRUE(image_->DeleteTree("/SET"));
    auto engine = ScanImage(image_->path());
    ASSERT_TRUE(engine);
    auto root = Children(*engine, nullptr, 0);
    ASSERT_EQ(root.size(), 1u);

    const auto out = dir_ / "out";
    CancelAtSecondFile cancel;
    engine->SetProgressCallback(nullptr, CancelSecond, &cancel, 100);
    // The cancel code comes back from RecoverEntry itself.
    EXPECT_EQ(engine->RecoverEntry(&root[0], out / "set", CountPathSeparators(out.string())),
              kCancelCode);
    auto files = FilesBelow(out);
    ASSERT_EQ(files.size(), 2u) << "the third file is never created";
    std::vector<std::vector<uint8_t>> written;
    for (auto& [path, bytes] : files) written.push_back(bytes);
    // One complete file and one cut after its first cluster, whichever order the list gave.
    std::sort(written.begin(), written.end(),
              [](const auto& a, const auto& b) { return a.size() > b.size(); });
    // The complete file matches one of the three contents byte for byte.
    EXPECT_NE(std::find(contents.begin(), contents.end(), written[0]), contents.end());
    // The second file stops at 512 bytes, one cluster: the engine reported it only after writing
    // its first cluster and then wrote no more.
    EXPECT_EQ(written[1].size(), 512u);
}

}  // namespace
}  // namespace keldrin::test
