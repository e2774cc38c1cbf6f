// Where recovered files land: category folders, unique names and names from the medium made
// safe for a Linux, FAT or NTFS destination.
#include <gtest/gtest.h>

#include "Fixtures.h"
#include "TempDir.h"
#include "engine/RecoveryNames.h"

namespace keldrin::test {
namespace {

// Upper-case extensions (".JPG", ".MKV") sort like lower-case ones. A name with no dot or an
// unlisted extension lands in "others", and "archive.tar.gz" still counts as an archive.
TEST(RecoveryNames, CategoryFolderFollowsTheExtensionLists) {
    const std::pair<const char*, const char*> cases[] = {
        {"IMG_0001.JPG", "photo"},  {"scan.tiff", "photo"},        {"song.mp3", "audio"},
        {"clip.ts", "video"},       {"movie.MKV", "video"},        {"notes.txt", "document"},
        {"sheet.xlsx", "document"}, {"backup.7z", "archive"},      {"README", "others"},
        {"data.xyz", "others"},     {"archive.tar.gz", "archive"},
    };
    for (const auto& [name, folder] : cases) EXPECT_EQ(CategoryFolderName(name), folder) << name;
}

TEST(RecoveryNames, UniquePathCountsUpBeforeTheExtensionAndNeverReusesALink) {
    TempDir dir;
    const auto photo = dir / "IMG_0001.JPG";
    // A path not yet on disk comes back unchanged.
    EXPECT_EQ(MakeUniquePath(photo), photo);
    WriteWholeFile(photo, {1});
    // The counter goes before the last extension and climbs past every name already taken:
    // IMG_0001.JPG and IMG_0001(1).JPG exist, so (2) follows.
    EXPECT_EQ(MakeUniquePath(photo), dir / "IMG_0001(1).JPG");
    WriteWholeFile(dir / "IMG_0001(1).JPG", {2});
    EXPECT_EQ(MakeUniquePath(photo), dir / "IMG_0001(2).JPG");

    WriteWholeFile(dir / "README", {3});
    // Without an extension, the counter is appended at the end.
    EXPECT_EQ(MakeUniquePath(dir / "README"), dir / "README(1)");
    // A dangling link would send the write wherever it points.
    std::filesystem::create_symlink(dir / "nowhere", dir / "link.txt");
    // The link's target does not exist, yet the link's own name must count as taken.
    EXPECT_EQ(MakeUniquePath(dir / "link.txt"), dir / "link(1).txt");
}

TEST(RecoveryNames, NamesFromTheMediumBecomeOneSafePathElement) {
    // Separators, reserved punctuation, NUL and control bytes each become one '_'. Dot names and
    // the empty name become "_". Trailing dots and spaces are dropped while leading spaces stay.
    // Reserved device names such as "aux" or "COM3", with or without an extension, gain a leading
    // '_'. Invalid UTF-8 bytes become U+FFFD.
    const std::pair<std::string, std::string> cases[] = {
        {"photo.jpg", "photo.jpg"},
        {"Holiday photo 2024.jpg", "Holiday photo 2024.jpg"},
        {"..", "_"},
        {".", "_"},
        {"", "_"},
        {"../../etc/passwd", ".._.._etc_passwd"},
        {"/abs.txt", "_abs.txt"},
        {"a\\b.txt", "a_b.txt"},
        {"c:d*e?\"<>|.txt", "c_d_e_____.txt"},
        {std::string("nul\0l.txt", 9), "nul_l.txt"},
        {"tab\there\x7f.txt", "tab_here_.txt"},
        {"trailing. . ", "trailing"},
        {" leading.txt", " leading.txt"},
        {"aux", "_aux"},
        {"COM3.log", "_COM3.log"},
        {"console.txt", "console.txt"},
        {"\xC3\xBC"
         "ber.txt",
         "\xC3\xBC"
         "ber.txt"},
        {"bad\xFF.txt", "bad\xEF\xBF\xBD.txt"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(SafeFileName(in), out) << in;
}

TEST(RecoveryNames, OverlongNamesAreCutKeepingTheExtensionAndRoomForACounter) {
    struct Case {
        std::string name;
        std::string ext;  // expected to survive
    };
    std::string e3;
    // 150 three-byte characters make a 450-byte name.
    for (int i = 0; i < 150; ++i) e3 += "\xE2\x82\xAC";  // 3-byte euro signs
    const Case cases[] = {
        {std::string(300, 'a') + ".jpg", ".jpg"},
        {e3 + ".mp4", ".mp4"},
        {std::string(300, 'b'), ""},
        {std::string(240, 'c') + "." + std::string(40, 'x'), ""},  // no extension that long
    };
    for (const Case& c : cases) {
        std::string safe = SafeFileName(c.name);
        // "(999999)" is 8 bytes, so a safe name may be at most 247 bytes, leaving room for a
        // six-digit counter within 255.
        EXPECT_LE(safe.size() + std::string("(999999)").size(), 255u) << c.name.size();
        EXPECT_GT(safe.size(), 200u);
        if (!c.ext.empty()) EXPECT_EQ(safe.substr(safe.size() - c.ext.size()), c.ext);
        // Still valid UTF-8: the cut fell between characters.
        EXPECT_EQ(SafeFileName(safe), safe);
        // A cut through a euro sign would have left bytes that turn into U+FFFD.
        EXPECT_EQ(safe.find("\xEF\xBF\xBD"), std::string::npos);
    }
}

}  // namespace
}  // namespace keldrin::test
