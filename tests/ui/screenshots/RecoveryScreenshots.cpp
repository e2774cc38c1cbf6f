// Renders the recovery window (its detail list open, one failure at the top) and the main
// window's preview pane showing a picture, a document's text and a PDF's first page, in English
// and (under OUTPUT_FOLDER/de) in German. The documents are made on the spot by ImageMagick,
// python-docx and LibreOffice.
// Usage: keldrin-recovery-screenshots OUTPUT_FOLDER
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QSplitter>
#include <QTest>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "../UiTestSupport.h"
#include "Fixtures.h"
#include "TempDir.h"
#include "app/LanguageManager.h"
#include "app/ProfileFile.h"
#include "app/views/Controls.h"
#include "app/windows/MainWnd.h"
#include "app/windows/PreviewController.h"
#include "app/windows/RecoverProcessWnd.h"
#include "engine/RecoveryNames.h"
#include "platform/AppPaths.h"
#include "platform/Errors.h"
#include "platform/FileIo.h"
#include "ui/Skin.h"

using namespace keldrin;

namespace {

// Waits 80 ms so pending layout and paint events run, then grabs w into folder/name.png and prints
// the outcome.
bool Save(QWidget* w, const QString& folder, const QString& name) {
    QTest::qWait(80);
    const QString path = folder + "/" + name + ".png";
    const bool ok = w->grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

// Zero-filled, so copying at most sizeof(name) - 1 bytes always leaves a terminating zero; longer
// names are cut.
ScanEntry Entry(const std::string& name) {
    ScanEntry e{};
    std::strncpy(e.name, name.c_str(), sizeof(e.name) - 1);
    return e;
}

// Recovers every entry with a few bytes, but fails the one named "damaged" with a read fault.
class CShotEngine : public test::CTestEngine {
public:
    CShotEngine() : CTestEngine({}, false) {}
    // Only the copy-progress callback and its context are kept; the plain progress callback is
    // ignored.
    int32_t SetProgressCallback(ProgressCallback, CopyProgressCallback copy, void* context,
                                int32_t) override {
        copy_ = copy;
        context_ = context;
        return 0;
    }
    // Opens without O_CREAT, so the destination must already exist; it gets 4096 'x' bytes. The
    // result turns on a substring: damaged-clip.mp4 gets kErrorReadFault and every other name gets
    // kErrorSuccess. The copy callback hears 100 of 100 with that result before it is returned.
    int32_t RecoverEntry(const ScanEntry* entry, const std::filesystem::path& destination,
                         uint32_t) override {
        const int fd = ::open(destination.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0) return LastError(IoDirection::kWrite);
        const std::string data(4096, 'x');
        WriteAll(fd, reinterpret_cast<const uint8_t*>(data.data()), data.size());
        ::close(fd);
        const int32_t result =
            std::strstr(entry->name, "damaged") ? kErrorReadFault : kErrorSuccess;
        if (copy_) copy_(context_, 100, 100, result, destination.c_str());
        return result;
    }
    // Copies the file mapped to the entry's name into the scan-log folder under a safe name. It
    // hands back that path with capacity 0, then reports 100 through the preview callback.
    // files.at throws for a name with no mapping.
    int32_t ExtractPreview(const ScanEntry* entry, std::string* path, uint8_t*, uint32_t* capacity,
                           PreviewCallback callback, void* context) override {
        const std::filesystem::path p = ScanLogFolder() / SafeFileName(entry->name);
        std::filesystem::create_directories(p.parent_path());
        std::filesystem::copy_file(files.at(entry->name), p,
                                   std::filesystem::copy_options::overwrite_existing);
        *path = p.string();
        *capacity = 0;
        callback(context, 100, 0);
        return 0;
    }
    std::map<std::string, std::filesystem::path> files;

private:
    CopyProgressCallback copy_ = nullptr;
    void* context_ = nullptr;
};

// Runs a recovery of nine entries and saves its window with the details open, then previews three
// prepared files in the main window. The result is false if any picture or preview failed, or if
// the main window or its preview pane is missing.
bool RenderAll(const QString& out, const std::filesystem::path& work) {
    std::filesystem::create_directories(out.toStdString());
    bool ok = true;
    CShotEngine engine;
    {
        // Relative to the work folder, so the pictures show a home-like path and no temporary
        // folder of the machine that made them.
        std::filesystem::current_path(work);
        // The path is relative, so "~" is an ordinary folder under work, not the home folder.
        const std::filesystem::path dest = "~/Pictures/Recovered";
        // Emptied first, so each language run recovers into the same starting state.
        std::filesystem::remove_all(work / dest);
        std::vector<RecoverItem> items;
        // IMG_0412.JPG appears twice, so two items share one name.
        for (const char* name :
             {"IMG_0412.JPG", "IMG_0413.JPG", "holiday-beach.jpg", "damaged-clip.mp4",
              "IMG_0412.JPG", "notes.txt", "budget.xls", "song.mp3", "report.pdf"})
            items.push_back({Entry(name), &engine});
        CRecoverProcessWnd window;
        window.SetItems(items);
        window.SetDestination(dest);
        window.Create(nullptr, CRecoverProcessWnd::kWidth, CRecoverProcessWnd::kHeight);
        window.show();
        // Waits up to 10 s for the Finish button, which the wait treats as the run having ended. A
        // timeout is not checked, and the picture is taken anyway.
        test::WaitFor([&] { return window.IsControlVisible("FinishBtn"); }, 10000);
        window.SendNotify(ui::kNotifyClick, "DetailBtn");
        ok &= Save(&window, out, "recover-window-details");
        // Closed inside the block, so the recovery window is gone before the main window is built.
        window.Close(1);
    }
    CMainWnd main;
    if (!main.Create()) return false;
    main.show();
    QTest::qWait(50);  // "windowinit" shows the first page
    main.ShowPage(3);
    main.resize(1000, 720);
    if (auto* splitter = main.Find<QSplitter>("ResultSplitter")) splitter->setSizes({160, 420});
    auto* pane = main.Find<ui::CRichEditUI>("PreviewEdit");
    if (!pane) return false;
    // Filled only now, after the recovery run. The keys are the entry names previewed below, and
    // the values are the files main made in work.
    engine.files = {{"holiday-beach.jpg", work / "photo.jpg"},
                    {"letter.docx", work / "letter.docx"},
                    {"leaflet.pdf", work / "leaflet.pdf"}};
    // Every entry resolves to the one shot engine.
    CPreviewController preview(&main, pane, [&](const ScanEntry&) { return &engine; });
    const std::pair<const char*, const char*> shots[] = {{"holiday-beach.jpg", "preview-picture"},
                                                         {"letter.docx", "preview-document"},
                                                         {"leaflet.pdf", "preview-pdf"}};
    for (const auto& [name, shot] : shots) {
        // The tools in main run unchecked, so a missing converter shows up here as a FAILED line;
        // the other previews still run.
        if (!std::filesystem::exists(engine.files.at(name))) {
            std::printf("FAILED no %s\n", name);
            ok = false;
            continue;
        }
        // && means no picture is saved unless PreviewNow returns 1.
        ok &= preview.PreviewNow(Entry(name), false) == 1 && Save(&main, out, shot);
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    // Must be set before QApplication is built, since the platform plugin is chosen then. A
    // QT_QPA_PLATFORM value already in the environment is left as it is.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 64;
    }
    const QString out = argv[1];
    ui::ApplySkin(app);
    RegisterViewControls();

    test::TempDir work;
    const std::string w = work.path().string();
    // The fixed interpreter path is used when it exists; otherwise python3 is found on PATH.
    const std::string py =
        std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    test::RunShell("convert -size 960x640 plasma:orange-skyblue -blur 0x6 " +
                   test::ShellQuote(w + "/photo.jpg"));
    test::RunShell(
        py + " -c " +
        test::ShellQuote("import docx,sys\nd=docx.Document()\nd.add_heading('Dear Anna,',1)\n"
                         "d.add_paragraph('Thank you for the photos from the lake. The one with "
                         "the boat at sunset "
                         "is my favourite; I printed it for the kitchen wall.')\n"
                         "d.add_paragraph('We will come by on Saturday around three. Bring the "
                         "card reader and we "
                         "can look at the pictures from the camera that stopped working.')\n"
                         "d.add_paragraph('See you soon,\\nPaul')\nd.save(sys.argv[1])") +
        " " + test::ShellQuote(w + "/letter.docx"));
    // A flat OpenDocument text file that soffice converts to PDF below.
    std::ofstream(w + "/leaflet.fodt") << R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text"><office:body><office:text>
<text:h text:outline-level="1">Summer Fair</text:h>
<text:p>Saturday, 12 July, from ten in the morning on the village green.</text:p>
<text:p>Cakes, a book stall, music and games for the children.</text:p>
</office:text></office:body></office:document>
)";
    // A profile folder inside work keeps LibreOffice from using or changing the user's own
    // profile. The PDF lands beside the .fodt as leaflet.pdf.
    test::RunShell("soffice -env:UserInstallation=file://" + w +
                   "/profile --headless --norestore --convert-to pdf --outdir " +
                   test::ShellQuote(w) + " " + test::ShellQuote(w + "/leaflet.fodt") +
                   " >/dev/null 2>&1");

    CLanguageManager& language = CLanguageManager::Instance();
    bool ok = RenderAll(out, work.path());
    std::filesystem::create_directories(language.UserConfigPath().parent_path());
    if (!CProfileFile::WriteString(language.UserConfigPath(), "DefaultLanguage", "Default",
                                   "German"))
        return 1;
    language.Load();
    // German is chosen in the per-user config and loaded; && skips the second render when it did
    // not take effect.
    ok &= language.CurrentLanguage() == "German" && RenderAll(out + "/de", work.path());
    return ok ? 0 : 1;
}
