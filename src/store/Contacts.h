#pragma once
// The contacts: rows of a list table "list_<id>". Values go by column
// position (value i belongs to the i-th column after `id`, in the order of
// GetListColumns) and always as named parameters; a missing value is empty
// text. Statements that name rows by id carry at most 500 ids, all slices in
// one transaction.
//
// Every routine is one database turn; database errors throw, and a routine
// with a transaction rolls it back first, so a batch takes effect entirely
// or not at all.
#include "store/ImportTypes.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

namespace qvnt {

struct TContact {
    QString ListID;
    int ContactID = 0;
    QStringList ContactDataSL; // values in column order, without `id`
};
using TContact_List = QList<TContact>;

// Returns the new row's id. A list without columns gets a row of only an id.
int InsertContact(const QString &listId, const QStringList &values);
// Overwrites every column of one row.
void UpdateContact(const QString &listId, int contactId, const QStringList &values);
// Nothing (not even a turn) for no ids.
void DeleteContacts(const QString &listId, const QList<int> &ids);
void SetContactsColumn(const QString &listId, const QString &column, const QString &value, const QList<int> &ids);
// Copies the chosen rows into another list: the e-mail column goes to the
// target's e-mail column, others to the column of the same name (ignoring
// case), and missing columns are added. Unless duplicates are allowed, a row
// whose address is already in the target, or was copied in this call, is
// skipped and counted. Returns the number copied; 0 when a list is unknown.
int CopyContactsToList(const QString &sourceId, const QList<int> &ids, const QString &targetId, int &skipped,
                       bool allowDuplicates);
// Rewrites the kept rows and deletes the others, in one transaction.
void ApplyDuplicateChanges(const QString &listId, const QList<TDupRow> &kept, const QList<int> &deleted);
// All ids, ascending.
QList<int> GetContactIds(const QString &listId);
// The highest row id, 0 for an empty list: a bound on the row count that
// costs no read of the rows, for sizing what a walk over them keeps.
qint64 GetLastContactId(const QString &listId);
// Replaces `contacts` with every row in id order; returns the count.
int GetContacts(const QString &listId, TContact_List &contacts);
// Streams every row in id order without holding the list in memory. The
// database turn stays open while `visit` runs, so keep it short.
void ForEachContact(const QString &listId, const std::function<void(int id, const QStringList &values)> &visit);
class TDbStatement;
// Reads up to `count` rows with ids above `afterId`, in id order, in one
// turn of its own: the window readers (the recipient walk) go on from the
// last id they saw, so nothing stays open between windows. `visit` gets each
// row's id and the statement on it: value i is ContactText(row, i + 1), and
// row.ColumnCount() - 1 values are there. Returns the number of rows read.
// With `column`, only that column is read (value 0), which saves SQLite
// taking every other one out of each row.
int ReadContactWindow(const QString &listId, qint64 afterId, int count,
                      const std::function<void(qint64 id, const TDbStatement &row)> &visit,
                      const QString &column = QString());
// The text of a column of the current row, read as stored (UTF-8) without
// the conversion to UTF-16 inside SQLite: the fast reader of list cells.
QString ContactText(const TDbStatement &q, int column);
// ContactText sharing `last` when the cell holds the same ASCII text, else
// keeping the new text there: a reader of many rows passes one `last` per
// column, and columns of few values (a reason, a country, a plan) then cost
// no string per row.
QString ContactTextLike(const TDbStatement &q, int column, QString &last);

// ids[start..start+count) as "1,2,3"; empty when the slice is.
QString IdListText(const QList<int> &ids, int start, int count);

} // namespace qvnt
