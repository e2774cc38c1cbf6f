// keldrin scan, list and recover on real FAT cards made with mkfs.fat and mtools: what is found,
// where recovered files land, and the destinations that are refused.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <set>
#include <string>

#include "CliRunner.h"
#include "FakeDeviceTree.h"
#include "Fixtures.h"

namespace keldrin {
namespace {

using test::RunOrFail;
using test::ShellQuote;

// A FAT card with deleted files in a live folder, a deleted folder with long names and a deleted
// note; the originals stay in work/originals for comparing.
class FatCard : public ::testing::Test {
protected:
    // Makes the originals with ImageMagick and the shell, formats a 32 MiB FAT16 image and copies
    // them in. It then deletes IMG_0001.JPG, NOTES.TXT and README and the whole long-named folder.
    // That leaves four deleted files: two photos, one note, and README, a 5000-byte run of 'x'.
    // MTOOLS_SKIP_CHECK=1 lets mtools work on the bare image file.
    void SetUp() override {
        if (!test::HaveTool("mcopy") || !test::HaveTool("convert")) {
            GTEST_SKIP() << "mtools and ImageMagick are needed";
        }
        image_ = cli_ / "card.img";
        auto o = cli_ / "originals";
        std::filesystem::create_directories(o);
        const std::string i = ShellQuote(image_);
        ASSERT_TRUE(RunOrFail(
            "export MTOOLS_SKIP_CHECK=1; cd " + ShellQuote(o) +
            " && convert -size 64x48 gradient:red-blue a.jpg && convert -size 80x40 "
            "gradient:green-white b.jpg && printf 'some notes\\n' > n.txt && head -c 5000 "
            "/dev/zero | tr '\\0' x > README && truncate -s 32M " +
            i + " && mkfs.fat -F 16 " + i + " >/dev/null && mmd -i " + i +
            " ::DCIM ::DCIM/100MEDIA '::Summer holiday photos'" + " && mcopy -i " + i +
            " a.jpg ::DCIM/100MEDIA/IMG_0001.JPG && mcopy -i " + i +
            " b.jpg '::Summer holiday photos/A long name for a photo.jpg' && mcopy -i " + i +
            " n.txt ::NOTES.TXT && mcopy -i " + i + " README ::README && mdel -i " + i +
            " ::DCIM/100MEDIA/IMG_0001.JPG ::NOTES.TXT ::README && mdeltree -i " + i +
            " '::Summer holiday photos'"));
    }
    // Both sides of each comparison keep md5sum's trailing newline, so equal hashes still compare
    // equal.
    std::string Md5(const std::filesystem::path& p) {
        return test::RunShell("md5sum < " + ShellQuote(p) + " | cut -c1-32").output;
    }

