/*
 * Tests the recovery window and RunRecovery: which category folder each file lands in and how
 * clashing or odd names are renamed, how read errors, write errors, a missing engine and a full
 * disk are counted and shown, how cancel and Escape behave, and that destinations on the scanned
 * image are refused. A stub engine writes each entry's prepared bytes to the destination path it
 * is given, optionally failing halfway or reporting slowly through the copy callback stored by
 * SetProgressCallback. RunRecovery and ShowModal block in a modal loop, so each test queues a
 * single-shot timer first that waits for the window's state, checks it and clicks FinishBtn or
 * CancelBtn. Two tests build FAT card images with mtools and delete files so a real engine finds
 * them, and the last runs the main window from scan to recovery.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <strings.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <thread>

#include "Fixtures.h"
#include "TempDir.h"
#include "UiTestSupport.h"
#include "app/FormatText.h"
#include "app/windows/MainWnd.h"
#include "app/windows/MainWndDisks.h"
#include "app/windows/MainWndResults.h"
#include "app/windows/RecoverProcessWnd.h"
#include "engine/Factory.h"
#include "engine/RecoveryNames.h"
#include "engine/ScanStore.h"
#include "platform/Errors.h"
#include "platform/FileIo.h"
#include "ui/PictureObject.h"
#include "ui/RichEditUI.h"

namespace keldrin {
namespace {

// What the test engine does for one entry: the bytes it writes, and optionally a failure after
// half of them, or a slow copy that reports every 20 ms for the given number of steps.
struct Behaviour {
    // Bytes written to the destination for this name.
    std::vector<uint8_t> data;
    // Nonzero: only the first half of data is written, then this code is returned.
    int32_t failCode = 0;
    // Number of 20 ms progress reports made after writing.
    int slowSteps = 0;
};

// An engine that recovers entries as the behaviour of their name says, through the copy
// callback, opening the destination as the real engines do.
class CRecoverTestEngine : public test::CTestEngine {
public:
    CRecoverTestEngine() : CTestEngine({}, false) {}
    // Stores only the copy callback and its context; without this call, report returns 0 and
    // nothing is reported.
    int32_t SetProgressCallback(ProgressCallback, CopyProgressCallback copy, void* context,
                                int32_t scale) override {
        copy_ = copy;
        context_ = context;
        return 0;
    }
    // Writes the behaviour's bytes, or half of them when failCode is set, then runs the slow steps
    // and returns the fail code or the callback's answer.
    int32_t RecoverEntry(const ScanEntry* entry, const std::filesystem::path& destination,
                         uint32_t) override {
        const std::string name(entry->name);
        // operator[] inserts an empty Behaviour for an unknown name, so such an entry recovers as
        // a zero-byte file.
        const Behaviour& b = behaviours[name];
        ++calls;
        const std::string path = destination.string();
        // Returns the window's answer to a progress report; a nonzero answer ends the copy with
        // that value.
        auto report = [&](int percent, int32_t error) {
            return copy_ ? copy_(context_, percent, 100, error, path.c_str()) : 0;
        };
        // O_TRUNC empties a file left over from an earlier run before writing.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return LastError(IoDirection::kWrite);
        // With failCode set only half is written: 4000 bytes leave 2000, the size the read-error
        // test expects to keep.
        const size_t stop = b.failCode ? b.data.size() / 2 : b.data.size();
        int32_t result = WriteAll(fd, b.data.data(), stop);
        // Slow steps run only while the write succeeded; with 40 steps the percents are 0, 2, 5, 7
        // and so on.
        for (int step = 0; result == 0 && step < b.slowSteps; ++step) {
            if (int32_t answer = report(step * 100 / b.slowSteps, 0)) result = answer;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // The failure code is returned after the partial write, so the window sees a file that
        // exists but is incomplete.
        if (result == 0 && b.failCode) result = b.failCode;
        ::close(fd);
        // The last report, at 100% with the result, is made only for a result that is not
        // negative.
        if (result >= 0) report(100, result);
        return result;
    }

    std::map<std::string, Behaviour> behaviours;
    // Atomic because recovery runs on a worker thread while the test reads it.
    std::atomic<int> calls{0};

private:
    CopyProgressCallback copy_ = nullptr;
    void* context_ = nullptr;
};

// Same as in the preview tests: a zeroed entry whose name is cut to the buffer and stays
// terminated.
ScanEntry Entry(const std::string& name) {
    ScanEntry e{};
    std::strncpy(e.name, name.c_str(), sizeof(e.name) - 1);
    return e;
}

// Every file and folder below root, as relative paths.
std::set<std::string> Tree(const std::filesystem::path& root) {
    std::set<std::string> paths;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        paths.insert(std::filesystem::relative(e.path(), root).string());
    return paths;
}

class RecoverWindow : public ::testing::Test {
protected:
    // Makes the output folder up front so tests that build a window directly have an existing
    // destination.
    void SetUp() override {
        test::InstallLanguageFolder(dir_ / "program");
        owner_.resize(800, 500);
        owner_.show();
        std::filesystem::create_directories(out_);
    }
    // Binds every entry to the test engine; a null engine is added by hand where a gone medium is
    // wanted.
    std::vector<RecoverItem> Items(const std::vector<std::string>& names) {
        std::vector<RecoverItem> items;
        for (const std::string& n : names) items.push_back({Entry(n), &engine_});
        return items;
    }
    // Items and destination are set before Create, which must succeed for the window to be shown
    // modally later.
    std::unique_ptr<CRecoverProcessWnd> MakeWindow(std::vector<RecoverItem> items,
                                                   const std::filesystem::path& folder) {
        auto w = std::make_unique<CRecoverProcessWnd>();
        w->SetItems(std::move(items));
        w->SetDestination(folder);
        EXPECT_TRUE(w->Create(&owner_, CRecoverProcessWnd::kWidth, CRecoverProcessWnd::kHeight));
        return w;
    }
    static QString Msg(const char* key) { return CLanguageManager::Instance().Message(key); }
    // Reads one column of every top-level row of the detail list; an empty list when the list is
    // not found.
    static QStringList Lines(CRecoverProcessWnd& w, int column) {
        QStringList lines;
        auto* list = w.Find<QTreeWidget>("DetailList");
        for (int i = 0; list && i < list->topLevelItemCount(); ++i)
            lines << list->topLevelItem(i)->text(column);
        return lines;
    }

    test::TempDir dir_;
    // Initialised from dir_, which is declared above it and so is constructed first.
    std::filesystem::path out_ = dir_ / "out";
    QWidget owner_;
    CRecoverTestEngine engine_;
};

TEST_F(RecoverWindow, SortsNamesUniqueAndSafeAndCountsTheFailureOnce) {
    const auto bytes = [](uint32_t seed) { return test::PseudoRandomBytes(3000, seed); };
    engine_.behaviours = {
        {"IMG_0001.JPG", {bytes(1)}}, {"broken.jpg", {bytes(2), kErrorWriteFault}},
        {"README", {bytes(3)}},       {"clip.ts", {bytes(4)}},
        {"../x.jpg", {bytes(5)}},     {"$(touch p).jpg", {bytes(6)}},
        {"..", {bytes(7)}},
    };
    // Each row: the name on the medium and where it must land (empty: nowhere).
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"IMG_0001.JPG", "photo/IMG_0001.JPG"},
        {"broken.jpg", ""},
        {"IMG_0001.JPG", "photo/IMG_0001(1).JPG"},
        {"README", "others/README"},
        {"clip.ts", "video/clip.ts"},
        {"IMG_0001.JPG", "photo/IMG_0001(2).JPG"},
        {"../x.jpg", "photo/.._x.jpg"},
        {"$(touch p).jpg", "photo/$(touch p).jpg"},
        {"..", "others/_"},
    };
    // Three rows share one name: the second and third copies become IMG_0001(1) and IMG_0001(2),
    // the failed broken.jpg takes no number, "../x.jpg" has its slash turned into "_", ".."
    // becomes "_" under others, and the shell text stays literal.
    std::vector<std::string> names;
    for (const auto& row : rows) names.push_back(row.first);
    // A trailing "/" on the chosen folder is dropped.
    const std::filesystem::path chosen = out_.string() + "/";
    // Snapshot of the whole temporary folder, so anything the recovery writes outside the
    // destination can be found later.
    std::set<std::string> before = Tree(dir_.path());

    QTimer::singleShot(0, [&] {
        // Waits up to 10 seconds for the worker to finish, then for FinishBtn to appear before
        // checking the finished state.
        ASSERT_TRUE(test::WaitFor(
            [&] {
                auto* w = qobject_cast<CRecoverProcessWnd*>(QApplication::activeModalWidget());
                return w && w->WorkerFinished();
            },
            10000));
        auto* w = qobject_cast<CRecoverProcessWnd*>(QApplication::activeModalWidget());
        ASSERT_TRUE(test::WaitFor([&] { return w->IsControlVisible("FinishBtn"); }));
        EXPECT_TRUE(w->IsControlVisible("tip"));
        EXPECT_EQ(w->Text("tip"), Msg("MSG1005")) << "no longer waiting; a file failed";
        const int n = int(rows.size());
        // The summary takes nine rows with one failure: 9, 9, 8 and 1.
        EXPECT_EQ(w->Text("recovered"), FormatText(Msg("MSG1102"), {n, n, n - 1, 1}));
        EXPECT_EQ(w->Text("percent"), Msg("MSG1101") + " 100%");
        EXPECT_FALSE(w->IsControlVisible("CancelBtn"));
        // The failure is the first line, in red; every other line says Success.
        const QStringList status = Lines(*w, 1);
        ASSERT_EQ(status.size(), n);
        EXPECT_EQ(status[0], QString::fromStdString(ErrorMessage(kErrorWriteFault)));
        // The failed row shows the path the file would have had under photo.
        EXPECT_EQ(Lines(*w, 0)[0], QString::fromStdString((out_ / "photo/broken.jpg").string()));
        EXPECT_EQ(w->Find<QTreeWidget>("DetailList")->topLevelItem(0)->foreground(1).color(),
                  QColor(Qt::red));
        for (int i = 1; i < n; ++i) EXPECT_EQ(status[i], "Success") << i;
        // Detail shows the list in a window 150 wider and 300 higher; twice restores it.
        const QSize size = w->size();
        w->SendNotify(ui::kNotifyClick, "DetailBtn");
        EXPECT_TRUE(w->IsControlVisible("DetailList"));
        EXPECT_EQ(w->size(), size + QSize(150, 300));
        w->SendNotify(ui::kNotifyClick, "DetailBtn");
        EXPECT_FALSE(w->IsControlVisible("DetailList"));
        EXPECT_EQ(w->size(), size);
        w->SendNotify(ui::kNotifyClick, "FinishBtn");
    });
    // RunRecovery returns 1 once FinishBtn closes the window, with the trailing "/" on the chosen
    // folder ignored.
    EXPECT_EQ(RunRecovery(&owner_, chosen, Items(names), ScannedMedium{}), 1);

    // Each expected file also brings its top folder, e.g. "photo/IMG_0001.JPG" adds "photo", since
    // Tree lists folders too.
    std::set<std::string> expected;
    for (const auto& row : rows)
        if (!row.second.empty()) {
            expected.insert(row.second);
            expected.insert(row.second.substr(0, row.second.find('/')));
        }
    EXPECT_EQ(Tree(out_), expected);  // no partial broken.jpg, nothing beside
    std::set<std::string> after = Tree(dir_.path());
    // Removing the files that existed before and the expected outputs leaves only files written
    // elsewhere.
    for (const std::string& p : before) after.erase(p);
    for (const std::string& p : expected) after.erase("out/" + p);
    EXPECT_EQ(after, std::set<std::string>{}) << "files outside the destination";
    // All three IMG_0001.JPG rows use the same behaviour, so the third copy holds bytes(1).
    EXPECT_EQ(test::ReadWholeFile(out_ / "photo/IMG_0001(2).JPG"), bytes(1));
    EXPECT_EQ(test::ReadWholeFile(out_ / "photo/$(touch p).jpg"), bytes(6));
}

// A file whose engine has gone (its card was pulled) says so, not the system's text for a bad
// argument.
TEST_F(RecoverWindow, KeepsWhatWasReadAfterAReadErrorNothingAfterAWriteErrorAndNamesAGoneMedium) {
    // a.jpg fails with a read fault after 2000 of its 4000 bytes; b.jpg fails with a write fault
    // after 2000.
    engine_.behaviours = {{"a.jpg", {test::PseudoRandomBytes(4000, 1), kErrorReadFault}},
                          {"b.jpg", {test::PseudoRandomBytes(4000, 2), kErrorWriteFault}}};
    std::vector<RecoverItem> items = Items({"a.jpg", "b.jpg"});
    // A null engine stands for a medium that is gone: no write is attempted and the row gets the
    // MSG1104 text.
    items.push_back({Entry("gone.jpg"), nullptr});
    auto w = MakeWindow(std::move(items), out_);
    QTimer::singleShot(0, [&] {
        ASSERT_TRUE(test::WaitFor([&] { return w->IsControlVisible("FinishBtn"); }, 10000));
        w->SendNotify(ui::kNotifyClick, "CancelBtn");  // after the end Cancel just closes
    });
    EXPECT_EQ(w->ShowModal(), 1);
    // After a read fault the partial file is kept; after a write fault it is removed.
    EXPECT_EQ(std::filesystem::file_size(out_ / "photo/a.jpg"), 2000u);
    EXPECT_FALSE(std::filesystem::exists(out_ / "photo/b.jpg"));
    EXPECT_FALSE(std::filesystem::exists(out_ / "photo/gone.jpg"));
    EXPECT_EQ(w->Failed(), 3);
    const QStringList status = Lines(*w, 1);
    ASSERT_EQ(status.size(), 3);
    // The read-fault row adds the MSG1007 text after the system's error text.
    EXPECT_TRUE(status.contains(QString::fromStdString(ErrorMessage(kErrorReadFault)) + " " +
                                Msg("MSG1007")));
    EXPECT_TRUE(status.contains(Msg("MSG1104")));
    EXPECT_FALSE(status.contains(QString::fromStdString(ErrorMessage(kErrorInvalidParameter))));
}

TEST_F(RecoverWindow, CancelAnsweredNoGoesOnAndYesLeavesNoPartialFile) {
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "yes" : "no");
        std::filesystem::remove_all(out_);
        // slow.mp4 takes 40 steps of 20 ms, about 800 ms, so the cancel lands while it is still
        // being copied.
        engine_.behaviours = {{"slow.mp4", {test::PseudoRandomBytes(5000, 1), 0, 40}},
                              {"next.mp4", {test::PseudoRandomBytes(5000, 2)}}};
        // Reset because the engine is shared by both passes of the loop.
        engine_.calls = 0;
        auto w = MakeWindow(Items({"slow.mp4", "next.mp4"}), out_);
        QString question;
        QTimer::singleShot(0, [&] {
            // Waits until the percent label has moved past 0%, so the copy is under way when
            // Cancel is clicked.
            ASSERT_TRUE(test::WaitFor([&] {
                return w->Text("percent") != Msg("MSG1101") + " 0%" &&
                       w->Text("percent").endsWith("%");
            }));
            // Armed before the click because the question comes up as a modal box from the click.
            test::AnswerNextMessageBox(yes ? "okbtn" : "cancelbtn", &question);
            w->SendNotify(ui::kNotifyClick, "CancelBtn");
            if (!yes) {
                ASSERT_TRUE(test::WaitFor([&] { return w->IsControlVisible("FinishBtn"); }, 10000));
                w->SendNotify(ui::kNotifyClick, "FinishBtn");
            }
        });
        // 2 when cancelled; 1 when the user said no and the run went on to Finish.
        EXPECT_EQ(w->ShowModal(), yes ? 2 : 1);
        EXPECT_EQ(question, Msg("MSG1103"));
        // On yes the partial slow.mp4 is removed and next.mp4 is never started, so the engine is
        // called once.
        EXPECT_EQ(std::filesystem::exists(out_ / "video/slow.mp4"), !yes);
        EXPECT_EQ(std::filesystem::exists(out_ / "video/next.mp4"), !yes);
        EXPECT_EQ(engine_.calls, yes ? 1 : 2);
    }
}

TEST_F(RecoverWindow, EscapeIsIgnoredWhileFilesAreWritten) {
    // Fifteen steps of 20 ms keep writing for about 300 ms, while Escape is pressed.
    engine_.behaviours = {{"slow.mp4", {test::PseudoRandomBytes(100, 1), 0, 15}}};
    auto w = MakeWindow(Items({"slow.mp4"}), out_);
    QTimer::singleShot(0, [&] {
        EXPECT_TRUE(w->IsControlVisible("tip"));
        QTest::keyClick(w.get(), Qt::Key_Escape);
        EXPECT_FALSE(w->IsClosed());
        ASSERT_TRUE(test::WaitFor([&] { return w->WorkerFinished(); }));
        w->SendNotify(ui::kNotifyClick, "FinishBtn");
    });
    EXPECT_EQ(w->ShowModal(), 1);
    EXPECT_TRUE(std::filesystem::exists(out_ / "video/slow.mp4"));
}

TEST_F(RecoverWindow, RealFatEngineRecoversDeletedFilesIntoCategories) {
    if (!test::HaveTool("mkfs.fat") || !test::HaveTool("mcopy")) GTEST_SKIP() << "no mtools";
    const std::string img = (dir_ / "card.img").string();
    // mkfs.fat -C creates the image with 20480 blocks of 1 KiB, a 20 MiB FAT16 file system.
    ASSERT_TRUE(
        test::RunOrFail("mkfs.fat -C -F 16 " + test::ShellQuote(img) + " 20480 >/dev/null"));
    // A real picture: the engine checks that a deleted JPEG still begins like one.
    if (!test::HaveTool("convert")) GTEST_SKIP() << "no ImageMagick";
    ASSERT_TRUE(test::RunOrFail("convert -size 300x200 plasma:red-blue " +
                                test::ShellQuote((dir_ / "made.jpg").string())));
    // One file per category: picture, document and audio.
    const std::map<std::string, std::vector<uint8_t>> files = {
        {"PHOTO.JPG", test::ReadWholeFile(dir_ / "made.jpg")},
        {"NOTES.TXT", test::PseudoRandomBytes(5000, 2)},
        {"SONG.MP3", test::PseudoRandomBytes(30000, 3)}};
    for (const auto& [name, data] : files) {
        test::WriteWholeFile(dir_ / name, data);
        ASSERT_TRUE(test::RunOrFail("mcopy -i " + test::ShellQuote(img) + " " +
                                    test::ShellQuote((dir_ / name).string()) + " ::/" + name));
    }
    // mdel removes the directory entries, while the data the engine recovers stays in the image.
    ASSERT_TRUE(test::RunOrFail("mdel -i " + test::ShellQuote(img) +
                                " ::/PHOTO.JPG ::/NOTES.TXT ::/SONG.MP3"));
    auto target = std::make_unique<ScanTarget>();
    target->imagePath = img;
    target->imageNumber = 1001;
    target->engine = OpenImageRecovery(img, 1001, 0);
    ASSERT_NE(target->engine, nullptr);
    // Scan returns 0 on success; the search then joins the picture, audio and document type lists
    // with "|".
    ASSERT_EQ(target->engine->Scan(nullptr), 0);
    std::vector<ScanEntry> entries;
    target->engine->SearchEntries(
        std::string(kImageTypes) + "|" + kAudioTypes + "|" + kDocumentTypes, entries);
    std::vector<RecoverItem> items;
    std::vector<std::string> names;
    for (const ScanEntry& e : entries) {
        items.push_back({e, target->engine.get()});
        names.push_back(e.name);
    }
    // All three deleted files must be found, or the names found are printed.
    ASSERT_EQ(items.size(), 3u) << ::testing::PrintToString(names);

    std::vector<std::unique_ptr<ScanTarget>> targets;
    targets.push_back(std::move(target));
    // The medium built from the targets lists the image, which lets RunRecovery refuse
    // destinations on it.
    const ScannedMedium medium = MediumOfTargets(targets);
    // The scanned image itself as the destination is refused before anything is written.
    QString refusal;
    test::AnswerNextMessageBox("okbtn", &refusal);
    // Passing the image file itself as the destination returns 0 after the MSG0805 box, before any
    // window opens.
    EXPECT_EQ(RunRecovery(&owner_, img, items, medium), 0);
    EXPECT_EQ(refusal, Msg("MSG0805"));

    QTimer::singleShot(0, [&] {
        auto* w = qobject_cast<CRecoverProcessWnd*>(QApplication::activeModalWidget());
        ASSERT_TRUE(w);
        ASSERT_TRUE(test::WaitFor([&] { return w->IsControlVisible("FinishBtn"); }, 20000));
        EXPECT_EQ(w->Failed(), 0);
        EXPECT_FALSE(w->IsControlVisible("tip")) << "nothing is waited for any more";
        w->SendNotify(ui::kNotifyClick, "FinishBtn");
    });
    EXPECT_EQ(RunRecovery(&owner_, out_, items, medium), 1);
    // Deleted 8.3 names lose their first character ("!otes.txt"); the rest tells them apart.
    for (const std::string& name : names) {
        // Compares names without their first character, ignoring case: "!otes.txt" gives
        // "otes.txt", which matches "OTES.TXT" from NOTES.TXT.
        const std::string original = name.substr(1);
        const auto it = std::find_if(files.begin(), files.end(), [&](const auto& f) {
            return strcasecmp(f.first.substr(1).c_str(), original.c_str()) == 0;
        });
        ASSERT_NE(it, files.end()) << name;
        // The destination is built the way recovery builds it: category folder, then SafeFileName
        // of the entry's name.
        EXPECT_EQ(test::ReadWholeFile(out_ / CategoryFolderName(name) / SafeFileName(name)),
                  it->second)
            << name;
    }
    EXPECT_TRUE(std::filesystem::exists(out_ / "photo"));
    EXPECT_TRUE(std::filesystem::exists(out_ / "audio"));
    EXPECT_TRUE(std::filesystem::exists(out_ / "document"));
}

// A small ext4 file system on a loop device (root only): a full destination stops the recovery
// with one message and leaves no partial file; a folder on a file system mounted from the
// scanned image is refused.
TEST_F(RecoverWindow, FullDestinationStopsOnceAndLoopMountOfTheImageIsRefused) {
    if (geteuid() != 0 || !test::HaveTool("mkfs.ext4") || !test::HaveTool("losetup") ||
        test::RunShell("losetup -f").status != 0)
        GTEST_SKIP() << "needs root and loop devices";
    const std::string img = (dir_ / "small.img").string();
    const std::string mnt = (dir_ / "mnt").string();
    std::filesystem::create_directories(mnt);
    // 2 MiB ext4 with -m 0, so no blocks are reserved, and -N 64 inodes, so nearly all space is
    // data and four 900 KiB files cannot all fit.
    ASSERT_TRUE(test::RunOrFail("truncate -s 2M " + test::ShellQuote(img) +
                                " && mkfs.ext4 -q -F -m 0 -N 64 " + test::ShellQuote(img)));
    if (test::RunShell("mount -o loop " + test::ShellQuote(img) + " " + test::ShellQuote(mnt))
            .status != 0)
        GTEST_SKIP() << "cannot mount a loop device here";
    // Unmounts on every way out of the test, including a failed ASSERT, before the temporary
    // folder is removed.
    struct Unmount {
        std::string mnt;
        ~Unmount() { test::RunShell("umount " + test::ShellQuote(mnt)); }
    } unmount{mnt};

    // 900 << 10 is 921600 bytes per file; at most two fit on the small file system.
    engine_.behaviours = {{"one.mov", {test::PseudoRandomBytes(900 << 10, 1)}},
                          {"two.mov", {test::PseudoRandomBytes(900 << 10, 2)}},
                          {"three.mov", {test::PseudoRandomBytes(900 << 10, 3)}},
                          {"four.mov", {test::PseudoRandomBytes(900 << 10, 4)}}};
    const std::filesystem::path dest = std::filesystem::path(mnt) / "out";
    QString full;
    // Armed before RunRecovery because the full-disk box appears while the recovery's modal loop
    // runs.
    test::AnswerNextMessageBox("okbtn", &full);
    QTimer::singleShot(0, [&] {
        auto* w = qobject_cast<CRecoverProcessWnd*>(QApplication::activeModalWidget());
        ASSERT_TRUE(w);
        ASSERT_TRUE(test::WaitFor([&] { return !full.isEmpty(); }, 20000));
        ASSERT_TRUE(test::WaitFor([&] { return w->IsControlVisible("FinishBtn"); }));
        EXPECT_TRUE(w->StoppedFull());
        EXPECT_EQ(w->Failed(), 1);
        w->SendNotify(ui::kNotifyClick, "FinishBtn");
    });
    EXPECT_EQ(RunRecovery(&owner_, dest, Items({"one.mov", "two.mov", "three.mov", "four.mov"}),
                          ScannedMedium{}),
              1);
    EXPECT_EQ(full, Msg("MSG1006"));
    // The file that met the full destination is gone and nothing after it was tried.
    const int calls = engine_.calls;
    // At least two calls, since the first file fits and a later one meets the full disk; fewer
    // than four, since nothing is tried after that.
    EXPECT_GE(calls, 2);
    EXPECT_LT(calls, 4);
    const char* names[] = {"one.mov", "two.mov", "three.mov", "four.mov"};
    // Only the files before the last call exist: with calls == 2, one.mov is kept and two.mov,
    // which met the full disk, is gone.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(std::filesystem::exists(dest / "video" / names[i]), i < calls - 1) << names[i];

    QString refusal;
    test::AnswerNextMessageBox("okbtn", &refusal);
    // A medium whose second member lists the image file makes the mounted folder a refused
    // destination; 0 means nothing ran.
    EXPECT_EQ(RunRecovery(&owner_, dest, Items({"one.mov"}), ScannedMedium{{}, {img}}), 0);
    EXPECT_EQ(refusal, Msg("MSG0805"));
}

// The main window end to end on a card image: a quick scan, the results, the first row's preview
// (the program's own selection), then "BtnRecover" with a folder chosen in the folder browser.
TEST_F(RecoverWindow, MainWindowPreviewsTheFirstRowAndRecoversTheCheckedFiles) {
    if (!test::HaveTool("mkfs.fat") || !test::HaveTool("mcopy") || !test::HaveTool("convert"))
        GTEST_SKIP() << "no mtools or ImageMagick";
    const std::string img = (dir_ / "card.img").string();
    // A 4 MiB FAT12 image holding one picture and one text file, both deleted below.
    ASSERT_TRUE(test::RunOrFail("mkfs.fat -C -F 12 " + test::ShellQuote(img) + " 4096 >/dev/null"));
    ASSERT_TRUE(test::RunOrFail("convert -size 320x240 gradient:red-blue " +
                                test::ShellQuote((dir_ / "p.jpg").string())));
    test::WriteWholeFile(dir_ / "n.txt", std::vector<uint8_t>(3000, 'n'));
    for (const auto& [file, name] : {std::pair{"p.jpg", "PHOTO.JPG"}, {"n.txt", "NOTES.TXT"}})
        ASSERT_TRUE(test::RunOrFail("mcopy -i " + test::ShellQuote(img) + " " +
                                    test::ShellQuote((dir_ / file).string()) + " ::/" + name));
    ASSERT_TRUE(test::RunOrFail("mdel -i " + test::ShellQuote(img) + " ::/PHOTO.JPG ::/NOTES.TXT"));

    CMainWnd window;
    ASSERT_TRUE(window.Create());
    window.show();
    QTest::qWait(50);  // "windowinit"
    // Switches to deleted-file recovery, loads the image as a disk, then starts the scan.
    window.SendNotify(ui::kNotifyClick, "BtnDeletedRecovery");
    ASSERT_NE(window.Disks().LoadImage(img), nullptr);
    window.SendNotify(ui::kNotifyClick, "BtnScan");
    // Results page 3 with the two deleted files listed, allowing up to 20 seconds.
    ASSERT_TRUE(test::WaitFor(
        [&] { return window.CurrentPage() == 3 && window.Results().Results().size() == 2; },
        20000));
    // The first row is chosen by the program: previewed once the selection settled.
    auto* pane = window.Find<ui::CRichEditUI>("PreviewEdit");
    ASSERT_TRUE(test::WaitFor([&] { return ui::IsLoadedPictureRect(pane->LastPictureRect()); }));
    // Filtered away, the picture of a file no longer listed leaves the pane.
    auto* filter = window.Find<QLineEdit>("FilterEdit");
    ASSERT_NE(filter, nullptr);
    // Filtering out every row empties the pane at once, picture and text alike; clearing the
    // filter brings the rows back.
    filter->setText("no such name");
    EXPECT_FALSE(ui::IsLoadedPictureRect(pane->LastPictureRect()));
    EXPECT_EQ(pane->toPlainText(), QString());
    filter->clear();

    // Checks the nodes for jpg and txt, if present; both must be checked for the count of two.
    for (const char* ext : {"jpg", "txt"})
        if (QTreeWidgetItem* node = window.Results().NodeOfExtension(ext))
            node->setCheckState(0, Qt::Checked);
    ASSERT_EQ(window.Results().CheckedCount(), 2u);
    // The folder browser, then the recovery window, are answered as they come up.
    QTimer answer;
    // Polls every 20 ms because the folder dialog and the recovery window each run their own modal
    // loop inside the BtnRecover click.
    answer.setInterval(20);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<QFileDialog*>(w); dialog && dialog->isVisible()) {
                // The folder is entered and accepted as it is: selectFile leaves the name
                // field alone while that field has the focus, which depends on what the
                // tests before left active, and the parent folder was accepted instead.
                dialog->setDirectory(QString::fromStdString(out_.string()));
                if (auto* name = dialog->findChild<QLineEdit*>("fileNameEdit")) name->clear();
                // The accept is queued so it runs from the dialog's own loop after the folder
                // change has taken effect.
                QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
            } else if (auto* r = qobject_cast<CRecoverProcessWnd*>(w);
                       r && r->isVisible() && r->IsControlVisible("FinishBtn")) {
                r->SendNotify(ui::kNotifyClick, "FinishBtn");
            }
        }
    });
    answer.start();
    // Blocks until the folder dialog and the recovery window are both answered; the timer stops
    // afterwards.
    window.SendNotify(ui::kNotifyClick, "BtnRecover");
    answer.stop();
    // Recovered names are lower case and start with "!", in photo and document.
    EXPECT_EQ(test::ReadWholeFile(out_ / "photo" / "!hoto.jpg"),
              test::ReadWholeFile(dir_ / "p.jpg"))
        << ::testing::PrintToString(Tree(out_));
    EXPECT_EQ(test::ReadWholeFile(out_ / "document" / "!otes.txt"),
              std::vector<uint8_t>(3000, 'n'));
}

}  // namespace
}  // namespace keldrin
