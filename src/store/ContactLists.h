#pragma once
// The registry of contact lists (qvnt_list, qvnt_system) and the one table
// per list, "list_<id>": its first column `id` is the contact id, every other
// column a contact field of text. Table and column names reach SQL only
// through ListTableName and QuoteColumnName.
//
// Every routine is one database turn; those that change more than one thing
// run in one transaction, rolled back when anything fails. Database errors
// and list ids that are not hexadecimal throw.
#include "store/ImportTypes.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace qvnt {

struct TContactList {
    QString ListID;
    QString ListName;
    QString EmailAddrCol;   // empty when none is stored or found
    QStringList ListColsSL; // the table's columns without `id`, in table order
    int TotalContacts = 0;
};
using TContactList_List = QList<TContactList>;

// The next free list number: one above the largest id ever handed out or
// seen in a table name, so ids are never reused. At least 2.
qint64 NextListId();
// Creates the registry row and the table; returns the new id ("%.5X").
QString CreateContactList(const QString &listName, const QStringList &columns);
// Exactly this name, letter case counting.
bool ContactListNameExists(const QString &listName);
// False (and `list` untouched) when no list has the id. A list without a
// stored e-mail column gets one detected from its headers, then from its
// first 200 rows; the detected one is not stored. Without `countRows`,
// TotalContacts stays 0 (counting reads the whole table).
bool GetContactList(const QString &listId, TContactList &list, bool countRows = true);
// Appends every list, ordered by id, with its columns and row count; a list
// whose table cannot be read is logged and kept. Returns how many were added.
int GetContactLists(TContactList_List &lists);
// The lists whose table exists, ordered by name ignoring case.
void GetListsWithTables(QStringList &ids, QStringList &names);
// Appends the table's column names, all but `id`.
void GetListColumns(const QString &listId, QStringList &columns);
// One row's column names and values, rows in id order (an offset below 0
// reads the first); past the end the names come without values. Returns the
// number of rows.
int GetListRowAt(const QString &listId, int offset, QStringList &names, QStringList &values);
// Throws EDatabaseError "no such column" unless the table has every one of
// the columns (letter case aside). SQLite reads a double-quoted name that
// names no column as a text literal, so a read of a missing column would
// quietly give its name on every row.
void CheckListColumns(const QString &listId, const QStringList &columns);
void SetListEmailColumn(const QString &listId, const QString &column);
// Appends text columns, all in one transaction.
void AddListColumns(const QString &listId, const QStringList &columns);
// Copies the chosen columns of every source row into the target (whose
// columns exist already), under their new names where given. Returns the
// target's row count; 0 without touching anything when no column is chosen.
int CopyListContacts(const QString &sourceId, const QString &targetId, const TDataImportWizardColList &columns);
// Deletes the list, its segments, its daily counts and every campaign target
// that names it or one of its segments.
bool DeleteContactList(const QString &listId);

// Campaign names, ordered by name.
QStringList GetCampaignsUsingList(const QString &listId);
QStringList GetCampaignsUsingSegment(int segmentId);
// Message file compared ignoring A-Z case.
QStringList GetCampaignsUsingTemplate(const QString &fileName);
// The first target of the newest campaign with this message file, a segment
// resolved to its list; empty when none (or the segment is gone).
QString GetLastListForTemplate(const QString &fileName);
// "Customers", or "Customers › Active" for a segment target; empty when the
// list or segment is unknown.
QString GetContactListCaption(const QString &entry);

} // namespace qvnt
