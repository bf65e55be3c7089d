#pragma once
// The duplicate finder without widgets: the rows of one list that share an
// address, grouped by their match key in order of first appearance, with
// what happens to each row, and the writes that follow from the choices.
#include "store/ImportTypes.h"
#include "ui/FormTexts.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <vector>

namespace qvnt {

// The texts of the duplicates dialog ("TfmDuplicates." keys).
const TFormTextTable &DuplicatesTexts();

enum class TDupAction {
    daMerge,   // keep one row, fill its empty fields from the others, delete the others
    daKeepOne, // keep one row as it is, delete the others
    daKeepAll, // change nothing
};

struct TDupGroup {
    QString Key;         // the match key its rows share
    QList<TDupRow> Rows; // in reading order (ascending id)
    int Keep = 0;        // index into Rows of the row that stays
    TDupAction Action = TDupAction::daMerge;

    // The values the kept row will have. With daMerge every field that is
    // blank after trimming takes the first non-blank value at that position
    // of the other rows, in group order, copied as it stands.
    QStringList KeptValues() const;
    // Whether applying the group rewrites the kept row.
    bool KeptChanges() const;
    // The rows the group deletes, in row order; none for daKeepAll.
    QList<int> DeletedIDs() const;
};

struct TDupGroups {
    std::vector<TDupGroup> Groups;

    int Count() const { return int(Groups.size()); }
    bool Empty() const { return Groups.empty(); }
    // The rows that are repeats: the sum of each group's rows minus one.
    int DuplicateRows() const;
    void SetAll(TDupAction action);
};

// One pass over the rows: groups every key (AddressKey of the value at
// `emailCol`) held by two rows or more. A column below 0 gives no groups;
// rows whose key is empty never group.
TDupGroups FindDuplicates(const QList<TDupRow> &rows, int emailCol);
// The kept rows to rewrite (id and new values) and the ids to delete.
void CollectDuplicateChanges(const TDupGroups &groups, QList<TDupRow> &updates, QList<int> &deletions);

// "1 row" / "1,234 rows" by the active language's plural rule.
QString RowCountText(long long count);
QString DupActionCaption(TDupAction action);
// Cell texts of the review grid: column 0 the address, 1 what happens,
// 2 and on the list's columns. `row` -1 is the group's own line.
QString DupCellText(const TDupGroup &group, int row, int column);
// The bold summary line above the grid.
QString DupSummaryText(const TDupGroups &groups, int contacts);
// The confirmation of "Clean up"; empty when the choices change nothing.
QString DupCleanUpQuestion(const QString &listName, int deleted, int updated);

} // namespace qvnt
