#include "app/windows/ProgressWnd.h"

#include <QKeyEvent>
#include <QLabel>
#include <QScopedValueRollback>
#include <QThread>

#include "app/windows/MessageBox.h"
#include "app/windows/WindowMessages.h"

namespace keldrin {

CProgressWnd::~CProgressWnd() {
    StopWorker();
}

void CProgressWnd::StopWorker() {
    // A window closed without its worker having stopped (the program ending): stop the worker at
    // its next report and wait, so no worker outlives the window it reports to.
    cancel_ = true;
    if (worker_.joinable()) worker_.join();
}

void CProgressWnd::ResetFlags() {
    cancel_ = false;
    finished_ = false;
}

void CProgressWnd::StartWorker(std::function<void()> work) {
    if (worker_.joinable()) return;
    worker_ = std::thread(std::move(work));
}

void CProgressWnd::FinishWorker(int result, int ownerMessage) {
    // Set before the close request, on every path, so a waiting Cancel always ends.
    finished_ = true;
    if (ownerMessage != 0) PostWindowMessage(Owner(), ownerMessage);
    QMetaObject::invokeMethod(this, "Close", Qt::QueuedConnection, Q_ARG(int, result));
}

void CProgressWnd::PostUpdate(int slot, std::function<void()> apply) {
    bool post = false;
    {
        std::lock_guard<std::mutex> guard(updateMutex_);
        updates_[slot] = std::move(apply);
        post = !updatePosted_;
        updatePosted_ = true;
    }
    if (post)
        QMetaObject::invokeMethod(
            this, [this] { ApplyUpdates(); }, Qt::QueuedConnection);
}

void CProgressWnd::ApplyUpdates() {
    std::map<int, std::function<void()>> updates;
    {
        std::lock_guard<std::mutex> guard(updateMutex_);
        updates.swap(updates_);
        updatePosted_ = false;
    }
    for (auto& [slot, apply] : updates) apply();
}

void CProgressWnd::ShowElidedText(const QString& name, const QString& text) {
    auto* label = Find<QLabel>(name);
    if (!label) return;
    // Lines wrap only between words: a name wider than the line is cut in its middle, so its
    // start and its extension stay in sight.
    const QFontMetrics metrics(label->font());
    const int room = label->contentsRect().width();
    QString shown = text;
    for (const QString& word : text.split(' '))
        if (room > 0 && metrics.horizontalAdvance(word) > room) {
            shown = metrics.elidedText(text, Qt::ElideMiddle, room);
            break;
        }
    SetText(name, shown);
    label->setToolTip(text.toHtmlEscaped().prepend("<p style='white-space:pre'>") + "</p>");
}

bool CProgressWnd::ConfirmCancel(const QString& question) {
    // A second close request while the question is up (the window system's close reaches the
    // window through the question's loop) must not take the lock this thread already holds.
    if (finished_ || cancelAsked_) return false;
    const QScopedValueRollback<bool> asking(cancelAsked_, true);
    std::unique_lock<std::mutex> guard(lock_);
    if (CMessageBox::Show(CMessageBox::kQuestion, this, question) != 1) return false;
    cancel_ = true;
    guard.unlock();
    // The worker needs nothing from this thread to stop: its next report answers the cancel
    // code and it sets the finished flag.
    while (!finished_) QThread::msleep(50);
    OnCancelled();
    return true;
}

void CProgressWnd::OnClick(ui::TNotifyUI& msg) {
    if (msg.sender == "cancelbtn" || msg.sender == "closebtn") {
        ConfirmCancel(CancelQuestion());
        return;
    }
    CPopUpWnd::OnClick(msg);
}

bool CProgressWnd::KeyFilter(QKeyEvent* event) {
    // Escape asks as Cancel does; no other key closes a window whose worker is running.
    if (event->key() == Qt::Key_Escape) ConfirmCancel(CancelQuestion());
    return true;
}

}  // namespace keldrin
