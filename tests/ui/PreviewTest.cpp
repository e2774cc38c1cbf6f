/*
 * Tests the preview path from three sides: document viewers that turn office files, PDFs and
 * archives into text or a picture through outside tools, the tool runner that starts such tools
 * under a time limit, a cancel flag and an output cap, and the preview controller that fetches an
 * entry from an engine and shows it in a rich-edit pane. The Documents suite builds its sample
 * files once with Python libraries, LibreOffice, zip and 7z, and each test skips when a tool it
 * needs is absent. The pane tests pair a real controller over a shown widget with a stub engine
 * whose ExtractPreview copies prepared files or bytes, optionally slowly through the progress
 * callback. Modal windows are driven by single-shot timers queued before the blocking PreviewNow
 * call, so they run inside its event loop.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <cstring>
#include <fstream>
#include <map>
#include <thread>

#include "Fixtures.h"
#include "TempDir.h"
#include "UiTestSupport.h"
#include "app/FormatText.h"
#include "app/views/RawTextDump.h"
#include "app/windows/PreviewController.h"
#include "app/windows/PreviewProcessWnd.h"
#include "engine/RecoveryNames.h"
#include "platform/AppPaths.h"
#include "platform/Errors.h"
#include "preview/ChildProcess.h"
#include "preview/DocumentView.h"
#include "ui/PictureObject.h"

namespace keldrin {
namespace {

// Uses the absolute interpreter path when it exists and otherwise leaves the lookup of "python3"
// to PATH.
std::string Python() {
    return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

// The ScanEntry is value-initialised to zeros, and strncpy copies at most size-1 bytes, so a name
// longer than the buffer is cut but the last byte stays zero and the name stays terminated.
ScanEntry Entry(const std::string& name) {
    ScanEntry e{};
    std::strncpy(e.name, name.c_str(), sizeof(e.name) - 1);
    return e;
}

// A flat presentation: one frame with "Slide N" per page, or a full-page rectangle, red on the
// first page and blue on the others.
std::string FlatPresentation(int pages, bool rectangles) {
    // The header declares the ODF namespaces and two graphic styles, "red" and "blue", which the
    // rectangles below refer to by name.
    std::string xml =
        R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.presentation">
<office:automatic-styles>
<style:style style:name="red" style:family="graphic"><style:graphic-properties draw:fill="solid" draw:fill-color="#ff0000" draw:stroke="none"/></style:style>
<style:style style:name="blue" style:family="graphic"><style:graphic-properties draw:fill="solid" draw:fill-color="#0000ff" draw:stroke="none"/></style:style>
</office:automatic-styles>
<office:body><office:presentation>
)";
    // Pages are numbered from 1, and only page 1 takes the red style; for example, pages=3 with
    // rectangles gives red, blue, blue, each filling a 28 by 21 cm page.
    for (int i = 1; i <= pages; ++i) {
        xml += "<draw:page draw:name=\"p" + std::to_string(i) + "\">";
        if (rectangles)
            xml += std::string("<draw:rect draw:style-name=\"") + (i == 1 ? "red" : "blue") +
                   "\" svg:x=\"0cm\" svg:y=\"0cm\" svg:width=\"28cm\" svg:height=\"21cm\"/>";
        else
            xml +=
                "<draw:frame svg:x=\"2cm\" svg:y=\"2cm\" svg:width=\"20cm\" svg:height=\"3cm\">"
                "<draw:text-box><text:p>Slide " +
                std::to_string(i) + "</text:p></draw:text-box></draw:frame>";
        xml += "</draw:page>\n";
    }
    // Closes the presentation, body and document elements that the header opened.
    return xml + "</office:presentation></office:body></office:document>\n";
}

// Runs a fixture command; a failure is printed, and the tests that need its file skip or fail.
void Make(const std::string& command) {
    // A nonzero status is only logged, so one failed fixture does not stop the others from being
    // made.
    const test::CommandResult r = test::RunShell(command);
    if (r.status != 0)
        std::fprintf(stderr, "fixture command failed: %s\n%s\n", command.c_str(), r.output.c_str());
}

// Documents made once for the suite by python-docx, openpyxl, LibreOffice, zip and 7z.
class Documents : public ::testing::Test {
protected:
    // Runs once before the first test of the suite; dir_ is on the heap so the folder outlives
    // each test and is removed only in TearDownTestSuite.
    static void SetUpTestSuite() {
        dir_ = new test::TempDir;
        const std::string d = dir_->path().string();
        const std::string py = Python();
        // long.docx holds one paragraph of 10000 letters cycling A to Z; the test checks that only
        // the first 2048 of them come back.
        Make(
            py + " -c " +
            test::ShellQuote(
                "import docx,sys\nd=docx.Document()\nd.add_paragraph(''.join(chr(65+i%26) for i in "
                "range(10000)))\nd.save(sys.argv[1])") +
            " " + test::ShellQuote(d + "/long.docx"));
        // sheet.xlsx gets three rows of two cells, a to f in row order, which the sheet preview is
        // expected to join as "abcdef".
        Make(py + " -c " +
             test::ShellQuote(
                 "import openpyxl,sys\nw=openpyxl.Workbook()\ns=w.active\nfor r,row in "
                 "enumerate([['a','b'],['c','d'],['e','f']]):\n  for c,v in enumerate(row): "
                 "s.cell(row=r+1,column=c+1,value=v)\nw.save(sys.argv[1])") +
             " " + test::ShellQuote(d + "/sheet.xlsx"));
        // The flat presentations are written and converted only when LibreOffice is installed, so
        // deck.pptx, pages.pdf and cut.pdf exist only then.
        if (test::HaveTool("soffice")) {
            std::ofstream(d + "/deck.fodp") << FlatPresentation(25, false);
            std::ofstream(d + "/pages.fodp") << FlatPresentation(10, true);
            // -env:UserInstallation points LibreOffice at a profile inside the temporary folder
            // instead of the user's own profile.
            const std::string office = "soffice -env:UserInstallation=file://" + d +
                                       "/profile --headless --norestore --convert-to ";
            const std::string outdir = " --outdir " + test::ShellQuote(d) + " ";
            // The 25-slide text deck becomes deck.pptx, whose preview is expected to stop after 20
            // slides.
            Make(office + "pptx" + outdir + test::ShellQuote(d + "/deck.fodp"));
            // The 10-page rectangle presentation becomes pages.pdf, whose first page is the red
            // one.
            Make(office + "pdf" + outdir + test::ShellQuote(d + "/pages.fodp"));
            auto pdf = test::ReadWholeFile(d + "/pages.pdf");
            // Returning here when the PDF is missing also skips writing hello.txt and the archives
            // below.
            if (pdf.empty()) return;
            // Keeps the first third of the PDF, e.g. 30000 bytes become 10000, so the viewer meets
            // a cut-off file and must report kErrorInvalidParameter.
            pdf.resize(pdf.size() / 3);
            test::WriteWholeFile(d + "/cut.pdf", pdf);
        }
        std::ofstream(d + "/hello.txt") << "hello\n";
        // listing.zip is a plain archive; in locked.7z, -p sets a password and -mhe=on also
        // encrypts the headers, so not even the names can be listed without the password.
        Make("cd " + test::ShellQuote(d) + " && zip -q listing.zip hello.txt && " +
             "7z a -bd -ba -psecret -mhe=on locked.7z hello.txt >/dev/null");
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    // Path joins a fixture name onto the suite folder, and Have only checks that the file was
    // made.
    static std::filesystem::path Path(const char* name) { return dir_->path() / name; }
    static bool Have(const char* name) { return std::filesystem::exists(Path(name)); }

    static test::TempDir* dir_;
};
// Static member definition; null between suites.
test::TempDir* Documents::dir_ = nullptr;

TEST_F(Documents, OfficeTextSheetAndSlides) {
    if (!test::HaveTool("soffice")) GTEST_SKIP() << "no LibreOffice";
    ASSERT_TRUE(Have("long.docx") && Have("sheet.xlsx") && Have("deck.pptx"));
    QString word;
    // GetPreview returns 0 on success and fills the string; the Word text is cut to 2048
    // characters.
    ASSERT_EQ(CreateDocumentView("docx")->GetPreview(Path("long.docx"), word), 0);
    ASSERT_EQ(word.size(), 2048);
    // Each character is compared with the same cycle the Python script used, 'A' + i % 26, and the
    // index is printed on a mismatch.
    for (int i = 0; i < 2048; ++i) ASSERT_EQ(word[i], QChar('A' + i % 26)) << i;

    QString sheet;
    ASSERT_EQ(CreateDocumentView("xlsx")->GetPreview(Path("sheet.xlsx"), sheet), 0);
    EXPECT_EQ(sheet, "abcdef");

    QString slides;
    ASSERT_EQ(CreateDocumentView("pptx")->GetPreview(Path("deck.pptx"), slides), 0);
    QString expected;
    // The deck has 25 slides but only "Slide 1" to "Slide 20" are expected, one per line.
    for (int i = 1; i <= 20; ++i) expected += QString("Slide %1\n").arg(i);
    EXPECT_EQ(slides, expected);
}

TEST_F(Documents, PdfFirstPageAndArchiveListings) {
    if (!test::HaveTool("pdftoppm") || !test::HaveTool("7z")) GTEST_SKIP() << "no poppler or 7z";
    QString none;
    // The PDF checks run only when the conversion produced pages.pdf; the archive checks below run
    // either way.
    if (Have("pages.pdf")) {
        auto pdf = CreateDocumentView("pdf");
        ASSERT_EQ(pdf->GetPreview(Path("pages.pdf"), none), 0);
        // The static_cast relies on the "pdf" view being a CPDF, which gives the rendered
        // picture's path.
        const std::filesystem::path picture = static_cast<CPDF&>(*pdf).PicturePath();
        QImage page(QString::fromStdString(picture.string()));
        ASSERT_FALSE(page.isNull());
        // The rendered page's longer side is 1024 pixels whatever its orientation.
        EXPECT_EQ(std::max(page.width(), page.height()), 1024);
        // The centre pixel is red only on page 1, which shows that the first page, not a later
        // blue one, was rendered.
        EXPECT_EQ(page.pixelColor(page.width() / 2, page.height() / 2), QColor(Qt::red));
        // The picture lives in the previewer's private folder, which goes with it.
        const std::filesystem::path folder = picture.parent_path();
        // Only the owner may read, write or enter the folder: the masked permissions must equal
        // 0700.
        EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_all);
        // Destroying the view removes its folder together with the picture in it.
        pdf.reset();
        EXPECT_FALSE(std::filesystem::exists(folder));
        EXPECT_EQ(CreateDocumentView("pdf")->GetPreview(Path("cut.pdf"), none),
                  kErrorInvalidParameter);
    }
    QString listing;
    ASSERT_EQ(CreateDocumentView("zip")->GetPreview(Path("listing.zip"), listing), 0);
    // A listing begins with a line of dashes and names the archived file.
    EXPECT_TRUE(listing.startsWith("-------------------")) << listing.toStdString();
    EXPECT_TRUE(listing.contains("hello.txt"));
    // Encrypted headers: no listing, and no wait for a password.
    QElapsedTimer clock;
    clock.start();
    QString locked;
    EXPECT_EQ(CreateDocumentView("7z")->GetPreview(Path("locked.7z"), locked),
              kErrorInvalidParameter);
    // A limit of 15 seconds shows the tool ended on its own instead of waiting for a password that
    // never comes.
    EXPECT_LT(clock.elapsed(), 15000);
    // Plain text has no document view, so the factory returns null; csv, odp and rtf map to the
    // sheet, slide and Word viewers.
    EXPECT_EQ(CreateDocumentView("txt"), nullptr);
    EXPECT_NE(dynamic_cast<CExcel*>(CreateDocumentView("csv").get()), nullptr);
    EXPECT_NE(dynamic_cast<CPPT*>(CreateDocumentView("odp").get()), nullptr);
    EXPECT_NE(dynamic_cast<CWord*>(CreateDocumentView("rtf").get()), nullptr);
}

// Tools run in a group of their own: a time limit or a cancel ends every process of the group
// (a tool that started a helper, as LibreOffice does), and the output kept is capped.
TEST(ToolRunner, TimeLimitCancelAndOutputCapEndTheWholeGroup) {
    // One scenario: a shell script, the time limit, whether to raise the cancel flag, and the
    // expected result code.
    struct Case {
        const char* name;
        std::string script;
        int limitMs;
        bool cancel;
        int32_t result;
    };
    // Each script puts a 60-second sleep in the background and prints its pid first; then it
    // sleeps itself, or exits with 3 at once in the third case, which must still end the
    // background helper.
    const Case cases[] = {
        {"time limit", "sleep 60 & echo $!; sleep 60", 300, false, kErrorTimeout},
        {"cancel", "sleep 60 & echo $!; sleep 60", 20000, true, kCancelCode},
        {"ends by itself", "sleep 60 & echo $!; exit 3", 20000, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh flag per case; the runner reads it through options.cancel while the tool runs.
        std::atomic<bool> cancel{false};
        ToolOptions options;
        options.timeLimit = std::chrono::milliseconds(c.limitMs);
        options.cancel = &cancel;
        // The canceller waits 300 ms and raises the flag only in the cancel case; it is joined
        // after RunTool returns so the lambda's references stay valid.
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            if (c.cancel) cancel = true;
        });
        QElapsedTimer clock;
        clock.start();
        const ToolRun run = RunTool({"sh", "-c", c.script}, options);
        canceller.join();
        EXPECT_EQ(run.result, c.result);
        // Under 5 seconds proves the run ended long before the 60-second sleeps and the 20-second
        // limit.
        EXPECT_LT(clock.elapsed(), 5000);
        if (c.result == 0) {
            EXPECT_EQ(run.exitStatus, 3);
        }
        // The helper's pid is the first line of output; atoi stops at the newline.
        const pid_t helper = pid_t(std::atoi(run.output.c_str()));
        ASSERT_GT(helper, 0) << run.output;
        // kill with signal 0 only checks for existence and fails once the process is gone; the
        // wait allows up to 3 seconds.
        EXPECT_TRUE(test::WaitFor([&] { return ::kill(helper, 0) != 0; }, 3000))
            << "the helper outlived its tool";
    }
    ToolOptions capped;
    capped.outputCap = 1000;
    // The command writes 300000 'x' bytes, but only the first 1000 are kept, and the result is
    // still 0.
    const ToolRun big = RunTool({"sh", "-c", "head -c 300000 /dev/zero | tr '\\0' x"}, capped);
    EXPECT_EQ(big.result, 0);
    EXPECT_EQ(big.output, std::string(1000, 'x'));
    // A program that cannot be started gives kErrorInvalidParameter, not a timeout or an exit
    // status.
    EXPECT_EQ(RunTool({"/nonexistent/tool"}).result, kErrorInvalidParameter);
    // A name from the medium stays one argument: nothing of it reaches a shell.
    const ToolRun echo = RunTool({"printf", "%s", "$(touch nothing).doc; rm -rf x"});
    // printf "%s" prints its argument unchanged, so the exact text back shows no command
    // substitution ran.
    EXPECT_EQ(echo.output, "$(touch nothing).doc; rm -rf x");
}

// An engine whose preview writes a prepared file into the scan-log folder (under the entry's
// own name) or, for names without a prepared file, places prepared bytes in memory.
class CPreviewTestEngine : public test::CTestEngine {
public:
    CPreviewTestEngine() : CTestEngine({}, false) {}
    // Counts the call and records the name, then makes slowSteps progress reports 20 ms apart; a
    // nonzero answer from the callback is returned at once, before any file or bytes are produced.
    int32_t ExtractPreview(const ScanEntry* entry, std::string* path, uint8_t* memory,
                           uint32_t* capacity, PreviewCallback callback, void* context) override {
        ++calls;
        last = entry->name;
        for (int step = 0; step < slowSteps; ++step) {
            // With slowSteps 30 the reported percents are 0, 3, 6 and so on up to 96; 100 comes
            // only at the end.
            if (int32_t answer = callback(context, step * 100 / slowSteps, 0)) return answer;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (auto it = files.find(entry->name); it != files.end()) {
            std::filesystem::create_directories(ScanLogFolder());
            // The copy is named with SafeFileName inside the scan-log folder, and that path is
            // handed back through *path.
            const std::filesystem::path p = ScanLogFolder() / SafeFileName(entry->name);
            std::filesystem::copy_file(it->second, p,
                                       std::filesystem::copy_options::overwrite_existing);
            *path = p.string();
        } else {
            // Memory mode copies no more than the caller's capacity and writes back how many bytes
            // were placed, so a capacity smaller than bytes cuts the data.
            const size_t n = std::min<size_t>(bytes.size(), *capacity);
            std::memcpy(memory, bytes.data(), n);
            *capacity = uint32_t(n);
        }
        // The final 100% report's answer is ignored, so a cancel at this point no longer changes
        // the result.
        callback(context, 100, 0);
        return 0;
    }
    // Entry names with a prepared file; any other name gets the in-memory bytes.
    std::map<std::string, std::filesystem::path> files;
    std::vector<uint8_t> bytes;
    int slowSteps = 0;
    // Atomic because the controller may call ExtractPreview from another thread while the test
    // reads it.
    std::atomic<int> calls{0};
    std::string last;
};

class PreviewPaneShow : public ::testing::Test {
protected:
    // Installs the language folder so Msg resolves keys, then shows the owner before the
    // controller is built; every entry resolves to the same test engine.
    void SetUp() override {
        test::InstallLanguageFolder(dir_ / "program");
        owner_.resize(800, 500);
        pane_ = new ui::CRichEditUI(&owner_);
        pane_->resize(600, 300);
        owner_.show();
        controller_ = std::make_unique<CPreviewController>(
            &owner_, pane_, [this](const ScanEntry&) { return &engine_; });
    }
    void TearDown() override {
        // The controller is released before the launcher folder is reset, and before the members
        // it points to are destroyed.
        controller_.reset();
        SetLauncherFolderForTesting({});
    }
    // A launcher folder whose "Player" and "Player1" run the given script.
    void StubPlayers(const std::string& script) {
        // Writes owner-executable shell scripts named "Player" and "Player1" into one folder and
        // points the launcher lookup there.
        const std::filesystem::path folder = dir_ / "launchers";
        std::filesystem::create_directories(folder);
        for (const char* name : {"Player", "Player1"}) {
            std::ofstream(folder / name) << "#!/bin/sh\n" << script << "\n";
            std::filesystem::permissions(folder / name, std::filesystem::perms::owner_all);
        }
        SetLauncherFolderForTesting(folder);
    }
    static QString Msg(const char* key) { return CLanguageManager::Instance().Message(key); }

    // Declared first, so the temporary folder is removed only after the controller, engine and
    // widgets that use it.
    test::TempDir dir_;
    QWidget owner_;
    ui::CRichEditUI* pane_ = nullptr;
    CPreviewTestEngine engine_;
    std::unique_ptr<CPreviewController> controller_;
};

TEST_F(PreviewPaneShow, PicturesTextAndCappedRawDumps) {
    if (!test::HaveTool("convert")) GTEST_SKIP() << "no ImageMagick";
    // A 640x480 JPEG and a 2x2 PNG; the second is too small to be shown as a picture.
    ASSERT_TRUE(test::RunOrFail("convert -size 640x480 gradient:red-blue " +
                                test::ShellQuote((dir_ / "photo.jpg").string()) +
                                " && convert -size 2x2 xc:green " +
                                test::ShellQuote((dir_ / "dot.png").string())));
    engine_.files = {{"IMG_1.JPG", dir_ / "photo.jpg"}, {"dot.png", dir_ / "dot.png"}};

    // PreviewNow returns 1 when the preview completed; the second argument false marks a selection
    // not chosen by the program.
    EXPECT_EQ(controller_->PreviewNow(Entry("IMG_1.JPG"), false), 1);
    EXPECT_TRUE(ui::IsLoadedPictureRect(pane_->LastPictureRect()));
    // The extracted picture is deleted once shown; the path is remembered.
    EXPECT_FALSE(std::filesystem::exists(controller_->PreviewPath()));

    // A huge picture is decoded scaled down.
    ASSERT_TRUE(test::RunOrFail("convert -size 6000x30 xc:gray " +
                                test::ShellQuote((dir_ / "wide.png").string())));
    ui::CPictureObject wide;
    ASSERT_TRUE(wide.Load(QString::fromStdString((dir_ / "wide.png").string())));
    // Decoding a 6000-pixel-wide picture yields an image 4096 pixels wide.
    EXPECT_EQ(wide.Image().width(), 4096);

    EXPECT_EQ(controller_->PreviewNow(Entry("dot.png"), false), 1);
    // The 2x2 picture is not drawn; the pane holds the message for key MSG0905 instead.
    EXPECT_EQ(pane_->toPlainText().trimmed(), Msg("MSG0905"));

    // Memory mode: the dump shows at most 64 KiB and says so; zero bytes as ".", a line break
    // after every 1024 bytes.
    engine_.bytes.assign(100000, 'x');
    // A zero first byte must show as ".", so the dump's first line begins with it.
    engine_.bytes[0] = 0;
    EXPECT_EQ(controller_->PreviewNow(Entry("5000.db"), false), 1);
    const QStringList lines = pane_->toPlainText().split('\n', Qt::SkipEmptyParts);
    // 100000 bytes exceed the 65536-byte cap; 65536 / 1024 gives 64 dump lines, plus one line with
    // the MSG0906 notice formatted with 64.
    ASSERT_EQ(lines.size(), 1 + 64);
    EXPECT_EQ(lines[0], FormatText(Msg("MSG0906"), {64}));
    EXPECT_EQ(lines[1].trimmed(), "." + QString(1023, 'x'));
    // Each dump line ends with "\r\n"; three bytes with a zero in the middle give "a.b\r\n".
    EXPECT_EQ(RawTextDump(reinterpret_cast<const uint8_t*>("a\0b"), 3), "a.b\r\n");
}

TEST_F(PreviewPaneShow, FailingDocumentShowsTheFirst8192BytesRaw) {
    if (!test::HaveTool("pdftoppm")) GTEST_SKIP() << "no poppler";
    // 20000 seeded bytes behind a PDF header, which the PDF viewer cannot render.
    std::vector<uint8_t> cut = test::PseudoRandomBytes(20000, 1);
    std::memcpy(cut.data(), "%PDF-1.7\n", 9);
    // Bytes that may count as line or paragraph breaks become 'z', so the only breaks in the pane
    // are the ones the dump inserts.
    for (auto& b : cut)
        if (b == 0 || b == '\n' || b == '\r' || b == 0x85 || b == 0x1C || b == 0x1D || b == 0x1E)
            b = 'z';
    test::WriteWholeFile(dir_ / "cut.pdf", cut);
    engine_.files = {{"report.pdf", dir_ / "cut.pdf"}};
    EXPECT_EQ(controller_->PreviewNow(Entry("report.pdf"), false), 1);
    const QString text = pane_->toPlainText();
    EXPECT_TRUE(text.startsWith("%PDF-1.7"));
    // Only the first 8192 bytes are shown raw: 8192 / 1024 gives 8 lines.
    EXPECT_EQ(text.split('\n', Qt::SkipEmptyParts).size(), 8);
    EXPECT_EQ(text.count('\n') >= 7, true);
}

TEST_F(PreviewPaneShow, CancelYesShowsNothingAndNoLetsItFinish) {
    engine_.bytes = {'h', 'i'};
    // Thirty slow steps of 20 ms keep the extraction running about 600 ms, long enough for the
    // timer below to act.
    engine_.slowSteps = 30;
    for (const bool yes : {true, false}) {
        SCOPED_TRACE(yes ? "yes" : "no");
        QString question;
        // A zero-delay timer fires inside the modal loop that PreviewNow enters, once the progress
        // window is up.
        QTimer::singleShot(0, [&] {
            auto* w = qobject_cast<CPreviewProcessWnd*>(QApplication::activeModalWidget());
            ASSERT_TRUE(w);
            // The stage text is filled in after the window opens, so the checks wait for it.
            ASSERT_TRUE(test::WaitFor([&] { return !w->Text("stage").isEmpty(); }));
            EXPECT_EQ(w->Text("FileName"), "notes.db");
            EXPECT_EQ(w->Text("stage"), Msg("MSG0902") + " notes.db");
            QTest::keyClick(w, Qt::Key_Escape);  // ignored
            EXPECT_FALSE(w->IsClosed());
            // The answer is armed before the click because the cancel question comes up as a modal
            // box from that click.
            test::AnswerNextMessageBox(yes ? "okbtn" : "cancelbtn", &question);
            w->SendNotify(ui::kNotifyClick, "cancelbtn");
        });
        // 2 means the preview was cancelled and the pane stays empty; 1 means it ran to the end
        // and shows "hi".
        EXPECT_EQ(controller_->PreviewNow(Entry("notes.db"), false), yes ? 2 : 1);
        EXPECT_EQ(question, Msg("MSG0903"));
        EXPECT_EQ(pane_->toPlainText().trimmed(), yes ? QString() : QString("hi"));
    }
}

TEST_F(PreviewPaneShow, StartsOnceTheSelectionHasSettled) {
    engine_.bytes = {'o', 'k'};
    for (const char* name : {"a.db", "b.db", "c.db"}) {
        controller_->Select(Entry(name), false);
        // The 60 ms gaps must be shorter than kSettleMs, so each new Select comes before the
        // previous one settles and no extraction starts during the loop.
        QTest::qWait(60);
    }
    EXPECT_EQ(engine_.calls, 0);
    // Exactly one extraction follows, for the last selection only.
    ASSERT_TRUE(test::WaitFor([&] { return engine_.calls == 1 && !controller_->Busy(); }));
    // Waiting a further settle period shows that no delayed start for a, b or c follows.
    QTest::qWait(CPreviewController::kSettleMs + 100);
    EXPECT_EQ(engine_.calls, 1);
    EXPECT_EQ(engine_.last, "c.db");
}

// Nothing selected (the file filtered away): the pane empties, a pending preview never comes
// and the player started for the file ends.
TEST_F(PreviewPaneShow, NothingSelectedEmptiesThePaneAndEndsThePlayer) {
    engine_.bytes = {'h', 'i'};
    EXPECT_EQ(controller_->PreviewNow(Entry("notes.db"), false), 1);
    EXPECT_EQ(pane_->toPlainText().trimmed(), "hi");
    // Clear right after Select drops the pending preview, so the call count stays at the one made
    // before.
    controller_->Select(Entry("next.db"), false);
    controller_->Clear();
    EXPECT_EQ(pane_->toPlainText(), QString());
    QTest::qWait(CPreviewController::kSettleMs + 100);
    EXPECT_EQ(engine_.calls, 1);

    test::WriteWholeFile(dir_ / "song.bin", test::PseudoRandomBytes(1000, 1));
    engine_.files = {{"song.mp3", dir_ / "song.bin"}};
    // The stub prints a progress-like line, then exec replaces the shell with sleep, so the
    // recorded pid is the process that keeps running.
    StubPlayers("echo 'A: 00:00:01 12%'\nexec sleep 60");
    EXPECT_EQ(controller_->PreviewNow(Entry("song.mp3"), false), 1);
    ASSERT_EQ(controller_->Players().Running().size(), 1u);
    const pid_t player = controller_->Players().Running()[0];
    controller_->Clear();
    EXPECT_TRUE(controller_->Players().Running().empty());
    // The player's pid no longer exists after Clear.
    EXPECT_NE(::kill(player, 0), 0);
}

TEST_F(PreviewPaneShow, PlayersAreEndedByTheirGroupOnlyAndSilentOnesReported) {
    test::WriteWholeFile(dir_ / "clip.bin", test::PseudoRandomBytes(1000, 1));
    engine_.files = {{"clip.mp4", dir_ / "clip.bin"},
                     {"song.mp3", dir_ / "clip.bin"},
                     {"other.avi", dir_ / "clip.bin"}};
    StubPlayers("echo 'A: 00:00:01 12%'\nexec sleep 60");

    // A process of the same name that this program did not start.
    std::filesystem::create_directories(dir_ / "elsewhere");
    // A copy of sleep named "Player" started outside the controller; it must still be running at
    // the end, which shows players are ended by their process group, not by name.
    std::filesystem::copy_file("/bin/sleep", dir_ / "elsewhere" / "Player");
    QProcess unrelated;
    unrelated.start(QString::fromStdString((dir_ / "elsewhere" / "Player").string()), {"60"});
    ASSERT_TRUE(unrelated.waitForStarted());

    // Chosen by the program: no player starts.
    EXPECT_EQ(controller_->PreviewNow(Entry("clip.mp4"), true), 1);
    EXPECT_TRUE(controller_->Players().Running().empty());

    EXPECT_EQ(controller_->PreviewNow(Entry("clip.mp4"), false), 1);
    ASSERT_EQ(controller_->Players().Running().size(), 1u);
    const pid_t first = controller_->Players().Running()[0];
    // After a player that printed "12%", no message box appears; an empty answer means none came
    // up within 100 ms.
    QTest::qWait(300);
    EXPECT_EQ(test::AnswerMessageBox("okbtn", 100), QString()) << "no MSG1207 after 12%";
    // The media file stays for the player.
    EXPECT_TRUE(std::filesystem::exists(ScanLogFolder() / "clip.mp4"));

    // A new media preview ends the previous player, so only one runs, and the unrelated process is
    // untouched.
    EXPECT_EQ(controller_->PreviewNow(Entry("song.mp3"), false), 1);
    EXPECT_NE(::kill(first, 0), 0) << "the previous player is ended";
    EXPECT_EQ(controller_->Players().Running().size(), 1u);
    EXPECT_EQ(unrelated.state(), QProcess::Running);

    // A player that exits with status 1 after one line is reported with MSG1207, which arrives
    // after PreviewNow has returned.
    StubPlayers("echo starting\nexit 1");
    QString text;
    test::AnswerNextMessageBox("okbtn", &text);
    EXPECT_EQ(controller_->PreviewNow(Entry("other.avi"), false), 1);
    ASSERT_TRUE(test::WaitFor([&] { return !text.isEmpty(); }));
    EXPECT_EQ(text, Msg("MSG1207"));
    EXPECT_EQ(unrelated.state(), QProcess::Running);
    // The unrelated process is killed and reaped so it does not outlive the test.
    unrelated.kill();
    unrelated.waitForFinished();
}

}  // namespace
}  // namespace keldrin
