// The results side of the main window: after a scan it loads the scanned targets' results
// through the result loading window, groups them by extension into the type tree, lists a type's
// files in "FileList", and keeps the checked files with the summary line and "BtnRecover".
// Interface thread only.
#pragma once

#include <QIcon>
#include <QList>
#include <QObject>
#include <QString>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "app/views/ResultSelection.h"
#include "engine/IFileRecoveryParse.h"
#include "engine/ScanEntry.h"
#include "ui/Notify.h"

class QEvent;
class QTreeWidgetItem;

namespace keldrin {

class CMainWnd;
class CFileListUI;
class CFileTreeUI;

class CResultsPage : public QObject {
    Q_OBJECT
public:
    explicit CResultsPage(CMainWnd& window);
    ~CResultsPage() override;

    // WM_SCAN_DONE: loads the results of the selected disk-list row's scanned targets.
    void OnScanDone();
    // WM_SEARCH_DONE: takes the entries the loading window read and shows them by type.
    void OnSearchDone(QEvent* event);
    // The page's notifications; true when one was handled here.
    bool Notify(ui::TNotifyUI& msg);
    // Texts of the current language (tree nodes with their counts, summary, list).
    void Language();

    // Every result of the last load, in the stores' order.
    const std::vector<ScanEntry>& Results() const { return results_; }
    // 0, or 8 when memory ran out during the last load.
    int32_t LoadError() const { return loadError_; }

    struct CheckedEntry {
        const ScanEntry* entry;
        IFileRecoveryParse* engine;  // the engine of the target that found it (null when gone)
    };
    // The checked entries with their engines, ordered by identity (source id and origin, then
    // record number), each identity once.
    std::vector<CheckedEntry> CheckedEntries() const;
    uint64_t CheckedCount() const { return selection_.Count(); }
    uint64_t CheckedBytes() const { return selection_.Bytes(); }
    // The entry of the selected row of "FileList"; null when none.
    const ScanEntry* SelectedEntry() const;
    // The engine of the scanned target whose source id the entry carries, as long as that
    // target is the one whose results were loaded; null once it went.
    IFileRecoveryParse* EngineOf(const ScanEntry& entry) const;
    // Targets went with their media: their files leave the page.
    void DropSources(const QList<quint16>& sourceIds);

    // The extension group a type-tree node stands for ("jpg", "unknow"), and its node.
    QTreeWidgetItem* NodeOfExtension(const QString& extension) const;

signals:
    // The selected row of "FileList" changed (null: no row).
    void SelectedEntryChanged(const ScanEntry* entry);
    // Files were checked or cleared.
    void CheckedChanged();

private:
    struct Group {
        std::string extension;  // lower case, folded ("jpeg" is "jpg"), "unknow" without one
        std::vector<uint32_t> indices;
        QTreeWidgetItem* node = nullptr;
        QIcon icon;
        QString displayName;  // the option's name; empty for a node of other files
    };

    CFileListUI* List() const;
    CFileTreeUI* Tree() const;
    QString Msg(const char* key) const;
    void Attach();
    void SelectFirstType();
    void BuildGroups();
    void BuildTree();
    QString NodeText(const Group& group) const;
    void RetextTypeNodes();
    void ShowGroup(int group);
    void OnRowChecked(int row);
    void OnHeaderBox();
    void OnTreeBox();
    void OnHeaderClick(int column);
    void OnRowSelected(int row);
    void UpdateHeaderBox();
    void UpdateGroupNode(size_t group);
    void UpdateSummary();

    CMainWnd& window_;
    bool attached_ = false;
    std::vector<ScanEntry> results_;
    std::vector<Group> groups_;
    CResultSelection selection_;
    int currentGroup_ = -1;
    uint64_t checkedRows_ = 0;
    int32_t loadError_ = 0;
    std::vector<int> directions_;  // per column: 1 ascending, -1 descending, 0 never clicked
    std::map<uint16_t, uint64_t> generations_;  // source id -> generation of the loaded target
};

}  // namespace keldrin
