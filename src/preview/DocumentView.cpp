/*
 * Produces preview text or a picture for office documents, PDFs and archives by running external
 * programs. CreateDocumentView picks a view class from the extension. The word, sheet and
 * presentation views each call ConvertWithLibreOffice in a fresh work folder to turn a copy of the
 * document into text, CSV or flat presentation XML, then read and trim that output. The PDF view
 * renders a picture with a tool from the launcher folder, and the archive view keeps another
 * tool's listing from its marker on. Every child runs through RunTool, so cancel and time limits
 * apply to all of them.
 */
#include "preview/DocumentView.h"

#include <QFile>
#include <QStringList>
#include <QXmlStreamReader>
#include <fstream>
#include <mutex>

#include "engine/PreviewTypes.h"
#include "platform/Errors.h"
#include "platform/Text.h"
#include "preview/ChildProcess.h"

namespace keldrin {
namespace {

constexpr auto kOfficeTimeLimit = std::chrono::seconds(30);
constexpr auto kToolTimeLimit = std::chrono::seconds(20);
// The archive listing is kept up to 1 MiB; RunTool reads and drops the rest.
constexpr size_t kListingCap = 1 << 20;
constexpr const char* kListingMarker = "-------------------";  // 19 hyphens

// Glob lists joined by "|" and matched through ExtensionInList; a type in no list gets no view.
constexpr const char* kWordTypes = "*.doc|*.dot|*.docx|*.dotx|*.docm|*.dotm|*.rtf|*.odt";
constexpr const char* kPresentationTypes = "*.ppt|*.pptx|*.pptm|*.pps|*.ppsx|*.ppsm|*.odp";
constexpr const char* kSheetTypes =
    "*.xls|*.xlsx|*.xlsm|*.csv|*.odc|*.vsd|*.vsdm|*.vsdx|*.pub|*.mpp|*.ics|*.vcf|*.msg";
constexpr const char* kArchiveListTypes =
    "*.zip|*.rar|*.gzip|*.tar|*.7z|*.cab|*.arj|*.lzh|*.ace|*.gz|*.uue|*.bz2|*.jar|*.iso";

// Macros never run, links and remote content are never fetched, and nothing is locked or
// remembered: the document comes from a medium and is not trusted.
constexpr const char* kProfile = R"(<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Office.Common/Security/Scripting"><prop oor:name="MacroSecurityLevel" oor:op="fuse"><value>3</value></prop></item>
<item oor:path="/org.openoffice.Office.Common/Security/Scripting"><prop oor:name="DisableMacrosExecution" oor:op="fuse"><value>true</value></prop></item>
<item oor:path="/org.openoffice.Office.Common/Security/Scripting"><prop oor:name="BlockUntrustedRefererLinks" oor:op="fuse"><value>true</value></prop></item>
<item oor:path="/org.openoffice.Office.Writer/Content/Update"><prop oor:name="Link" oor:op="fuse"><value>2</value></prop></item>
<item oor:path="/org.openoffice.Office.Calc/Content/Update"><prop oor:name="Link" oor:op="fuse"><value>1</value></prop></item>
<item oor:path="/org.openoffice.Office.Common/Misc"><prop oor:name="UseLocking" oor:op="fuse"><value>false</value></prop></item>
<item oor:path="/org.openoffice.Office.Common/Misc"><prop oor:name="FirstRun" oor:op="fuse"><value>false</value></prop></item>
</oor:items>
)";

// An empty extension never matches, whatever the list holds.
bool InList(const std::string& extension, const char* list) {
    return !extension.empty() && ExtensionInList(extension, list);
}

// Whether a private network namespace can be had here (asked once).
bool CanCutNetwork() {
    // call_once runs the probe once per process even with several threads; later calls return the
    // cached answer.
    static std::once_flag once;
    static bool can = false;
    std::call_once(once, [] {
        ToolOptions options;
        options.timeLimit = std::chrono::seconds(5);
        // Runs a no-op inside a new user and network namespace. Only a clean exit within five
        // seconds counts, so a missing unshare or a refused namespace gives false.
        const ToolRun run = RunTool({"unshare", "-r", "-n", "--", "true"}, options);
        can = run.result == kErrorSuccess && run.exitStatus == 0;
    });
    return can;
}

bool WriteText(const std::filesystem::path& path, const char* text) {
    // Any earlier file is truncated; the flushed stream turns a failed open or write into false.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return bool(out.flush());
}

QByteArray ReadAll(const std::filesystem::path& path, qint64 cap = 64 << 20) {
    QFile file(QString::fromStdString(path.string()));
    // An unreadable file yields an empty array, the same as an empty file; at most cap bytes are
    // read, 64 MiB by default.
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.read(cap);
}

QString Utf8WithoutBom(QByteArray bytes) {
    // Drops a leading UTF-8 byte order mark so it does not appear as a character.
    if (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);
    return QString::fromUtf8(bytes);
}

// The extension kept for the copy the office suite opens: letters and digits only.
std::string PlainExtension(const std::filesystem::path& path) {
    std::string ext = AsciiLower(ExtensionOf(path.filename().string()));
    std::string plain;
    for (char c : ext)
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) plain += c;
    // An extension such as "~$" keeps nothing and becomes "bin". A result of letters and digits
    // only carries no spaces, quotes or dashes into the suite's arguments.
    return plain.empty() ? "bin" : plain;
}

