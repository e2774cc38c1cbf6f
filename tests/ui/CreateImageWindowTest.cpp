// The image window: progress with unreadable sectors counted, Escape, Cancel answered No then OK
// (and the copy continued by a second window), and a failure with its reason.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QProgressBar>
#include <QTest>
#include <QTimer>

#include "Fixtures.h"
#include "ImageTestSource.h"
#include "TempDir.h"
#include "UiTestSupport.h"
#include "app/FormatText.h"
#include "app/LanguageManager.h"
#include "app/windows/CreateImageProcessWnd.h"
#include "app/windows/MessageBox.h"
#include "storage/ImageCopier.h"

namespace keldrin {
namespace {

using test::CImageTestSource;

// Each test gets a shown 800x500 owner window, 2 MB of generated content, four sectors the source
// fails to read, and an image path in a fresh folder.
class CreateImageWindow : public ::testing::Test {
protected:
    void SetUp() override {
        test::InstallLanguageFolder(dir_.path());
        owner_.resize(800, 500);
        owner_.show();
        // 2u << 20 is 2,097,152 bytes, which is 4096 sectors of 512 bytes; that is the " / 4096"
        // the progress text is checked for.
        content_ = test::PseudoRandomBytes(2u << 20, 31);
    }
    // The window writes image_ from a test source built over content_ and bad_. EXPECT_TRUE is
    // used here because an ASSERT cannot return from a function that returns a value.
    std::unique_ptr<CCreateImageProcessWnd> MakeWindow(CImageTestSource::Gate* gate) {
        auto w = std::make_unique<CCreateImageProcessWnd>();
        w->SetDestination(image_);
        w->SetSourceForTesting(std::make_unique<CImageTestSource>(content_, bad_, gate));
        EXPECT_TRUE(
            w->Create(&owner_, CCreateImageProcessWnd::kWidth, CCreateImageProcessWnd::kHeight));
        return w;
    }
    static QString Msg(const char* key) { return CLanguageManager::Instance().Message(key); }

