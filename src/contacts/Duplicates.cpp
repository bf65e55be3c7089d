/*
 * Groups contact rows that share an address key, works out what each group's chosen action does,
 * and words the result for the dialog. FindDuplicates builds the groups; the action and Keep, an
 * index into the group's rows, then decide the outcome. KeptValues is the single place where
 * merging is worked out: the preview cells, the test for a change and the collected updates all go
 * through it, so what is shown is also what is handed over for saving. Nothing here writes to the
 * store.
 */
#include "contacts/Duplicates.h"

#include "contacts/ListsModel.h"
#include "store/Address.h"
#include "store/Lang.h"

#include <QHash>

namespace qvnt {

namespace {

constexpr TFormText kTexts[] = {
    {"TfmDuplicates.Caption", "Check duplicates"},
    {"TfmDuplicates.lblHint.Caption",
     "Each address with more than one row is one line, showing the contact as it will be. By default its first row "
     "is kept and its empty fields filled from the others. Double-click a row to keep that one instead."},
    {"TfmDuplicates.lblAction.Caption", "For the selected addresses:"},
    {"TfmDuplicates.cbAction.Items",
     "Keep one, fill its empty fields from the others\nKeep one as it is\nKeep all"},
    {"TfmDuplicates.btApplySelected.Caption", "Apply"},
    {"TfmDuplicates.btApplyAll.Caption", "Apply to all"},
    {"TfmDuplicates.btCleanUp.Caption", "Clean up"},
    {"TfmDuplicates.btCancel.Caption", "Cancel"},
    {"TfmDuplicates.SColAddress", "Address"},
    {"TfmDuplicates.SColWhat", "What happens"},
    {"TfmDuplicates.SGroupAddress", "%1  (%2 rows)"},
    {"TfmDuplicates.SActMerge", "Keep one, fill in its empty fields"},
    {"TfmDuplicates.SActKeepOne", "Keep one as it is"},
    {"TfmDuplicates.SActKeepAll", "Keep all"},
    {"TfmDuplicates.SKept", "Kept"},
    {"TfmDuplicates.SKeptFilled", "Kept, empty fields filled in"},
    {"TfmDuplicates.SDeleted", "Deleted"},
    {"TfmDuplicates.SSummary",
     "Rows with a duplicate address: %1     Addresses with more than one row: %2     Contacts in the list: %3"},
    {"TfmDuplicates.SRowOne", "%1 row"},
    {"TfmDuplicates.SRowMany", "%1 rows"},
    {"TfmDuplicates.SNothingChanges", "With these choices nothing changes."},
    {"TfmDuplicates.SAskDelete", "In the list \"%1\": delete %2?"},
    {"TfmDuplicates.SAskDeleteFill", "In the list \"%1\": delete %2 and fill in the empty fields of %3?"},
    {"TfmDuplicates.SCannotUndo", "This cannot be undone."},
};
constexpr TFormTextTable kTable{"TfmDuplicates", kTexts};

QString T(const char *key) { return kTable.Text(key); }

// A field holding nothing but blanks counts as empty, both as a gap to fill and as a source that
// is passed over.
bool Blank(const QString &s) { return TrimBlanks(s).isEmpty(); }

} // namespace

const TFormTextTable &DuplicatesTexts() { return kTable; }

QStringList TDupGroup::KeptValues() const {
    if (Keep < 0 || Keep >= Rows.size()) return {};
    QStringList values = Rows[Keep].Values;
    if (Action != TDupAction::daMerge) return values;
    for (int i = 0; i < values.size(); ++i) {
        if (!Blank(values[i])) continue;
        for (int r = 0; r < Rows.size(); ++r) {
            if (r == Keep || i >= Rows[r].Values.size()) continue;
            if (!Blank(Rows[r].Values[i])) {
                values[i] = Rows[r].Values[i];
                break;
            }
        }
    }
    return values;
}

bool TDupGroup::KeptChanges() const {
    if (Action != TDupAction::daMerge || Keep < 0 || Keep >= Rows.size()) return false;
    // A merge that found nothing to fill compares equal, so it causes no update and is shown as
    // plainly kept.
    return KeptValues() != Rows[Keep].Values;
}

QList<int> TDupGroup::DeletedIDs() const {
    QList<int> ids;
    if (Action == TDupAction::daKeepAll) return ids;
    for (int r = 0; r < Rows.size(); ++r)
        if (r != Keep) ids << Rows[r].ID;
    return ids;
}

// Counts the rows beyond the first of each group, whatever its action: groups of 3 and 2 rows give
// 3.
int TDupGroups::DuplicateRows() const {
    int n = 0;
    for (const TDupGroup &g : Groups) n += int(g.Rows.size()) - 1;
    return n;
}

// Changes the action only; the row picked in each group stays picked.
void TDupGroups::SetAll(TDupAction action) {
    for (TDupGroup &g : Groups) g.Action = action;
}

TDupGroups FindDuplicates(const QList<TDupRow> &rows, int emailCol) {
    TDupGroups result;
    if (emailCol < 0) return result;
    QHash<QString, QList<int>> byKey;
    // QHash has no dependable order, so the keys are also listed as they first appear; the groups
    // follow that order and their rows that of the list.
    QStringList order;
    for (int i = 0; i < rows.size(); ++i) {
        if (emailCol >= rows[i].Values.size()) continue;
        const QString key = AddressKey(rows[i].Values[emailCol]);
        // Rows that give no key are left out, since otherwise all contacts without an address
        // would form one group.
        if (key.isEmpty()) continue;
        auto it = byKey.find(key);
        if (it == byKey.end()) {
            it = byKey.insert(key, {});
            order << key;
        }
        it->append(i);
    }
    for (const QString &key : order) {
        const QList<int> &members = byKey[key];
        // An address with a single row is no duplicate, so each group made here has at least two
        // rows.
        if (members.size() < 2) continue;
        TDupGroup g;
        g.Key = key;
        for (int i : members) g.Rows << rows[i];
        result.Groups.push_back(std::move(g));
    }
    return result;
}

// The kept row appears at most in updates and the others only in deletions, so the two lists do
// not overlap. Rows 7, 8 and 9 merged into 7 give the deletions 8 and 9, and an update of 7 only
// if a field was filled; the update carries the full value list.
void CollectDuplicateChanges(const TDupGroups &groups, QList<TDupRow> &updates, QList<int> &deletions) {
    updates.clear();
    deletions.clear();
    for (const TDupGroup &g : groups.Groups) {
        if (g.Action == TDupAction::daKeepAll) continue;
        if (g.KeptChanges()) updates << TDupRow{g.Rows[g.Keep].ID, g.KeptValues()};
        deletions << g.DeletedIDs();
    }
}

QString RowCountText(long long count) {
    return T(IsSingularCount(count) ? "TfmDuplicates.SRowOne" : "TfmDuplicates.SRowMany").arg(FormatCount(count));
}

QString DupActionCaption(TDupAction action) {
    switch (action) {
    case TDupAction::daMerge: return T("TfmDuplicates.SActMerge");
    case TDupAction::daKeepOne: return T("TfmDuplicates.SActKeepOne");
    case TDupAction::daKeepAll: return T("TfmDuplicates.SActKeepAll");
    }
    // Reached only by a value outside the enum, as the cases cover the three actions used here.
    return {};
}

// A negative row means the group's own line, others index its rows. Columns 0 and 1 are the
// address and the action, so the contact's fields start at 2: column 4 shows value 2, or nothing
// if the row is shorter.
QString DupCellText(const TDupGroup &group, int row, int column) {
    if (row < 0) {
        // Both texts go in with one arg call; chained calls would treat a %2 inside the address as
        // a place to fill.
        if (column == 0) return T("TfmDuplicates.SGroupAddress").arg(group.Key, QString::number(group.Rows.size()));
        if (column == 1) return DupActionCaption(group.Action);
        // The group line previews the merged contact, while the row lines below show the values as
        // they are stored.
        const QStringList kept = group.KeptValues();
        return column - 2 < kept.size() ? kept[column - 2] : QString();
    }
    if (row >= group.Rows.size()) return {};
    if (column == 0) return {};
    if (column == 1) {
        if (group.Action == TDupAction::daKeepAll) return T("TfmDuplicates.SKept");
        if (row != group.Keep) return T("TfmDuplicates.SDeleted");
        return T(group.KeptChanges() ? "TfmDuplicates.SKeptFilled" : "TfmDuplicates.SKept");
    }
    const QStringList &values = group.Rows[row].Values;
    return column - 2 < values.size() ? values[column - 2] : QString();
}

QString DupSummaryText(const TDupGroups &groups, int contacts) {
    return T("TfmDuplicates.SSummary")
        .arg(FormatCount(groups.DuplicateRows()), FormatCount(groups.Count()), FormatCount(contacts));
}

QString DupCleanUpQuestion(const QString &listName, int deleted, int updated) {
    // An empty text means there is nothing to ask. With 3 deletions and no updates the short
    // question is used; one update or more selects the text that also names the filled rows.
    if (deleted == 0 && updated == 0) return {};
    const QString ask = updated == 0
                            ? T("TfmDuplicates.SAskDelete").arg(listName, RowCountText(deleted))
                            : T("TfmDuplicates.SAskDeleteFill").arg(listName, RowCountText(deleted), RowCountText(updated));
    return ask + QStringLiteral("\n\n") + T("TfmDuplicates.SCannotUndo");
}

} // namespace qvnt
