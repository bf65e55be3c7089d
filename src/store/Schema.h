#pragma once
// The one description of the database "qvnt.db" and its in-place upgrade.
//
// The schema carries no version: UpgradeSchema creates what is missing
// (tables, columns, indexes) and fixes up what older versions left, and
// every step is harmless on a current file. The schema only grows.
#include <QDate>
#include <QString>
#include <QStringList>

namespace qvnt {

// Brings the database of the current turn file up to date, in one turn and
// one transaction; on any failure everything is rolled back and the
// exception passes on.
void UpgradeSchema();

// "list_" + the id. Throws EArgumentException "Not a list id: "%1"" unless
// the id is 1 to 10 hexadecimal digits. Every SQL text naming a list table
// is built through it.
QString ListTableName(const QString &listId);
// True when `listId` is 1 to 10 hexadecimal digits.
bool IsListId(const QString &listId);

// A contact column name for SQL text: trimmed, double quotes doubled, the
// whole enclosed in double quotes. Throws EArgumentException for a name
// holding NUL or another control character, which could cut or bend the
// statement.
QString QuoteColumnName(const QString &columnName);

// "yyyy-mm-dd", or empty for an invalid (null) date.
QString DbDateText(const QDate &date);
// Empty or blank text, or text that is not a valid "yyyy-mm-dd", gives a
// null date.
QDate ParseDbDate(const QString &text);

// The 18 tables of the schema, in creation order (list tables not counted).
QStringList SchemaTableNames();

} // namespace qvnt
