// The type tree of the results: one check-box node per file type, named after the layout's
// "nodes" property ("NodePhoto=Photo|NodeAudio=Audio|..."), with extension nodes below them.
// Nodes are found and renamed by name like controls (INamedItems).
//
// A box the user sets sets every box below it, and the boxes above follow: checked when all
// their children are, half selected when some are (or are half), clear when none. Then
// "checkboxselectchanged" is notified (LastChecked() is the node); expanding or collapsing a node
// notifies "itemexpand". Boxes set by the program notify nothing.
#pragma once

#include <QTreeWidget>

#include "ui/NamedItems.h"

namespace keldrin {

class CFileTreeUI : public QTreeWidget, public ui::INamedItems {
    Q_OBJECT
    Q_PROPERTY(QString nodes READ Nodes WRITE SetNodes)
public:
    static constexpr int kNameRole = Qt::UserRole + 1;
    static constexpr int kUserDataRole = Qt::UserRole + 2;
    static constexpr int kTagRole = Qt::UserRole + 3;    // an extension node's group number
    static constexpr int kStateRole = Qt::UserRole + 4;  // the box state last seen

    explicit CFileTreeUI(QWidget* parent = nullptr);

    QString Nodes() const { return nodes_; }
    // Replaces the top-level nodes by the list "name=text|name=text|...".
    void SetNodes(const QString& nodes);
    QTreeWidgetItem* FindNode(const QString& name) const;

    // An extension node under a type node; tag is its group number.
    QTreeWidgetItem* AddChildNode(QTreeWidgetItem* parent, const QString& text, const QIcon& icon,
                                  const QString& userData, int tag);
    // Removes every node below the type nodes.
    void RemoveChildNodes();
    // Sets a box without notifying; the boxes above follow the ancestor rule.
    void SetNodeState(QTreeWidgetItem* node, Qt::CheckState state);
    QTreeWidgetItem* LastChecked() const { return lastChecked_; }
    static int TagOf(const QTreeWidgetItem* node);

    bool SetItemText(const QString& name, const QString& text) override;
    bool HasItem(const QString& name) const override { return FindNode(name) != nullptr; }

signals:
    void Notification(const QString& type, qint64 wParam);

private:
    void OnItemChanged(QTreeWidgetItem* item);
    void SetState(QTreeWidgetItem* node, Qt::CheckState state);
    void SetDescendants(QTreeWidgetItem* node, Qt::CheckState state);
    void UpdateAncestors(QTreeWidgetItem* node);

    QString nodes_;
    QTreeWidgetItem* lastChecked_ = nullptr;
    int updating_ = 0;  // boxes being set by the program
};

}  // namespace keldrin
