/*
 * Presents a vector of scan entries as a table whose rows are indices into it. SetSource points
 * the model at the entries and the shared selection, SetList supplies the index list, Sort
 * reorders it, and the name filter narrows it to the rows the view sees. ordered_ holds the list
 * in sort order and rows_ is ordered_ passed through the filter, so every change to either is
 * followed by Refilter inside a model reset. Cell texts are built on demand in data(), and check
 * states are read from and written to the selection by result index, not by view row.
 */
#include "app/views/FileListModel.h"

#include <QBrush>
#include <QColor>
#include <algorithm>
#include <cstring>
#include <string_view>

#include "engine/EntryText.h"
#include "platform/Text.h"

namespace keldrin {
namespace {

// Names are fixed-size buffers that may be full with no terminator, so strnlen stops at the
// buffer's end at the latest.
std::string_view NameView(const ScanEntry& e) {
    return {e.name, strnlen(e.name, sizeof e.name)};
}

std::string_view ExtensionView(const ScanEntry& e) {
    return ExtensionOf(NameView(e));
}

// The first eight bytes folded to lower case, big-endian: most comparisons end here.
uint64_t FoldedPrefix(std::string_view text) {
    // Shorter text pads with zero bytes, so "ab" gives 0x6162000000000000 and sorts before "abc";
    // the first byte lands in the top bits, so comparing integers orders like comparing the bytes.
    uint64_t prefix = 0;
    for (size_t i = 0; i < 8; ++i) {
        unsigned char c = i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
        if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + ('a' - 'A'));
        prefix = (prefix << 8) | c;
    }
    return prefix;
}

char Fold(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// Only text is folded here, so needle must already be folded; an empty needle matches everything,
// e.g. "IMG_0001.JPG" holds "img_" at offset 0.
bool ContainsFolded(std::string_view text, const std::string& needle) {
    if (needle.empty()) return true;
    if (needle.size() > text.size()) return false;
    for (size_t i = 0; i + needle.size() <= text.size(); ++i) {
        size_t k = 0;
        while (k < needle.size() && Fold(text[i + k]) == needle[k]) ++k;
        if (k == needle.size()) return true;
    }
    return false;
}

QString PlainToolTip(const QString& text) {
    // Tool tips guess at markup: escaped inside a paragraph, a name always shows as it stands.
    return "<p style='white-space:pre'>" + text.toHtmlEscaped() + "</p>";
}

}  // namespace

CFileListModel::CFileListModel(QObject* parent) : QAbstractTableModel(parent) {
    headers_ = {"",     "File Name", "Size",   "Modified Time", "Created Time",
                "Path", "Type",      "Content"};
    intact_ = "looks intact";
    overwritten_ = "may be overwritten";
}

void CFileListModel::SetSource(const std::vector<ScanEntry>* entries, CResultSelection* selection) {
    beginResetModel();
    entries_ = entries;
    selection_ = selection;
    ordered_.clear();
    rows_.clear();
    endResetModel();
}

void CFileListModel::SetList(const std::vector<uint32_t>* list, const QIcon& icon) {
    beginResetModel();
    icon_ = icon;
    if (list)
        ordered_ = *list;
    else
        ordered_.clear();
    Refilter();
    endResetModel();
}

void CFileListModel::SetFilter(const QString& text) {
    // The same text returns at once, so no needless model reset happens.
    if (text == filter_) return;
    beginResetModel();
    filter_ = text;
    Refilter();
    endResetModel();
}

// No entries means no rows even when ordered_ is filled; callers wrap this in a model reset.
void CFileListModel::Refilter() {
    rows_.clear();
    if (!entries_) return;
    if (filter_.isEmpty()) {
        rows_ = ordered_;
        return;
    }
    // The filter is converted and folded once, so each compare folds only the name side; bytes
    // outside A-Z must match exactly.
    std::string needle = filter_.toStdString();
    for (char& c : needle) c = Fold(c);
    for (uint32_t index : ordered_)
        if (ContainsFolded(NameView((*entries_)[index]), needle)) rows_.push_back(index);
}

void CFileListModel::Sort(int column, bool ascending) {
    // The check column is skipped as well, so a click on its header leaves the order alone.
    if (!entries_ || column == kCheck || column == kPath) {
        // Every path cell reads the same: a sort leaves the order as it is.
        return;
    }
    // Fixed-width integer keys settle most comparisons without reading the entries; index leads
    // back to the entry.
    struct Key {
        uint64_t key;
        uint64_t
            key2;  // names: their next eight bytes, so camera names rarely need the full compare
        uint32_t index;
    };
    const std::vector<ScanEntry>& entries = *entries_;
    std::vector<Key> keys;
    keys.reserve(ordered_.size());
    for (uint32_t index : ordered_) {
        const ScanEntry& e = entries[index];
        uint64_t key = 0, key2 = 0;
        switch (column) {
            // E.g. "DSC_00012.JPG" takes key from "dsc_0001" and key2 from "2.jpg"; names of eight
            // bytes or fewer get key2 0.
            case kName: {
                const std::string_view name = NameView(e);
                key = FoldedPrefix(name);
                key2 = name.size() > 8 ? FoldedPrefix(name.substr(8)) : 0;
                break;
            }
            case kType:
                // Folders sort under the word "folder" among the extensions; only the first eight
                // bytes of a type count in the key.
                key = FoldedPrefix(e.isFolder ? "folder" : ExtensionView(e));
                break;
            case kSize:
                key = e.size;
                break;
            case kModified:
                key = e.modified;
                break;
            case kCreated:
                key = e.created;
                break;
            case kContent:
                // Intact entries get 0, so they come first in ascending order.
                key = e.contentOk ? 0 : 1;
                break;
            default:
                break;
        }
        keys.push_back({key, key2, index});
    }
    const bool byText = column == kName || column == kType;
    auto text = [&](uint32_t index) {
        const ScanEntry& e = entries[index];
        if (column == kName) return NameView(e);
        return e.isFolder ? std::string_view("folder") : ExtensionView(e);
    };
    // Equal keys fall to the full case-insensitive compare only for name and type; tied numbers
    // stay equal and stable_sort keeps them in list order.
    auto less = [&](const Key& a, const Key& b) {
        if (a.key != b.key) return a.key < b.key;
        if (a.key2 != b.key2) return a.key2 < b.key2;
        return byText && CompareIgnoreAsciiCase(text(a.index), text(b.index)) < 0;
    };
    // Descending swaps the arguments rather than reversing the sorted result, so ties still keep
    // their list order.
    if (ascending)
        std::stable_sort(keys.begin(), keys.end(), less);
    else
        std::stable_sort(keys.begin(), keys.end(),
                         [&](const Key& a, const Key& b) { return less(b, a); });
    beginResetModel();
    // keys holds exactly one entry per element of ordered_, so ordered_ is overwritten in place
    // with the new order, then filtered again.
    for (size_t i = 0; i < keys.size(); ++i) ordered_[i] = keys[i].index;
    Refilter();
    endResetModel();
}

void CFileListModel::SetHeaderText(int column, const QString& text) {
    if (column < 0 || column >= headers_.size()) return;
    headers_[column] = text;
    emit headerDataChanged(Qt::Horizontal, column, column);
}

void CFileListModel::SetContentTexts(const QString& intact, const QString& overwritten) {
    intact_ = intact;
    overwritten_ = overwritten;
    // Only the content column is repainted; with no rows the range is skipped, since Rows() - 1
    // would be -1.
    if (!rows_.empty()) emit dataChanged(index(0, kContent), index(Rows() - 1, kContent));
}

// row is a view row, mapped through rows_ to an index into the results.
const ScanEntry* CFileListModel::EntryAt(int row) const {
    if (!entries_ || row < 0 || row >= Rows()) return nullptr;
    return &(*entries_)[rows_[static_cast<size_t>(row)]];
}

// Counts only the rows that pass the filter, not the whole list.
uint64_t CFileListModel::CheckedRows() const {
    if (!selection_) return 0;
    uint64_t n = 0;
    for (uint32_t index : rows_) n += selection_->IsChecked(index) ? 1 : 0;
    return n;
}

bool CFileListModel::SetAllChecked(bool checked) {
    if (!selection_) return false;
    bool changed = false;
    // |= keeps the loop going after the first change, so every listed row is set, and one
    // dataChanged covers them all.
    for (uint32_t index : rows_) changed |= selection_->Set(index, checked);
    if (changed) SelectionChanged();
    return changed;
}

void CFileListModel::SelectionChanged() {
    if (!rows_.empty()) emit dataChanged(index(0, kCheck), index(Rows() - 1, kCheck));
}

QString CFileListModel::NameOf(const ScanEntry& entry) {
    const std::string_view name = NameView(entry);
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

// The text after the last dot: "a.tar.gz" gives "gz", a name without a dot gives "file", a name
// ending in a dot gives an empty type.
QString CFileListModel::TypeOf(const ScanEntry& entry) {
    if (entry.isFolder) return "folder";
    const std::string_view name = NameView(entry);
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return "file";
    const std::string_view ext = name.substr(dot + 1);
    return QString::fromUtf8(ext.data(), static_cast<qsizetype>(ext.size()));
}

int CFileListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : Rows();
}

int CFileListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant CFileListModel::data(const QModelIndex& index, int role) const {
    const ScanEntry* e = index.isValid() ? EntryAt(index.row()) : nullptr;
    if (!e) return {};
    const int column = index.column();
    // The check column answers only the check-state role and looks up the result index, so a box
    // follows its entry through filtering and sorting.
    if (column == kCheck) {
        if (role == Qt::CheckStateRole)
            return selection_ && selection_->IsChecked(IndexAt(index.row())) ? Qt::Checked
                                                                             : Qt::Unchecked;
        return {};
    }
    if (role == Qt::DisplayRole) {
        switch (column) {
            case kName:
                return NameOf(*e);
            case kSize:
                return e->isFolder ? QString() : QString::fromStdString(SizeText(e->size));
            case kModified:
            case kCreated: {
                // A time of 0 shows kNoText in place of a date.
                const uint64_t t = column == kModified ? e->modified : e->created;
                return t == 0 ? QString(kNoText) : QString::fromStdString(EntryDateText(*e, t));
            }
            case kPath:
                return QString(kNoText);
            case kType:
                return TypeOf(*e);
            case kContent:
                return e->contentOk ? intact_ : overwritten_;
            default:
                return {};
        }
    }
    if (role == Qt::DecorationRole && column == kName) return icon_;
    if (role == Qt::ToolTipRole && column == kName) return PlainToolTip(NameOf(*e));
    if (role == Qt::ForegroundRole && column == kContent && !e->contentOk)
        return QBrush(QColor(0xB0, 0x3A, 0x2E));
    return {};
}

bool CFileListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    // Only the check column's check-state role is editable; when the selection reports no change
    // nothing is emitted, and CheckToggled carries the view row.
    if (!index.isValid() || index.column() != kCheck || role != Qt::CheckStateRole || !selection_ ||
        index.row() >= Rows())
        return false;
    const bool checked = value.toInt() == Qt::Checked;
    if (!selection_->Set(IndexAt(index.row()), checked)) return false;
    emit dataChanged(index, index, {Qt::CheckStateRole});
    emit CheckToggled(index.row());
    return true;
}

Qt::ItemFlags CFileListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (index.column() == kCheck) f |= Qt::ItemIsUserCheckable;
    return f;
}

QVariant CFileListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= headers_.size()) return {};
    if (role == Qt::DisplayRole) return headers_[section];
    return {};
}

}  // namespace keldrin
