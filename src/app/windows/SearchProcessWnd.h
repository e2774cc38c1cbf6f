// The result loading window: a modal progress window whose worker asks the engine of each scanned
// target for the entries of the chosen types (SearchEntries), showing the store's reading
// progress, and hands what it read to the owner with WM_SEARCH_DONE (a CSearchDoneEvent). The
// worker fills a vector of its own; nothing the interface thread shows is written meanwhile.
#pragma once

#include <cstdint>
#include <vector>

#include "app/LanguageManager.h"
#include "app/windows/ProgressWnd.h"
#include "app/windows/ScanTarget.h"
#include "app/windows/WindowMessages.h"
#include "engine/ScanEntry.h"

namespace keldrin {

// WM_SEARCH_DONE with the entries read (of all targets, in the order the stores sorted them) and
// the load's error: 0, or 8 when memory ran out (what was read before is kept).
class CSearchDoneEvent : public CWindowMessageEvent {
public:
    CSearchDoneEvent(std::vector<ScanEntry> entries, int32_t error)
        : CWindowMessageEvent(WM_SEARCH_DONE), entries(std::move(entries)), error(error) {}
    std::vector<ScanEntry> entries;
    int32_t error;
};

class CSearchProcessWnd : public CProgressWnd {
    Q_OBJECT
public:
    static constexpr const char* kWindowClass = "UISearchProcessWnd";
    static constexpr int kWidth = 450;
    static constexpr int kHeight = 220;
    static constexpr int kResultDone = 1;
    static constexpr int kResultCancelled = 2;

    CSearchProcessWnd();
    ~CSearchProcessWnd() override;

    void ClearTargets() { targets_.clear(); }
    void AddTarget(ScanTarget* target) { targets_.push_back(target); }
    const std::vector<ScanTarget*>& Targets() const { return targets_; }
    // The main window's "*.jpg|*.png" list, converted on the way in.
    void SetPattern(const QString& pattern) { pattern_ = ConvertPattern(pattern); }
    const QString& Pattern() const { return pattern_; }
    QString WindowClassName() const override { return kWindowClass; }

    // "*" becomes "." (dropped after "\"), . ^ $ + ? { } [ ] are escaped with "\": the items for
    // jpg and png become ".\.jpg|.\.png".
    static QString ConvertPattern(const QString& pattern);
    // The store's progress (context: the window); -9527 once Cancel was confirmed.
    static int32_t StoreCallback(void* context, int32_t percent);

protected:
    void OnInitialise() override;
    void OnWindowInit() override;
    QString CancelQuestion() const override { return Msg("MSG1205"); }
    void OnCancelled() override { Close(kResultCancelled); }

private:
    void RunWorker();
    int32_t Report(int32_t percent);
    QString StageText(const ScanTarget& target) const;
    QString Msg(const char* key) const { return CLanguageManager::Text(messages_, key); }

    std::vector<ScanTarget*> targets_;
    QString pattern_;
    TextTable messages_;
};

}  // namespace keldrin
