// Previewing and recovering files the medium cannot give: a bad sector in a file's data or a card
// pulled on the way. The preview pane says the preview could not be prepared and why, instead of
// staying empty or dumping the bytes read before the failure, and no player starts on a cut song.
// The recovery window lists the unreadable file as failed with the system's text (its readable
// head kept and said to be kept) while the other files come back byte for byte. Real FAT volumes
// made by mkfs.fat and mtools, the real engine, faults from the sector device's test seam.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollBar>
#include <QTest>
#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>

#include "Fixtures.h"
#include "TempDir.h"
#include "UiTestSupport.h"
#include "app/FormatText.h"
#include "app/LanguageManager.h"
#include "app/windows/PreviewController.h"
#include "app/windows/RecoverProcessWnd.h"
#include "app/windows/ScanProcessWnd.h"
#include "engine/Factory.h"
#include "engine/ScanLogCatalogue.h"
#include "engine/ScanStore.h"
#include "platform/AppPaths.h"
#include "platform/Errors.h"
#include "preview/WorkFolder.h"
#include "storage/SectorDeviceTesting.h"
#include "ui/PictureObject.h"

namespace keldrin {
namespace {

// Byte offset of the needle in the image (its first occurrence), or -1.
int64_t FindInImage(const std::vector<uint8_t>& image, const std::vector<uint8_t>& needle) {
    const auto it = std::search(image.begin(), image.end(), needle.begin(), needle.end());
    return it == image.end() ? -1 : int64_t(it - image.begin());
}

class FailingCard : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::HaveTool("mkfs.fat") || !test::HaveTool("mcopy") || !test::HaveTool("convert"))
            GTEST_SKIP() << "no mtools or ImageMagick";
        test::InstallLanguageFolder(dir_ / "program");
        owner_.resize(800, 500);
        pane_ = new ui::CRichEditUI(&owner_);
        pane_->resize(600, 300);
        owner_.show();
        // Players that would say they play: any start would be seen as one.
        const std::filesystem::path launchers = dir_ / "launchers";
        std::filesystem::create_directories(launchers);
        for (const char* name : {"Player", "Player1"}) {
            std::ofstream(launchers / name) << "#!/bin/sh\necho 'A: 00:00:01 12%'\nexec sleep 60\n";
            std::filesystem::permissions(launchers / name, std::filesystem::perms::owner_all);
        }
        SetLauncherFolderForTesting(launchers);

