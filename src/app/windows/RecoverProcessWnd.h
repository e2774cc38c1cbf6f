// The recovery progress window: a modal popup whose worker copies the chosen entries, each with
// the engine that found it, into category folders of the destination under unique names, and
// shows the current file, the percent, the counts and a detail list (failures in red at the
// top). Result 1 when the worker ran through (Finish, or closed afterwards), 2 after a confirmed
// Cancel.
//
// Threads: the worker never touches a widget; its updates are posted to the interface thread
// (progress coalesced, detail lines queued and delivered in batches, never dropped). One lock
// guards the cancel flag; a confirmed Cancel is made while it is held, so the engine pauses at
// its next report. The window waits for its worker before it goes.
#pragma once

#include <QSize>
#include <QString>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/LanguageManager.h"
#include "app/windows/PopUpWnd.h"
#include "app/windows/ScanTarget.h"
#include "engine/IFileRecoveryParse.h"
#include "engine/RecoveryDestination.h"

namespace keldrin {

// One entry to recover and the engine that found it (owned by its scan target).
struct RecoverItem {
    ScanEntry entry{};
    IFileRecoveryParse* engine = nullptr;
};

class CRecoverProcessWnd : public CPopUpWnd {
    Q_OBJECT
public:
    static constexpr const char* kWindowClass = "UIRecoverProcessWnd";
    static constexpr int kWidth = 500;
    static constexpr int kHeight = 250;
    static constexpr int kResultDone = 1;
    static constexpr int kResultCancelled = 2;

    CRecoverProcessWnd();
    ~CRecoverProcessWnd() override;

    void SetItems(std::vector<RecoverItem> items) { items_ = std::move(items); }
    // The folder the user chose (created when missing).
    void SetDestination(const std::filesystem::path& folder) { destination_ = folder; }
    const std::filesystem::path& Destination() const { return destination_; }
    QString WindowClassName() const override { return kWindowClass; }

    // The engines' copy report (context: the window).
    static int32_t CopyProgressCallback(void* context, int32_t percent, int32_t scale,
                                        int32_t error, const char* destinationPath);

    bool WorkerFinished() const { return finished_.load(); }
    bool DetailsShown() const { return detailsShown_; }
    // Counts as last shown (interface thread).
    int Processed() const { return shownProcessed_; }
    int Failed() const { return shownFailed_; }
    int Total() const { return int(items_.size()); }
    // True when the recovery stopped because the destination was full.
    bool StoppedFull() const { return stoppedFull_.load(); }

protected:
    void OnInitialise() override;
    void OnWindowInit() override;
    void OnClick(ui::TNotifyUI& msg) override;
    bool KeyFilter(QKeyEvent* event) override;  // Escape is ignored while files are written

private:
    struct Line {
        QString path;
        QString status;
        bool failed = false;
    };
    struct Progress {
        int percent = 0;
        QString current;
        int processed = 0;
        int failed = 0;
    };

    void RunWorker();
    // One entry; the error code of its recovery (0, kCancelCode, ...).
    int32_t RecoverOne(const RecoverItem& item, uint32_t base);
    int32_t Report(int32_t percent, int32_t scale, int32_t error, const char* path);
    void AddLine(const QString& path, const QString& status, bool failed);
    void PostProgress(int percent, const QString& current);
    void ApplyUpdates();
    void Finish();
    void ToggleDetails();
    void ConfirmCancel();
    QString Msg(const char* key) const { return CLanguageManager::Text(messages_, key); }

    std::vector<RecoverItem> items_;
    std::filesystem::path destination_;
    TextTable messages_;

    std::mutex lock_;  // the cancel flag
    std::atomic<bool> cancel_{false};
    std::atomic<bool> finished_{false};
    std::atomic<bool> stoppedFull_{false};
    std::thread worker_;
    bool cancelAsked_ = false;
    bool detailsShown_ = false;
    QSize compactSize_;  // the size before the details were shown

    // Worker side of the current file.
    std::string currentItemPath_;
    int32_t childError_ = 0;  // the first failure of a file inside the folder being recovered
    std::atomic<int> processed_{0}, failed_{0};

    std::mutex updateMutex_;  // what waits for the interface thread
    Progress progress_;
    bool progressChanged_ = false;
    std::vector<Line> lines_;
    bool updatePosted_ = false;
    bool finishPosted_ = false;

    int shownProcessed_ = 0;
    int shownFailed_ = 0;
};

// What the scanned targets live on: a destination there is refused.
ScannedMedium MediumOfTargets(const std::vector<std::unique_ptr<ScanTarget>>& targets);

// Recovers the items into folder: strips a trailing "/", refuses a folder on a scanned medium
// (a Warning box with "MSG0805"; returns 0), then shows the recovery window modally. Returns the
// window's result.
int RunRecovery(QWidget* owner, std::filesystem::path folder, std::vector<RecoverItem> items,
                const ScannedMedium& medium);

// The folder browser "Select location for recovery"; empty when cancelled.
std::filesystem::path ChooseRecoveryFolder(QWidget* owner);

}  // namespace keldrin