    test::CliRunner cli_;
    std::filesystem::path image_;
};

TEST_F(FatCard, ScanCountsFoundFilesPerCategory) {
    test::CliResult r = cli_.Run("scan --mode fast " + ShellQuote(image_));
    ASSERT_EQ(r.status, 0) << r.err;
    // These are the fixture's four deleted files: the two JPEGs count as photos, NOTES.TXT as the
    // document, and README under others.
    EXPECT_NE(r.out.find("FAT16  4 files found"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  photo     2\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  document  1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  others    1\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "") << "no progress bar when standard error is not a terminal";
}

TEST_F(FatCard, ListShowsTheTreeAndFiltersByTypeOrExtension) {
    test::CliResult r = cli_.Run("list " + ShellQuote(image_));
    ASSERT_EQ(r.status, 0) << r.err;
    // Searching for the file from the folder's position checks that it is listed after the folder
    // heading, indented two more spaces.
    auto folder = r.out.find("  Summer holiday photos/  (deleted)\n");
    ASSERT_NE(folder, std::string::npos) << r.out;
    EXPECT_NE(r.out.find("    A long name for a photo.jpg  ", folder), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("content ok"), std::string::npos);

    r = cli_.Run("list --types photo " + ShellQuote(image_));
    EXPECT_NE(r.out.find("2 files"), std::string::npos) << r.out;
    // A deleted 8.3 name loses its first character, so NOTES.TXT is looked for by the rest of its
    // name. The photo filter must leave it out.
    EXPECT_EQ(r.out.find("otes.txt"), std::string::npos) << r.out;
    r = cli_.Run("list --ext txt --json " + ShellQuote(image_));
    ASSERT_EQ(r.status, 0) << r.err;
    // rfind at position 0 matches only at the start, so the JSON output must begin with the source
    // object.
    EXPECT_EQ(r.out.rfind("{\"source\":", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("otes.txt\""), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(".jpg\""), std::string::npos) << r.out;
}

TEST_F(FatCard, RecoverSortsIntoCategoryFoldersWithUniqueNames) {
    auto out = cli_ / "out";
    test::CliResult r =
        cli_.Run("recover --mode fast " + ShellQuote(image_) + " --to " + ShellQuote(out));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("4 files recovered"), std::string::npos) << r.out;
    auto longName = out / "photo" / "A long name for a photo.jpg";
    ASSERT_TRUE(std::filesystem::exists(longName)) << r.out;
    EXPECT_EQ(Md5(longName), Md5(cli_ / "originals" / "b.jpg"));
    // README and the note each make their own category folder appear.
    EXPECT_TRUE(std::filesystem::exists(out / "others"));
    EXPECT_TRUE(std::filesystem::exists(out / "document"));

    // A second run never overwrites: "(1)" goes before the extension.
    r = cli_.Run("recover " + ShellQuote(image_) + " --to " + ShellQuote(out) + " --types photo");
    ASSERT_EQ(r.status, 0) << r.err;
    auto second = out / "photo" / "A long name for a photo(1).jpg";
    ASSERT_TRUE(std::filesystem::exists(second));
    EXPECT_EQ(Md5(second), Md5(cli_ / "originals" / "b.jpg"));
    // Only photos are asked for on the second run, so the note is not written again and no
    // numbered copy of it appears.
    EXPECT_FALSE(std::filesystem::exists(out / "document" / "!otes(1).txt"));
}

TEST_F(FatCard, KeepFoldersRecreatesTheFoundTree) {
    auto out = cli_ / "tree";
    test::CliResult r =
        cli_.Run("recover " + ShellQuote(image_) + " --keep-folders --to " + ShellQuote(out) + "/");
    ASSERT_EQ(r.status, 0) << r.err;
    // The destination was given with a trailing slash. The tree must still land directly below it,
    // under the deleted folder's long name.
    auto photo = out / "Summer holiday photos" / "A long name for a photo.jpg";
    ASSERT_TRUE(std::filesystem::exists(photo)) << r.out;
    EXPECT_EQ(Md5(photo), Md5(cli_ / "originals" / "b.jpg"));
}

TEST_F(FatCard, FailedFileGetsOneLineWithTheSystemMessage) {
    auto out = cli_ / "out";
    // A plain file where the category folder must go: every photo fails to be written.
    ASSERT_TRUE(
        RunOrFail("mkdir -p " + ShellQuote(out) + " && touch " + ShellQuote(out / "photo")));
    test::CliResult r =
        cli_.Run("recover " + ShellQuote(image_) + " --to " + ShellQuote(out) + " --types photo");
    // Status 1 marks a partial run: the command went through, but some files could not be written.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("0 files recovered"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("2 failed"), std::string::npos) << r.out;
    // Standard error has exactly one line per failed photo, and each names the path that could not
    // be created.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
    EXPECT_NE(r.err.find("failed: " + (out / "photo").string()), std::string::npos) << r.err;
}

TEST_F(FatCard, PartitionsOfACardImageAreScannedAsDiskRegions) {
    auto card = cli_ / "whole.img";
    // A 34 MiB disk with one partition of type 6 from sector 2048 for 65536 sectors, 32 MiB, which
    // is exactly the card image's size. dd places the card at byte 2048 × 512 without truncating
    // the disk.
    ASSERT_TRUE(RunOrFail("truncate -s 34M " + ShellQuote(card) +
                          " && echo 'start=2048, size=65536, type=6' | sfdisk -q " +
                          ShellQuote(card) + " && dd if=" + ShellQuote(image_) + " of=" +
                          ShellQuote(card) + " bs=512 seek=2048 conv=notrunc status=none"));
    test::CliResult r = cli_.Run("scan " + ShellQuote(card));
    ASSERT_EQ(r.status, 0) << r.err;
    // The region is named by disk index, start sector and length, and the FAT16 volume inside it
    // yields the same four files.
    EXPECT_NE(r.out.find("disk:0:2048:65536  FAT16  4 files found"), std::string::npos) << r.out;
    auto out = cli_ / "out";
    r = cli_.Run("recover " + ShellQuote(card) + " --to " + ShellQuote(out) + " --types photo");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Md5(out / "photo" / "A long name for a photo.jpg"),
              Md5(cli_ / "originals" / "b.jpg"));
}

// A disk whose partition holds the destination's file system: the fake disk's partition carries
// the device number of the test's own folder.
TEST_F(FatCard, DestinationOnTheScannedDiskIsRefused) {
    struct stat st {};
    // st_dev of the work folder identifies the file system that the destination would be written
    // to.
    ASSERT_EQ(::stat(cli_.work().c_str(), &st), 0);
    test::FakeDeviceTree tree;
    test::FakeDisk disk;
    // 34 << 20 bytes is 34 MiB, enough for a partition that ends at sector 2048 + 65536 = 67584.
    disk.bytes = 34 << 20;
    tree.AddDisk("sdb", disk);
    tree.AddPartition("sdb", 1, 2048, 65536);
    // The partition's dev attribute carries that file system's major:minor, so the command sees
    // the destination as lying on sdb1.
    tree.SetAttribute("sdb", "sdb1/dev",
                      std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev)));
    auto out = cli_ / "out";
    // disk:0 addresses the first disk of the fake tree.
    test::CliResult r = cli_.Run("recover disk:0 --to " + ShellQuote(out));
    // Status 2 is a refusal, as for the other bad destinations.
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("refusing to recover into '" + out.string() +
                         "': it is on the disk being scanned"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(std::filesystem::exists(out)) << "nothing is written before the refusal";

    // The image itself as the destination.
    r = cli_.Run("recover " + ShellQuote(image_) + " --to " + ShellQuote(image_));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("it is the image being scanned"), std::string::npos) << r.err;

