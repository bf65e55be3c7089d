#pragma once
// The rules of the import wizard that need no window: the step routes, what
// the buttons say, and the column rules (renames, the target list's
// spelling, repeated targets, the e-mail column proposal).
#include "store/Address.h"
#include "store/ImportTypes.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace qvnt {

enum class TListCreateMethod { lcmFromDataFile, lcmFromExistingList, lcmFromEmptyList, lcmAddToList };
enum class TListDataImportType { ditText, ditExcel, ditAccessDB, ditODBC };

// The wizard's pages.
inline constexpr int kPageMethod = 0, kPageSource = 1, kPageExistingList = 2, kPageCustomList = 3,
                     kPageColumns = 4, kPageProgress = 5;

QList<int> WizardRoute(TListCreateMethod method);
// The page before / after `page` on the route; -1 at its ends.
int PreviousPage(TListCreateMethod method, int page);
int NextPage(TListCreateMethod method, int page);

struct TWizardButtons {
    bool BackEnabled = false;
    QString StepText;   // "Step %d / %d"; empty on the progress page
    QString NextText;   // "Start" on the progress page, else "Next >"
    QString CancelText; // "Close" once the list is created and progress shows
};
TWizardButtons WizardButtons(TListCreateMethod method, int page, bool listCreated);

// A column named ID in any case goes to ID_ (the list has its own id).
void RenameIdColumns(TDataImportWizardColList &cols);
// Columns that the list already has, spelled otherwise, take its spelling.
void MatchTargetColumnCase(TDataImportWizardColList &cols, const QStringList &listColumns);
// The target names of the checked columns, in order.
QStringList EmailColumnChoices(const TDataImportWizardColList &cols);
// The earlier target name (as it stands) of the first pair of checked
// columns whose targets are equal, trimmed and ignoring case; empty when none.
QString RepeatedTargetName(const TDataImportWizardColList &cols);
// The e-mail column proposed from the names and the source's sample.
QString GuessImportEmailColumn(const TDataImportWizardColList &cols, const TAddressSample &sourceSample);
// When adding to a list that has an e-mail column: the first checked column
// whose target is `chosen` (ignoring case) is renamed to the list's column.
void RenameChosenToListEmail(TDataImportWizardColList &cols, const QString &chosen, const QString &listEmailColumn);
// The checked columns' targets that the list does not have yet.
QStringList NewColumnsForList(const TDataImportWizardColList &cols, const QStringList &listColumns);
// What the import takes as the e-mail column (trimmed).
QString ChosenEmailColumn(const QString &boxText, bool adding, const QString &listEmailColumn);

} // namespace qvnt
