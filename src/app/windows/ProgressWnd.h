// The base of the modal progress windows that run one worker thread: the cancel and finished
// flags, the lock that orders the worker's updates against a confirmed Cancel, coalesced updates
// to the interface thread, and a worker that is always joined before the window goes.
//
// The worker never touches a widget: it posts its updates (PostUpdate). A confirmed Cancel is made
// while the lock is held, so a worker that takes the lock around its reports pauses while the
// question is up. Nothing waits for the interface thread while holding the lock.
#pragma once

#include <QString>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "app/windows/PopUpWnd.h"

namespace keldrin {

class CProgressWnd : public CPopUpWnd {
    Q_OBJECT
public:
    CProgressWnd() = default;
    // Stops the worker at its next report and joins it.
    ~CProgressWnd() override;

    bool WorkerFinished() const { return finished_.load(); }
    bool CancelRequested() const { return cancel_.load(); }

protected:
    // Resets the flags; call from OnInitialise.
    void ResetFlags();
    // Runs work on the worker thread (once).
    void StartWorker(std::function<void()> work);
    // Sets the cancel flag and joins the worker. A derived window whose worker uses its members
    // calls it from its own destructor, before those members go.
    void StopWorker();
    // Worker side: sets the finished flag, posts message (when not 0) to the owner, then asks the
    // interface thread to close the window with result. Call on every path that ends the worker.
    void FinishWorker(int result, int ownerMessage);
    // Worker side: runs apply on the interface thread. Only the latest update of a slot is kept
    // while one is pending, so a fast worker cannot flood the interface thread.
    void PostUpdate(int slot, std::function<void()> apply);
    // Shows text in a label, cut in its middle when a word is wider than the label; the whole
    // text is the tool tip.
    void ShowElidedText(const QString& label, const QString& text);

    // Asks question (Question box owned by this window) while holding the lock; on OK sets the
    // cancel flag and waits until the worker has finished. True when cancelled.
    bool ConfirmCancel(const QString& question);
    // The Cancel question's text; "cancelbtn", "closebtn" and Escape ask it.
    virtual QString CancelQuestion() const = 0;
    // After a confirmed Cancel, once the worker has finished (default: nothing).
    virtual void OnCancelled() {}

    void OnClick(ui::TNotifyUI& msg) override;
    bool KeyFilter(QKeyEvent* event) override;

    std::mutex& Lock() { return lock_; }

    std::atomic<bool> cancel_{false};
    std::atomic<bool> finished_{false};

private:
    void ApplyUpdates();

    std::mutex lock_;
    std::thread worker_;
    bool cancelAsked_ = false;
    std::mutex updateMutex_;
    std::map<int, std::function<void()>> updates_;
    bool updatePosted_ = false;
};

}  // namespace keldrin
