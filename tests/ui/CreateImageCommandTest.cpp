// The main window's image command over a fake device tree: the suggested names, the checks that
// send the user back to the dialog, replacing an image only after asking, the copy and the
// question to scan it.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <deque>

#include "FakeDeviceTree.h"
#include "Fixtures.h"
#include "UiTestSupport.h"
#include "app/LanguageManager.h"
#include "app/views/DiskListUI.h"
#include "app/windows/MainWnd.h"
#include "app/windows/MainWndImage.h"
#include "app/windows/MessageBox.h"
#include "platform/DiskRegistry.h"

namespace keldrin {
namespace {

// Answers the message boxes as they come, with the given buttons in order, and keeps their texts.
class BoxAnswers {
public:
    explicit BoxAnswers(std::deque<QString> buttons) : buttons_(std::move(buttons)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<CMessageBox*>(w);
                if (!box || !box->isVisible() || box->IsClosed() || buttons_.empty()) continue;
                asked << box->Text("message");
                const QString button = buttons_.front();
                buttons_.pop_front();
                box->Find<QPushButton>(button)->click();
            }
        });
        timer_.start(10);
    }
    QStringList asked;

private:
    std::deque<QString> buttons_;
    QTimer timer_;
};

class CreateImageCommand : public ::testing::Test {
protected:
    void SetUp() override {
        test::InstallLanguageFolder(tree_.root() / "program");
        test::FakeDisk card;
        card.bytes = 4u << 20;
        card.removable = true;
        card.image = tree_.root() / "card-content.img";
        content_ = test::PseudoRandomBytes(card.bytes, 41);
        test::WriteWholeFile(card.image, content_);
        tree_.AddDisk("sdb", card);
        tree_.AddPartition("sdb", 1, 2048, 4096);
        tree_.AddMount("/", "ext4", "/dev/root");
        onCard_ = tree_.root() / "mnt" / "card";
        std::filesystem::create_directories(onCard_);
        tree_.AddMount(onCard_, "vfat", tree_.NodeOf("sdb1"));
        ASSERT_EQ(DiskRegistry::Instance().Refresh().size(), 1u);
        image_ = tree_.root() / "out" / "card.img";
        std::filesystem::create_directories(image_.parent_path());
    }
    void TearDown() override { SetImageFileChooserForTesting(nullptr); }

    // The chooser answers with these paths in order, then as a cancelled dialog.
    void Choose(std::deque<std::filesystem::path> paths) {
        SetImageFileChooserForTesting([this, paths](QWidget*, const QString& initial) mutable {
            suggested_ = initial;
            ++dialogs_;
            if (paths.empty()) return QString();
            const QString next = QString::fromStdString(paths.front().string());
            paths.pop_front();
            return next;
        });
    }
    std::vector<uint8_t> Region(uint64_t start, uint64_t count) const {
        return {content_.begin() + start * 512, content_.begin() + (start + count) * 512};
    }
    static QString Msg(const char* key) { return CLanguageManager::Instance().Message(key); }

    test::FakeDeviceTree tree_;
    std::vector<uint8_t> content_;
    std::filesystem::path onCard_, image_;
    QString suggested_;
    int dialogs_ = 0;
};

TEST_F(CreateImageCommand, RefusesTheCardItselfThenCopiesAndOffersTheScan) {
    const ImageRequest request = ImageRequestForVolume(0, 2048, 4096, 512, 7, "FAT32");
    Choose({onCard_ / "card.img", image_});
    BoxAnswers answers({"okbtn", "okbtn"});
    const ImageCommandOutcome outcome = RunCreateImageCommand(nullptr, request);
    EXPECT_EQ(suggested_, "7 (FAT32, 2.00 MB)");
    EXPECT_EQ(dialogs_, 2);
    EXPECT_EQ(answers.asked, (QStringList{Msg("MSG0218"), Msg("MSG0214")}));
    EXPECT_EQ(outcome.windowResult, CCreateImageProcessWnd::kResultComplete);
    EXPECT_TRUE(outcome.scanNow);
    EXPECT_EQ(outcome.image, image_);
    EXPECT_EQ(test::ReadWholeFile(image_), Region(2048, 4096));
    EXPECT_FALSE(std::filesystem::exists(onCard_ / "card.img"));
}

