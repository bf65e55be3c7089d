/*
 * Works out the import wizard's page order, button texts and column names from plain values,
 * without keeping state between calls. The page functions all start from WizardRoute, so a change
 * to a route reaches the Back and Next targets and the step count together. The column functions
 * work on each column's target name and compare names without regard to case, mostly trimmed too.
 * Some of them rewrite ColumnNewName in place, so the ones called later see the new targets.
 */
#include "contacts/import/ImportWizardRules.h"

#include "contacts/import/ImportEngine.h"
#include "platform/Ascii.h"
#include "store/Lang.h"

namespace qvnt {

QList<int> WizardRoute(TListCreateMethod method) {
    switch (method) {
    case TListCreateMethod::lcmFromExistingList: return {kPageMethod, kPageExistingList, kPageColumns, kPageProgress};
    case TListCreateMethod::lcmFromEmptyList: return {kPageMethod, kPageCustomList, kPageProgress};
    case TListCreateMethod::lcmFromDataFile:
    // Adding to a list takes its rows from a source just as a new list from a data file does, so
    // both share the route below.
    case TListCreateMethod::lcmAddToList: break;
    }
    return {kPageMethod, kPageSource, kPageColumns, kPageProgress};
}

int PreviousPage(TListCreateMethod method, int page) {
    const QList<int> route = WizardRoute(method);
    const qsizetype i = route.indexOf(page);
    // Covers the first page (index 0) and a page that is not on this route (index -1) alike.
    return i > 0 ? route[i - 1] : -1;
}

int NextPage(TListCreateMethod method, int page) {
    const QList<int> route = WizardRoute(method);
    const qsizetype i = route.indexOf(page);
    return i >= 0 && i + 1 < route.size() ? route[i + 1] : -1;
}

TWizardButtons WizardButtons(TListCreateMethod method, int page, bool listCreated) {
    const QList<int> route = WizardRoute(method);
    const qsizetype at = route.indexOf(page);
    TWizardButtons b;
    // Once the list exists there is no way back to the pages that defined it.
    b.BackEnabled = !listCreated && at > 0;
    // The progress page is not counted as a step: the data file route has four pages, so its
    // columns page at index 2 shows "Step 3 / 3". A page off the route gets no step text.
    if (page != kPageProgress && at >= 0)
        b.StepText = Tr("ImportWizard.SStep", "Step %1 / %2").arg(at + 1).arg(route.size() - 1);
    b.NextText = page == kPageProgress ? Tr("ImportWizard.SStart", "Start") : Tr("ImportWizard.SNext", "Next >");
    b.CancelText = listCreated && page == kPageProgress ? Tr("ImportWizard.SClose", "Close")
                                                        : Tr("ImportWizard.SCancel", "Cancel");
    return b;
}

// The source name decides, not an earlier rename: "Id" becomes "Id_", replacing whatever
// ColumnNewName held.
void RenameIdColumns(TDataImportWizardColList &cols) {
    for (TDataImportWizard_Col &c : cols)
        if (c.ImportColumn && AsciiSameText(c.ColumnName, QStringLiteral("ID"))) c.ColumnNewName = c.ColumnName + u'_';
}

void MatchTargetColumnCase(TDataImportWizardColList &cols, const QStringList &listColumns) {
    for (TDataImportWizard_Col &c : cols) {
        // Taken once before the inner loop, so if several list columns match, the last one gives
        // the spelling.
        const QString target = TargetColumnName(c);
        for (const QString &l : listColumns)
            if (AsciiSameText(TrimBlanks(target), TrimBlanks(l)) && target != l) c.ColumnNewName = l;
    }
}

QStringList EmailColumnChoices(const TDataImportWizardColList &cols) { return GetSelectedCols(cols); }

// With targets "Email", "Name" and "email" the result is "Email".
QString RepeatedTargetName(const TDataImportWizardColList &cols) {
    const QStringList names = GetSelectedCols(cols);
    for (int i = 0; i < names.size(); ++i)
        for (int j = i + 1; j < names.size(); ++j)
            if (AsciiSameText(TrimBlanks(names[i]), TrimBlanks(names[j]))) return names[i];
    return QString();
}

// The sample's hits are indexed by source column, while the choice is made among checked columns
// only, so both lists are rebuilt in step. With hits 0, 5, 2 and the first column unchecked, the
// names of the other two go with hits 5, 2. A column the sample does not reach counts as 0.
QString GuessImportEmailColumn(const TDataImportWizardColList &cols, const TAddressSample &sourceSample) {
    QStringList names;
    TAddressSample sample;
    sample.Rows = sourceSample.Rows;
    for (int i = 0; i < cols.size(); ++i) {
        if (!cols[i].ImportColumn) continue;
        names << TargetColumnName(cols[i]);
        sample.Hits.push_back(i < int(sourceSample.Hits.size()) ? sourceSample.Hits[i] : 0);
    }
    const int at = ChooseEmailColumn(names, sample);
    return at >= 0 && at < names.size() ? names[at] : QString();
}

void RenameChosenToListEmail(TDataImportWizardColList &cols, const QString &chosen, const QString &listEmailColumn) {
    if (chosen.isEmpty() || listEmailColumn.isEmpty()) return;
    for (TDataImportWizard_Col &c : cols)
        if (c.ImportColumn && AsciiSameText(TargetColumnName(c), chosen)) {
            c.ColumnNewName = listEmailColumn;
            // Stops at the first match, so that two columns are not both given the list's e-mail
            // name.
            return;
        }
}

// Names are checked against the list, not against each other: two checked columns with the same
// new target both come back. RepeatedTargetName finds such pairs.
QStringList NewColumnsForList(const TDataImportWizardColList &cols, const QStringList &listColumns) {
    QStringList added;
    for (const QString &name : GetSelectedCols(cols)) {
        bool have = false;
        for (const QString &l : listColumns)
            if (AsciiSameText(TrimBlanks(name), TrimBlanks(l))) have = true;
        if (!have) added << TrimBlanks(name);
    }
    return added;
}

QString ChosenEmailColumn(const QString &boxText, bool adding, const QString &listEmailColumn) {
    const QString chosen = TrimBlanks(boxText);
    // When adding, the list's own column wins: box text "Mail" with list column "Email" gives
    // "Email", the name RenameChosenToListEmail puts on the chosen column. An empty box stays
    // empty.
    if (adding && !listEmailColumn.isEmpty() && !chosen.isEmpty()) return listEmailColumn;
    return chosen;
}

} // namespace qvnt
