// Renders every window of the desktop program to PNG: the main window on each page, each popup
// and each message box, in English and (under OUTPUT_FOLDER/de) in German.
// Usage: keldrin-screenshots OUTPUT_FOLDER (offscreen platform).
#include <QApplication>
#include <QHeaderView>
#include <QTest>
#include <QThread>
#include <QTreeWidget>
#include <cstdio>
#include <filesystem>

#include "../UiTestSupport.h"
#include "app/LanguageManager.h"
#include "app/ProfileFile.h"
#include "app/views/Controls.h"
#include "app/views/FileListUI.h"
#include "app/windows/AboutWnd.h"
#include "app/windows/MainWnd.h"
#include "app/windows/MainWndResults.h"
#include "app/windows/MessageBox.h"
#include "app/windows/ScanProcessWnd.h"
#include "app/windows/SearchProcessWnd.h"
#include "ui/Skin.h"

using namespace keldrin;

// The 60 ms wait lets pending layout and paint events run before the grab.
static bool Save(QWidget* w, const QString& folder, const QString& name) {
    QTest::qWait(60);
    const QString path = folder + "/" + name + ".png";
    const bool ok = w->grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

// A found file as a fast FAT scan lists it.
static ScanEntry ExampleEntry(const char* name, uint64_t size, uint64_t modified, uint32_t id,
                              bool intact = true) {
    // created lies 36000000000 units before modified, which is one twenty-fourth of the day
    // constant RenderResults uses.
    ScanEntry e{};
    e.sourceId = 1;
    e.origin = kOriginFastFat;
    e.id = id;
    e.size = size;
    e.modified = modified;
    e.created = modified - 36000000000ull;
    e.contentOk = intact ? 1 : 0;
    // snprintf cuts a long name and always terminates it.
    std::snprintf(e.name, sizeof e.name, "%s", name);
    return e;
}

// An engine whose search reports 37% and waits until released.
class CWaitingSearchEngine : public test::CTestEngine {
public:
    CWaitingSearchEngine() : CTestEngine({}, false) {}
    // Kept so SearchEntries can report progress through the window's store callback.
    int32_t SetStoreCallback(StoreCallback callback, void* context) override {
        callback_ = callback;
        context_ = context;
        return 0;
    }
    // Reports 37 once, then holds the search worker in a 10 ms sleep loop until another thread
    // sets released. released is atomic because the GUI thread writes it.
    int32_t SearchEntries(const std::string&, std::vector<ScanEntry>&) override {
        if (callback_) callback_(context_, 37);
        while (!released) QThread::msleep(10);
        return 1;
    }
    std::atomic<bool> released{false};

private:
    StoreCallback callback_ = nullptr;
    void* context_ = nullptr;
};

// The results page after a load: a type expanded, some rows and types checked, sorted by size;
// then the loading window in the middle of a load.
static bool RenderResults(CMainWnd& main, const QString& out) {
    std::vector<ScanEntry> entries;
    const uint64_t day = 864000000000ull, base = 130700000000000000ull;
    const char* photos[] = {"IMG_0412.JPG",      "IMG_0413.JPG",
                            "IMG_0414.JPG",      "IMG_0415.JPG",
                            "IMG_0420.JPG",      "DSC_1001.JPEG",
                            "holiday-beach.jpg", "birthday_cake.jpg",
                            "snow.png",          "screenshot 2015-10-01.png"};
    uint32_t id = 1;
    for (const char* name : photos) {
        // Sizes follow 180000 + (733331·id mod 4000000): id 1 gives 913331 and id 2 gives 1646662.
        // Entries whose id is a multiple of 4 (IMG_0415.JPG, birthday_cake.jpg) are marked not
        // intact. Each entry is one day later than the one before it, counting from base.
        entries.push_back(ExampleEntry(name, 180000 + 733331ull * id % 4000000, base + id * day, id,
                                       id % 4 != 0));
        ++id;
    }
    // These continue at id 11 and are all intact; id 11 gets 2000 + 10755547 = 10757547 bytes.
    for (const char* name : {"MOV_0001.MP4", "MOV_0002.MP4", "notes.txt", "budget.xls",
                             "report.pdf", "song.mp3", "FILE0001", "FILE0002.CHK"}) {
        entries.push_back(
            ExampleEntry(name, 2000 + 977777ull * id % 90000000, base + id * day, id));
        ++id;
    }
    // Sent synchronously, so the results page is filled with these entries, as if a search had
    // just finished, before the tree is looked at.
    CSearchDoneEvent done(entries, 0);
    QCoreApplication::sendEvent(&main, &done);
    QTest::qWait(30);
    auto* tree = main.Find<QTreeWidget>("TypeTree");
    // The parents of the pdf and "unknow" nodes are expanded, the txt node is checked, and the jpg
    // node is made current so the file list shows those files.
    if (QTreeWidgetItem* office = main.Results().NodeOfExtension("pdf"))
        office->parent()->setExpanded(true);
    if (QTreeWidgetItem* other = main.Results().NodeOfExtension("unknow"))
        other->parent()->setExpanded(true);
    if (QTreeWidgetItem* txt = main.Results().NodeOfExtension("txt"))
        txt->setCheckState(0, Qt::Checked);
    if (QTreeWidgetItem* jpg = main.Results().NodeOfExtension("jpg")) tree->setCurrentItem(jpg);
    if (auto* list = main.Find<CFileListUI>("FileList")) {
        for (int row : {0, 2, 3})
            list->Model()->setData(list->Model()->index(row, CFileListModel::kCheck), Qt::Checked,
                                   Qt::CheckStateRole);
        // The header signal is emitted as a click on the size column would emit it, so the list
        // sorts by size through its own handler.
        emit list->header()->sectionClicked(CFileListModel::kSize);
        list->SelectRow(1);
    }
    bool ok = Save(&main, out, "main-page3-results");

    ScanTarget target;
    target.imagePath = "/home/user/images/camera-card-2015.img";
    auto* engine = new CWaitingSearchEngine;
    // target.engine owns the engine; the raw pointer is kept only for setting released.
    target.engine.reset(engine);
    {
        CSearchProcessWnd search;
        search.AddTarget(&target);
        search.SetPattern(main.SelectedPattern());
        search.Create(&main, CSearchProcessWnd::kWidth, CSearchProcessWnd::kHeight);
        search.show();
        test::WaitFor([&] { return search.Text("percent").contains("37"); });
        ok &= Save(&search, out, "search-window");
        // The worker is let go and seen finished before search leaves scope, so no search thread
        // is still running when the window is destroyed.
        engine->released = true;
        test::WaitFor([&] { return search.WorkerFinished(); });
    }
    // Drops window-message events still queued for main, so none posted during the search is
    // handled after this point.
    QCoreApplication::removePostedEvents(&main, CWindowMessageEvent::kType);
    return ok;
}

// Renders every window in the current language into folder.
static bool RenderAll(const QString& out) {
    std::filesystem::create_directories(out.toStdString());
    bool ok = true;
    CMainWnd main;
    if (!main.Create()) return false;
    main.show();
    QTest::qWait(50);
    ok &= Save(&main, out, "main-page0-file-types");
    if (auto* list = main.Find<QTreeWidget>("DiskList")) {
        // Example rows, so the page shows what a card looks like in it.
        auto* disk = new QTreeWidgetItem(list, {"Disk 2", "", ""});
        new QTreeWidgetItem(disk, {"/dev/sdb1  CAMERA", "FAT32", "7.45 GB"});
        disk->setExpanded(true);
    }
    // The Start click moves the main window to the disk page.
    main.SendNotify(ui::kNotifyClick, "BtnStart");
    ok &= Save(&main, out, "main-page1-disk");
    main.ShowPage(2);
    ok &= Save(&main, out, "main-page2-types-in-detail");
    ok &= RenderResults(main, out);
    main.ShowPage(0);
    main.OpenAssistMenu();
    if (main.AssistMenu()) ok &= Save(main.AssistMenu(), out, "menu-assist");
    if (main.AssistMenu()) main.AssistMenu()->close();

    // Renders five box kinds, 0 to 4, each with message MSG0709. Each file name is the part of the
    // kind's layout name before the first dot, without its first 11 characters, in lower case.
    for (int kind = 0; kind <= 4; ++kind) {
        CMessageBox box;
        box.Build(kind, nullptr, CLanguageManager::Instance().Message("MSG0709"));
        box.show();
        ok &=
            Save(&box, out,
                 "messagebox-" + CMessageBox::LayoutOf(kind).section('.', 0, 0).mid(11).toLower());
    }

    {
        // A message naming a long path: the box wraps it and grows downwards.
        CMessageBox box;
        box.Build(CMessageBox::kWarning, nullptr,
                  CLanguageManager::Instance().Message("MSG0805") +
                      " /media/user/CAMERA_CARD/DCIM/100MEDIA/Holiday_2026_Summer_Trip_"
                      "Seaside_Panorama_Final_Version_Copy.JPG");
        box.show();
        ok &= Save(&box, out, "messagebox-long-text");
    }

    CAboutWnd about;
    about.Create(nullptr, CAboutWnd::kWidth, CAboutWnd::kHeight);
    about.show();
    ok &= Save(&about, out, "about");

    // The scan window in the middle of a scan: a test engine reports once and waits.
    test::CTestEngineSource source;
    // One report, stepped: Scan sends it and then blocks until Release, leaving the window
    // mid-scan. The callback receives the scale set by SetProgressCallback, not the report's 100.
    source.engines.push_back(std::make_unique<test::CTestEngine>(
        std::vector<test::Report>{{37, 100, 754, 1200000, 3900000, 42}}, true));
    // The raw pointer is taken before OpenEngine moves the engine out of source.engines.
    auto* engine = static_cast<test::CTestEngine*>(source.engines[0].get());
    ScanTarget target;
    target.volume = ScanVolume{1, 2048, 15628288, 1};
    CScanProcessWnd scan;
    scan.SetEngineSource(&source);
    scan.AddTarget(&target);
    scan.SetDeep(0);
    scan.Create(&main, CScanProcessWnd::kWidth, CScanProcessWnd::kHeight);
    scan.show();
    // Sent() reaches 1 only after the window's callback has returned for the report.
    test::WaitFor([&] { return engine->Sent() == 1; });
    ok &= Save(&scan, out, "scan-window");
    // Releasing and then waiting lets Scan return before scan, target and source are destroyed.
    engine->Release();
    test::WaitFor([&] { return scan.WorkerFinished(); });
    return ok;
}

int main(int argc, char** argv) {
    // Set before QApplication is built, since the platform is chosen then; a value already in the
    // environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 64;
    }
    const QString out = argv[1];
    ui::ApplySkin(app);
    RegisterViewControls();
    CLanguageManager& language = CLanguageManager::Instance();
    // English pictures come first; the German ones below go to out/de only when the switch took
    // effect.
    bool ok = RenderAll(out);
    // The second language, chosen in the per-user configuration so the program's own
    // config.ini stays as it is; its pictures go to a folder of their own.
    std::filesystem::create_directories(language.UserConfigPath().parent_path());
    if (!CProfileFile::WriteString(language.UserConfigPath(), "DefaultLanguage", "Default",
                                   "German"))
        return 1;
    language.Load();
    ok &= language.CurrentLanguage() == "German" && RenderAll(out + "/de");
    return ok ? 0 : 1;
}