    // Beside an image file is fine: the image is read, never written.
    r = cli_.Run("recover " + ShellQuote(image_) + " --to " + ShellQuote(out));
    EXPECT_EQ(r.status, 0) << r.err;
}

// Names a FAT card can hold after deletion: two files whose names differ only in the first
// letter, in the root and in a deleted folder, and long names rewritten on the card to climb out.
class CollidingNamesCard : public ::testing::Test {
protected:
    // ABC.TXT and XBC.TXT go both into the root and into DOCS. Once deleted, each pair loses its
    // first letter and reads as one name. 'zzzzz up.txt' and the folder 'yyyyy dir' are deleted as
    // well. The Python step then swaps each UTF-16LE 'zzzzz' and 'yyyyy' in the image for '../..',
    // which is also five characters, so each long-name entry keeps its length.
    void SetUp() override {
        if (!test::HaveTool("mcopy")) GTEST_SKIP() << "mtools is needed";
        image_ = cli_ / "card.img";
        auto o = cli_ / "originals";
        std::filesystem::create_directories(o);
        const std::string i = ShellQuote(image_);
        ASSERT_TRUE(RunOrFail(
            "export MTOOLS_SKIP_CHECK=1; cd " + ShellQuote(o) +
            " && printf 'first\\n' > abc && printf 'second one\\n' > xbc && printf 'third\\n' > "
            "up && printf 'fourth!\\n' > in && truncate -s 16M " +
            i + " && mkfs.fat -F 16 " + i + " >/dev/null && mmd -i " + i +
            " ::DOCS '::yyyyy dir' && mcopy -i " + i + " abc ::ABC.TXT && mcopy -i " + i +
            " xbc ::XBC.TXT && mcopy -i " + i + " abc ::DOCS/ABC.TXT && mcopy -i " + i +
            " xbc ::DOCS/XBC.TXT && mcopy -i " + i + " up '::zzzzz up.txt' && mcopy -i " + i +
            " in '::yyyyy dir/IN.TXT' && mdel -i " + i +
            " ::ABC.TXT ::XBC.TXT '::zzzzz up.txt' && mdeltree -i " + i + " ::DOCS '::yyyyy dir'"));
        // The long names become "../.. up.txt" and "../.. dir" (one long-name part each).
        ASSERT_TRUE(
            RunOrFail("python3 -c \"import sys; p=sys.argv[1]; d=open(p,'rb').read(); "
                      "d=d.replace('zzzzz'.encode('utf-16-le'), '../..'.encode('utf-16-le')); "
                      "d=d.replace('yyyyy'.encode('utf-16-le'), '../..'.encode('utf-16-le')); "
                      "open(p,'wb').write(d)\" " +
                      i));
    }
    // Returns cat's output, which is compared with the originals' text including their newline.
    std::string Text(const std::filesystem::path& p) {
        return test::RunShell("cat " + ShellQuote(p)).output;
    }
    // Every file below the work folder other than the card, the originals and the runner's own
    // capture of standard error, relative to it.
    std::set<std::string> Written() {
        std::set<std::string> out;
        for (const auto& e : std::filesystem::recursive_directory_iterator(cli_.work())) {
            std::string rel = std::filesystem::relative(e.path(), cli_.work()).string();
            // rfind at 0 tests for a prefix, dropping everything below originals/. Only regular
            // files count, so created folders are not listed.
            if (e.is_regular_file() && rel != "card.img" && rel != ".stderr" &&
                rel.rfind("originals/", 0) != 0)
                out.insert(rel);
        }
        return out;
    }

