/*
 * Drives a created, shown main window through its layout, the type checkboxes and the extension
 * map they feed, page navigation, label formats, device timers, window buttons, hover hints, the
 * assist menu and the scan button. The fixture installs a language folder in a temporary directory
 * before creating the window, so Msg reads the same texts the window shows. BoxAnswerer polls the
 * top-level widgets and clicks a named button on each visible message box, so a click that opens a
 * modal box returns inside the test. UrlCatcher takes over the desktop's handling of file URLs,
 * and AddVolumeRow builds scan targets backed by a registered disk image.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QEnterEvent>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>

#include "Fixtures.h"
#include "TempDir.h"
#include "UiTestSupport.h"
#include "app/views/ButtonExUI.h"
#include "app/views/DiskListUI.h"
#include "app/views/FileTreeUI.h"
#include "app/windows/AboutWnd.h"
#include "app/windows/MainWnd.h"
#include "app/windows/MessageBox.h"
#include "platform/DiskRegistry.h"
#include "ui/RichEditUI.h"

namespace keldrin {

// Receives the addresses the program hands to the desktop's "open".
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Filled in call order; the menu test indexes it against its own item list.
    QList<QUrl> opened;
public slots:
    // Must stay a slot with this name, because QDesktopServices::setUrlHandler is given the name
    // "open" and invokes it by name.
    void open(const QUrl& url) { opened.append(url); }
};

namespace {

// Answers every message box that shows while it lives, recording its kind and text.
class BoxAnswerer {
public:
    // The lambda keeps the button pointer, so it must outlive the answerer; every caller passes a
    // string literal.
    explicit BoxAnswerer(const char* button) {
        // The timer fires only while an event loop runs, and that includes the nested loop of a
        // modal box opened by a click, so the box is answered before that click returns.
        QObject::connect(&poll_, &QTimer::timeout, [this, button] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<CMessageBox*>(w);
                // A box that was answered but not yet deleted reports IsClosed, so it is not
                // recorded or clicked a second time on the next tick.
                if (!box || !box->isVisible() || box->IsClosed()) continue;
                kinds.append(box->Kind());
                texts.append(box->Text("message"));
                // Clicking the named button ends the box's loop, which lets the click that opened
                // it return to the test.
                box->Find<QPushButton>(button)->click();
            }
        });
        // Polls every 10 ms until the answerer goes out of scope.
        poll_.start(10);
    }
    // Kept in answer order; tests compare whole lists, so an unexpected extra box fails them.
    QList<int> kinds;
    QStringList texts;

private:
    // A member, so polling stops when the answerer is destroyed; the braces in the scan test limit
    // each answerer to one click.
    QTimer poll_;
};

class MainWindow : public ::testing::Test {
protected:
    // The language folder must exist before Create so the window loads its texts from it.
    void SetUp() override {
        test::InstallLanguageFolder(dir_.path());
        ASSERT_TRUE(window_.Create());
        window_.show();
        // Gives the window's init step, named in the comment, time to run before any test reads
        // texts or controls.
        QTest::qWait(50);  // "windowinit"
    }
    void Click(const char* name) {
        auto* button = window_.Find<QAbstractButton>(name);
        // ASSERT in a void helper leaves only the helper, so the calling test carries on after a
        // missing button.
        ASSERT_NE(button, nullptr) << name;
        button->click();
    }
    // True when the extension maps to any option in the window's map.
    bool Selected(const char* ext) const { return window_.SelectedExtensions().count(ext) > 0; }
    QString Msg(const char* key) const { return CLanguageManager::Instance().Message(key); }
    // Appends a target to the window's own list; the returned pointer stays valid when the vector
    // grows, since only the unique_ptr moves.
    ScanTarget* AddVolumeRow(QTreeWidgetItem* disk, uint16_t number) {
        window_.Targets().push_back(std::make_unique<ScanTarget>());
        ScanTarget* target = window_.Targets().back().get();
        // A disk the registry knows and the user may read, whatever disks this machine has.
        const std::filesystem::path image = dir_ / "disk.img";
        // Written once as 4096 zero bytes and reused by every later row of the same test.
        if (!std::filesystem::exists(image))
            test::WriteWholeFile(image, std::vector<uint8_t>(4096));
        const std::optional<uint32_t> diskNumber = DiskRegistry::Instance().RegisterImage(image);
        // EXPECT rather than ASSERT, so a failed registration falls back to disk number 0 and the
        // test still runs on.
        EXPECT_TRUE(diskNumber.has_value());
        // The second field is 2048 times the volume number: volume 1 gets 2048 and volume 2 gets
        // 4096.
        target->volume = ScanVolume{diskNumber.value_or(0), 2048u * number, 4096, number};
        // The new row is a child of the disk row, labelled with its number and linked to the
        // target so the window can find it from the selection.
        CDiskListUI::SetTarget(new QTreeWidgetItem(disk, {QString("volume %1").arg(number)}),
                               target);
        return target;
    }

    // Declared before window_, so the directory is built first and removed only after the window
    // is destroyed.
    test::TempDir dir_;
    CMainWnd window_;
};

TEST_F(MainWindow, StartsOnTheFileTypePageAt800By500) {
    EXPECT_EQ(window_.size(), QSize(CMainWnd::kWidth, CMainWnd::kHeight));
    EXPECT_EQ(window_.windowTitle(), "Free Keldrin");
    EXPECT_EQ(window_.CurrentPage(), 0);
    EXPECT_TRUE(window_.IsControlVisible("SubBar1"));
    EXPECT_FALSE(window_.IsControlVisible("ToolBar3"));
    EXPECT_EQ(window_.Text("LblProductName"), Msg("MSG1209"));
    EXPECT_EQ(window_.Text("AllDes"), Msg("MSG1212"));
    // The program's own controls come from the loader's factory and are found by name.
    EXPECT_NE(window_.Find<CDiskListUI>("DiskList"), nullptr);
    EXPECT_NE(window_.Find<CFileTreeUI>("TypeTree"), nullptr);
    EXPECT_NE(window_.Find<CButtonExUI>("BtnDeletedRecovery"), nullptr);
    EXPECT_NE(window_.Find<ui::CRichEditUI>("PreviewEdit"), nullptr);
    // Enter and Escape have no effect in the main window.
    QTest::keyClick(&window_, Qt::Key_Escape);
    QTest::keyClick(&window_, Qt::Key_Return);
    EXPECT_TRUE(window_.isVisible());
    EXPECT_FALSE(window_.IsClosed());
    EXPECT_EQ(window_.CurrentPage(), 0);
}

TEST_F(MainWindow, TypeBoxesDriveTheAllBoxTheStartButtonAndTheExtensionMap) {
    EXPECT_EQ(window_.CheckState("ChkRecoverAll"), Qt::Checked);
    EXPECT_TRUE(window_.IsControlEnabled("BtnStart"));
    for (const char* ext : {"jpg", "mp3", "mp4", "pdf", "zip", "other"}) EXPECT_TRUE(Selected(ext));
    // "rm" is both audio and video: the later option in layout order owns it.
    ASSERT_TRUE(Selected("rm"));
    EXPECT_TRUE(window_.SelectedExtensions().at("rm")->text().startsWith("RM Video"));

    // Unticking one type leaves the others on, so the all box goes half checked.
    Click("ChkVideo");
    EXPECT_EQ(window_.CheckState("ChkRecoverAll"), Qt::PartiallyChecked);
    EXPECT_FALSE(Selected("mp4"));
    ASSERT_TRUE(Selected("rm"));  // still selected through the audio option
    EXPECT_TRUE(window_.SelectedExtensions().at("rm")->text().startsWith("Real Media"));

    // From half checked, the all box ticks every type rather than clearing them.
    Click("ChkRecoverAll");  // from half selected: everything on
    for (const char* box :
         {"ChkPhoto", "ChkMusic", "ChkVideo", "ChkOffice", "ChkArchive", "ChkOther"})
        EXPECT_EQ(window_.CheckState(box), Qt::Checked) << box;
    EXPECT_TRUE(Selected("mp4"));

    Click("ChkRecoverAll");  // everything off
    EXPECT_EQ(window_.CheckState("ChkRecoverAll"), Qt::Unchecked);
    EXPECT_FALSE(window_.IsControlEnabled("BtnStart"));
    EXPECT_TRUE(window_.SelectedExtensions().empty());

    Click("ChkMusic");
    EXPECT_TRUE(window_.IsControlEnabled("BtnStart"));
    EXPECT_EQ(window_.CheckState("ChkRecoverAll"), Qt::PartiallyChecked);
    EXPECT_TRUE(Selected("mp3"));
    EXPECT_FALSE(Selected("jpg"));

    // Unticking one type on the detail page drops its extensions; its header goes half.
    window_.SelectedExtensions().at("mp3")->click();
    EXPECT_FALSE(Selected("mp3"));
    EXPECT_TRUE(Selected("wav"));
    EXPECT_EQ(window_.CheckState("OptAudioFile"), Qt::PartiallyChecked);
    // SelectedPattern joins the selected extensions with '|'; with only audio left and mp3 gone,
    // the first entry is *.acd.
    EXPECT_EQ(window_.SelectedPattern().split('|').first(), "*.acd");
}

TEST_F(MainWindow, PagesFollowTheModeButtonsStepTabsAndPrevNext) {
    Click("BtnPrev");  // nothing before page 0
    EXPECT_EQ(window_.CurrentPage(), 0);

    Click("BtnDeletedRecovery");
    EXPECT_EQ(window_.CurrentPage(), 1);
    EXPECT_EQ(window_.DeepFlag(), 0);
    EXPECT_FALSE(window_.IsControlVisible("SubBar1"));
    EXPECT_TRUE(window_.IsControlVisible("ToolBar2"));
    EXPECT_TRUE(window_.IsControlVisible("BtnScan"));
    EXPECT_EQ(window_.Text("Txt1"), Msg("MSG0501"));
    EXPECT_EQ(window_.Text("TabScan"), Msg("MSG0503"));

    Click("TabFileType");
    EXPECT_EQ(window_.CurrentPage(), 2);
    EXPECT_EQ(window_.Text("Txt1"), Msg("MSG0601"));
    Click("BtnPrev");
    EXPECT_EQ(window_.CurrentPage(), 1);

    // "BtnNext" on the disk page moves on only once a disk was chosen (the scan button hides).
    BoxAnswerer none("okbtn");
    Click("BtnNext");
    // Lets the answerer's timer tick so a box, had one appeared, would be recorded.
    QTest::qWait(30);
    EXPECT_EQ(window_.CurrentPage(), 1);
    EXPECT_TRUE(none.texts.isEmpty());

    Click("BtnPrev");
    EXPECT_EQ(window_.CurrentPage(), 0);
    // BtnStart reaches the same page as BtnDeletedRecovery but sets the deep flag to 1 and mode 0.
    Click("BtnStart");
    EXPECT_EQ(window_.CurrentPage(), 1);
    EXPECT_EQ(window_.DeepFlag(), 1);
    EXPECT_EQ(window_.Mode(), 0);

    Click("BtnPrev");
    Click("BtnCreateImageMode");  // image mode keeps the deep flag
    EXPECT_EQ(window_.Mode(), 1);
    EXPECT_EQ(window_.DeepFlag(), 1);
    EXPECT_EQ(window_.Text("Txt1"), Msg("MSG0212"));
    EXPECT_EQ(window_.Text("TabScan"), Msg("MSG0211"));

    // Jumps straight to page 3, where the recover button replaces the scan button.
    window_.ShowPage(3);
    EXPECT_TRUE(window_.IsControlVisible("BtnRecover"));
    EXPECT_FALSE(window_.IsControlVisible("BtnScan"));
    Click("BtnNext");  // the last page
    EXPECT_EQ(window_.CurrentPage(), 3);
    // Going back from page 3 lands on page 1, skipping page 2.
    Click("BtnPrev");
    EXPECT_EQ(window_.CurrentPage(), 1);
}

TEST_F(MainWindow, LabelsShowTextAsItStandsAndOnlyTheResultCountAsMarkup) {
    // A volume label read from a medium that looks like markup is shown as it is.
    window_.SetText("Label2", "<b>CARD</b>");
    EXPECT_EQ(window_.Find<QLabel>("Label2")->textFormat(), Qt::PlainText);
    window_.ShowPage(3);
    auto* banner = window_.Find<QLabel>("Txt2");
    EXPECT_EQ(banner->textFormat(), Qt::RichText);
    // Page 3 turns the banner into rich text with the result count, here 0, inside a span.
    EXPECT_TRUE(banner->text().contains(">0</span>"));
    window_.ShowPage(1);
    EXPECT_EQ(banner->textFormat(), Qt::PlainText);
    // Leaving page 3 turns the banner back to plain text.
    EXPECT_EQ(banner->text(), Msg("MSG0502"));
}

TEST_F(MainWindow, DeviceTimersOnTheDiskBarFireOnceAfterTheLastRestart) {
    // Arrival and removal start timers 0 and 1 on "PartitionListBar"; the first to fire ends
    // both, so a burst of device messages gives one refresh.
    window_.SetTimer("PartitionListBar", 0, 400);
    window_.SetTimer("PartitionListBar", 1, 3000);
    QTest::qWait(200);
    // Restarted at about 200 ms with a 400 ms interval, so it is due near 600 ms and is still
    // running at about 500 ms below.
    window_.SetTimer("PartitionListBar", 0, 400);  // restarts its interval: due at 600, not 400
    QTest::qWait(300);
    EXPECT_TRUE(window_.IsTimerActive("PartitionListBar", 0));
    // WaitFor polls until timer 0 has fired and stopped.
    EXPECT_TRUE(test::WaitFor([&] { return !window_.IsTimerActive("PartitionListBar", 0); }));
    // Timer 1 was due at 3000 ms, but timer 0 firing ended it early.
    EXPECT_FALSE(window_.IsTimerActive("PartitionListBar", 1));
}

TEST_F(MainWindow, WindowButtonsMaximiseAndRestore) {
    Click("maxbtn");
    EXPECT_TRUE(window_.isMaximized());
    EXPECT_FALSE(window_.IsControlVisible("maxbtn"));
    EXPECT_TRUE(window_.IsControlVisible("restorebtn"));
    Click("restorebtn");
    EXPECT_FALSE(window_.isMaximized());
    EXPECT_TRUE(window_.IsControlVisible("maxbtn"));
    EXPECT_FALSE(window_.IsControlVisible("restorebtn"));
    int quit = 0;
    // Connected after the maximise checks, so exactly one emission is expected from the close
    // button.
    QObject::connect(&window_, &CMainWnd::QuitRequested, [&] { ++quit; });
    Click("closebtn");
    EXPECT_EQ(quit, 1);
    EXPECT_FALSE(window_.isVisible());
}

TEST_F(MainWindow, HoveringAModeButtonShowsItsHint) {
    const std::pair<const char*, const char*> hints[] = {{"BtnDeletedRecovery", "MSG0101"},
                                                         {"BtnFormattedRecovery", "MSG0102"},
                                                         {"BtnDeepRecovery", "MSG0103"},
                                                         {"BtnCreateImageMode", "MSG0104"}};
    for (const auto& [button, key] : hints) {
        QWidget* w = window_.FindControl(button);
        ASSERT_NE(w, nullptr) << button;
        // Built by hand with local, window and global positions and sent straight to the button,
        // so the hint handler runs without moving the real cursor.
        QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), w->mapToGlobal(QPointF(2, 2)));
        QApplication::sendEvent(w, &enter);
        EXPECT_EQ(window_.Text("TxtMainInfo"), Msg(key)) << button;
    }
}

TEST_F(MainWindow, MenuOpensTheShippedGuideTheAboutBoxAndExits) {
    UrlCatcher catcher;
    // Routes file URLs to the catcher's open slot instead of the desktop.
    QDesktopServices::setUrlHandler("file", &catcher, "open");
    const std::pair<const char*, const char*> items[] = {
        {"item_help", ""}, {"item_faq", "faq"}, {"item_support", "support"}};
    for (const auto& [item, fragment] : items) {
        // The menu is opened again and fetched afresh through AssistMenu before each item.
        window_.OpenAssistMenu();
        ASSERT_NE(window_.AssistMenu(), nullptr);
        window_.AssistMenu()->findChild<QAction*>(item)->trigger();
    }
    // Removed before the ASSERT below, so a failure cannot leave the handler pointing at the local
    // catcher after it is gone.
    QDesktopServices::unsetUrlHandler("file");
    ASSERT_EQ(catcher.opened.size(), 3);
    for (int i = 0; i < 3; ++i) {
        const QUrl& url = catcher.opened[i];
        EXPECT_TRUE(url.isLocalFile());
        EXPECT_TRUE(url.path().endsWith("/Help/UserGuide.html")) << url.toString().toStdString();
        EXPECT_TRUE(QFileInfo::exists(url.toLocalFile())) << url.toString().toStdString();
        // Help opens the guide with no fragment; FAQ and support add theirs.
        EXPECT_EQ(url.fragment(), items[i].second);
    }

    // The language submenu marks the current language.
    window_.OpenAssistMenu();
    EXPECT_FALSE(window_.AssistMenu()->findChild<QAction*>("English")->icon().isNull());
    EXPECT_TRUE(window_.AssistMenu()->findChild<QAction*>("German")->icon().isNull());

    QString version;
    // The about box runs modally, so this callback fires inside its loop, reads the version and
    // closes it with OK.
    QTimer::singleShot(50, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* about = qobject_cast<CAboutWnd*>(w); about && about->isVisible()) {
                version = about->Text("version");
                about->Find<QPushButton>("okbtn")->click();
            }
    });
    window_.AssistMenu()->findChild<QAction*>("item_about")->trigger();
    EXPECT_EQ(version, CAboutWnd::VersionText());

    int quit = 0;
    QObject::connect(&window_, &CMainWnd::QuitRequested, [&] { ++quit; });
    window_.OpenAssistMenu();
    window_.AssistMenu()->findChild<QAction*>("item_exit")->trigger();
    EXPECT_EQ(quit, 1);
    EXPECT_TRUE(window_.IsClosed());
    EXPECT_FALSE(window_.isVisible());
}

TEST_F(MainWindow, ScanButtonNeedsASelectionWarnsOnNoEngineAndScansEveryVolumeOfADisk) {
    auto* list = window_.Find<QTreeWidget>("DiskList");
    ASSERT_NE(list, nullptr);
    test::CTestEngineSource source;
    // Engines for scans come from this source; it starts with none.
    window_.SetEngineSource(&source);
    // Moves to page 1, where the scan button shows.
    Click("BtnStart");
    {
        BoxAnswerer answer("okbtn");
        // No row is selected yet, so scanning only shows the MSG0505 information box.
        Click("BtnScan");
        EXPECT_EQ(answer.texts, QStringList{Msg("MSG0505")});
        EXPECT_EQ(answer.kinds, QList<int>{CMessageBox::kInformation});
    }

    auto* disk = new QTreeWidgetItem(list, {"Disk 2"});
    ScanTarget* first = AddVolumeRow(disk, 1);
    ScanTarget* second = AddVolumeRow(disk, 2);
    // Selects the second volume row; with no engine in the source, the warning box appears and no
    // scan runs.
    list->setCurrentItem(disk->child(1));
    {
        BoxAnswerer answer("okbtn");  // the factory has no engine for it
        Click("BtnScan");
        EXPECT_EQ(answer.texts, QStringList{Msg("MSG0504")});
        EXPECT_EQ(answer.kinds, QList<int>{CMessageBox::kWarning});
    }
    QTest::qWait(20);
    EXPECT_EQ(window_.ScanDoneCount(), 0);

    // The disk row scans its volumes in row order, one engine each.
    source.engines.push_back(std::make_unique<test::CTestEngine>(
        std::vector<test::Report>{{100, 100, 0, 0, 0, 0}}, false));
    source.engines.push_back(std::make_unique<test::CTestEngine>(
        std::vector<test::Report>{{100, 100, 0, 0, 0, 0}}, false));
    IFileRecoveryParse* firstEngine = source.engines[0].get();
    IFileRecoveryParse* secondEngine = source.engines[1].get();
    // Reset so the count below covers only the disk-row scan.
    source.opened = 0;
    // Selecting the disk row rather than a volume makes one scan take every child volume in row
    // order.
    list->setCurrentItem(disk);
    {
        BoxAnswerer earlier("okbtn");
        Click("BtnScan");
        EXPECT_TRUE(earlier.texts.isEmpty());
    }
    QTest::qWait(20);
    // Two volumes, so two engines opened, handed out in the order they were pushed.
    EXPECT_EQ(source.opened.load(), 2);
    EXPECT_EQ(first->engine.get(), firstEngine);
    EXPECT_EQ(second->engine.get(), secondEngine);
    EXPECT_EQ(window_.ScanDoneCount(), 1);
}

}  // namespace
}  // namespace keldrin

#include "MainWindowTest.moc"