// The paragraphs of the element the reader stands on, read to its end; *hasTextBox when a text
// box is among its descendants.
QStringList ShapeParagraphs(QXmlStreamReader& xml, bool* hasTextBox) {
    QStringList paragraphs;
    // Depth starts at 1 because the reader already stands on the element's start tag; the loop
    // ends on its matching end tag and leaves the reader there.
    int depth = 1;
    int inParagraph = 0;
    while (depth > 0 && !xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            const auto name = xml.name();
            if (name == u"text-box") *hasTextBox = true;
            if (name == u"p" || name == u"h") {
                // Nested paragraphs, such as one in a text box inside a paragraph, add to the
                // outer entry; only the outermost starts a new one.
                if (inParagraph++ == 0) paragraphs << QString();
            } else if (inParagraph > 0 && name == u"s") {
                // A missing or non-numeric count reads as 0 and still gives one space; text:c="3"
                // gives three.
                const int count = xml.attributes().value("text:c").toInt();
                paragraphs.back() += QString(std::max(1, count), ' ');
            } else if (inParagraph > 0 && name == u"tab") {
                paragraphs.back() += '\t';
            } else if (inParagraph > 0 && name == u"line-break") {
                paragraphs.back() += '\n';
            }
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
            const auto name = xml.name();
            if ((name == u"p" || name == u"h") && inParagraph > 0) --inParagraph;
        } else if (token == QXmlStreamReader::Characters && inParagraph > 0) {
            paragraphs.back() += xml.text();
        }
    }
    return paragraphs;
}

}  // namespace

// Lists are checked in this order and the first match wins; nullptr means no preview for the
// extension.
std::unique_ptr<IDocumentView> CreateDocumentView(const std::string& extension) {
    if (InList(extension, kWordTypes)) return std::make_unique<CWord>();
    if (InList(extension, kPresentationTypes)) return std::make_unique<CPPT>();
    if (InList(extension, kSheetTypes)) return std::make_unique<CExcel>();
    if (InList(extension, "*.pdf")) return std::make_unique<CPDF>();
    if (InList(extension, kArchiveListTypes)) return std::make_unique<CZIP>();
    return nullptr;
}

