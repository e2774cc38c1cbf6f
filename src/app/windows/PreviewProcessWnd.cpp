#include "app/windows/PreviewProcessWnd.h"

#include <QKeyEvent>
#include <QLabel>
#include <QScopedValueRollback>
#include <QThread>

#include "app/windows/MessageBox.h"
#include "platform/Errors.h"

namespace keldrin {

CPreviewProcessWnd::CPreviewProcessWnd() {
    SetSkinFile("PreviewProcessWnd.xml");
}

CPreviewProcessWnd::~CPreviewProcessWnd() {
    cancel_ = true;
    if (worker_.joinable()) worker_.join();
}

void CPreviewProcessWnd::OnInitialise() {
    cancel_ = false;
    finished_ = false;
    // Fetched here too, so a Cancel pressed before "windowinit" still asks its question.
    messages_ = CLanguageManager::Instance().Section("Messages");
    for (const char* name : {"FileName", "stage"})
        if (QWidget* label = FindControl(name))
            label->setSizePolicy(QSizePolicy::Ignored, label->sizePolicy().verticalPolicy());
}

void CPreviewProcessWnd::OnWindowInit() {
    messages_ = CLanguageManager::Instance().Section("Messages");
    ApplyLanguageSection("PreviewProcessWnd");
    const QString name = QString::fromStdString(PreviewEntryName(entry_));
    SetText("FileName", name);
    SetText("stage", Msg("MSG0902") + " " + name);
    if (QWidget* label = FindControl("FileName")) label->setToolTip(name);
    worker_ = std::thread([this] { RunWorker(); });
}

bool CPreviewProcessWnd::KeyFilter(QKeyEvent* event) {
    return event->key() == Qt::Key_Escape || CPopUpWnd::KeyFilter(event);
}

void CPreviewProcessWnd::RunWorker() {
    int32_t result = kErrorInvalidParameter;
    if (result_ && engine_) {
        CPreviewWnd& r = *result_;
        r.entry = entry_;
        r.byteCount = r.capacity;
        r.Classify();
        // The previous preview's players go first: the new extraction may rewrite their file.
        // Each is ended and reaped here, so no wait for it is needed afterwards.
        if (players_) players_->EndAll();
        if (!r.tempPath.empty()) {
            std::error_code ec;
            std::filesystem::remove(r.tempPath, ec);
            r.tempPath.clear();
        }
        try {
            result = engine_->ExtractPreview(&r.entry, &r.tempPath, r.Memory(), &r.byteCount,
                                             &CPreviewProcessWnd::PreviewCallback, this);
        } catch (...) {
            result = kErrorGenFailure;  // a fault is a failed extraction, shown as far as it got
        }
        r.extractResult = result;
        if (result != kCancelCode && r.viewer && !r.tempPath.empty() && !cancel_) {
            r.viewer->SetCancelFlag(&cancel_);
            try {
                r.viewResult = r.viewer->GetPreview(r.tempPath, r.viewText);
            } catch (...) {
                r.viewResult = kErrorGenFailure;
            }
            if (auto* pdf = dynamic_cast<CPDF*>(r.viewer.get()))
                r.picturePath = pdf->PicturePath().string();
            if (r.viewResult == kCancelCode) result = kCancelCode;
        }
        if (cancel_) result = kCancelCode;
    }
    finished_ = true;  // before the close request, so a waiting Cancel always ends
    QMetaObject::invokeMethod(this, "Close", Qt::QueuedConnection,
                              Q_ARG(int, result == kCancelCode ? kResultCancelled : kResultDone));
}

int32_t CPreviewProcessWnd::PreviewCallback(void* context, int32_t percent, int32_t) {
    auto* window = static_cast<CPreviewProcessWnd*>(context);
    return window ? window->Report(percent) : 0;
}

int32_t CPreviewProcessWnd::Report(int32_t percent) {
    std::lock_guard<std::mutex> guard(lock_);  // held by a pending Cancel question: we pause
    if (cancel_) return kCancelCode;
    bool post = false;
    {
        std::lock_guard<std::mutex> g(progressMutex_);
        percent_ = percent;
        post = !progressPosted_;
        progressPosted_ = true;
    }
    if (post)
        QMetaObject::invokeMethod(
            this, [this] { ApplyProgress(); }, Qt::QueuedConnection);
    return 0;
}

void CPreviewProcessWnd::ApplyProgress() {
    int percent;
    {
        std::lock_guard<std::mutex> g(progressMutex_);
        percent = percent_;
        progressPosted_ = false;
    }
    SetText("percent", Msg("MSG0901") + " " + QString::number(percent) + "%");
    SetProgress("progress", percent);
}

void CPreviewProcessWnd::OnClick(ui::TNotifyUI& msg) {
    if (msg.sender == "cancelbtn" || msg.sender == "closebtn") ConfirmCancel();
}

void CPreviewProcessWnd::ConfirmCancel() {
    if (finished_ || cancelAsked_) return;
    const QScopedValueRollback<bool> asking(cancelAsked_, true);
    std::unique_lock<std::mutex> guard(lock_);
    const int answer = CMessageBox::Show(CMessageBox::kQuestion, this, Msg("MSG0903"));
    if (answer != 1) return;
    cancel_ = true;
    guard.unlock();
    // The extraction stops at its next report and a running previewer's tool is ended; the
    // worker then closes the window with 2.
    while (!finished_) QThread::msleep(50);
}

}  // namespace keldrin
