#pragma once
// Records of the contact import and the duplicate check that the list and
// contact routines take as arguments.
#include <QList>
#include <QString>
#include <QStringList>

namespace qvnt {

// A row the duplicate clean-up keeps, with its merged values by column
// position (the row id left out).
struct TDupRow {
    int ID = 0;
    QStringList Values;
};

// One source column of the import wizard.
struct TDataImportWizard_Col {
    bool ImportColumn = false; // taken over
    QString ColumnName;        // its name in the source
    QString ColumnNewName;     // its name in the new list; blank keeps ColumnName
};
// The wizard's columns in the source's column order.
using TDataImportWizardColList = QList<TDataImportWizard_Col>;

// What the import's background task passes to its window.
struct TDataImportProgressMsg {
    int FProgressPct = 0;
    QString FProgressMsg;

    void SetProgress(int progressPct, const QString &progressMsg) {
        FProgressPct = progressPct;
        FProgressMsg = progressMsg;
    }
};

} // namespace qvnt
