// The result list "FileList": a tree view over CFileListModel with uniform rows, a narrow check
// column and one column per header name of its "columns" property
// ("CheckAll=|FileName=File Name|Size=Size|..."). Header texts are named items, so language
// sections rename them. It notifies "headerclick" (wParam: the column), "list_check_click"
// (wParam: the row the user checked or cleared) and "itemselect" (wParam: the current row).
#pragma once

#include <QStringList>
#include <QTreeView>

#include "app/views/FileListModel.h"
#include "ui/NamedItems.h"

namespace keldrin {

class CFileListUI : public QTreeView, public ui::INamedItems {
    Q_OBJECT
    Q_PROPERTY(QString columns READ Columns WRITE SetColumns)
public:
    explicit CFileListUI(QWidget* parent = nullptr);

    CFileListModel* Model() const { return model_; }
    QString Columns() const { return columns_; }
    void SetColumns(const QString& columns);
    // The header name of a column ("FileName", "Size", ...); empty when out of range.
    QString ColumnName(int column) const;
    int ColumnOf(const QString& name) const { return names_.indexOf(name); }
    int CurrentRow() const;
    void SelectRow(int row);

    bool SetItemText(const QString& name, const QString& text) override;
    bool HasItem(const QString& name) const override { return names_.contains(name); }

signals:
    void Notification(const QString& type, qint64 wParam);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Widens the time columns to a whole "yyyy-MM-dd hh:mm:ss" in the current font.
    void FitTimeColumns();

    CFileListModel* model_;
    QString columns_;
    QStringList names_;
};

}  // namespace keldrin
