#pragma once
// The review of duplicate addresses: one line per address showing the
// contact as it will be, its rows beneath with what happens to each. The
// dialog changes the groups' kept row and action in place; nothing is
// written before the user confirms "Clean up".
#include "contacts/Duplicates.h"

#include <QAbstractItemModel>
#include <QDialog>

class QComboBox;
class QLabel;
class QTreeView;

namespace qvnt {

// Group lines at the top level, their rows as children; every cell from the
// groups on demand.
class TDupItemModel final : public QAbstractItemModel {
    Q_OBJECT
public:
    TDupItemModel(TDupGroups &groups, const QStringList &columns, QObject *parent = nullptr);
    // The group and row of an index (row -1 on a group line).
    int GroupOf(const QModelIndex &index) const;
    int RowOf(const QModelIndex &index) const;
    void Changed();

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    TDupGroups &FGroups;
    QStringList FColumns;
};

class TfmDuplicates final : public QDialog {
    Q_OBJECT
public:
    TfmDuplicates(QWidget *parent, const QString &listName, const QStringList &columns, TDupGroups &groups,
                  int contacts);
    // The action chosen in the drop-down.
    TDupAction ChosenAction() const;
    void ApplySelected();
    void ApplyAll();
    // Keeps the row behind a row line (a "Keep all" group becomes a merge).
    void KeepRow(const QModelIndex &index);
    void CleanUp();
    // Keeps the size the user gave the dialog for its next opening.
    void done(int result) override;

protected:
    void changeEvent(QEvent *event) override;

private:
    void Retranslate();
    void FitColumns();

    TDupGroups &FGroups;
    QString FListName;
    int FContacts;
    TDupItemModel *FModel;
    QLabel *stSummary;
    QTreeView *vstDup;
    QComboBox *cbAction;
};

// Shows the review modally; true when the user confirmed the clean-up.
bool ReviewDuplicates(QWidget *parent, const QString &listName, const QStringList &columns, TDupGroups &groups,
                      int contacts);

} // namespace qvnt