        image_ = dir_ / "card.img";
        const std::string img = test::ShellQuote(image_.string());
        ASSERT_TRUE(test::RunOrFail("mkfs.fat -C -F 16 " + img + " 20480 >/dev/null"));
        ASSERT_TRUE(test::RunOrFail("convert -size 320x240 plasma:red-blue -quality 90 " +
                                    test::ShellQuote((dir_ / "made.jpg").string())));
        files_ = {{"PHOTO.JPG", test::ReadWholeFile(dir_ / "made.jpg")},
                  {"NOTES.TXT", test::PseudoRandomBytes(9000, 2)},
                  {"SONG.MP3", test::PseudoRandomBytes(30000, 3)}};
        std::string deletes;
        for (const auto& [name, data] : files_) {
            test::WriteWholeFile(dir_ / name, data);
            ASSERT_TRUE(test::RunOrFail("mcopy -i " + img + " " +
                                        test::ShellQuote((dir_ / name).string()) + " ::/" + name));
            deletes += " ::/" + name;
        }
        ASSERT_TRUE(test::RunOrFail("mdel -i " + img + deletes));
        // A scan log folder of its own, as the scan worker takes before every scan.
        ScanLogCatalogue::GetCatalogue()->BeginNewLogFolder();
        engine_ = OpenImageRecovery(image_, 1001, 0);
        ASSERT_NE(engine_, nullptr);
        ASSERT_EQ(engine_->Scan(nullptr), 0);
        std::vector<ScanEntry> found;
        engine_->SearchEntries(std::string(kImageTypes) + "|" + kAudioTypes + "|" + kDocumentTypes,
                               found);
        // Deleted 8.3 names lose their first letter: "!hoto.jpg" stands for PHOTO.JPG.
        for (const ScanEntry& e : found) entries_[std::string(e.name).substr(1)] = e;
        ASSERT_EQ(entries_.size(), 3u);
        controller_ = std::make_unique<CPreviewController>(
            &owner_, pane_, [this](const ScanEntry&) { return engine_.get(); });
    }
    void TearDown() override {
        SetReadFaultsForTesting(nullptr);
        controller_.reset();
        engine_.reset();
        SetLauncherFolderForTesting({});
        // The next test that scans without taking a folder must not find this one's store.
        ScanLogCatalogue::GetCatalogue()->BeginNewLogFolder();
    }
    // The faults that fail the middle sector of a file's data.
    ReadFaults BadSectorIn(const std::string& name) {
        const std::vector<uint8_t>& data = files_.at(name);
        const size_t at = data.size() / 2 / 512 * 512;
        const int64_t offset =
            FindInImage(test::ReadWholeFile(image_),
                        std::vector<uint8_t>(data.begin() + at,
                                             data.begin() + std::min(at + 512, data.size())));
        EXPECT_GE(offset, 0) << name;
        ReadFaults faults;
        faults.failingBytes = {{uint64_t(offset), uint64_t(offset) + 512}};
        return faults;
    }
    // Runs the recovery window over the items into out while the faults hold, and presses
    // Finish once the run is over.
    void RunRecovery(CRecoverProcessWnd& w, std::vector<RecoverItem> items,
                     const std::filesystem::path& out, const ReadFaults& faults) {
        w.SetItems(std::move(items));
        w.SetDestination(out);
        ASSERT_TRUE(w.Create(&owner_, CRecoverProcessWnd::kWidth, CRecoverProcessWnd::kHeight));
        QTimer::singleShot(0, [&] {
            ASSERT_TRUE(test::WaitFor([&] { return w.IsControlVisible("FinishBtn"); }, 20000));
            w.SendNotify(ui::kNotifyClick, "FinishBtn");
        });
        SetReadFaultsForTesting(&faults);
        EXPECT_EQ(w.ShowModal(), CRecoverProcessWnd::kResultDone);
        SetReadFaultsForTesting(nullptr);
    }
    QString FailureText(int32_t code) const {
        return FormatText(CLanguageManager::Instance().Message("MSG0907"),
                          {QString::fromStdString(ErrorMessage(code))});
    }

    test::TempDir dir_;
    std::filesystem::path image_;
    std::map<std::string, std::vector<uint8_t>> files_;
    std::map<std::string, ScanEntry> entries_;  // by the name's lower-case tail ("hoto.jpg")
    std::unique_ptr<IFileRecoveryParse> engine_;
    QWidget owner_;
    ui::CRichEditUI* pane_ = nullptr;
    std::unique_ptr<CPreviewController> controller_;
};

TEST_F(FailingCard, PreviewOfAnUnreadableFileShowsWhyInsteadOfAnEmptyOrCutPreview) {
    // A picture (a temporary file), a text (memory) and a song (a player's file), each with a
    // bad sector in its middle, then the device gone at the first read.
    const std::pair<const char*, const char*> cases[] = {
        {"PHOTO.JPG", "hoto.jpg"}, {"NOTES.TXT", "otes.txt"}, {"SONG.MP3", "ong.mp3"}};
    for (const auto& [file, key] : cases) {
        SCOPED_TRACE(file);
        ASSERT_TRUE(entries_.count(key));
        for (const bool vanish : {false, true}) {
            ReadFaults faults = BadSectorIn(file);
            if (vanish) faults = ReadFaults{{}, 0, 0};
            SetReadFaultsForTesting(&faults);
            EXPECT_EQ(controller_->PreviewNow(entries_[key], false), 1);
            SetReadFaultsForTesting(nullptr);
            EXPECT_EQ(pane_->toPlainText().trimmed(),
                      FailureText(vanish ? kErrorNotReady : kErrorReadFault));
            EXPECT_FALSE(ui::IsLoadedPictureRect(pane_->LastPictureRect()));
            EXPECT_TRUE(controller_->Players().Running().empty()) << "a player on a cut file";
            EXPECT_FALSE(std::filesystem::exists(ScanLogFolder() / "tmp.jpg"));
            EXPECT_FALSE(std::filesystem::exists(ScanLogFolder() / "tmp.avi"));
        }
    }

    // The medium reads again: the same files preview as ever.
    EXPECT_EQ(controller_->PreviewNow(entries_["hoto.jpg"], false), 1);
    EXPECT_TRUE(ui::IsLoadedPictureRect(pane_->LastPictureRect()));
    EXPECT_EQ(controller_->PreviewNow(entries_["otes.txt"], false), 1);
    EXPECT_NE(pane_->toPlainText(), FailureText(kErrorReadFault));
    EXPECT_GT(pane_->toPlainText().size(), 9000);
    EXPECT_EQ(controller_->PreviewNow(entries_["ong.mp3"], false), 1);
    EXPECT_EQ(controller_->Players().Running().size(), 1u);
    EXPECT_EQ(test::ReadWholeFile(ScanLogFolder() / "tmp.avi"), files_["SONG.MP3"]);

    // In a pane as low and narrow as the main window's, the notice wraps and all of it is in
    // sight: no line of it is left below the pane.
    pane_->resize(500, 115);
    pane_->Clear();
    CPreviewController::ShowFailure(pane_, kErrorReadFault);
    QApplication::processEvents();
    EXPECT_GE(pane_->document()->lastBlock().layout()->lineCount(), 2);
    EXPECT_EQ(pane_->verticalScrollBar()->maximum(), 0);
    // Its first line stands where the notice spacing puts it, not at the pane's top.
    const QRectF first = pane_->document()->documentLayout()->blockBoundingRect(
        pane_->document()->lastBlock());
    EXPECT_GE(first.top(), 1005 / 15.0 - pane_->fontMetrics().lineSpacing()) << first.top();
}