    test::CliRunner cli_;
    std::filesystem::path image_;
};

TEST_F(CollidingNamesCard, KeepFoldersWritesEveryFileInsideTheDestinationUnderItsOwnName) {
    test::CliResult r = cli_.Run("recover " + ShellQuote(image_) + " --keep-folders --to " +
                                 ShellQuote(cli_ / "out"));
    ASSERT_EQ(r.status, 0) << r.err;
    // Names stay inside the destination: each slash of '../..' becomes '_'. The two '!bc.txt'
    // files in each folder are told apart by '(1)'.
    EXPECT_EQ(Written(), (std::set<std::string>{"out/!bc.txt", "out/!bc(1).txt", "out/!ocs/!bc.txt",
                                                "out/!ocs/!bc(1).txt", "out/.._.. up.txt",
                                                "out/.._.. dir/!n.txt"}));
    // Which original gets the plain name and which gets '(1)' is not fixed, so the contents are
    // compared as sets.
    EXPECT_EQ((std::set<std::string>{Text(cli_ / "out/!bc.txt"), Text(cli_ / "out/!bc(1).txt")}),
              (std::set<std::string>{"first\n", "second one\n"}));
    EXPECT_EQ((std::set<std::string>{Text(cli_ / "out/!ocs/!bc.txt"),
                                     Text(cli_ / "out/!ocs/!bc(1).txt")}),
              (std::set<std::string>{"first\n", "second one\n"}));
    // The deleted, renamed folder held IN.TXT, so '!n.txt' must hold the fourth note.
    EXPECT_EQ(Text(cli_ / "out/.._.. dir/!n.txt"), "fourth!\n");
}

TEST_F(CollidingNamesCard, CategoryFoldersGiveEachCollidingFileItsOwnName) {
    test::CliResult r =
        cli_.Run("recover " + ShellQuote(image_) + " --to " + ShellQuote(cli_ / "out"));
    ASSERT_EQ(r.status, 0) << r.err;
    // In the category folder all four colliding names meet and are numbered (1) to (3) after the
    // first. The files of the deleted folders join them under document.
    EXPECT_EQ(Written(),
              (std::set<std::string>{"out/document/!bc.txt", "out/document/!bc(1).txt",
                                     "out/document/!bc(2).txt", "out/document/!bc(3).txt",
                                     "out/document/.._.. up.txt", "out/document/!n.txt"}));
    // The renamed root file must hold the text of 'up', the third note.
    EXPECT_EQ(Text(cli_ / "out/document/.._.. up.txt"), "third\n");
}

}  // namespace
}  // namespace keldrin
