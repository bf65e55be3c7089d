#pragma once
// Merging lists without widgets: the dialog's checks in their fixed order,
// the drop-down of ticked lists, the new list's columns, and the merge
// itself (copies first, deletions only after every copy succeeded).
#include "store/ContactLists.h"
#include "ui/FormTexts.h"

#include <QString>
#include <QStringList>
#include <functional>

namespace qvnt {

// The texts of the merge dialog ("TfmMergeLists." keys).
const TFormTextTable &MergeListsTexts();

struct TMergeChoice {
    QStringList ListIDs;   // the ticked lists, in the order shown
    QString NewName;       // trimmed; empty when merging into a ticked list
    QString IntoListID;    // empty when merging into a new list
    bool LeaveOutDuplicates = true;
    bool DeleteSources = false;
};

enum class TMergeProblem { mpNone, mpTooFew, mpNoName, mpNameTaken, mpNoInto };
// The first failing check of "Merge"; `exists` may be empty.
TMergeProblem CheckMergeChoice(int ticked, bool intoNewList, const QString &newName, const QString &intoListId,
                               const std::function<bool(const QString &)> &exists);
// The message of a problem; empty for mpNone.
QString MergeProblemText(TMergeProblem problem);
// The entry of the refilled "into" drop-down: the remembered id when it is
// still ticked, else the first; -1 when nothing is ticked.
int MergeIntoIndex(const QStringList &tickedIds, const QString &remembered);

// The lists the merge copies from: every ticked list for a new list, else
// the ticked ones other than the target, in order.
QStringList MergeSourceIds(const TMergeChoice &choice);
// A new list's columns: each source's columns in order, a name added when no
// column of that name (ignoring case) is there yet. `emailCol` becomes the
// e-mail column of the first source that has one.
QStringList MergeColumns(const TContactList_List &sources, QString &emailCol);

// "Once they are merged, delete ...?" with the campaigns that send to them.
QString MergeDeleteQuestion(const QStringList &sourceNames, const QStringList &campaignNames);

struct TMergeResult {
    QString TargetID;   // empty when no target was made
    QString TargetName;
    int Copied = 0;
    int LeftOut = 0;
    QString Error;      // why it stopped; what was written before stays
};
// Runs the merge: makes the new list (or takes the chosen one), copies each
// source in order, then deletes the sources when asked. A failure stops it
// where it is: sources are deleted only after every copy succeeded.
TMergeResult RunMergeLists(const TMergeChoice &choice);
// The closing message of a merge that did not fail.
QString MergeDoneText(const TMergeResult &result);

} // namespace qvnt
