#pragma once
// The one CSV dialect of the system and the CSV exports of the reports.
// Files are UTF-8 with a signature, every line ended by CR LF, the first line
// the header row.
#include "deliverability/Reports.h"

#include <QChar>
#include <QString>
#include <QStringList>

namespace qvnt {

struct TCampaignSummary {
    QString Name;
    QString Subject;
    QString LastSent;
    bool Tracked = false;
    int Sent = 0;
    int NotSent = 0;
    int Bounced = 0;
    int Suppressed = 0;
    int Invalid = 0;
    int Unsubscribed = 0;
    int Complained = 0;
    int Opened = 0;
    int Clicked = 0;
    int Reached = 0;
};

// "," or ";" from the locale: ";" where the decimal separator is a comma.
QChar CsvSeparator();
QChar CsvSeparatorFor(const QLocale &locale);
// A field as written: quoted (quotes doubled) when it holds the separator, a
// quote, CR or LF.
QString CsvField(const QString &text, QChar sep);
// A text field from data: as CsvField, and a leading "=", "+", "-", "@", TAB
// or CR is defused with an apostrophe so no spreadsheet runs it as a formula
// (a signed number such as "-12" or "+3.5" stays as it is).
QString CsvTextField(const QString &text, QChar sep);
// Fields from outside (contacts, imported rows), each through CsvTextField.
QString CsvTextRow(const QStringList &fields, QChar sep);
// Fields already made with CsvField/CsvTextField, joined.
QString CsvJoin(const QStringList &fields, QChar sep);
// Plain fields, each through CsvField.
QString CsvRow(const QStringList &fields, QChar sep);
// The delimiter of the file's first line; 0 when none can be told.
QChar DetectCsvDelimiter(const QString &fileName);
// Throws EQvntError when the file cannot be written.
void SaveCsvFile(const QString &fileName, const QStringList &lines);

QStringList RecipientReportCsv(const QList<TRecipientReport> &rows, QChar sep);
QStringList CampaignSummaryCsv(const QList<TCampaignSummary> &rows, QChar sep);
QStringList ReportCampaignsCsv(const TReport &report, QChar sep);
QStringList ReportDomainsCsv(const TReport &report, QChar sep);
QStringList ReportReasonsCsv(const TReport &report, QChar sep);
QStringList ReportListsCsv(const TReport &report, QChar sep);

// "yyyy-mm-dd hh:nn" of a stored time text (UTC converted to local when
// asked); a text that does not read is written unchanged.
QString CsvTimeText(const QString &stored, bool fromUtc);

} // namespace qvnt
