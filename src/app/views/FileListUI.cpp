/*
 * Builds the result list view on its own CFileListModel, with a row-height delegate, starting
 * column widths, and time columns widened to fit the current font. Header clicks, user check
 * toggles and current-row changes go out as Notification signals carrying a type string and a
 * number. SetColumns parses the columns property into header names kept in names_ and header texts
 * handed to the model, so a rename by name finds its column. Space toggles the current row's box
 * through the model just as a click does.
 */
#include "app/views/FileListUI.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QStyle>
#include <QStyledItemDelegate>
#include <algorithm>

namespace keldrin {
namespace {

// Each cell asks for the height of the row's tallest cells (the check box, the name with its
// icon): with uniform row heights the view measures only the columns in view, so a list laid
// out while scrolled sideways got rows too low for its names.
class RowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Each cell takes the greatest of its own height and the check and name cells' heights in the
    // same row; those two cells skip comparing with themselves.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        for (int column : {CFileListModel::kCheck, CFileListModel::kName})
            if (column != index.column())
                size.setHeight(std::max(
                    size.height(),
                    QStyledItemDelegate::sizeHint(option, index.siblingAtColumn(column)).height()));
        return size;
    }
};

}  // namespace

// The model is a child of the view and is deleted with it.
CFileListUI::CFileListUI(QWidget* parent) : QTreeView(parent), model_(new CFileListModel(this)) {
    setModel(model_);
    setItemDelegate(new RowDelegate(this));
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);  // a million rows scroll without measuring each
    setAlternatingRowColors(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setTextElideMode(Qt::ElideRight);
    setAllColumnsShowFocus(true);
    QHeaderView* head = header();
    head->setSectionsClickable(true);
    head->setSectionsMovable(false);
    head->setSortIndicatorShown(false);
    head->setStretchLastSection(true);
    head->setMinimumSectionSize(22);
    head->setSectionResizeMode(CFileListModel::kCheck, QHeaderView::Fixed);
    // One width per model column, in enum order: check, name, size, modified, created, path, type,
    // content.
    const int widths[] = {24, 200, 80, 130, 130, 70, 50, 110};
    for (int c = 0; c < CFileListModel::kColumnCount; ++c) head->resizeSection(c, widths[c]);
    // Runs after the starting widths, so the time columns only grow from them when the font needs
    // more.
    FitTimeColumns();
    connect(head, &QHeaderView::sectionClicked, this,
            [this](int column) { emit Notification("headerclick", column); });
    connect(model_, &CFileListModel::CheckToggled, this,
            [this](int row) { emit Notification("list_check_click", row); });
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                emit Notification("itemselect", current.isValid() ? current.row() : -1);
            });
    // Runs after the model and the connections exist; a layout's columns property later replaces
    // these names and texts.
    SetColumns(
        "CheckAll=|FileName=File Name|Size=Size|ModifiedTime=Modified Time|"
        "CreatedTime=Created Time|Path=Path|Type=Type|Content=Content");
}

void CFileListUI::FitTimeColumns() {
    // The skin's font is wider than the one the default widths were chosen for, and a time
    // cut to "2026-12-13 04:5..." hides the part that tells files apart.
    const int margin = 2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1);
    const int wanted =
        fontMetrics().horizontalAdvance(QStringLiteral("0000-00-00 00:00:00")) + margin + 6;
    for (int c : {CFileListModel::kModified, CFileListModel::kCreated})
        if (header()->sectionSize(c) < wanted) header()->resizeSection(c, wanted);
}

void CFileListUI::changeEvent(QEvent* event) {
    QTreeView::changeEvent(event);
    // Text width depends on both font and style, so either change measures again.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        FitTimeColumns();
}

// Parts map to columns in order: "Size=Size" gives name Size and text Size, a part without '=' is
// both, and parts beyond kColumnCount are dropped; columns without a part keep their old header
// text.
void CFileListUI::SetColumns(const QString& columns) {
    columns_ = columns;
    names_.clear();
    int column = 0;
    for (const QString& part : columns.split('|')) {
        if (column >= CFileListModel::kColumnCount) break;
        const int eq = part.indexOf('=');
        names_ << (eq < 0 ? part : part.left(eq));
        model_->SetHeaderText(column, eq < 0 ? part : part.mid(eq + 1));
        ++column;
    }
}

QString CFileListUI::ColumnName(int column) const {
    return column >= 0 && column < names_.size() ? names_[column] : QString();
}

// E.g. "FileName" finds column 1 in the default list; an unknown name changes nothing and returns
// false.
bool CFileListUI::SetItemText(const QString& name, const QString& text) {
    const int column = names_.indexOf(name);
    if (column < 0) return false;
    model_->SetHeaderText(column, text);
    return true;
}

int CFileListUI::CurrentRow() const {
    const QModelIndex current = currentIndex();
    return current.isValid() ? current.row() : -1;
}

void CFileListUI::SelectRow(int row) {
    // Out of range clears the current index; otherwise the whole row is selected through its name
    // cell and scrolled into view.
    if (row < 0 || row >= model_->Rows()) {
        setCurrentIndex(QModelIndex());
        return;
    }
    const QModelIndex index = model_->index(row, CFileListModel::kName);
    selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(index);
}

void CFileListUI::keyPressEvent(QKeyEvent* event) {
    // Space checks or clears the current row wherever the focus cell is.
    if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier) {
        const int row = CurrentRow();
        if (row >= 0) {
            const QModelIndex box = model_->index(row, CFileListModel::kCheck);
            const bool checked = box.data(Qt::CheckStateRole).toInt() == Qt::Checked;
            model_->setData(box, checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
        }
        event->accept();
        return;
    }
    QTreeView::keyPressEvent(event);
}

}  // namespace keldrin