TEST_F(CreateImageCommand, AnExistingFileIsReplacedOnlyAfterAsking) {
    test::WriteWholeFile(image_, {9, 9, 9});
    const ImageRequest request = ImageRequestForDisk(0);
    EXPECT_EQ(request.sourceBytes, 4u << 20);
    {
        // Declined: back to the dialog, which is cancelled; the file stays as it was.
        Choose({image_});
        BoxAnswers answers({"cancelbtn"});
        EXPECT_EQ(RunCreateImageCommand(nullptr, request).windowResult, 0);
        EXPECT_EQ(suggested_, "Physical Disk 1");
        ASSERT_EQ(answers.asked.size(), 1);
        EXPECT_TRUE(answers.asked[0].startsWith(QString::fromStdString(image_.string())));
        EXPECT_EQ(test::ReadWholeFile(image_), (std::vector<uint8_t>{9, 9, 9}));
    }
    {
        // Agreed: the whole disk replaces it; declining the scan still leaves a complete image.
        Choose({image_});
        BoxAnswers answers({"okbtn", "cancelbtn"});
        const ImageCommandOutcome outcome = RunCreateImageCommand(nullptr, request);
        EXPECT_EQ(outcome.windowResult, CCreateImageProcessWnd::kResultComplete);
        EXPECT_FALSE(outcome.scanNow);
        EXPECT_EQ(test::ReadWholeFile(image_), content_);
    }
    {
        // The same file again, now with its map: continued without a question.
        Choose({image_});
        BoxAnswers answers({"cancelbtn"});
        EXPECT_EQ(RunCreateImageCommand(nullptr, request).windowResult,
                  CCreateImageProcessWnd::kResultComplete);
        EXPECT_EQ(answers.asked, QStringList{Msg("MSG0214")});
    }
}

// From the main window: nothing selected asks for a selection; the card's partition selected, the
// copy is made and, answered OK, the image is loaded, selected and the deep mode chosen.
TEST_F(CreateImageCommand, MainWindowCopiesTheSelectedPartitionAndLoadsTheImage) {
    CMainWnd main;
    ASSERT_TRUE(main.Create());
    main.show();
    auto* list = main.Find<QTreeWidget>("DiskList");
    ASSERT_NE(list, nullptr);
    QTreeWidgetItem* partition = nullptr;
    ASSERT_TRUE(test::WaitFor([&] {
        for (QTreeWidgetItemIterator it(list); *it; ++it) {
            ScanTarget* t = CDiskListUI::TargetOf(*it);
            if (t && t->volume && t->volume->startSector == 2048) partition = *it;
        }
        return partition != nullptr;
    }));
    auto* button = main.Find<QAbstractButton>("BtnCreateImage");
    ASSERT_NE(button, nullptr);
    {
        list->setCurrentItem(nullptr);
        BoxAnswers answers({"okbtn"});
        button->click();
        EXPECT_EQ(answers.asked, QStringList{Msg("MSG0216")});
    }
    list->setCurrentItem(partition);
    Choose({image_});
    BoxAnswers answers({"okbtn"});
    button->click();
    EXPECT_EQ(answers.asked, QStringList{Msg("MSG0214")});
    EXPECT_EQ(test::ReadWholeFile(image_), Region(2048, 4096));
    ScanTarget* selected = CDiskListUI::TargetOf(list->currentItem());
    ASSERT_NE(selected, nullptr);
    EXPECT_EQ(selected->imagePath, image_);
    EXPECT_EQ(main.CurrentPage(), 1);
}

}  // namespace
}  // namespace keldrin
