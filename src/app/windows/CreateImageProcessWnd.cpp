/*
 * Runs the image copy on the progress window's worker. RunWorker builds an ImageCopier, opens the
 * area or attaches a test source, and copies. Progress reaches the interface through
 * ProgressCallback and Report, which post texts under their own update slots. The outcome is
 * stored in members before FinishWorker closes the window with complete, cancelled or failed.
 */
#include "app/windows/CreateImageProcessWnd.h"

#include <QLabel>
#include <new>

#include "app/FormatText.h"
#include "app/windows/ScanProcessWnd.h"
#include "platform/Errors.h"
#include "storage/ImageCopier.h"

namespace keldrin {

namespace {
// Update slots for PostUpdate: the progress texts and the stage line are posted under different
// slots.
constexpr int kProgressSlot = 0;
constexpr int kStageSlot = 1;
}  // namespace

CCreateImageProcessWnd::CCreateImageProcessWnd() {
    SetSkinFile("CreateImageProcessWnd.xml");
}

CCreateImageProcessWnd::~CCreateImageProcessWnd() {
    // The worker reads this window's members: it stops before they go.
    StopWorker();
}

void CCreateImageProcessWnd::OnInitialise() {
    ResetFlags();
    // The stage line takes the width the window gives it; a long path never widens it.
    if (auto* stage = Find<QLabel>("stage"))
        stage->setSizePolicy(QSizePolicy::Ignored, stage->sizePolicy().verticalPolicy());
}

void CCreateImageProcessWnd::OnWindowInit() {
    // The message table is loaded before the worker starts, because the worker's Msg calls read
    // it.
    messages_ = CLanguageManager::Instance().Section("Messages");
    ApplyLanguageSection("CreateImageWnd");
    StartWorker([this] { RunWorker(); });
}

bool CCreateImageProcessWnd::KeyFilter(QKeyEvent*) {
    // Escape neither closes nor asks: leaving goes through Cancel.
    return true;
}

void CCreateImageProcessWnd::RunWorker() {
    const QString stage = Msg("MSG0302") + " " + QString::fromStdString(destination_.string());
    PostUpdate(kStageSlot, [this, stage] { ShowElidedText("stage", stage); });

    ImageCopier copier;
    // Every path below sets result; this default only stands if none does.
    int32_t result = kErrorGenFailure;
    try {
        copier.restart = restart_;
        copier.progress = &CCreateImageProcessWnd::ProgressCallback;
        copier.context = this;
        if (testSource_) {
            // The test source is moved into the copier, so it is used for one run only.
            copier.source = std::move(testSource_);
            result = AttachImageDestination(copier, destination_);
        } else {
            result = OpenForImage(copier, destination_, area_.diskNumber, area_.startSector,
                                  area_.sectorCount, area_.wholeDisk, this);
        }
        if (result == kErrorSuccess) {
            result = RunImageCopy(copier);
        } else {
            // After a failed open, the copier holds neither end when its results are read below.
            copier.destination.reset();
            copier.source.reset();
        }
    } catch (const std::bad_alloc&) {
        // The copy is the unit of work: a fault ends it as failed, its map as last saved.
        result = kErrorNotEnoughMemory;
        // Detail is cleared so the failure text comes from the error code, not from a partial
        // message of the aborted copy.
        copier.detail.clear();
    } catch (...) {
        result = kErrorGenFailure;
        copier.detail.clear();
    }
    // These are written before FinishWorker, so the caller finds them set once the window has
    // closed.
    copyResult_ = result;
    unreadable_ = copier.unreadableSectors;
    mapPath_ = copier.mapPath;
    failure_ = QString::fromStdString(copier.detail.empty() ? ErrorMessage(result) : copier.detail);
    // kErrorSuccess gives 1, kCancelCode gives 2, and any other code gives 3.
    const int closeWith = result == kErrorSuccess ? kResultComplete
                          : result == kCancelCode ? kResultCancelled
                                                  : kResultFailed;
    FinishWorker(closeWith, 0);
}

int32_t CCreateImageProcessWnd::ProgressCallback(void* context, int32_t percent,
                                                 uint64_t sectorsDone, uint64_t sectorsTotal,
                                                 int32_t secondsLeft, uint64_t sectorsUnreadable) {
    auto* window = static_cast<CCreateImageProcessWnd*>(context);
    // Without a window, 0 tells the copier to go on.
    if (!window) return 0;
    return window->Report(percent, sectorsDone, sectorsTotal, secondsLeft, sectorsUnreadable);
}

int32_t CCreateImageProcessWnd::Report(int32_t percent, uint64_t done, uint64_t total,
                                       int32_t secondsLeft, uint64_t unreadable) {
    std::lock_guard<std::mutex> guard(Lock());  // held by a pending Cancel question: we pause
    // Hands kCancelCode back to the copier; when RunImageCopy returns that code, RunWorker closes
    // with kResultCancelled.
    if (cancel_) return kCancelCode;
    const QString percentText = Msg("MSG0301") + " " + QString::number(percent) + "%";
    const QString timeText =
        secondsLeft == -1 ? Msg("MSG0304")
                          : Msg("MSG0305") + " " + CScanProcessWnd::TimeLeftText(secondsLeft);
    QString sectorsText =
        Msg("MSG0303") + " " + QString::number(done) + " / " + QString::number(total);
    // The unreadable count is appended only when there is one.
    if (unreadable > 0) {
        sectorsText +=
            "  " + FormatText(Msg("MSG0307"), {static_cast<unsigned long long>(unreadable)});
    }
    // The texts are captured by value because the lambda runs later on the interface thread; the
    // destructor stops the worker before this goes.
    PostUpdate(kProgressSlot, [this, percent, percentText, timeText, sectorsText] {
        SetProgress("progress", percent);
        SetText("percent", percentText);
        SetText("time", timeText);
        SetText("sectors", sectorsText);
    });
    // 0 lets the copy go on.
    return 0;
}

}  // namespace keldrin
