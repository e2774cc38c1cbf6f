// The disk list: a tree list of disks with their volumes and loaded images under them, columns
// "Media Name", "Type" and "Size". Rows carry a tag (the disk number of a disk row, the ScanTarget
// of a volume or image row) and user data ("ImageFile" on the image group row). Rows, icons and
// the tree-node bookkeeping come with the disk-list work; this is the control the layouts place
// and the windows find by name.
#pragma once

#include <QTreeWidget>

#include "app/windows/ScanTarget.h"

namespace keldrin {

class CDiskListUI : public QTreeWidget {
    Q_OBJECT
public:
    explicit CDiskListUI(QWidget* parent = nullptr);
    static constexpr int kTagRole = Qt::UserRole;
    static constexpr int kUserDataRole = Qt::UserRole + 1;
    static constexpr int kRowHeight = 30;

    // The target a volume or image row is tagged with; null for a disk or group row.
    static ScanTarget* TargetOf(const QTreeWidgetItem* row);
    static void SetTarget(QTreeWidgetItem* row, ScanTarget* target);
};

}  // namespace keldrin