    test::TempDir dir_;
    QWidget owner_;
    std::vector<uint8_t> content_;
    // 5 and 6 are neighbours in one failed chunk, while 700 and 3000 lie far apart, so one test
    // meets both cases.
    std::set<uint64_t> bad_ = {5, 6, 700, 3000};
    // This works only because dir_ is declared, and so made, before image_.
    std::filesystem::path image_ = dir_ / "card.img";
};

TEST_F(CreateImageWindow, ShowsProgressAndUnreadableSectorsAndIgnoresEscape) {
    CImageTestSource::Gate gate;
    // Held in the single-sector pass. Its report after 128 single reads has found 5 and 6 (the
    // edges of the first failed chunk's rest) and 700, not yet 3000.
    gate.holdAtSectorRead = 200;
    auto window = MakeWindow(&gate);
    // ShowModal below blocks until the window closes, so the checks run from its event loop
    // through a zero-delay timer.
    QTimer::singleShot(0, [&] {
        EXPECT_TRUE(test::WaitFor([&] { return gate.Held(); }));
        ASSERT_FALSE(Msg("MSG0307").isEmpty());
        // The three sectors are 5, 6 and 700; 3000 lies past the held read.
        const QString unreadable = FormatText(Msg("MSG0307"), {3ull});
        EXPECT_TRUE(test::WaitFor([&] { return window->Text("sectors").endsWith(unreadable); }))
            << window->Text("sectors").toStdString();
        EXPECT_TRUE(window->Text("sectors").startsWith(Msg("MSG0303") + " "));
        EXPECT_TRUE(window->Text("sectors").contains(" / 4096"));
        EXPECT_EQ(window->Text("time"), Msg("MSG0304"));  // no estimate in the first 5 s
        // The percent label has to show the same number as the bar.
        const int percent = window->Find<QProgressBar>("progress")->value();
        EXPECT_GT(percent, 90);
        EXPECT_EQ(window->Text("percent"), Msg("MSG0301") + " " + QString::number(percent) + "%");
        EXPECT_TRUE(window->Text("stage").startsWith(Msg("MSG0302") + " "));
        // Escape neither closes the window nor asks anything.
        QTest::keyClick(window.get(), Qt::Key_Escape);
        QTest::qWait(50);
        EXPECT_FALSE(window->IsClosed());
        for (QWidget* w : QApplication::topLevelWidgets())
            EXPECT_FALSE(qobject_cast<CMessageBox*>(w) && w->isVisible());
        // Without the release the worker stays held and ShowModal never returns.
        gate.Release();
    });
    EXPECT_EQ(window->ShowModal(), CCreateImageProcessWnd::kResultComplete);
    EXPECT_EQ(window->CopyResult(), 0);
    EXPECT_EQ(window->UnreadableSectors(), bad_.size());
    EXPECT_EQ(window->MapPath(), ImageMapPath(image_));
    // Expected gives the content as it should read once the bad sectors are replaced; the full
    // file must match it.
    EXPECT_EQ(test::ReadWholeFile(image_), CImageTestSource::Expected(content_, bad_));
}

TEST_F(CreateImageWindow, CancelNoGoesOnCancelOkStopsAndTheNextWindowContinues) {
    CImageTestSource::Gate gate;
    gate.holdAtSectorRead = 200;
    auto window = MakeWindow(&gate);
    QTimer::singleShot(0, [&] {
        EXPECT_TRUE(test::WaitFor([&] { return gate.Held(); }));
        QString asked;
        // The box is modal, so the answer is set up before the click that opens it. Cancel means
        // No, and the copy goes on.
        test::AnswerNextMessageBox("cancelbtn", &asked);
        QTest::mouseClick(window->FindControl("cancelbtn"), Qt::LeftButton);
        EXPECT_EQ(asked, Msg("MSG0306"));
        EXPECT_FALSE(window->IsClosed());
        // OK: the click returns once the worker has stopped at its next report.
        test::AnswerNextMessageBox("okbtn");
        // The close click does not return until the worker stops at a report, and the held worker
        // makes none. Only this thread's release, 200 ms later, lets the click return.
        std::thread releaser([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            gate.Release();
        });
        QTest::mouseClick(window->FindControl("closebtn"), Qt::LeftButton);
        releaser.join();
        EXPECT_TRUE(window->WorkerFinished());
    });
    EXPECT_EQ(window->ShowModal(), CCreateImageProcessWnd::kResultCancelled);
    EXPECT_EQ(window->CopyResult(), kCancelCode);
    ImageMap map;
    std::string why;
    // The cancelled copy leaves a readable map that is not done, and the next window goes on from
    // it.
    ASSERT_EQ(LoadImageMap(ImageMapPath(image_), &map, &why), 0) << why;
    EXPECT_FALSE(map.Done());

    // With no gate, this window finishes the copy. It counts all four bad sectors again and ends
    // with the same bytes as a full copy.
    auto again = MakeWindow(nullptr);
    EXPECT_EQ(again->ShowModal(), CCreateImageProcessWnd::kResultComplete);
    EXPECT_EQ(again->UnreadableSectors(), bad_.size());
    EXPECT_EQ(test::ReadWholeFile(image_), CImageTestSource::Expected(content_, bad_));
}

TEST_F(CreateImageWindow, FailureClosesWithThreeAndItsReason) {
    // The destination is the temp folder itself, so the window closes as failed and gives a
    // reason.
    image_ = dir_.path();  // a folder cannot take an image
    auto window = MakeWindow(nullptr);
    EXPECT_EQ(window->ShowModal(), CCreateImageProcessWnd::kResultFailed);
    EXPECT_FALSE(window->FailureText().isEmpty());
}

}  // namespace
}  // namespace keldrin
