#include "app/windows/ScanProcessWnd.h"

#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QScopedValueRollback>
#include <QThread>
#include <QTimer>
#include <chrono>

#include "app/FormatText.h"
#include "app/windows/MessageBox.h"
#include "app/windows/WindowMessages.h"
#include "platform/Errors.h"

namespace keldrin {
CScanProcessWnd::CScanProcessWnd() {
    SetSkinFile("ScanProcessWnd.xml");
    source_ = &FactoryEngineSource();
}

CScanProcessWnd::~CScanProcessWnd() {
    // A window closed without its worker having stopped (the program ending): stop the engine at
    // its next report and wait, so no worker outlives the window it reports to.
    abandoned_ = true;
    cancel_ = true;
    if (worker_.joinable()) worker_.join();
}

void CScanProcessWnd::OnInitialise() {
    cancel_ = false;
    finished_ = false;
    failure_ = kErrorSuccess;
    SetVisible("sectors", false);
    SetVisible("totalfile", false);
    // The stage line takes the width the window gives it; a long image name never widens it.
    if (auto* stage = Find<QLabel>("stage"))
        stage->setSizePolicy(QSizePolicy::Ignored, stage->sizePolicy().verticalPolicy());
}

void CScanProcessWnd::OnWindowInit() {
    messages_ = CLanguageManager::Instance().Section("Messages");
    ApplyLanguageSection("ScanWnd");
    worker_ = std::thread([this] { RunWorker(); });
}

bool CScanProcessWnd::KeyFilter(QKeyEvent*) {
    return true;
}

QString CScanProcessWnd::TimeLeftText(int64_t s) {
    if (s >= 3600)
        return QString::asprintf("%d Hour %d Min", static_cast<int>(s / 3600),
                                 static_cast<int>((s - 3600 * (s / 3600)) / 60));
    if (s >= 60)
        return QString::asprintf("%d Min %d Sec", static_cast<int>(s / 60),
                                 static_cast<int>(s % 60));
    return QString::asprintf("%d Sec", static_cast<int>(s));
}

void CScanProcessWnd::PostStage(const QString& text) {
    QMetaObject::invokeMethod(
        this, [this, text] { ShowStage(text); }, Qt::QueuedConnection);
}

void CScanProcessWnd::ShowStage(const QString& text) {
    auto* label = Find<QLabel>("stage");
    if (!label) return;
    // Lines wrap only between words: a name wider than the line is cut in its middle, so its
    // start and its extension stay in sight; the whole text is the tool tip.
    const QFontMetrics metrics(label->font());
    const int room = label->contentsRect().width();
    QString shown = text;
    for (const QString& word : text.split(' '))
        if (room > 0 && metrics.horizontalAdvance(word) > room) {
            shown = metrics.elidedText(text, Qt::ElideMiddle, room);
            break;
        }
    SetText("stage", shown);
    label->setToolTip(text);
}

void CScanProcessWnd::RunWorker() {
    int result = kResultDone;
    for (ScanTarget* target : targets_) {
        if (cancel_) break;  // confirmed between two targets: nothing more is started
        QString stage;
        if (!target->IsImage()) {
            // Linux volumes have no drive letter: the letter field always holds a number, even
            // one that happens to fall on a letter's code, so the numbered text is used.
            stage = FormatText(Msg("MSG0702"), {unsigned(target->volume->letter)});
        } else {
            const QString name =
                QFileInfo(QString::fromStdString(target->imagePath.string())).fileName();
            stage = Msg("MSG0703") + " " + name;
        }
        PostStage(stage);

        target->engine.reset();  // a new scan never keeps the old engine
        try {
            target->engine = source_->OpenEngine(*target, deep_);
        } catch (...) {
            target->engine.reset();  // a fault while opening counts as no engine
        }
        if (!target->engine) {
            result = kResultNoEngine;
            break;
        }
        IFileRecoveryParse& engine = *target->engine;
        if (deep_ != 1) {
            source_->BeginNewLogFolder();
        } else if (source_->EarlierScanFound(engine)) {
            const int answer = AskEarlierScan();
            if (answer == 0) break;  // never answered: the window is going; keep that scan
            if (answer != 1) source_->DiscardEarlierScan(engine);
        }
        engine.SetProgressCallback(&CScanProcessWnd::ProgressCallback, nullptr, this, 100);
        int32_t scanned = 0;
        try {
            scanned = engine.Scan(nullptr);
        } catch (...) {
            // One target is the unit of work: its fault is a failed scan, and the worker goes on
            // (a worker thread must never end the program).
        }
        if (scanned == kCancelCode) break;
        // A scan that ended on a failure (the medium pulled, a log that cannot be written) has
        // listed only part of what is there: the user is told, not shown the part as the whole.
        if (scanned > 0 && failure_ == kErrorSuccess) failure_ = scanned;
    }
    Finish(result);
}

void CScanProcessWnd::Finish(int result) {
    // Set before the close request, on every path, so a waiting Cancel always ends.
    finished_ = true;
    if (result == kResultDone && failure_ != kErrorSuccess && !cancel_) {
        const int32_t failure = failure_;
        QMetaObject::invokeMethod(
            this, [this, failure] { ReportFailure(failure); }, Qt::QueuedConnection);
        return;
    }
    if (result == kResultDone) PostWindowMessage(Owner(), WM_SCAN_DONE);
    QMetaObject::invokeMethod(this, "Close", Qt::QueuedConnection, Q_ARG(int, result));
}

void CScanProcessWnd::ReportFailure(int32_t code) {
    const char* key = code == kErrorNotReady ? "MSG0710" : "MSG0711";
    CMessageBox::Show(CMessageBox::kWarning, this,
                      FormatText(Msg(key), {QString::fromStdString(ErrorMessage(code))}));
    // The results load once the box is answered, so it never stands over their window.
    PostWindowMessage(Owner(), WM_SCAN_DONE);
    Close(kResultDone);
}

int CScanProcessWnd::AskEarlierScan() {
    auto answer = std::make_shared<std::promise<int>>();
    std::future<int> future = answer->get_future();
    const QString text = Msg("MSG1206");
    QMetaObject::invokeMethod(
        this, [this, answer, text] { AskEarlierScanNow(answer, text); }, Qt::QueuedConnection);
    while (future.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
        if (abandoned_ || cancel_) return 0;
    return future.get();
}

void CScanProcessWnd::AskEarlierScanNow(const std::shared_ptr<std::promise<int>>& answer,
                                        const QString& text) {
    if (cancel_ || abandoned_) {
        answer->set_value(0);
        return;
    }
    if (cancelAsked_) {
        // The Cancel question is up: this one waits for its answer, so two never stack.
        QTimer::singleShot(50, this, [this, answer, text] { AskEarlierScanNow(answer, text); });
        return;
    }
    hide();
    const int result = CMessageBox::Show(CMessageBox::kQuestion, Owner(), text);
    if (!IsClosed()) show();
    answer->set_value(result);
}

int32_t CScanProcessWnd::ProgressCallback(void* context, int32_t units, int32_t scale,
                                          int32_t secondsLeft, uint64_t sectorsDone,
                                          uint64_t sectorsTotal, uint64_t filesFound, int32_t) {
    auto* window = static_cast<CScanProcessWnd*>(context);
    if (!window) return 0;
    return window->Report(units, scale, secondsLeft, sectorsDone, sectorsTotal, filesFound);
}

int32_t CScanProcessWnd::Report(int32_t units, int32_t scale, int32_t secondsLeft,
                                uint64_t sectorsDone, uint64_t sectorsTotal, uint64_t filesFound) {
    std::lock_guard<std::mutex> guard(lock_);  // held by a pending Cancel question: we pause
    if (cancel_) return kCancelCode;
    const int percent = static_cast<int>(static_cast<int64_t>(units) * scale / 100);
    Progress p;
    p.percent = percent;
    p.timeText = secondsLeft == -1 ? Msg("MSG0705") : Msg("MSG0708") + TimeLeftText(secondsLeft);
    p.percentText = Msg("MSG0704") + " " + QString::number(percent) + "%";
    p.showCounts = sectorsTotal != 0;
    if (p.showCounts) {
        p.sectorsText = Msg("MSG0706") + " " + QString::number(sectorsDone) + " / " +
                        QString::number(sectorsTotal);
        p.filesText = Msg("MSG0707") + " " + QString::number(filesFound);
    }
    bool post = false;
    {
        std::lock_guard<std::mutex> g(progressMutex_);
        progress_ = p;
        post = !progressPosted_;
        progressPosted_ = true;
    }
    // One pending update at a time carries the latest report: a fast engine cannot flood the
    // interface thread, and posting never blocks.
    if (post)
        QMetaObject::invokeMethod(
            this, [this] { ApplyProgress(); }, Qt::QueuedConnection);
    return 0;
}

void CScanProcessWnd::ApplyProgress() {
    Progress p;
    {
        std::lock_guard<std::mutex> g(progressMutex_);
        p = progress_;
        progressPosted_ = false;
    }
    SetProgress("progress", p.percent);
    SetText("time", p.timeText);
    SetText("percent", p.percentText);
    if (p.showCounts) {
        SetText("sectors", p.sectorsText);
        SetText("totalfile", p.filesText);
    }
    SetVisible("sectors", p.showCounts);
    SetVisible("totalfile", p.showCounts);
}

void CScanProcessWnd::OnClick(ui::TNotifyUI& msg) {
    if (msg.sender == "cancelbtn" || msg.sender == "closebtn") {
        ConfirmCancel();
        return;
    }
    CPopUpWnd::OnClick(msg);
}

void CScanProcessWnd::ConfirmCancel() {
    // A second close request while the question is up (the window system's close reaches the
    // window through the question's loop) must not take the lock this thread already holds.
    if (finished_ || cancelAsked_) return;
    const QScopedValueRollback<bool> asking(cancelAsked_, true);
    std::unique_lock<std::mutex> guard(lock_);
    const int answer = CMessageBox::Show(CMessageBox::kQuestion, this, Msg("MSG0709"));
    if (answer != 1) return;
    cancel_ = true;
    guard.unlock();
    // The worker needs nothing from this thread to stop: its next report answers the cancel
    // code, the engine returns, and it sets the finished flag.
    while (!finished_) QThread::msleep(50);
}

}  // namespace keldrin
