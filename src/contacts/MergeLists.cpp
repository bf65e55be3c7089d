/*
 * Merges contact lists in the store and supplies the checks, drop-down position, columns and
 * messages that surround the merge. A choice is first checked, with any problem turned into text;
 * the run then settles the target, copies from each source in order and deletes the sources if
 * asked. The run reports through its result, which also supplies the closing message. The
 * functions here share no changing state, only a constant table of texts.
 */
#include "contacts/MergeLists.h"

#include "contacts/ListsModel.h"
#include "platform/Ascii.h"
#include "store/Contacts.h"
#include "ui/Guarded.h"

#include <QSet>

namespace qvnt {

namespace {

// The keys must match the literals passed to T below, and the %1 and %2 marks must stay in the
// texts, because the message functions fill them with arg().
constexpr TFormText kTexts[] = {
    {"TfmMergeLists.Caption", "Merge lists"},
    {"TfmMergeLists.lblIntro.Caption", "Tick the lists to merge. Every column of every list is kept, matched by name."},
    {"TfmMergeLists.rbNewList.Caption", "Into a new list named:"},
    {"TfmMergeLists.rbIntoList.Caption", "Into one of the ticked lists:"},
    {"TfmMergeLists.ckLeaveOutDups.Caption", "Leave out duplicate addresses (each address once)"},
    {"TfmMergeLists.ckDeleteSources.Caption", "Delete the merged lists afterwards"},
    {"TfmMergeLists.btOK.Caption", "Merge"},
    {"TfmMergeLists.btCancel.Caption", "Cancel"},
    {"TfmMergeLists.SDefaultName", "Merged list"},
    {"TfmMergeLists.STooFew", "Tick at least two lists to merge."},
    {"TfmMergeLists.SNoName", "Give the new list a name."},
    {"TfmMergeLists.SNameTaken", "There is a list with that name already."},
    {"TfmMergeLists.SNoInto", "Choose which of the ticked lists to merge into."},
    {"TfmMergeLists.SAskDelete", "Once they are merged, delete %1?"},
    {"TfmMergeLists.SAskDeleteCampaigns", "These campaigns send to them and would no longer: %1."},
    {"TfmMergeLists.SCannotUndo", "This cannot be undone."},
    {"TfmMergeLists.SMerged", "%1 merged into \"%2\"."},
    {"TfmMergeLists.SLeftOut", "%1 whose address was there already were left out."},
    {"TfmMergeLists.SFailed", "The lists could not be merged: %1"},
    {"TfmMergeLists.SNeedTwo", "Merging needs at least two lists."},
};
constexpr TFormTextTable kTable{"TfmMergeLists", kTexts};

QString T(const char *key) { return kTable.Text(key); }

} // namespace

const TFormTextTable &MergeListsTexts() { return kTable; }

// The count is checked before the target, so one ticked list gives mpTooFew even when the name is
// blank too. The name is trimmed before both name checks: "  " counts as no name. With an empty
// `exists`, a taken name goes unnoticed here.
TMergeProblem CheckMergeChoice(int ticked, bool intoNewList, const QString &newName, const QString &intoListId,
                               const std::function<bool(const QString &)> &exists) {
    if (ticked < 2) return TMergeProblem::mpTooFew;
    if (intoNewList) {
        const QString name = newName.trimmed();
        if (name.isEmpty()) return TMergeProblem::mpNoName;
        if (exists && exists(name)) return TMergeProblem::mpNameTaken;
    } else if (intoListId.isEmpty()) {
        return TMergeProblem::mpNoInto;
    }
    return TMergeProblem::mpNone;
}

QString MergeProblemText(TMergeProblem problem) {
    switch (problem) {
    case TMergeProblem::mpNone: return {};
    case TMergeProblem::mpTooFew: return T("TfmMergeLists.STooFew");
    case TMergeProblem::mpNoName: return T("TfmMergeLists.SNoName");
    case TMergeProblem::mpNameTaken: return T("TfmMergeLists.SNameTaken");
    case TMergeProblem::mpNoInto: return T("TfmMergeLists.SNoInto");
    }
    // Reached only by a value outside the enumerators, since each case above returns.
    return {};
}

// With a, b, c ticked, a remembered b gives 1, while an id no longer ticked gives 0.
int MergeIntoIndex(const QStringList &tickedIds, const QString &remembered) {
    if (tickedIds.isEmpty()) return -1;
    const int i = int(tickedIds.indexOf(remembered));
    return i >= 0 ? i : 0;
}

// Ticked A, B, C with B as the target gives A, C, so the target is not copied into itself.
// IntoListID decides here but NewName decides in RunMergeLists, so exactly one of them must be
// filled.
QStringList MergeSourceIds(const TMergeChoice &choice) {
    if (choice.IntoListID.isEmpty()) return choice.ListIDs;
    QStringList ids;
    for (const QString &id : choice.ListIDs)
        if (id != choice.IntoListID) ids << id;
    return ids;
}

// Sources with Email, Name and EMAIL, City give Email, Name, City: the first spelling wins. If
// only the second list has an e-mail column set, EMAIL, the last loop turns it into Email, the
// name the new list really has. `emailCol` ends empty when no source has one.
QStringList MergeColumns(const TContactList_List &sources, QString &emailCol) {
    QStringList columns;
    QSet<QString> seen;
    emailCol.clear();
    for (const TContactList &l : sources) {
        if (emailCol.isEmpty() && !l.EmailAddrCol.isEmpty()) emailCol = l.EmailAddrCol;
        for (const QString &c : l.ListColsSL)
            if (!seen.contains(AsciiLower(c))) {
                seen.insert(AsciiLower(c));
                columns << c;
            }
    }
    // The e-mail column takes the spelling the new list has.
    for (const QString &c : columns)
        if (AsciiLower(c) == AsciiLower(emailCol)) emailCol = c;
    return columns;
}

// Each sentence is filled before it is joined on, so a list name containing %1 cannot catch the
// campaign names.
QString MergeDeleteQuestion(const QStringList &sourceNames, const QStringList &campaignNames) {
    QString text = T("TfmMergeLists.SAskDelete").arg(QuotedNameList(sourceNames));
    if (!campaignNames.isEmpty())
        text += QStringLiteral("\n\n") + T("TfmMergeLists.SAskDeleteCampaigns").arg(QuotedNameList(campaignNames));
    return text + QStringLiteral("\n\n") + T("TfmMergeLists.SCannotUndo");
}

TMergeResult RunMergeLists(const TMergeChoice &choice) {
    TMergeResult r;
    const QStringList sources = MergeSourceIds(choice);
    try {
        if (!choice.NewName.isEmpty()) {
            TContactList_List lists;
            for (const QString &id : sources) {
                TContactList l;
                if (GetContactList(id, l)) lists << l;
            }
            QString emailCol;
            const QStringList columns = MergeColumns(lists, emailCol);
            // The id goes into the result at once, so a later failure still tells the caller which
            // list was made.
            r.TargetID = CreateContactList(choice.NewName, columns);
            r.TargetName = choice.NewName;
            if (!emailCol.isEmpty()) SetListEmailColumn(r.TargetID, emailCol);
        } else {
            TContactList into;
            r.TargetID = choice.IntoListID;
            if (GetContactList(choice.IntoListID, into)) r.TargetName = into.ListName;
        }
        for (const QString &id : sources) {
            int skipped = 0;
            // The last argument is the option negated. `skipped` starts at 0 for each source and
            // is added up: 3 and then 2 left out give 5.
            r.Copied += CopyContactsToList(id, GetContactIds(id), r.TargetID, skipped, !choice.LeaveOutDuplicates);
            r.LeftOut += skipped;
        }
        // An exception from any copy jumps past this step, which is what keeps the sources when a
        // merge stops halfway.
        if (choice.DeleteSources)
            for (const QString &id : sources)
                if (id != r.TargetID) DeleteContactList(id);
    } catch (...) {
        // Nothing is rolled back: the counts cover the sources finished before the failure, and a
        // non-empty Error is the caller's sign of it.
        r.Error = CurrentExceptionText();
    }
    return r;
}

// Both values go in through one arg() call, so a % sequence in the count text or list name is not
// taken for a mark.
QString MergeDoneText(const TMergeResult &result) {
    QString text = T("TfmMergeLists.SMerged").arg(ContactCountText(result.Copied), result.TargetName);
    if (result.LeftOut > 0) text += QLatin1Char('\n') + T("TfmMergeLists.SLeftOut").arg(ContactCountText(result.LeftOut));
    return text;
}

} // namespace qvnt
