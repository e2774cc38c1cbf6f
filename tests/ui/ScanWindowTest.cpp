/*
 * Drives the scan progress window through whole runs against scripted engines handed out by a fake
 * engine source, and checks its texts, its layout, its cancel and earlier-deep-scan questions, its
 * handling of failing engines and the scan-done message it posts to its owner. Each test builds
 * the window over a list of targets and then runs ShowModal. Work queued with QTimer::singleShot,
 * or a QTimer that polls the top-level widgets for message boxes, runs inside that modal loop to
 * read the window and answer its questions. Stepped engines are moved on one report at a time by
 * Release, so the test decides when the worker may go on.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <thread>

#include "Fixtures.h"
#include "TempDir.h"
#include "UiTestSupport.h"
#include "app/FormatText.h"
#include "app/windows/MessageBox.h"
#include "app/windows/ScanProcessWnd.h"
#include "app/windows/WindowMessages.h"
#include "engine/ScanLogCatalogue.h"
#include "platform/Errors.h"

namespace keldrin {
namespace {

// Counts the window messages posted to it.
class Owner : public QWidget {
public:
    // Tests let posted events settle with a short qWait and then expect this to be 0 or 1, showing
    // whether and how often the window told its owner the scan was done.
    int scanDone = 0;
    // Only a CWindowMessageEvent that carries WM_SCAN_DONE is counted, and every other custom
    // event is dropped without reaching QWidget::customEvent.
    void customEvent(QEvent* e) override {
        if (e->type() == CWindowMessageEvent::kType &&
            static_cast<CWindowMessageEvent*>(e)->message() == WM_SCAN_DONE)
            ++scanDone;
    }
};

// The assertions treat engines as handed to targets in the order they were added, with source_
// counting the targets it opened, the folders it began and the earlier scans it discarded.
class ScanWindow : public ::testing::Test {
protected:
    void SetUp() override {
        // The language folder is installed before any window exists, so Msg and the window read
        // the same message texts.
        test::InstallLanguageFolder(dir_.path());
        // The owner is shown because it is the parent of every window built here, and of the
        // questions those windows ask.
        owner_.resize(800, 500);
        owner_.show();
    }
    // The engine is owned by source_.engines, so the returned pointer is only for steering and
    // inspecting it; stepped engines wait for Release between reports.
    test::CTestEngine* AddEngine(std::vector<test::Report> reports, bool stepped) {
        source_.engines.push_back(std::make_unique<test::CTestEngine>(std::move(reports), stepped));
        return static_cast<test::CTestEngine*>(source_.engines.back().get());
    }
    // Source, targets and depth are set before Create. A failed Create is only an EXPECT, so the
    // window is still returned. Depth 0 is the fast scan and 1 the deep scan.
    std::unique_ptr<CScanProcessWnd> MakeWindow(std::vector<ScanTarget*> targets, int32_t deep) {
        auto w = std::make_unique<CScanProcessWnd>();
        w->SetEngineSource(&source_);
        for (ScanTarget* t : targets) w->AddTarget(t);
        w->SetDeep(deep);
        EXPECT_TRUE(w->Create(&owner_, CScanProcessWnd::kWidth, CScanProcessWnd::kHeight));
        return w;
    }
    // Expected texts are looked up by key rather than written out, so they follow whatever
    // language is installed.
    static QString Msg(const char* key) { return CLanguageManager::Instance().Message(key); }

    // Members are destroyed in reverse order: source_ and its engines first, then owner_, and the
    // temporary folder last.
    test::TempDir dir_;
    Owner owner_;
    test::CTestEngineSource source_;
};

TEST_F(ScanWindow, ShowsUnitsSecondsAndSectorsThenCancelNoThenOk) {
    ScanTarget volume;
    volume.volume = ScanVolume{2, 2048, 4096, 0x1234};
    ScanTarget image, third;
    image.imagePath = "/cards/holiday.img";
    third.imagePath = "/cards/other.img";
    // One unstepped report of 100 of 100 lets the first target finish at once.
    test::CTestEngine* first = AddEngine({{100, 100, 1, 10, 10, 1}}, false);
    // Traced through the assertions, the first report gives "37%", 3661 seconds as "1 Hour 1 Min",
    // sectors "1200 / 4800" and 5 files. The -1 report hides the counts, the third shows "59 Sec",
    // and the fourth answers the cancel.
    test::CTestEngine* second = AddEngine({{37, 100, 3661, 1200, 4800, 5},
                                           {40, 100, -1, 0, 0, 0},
                                           {50, 100, 59, 1, 2, 3},
                                           {60, 100, 1, 1, 2, 3}},
                                          true);
    AddEngine({{1, 100, 1, 1, 1, 1}}, false);
    auto window = MakeWindow({&volume, &image, &third}, 0);
    // Declared outside the lambda so it can be joined after ShowModal returns.
    std::thread releaser;

    // A zero-delay shot runs inside ShowModal's event loop, once the window is up and its worker
    // is running.
    QTimer::singleShot(0, [&] {
        // The second target's first report.
        EXPECT_TRUE(test::WaitFor([&] { return second->Sent() == 1; }));
        EXPECT_TRUE(
            test::WaitFor([&] { return window->Text("percent") == Msg("MSG0704") + " 37%"; }));
        EXPECT_EQ(window->Find<QProgressBar>("progress")->value(), 37);
        EXPECT_EQ(window->Text("time"), Msg("MSG0708") + "1 Hour 1 Min");
        EXPECT_EQ(window->Text("sectors"), Msg("MSG0706") + " 1200 / 4800");
        EXPECT_EQ(window->Text("totalfile"), Msg("MSG0707") + " 5");
        EXPECT_TRUE(window->IsControlVisible("sectors"));
        // Only the image's file name is shown, not its folder.
        EXPECT_EQ(window->Text("stage"), Msg("MSG0703") + " holiday.img");
        // No estimate and no sector count: the counts hide.
        second->Release();
        EXPECT_TRUE(test::WaitFor([&] { return window->Text("time") == Msg("MSG0705"); }));
        EXPECT_FALSE(window->IsControlVisible("sectors"));
        EXPECT_FALSE(window->IsControlVisible("totalfile"));
        // Cancel answered No: the scan goes on where it paused. A second close request while
        // the question is up asks nothing more.
        QString asked;
        int boxes = 0;
        QTimer poll;
        // While the question's own loop spins inside the click below, this counts each open box
        // and records its text. It sends a second close request, then answers Cancel, which means
        // No.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<CMessageBox*>(w);
                // A box that is answered but still visible is skipped, so it is counted only once.
                if (!box || !box->isVisible() || box->IsClosed()) continue;
                ++boxes;
                asked = box->Text("message");
                window->SendNotify(ui::kNotifyClick, "closebtn");
                box->Find<QPushButton>("cancelbtn")->click();
            }
        });
        poll.start(10);
        // The click returns only after the poll has answered the question, which the checks after
        // it rely on.
        QTest::mouseClick(window->FindControl("cancelbtn"), Qt::LeftButton);
        poll.stop();
        EXPECT_EQ(asked, Msg("MSG0709"));
        EXPECT_EQ(boxes, 1);
        // Sent was 1 at the start and 2 after the first Release, so this Release brings it to 3
        // and the "59 Sec" report.
        second->Release();
        EXPECT_TRUE(test::WaitFor([&] { return second->Sent() == 3; }));
        EXPECT_TRUE(
            test::WaitFor([&] { return window->Text("time") == Msg("MSG0708") + "59 Sec"; }));
        // Cancel answered OK while the engine waits: the click returns once the worker has
        // finished, after the engine's next report answered the cancel code.
        test::AnswerNextMessageBox("okbtn");
        // The fourth report is held back for 300 ms, so the OK answer arrives while the engine is
        // still waiting. The worker can only finish once that report has answered the cancel code.
        releaser = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            second->Release();
        });
        QTest::mouseClick(window->FindControl("cancelbtn"), Qt::LeftButton);
        // The worker is expected to be finished as soon as the click returns.
        EXPECT_TRUE(window->WorkerFinished());
    });
    // A cancelled scan still closes with kResultDone.
    EXPECT_EQ(window->ShowModal(), CScanProcessWnd::kResultDone);
    if (releaser.joinable()) releaser.join();
    // Gives the posted WM_SCAN_DONE time to reach the owner.
    QTest::qWait(20);
    EXPECT_EQ(second->scanResult.load(), kCancelCode);
    EXPECT_EQ(second->Sent(), 4);
    EXPECT_EQ(first->Sent(), 1);
    EXPECT_EQ(source_.opened.load(), 2);      // the third target was never started
    EXPECT_EQ(source_.newFolders.load(), 2);  // a fresh log folder before each fast scan
    EXPECT_EQ(owner_.scanDone, 1);
    // The first target keeps the engine that scanned it.
    EXPECT_EQ(volume.engine.get(), static_cast<IFileRecoveryParse*>(first));
}

TEST_F(ScanWindow, NoEngineClosesWithThreeScansNoFurtherTargetAndPostsNothing) {
    ScanTarget a, b, c;
    a.imagePath = "/cards/a.img";
    b.imagePath = "/cards/b.img";
    c.imagePath = "/cards/c.img";
    // Only one engine exists, so the second target gets none and the run stops there.
    test::CTestEngine* first = AddEngine({{100, 100, 0, 0, 0, 0}}, false);
    EXPECT_EQ(MakeWindow({&a, &b, &c}, 1)->ShowModal(), CScanProcessWnd::kResultNoEngine);
    EXPECT_EQ(first->Sent(), 1);
    EXPECT_EQ(source_.opened.load(), 2);  // the third target is never asked for
    // Lets anything posted arrive before checking that no scan-done message came.
    QTest::qWait(20);
    EXPECT_EQ(owner_.scanDone, 0);

    // The factory itself: an image that cannot be opened gives no engine.
    ScanTarget missing;
    missing.imagePath = dir_ / "no-such-card.img";
    missing.imageNumber = 1001;
    // No engine source is set, so the window uses its own factory.
    CScanProcessWnd window;
    window.AddTarget(&missing);
    window.SetDeep(0);
    ASSERT_TRUE(window.Create(&owner_, CScanProcessWnd::kWidth, CScanProcessWnd::kHeight));
    EXPECT_EQ(window.ShowModal(), CScanProcessWnd::kResultNoEngine);
    // A card that cannot be opened leaves the target's engine null.
    EXPECT_EQ(missing.engine, nullptr);
    QTest::qWait(20);
    EXPECT_EQ(owner_.scanDone, 0);
}

TEST_F(ScanWindow, LongImageNameStaysInsideTheWindow) {
    ScanTarget image;
    // The 250-character name is far wider than the window.
    image.imagePath = "/cards/" + std::string(250, 'x') + ".img";
    // Stepped, so the window stays open at its first report while the layout is measured.
    test::CTestEngine* engine = AddEngine({{1, 100, 5, 1, 100, 0}}, true);
    auto window = MakeWindow({&image}, 0);
    QTimer::singleShot(0, [&] {
        QWidget* stage = window->FindControl("stage");
        // The tooltip carries the whole name, so waiting for its ending shows the stage text has
        // been set.
        EXPECT_TRUE(test::WaitFor([&] { return stage->toolTip().endsWith("x.img"); }));
        // Gives the layout time to settle before measuring.
        QTest::qWait(30);
        EXPECT_EQ(window->size(), QSize(CScanProcessWnd::kWidth, CScanProcessWnd::kHeight));
        // The right edge of the stage label, mapped into window coordinates, must not pass the
        // window's right edge.
        EXPECT_LE(stage->mapTo(window.get(), QPoint(stage->width(), 0)).x(), window->width());
        // Cut in the middle to the line's width: the start and the extension stay.
        const QString shown = window->Text("stage");
        EXPECT_TRUE(shown.startsWith(Msg("MSG0703"))) << shown.toStdString();
        EXPECT_TRUE(shown.endsWith("x.img")) << shown.toStdString();
        // U+2026 is the ellipsis that marks where the name was cut.
        EXPECT_TRUE(shown.contains(QChar(0x2026)));
        EXPECT_LE(QFontMetrics(stage->font()).horizontalAdvance(shown), stage->width());
        engine->Release();
    });
    EXPECT_EQ(window->ShowModal(), 1);
}

TEST_F(ScanWindow, AnEngineFaultFailsItsTargetOnlyAndTheNextIsScanned) {
    ScanTarget a, b;
    a.imagePath = "/cards/a.img";
    b.imagePath = "/cards/b.img";
    test::CTestEngine* first = AddEngine({{50, 100, 0, 0, 0, 0}}, false);
    test::CTestEngine* second = AddEngine({{100, 100, 0, 0, 0, 0}}, false);
    // The first engine throws during its scan. The run still ends normally, the second target is
    // scanned, and one scan-done message is posted.
    first->throwInScan = true;
    EXPECT_EQ(MakeWindow({&a, &b}, 0)->ShowModal(), 1);
    EXPECT_EQ(second->Sent(), 1);
    QTest::qWait(20);
    EXPECT_EQ(owner_.scanDone, 1);
}

// A scan that ended on a failure listed only part of the medium: a warning with the system's
// text says so, the next target is still scanned, and the results load once it is answered.
TEST_F(ScanWindow, AScanEndedByAFailureIsToldBeforeTheResultsLoad) {
    const std::pair<int32_t, const char*> cases[] = {{kErrorNotReady, "MSG0710"},
                                                     {kErrorDiskFull, "MSG0711"}};
    // The fixture is reused across cases, so its engines, open count and done count are reset
    // first.
    for (const auto& [code, key] : cases) {
        SCOPED_TRACE(key);
        source_.engines.clear();
        source_.opened = 0;
        owner_.scanDone = 0;
        ScanTarget a, b;
        a.imagePath = "/cards/a.img";
        b.imagePath = "/cards/b.img";
        // The first engine's scan ends with this error code partway through the medium.
        AddEngine({{50, 100, 0, 0, 0, 0}}, false)->failWith = code;
        test::CTestEngine* second = AddEngine({{100, 100, 0, 0, 0, 0}}, false);
        auto window = MakeWindow({&a, &b}, 1);
        QString told;
        // -1 marks that no warning was ever seen.
        int doneWhileTold = -1;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<CMessageBox*>(w);
                if (!box || !box->isVisible() || box->IsClosed()) continue;
                told = box->Text("message");
                // Records the done count at the moment the warning is up, so the test can show the
                // results load only after it is answered.
                doneWhileTold = owner_.scanDone;
                box->Find<QPushButton>("okbtn")->click();
            }
        });
        poll.start(10);
        EXPECT_EQ(window->ShowModal(), CScanProcessWnd::kResultDone);
        poll.stop();
        // The system's text for the code is set into the message as its single argument.
        EXPECT_EQ(told, FormatText(Msg(key), {QString::fromStdString(ErrorMessage(code))}));
        EXPECT_EQ(doneWhileTold, 0);
        EXPECT_EQ(second->Sent(), 1);
        QTest::qWait(20);
        EXPECT_EQ(owner_.scanDone, 1);
    }
}

TEST_F(ScanWindow, VolumeStageIsNumberedEvenWhereTheNumberIsALetterCode) {
    // Volumes have no drive letter here: number 69 is volume 69, not drive "E".
    ScanTarget volume;
    volume.volume = ScanVolume{1, 0, 100, 'E'};
    test::CTestEngine* engine = AddEngine({{1, 100, 5, 1, 100, 0}}, true);
    auto window = MakeWindow({&volume}, 0);
    QTimer::singleShot(0, [&] {
        EXPECT_TRUE(test::WaitFor([&] { return engine->Sent() == 1; }));
        // The number 69 is formatted as a number into the volume message.
        const QString numbered = FormatText(Msg("MSG0702"), {69});
        EXPECT_TRUE(numbered.contains("69"));
        EXPECT_TRUE(test::WaitFor([&] { return window->Text("stage") == numbered; }))
            << window->Text("stage").toStdString();
        engine->Release();
    });
    EXPECT_EQ(window->ShowModal(), 1);
}

// A numbered scan-log folder with a file in it and a catalogue record naming it, as an earlier
// deep scan leaves them.
std::filesystem::path EarlierDeepScan(ScanLogCatalogue& catalogue, uint64_t start) {
    // A fresh numbered folder is begun and then created on disk, since the record and the file
    // need it to exist.
    catalogue.BeginNewLogFolder();
    const std::filesystem::path folder = catalogue.CurrentLogFolder();
    std::filesystem::create_directories(folder);
    // A file inside the folder makes its later deletion visible.
    test::WriteWholeFile(folder / "File_Type_1", test::PseudoRandomBytes(346, 3));
    const ScanProgress progress{0, 100, 0, 100, 1};
    // The start value passed here tells the two earlier scans' records apart. SaveScanRecord is
    // expected to return 0.
    EXPECT_EQ(catalogue.SaveScanRecord(7, 2, start, 4096, 0x1234, progress, folder, {}), 0);
    return folder;
}

// Paths are compared as std::filesystem::path, element by element.
bool OnRecord(const ScanLogCatalogue& catalogue, const std::filesystem::path& folder) {
    for (const ScanLogRecord& r : catalogue.Records())
        if (std::filesystem::path(r.LogFolder()) == folder) return true;
    return false;
}

TEST_F(ScanWindow, EarlierDeepScanIsAskedFromTheWorkerAndDeletedOnlyOnNo) {
    ScanLogCatalogue* catalogue = ScanLogCatalogue::GetCatalogue();
    ASSERT_NE(catalogue, nullptr);
    ScanTarget volume;
    volume.volume = ScanVolume{2, 2048, 4096, 7};
    const std::filesystem::path declined = EarlierDeepScan(*catalogue, 2048);
    const std::filesystem::path kept = EarlierDeepScan(*catalogue, 8192);
    test::CTestEngine* first = AddEngine({{100, 100, 0, 0, 0, 0}}, false);
    test::CTestEngine* second = AddEngine({{100, 100, 0, 0, 0, 0}}, false);
    ASSERT_TRUE(std::filesystem::exists(declined / "File_Type_1"));
    ASSERT_TRUE(OnRecord(*catalogue, declined));
    // Each engine reports its own earlier scan, one to be declined and one to be kept.
    first->earlierScan = declined;
    second->earlierScan = kept;

    // The second scan of the target replaces (and destroys) the first engine, so what the first
    // scan did is read before that.
    bool firstEarlierCleared = false;
    int firstSent = -1;
    // The first window is answered Cancel (No), and the second, on a new engine, OK.
    for (const char* answer : {"cancelbtn", "okbtn"}) {
        auto window = MakeWindow({&volume}, 1);
        QString asked;
        bool scanWindowHidden = false;
        QWidget* boxOwner = nullptr;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<CMessageBox*>(w);
                // There is no IsClosed check here. Instead the poll stops at the first visible
                // box, so that box is answered once.
                if (!box || !box->isVisible()) continue;
                poll.stop();
                asked = box->Text("message");
                // The scan window is expected to be hidden while the question is up.
                scanWindowHidden = !window->isVisible();
                boxOwner = box->parentWidget();
                box->Find<QPushButton>(answer)->click();
            }
        });
        poll.start(10);
        EXPECT_EQ(window->ShowModal(), 1) << answer;
        EXPECT_EQ(asked, Msg("MSG1206")) << answer;
        EXPECT_TRUE(scanWindowHidden) << answer;
        EXPECT_EQ(boxOwner, &owner_) << answer;  // the question belongs to the main window
        // Read only in the first round, before the second window replaces that engine.
        if (firstSent < 0) {
            firstEarlierCleared = !first->earlierScan.has_value();
            firstSent = first->Sent();
        }
    }
    // No: the engine scans anew and the earlier scan's folder and record are gone.
    EXPECT_TRUE(firstEarlierCleared);
    EXPECT_FALSE(std::filesystem::exists(declined));
    EXPECT_FALSE(OnRecord(*catalogue, declined));
    EXPECT_EQ(firstSent, 1);
    // OK: the earlier scan stays for the engine to resume.
    EXPECT_EQ(second->earlierScan, kept);
    EXPECT_TRUE(std::filesystem::exists(kept / "File_Type_1"));
    EXPECT_TRUE(OnRecord(*catalogue, kept));
    EXPECT_EQ(second->Sent(), 1);
    // Only the No answer discarded an earlier scan.
    EXPECT_EQ(source_.discarded.load(), 1);
    EXPECT_EQ(source_.newFolders.load(), 0);  // a deep scan keeps its folder
    // The catalogue is shared by every test, so the kept folder is removed here.
    catalogue->DeleteLogFolder(kept);
}

TEST_F(ScanWindow, WindowGoingBeforeTheEarlierScanQuestionKeepsThatScan) {
    ScanLogCatalogue* catalogue = ScanLogCatalogue::GetCatalogue();
    ASSERT_NE(catalogue, nullptr);
    const std::filesystem::path earlier = EarlierDeepScan(*catalogue, 16384);
    test::CTestEngine* engine = AddEngine({{100, 100, 0, 0, 0, 0}}, false);
    engine->earlierScan = earlier;
    ScanTarget volume;
    volume.volume = ScanVolume{2, 16384, 4096, 7};
    auto window = MakeWindow({&volume}, 1);
    // Shown rather than run modally, so the test can destroy it midway.
    window->show();
    QCoreApplication::processEvents();  // "windowinit" starts the worker
    // The worker has its engine and has posted the question; the window goes before it is asked.
    for (int i = 0; i < 500 && source_.opened.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    window.reset();
    // Lets the queued question arrive, if it still would.
    QTest::qWait(30);
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<CMessageBox*>(w) && w->isVisible());
    EXPECT_EQ(source_.discarded.load(), 0);
    EXPECT_TRUE(std::filesystem::exists(earlier / "File_Type_1"));
    EXPECT_TRUE(OnRecord(*catalogue, earlier));
    // The engine never scanned and its earlier scan was not discarded.
    EXPECT_EQ(engine->Sent(), 0);
    catalogue->DeleteLogFolder(earlier);
}

// Holds the worker at the earlier-scan check until the test lets it go.
class GatedSource : public test::CTestEngineSource {
public:
    // Atomic because the worker polls it while the test thread sets it.
    std::atomic<bool> open{false};
    // Spins every 2 ms until opened, then defers to the base source.
    bool EarlierScanFound(IFileRecoveryParse& engine) override {
        while (!open) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return CTestEngineSource::EarlierScanFound(engine);
    }
};

TEST_F(ScanWindow, EarlierScanQuestionWaitsWhileTheCancelQuestionIsUp) {
    // Declared before the window, so the window is destroyed first.
    GatedSource source;
    source.engines.push_back(std::make_unique<test::CTestEngine>(
        std::vector<test::Report>{{100, 100, 0, 0, 0, 0}}, false));
    auto* engine = static_cast<test::CTestEngine*>(source.engines[0].get());
    engine->earlierScan = dir_ / "earlier";
    ScanTarget volume;
    volume.volume = ScanVolume{2, 0, 4096, 7};
    CScanProcessWnd window;
    window.SetEngineSource(&source);
    window.AddTarget(&volume);
    window.SetDeep(1);
    ASSERT_TRUE(window.Create(&owner_, CScanProcessWnd::kWidth, CScanProcessWnd::kHeight));

    QStringList asked;
    // Stays 1 only if the earlier-scan question waited for the cancel question to close.
    int mostAtOnce = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QList<CMessageBox*> boxes;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<CMessageBox*>(w);
                box && box->isVisible() && !box->IsClosed())
                boxes.append(box);
        mostAtOnce = std::max(mostAtOnce, int(boxes.size()));
        if (boxes.isEmpty()) return;
        CMessageBox* box = boxes.last();
        const QString text = box->Text("message");
        // The box just answered can still be listed, so a repeat of the last text is ignored.
        if (!asked.isEmpty() && asked.last() == text) return;  // being answered
        asked.append(text);
        if (text == Msg("MSG0709")) {
            // The worker reaches the earlier-scan question while this one is up.
            source.open = true;
            // Tied to the box as its context, so the click is dropped if the box is gone first.
            QTimer::singleShot(300, box, [box] { box->Find<QPushButton>("cancelbtn")->click(); });
        } else {
            // OK on the earlier-scan question keeps that scan.
            box->Find<QPushButton>("okbtn")->click();
        }
    });
    // After 50 ms in the modal loop, the poll starts and Cancel is pressed.
    QTimer::singleShot(50, [&] {
        poll.start(10);
        QTest::mouseClick(window.FindControl("cancelbtn"), Qt::LeftButton);
    });
    EXPECT_EQ(window.ShowModal(), 1);
    poll.stop();
    EXPECT_EQ(asked, QStringList({Msg("MSG0709"), Msg("MSG1206")}));
    EXPECT_EQ(mostAtOnce, 1);
    EXPECT_EQ(engine->Sent(), 1);  // Cancel answered No, the earlier scan kept
    EXPECT_EQ(source.discarded.load(), 0);
}

TEST_F(ScanWindow, FastScanNeverAsksAboutAnEarlierScan) {
    ScanTarget image;
    image.imagePath = "/cards/x.img";
    test::CTestEngine* engine = AddEngine({{100, 100, 0, 0, 0, 0}}, false);
    engine->earlierScan = dir_ / "earlier";
    int boxes = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<CMessageBox*>(w); box && box->isVisible()) {
                ++boxes;
                // Any box that appears is closed so the run cannot hang; none is expected.
                box->Close(2);
            }
    });
    poll.start(10);
    EXPECT_EQ(MakeWindow({&image}, 0)->ShowModal(), 1);
    EXPECT_EQ(boxes, 0);
    EXPECT_EQ(source_.discarded.load(), 0);
    // A fast scan begins one fresh log folder.
    EXPECT_EQ(source_.newFolders.load(), 1);
}

// Under 60 seconds, including zero and negatives, the text shows "N Sec". From 60 it shows minutes
// and seconds, so 3599 gives "59 Min 59 Sec". From 3600 it shows hours and minutes, dropping
// seconds: 3661 gives 1 hour, then 61 seconds gives 1 minute and the last second is dropped. Hours
// are not capped at 24, so 360000 gives "100 Hour 0 Min".
TEST(ScanWindowText, TimeLeft) {
    const std::pair<int64_t, const char*> cases[] = {
        {-1, "-1 Sec"},          {0, "0 Sec"},
        {59, "59 Sec"},          {60, "1 Min 0 Sec"},
        {3599, "59 Min 59 Sec"}, {3600, "1 Hour 0 Min"},
        {3661, "1 Hour 1 Min"},  {360000, "100 Hour 0 Min"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(CScanProcessWnd::TimeLeftText(seconds), text) << seconds;
}

TEST_F(ScanWindow, RealFastScanOfAFatImage) {
    // Skipped where the FAT tools are not installed.
    if (!test::HaveTool("mkfs.fat") || !test::HaveTool("mcopy")) GTEST_SKIP() << "no mtools";
    const std::string img = (dir_ / "card.img").string();
    // Creates a new FAT12 image file of 4096 blocks.
    ASSERT_TRUE(test::RunOrFail("mkfs.fat -C -F 12 " + test::ShellQuote(img) + " 4096 >/dev/null"));
    // The file is copied in and then deleted, leaving a deleted file for the fast scan to find.
    test::WriteWholeFile(dir_ / "a.txt", test::PseudoRandomBytes(5000, 1));
    ASSERT_TRUE(test::RunOrFail("mcopy -i " + test::ShellQuote(img) + " " +
                                test::ShellQuote((dir_ / "a.txt").string()) + " ::/A.TXT"));
    ASSERT_TRUE(test::RunOrFail("mdel -i " + test::ShellQuote(img) + " ::/A.TXT"));
    ScanTarget target;
    target.imagePath = img;
    target.imageNumber = 1001;
    CScanProcessWnd window;  // the factory and the catalogue behind it
    window.AddTarget(&target);
    window.SetDeep(0);
    ASSERT_TRUE(window.Create(&owner_, CScanProcessWnd::kWidth, CScanProcessWnd::kHeight));
    EXPECT_EQ(window.ShowModal(), 1);
    ASSERT_NE(target.engine, nullptr);
    // The scan must list at least one result.
    EXPECT_GE(target.engine->GetResultCount(), 1u);
    QTest::qWait(20);
    EXPECT_EQ(owner_.scanDone, 1);
}

}  // namespace
}  // namespace keldrin
