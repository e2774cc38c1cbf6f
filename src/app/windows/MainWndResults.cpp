/*
 * Keeps the found files, groups them by extension, and shows them as a type tree and a file list
 * whose check boxes make up the recovery selection. OnScanDone runs the search window over the
 * engines of the selected disk row. OnSearchDone takes its entries, builds groups sorted by
 * extension, fills the tree, shows page 3 and picks the first type. results_, groups_, selection_
 * and checkedRows_ are shared state: each reload empties the list model before results_ is
 * replaced, then rebuilds groups, tree and counts. Notifications from FileList, TypeTree and
 * ChkAllListSel update selection_, the header box, group nodes and the summary, then emit
 * CheckedChanged or SelectedEntryChanged.
 */
#include "app/windows/MainWndResults.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_map>

#include "app/FormatText.h"
#include "app/LanguageManager.h"
#include "app/views/DiskListUI.h"
#include "app/views/FileListUI.h"
#include "app/views/FileTreeUI.h"
#include "app/windows/MainWnd.h"
#include "app/windows/MainWndDisks.h"
#include "app/windows/MessageBox.h"
#include "app/windows/SearchProcessWnd.h"
#include "engine/EntryText.h"
#include "engine/ScanStore.h"
#include "platform/Errors.h"
#include "platform/Text.h"
#include "ui/Skin.h"

