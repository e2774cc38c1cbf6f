/*
 * Runs the main window: it builds the disk and results pages, lets each page see a notification
 * before the window's own handlers, and routes clicks, selection changes, hover hints and posted
 * window messages. StartScan goes from a chosen disk-list row to a modal scan window: it holds the
 * list still, secures read access, drops the previous engine and fast-scan logs, adds the row's
 * targets, then remembers this scan's depth and log folder for the next one. Scan and search
 * completions arrive as posted messages and go to the results page.
 */
#include "app/windows/MainWnd.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMouseEvent>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QWindow>

#include "app/views/DiskListUI.h"
#include "app/windows/MainWndDisks.h"
#include "app/windows/MainWndResults.h"
#include "app/windows/MessageBox.h"
#include "app/windows/PreviewController.h"
#include "app/windows/PopUpWnd.h"
#include "app/windows/ScanProcessWnd.h"
#include "app/windows/WindowMessages.h"
#include "engine/ScanLogCatalogue.h"
#include "ui/Skin.h"

namespace keldrin {

CMainWnd::CMainWnd() : CWindowUI(nullptr) {
    setObjectName(kWindowClass);
    setWindowTitle(kTitle);
    setWindowIcon(ui::SkinIcon("logo.png"));
    disks_ = new CDiskPage(*this);
    results_ = new CResultsPage(*this);
}

CMainWnd::~CMainWnd() {
    // Targets go with the window, each with its engine.
    targets_.clear();
}

bool CMainWnd::Create() {
    // A layout that fails to load makes Create fail before the window is sized.
    if (!LoadLayout("xml/skin.xml")) return false;
    resize(kWidth, kHeight);
    CentreWindow(this, nullptr);
    return true;
}

void CMainWnd::OnInitialise() {
    // The step tabs are options of one group; only one page shows at a time.
    setWindowTitle(kTitle);
}

QStringList CMainWnd::CaptionBlockers() const {
    return {"QAbstractButton", "QLineEdit", "QTextEdit"};
}

void CMainWnd::mousePressEvent(QMouseEvent* event) {
    // Sizing borders while not maximised: the window has no system frame of its own.
    constexpr int kBorder = 4;
    const QPoint p = event->position().toPoint();
    if (event->button() == Qt::LeftButton && !isMaximized() && windowHandle()) {
        Qt::Edges edges;
        if (p.x() < kBorder) edges |= Qt::LeftEdge;
        if (p.x() >= width() - kBorder) edges |= Qt::RightEdge;
        if (p.y() < kBorder) edges |= Qt::TopEdge;
        if (p.y() >= height() - kBorder) edges |= Qt::BottomEdge;
        // Once the system resize starts, the press is used up; otherwise it goes to the base
        // window.
        if (edges && windowHandle()->startSystemResize(edges)) return;
    }
    CWindowUI::mousePressEvent(event);
}

void CMainWnd::Notify(ui::TNotifyUI& msg) {
    // A page that handles a notification returns true and the window sees nothing of it.
    if (disks_->Notify(msg)) return;
    if (results_->Notify(msg)) return;
    if (msg.type == ui::kNotifyWindowInit) {
        // Window-init notifications from child controls are ignored; only this window's own runs
        // OnWindowInit.
        if (msg.control == this) OnWindowInit();
    } else if (msg.type == ui::kNotifyClick) {
        OnClick(msg.sender);
    } else if (msg.type == ui::kNotifySelectChanged) {
        OnSelectChanged(msg.sender);
    } else if (msg.type == ui::kNotifyHot) {
        static const QMap<QString, const char*> hints = {
            {"BtnDeletedRecovery", "MSG0101"},
            {"BtnFormattedRecovery", "MSG0102"},
            {"BtnDeepRecovery", "MSG0103"},
            {"BtnCreateImageMode", "MSG0104"},
        };
        // Hovering any other control leaves the info text as it is.
        if (hints.contains(msg.sender)) SetText("TxtMainInfo", Msg(hints.value(msg.sender)));
    } else if (msg.type == ui::kNotifyMenuItem) {
        OnMenuItem(msg.sender, msg.control);
    } else if (msg.type == ui::kNotifyTimer) {
        // Device arrival (0) and removal (1) refresh the disk list; one refresh per burst.
        if (msg.sender == "PartitionListBar") KillTimers("PartitionListBar");
    }
}

void CMainWnd::OnWindowInit() {
    messages_ = CLanguageManager::Instance().Section("Messages");
    QStringList members;
    for (const TypeGroup& g : TypeGroups()) members << g.checkBox;
    // The all-types box is bound to every type group's check box.
    BindCheckGroup("ChkRecoverAll", members);
    // Each page-2 header option stands for the options of its container.
    for (const TypeGroup& g : TypeGroups()) {
        QStringList options;
        if (QWidget* container = FindControl(g.container))
            for (QAbstractButton* option : container->findChildren<QAbstractButton*>())
                if (option->property("userdata").isValid()) options << option->objectName();
        BindCheckGroup(g.headerOption, options);
    }
    Language();
    AttachPreview();
    disks_->Start();
    RebuildSelectedExtensions();
    UpdateStartButton();
    ShowPage(0);
}

void CMainWnd::OnClick(const QString& name) {
    if (name == "BtnStart" || name == "BtnFormattedRecovery" || name == "BtnDeepRecovery") {
        // The second argument is the deep level: deleted recovery passes 0, the others 1, and
        // image mode keeps deep_.
        GoToDiskPage(0, 1, true);
    } else if (name == "BtnDeletedRecovery") {
        GoToDiskPage(0, 0, true);
    } else if (name == "BtnCreateImageMode") {
        GoToDiskPage(1, deep_, false);
    } else if (name == "BtnRecover") {
        StartRecovery();
    } else if (name == "BtnScan") {
        StartScan();
    } else if (name == "BtnCreateImage") {
        CreateImage();
    } else if (name == "BtnPrev") {
        Prev();
    } else if (name == "BtnNext") {
        Next();
    } else if (name == "BtnAssist") {
        OpenAssistMenu();
    } else if (name == "closebtn") {
        Close(0);  // hides the window and ends its loop
        emit QuitRequested();
    } else {
        // Any other click is rebuilt as a click notification and passed to the base window.
        ui::TNotifyUI msg{ui::kNotifyClick, name, FindObject(name)};
        CWindowUI::Notify(msg);  // the other window buttons
    }
}

void CMainWnd::OnSelectChanged(const QString& name) {
    if (name == "TabScan" || name == "TabFileType" || name == "TabRecover") {
        // Unchecking a tab also signals a change; only the tab that became checked is selected.
        if (auto* tab = Find<QAbstractButton>(name); tab && tab->isChecked()) SelectTab(name);
        return;
    }
    // These controls change neither the start button nor the extension list.
    if (name == "ChkAllListSel" || name == "TabPage") return;
    UpdateStartButton();
    RebuildSelectedExtensions();
}

void CMainWnd::customEvent(QEvent* event) {
    // Events other than window messages go to the base window.
    if (event->type() != CWindowMessageEvent::kType) return CWindowUI::customEvent(event);
    switch (static_cast<CWindowMessageEvent*>(event)->message()) {
        case WM_LANGUAGE_CHANGED:
            Language();
            break;
        case WM_SCAN_DONE:
            OnScanDone();
            break;
        case WM_SEARCH_DONE:
            // The first row is selected by the program, not the user: it starts no player.
            if (preview_) preview_->SetAutomatic(true);
            results_->OnSearchDone(event);
            // Cleared right away, so later row changes count as the user's.
            if (preview_) preview_->SetAutomatic(false);
            break;
        default:
            break;
    }
}

void CMainWnd::StartScan() {
    auto* list = Find<QTreeWidget>("DiskList");
    if (!list) return;
    QTreeWidgetItem* row = list->currentItem();
    const auto targetOf = &CDiskListUI::TargetOf;
    // No row, or a leaf row without a target, stops here; a row with children passes even if none
    // has a target.
    if (!row || (row->childCount() == 0 && !targetOf(row))) {
        CMessageBox::Show(CMessageBox::kInformation, this, Msg("MSG0505"));
        return;
    }
    // The list stays as it is while the scan window is open; read access is asked for first.
    CDiskPage::RefreshHold hold = disks_->HoldRefresh();
    // Without read access, no scan starts.
    if (!disks_->EnsureReadable(CDiskPage::TargetsOf(row))) return;
    startedFromTypePage_ = CurrentPage() == 2;
    // The previous engine is released, and its log folder deleted only when that scan was a fast
    // one.
    if (lastTarget_ && lastTarget_->engine) {
        lastTarget_->engine.reset();
        // A fast scan's logs are of no use once the next scan starts.
        if (lastDeep_ == 0 && !lastFastFolder_.empty())
            if (ScanLogCatalogue* catalogue = ScanLogCatalogue::GetCatalogue())
                catalogue->DeleteLogFolder(lastFastFolder_);
    }
    CScanProcessWnd window;
    if (engineSource_) window.SetEngineSource(engineSource_);
    window.ClearTargets();
    if (row->childCount() == 0) {
        window.AddTarget(lastTarget_ = targetOf(row));
    } else {
        // A quick scan reads file systems: a disk's gaps are left to a deep scan.
        for (int i = 0; i < row->childCount(); ++i)
            if (ScanTarget* t = targetOf(row->child(i)); t && (deep_ != 0 || !disks_->IsGap(t)))
                window.AddTarget(lastTarget_ = t);
    }
    window.SetDeep(deep_);
    // If the window cannot be created, scanning_ is never set.
    if (!window.Create(this, CScanProcessWnd::kWidth, CScanProcessWnd::kHeight)) return;
    scanning_ = true;
    // scanning_ is true only while the modal scan window runs.
    const int result = window.ShowModal();
    scanning_ = false;
    lastDeep_ = deep_;
    lastFastFolder_.clear();
    // A fast scan's folder is kept here so the next StartScan can delete it.
    if (lastDeep_ == 0)
        if (ScanLogCatalogue* catalogue = ScanLogCatalogue::GetCatalogue())
            lastFastFolder_ = catalogue->CurrentLogFolder();
    // Only the no-engine result is reported here; other results need no message.
    if (result == CScanProcessWnd::kResultNoEngine)
        CMessageBox::Show(CMessageBox::kWarning, this, Msg("MSG0504"));
}

void CMainWnd::OnScanDone() {
    // Counts every scan-done message before handing it to the results page.
    ++scanDoneCount_;
    results_->OnScanDone();
}

}  // namespace keldrin
