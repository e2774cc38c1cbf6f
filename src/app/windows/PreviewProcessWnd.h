// The preview preparation window: a small modal popup whose worker has the engine that found the
// entry extract it (into a temporary file or memory) and then runs the entry's document
// previewer, while the window's stage, percent and Cancel stay live. Result 1 when the worker
// ended for any reason but a cancel, 2 after a confirmed Cancel. The players of the previous
// preview are ended first.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "app/LanguageManager.h"
#include "app/windows/PopUpWnd.h"
#include "engine/IFileRecoveryParse.h"
#include "preview/Players.h"
#include "preview/PreviewWnd.h"

namespace keldrin {

class CPreviewProcessWnd : public CPopUpWnd {
    Q_OBJECT
public:
    static constexpr const char* kWindowClass = "UIPreviewProcessWnd";
    static constexpr int kWidth = 450;
    static constexpr int kHeight = 250;
    static constexpr int kResultDone = 1;
    static constexpr int kResultCancelled = 2;

    CPreviewProcessWnd();
    ~CPreviewProcessWnd() override;

    // The entry of the selected row and the engine that found it; the result to fill; the
    // players to end before the extraction (may be null).
    void SetEntry(const ScanEntry& entry, IFileRecoveryParse* engine) {
        entry_ = entry;
        engine_ = engine;
    }
    void SetResult(CPreviewWnd* result) { result_ = result; }
    void SetPlayers(CPlayers* players) { players_ = players; }
    QString WindowClassName() const override { return kWindowClass; }

    static int32_t PreviewCallback(void* context, int32_t percent, int32_t error);
    bool WorkerFinished() const { return finished_.load(); }

protected:
    void OnInitialise() override;
    void OnWindowInit() override;
    void OnClick(ui::TNotifyUI& msg) override;
    bool KeyFilter(QKeyEvent* event) override;  // Escape is ignored: the worker fills the result

private:
    void RunWorker();
    int32_t Report(int32_t percent);
    void ApplyProgress();
    void ConfirmCancel();
    QString Msg(const char* key) const { return CLanguageManager::Text(messages_, key); }

    ScanEntry entry_{};
    IFileRecoveryParse* engine_ = nullptr;
    CPreviewWnd* result_ = nullptr;
    CPlayers* players_ = nullptr;
    TextTable messages_;

    std::mutex lock_;  // the cancel flag and the order of the worker's control updates
    std::atomic<bool> cancel_{false};
    std::atomic<bool> finished_{false};
    std::thread worker_;
    bool cancelAsked_ = false;

    std::mutex progressMutex_;
    int percent_ = 0;
    bool progressPosted_ = false;
};

}  // namespace keldrin
