#include "app/windows/PreviewController.h"

#include <sys/stat.h>

#include <QImage>
#include <QPainter>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCursor>

#include "app/FormatText.h"
#include "app/LanguageManager.h"
#include "app/views/RawTextDump.h"
#include "app/windows/MessageBox.h"
#include "app/windows/PreviewProcessWnd.h"
#include "platform/AppPaths.h"
#include "platform/Errors.h"
#include "ui/PictureObject.h"

namespace keldrin {
namespace {

QString Message(const char* key) {
    return CLanguageManager::Instance().Message(key);
}

// A white page on the white pane shows no edge: the page gets a thin grey frame, written beside
// it in the previewer's private folder. The page itself when that cannot be done.
std::filesystem::path FramedPage(const std::filesystem::path& page) {
    QImage image;
    if (page.empty() || !image.load(QString::fromStdString(page.string()))) return page;
    QImage framed(image.size() + QSize(2, 2), QImage::Format_RGB32);
    framed.fill(QColor(0xA0, 0xA0, 0xA0));
    QPainter painter(&framed);
    painter.drawImage(1, 1, image);
    painter.end();
    const std::filesystem::path out = page.string() + "-framed.png";
    return framed.save(QString::fromStdString(out.string()), "PNG") ? out : page;
}

}  // namespace

CPreviewController::CPreviewController(QWidget* owner, ui::CRichEditUI* pane, EngineLookup lookup)
    : owner_(owner), pane_(pane), lookup_(std::move(lookup)) {
    settle_.setSingleShot(true);
    settle_.setInterval(kSettleMs);
    connect(&settle_, &QTimer::timeout, this, [this] { PreviewNow(pending_, pendingAutomatic_); });
}

CPreviewController::~CPreviewController() {
    settle_.stop();
    players_.EndAll();
    if (pane_) pane_->Clear();
    std::error_code ec;
    if (!previewPath_.empty()) std::filesystem::remove(previewPath_, ec);
    // Songs and videos stay in their file while a player may read it; at exit it goes.
    std::filesystem::remove(ScanLogFolder() / "tmp.avi", ec);
}

void CPreviewController::Select(const ScanEntry& entry, bool automatic) {
    pending_ = entry;
    pendingAutomatic_ = automatic;
    settle_.start();  // a further selection within the interval restarts it
}

void CPreviewController::Drop() {
    settle_.stop();
}

void CPreviewController::Clear() {
    settle_.stop();
    // A file no longer listed must neither stay in sight nor go on playing.
    players_.EndAll();
    if (pane_) pane_->Clear();
    std::error_code ec;
    if (!previewPath_.empty()) std::filesystem::remove(previewPath_, ec);
    previewPath_.clear();
}

int CPreviewController::PreviewNow(const ScanEntry& entry, bool automatic) {
    settle_.stop();
    if (busy_) return 0;
    IFileRecoveryParse* engine = lookup_ ? lookup_(entry) : nullptr;
    if (!engine) return 0;
    if (pane_) pane_->Clear();
    const std::shared_ptr<void> hold = busyHook_ ? busyHook_() : nullptr;
    CPreviewWnd result;
    int answer;
    {
        busy_ = true;
        CPreviewProcessWnd window;
        window.SetEntry(entry, engine);
        window.SetResult(&result);
        window.SetPlayers(&players_);
        if (!window.Create(owner_, CPreviewProcessWnd::kWidth, CPreviewProcessWnd::kHeight)) {
            busy_ = false;
            return 0;
        }
        answer = window.ShowModal();
        busy_ = false;
    }
    if (answer == CPreviewProcessWnd::kResultDone) Show(result, automatic);
    return answer;
}

void CPreviewController::Show(CPreviewWnd& r, bool automatic) {
    if (r.extractResult != kErrorSuccess) {
        // The file could not be read out (a bad sector, a pulled card): an empty pane, the dump
        // of the bytes before the failure or a player on a cut file would pass for the file.
        if (pane_) ShowFailure(pane_, r.extractResult);
        return;
    }
    if (r.media && !r.tempPath.empty()) {
        if (automatic) return;  // a player starts only for a row the user chose
        if (r.audio) {
            players_.StartAudio(r.tempPath);
        } else {
            QPointer<CPreviewController> self(this);
            players_.StartVideo(r.tempPath, [self] {
                QMetaObject::invokeMethod(
                    self.data(),
                    [self] {
                        if (!self) return;
                        CMessageBox::Show(CMessageBox::kInformation, self->owner_,
                                          Message("MSG1207"));
                        emit self->VideoNotStarted();
                    },
                    Qt::QueuedConnection);
            });
        }
        return;
    }
    if (!pane_) return;
    previewPath_ = r.tempPath;
    const bool file = !r.tempPath.empty();
    if (file && r.viewer) {
        if (r.viewResult == kErrorSuccess) {
            if (r.pdf)
                ShowPicture(pane_, FramedPage(r.picturePath), Message("MSG0905"));
            else
                pane_->ShowText(r.viewText, ui::CRichEditUI::Align::kLeft);
        } else {
            const std::vector<uint8_t> head = FileHead(r.tempPath);
            ShowDump(pane_, head.data(), head.size());
        }
    } else if (file) {
        ShowPicture(pane_, r.tempPath, Message("MSG0905"));
    } else {
        ShowDump(pane_, r.Memory(), std::min<size_t>(r.byteCount, r.capacity));
    }
}

void CPreviewController::ShowPicture(ui::CRichEditUI* pane, const std::filesystem::path& path,
                                     const QString& failureText) {
    // Only a local regular file: never a link, a device or a fifo that would block the reader.
    struct stat st {};
    if (path.empty() || ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    // The whole picture in sight: as high as the pane shows without scrolling.
    ui::PictureParams params;
    const int margin = 2 * static_cast<int>(pane->document()->documentMargin()) + 8;
    params.maxHeight = std::max(16, pane->viewport()->height() - margin);
    ui::CPictureObject picture;
    picture.Load(QString::fromStdString(path.string()), params);
    QTextCursor cursor = pane->textCursor();
    QTextBlockFormat centre;
    centre.setAlignment(Qt::AlignHCenter);
    cursor.setBlockFormat(centre);
    pane->setTextCursor(cursor);
    const QRect rect = pane->InsertPicture(picture);
    if (!ui::IsLoadedPictureRect(rect)) {
        pane->Clear();
        pane->ShowText(failureText, ui::CRichEditUI::Align::kCenter, kNoticeLineSpacing);
    }
}

void CPreviewController::ShowFailure(ui::CRichEditUI* pane, int32_t error) {
    // The engines' own negative codes (a record no longer there) mean its data cannot be read.
    const int32_t code = error > 0 ? error : kErrorReadFault;
    const QString text =
        FormatText(Message("MSG0907"), {QString::fromStdString(ErrorMessage(code))});
    // The notice's first line stands where the notice spacing of 1005 twips puts it, and the
    // lines it wraps into follow at single spacing, so its end stays inside the low pane. An
    // empty line of the rest of that spacing goes first: the layout drops a first block's top
    // margin.
    QTextCursor cursor(pane->document());
    cursor.movePosition(QTextCursor::End);
    if (!pane->document()->isEmpty()) cursor.insertBlock();
    QTextBlockFormat block;
    block.setAlignment(Qt::AlignHCenter);
    QTextBlockFormat spacer = block;
    spacer.setLineHeight(
        std::max(1.0, kNoticeLineSpacing / 15.0 - pane->fontMetrics().lineSpacing()),
        QTextBlockFormat::FixedHeight);
    cursor.setBlockFormat(spacer);
    cursor.insertBlock(block);
    cursor.insertText(text);  // plain text: no markup or link detection
}

void CPreviewController::ShowDump(ui::CRichEditUI* pane, const uint8_t* bytes, size_t count) {
    if (count > kMaxDumpBytes) {
        pane->ShowText(FormatText(Message("MSG0906"), {int(kMaxDumpBytes / 1024)}),
                       ui::CRichEditUI::Align::kLeft);
        count = kMaxDumpBytes;
    }
    pane->ShowText(RawTextDump(bytes, count), ui::CRichEditUI::Align::kLeft);
}

}  // namespace keldrin