int32_t ConvertWithLibreOffice(const std::filesystem::path& input, const std::string& filter,
                               const std::string& outExtension, const std::filesystem::path& work,
                               const std::atomic<bool>* cancel, std::filesystem::path* output) {
    std::error_code ec;
    const std::filesystem::path profile = work / "profile";
    const std::filesystem::path in = work / "in";
    const std::filesystem::path out = work / "out";
    // The layout is work/profile/user for settings, work/in for the copy and work/out for the
    // result. The first folder that cannot be made ends the call with the mapped errno.
    for (const auto& folder : {profile / "user", in, out}) {
        std::filesystem::create_directories(folder, ec);
        if (ec) return ErrorFromErrno(ec.value(), IoDirection::kWrite);
    }
    // The profile is written before the suite starts, so its first run already reads these
    // settings.
    if (!WriteText(profile / "user" / "registrymodifications.xcu", kProfile))
        return kErrorWriteFault;
    // The suite sees a copy under a plain name of our own: whatever the name on the medium
    // holds never reaches its command line.
    const std::filesystem::path document = in / ("document." + PlainExtension(input));
    std::filesystem::copy_file(input, document, ec);
    if (ec) return ErrorFromErrno(ec.value(), IoDirection::kRead);

    std::vector<std::string> argv;
    // When a private network namespace is available the suite runs inside it without network;
    // otherwise it runs directly.
    if (CanCutNetwork()) argv = {"unshare", "-r", "-n", "--"};
    // UserInstallation points the suite at the profile written above instead of one under the
    // user's home.
    const std::vector<std::string> office = {"soffice",
                                             "-env:UserInstallation=file://" + profile.string(),
                                             "--headless",
                                             "--invisible",
                                             "--nocrashreport",
                                             "--nodefault",
                                             "--nolockcheck",
                                             "--nologo",
                                             "--norestore",
                                             "--convert-to",
                                             filter,
                                             "--outdir",
                                             out.string(),
                                             document.string()};
    argv.insert(argv.end(), office.begin(), office.end());
    ToolOptions options;
    options.timeLimit = kOfficeTimeLimit;
    options.outputCap = 64 << 10;
    options.cancel = cancel;
    // HOME is the work folder too, so anything the suite writes under its home lands there.
    options.environment = {"HOME=" + work.string()};
    const ToolRun run = RunTool(argv, options);
    // Cancel and time limit are returned as they are. The exit code is not checked; only the
    // output file below decides.
    if (run.result != kErrorSuccess) return run.result;
    const std::filesystem::path produced = out / ("document." + outExtension);
    // file_size sets ec when the file is missing, so a missing and an empty result both give
    // kErrorInvalidParameter.
    if (std::filesystem::file_size(produced, ec) == 0 || ec) return kErrorInvalidParameter;
    *output = produced;
    return kErrorSuccess;
}

// Quoted cells may hold commas, line ends and doubled quotes; CR, LF or CRLF ends a row. Example:
// a,"b""c" then CRLF then 1 gives the rows [a, b"c] and [1].
std::vector<std::vector<QString>> ParseCsv(const QString& text) {
    std::vector<std::vector<QString>> rows;
    std::vector<QString> row;
    QString cell;
    bool quoted = false, any = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        any = true;
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                cell += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                cell += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            row.push_back(cell);
            cell.clear();
        } else if (c == '\n' || c == '\r') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            row.push_back(cell);
            cell.clear();
            rows.push_back(std::move(row));
            row.clear();
            // any tracks whether the current row has begun, so text ending in a line end adds no
            // empty last row, and empty text gives no rows.
            any = false;
        } else {
            cell += c;
        }
    }
    if (any) {
        row.push_back(cell);
        rows.push_back(std::move(row));
    }
    return rows;
}

int32_t CWord::GetPreview(const std::filesystem::path& path, QString& out) {
    CWorkFolder work;
    if (!work.Ok()) return kErrorWriteFault;
    std::filesystem::path text;
    const int32_t rc =
        ConvertWithLibreOffice(path, "txt:Text (encoded):UTF8", "txt", work.Path(), cancel_, &text);
    if (rc != kErrorSuccess) return rc;
    // Read no more than the characters shown can take (four bytes each at most).
    const QString all = Utf8WithoutBom(ReadAll(text, 4 * kCharacters + 3));
    qsizetype n = std::min<qsizetype>(all.size(), kCharacters);
    // If the cut falls between the halves of a surrogate pair, the lone high half is dropped too,
    // so n can end one below kCharacters.
    if (n > 0 && n < all.size() && all[n - 1].isHighSurrogate()) --n;
    out += all.left(n);
    return kErrorSuccess;
}

int32_t CExcel::GetPreview(const std::filesystem::path& path, QString& out) {
    CWorkFolder work;
    if (!work.Ok()) return kErrorWriteFault;
    std::filesystem::path csv;
    // Comma, double quote, UTF-8, from the first line; cells as they are shown.
    const int32_t rc = ConvertWithLibreOffice(path, "csv:Text - txt - csv (StarCalc):44,34,76,1",
                                              "csv", work.Path(), cancel_, &csv);
    if (rc != kErrorSuccess) return rc;
    const auto rows = ParseCsv(Utf8WithoutBom(ReadAll(csv, 16 << 20)));
    // The used range from the top left: as many columns as its widest row, in every row.
    const int rowCount = std::min<int>(int(rows.size()), kRows);
    size_t widest = 0;
    for (const auto& row : rows) widest = std::max(widest, row.size());
    const int columnCount = std::min<int>(int(widest), kColumns);
    // Rows shorter than the column count give only the cells they have; cells are appended with
    // nothing between them.
    for (int r = 0; r < rowCount; ++r)
        for (int c = 0; c < columnCount && c < int(rows[r].size()); ++c) out += rows[r][c];
    return kErrorSuccess;
}

