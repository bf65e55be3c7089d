/*
 * Keeps contact lists, each being a row in qvnt_list plus a table of its own whose columns are the
 * user's, after a leading id column that the readers leave out. Creating a list takes the next
 * free hexadecimal id, records it and makes the table in one transaction; deleting one removes the
 * table together with the segments, campaign references and counts that hang on it. Readers get
 * the column names from the table itself, not from a stored description. The last functions go
 * from lists, segments and message files to the campaigns that use them, where a reference is
 * either a list id or a segment reference.
 */
#include "store/ContactLists.h"

#include "platform/Ascii.h"
#include "store/Address.h"
#include "store/DbTurn.h"
#include "store/EmailColumn.h"
#include "store/ListHealth.h"
#include "store/Log.h"
#include "store/Schema.h"
#include "store/Segments.h"
#include "store/Lang.h"

#include <sqlite3.h>

namespace qvnt {

namespace {

// `sql` must have the parameter :p and return the name as its first column.
QStringList CampaignNames(const char *sql, const QString &p) {
    TDbTurn turn;
    auto q = turn.Query(sql);
    q.Bind("p", p);
    QStringList names;
    while (q.Next()) names << q.Text(0);
    return names;
}

// Counting starts at 1 to leave out the list's own id column. The names come from the prepared
// statement, so this works even when the query has no rows.
QStringList ColumnNames(TDbStatement &q) {
    QStringList names;
    for (int i = 1; i < q.ColumnCount(); ++i) names << q.ColumnName(i);
    return names;
}

// A table of more columns than SQLite takes fails with the statement in
// its words; the user is told in ours before anything is made.
void CheckColumnCount(TDbTurn &turn, qsizetype columns) {
    // Passing -1 reads the connection's limit without changing it. With a limit of 2000, a list of
    // 1999 columns passes and one of 2000 is refused, since the id column takes one place.
    const int most = sqlite3_limit(turn.Connection().Handle(), SQLITE_LIMIT_COLUMN, -1);
    if (columns + 1 <= most) return; // and the list's own id column
    throw EQvntError(Tr("ContactLists.STooManyColumns",
                        "A list can have at most %1 columns, and this one would have %2. Leave some columns out.")
                         .arg(most - 1)
                         .arg(columns));
}

int CountRows(TDbTurn &turn, const QString &table) {
    auto q = turn.Query(QStringLiteral("SELECT COUNT(1) AS c FROM ") + table);
    return q.Next() ? q.Int(0) : 0;
}

} // namespace

// Takes the highest id among the last one handed out, the listed lists and the list tables
// present, so the id of a deleted list is not given out again and a table without a row in
// qvnt_list is not run into. Ids are hexadecimal: if "0001F" is the highest, the result is 32.
// With nothing stored it is 2.
qint64 NextListId() {
    TDbTurn turn;
    auto q = turn.Query("SELECT last_listid AS v FROM qvnt_system "
                        "UNION ALL SELECT listid FROM qvnt_list "
                        "UNION ALL SELECT substr(name, 6) FROM sqlite_master "
                        "WHERE type = 'table' AND name LIKE 'list\\_%' ESCAPE '\\'");
    qint64 result = 1;
    while (q.Next()) {
        const QString v = TrimBlanks(q.Text(0));
        // Only what a list id can be counts; anything else is 0.
        if (!IsListId(v)) continue;
        bool ok = false;
        const qint64 n = v.toLongLong(&ok, 16);
        if (ok && n > result) result = n;
    }
    return result + 1;
}

QString CreateContactList(const QString &listName, const QStringList &columns) {
    QString columnPart;
    // SQLite does not enforce the 255, so longer values are stored whole.
    for (const QString &c : columns) columnPart += QStringLiteral(", ") + QuoteColumnName(c) + QStringLiteral(" VARCHAR(255)");

    TDbTurn turn;
    CheckColumnCount(turn, columns.size());
    TDbTransaction tx;
    // Written as at least five upper-case hexadecimal digits, so 32 becomes "00020". The id is
    // chosen inside the transaction that records it.
    const QString id = QStringLiteral("%1").arg(NextListId(), 5, 16, QLatin1Char('0')).toUpper();
    turn.Query("INSERT INTO qvnt_list (listid, listname) VALUES (:l, :n)").Bind("l", id).Bind("n", listName).Exec();
    // No row updated means qvnt_system is still empty, so its row is made here.
    if (turn.Query("UPDATE qvnt_system SET last_listid = :l").Bind("l", id).Exec() == 0)
        turn.Query("INSERT INTO qvnt_system (last_listid) VALUES (:l)").Bind("l", id).Exec();
    // One prepared statement, never a script: whatever a column name holds,
    // it cannot start a second statement.
    turn.Query(QStringLiteral("CREATE TABLE ") + ListTableName(id) + QStringLiteral(" (id INTEGER NOT NULL PRIMARY KEY") +
               columnPart + u')')
        .Exec();
    tx.Commit();
    return id;
}

bool ContactListNameExists(const QString &listName) {
    TDbTurn turn;
    // = compares bytes (BINARY collation), so case counts.
    auto q = turn.Query("SELECT 1 FROM qvnt_list WHERE listname = :n LIMIT 1");
    q.Bind("n", listName);
    return q.Next();
}

// `list` is written only after every read has worked, so false or an error leaves it alone. The
// columns are appended to ListColsSL, so a reused object would collect them twice. Without
// `countRows`, TotalContacts is 0 whatever the list holds.
bool GetContactList(const QString &listId, TContactList &list, bool countRows) {
    TDbTurn turn;
    QString id, name, emailCol;
    {
        auto q = turn.Query("SELECT listid, listname, email_col FROM qvnt_list WHERE listid = :l");
        q.Bind("l", listId);
        if (!q.Next()) return false;
        id = q.Text(0);
        name = q.Text(1);
        emailCol = q.Text(2);
    }
    const QString table = ListTableName(id);
    QStringList columns;
    GetListColumns(id, columns);
    // A stored choice wins, then a guess by column names, and only then one by content. The guess
    // is returned but not stored, so it is made again at the next call.
    if (emailCol.isEmpty()) emailCol = EmailColumnByHeader(columns);
    if (emailCol.isEmpty()) emailCol = DetectEmailColumnByContent(id, columns);
    const int total = countRows ? CountRows(turn, table) : 0;

    list.ListID = id;
    list.ListName = name;
    list.EmailAddrCol = emailCol;
    list.ListColsSL << columns;
    list.TotalContacts = total;
    return true;
}

// Appends to `lists` and returns how many were added. EmailAddrCol is the stored choice and may be
// empty; unlike GetContactList, nothing is guessed here.
int GetContactLists(TContactList_List &lists) {
    TDbTurn turn;
    const qsizetype first = lists.size();
    {
        auto q = turn.Query("SELECT listid, listname, email_col FROM qvnt_list ORDER BY listid");
        while (q.Next()) {
            TContactList l;
            l.ListID = q.Text(0);
            l.ListName = q.Text(1);
            l.EmailAddrCol = q.Text(2);
            lists.append(l);
        }
    }
    for (qsizetype i = first; i < lists.size(); ++i) {
        TContactList &l = lists[i];
        // Caught per list, so one with a missing or damaged table is logged and stays in the
        // result, while the remaining ones are still read.
        try {
            const QString table = ListTableName(l.ListID);
            GetListColumns(l.ListID, l.ListColsSL);
            l.TotalContacts = CountRows(turn, table);
        } catch (const EQvntError &e) {
            Log(QStringLiteral("List %1 (\"%2\") cannot be read: %3").arg(l.ListID, l.ListName, e.Message()));
        }
    }
    return int(lists.size() - first);
}

// The two outputs run in parallel: ids[i] belongs to names[i]. Lists whose table is gone are left
// out.
void GetListsWithTables(QStringList &ids, QStringList &names) {
    ids.clear();
    names.clear();
    TDbTurn turn;
    auto q = turn.Query("SELECT l.listid, l.listname FROM qvnt_list l WHERE EXISTS (SELECT 1 FROM sqlite_master m "
                        "WHERE m.type = 'table' AND m.name = 'list_' || l.listid) ORDER BY l.listname COLLATE NOCASE");
    while (q.Next()) {
        ids << q.Text(0);
        names << q.Text(1);
    }
}

void GetListColumns(const QString &listId, QStringList &columns) {
    const QString table = ListTableName(listId);
    TDbTurn turn;
    // The condition is never true, so no row is read; the statement is prepared only for its
    // column names, which are added to what `columns` already holds.
    auto q = turn.Query(QStringLiteral("SELECT * FROM ") + table + QStringLiteral(" WHERE 1 = 0"));
    columns << ColumnNames(q);
}

// Returns the number of rows in the list, not whether a row was found. `offset` counts from 0 in
// id order and a negative one is taken as 0; past the end, `names` is filled and `values` stays
// empty.
int GetListRowAt(const QString &listId, int offset, QStringList &names, QStringList &values) {
    names.clear();
    values.clear();
    const QString table = ListTableName(listId);
    TDbTurn turn;
    const int count = CountRows(turn, table);
    auto q = turn.Query(QStringLiteral("SELECT * FROM %1 ORDER BY id LIMIT 1 OFFSET %2").arg(table).arg(qMax(0, offset)));
    names = ColumnNames(q);
    if (q.Next())
        for (int i = 1; i < q.ColumnCount(); ++i) values << q.Text(i);
    return count;
}

// Throws at the first name the list lacks. Names are trimmed and compared without regard to ASCII
// case, the way SQLite matches column names.
void CheckListColumns(const QString &listId, const QStringList &columns) {
    QStringList have;
    GetListColumns(listId, have);
    for (const QString &c : columns) {
        const QString name = TrimBlanks(c);
        bool found = false;
        for (const QString &h : have)
            if (AsciiSameText(h, name)) found = true;
        if (!found) throw EDatabaseError(QStringLiteral("no such column: %1 in %2").arg(name, ListTableName(listId)), 1);
    }
}

// The column is not checked against the table. Storing an empty one makes GetContactList guess
// again.
void SetListEmailColumn(const QString &listId, const QString &column) {
    TDbTurn turn;
    turn.Query("UPDATE qvnt_list SET email_col = :c WHERE listid = :l").Bind("c", column).Bind("l", listId).Exec();
}

void AddListColumns(const QString &listId, const QStringList &columns) {
    if (columns.isEmpty()) return;
    const QString table = ListTableName(listId);
    QStringList quoted;
    for (const QString &c : columns) quoted << QuoteColumnName(c);
    TDbTurn turn;
    QStringList existing;
    GetListColumns(listId, existing);
    // Existing and new columns are counted together, before the first change to the table.
    CheckColumnCount(turn, existing.size() + columns.size());
    TDbTransaction tx;
    // SQLite adds one column per ALTER TABLE, and the transaction makes the set all or nothing.
    for (const QString &c : quoted)
        turn.Query(QStringLiteral("ALTER TABLE ") + table + QStringLiteral(" ADD COLUMN ") + c + QStringLiteral(" VARCHAR(255)"))
            .Exec();
    tx.Commit();
}

// Copies the chosen columns of every source row. The two name lists pair up by position: "Mail"
// renamed to "Email" and "City" with a blank new name give target columns Email, City from source
// columns Mail, City. The id is not among them, so SQLite numbers the new rows itself.
int CopyListContacts(const QString &sourceId, const QString &targetId, const TDataImportWizardColList &columns) {
    QStringList sourceNames, targetNames;
    for (const TDataImportWizard_Col &c : columns) {
        if (!c.ImportColumn) continue;
        sourceNames << QuoteColumnName(c.ColumnName);
        targetNames << QuoteColumnName(TrimBlanks(c.ColumnNewName).isEmpty() ? c.ColumnName : c.ColumnNewName);
    }
    if (sourceNames.isEmpty()) return 0;
    const QString source = ListTableName(sourceId), target = ListTableName(targetId);
    TDbTurn turn;
    QStringList chosen;
    for (const TDataImportWizard_Col &c : columns)
        if (c.ImportColumn) chosen << c.ColumnName;
    // Checked by the plain names, since CheckListColumns compares them with unquoted ones.
    CheckListColumns(sourceId, chosen);
    turn.Query(QStringLiteral("INSERT INTO %1 (%2) SELECT %3 FROM %4")
                   .arg(target, targetNames.join(QStringLiteral(", ")), sourceNames.join(QStringLiteral(", ")), source))
        .Exec();
    NoteListRowsChanged(targetId);
    // This is the target's whole size: 5 rows copied into a list of 10 return 15.
    return CountRows(turn, target);
}

bool DeleteContactList(const QString &listId) {
    const QString table = ListTableName(listId);
    TDbTurn turn;
    TDbTransaction tx;
    // Must run before the segments are deleted, because the subquery finds their references
    // through those rows.
    turn.Query("DELETE FROM qvnt_campaign_list WHERE listid IN (SELECT 'S:' || id FROM qvnt_segment WHERE listid = :l)")
        .Bind("l", listId)
        .Exec();
    turn.Query("DELETE FROM qvnt_campaign_list WHERE listid = :l").Bind("l", listId).Exec();
    turn.Query("DELETE FROM qvnt_segment WHERE listid = :l").Bind("l", listId).Exec();
    turn.Query("DELETE FROM qvnt_list WHERE listid = :l").Bind("l", listId).Exec();
    turn.Query("DELETE FROM qvnt_list_counts WHERE listid = :l").Bind("l", listId).Exec();
    turn.Query(QStringLiteral("DROP TABLE IF EXISTS ") + table).Exec();
    tx.Commit();
    NoteListRowsChanged(listId);
    return true;
}

// A segment reference resolves to the list the segment belongs to, and a plain one stands for
// itself. DISTINCT is needed because a campaign may use a list and also segments of it.
QStringList GetCampaignsUsingList(const QString &listId) {
    return CampaignNames("SELECT DISTINCT c.campaign_nm FROM qvnt_campaign c "
                         "JOIN qvnt_campaign_list cl ON cl.campaign_id = c.id "
                         "LEFT JOIN qvnt_segment s ON cl.listid = 'S:' || s.id "
                         "WHERE COALESCE(s.listid, cl.listid) = :p ORDER BY c.campaign_nm",
                         listId);
}

QStringList GetCampaignsUsingSegment(int segmentId) {
    return CampaignNames("SELECT c.campaign_nm FROM qvnt_campaign c JOIN qvnt_campaign_list cl ON cl.campaign_id = c.id "
                         "WHERE cl.listid = :p ORDER BY c.campaign_nm",
                         SegmentRef(segmentId));
}

QStringList GetCampaignsUsingTemplate(const QString &fileName) {
    // SQLite's lower() changes only A-Z, so paths differing in the case of an accented letter do
    // not match.
    return CampaignNames("SELECT campaign_nm FROM qvnt_campaign WHERE lower(template_file) = lower(:p) ORDER BY campaign_nm",
                         fileName);
}

// The campaign with the highest id decides, by its first reference in stored order. A segment
// gives its list, and a segment that no longer exists gives an empty string.
QString GetLastListForTemplate(const QString &fileName) {
    QString entry;
    {
        TDbTurn turn;
        auto q = turn.Query("SELECT cl.listid FROM qvnt_campaign_list cl JOIN qvnt_campaign c ON c.id = cl.campaign_id "
                            "WHERE lower(c.template_file) = lower(:f) ORDER BY c.id DESC, cl.rowid LIMIT 1");
        q.Bind("f", fileName);
        if (!q.Next()) return QString();
        entry = q.Text(0);
    }
    if (!IsSegmentRef(entry)) return entry;
    TSegment segment;
    return GetSegment(SegmentRefID(entry), segment) ? segment.ListID : QString();
}

// A segment is captioned with its list first, as in "Customers › Paris". An entry whose segment or
// list is not found gives no list name to show.
QString GetContactListCaption(const QString &entry) {
    QString listId = entry;
    TSegment segment;
    const bool isSegment = IsSegmentRef(entry);
    if (isSegment) {
        if (!GetSegment(SegmentRefID(entry), segment)) return QString();
        listId = segment.ListID;
    }
    QString caption;
    {
        TDbTurn turn;
        auto q = turn.Query("SELECT listname FROM qvnt_list WHERE listid = :l");
        q.Bind("l", listId);
        if (q.Next()) caption = q.Text(0);
    }
    if (isSegment) caption += QStringLiteral(" \u203A ") + segment.Name;
    return caption;
}

} // namespace qvnt
