/*
 * Builds a one-column check-box tree whose top nodes come from the nodes property and whose child
 * nodes are added by the program. kStateRole keeps each box's last known state, so OnItemChanged
 * can tell a user's click from a text or icon change. SetState writes that role and the box with
 * updating_ raised, so the itemChanged it causes is ignored. A user change spreads down through
 * SetDescendants and up through UpdateAncestors before the notification, while SetNodeState
 * applies only the upward rule.
 */
#include "app/views/FileTreeUI.h"

namespace keldrin {

CFileTreeUI::CFileTreeUI(QWidget* parent) : QTreeWidget(parent) {
    setColumnCount(1);
    setHeaderHidden(true);
    setRootIsDecorated(true);
    setUniformRowHeights(true);
    // itemChanged fires for any change to an item's data, the box included, so OnItemChanged must
    // filter.
    connect(this, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
        if (column == 0) OnItemChanged(item);
    });
    connect(this, &QTreeWidget::itemExpanded, this,
            [this](QTreeWidgetItem*) { emit Notification("itemexpand", 1); });
    connect(this, &QTreeWidget::itemCollapsed, this,
            [this](QTreeWidgetItem*) { emit Notification("itemexpand", 0); });
}

// lastChecked_ is dropped before clear() deletes the items it may point to; empty parts are
// skipped, and "NodePhoto=Photo" gives a node named NodePhoto showing Photo.
void CFileTreeUI::SetNodes(const QString& nodes) {
    nodes_ = nodes;
    lastChecked_ = nullptr;
    clear();
    for (const QString& part : nodes.split('|', Qt::SkipEmptyParts)) {
        const int eq = part.indexOf('=');
        const QString name = eq < 0 ? part : part.left(eq);
        auto* item = new QTreeWidgetItem(QStringList(eq < 0 ? part : part.mid(eq + 1)));
        item->setData(0, kNameRole, name);
        item->setData(0, kStateRole, int(Qt::Unchecked));
        // Auto tristate is removed so that Qt does not set parent boxes itself; UpdateAncestors
        // does that by its own rule.
        item->setFlags((item->flags() | Qt::ItemIsUserCheckable) & ~Qt::ItemIsAutoTristate);
        item->setCheckState(0, Qt::Unchecked);
        addTopLevelItem(item);
    }
}

QTreeWidgetItem* CFileTreeUI::FindNode(const QString& name) const {
    for (int i = 0; i < topLevelItemCount(); ++i)
        if (topLevelItem(i)->data(0, kNameRole).toString() == name) return topLevelItem(i);
    return nullptr;
}

QTreeWidgetItem* CFileTreeUI::AddChildNode(QTreeWidgetItem* parent, const QString& text,
                                           const QIcon& icon, const QString& userData, int tag) {
    auto* item = new QTreeWidgetItem(QStringList(text));
    item->setIcon(0, icon);
    item->setData(0, kUserDataRole, userData);
    item->setData(0, kTagRole, tag);
    item->setData(0, kStateRole, int(Qt::Unchecked));
    item->setFlags((item->flags() | Qt::ItemIsUserCheckable) & ~Qt::ItemIsAutoTristate);
    item->setCheckState(0, Qt::Unchecked);
    parent->addChild(item);
    return item;
}

// lastChecked_ may be one of the children about to be deleted, so it is cleared first; each type
// node is then cleared without a notification.
void CFileTreeUI::RemoveChildNodes() {
    lastChecked_ = nullptr;
    for (int i = 0; i < topLevelItemCount(); ++i) {
        QTreeWidgetItem* node = topLevelItem(i);
        qDeleteAll(node->takeChildren());
        SetState(node, Qt::Unchecked);
    }
}

// Null and nodes without a tag, such as the type nodes, give -1.
int CFileTreeUI::TagOf(const QTreeWidgetItem* node) {
    const QVariant tag = node ? node->data(0, kTagRole) : QVariant();
    return tag.isValid() ? tag.toInt() : -1;
}

void CFileTreeUI::SetState(QTreeWidgetItem* node, Qt::CheckState state) {
    // Changes made here are never taken for a click.
    ++updating_;
    node->setData(0, kStateRole, int(state));
    // The box is set only when it differs, so an equal state raises no itemChanged.
    if (node->checkState(0) != state) node->setCheckState(0, state);
    --updating_;
}

// Depth first: every node below gets the same state, each set without notifying.
void CFileTreeUI::SetDescendants(QTreeWidgetItem* node, Qt::CheckState state) {
    for (int i = 0; i < node->childCount(); ++i) {
        SetState(node->child(i), state);
        SetDescendants(node->child(i), state);
    }
}

void CFileTreeUI::UpdateAncestors(QTreeWidgetItem* node) {
    // A parent is checked when it has children and all are checked, half selected when any child
    // is not clear, else clear; e.g. one checked and one clear child give PartiallyChecked, and
    // each level reads the level below as just updated.
    for (QTreeWidgetItem* parent = node->parent(); parent; parent = parent->parent()) {
        int checked = 0;
        bool some = false;
        for (int i = 0; i < parent->childCount(); ++i) {
            const Qt::CheckState s = parent->child(i)->checkState(0);
            checked += s == Qt::Checked ? 1 : 0;
            some |= s != Qt::Unchecked;
        }
        SetState(parent, checked == parent->childCount() && checked > 0
                             ? Qt::Checked
                             : (some ? Qt::PartiallyChecked : Qt::Unchecked));
    }
}

void CFileTreeUI::SetNodeState(QTreeWidgetItem* node, Qt::CheckState state) {
    if (!node) return;
    SetState(node, state);
    UpdateAncestors(node);
}

void CFileTreeUI::OnItemChanged(QTreeWidgetItem* item) {
    if (updating_ > 0) return;
    // before is the state SetState last wrote; a change of text or icon leaves the box equal to
    // it.
    const auto before = static_cast<Qt::CheckState>(item->data(0, kStateRole).toInt());
    Qt::CheckState state = item->checkState(0);
    if (state == before) return;  // a text or icon change, or a box the program set
    // A click never leaves a box half selected: that state only follows from the children.
    if (state == Qt::PartiallyChecked) state = Qt::Checked;
    SetState(item, state);
    SetDescendants(item, state);
    UpdateAncestors(item);
    // Set only on a user click, before the notification, so a handler can read it through
    // LastChecked().
    lastChecked_ = item;
    emit Notification("checkboxselectchanged", 0);
}

bool CFileTreeUI::SetItemText(const QString& name, const QString& text) {
    // Only top-level nodes carry names, so only they can be renamed.
    QTreeWidgetItem* node = FindNode(name);
    if (!node) return false;
    node->setText(0, text);
    return true;
}

}  // namespace keldrin