int32_t CPPT::GetPreview(const std::filesystem::path& path, QString& out) {
    CWorkFolder work;
    if (!work.Ok()) return kErrorWriteFault;
    std::filesystem::path flat;
    const int32_t rc = ConvertWithLibreOffice(path, "fodp", "fodp", work.Path(), cancel_, &flat);
    if (rc != kErrorSuccess) return rc;
    // The flat XML holds the whole presentation in one file, read up to ReadAll's default cap.
    QXmlStreamReader xml(ReadAll(flat));
    int slides = 0;
    while (!xml.atEnd()) {
        // Only a draw:page element that has a namespace counts as a slide; other tokens are passed
        // over one by one.
        if (xml.readNext() != QXmlStreamReader::StartElement || xml.name() != u"page" ||
            xml.namespaceUri().isEmpty() || !xml.qualifiedName().startsWith(u"draw:"))
            continue;
        // Stops at the first page past kSlides, so at most kSlides pages are read.
        if (++slides > kSlides) break;
        // The shapes are the page's children; its notes page and forms are not slide shapes.
        while (xml.readNextStartElement()) {
            const QStringView name = xml.name();
            if (name == u"notes" || name == u"forms" || xml.qualifiedName().startsWith(u"anim:")) {
                xml.skipCurrentElement();
                continue;
            }
            const bool frame = name == u"frame";
            bool hasTextBox = false;
            const QStringList paragraphs = ShapeParagraphs(xml, &hasTextBox);
            // A frame carries text only in a text box (a picture frame has none); drawn shapes
            // carry their paragraphs directly.
            if (frame ? hasTextBox : !paragraphs.isEmpty()) out += paragraphs.join('\n') + '\n';
        }
    }
    // A parse error fails the preview only if no slide was reached; text gathered before the error
    // is kept.
    if (xml.hasError() && slides == 0) return kErrorInvalidParameter;
    return kErrorSuccess;
}

int32_t CPDF::GetPreview(const std::filesystem::path& path, QString&) {
    // Unlike the other views, this folder is a member, so it lasts as long as the view and keeps
    // the file that picture_ names.
    if (!folder_.Ok()) return kErrorWriteFault;
    const std::filesystem::path root = folder_.Path() / "page";
    ToolOptions options;
    options.timeLimit = kToolTimeLimit;
    options.outputCap = 64 << 10;
    options.cancel = cancel_;
    // The document path is made absolute, so it begins with "/" and cannot be read as an option.
    const ToolRun run =
        RunTool({(LauncherFolder() / "tool").string(), std::filesystem::absolute(path).string(),
                 "-f", "1", "-l", "1", root.string()},
                options);
    // Only cancel is passed on; a timeout or a failed run still succeeds if the picture file was
    // written.
    if (run.result == kCancelCode) return run.result;
    // The tool is expected to write the root name followed by -000001.png.
    const std::filesystem::path picture = root.string() + "-000001.png";
    std::error_code ec;
    if (!std::filesystem::is_regular_file(picture, ec)) return kErrorInvalidParameter;
    picture_ = picture;
    return kErrorSuccess;
}

int32_t CZIP::GetPreview(const std::filesystem::path& path, QString& out) {
    ToolOptions options;
    options.timeLimit = kToolTimeLimit;
    options.outputCap = kListingCap;
    options.cancel = cancel_;
    const ToolRun run = RunTool(
        {(LauncherFolder() / "Extract").string(), "l", std::filesystem::absolute(path).string()},
        options);
    if (run.result == kCancelCode) return run.result;
    // Looked for in the whole output: the marker may arrive split over two reads.
    const size_t marker = run.output.find(kListingMarker);
    // Without the marker the output is not taken as a listing, whatever the exit status.
    if (marker == std::string::npos) return kErrorInvalidParameter;
    // Everything from the marker on is kept, within the 1 MiB output cap.
    out += QString::fromUtf8(run.output.data() + marker, qsizetype(run.output.size() - marker));
    return kErrorSuccess;
}

}  // namespace keldrin
