#pragma once
// The review of duplicate addresses: one line per address showing the
// contact as it will be, its rows beneath with what happens to each. The
// dialog changes the groups' kept row and action in place; nothing is
// written before the user confirms "Clean up".
#include "contacts/Duplicates.h"

#include <QAbstractTableModel>

#include <vector>
#include <QDialog>

class QComboBox;
class QLabel;
class QTreeView;

namespace qvnt {

// One flat list of lines: each group's line followed, while the group is
// open, by a line per row. Lines are found from the groups on demand (a
// first line per group, searched by halves), so 50,000 groups open at once
// cost no item and no persistent index per line.
class TDupItemModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    TDupItemModel(TDupGroups &groups, const QStringList &columns, QObject *parent = nullptr);
    // The group and row of a line (row -1 on a group line).
    int GroupOf(const QModelIndex &index) const;
    int RowOf(const QModelIndex &index) const;
    // The line of a group, or of one of its rows.
    QModelIndex LineOf(int group, int row = -1, int column = 0) const;
    bool IsOpen(int group) const;
    // Opens a closed group, closes an open one.
    void Toggle(int group);
    // The groups' choices changed: every line is drawn again.
    void Changed();

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    void Place(); // the first line of every group
    TDupGroups &FGroups;
    QStringList FColumns;
    std::vector<int> FStart;
    std::vector<char> FOpen;
    int FLines = 0;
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