namespace keldrin {
namespace {

// Links a type's option container on the file-type page, its node in the type tree, and the
// message key of that node's text.
struct TypeNode {
    const char* container;
    const char* node;
    const char* text;
};
// In the order the first type is chosen after a load.
constexpr TypeNode kTypeNodes[] = {
    {"FileTypePhoto", "NodePhoto", "MSG0807"}, {"FileTypeAudio", "NodeAudio", "MSG0808"},
    {"FileTypeVideo", "NodeVideo", "MSG0809"}, {"FileTypeOffice", "NodeOffice", "MSG0810"},
    {"FileTypeZip", "NodeZip", "MSG0811"},     {"FileTypeOther", "NodeOther", "MSG0812"},
};

// Group name for files with no extension; BuildTree moves its node to the end of its type.
constexpr const char* kUnknown = "unknow";

// Extensions shown as one type.
const char* FoldedExtension(const std::string& ext) {
    static const std::pair<const char*, const char*> kFolds[] = {
        {"jpeg", "jpg"}, {"tiff", "tif"}, {"scr", "pcx"},  {"midi", "mid"}, {"m4p", "m4a"},
        {"docx", "doc"}, {"xlsx", "xls"}, {"pptx", "ppt"}, {"htm", "html"},
    };
    for (const auto& [from, to] : kFolds)
        if (ext == from) return to;
    return nullptr;
}

// The option's name up to the space before its first "(".
QString DisplayName(const QAbstractButton* option) {
    const QString text = option->text();
    const int paren = text.indexOf('(');
    return (paren < 0 ? text : text.left(paren)).trimmed();
}

// None checked gives unchecked, all or more gives checked, anything between gives partial. A total
// of 0 with 0 checked stays unchecked.
Qt::CheckState StateOf(uint64_t checked, uint64_t total) {
    if (checked == 0) return Qt::Unchecked;
    return checked >= total ? Qt::Checked : Qt::PartiallyChecked;
}

}  // namespace

// One sort direction per list column; 0 means not yet sorted.
CResultsPage::CResultsPage(CMainWnd& window) : QObject(&window), window_(window) {
    directions_.assign(CFileListModel::kColumnCount, 0);
}

CResultsPage::~CResultsPage() = default;

CFileListUI* CResultsPage::List() const {
    return window_.Find<CFileListUI>("FileList");
}

CFileTreeUI* CResultsPage::Tree() const {
    return window_.Find<CFileTreeUI>("TypeTree");
}

QString CResultsPage::Msg(const char* key) const {
    return CLanguageManager::Instance().Message(key);
}

// Later calls return at once, so window init, scan done and search done can all call it.
void CResultsPage::Attach() {
    if (attached_) return;
    attached_ = true;
    connect(&window_.Disks(), &CDiskPage::TargetsRemoved, this, &CResultsPage::DropSources);
    // The model gets the addresses of results_ and selection_. Reloads change these members in
    // place, so the addresses stay valid.
    if (CFileListUI* list = List()) list->Model()->SetSource(&results_, &selection_);
    if (auto* splitter = window_.Find<QSplitter>("ResultSplitter")) {
        // The list gets most of the room; the preview pane below keeps a useful height.
        splitter->setStretchFactor(0, 3);
        splitter->setStretchFactor(1, 2);
        splitter->setSizes({300, 200});
    }
    if (auto* filter = window_.Find<QLineEdit>("FilterEdit"))
        connect(filter, &QLineEdit::textChanged, this, [this](const QString& text) {
            CFileListUI* list = List();
            if (!list) return;
            const int current = list->CurrentRow();
            // The selection is remembered as an index into results_, because filtering renumbers
            // rows; UINT32_MAX means no selection.
            const uint32_t selected = current >= 0 ? list->Model()->IndexAt(current) : UINT32_MAX;
            list->Model()->SetFilter(text);
            checkedRows_ = list->Model()->CheckedRows();
            UpdateHeaderBox();
            // The reset cleared the selection without a signal: the selected file stays
            // selected when the filter keeps it, else the preview must stop showing it.
            const CFileListModel* model = list->Model();
            int row = 0;
            // Searches the filtered rows for that index; row ends at Rows() when the filter hid
            // it.
            while (selected != UINT32_MAX && row < model->Rows() && model->IndexAt(row) != selected)
                ++row;
            if (selected != UINT32_MAX && row < model->Rows()) {
                const QSignalBlocker block(list->selectionModel());
                list->SelectRow(row);
            } else if (selected != UINT32_MAX) {
                emit SelectedEntryChanged(nullptr);
            }
        });
    Language();
}

// ---------------------------------------------------------------- loading

void CResultsPage::OnScanDone() {
    Attach();
    // WM_SCAN_DONE comes while the scan window is still up: the load starts once it has gone.
    if (QWidget* modal = QApplication::activeModalWidget();
        modal && modal != &window_ && modal->isVisible()) {
        // Tries again every 20 ms until no other visible modal widget is active.
        QTimer::singleShot(20, this, &CResultsPage::OnScanDone);
        return;
    }
    std::vector<std::unique_ptr<ScanTarget>>& targets = window_.Targets();
    // Without a target that has an engine there is nothing to search, and the current results
    // stay.
    if (std::none_of(targets.begin(), targets.end(), [](const auto& t) { return t && t->engine; }))
        return;
    // A new load starts from nothing checked and nothing listed.
    if (CFileListUI* list = List()) list->Model()->SetList(nullptr, {});
    results_.clear();
    groups_.clear();
    generations_.clear();
    currentGroup_ = -1;
    checkedRows_ = 0;
    selection_.Reset(&results_, {}, 0);
    BuildTree();  // no node may stand for a group that is gone
    UpdateSummary();

    CSearchProcessWnd search;
    search.ClearTargets();
    if (auto* disks = window_.Find<QTreeWidget>("DiskList")) {
        QTreeWidgetItem* row = disks->currentItem();
        // Gives a row's target only when it has an engine, so rows that were never scanned are
        // skipped.
        auto withEngine = [](QTreeWidgetItem* r) {
            ScanTarget* t = r ? CDiskListUI::TargetOf(r) : nullptr;
            return t && t->engine ? t : nullptr;
        };
        // With no current row, the first row in tree order whose target has an engine is selected
        // and used.
        if (!row) {
            for (QTreeWidgetItemIterator it(disks); *it; ++it)
                if (withEngine(*it)) {
                    row = *it;
                    disks->setCurrentItem(row);
                    break;
                }
        }
        // A row without children is searched alone. A row with children adds each child that has
        // an engine, and the row itself is not added.
        if (row && row->childCount() == 0) {
            if (ScanTarget* t = withEngine(row)) search.AddTarget(t);
        } else if (row) {
            for (int i = 0; i < row->childCount(); ++i)
                if (ScanTarget* t = withEngine(row->child(i))) search.AddTarget(t);
        }
    }
    QString pattern = window_.SelectedPattern();
    // With no type selected, the image, audio, video, document and archive patterns are searched
    // together.
    if (pattern.isEmpty())
        pattern =
            QStringList{kImageTypes, kAudioTypes, kVideoTypes, kDocumentTypes, kArchiveTypes}.join(
                '|');
    search.SetPattern(pattern);
    // Entries go back to the engine of the target that found them, not to a later one that
    // took over its source id.
    for (const ScanTarget* t : search.Targets()) generations_[t->SourceId()] = t->generation;
    if (!search.Create(&window_, CSearchProcessWnd::kWidth, CSearchProcessWnd::kHeight)) return;
    // The disk list keeps its targets and engines while their results are read.
    const CDiskPage::RefreshHold hold = window_.Disks().HoldRefresh();
    search.ShowModal();
}

void CResultsPage::OnSearchDone(QEvent* event) {
    // Events that are not search-done events are ignored.
    auto* done = dynamic_cast<CSearchDoneEvent*>(event);
    if (!done) return;
    Attach();
    if (CFileListUI* list = List()) {
        // The list is emptied and the filter cleared with its signals blocked, so the filter
        // handler does not run against the old list.
        list->Model()->SetList(nullptr, {});
        if (auto* filter = window_.Find<QLineEdit>("FilterEdit")) {
            const QSignalBlocker block(filter);
            filter->clear();
            list->Model()->SetFilter(QString());
        }
    }
    window_.SetText("PreviewEdit", QString());
    // The entries are moved out of the event. loadError_ keeps the search's error for the memory
    // check below.
    results_ = std::move(done->entries);
    loadError_ = done->error;
    currentGroup_ = -1;
    checkedRows_ = 0;
    BuildGroups();
    window_.SetEnabled("TabRecover", true);
    BuildTree();
    window_.ShowPage(3);
    UpdateSummary();
    SelectFirstType();
    // A search that ran out of memory still shows what it found, followed by an error box.
    if (loadError_ == kErrorNotEnoughMemory)
        CMessageBox::Show(CMessageBox::kError, &window_, Msg("MSG0816"));
}

void CResultsPage::SelectFirstType() {
    // The first extension of the first type shown is listed, its first row selected.
    CFileTreeUI* tree = Tree();
    if (!tree) return;
    for (const TypeNode& t : kTypeNodes) {
        QTreeWidgetItem* node = tree->FindNode(t.node);
        // Hidden nodes and nodes without children are skipped. When no node qualifies, listeners
        // are told nothing is selected.
        if (!node || node->isHidden() || node->childCount() == 0) continue;
        node->setExpanded(true);
        tree->setCurrentItem(node->child(0));
        if (CFileListUI* list = List(); list && list->Model()->Rows() > 0) list->SelectRow(0);
        return;
    }
    emit SelectedEntryChanged(nullptr);
}

// Groups are first numbered in order of first appearance, then sorted by extension and renumbered
// through rank. For b.png, a.jpg, c.png: first png=0 and jpg=1; after sorting jpg=0 and png=1, and
// groupOf {0,1,0} becomes {1,0,1}.
void CResultsPage::BuildGroups() {
    groups_.clear();
    std::unordered_map<std::string, uint32_t> byExtension;
    std::vector<uint32_t> groupOf(results_.size());
    std::string ext;
    for (size_t i = 0; i < results_.size(); ++i) {
        const ScanEntry& e = results_[i];
        // name is a fixed-size array that may lack a terminator, so its length is bounded by the
        // array's size.
        const std::string_view name(e.name, strnlen(e.name, sizeof e.name));
        ext = AsciiLower(ExtensionOf(name));
        if (ext.empty()) ext = kUnknown;
        if (const char* folded = FoldedExtension(ext)) ext = folded;
        // try_emplace inserts only for a new extension, which gets the next group number.
        auto [it, added] = byExtension.try_emplace(ext, static_cast<uint32_t>(groups_.size()));
        if (added) groups_.push_back(Group{ext, {}, nullptr, {}, {}});
        groups_[it->second].indices.push_back(static_cast<uint32_t>(i));
        groupOf[i] = it->second;
    }
    // Groups in extension order, as the tree lists them.
    std::vector<uint32_t> order(groups_.size());
    for (uint32_t g = 0; g < order.size(); ++g) order[g] = g;
    std::sort(order.begin(), order.end(), [this](uint32_t a, uint32_t b) {
        return groups_[a].extension < groups_[b].extension;
    });
    std::vector<uint32_t> rank(groups_.size());
    std::vector<Group> sorted;
    sorted.reserve(groups_.size());
    for (uint32_t r = 0; r < order.size(); ++r) {
        rank[order[r]] = r;
        sorted.push_back(std::move(groups_[order[r]]));
    }
    groups_ = std::move(sorted);
    for (uint32_t& g : groupOf) g = rank[g];
    // selection_ is reset with the new group numbers, so earlier checks are gone unless the caller
    // sets them again.
    selection_.Reset(&results_, std::move(groupOf), groups_.size());
}

// A group without a display name shows its extension in upper case, as in "PNG Files (12)";
// otherwise its name and count.
QString CResultsPage::NodeText(const Group& group) const {
    const auto count = static_cast<qulonglong>(group.indices.size());
    if (group.displayName.isEmpty())
        return QString("%1 Files (%2)")
            .arg(QString::fromStdString(group.extension).toUpper())
            .arg(count);
    return QString("%1 (%2)").arg(group.displayName).arg(count);
}

void CResultsPage::BuildTree() {
    CFileTreeUI* tree = Tree();
    if (!tree) return;
    const QSignalBlocker block(tree);  // no "itemselect" while nodes come and go
    // All group nodes are removed and every type node hidden; a type node shows again only when a
    // group is placed under it.
    tree->RemoveChildNodes();
    for (const TypeNode& t : kTypeNodes)
        if (QTreeWidgetItem* node = tree->FindNode(t.node)) node->setHidden(true);
    const auto& selected = window_.SelectedExtensions();
    QAbstractButton* otherOption = nullptr;
    // The option stored under "other" takes every extension the user did not choose on its own.
    if (auto it = selected.find("other"); it != selected.end()) otherOption = it->second;
    QTreeWidgetItem* unknownNode = nullptr;
    for (size_t g = 0; g < groups_.size(); ++g) {
        Group& group = groups_[g];
        const QString ext = QString::fromStdString(group.extension);
        QAbstractButton* option = nullptr;
        bool other = false;
        if (auto it = selected.find(ext); it != selected.end()) {
            option = it->second;
            // An extension mapped explicitly still counts as other when its option is the "other"
            // option itself.
            other = option == otherOption;
        } else if (otherOption) {
            option = otherOption;
            other = true;
        }
        if (!option) continue;  // a type the user did not choose is not shown
        // The type comes from the option's grandparent widget, whose object name must match a
        // container in kTypeNodes; otherwise the group is skipped.
        const QWidget* container =
            option->parentWidget() ? option->parentWidget()->parentWidget() : nullptr;
        QTreeWidgetItem* typeNode = nullptr;
        for (const TypeNode& t : kTypeNodes)
            if (container && container->objectName() == t.container)
                typeNode = tree->FindNode(t.node);
        if (!typeNode) continue;
        typeNode->setHidden(false);
        // Groups under the other option keep an empty name and so show their extension.
        group.displayName = other ? QString() : DisplayName(option);
        group.icon = ui::SkinIcon(option->property("bkimage").toString());
        // The group's index becomes the node's tag, which TagOf later turns back into the group.
        group.node = tree->AddChildNode(typeNode, NodeText(group), group.icon,
                                        option->property("userdata").toString(), int(g));
        if (group.extension == kUnknown) unknownNode = group.node;
    }
    if (unknownNode) {
        // Files without an extension come last among the other files.
        QTreeWidgetItem* parent = unknownNode->parent();
        // Taking the child out and adding it again moves it to the end of its parent.
        parent->addChild(parent->takeChild(parent->indexOfChild(unknownNode)));
    }
    RetextTypeNodes();
}

// Each type node's count is the sum of its children's group sizes; a node without children shows
// only its name.
void CResultsPage::RetextTypeNodes() {
    CFileTreeUI* tree = Tree();
    if (!tree) return;
    for (const TypeNode& t : kTypeNodes) {
        QTreeWidgetItem* node = tree->FindNode(t.node);
        if (!node) continue;
        qulonglong sum = 0;
        for (int i = 0; i < node->childCount(); ++i) {
            const int g = CFileTreeUI::TagOf(node->child(i));
            // Tags outside groups_ are skipped.
            if (g >= 0 && size_t(g) < groups_.size()) sum += groups_[size_t(g)].indices.size();
        }
        node->setText(
            0, node->childCount() > 0 ? QString("%1 (%2)").arg(Msg(t.text)).arg(sum) : Msg(t.text));
    }
}

void CResultsPage::Language() {
    if (CFileListUI* list = List()) list->Model()->SetContentTexts(Msg("MSG0813"), Msg("MSG0814"));
    if (auto* filter = window_.Find<QLineEdit>("FilterEdit"))
        filter->setPlaceholderText(Msg("MSG0815"));
    RetextTypeNodes();
    UpdateSummary();
}

// Linear search over the groups; nullptr when no group has that extension or its node was never
// created.
QTreeWidgetItem* CResultsPage::NodeOfExtension(const QString& extension) const {
    for (const Group& g : groups_)
        if (QString::fromStdString(g.extension) == extension) return g.node;
    return nullptr;
}

// ---------------------------------------------------------------- notifications

bool CResultsPage::Notify(ui::TNotifyUI& msg) {
    // Window init returns false so other handlers see it too; notifications from this page's own
    // controls are consumed by returning true.
    if (msg.type == ui::kNotifyWindowInit) {
        Attach();
        return false;
    }
    if (msg.sender == "FileList") {
        if (msg.type == ui::kNotifyListCheckClick)
            OnRowChecked(int(msg.wParam));
        else if (msg.type == ui::kNotifyHeaderClick)
            OnHeaderClick(int(msg.wParam));
        else if (msg.type == ui::kNotifyItemSelect)
            OnRowSelected(int(msg.wParam));
        return true;
    }
    if (msg.sender == "TypeTree") {
        if (msg.type == ui::kNotifyItemSelect) {
            CFileTreeUI* tree = Tree();
            const int g = tree ? CFileTreeUI::TagOf(tree->currentItem()) : -1;
            if (g >= 0) ShowGroup(g);  // a type node lists nothing
        } else if (msg.type == ui::kNotifyCheckBoxSelectChanged) {
            OnTreeBox();
        }
        return true;
    }
    if (msg.sender == "ChkAllListSel" && msg.type == ui::kNotifySelectChanged) {
        OnHeaderBox();
        return true;
    }
    return false;
}

// A new type lists that group's indices, scrolls back to the left, hides the sort indicator and
// resets every column's direction, so the next header click starts from its first direction.
void CResultsPage::ShowGroup(int g) {
    CFileListUI* list = List();
    if (!list || g < 0 || size_t(g) >= groups_.size()) return;
    currentGroup_ = g;
    list->Model()->SetList(&groups_[size_t(g)].indices, groups_[size_t(g)].icon);
    list->horizontalScrollBar()->setValue(0);  // from the check boxes on, as a new list starts
    list->header()->setSortIndicatorShown(false);
    std::fill(directions_.begin(), directions_.end(), 0);
    checkedRows_ = list->Model()->CheckedRows();
    UpdateHeaderBox();
    // Listeners are told that nothing is selected after the switch.
    emit SelectedEntryChanged(nullptr);
}

// The row's new state is read from selection_: checked adds one, unchecked takes one away, and the
// count never drops below 0.
void CResultsPage::OnRowChecked(int row) {
    CFileListUI* list = List();
    if (!list || row < 0 || row >= list->Model()->Rows()) return;
    const uint32_t index = list->Model()->IndexAt(row);
    if (selection_.IsChecked(index))
        ++checkedRows_;
    else if (checkedRows_ > 0)
        --checkedRows_;
    UpdateHeaderBox();
    UpdateGroupNode(selection_.GroupOf(index));
    UpdateSummary();
    emit CheckedChanged();
}

void CResultsPage::OnHeaderBox() {
    CFileListUI* list = List();
    if (!list) return;
    // Any state other than unchecked checks every listed row; unchecked clears them all.
    const bool checked = window_.CheckState("ChkAllListSel") != Qt::Unchecked;
    list->Model()->SetAllChecked(checked);
    checkedRows_ = checked ? uint64_t(list->Model()->Rows()) : 0;
    UpdateHeaderBox();
    if (currentGroup_ >= 0) UpdateGroupNode(size_t(currentGroup_));
    UpdateSummary();
    emit CheckedChanged();
}

void CResultsPage::OnTreeBox() {
    CFileTreeUI* tree = Tree();
    // Acts on the node whose box changed last: a group node sets its own entries, and a type node
    // sets the entries of every group under it.
    QTreeWidgetItem* node = tree ? tree->LastChecked() : nullptr;
    if (!node) return;
    const bool checked = node->checkState(0) != Qt::Unchecked;
    std::vector<size_t> touched;
    if (const int g = CFileTreeUI::TagOf(node); g >= 0) {
        touched.push_back(size_t(g));
    } else {
        for (int i = 0; i < node->childCount(); ++i)
            if (const int c = CFileTreeUI::TagOf(node->child(i)); c >= 0)
                touched.push_back(size_t(c));
    }
    for (size_t g : touched)
        for (uint32_t index : groups_[g].indices) selection_.Set(index, checked);
    for (size_t g : touched) UpdateGroupNode(g);
    if (CFileListUI* list = List()) {
        list->Model()->SelectionChanged();
        checkedRows_ = list->Model()->CheckedRows();  // the listed type may not be the one set
    }
    UpdateHeaderBox();
    UpdateSummary();
    emit CheckedChanged();
}

// Flips the column's direction and sorts. Clicks on an unnamed column or the check column do
// nothing.
void CResultsPage::OnHeaderClick(int column) {
    CFileListUI* list = List();
    if (!list) return;
    const QString name = list->ColumnName(column);
    if (name.isEmpty() || name == "CheckAll") return;
    // The first Size click turns 0 into -1 (descending) and a second turns it into 1; the first
    // FileName click turns 0 into 1.
    int& tag = directions_[size_t(column)];
    if (name == "FileName" || name == "Type" || name == "Content")
        tag = tag == 1 ? -1 : 1;  // first click: A to Z
    else if (name == "Size" || name == "ModifiedTime" || name == "CreatedTime")
        tag = tag == -1 ? 1 : -1;  // first click: largest or newest first
    // "Path" keeps its direction: every path cell reads the same.
    const int current = list->CurrentRow();
    const uint32_t currentIndex = current >= 0 ? list->Model()->IndexAt(current) : UINT32_MAX;
    // 1 sorts ascending; -1, and 0 on a column never flipped (such as Path), sort descending.
    list->Model()->Sort(column, tag == 1);
    list->header()->setSortIndicatorShown(true);
    list->header()->setSortIndicator(column, tag == 1 ? Qt::AscendingOrder : Qt::DescendingOrder);
    // The selected file stays selected where the sort moved it.
    if (currentIndex != UINT32_MAX) {
        // Signals are blocked so that restoring the row sends no new selection.
        const QSignalBlocker block(list->selectionModel());
        for (int row = 0; row < list->Model()->Rows(); ++row)
            if (list->Model()->IndexAt(row) == currentIndex) {
                list->SelectRow(row);
                break;
            }
    }
}

void CResultsPage::OnRowSelected(int row) {
    CFileListUI* list = List();
    // A folder row writes its notice into the preview before listeners hear of it.
    const ScanEntry* entry = list ? list->Model()->EntryAt(row) : nullptr;
    if (entry && entry->isFolder) {
        window_.SetText("PreviewEdit", Msg("MSG0904"));
    }
    emit SelectedEntryChanged(entry);
}

// ---------------------------------------------------------------- states

void CResultsPage::UpdateHeaderBox() {
    CFileListUI* list = List();
    auto* box = window_.Find<QAbstractButton>("ChkAllListSel");
    if (!list || !box) return;
    const QSignalBlocker block(box);  // the program's change is no click
    window_.SetCheckState("ChkAllListSel", StateOf(checkedRows_, uint64_t(list->Model()->Rows())));
}

// The node shows checked, partial or unchecked from how many of the group's entries are checked.
void CResultsPage::UpdateGroupNode(size_t g) {
    CFileTreeUI* tree = Tree();
    if (!tree || g >= groups_.size() || !groups_[g].node) return;
    const QSignalBlocker block(tree);
    tree->SetNodeState(groups_[g].node,
                       StateOf(selection_.GroupChecked(g), groups_[g].indices.size()));
}

// BtnRecover is enabled when any file is checked in any group, not just in the listed one.
void CResultsPage::UpdateSummary() {
    const uint64_t count = selection_.Count();
    window_.SetEnabled("BtnRecover", count > 0);
    if (count > 0)
        window_.SetText(
            "SelectedFileInfo",
            FormatText(Msg("MSG0804"), {QString::fromStdString(SizeText(selection_.Bytes())),
                                        static_cast<unsigned long long>(count)}));
    else
        window_.SetText("SelectedFileInfo", Msg("MSG0803"));
}

// ---------------------------------------------------------------- selection for others

const ScanEntry* CResultsPage::SelectedEntry() const {
    CFileListUI* list = List();
    return list ? list->Model()->EntryAt(list->CurrentRow()) : nullptr;
}

// A dropped source id gives nullptr. Otherwise the engine is found by source id and the generation
// recorded at search time, so a later target reusing the id does not match.
IFileRecoveryParse* CResultsPage::EngineOf(const ScanEntry& entry) const {
    const auto it = generations_.find(entry.sourceId);
    if (it == generations_.end()) return nullptr;
    return window_.Disks().EngineFor(entry.sourceId, it->second);
}

void CResultsPage::DropSources(const QList<quint16>& sourceIds) {
    // One flag per possible 16-bit source id, so each entry's test is a direct lookup.
    std::vector<bool> gone(65536, false);
    bool any = false;
    for (quint16 id : sourceIds)
        if (generations_.erase(id) > 0) gone[id] = any = true;
    if (!any) return;
    // The files of a medium that went can no longer be read: they leave the page, and what is
    // checked of the others stays checked.
    std::vector<ScanEntry> kept;
    // wasChecked runs parallel to kept. BuildGroups clears all checks, and they are restored index
    // by index.
    std::vector<bool> wasChecked;
    for (size_t i = 0; i < results_.size(); ++i)
        if (!gone[results_[i].sourceId]) {
            kept.push_back(results_[i]);
            wasChecked.push_back(selection_.IsChecked(uint32_t(i)));
        }
    if (CFileListUI* list = List()) list->Model()->SetList(nullptr, {});
    results_ = std::move(kept);
    currentGroup_ = -1;
    checkedRows_ = 0;
    BuildGroups();
    for (size_t i = 0; i < results_.size(); ++i)
        if (wasChecked[i]) selection_.Set(uint32_t(i), true);
    BuildTree();
    // Every group node's state is refreshed from the restored checks.
    for (size_t g = 0; g < groups_.size(); ++g) UpdateGroupNode(g);
    UpdateSummary();
    if (window_.CurrentPage() == 3) window_.ShowPage(3);  // the found-files count
    SelectFirstType();
    emit CheckedChanged();
}

// Each checked entry comes with its engine, which is nullptr when its source has gone; the order
// is selection_'s identity order.
std::vector<CResultsPage::CheckedEntry> CResultsPage::CheckedEntries() const {
    std::vector<CheckedEntry> out;
    for (uint32_t index : selection_.CheckedInIdentityOrder())
        out.push_back({&results_[index], EngineOf(results_[index])});
    return out;
}

}  // namespace keldrin
