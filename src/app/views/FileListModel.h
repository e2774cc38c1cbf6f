// The result list's model: the listed rows are indices into the results, filtered by name and
// sorted with cached keys; every cell's text is made when the view asks for it. Check boxes read
// and write the shared selection.
#pragma once

#include <QAbstractTableModel>
#include <QIcon>
#include <QStringList>
#include <cstdint>
#include <vector>

#include "app/views/ResultSelection.h"
#include "engine/ScanEntry.h"

namespace keldrin {

class CFileListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { kCheck, kName, kSize, kModified, kCreated, kPath, kType, kContent, kColumnCount };
    // What cells show for a time of 0 and for the path.
    static constexpr const char* kNoText = "    ----    ";

    explicit CFileListModel(QObject* parent = nullptr);

    // The results and the selection (both outlive the model or are replaced through here).
    void SetSource(const std::vector<ScanEntry>* entries, CResultSelection* selection);
    // Lists these result indices (a type's list) in their order, with the type's icon; the sort
    // is dropped and the filter kept. Null lists nothing.
    void SetList(const std::vector<uint32_t>* list, const QIcon& icon);
    // Keeps the rows whose name holds text (letters A-Z without regard to case).
    void SetFilter(const QString& text);
    const QString& Filter() const { return filter_; }
    // Sorts the listed rows by a column; ties keep their order. Names and types compare without
    // regard to ASCII case, sizes and times as numbers.
    void Sort(int column, bool ascending);

    void SetHeaderText(int column, const QString& text);
    void SetContentTexts(const QString& intact, const QString& overwritten);

    int Rows() const { return static_cast<int>(rows_.size()); }
    uint32_t IndexAt(int row) const { return rows_[static_cast<size_t>(row)]; }
    const ScanEntry* EntryAt(int row) const;
    // The listed rows that are checked, counted from the selection.
    uint64_t CheckedRows() const;
    // Checks or clears every listed row, one change for the view; false when nothing changed.
    bool SetAllChecked(bool checked);
    // The selection changed behind the model's back: the check boxes are drawn again.
    void SelectionChanged();

    static QString NameOf(const ScanEntry& entry);
    static QString TypeOf(const ScanEntry& entry);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

signals:
    // The user checked or cleared one row's box.
    void CheckToggled(int row);

private:
    void Refilter();

    const std::vector<ScanEntry>* entries_ = nullptr;
    CResultSelection* selection_ = nullptr;
    std::vector<uint32_t> ordered_;  // the list in the current sort order
    std::vector<uint32_t> rows_;     // ordered_ through the filter
    QString filter_;
    QIcon icon_;
    QStringList headers_;
    QString intact_, overwritten_;
};

}  // namespace keldrin
