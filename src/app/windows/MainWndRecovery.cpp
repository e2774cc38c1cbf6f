// The main window's recovery and preview: "BtnRecover" recovers the checked files into a folder
// the user chooses, and the selected result row is previewed in "PreviewEdit" once the selection
// has settled. Both hold the disk list's refreshes while their worker uses the engines.
#include <QTimer>

#include "app/windows/MainWnd.h"
#include "app/windows/MainWndDisks.h"
#include "app/windows/MainWndResults.h"
#include "app/windows/PreviewController.h"
#include "app/windows/RecoverProcessWnd.h"
#include "ui/RichEditUI.h"

namespace keldrin {

void CMainWnd::AttachPreview() {
    if (preview_) return;
    preview_ = new CPreviewController(
        this, Find<ui::CRichEditUI>("PreviewEdit"),
        [this](const ScanEntry& entry) { return results_->EngineOf(entry); });
    preview_->setParent(this);
    preview_->SetBusyHook([this] {
        return std::shared_ptr<void>(
            std::make_shared<CDiskPage::RefreshHold>(disks_->HoldRefresh()));
    });
    connect(results_, &CResultsPage::SelectedEntryChanged, preview_,
            [this](const ScanEntry* entry) {
                // A folder shows its notice (the results page wrote it); no row, nothing.
                if (!entry)
                    preview_->Clear();
                else if (entry->isFolder)
                    preview_->Drop();
                else
                    preview_->Select(*entry, preview_->Automatic());
            });
}

void CMainWnd::StartRecovery() {
    const CDiskPage::RefreshHold hold = disks_->HoldRefresh();
    const std::vector<CResultsPage::CheckedEntry> checked = results_->CheckedEntries();
    if (checked.empty()) return;
    const std::filesystem::path folder = ChooseRecoveryFolder(this);
    if (folder.empty()) return;
    // Every checked file counts, also one whose engine has gone with its disk: it fails with a
    // line of its own instead of being left out silently.
    std::vector<RecoverItem> items;
    items.reserve(checked.size());
    for (const CResultsPage::CheckedEntry& c : checked) items.push_back({*c.entry, c.engine});
    RunRecovery(this, folder, std::move(items), MediumOfTargets(targets_));
}

}  // namespace keldrin