TEST_F(FailingCard, RecoveryListsTheUnreadableFileWithItsErrorAndRecoversTheOthers) {
    const std::filesystem::path out = dir_ / "out";
    std::filesystem::create_directories(out);
    std::vector<RecoverItem> items;
    for (const char* key : {"hoto.jpg", "otes.txt", "ong.mp3"})
        items.push_back({entries_[key], engine_.get()});
    // Runs the window over the items; its detail lines by path.
    auto run = [&](const ReadFaults& faults, CRecoverProcessWnd& w) {
        RunRecovery(w, items, out, faults);
        std::map<std::string, QString> lines;
        auto* list = w.Find<QTreeWidget>("DetailList");
        for (int i = 0; list && i < list->topLevelItemCount(); ++i) {
            const std::filesystem::path path = list->topLevelItem(i)->text(0).toStdString();
            lines[path.filename().string()] = list->topLevelItem(i)->text(1);
        }
        return lines;
    };
    const QString readFault = QString::fromStdString(ErrorMessage(kErrorReadFault));
    const QString gone = QString::fromStdString(ErrorMessage(kErrorNotReady));
    {
        CRecoverProcessWnd w;
        const auto lines = run(BadSectorIn("NOTES.TXT"), w);
        EXPECT_EQ(w.Failed(), 1);
        EXPECT_EQ(lines.at("!otes.txt"),
                  readFault + " " + CLanguageManager::Instance().Message("MSG1007"));
        EXPECT_EQ(lines.at("!hoto.jpg"), "Success");
        EXPECT_EQ(lines.at("!ong.mp3"), "Success");
        EXPECT_EQ(test::ReadWholeFile(out / "photo/!hoto.jpg"), files_["PHOTO.JPG"]);
        EXPECT_EQ(test::ReadWholeFile(out / "audio/!ong.mp3"), files_["SONG.MP3"]);
        const std::vector<uint8_t> kept = test::ReadWholeFile(out / "document/!otes.txt");
        EXPECT_LT(kept.size(), files_["NOTES.TXT"].size());
        EXPECT_TRUE(std::equal(kept.begin(), kept.end(), files_["NOTES.TXT"].begin()));
    }
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    {
        // The card pulled before the first read: every file fails, and nothing was read to keep.
        CRecoverProcessWnd w;
        const auto lines = run(ReadFaults{{}, 0, 0}, w);
        EXPECT_EQ(w.Failed(), 3);
        for (const char* name : {"!hoto.jpg", "!otes.txt", "!ong.mp3"})
            EXPECT_EQ(lines.at(name), gone);
        for (const char* folder : {"photo", "document", "audio"})
            EXPECT_TRUE(std::filesystem::is_empty(out / folder)) << folder;
    }
}

