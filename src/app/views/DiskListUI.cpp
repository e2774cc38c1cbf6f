/*
 * Sets up the disk list's three columns, with only the name column stretching, and stores a row's
 * target as a pointer-sized integer in the tag role.
 */
#include "app/views/DiskListUI.h"

#include <QHeaderView>

namespace keldrin {

CDiskListUI::CDiskListUI(QWidget* parent) : QTreeWidget(parent) {
    setColumnCount(3);
    setHeaderLabels({"Media Name", "Type", "Size"});
    setRootIsDecorated(true);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(0, QHeaderView::Stretch);
    header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
}

// A row with children is a disk or group row, so it yields null whatever its tag holds; otherwise
// the integer is cast back to the pointer SetTarget stored.
ScanTarget* CDiskListUI::TargetOf(const QTreeWidgetItem* row) {
    if (!row || row->childCount() > 0) return nullptr;
    return reinterpret_cast<ScanTarget*>(row->data(0, kTagRole).value<quintptr>());
}

void CDiskListUI::SetTarget(QTreeWidgetItem* row, ScanTarget* target) {
    row->setData(0, kTagRole, QVariant::fromValue(reinterpret_cast<quintptr>(target)));
}

}  // namespace keldrin