// The card pulled part way through a deep scan: the scan window says the scan stopped before the
// end and why, instead of going on to the results as if the card had been read whole.
TEST_F(FailingCard, ScanOfACardPulledPartWaySaysItStoppedEarly) {
    ScanTarget target;
    target.imagePath = image_;
    target.imageNumber = 1003;
    CScanProcessWnd window;
    window.AddTarget(&target);
    window.SetDeep(1);
    ASSERT_TRUE(window.Create(&owner_, CScanProcessWnd::kWidth, CScanProcessWnd::kHeight));
    QString message;
    test::AnswerNextMessageBox("okbtn", &message);
    // Gone a little way into the sweep of the card's 20480 sectors.
    const ReadFaults faults{{}, 0, 20};
    SetReadFaultsForTesting(&faults);
    EXPECT_EQ(window.ShowModal(), CScanProcessWnd::kResultDone);
    SetReadFaultsForTesting(nullptr);
    EXPECT_EQ(message, FormatText(CLanguageManager::Instance().Message("MSG0710"),
                                  {QString::fromStdString(ErrorMessage(kErrorNotReady))}));
    EXPECT_NE(target.engine, nullptr);
}

// A deleted folder recovered as one item: a file inside it that cannot be read has its own red
// line, and the folder is then no success either, so the window counts it failed and says to
// look at the details.
TEST_F(FailingCard, FolderWithAnUnreadableFileInsideIsNotCountedAsRecovered) {
    const std::filesystem::path card = dir_ / "trip.img";
    const std::string img = test::ShellQuote(card.string());
    ASSERT_TRUE(test::RunOrFail("mkfs.fat -C -F 16 " + img + " 20480 >/dev/null"));
    const std::vector<uint8_t> good = test::PseudoRandomBytes(12000, 21);
    const std::vector<uint8_t> bad = test::PseudoRandomBytes(16000, 22);
    // The unreadable file first: the last file's success must not speak for the folder.
    test::WriteWholeFile(dir_ / "A.BIN", bad);
    test::WriteWholeFile(dir_ / "B.BIN", good);
    ASSERT_TRUE(test::RunOrFail("mmd -i " + img + " ::/TRIP && mcopy -i " + img + " " +
                                test::ShellQuote((dir_ / "A.BIN").string()) + " " +
                                test::ShellQuote((dir_ / "B.BIN").string()) +
                                " ::/TRIP/ && mdeltree -i " + img + " ::/TRIP"));
    ScanLogCatalogue::GetCatalogue()->BeginNewLogFolder();
    std::unique_ptr<IFileRecoveryParse> engine = OpenImageRecovery(card, 1002, 0);
    ASSERT_NE(engine, nullptr);
    ASSERT_EQ(engine->Scan(nullptr), 0);
    std::vector<ScanEntry> root;
    ASSERT_EQ(engine->ListChildren(nullptr, 0, root), 0);
    ASSERT_EQ(root.size(), 1u);
    ASSERT_TRUE(root[0].isFolder);

    const int64_t at = FindInImage(test::ReadWholeFile(card),
                                   std::vector<uint8_t>(bad.begin() + 8192, bad.begin() + 8704));
    ASSERT_GT(at, 0);
    const ReadFaults faults{{{uint64_t(at), uint64_t(at) + 512}}, 0, -1};
    const std::filesystem::path out = dir_ / "out";
    std::filesystem::create_directories(out);
    CRecoverProcessWnd w;
    ASSERT_NO_FATAL_FAILURE(RunRecovery(w, {{root[0], engine.get()}}, out, faults));

    EXPECT_EQ(w.Failed(), 1);
    EXPECT_EQ(w.Text("tip"), CLanguageManager::Instance().Message("MSG1005"));
    const QString readFault = QString::fromStdString(ErrorMessage(kErrorReadFault));
    QStringList status;
    auto* list = w.Find<QTreeWidget>("DetailList");
    for (int i = 0; list && i < list->topLevelItemCount(); ++i)
        status << list->topLevelItem(i)->text(1);
    EXPECT_FALSE(status.contains("Success")) << status.join(" | ").toStdString();
    EXPECT_GE(status.count(readFault), 1) << status.join(" | ").toStdString();
    // The readable file inside came back whole.
    bool found = false;
    for (const auto& e : std::filesystem::recursive_directory_iterator(out))
        if (e.is_regular_file() && test::ReadWholeFile(e.path()) == good) found = true;
    EXPECT_TRUE(found);
}

}  // namespace
}  // namespace keldrin
