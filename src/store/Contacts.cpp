/*
 * Reads, adds, changes, deletes and copies the contact rows of one "list_<id>" table. A row's
 * fields travel as a QStringList in table column order without `id`, so the writing routines first
 * read the column names, then build SQL whose parameters :V0, :V1 and so on stand for the same
 * positions. Routines that touch many ids cut them into slices and run all slices in one
 * transaction. Those that add or remove rows call NoteListRowsChanged once the write is through.
 * Copying between lists is the involved part: it matches columns by name, adds the missing ones,
 * then lets SQLite call back into PickRow to choose the rows.
 */
#include "store/Contacts.h"

#include "platform/Ascii.h"
#include "store/Address.h"
#include "store/ContactLists.h"
#include "store/DbTurn.h"
#include "store/KeySet.h"
#include "store/ListHealth.h"
#include "store/Schema.h"

#include <sqlite3.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <optional>
#include <vector>

namespace qvnt {

namespace {

// Ids are written into the SQL as numbers, so this bounds the length of one statement: 1200 ids
// run as slices of 500, 500 and 200.
constexpr int kIdSlice = 500;

// The name as Bind takes it, without the colon that the SQL text carries. The numbering has to
// match SetList and InsertSql.
QByteArray ValueParam(int i) { return QByteArray("V") + QByteArray::number(i); }

// "q0 = :V0, q1 = :V1, ..."
QString SetList(const QStringList &columns) {
    QStringList parts;
    for (int i = 0; i < columns.size(); ++i) parts << QuoteColumnName(columns[i]) + QStringLiteral(" = :V") + QString::number(i);
    return parts.join(QStringLiteral(", "));
}

// "INSERT INTO t (q0, q1) VALUES (:V0, :V1)"
QString InsertSql(const QString &table, const QStringList &columns) {
    QStringList names, params;
    for (int i = 0; i < columns.size(); ++i) {
        names << QuoteColumnName(columns[i]);
        params << QStringLiteral(":V") + QString::number(i);
    }
    return QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
        .arg(table, names.join(QStringLiteral(", ")), params.join(QStringLiteral(", ")));
}

// Value i goes to parameter i; values short of the columns give empty text,
// surplus values are ignored.
void BindValues(TDbStatement &q, const std::vector<QByteArray> &params, const QStringList &values) {
    for (size_t i = 0; i < params.size(); ++i)
        q.Bind(params[i].constData(), i < size_t(values.size()) ? values[qsizetype(i)] : QString());
}

// Built once per statement, so a loop over many rows can bind each of them without making the
// names again.
std::vector<QByteArray> ValueParams(qsizetype count) {
    std::vector<QByteArray> params;
    for (int i = 0; i < count; ++i) params.push_back(ValueParam(i));
    return params;
}

// Gives the first match, A-Z case aside. An empty name gives -1, so a list without an e-mail
// column finds no position for it.
int IndexOfI(const QStringList &list, const QString &name) {
    if (name.isEmpty()) return -1;
    for (int i = 0; i < list.size(); ++i)
        if (AsciiSameText(list[i], name)) return i;
    return -1;
}

// Runs `sqlHead + " WHERE id IN (...)"` per slice of 500 ids, inside the
// caller's transaction.
void ForIdSlices(TDbTurn &turn, const QString &sqlHead, const QList<int> &ids, const QString *value) {
    // An empty `ids` runs no statement at all, which ApplyDuplicateChanges relies on when nothing
    // is to be deleted.
    for (int start = 0; start < ids.size(); start += kIdSlice) {
        auto q = turn.Query(sqlHead + QStringLiteral(" WHERE id IN (") + IdListText(ids, start, kIdSlice) + u')');
        // Null for a DELETE, whose text has no :v to bind.
        if (value) q.Bind("v", *value);
        q.Exec();
    }
}

// The state behind qvnt_pick_row(id, address) of a copy: true for a chosen
// row whose address is not a repeat.
struct TRowPicker {
    // Borrowed, and sorted ascending because PickRow searches it by halves. Both pointers must
    // stay valid while the copying statement runs.
    const std::vector<int> *Chosen;
    const std::function<bool(const QString &)> *Take;
    // What PickRow caught, kept here so that CopyContactsToList can throw it again once SQLite has
    // returned.
    std::exception_ptr Error;
    QString Cell;
};

void PickRow(sqlite3_context *ctx, int, sqlite3_value **argv) {
    auto *p = static_cast<TRowPicker *>(sqlite3_user_data(ctx));
    try {
        const int id = sqlite3_value_int(argv[0]);
        // The id is tested before the address because Take remembers each address it sees. Asking
        // it about a row that was not chosen would make a later chosen row with the same address
        // look like a repeat.
        if (!std::binary_search(p->Chosen->begin(), p->Chosen->end(), id)) {
            sqlite3_result_int(ctx, 0);
            return;
        }
        // The text is fetched before its byte count, since fetching may convert the value and the
        // count must be that of the UTF-8 form. SQL NULL gives a null pointer and is treated as an
        // empty cell.
        const unsigned char *text = sqlite3_value_text(argv[1]);
        const int bytes = text ? sqlite3_value_bytes(argv[1]) : 0;
        // Nearly every cell is ASCII: it is widened into the picker's own
        // buffer, which keeps its room from row to row.
        bool ascii = true;
        for (int i = 0; i < bytes && ascii; ++i) ascii = text[i] < 0x80;
        if (!text) {
            p->Cell.clear();
        } else if (ascii) {
            p->Cell.resize(bytes);
            char16_t *out = reinterpret_cast<char16_t *>(p->Cell.data());
            for (int i = 0; i < bytes; ++i) out[i] = char16_t(text[i]);
        } else {
            p->Cell = QString::fromUtf8(reinterpret_cast<const char *>(text), bytes);
        }
        sqlite3_result_int(ctx, (*p->Take)(p->Cell) ? 1 : 0);
    } catch (...) {
        // Nothing may unwind through SQLite's C frames.
        p->Error = std::current_exception();
        // Makes the running statement fail, which brings CopyContactsToList to its catch block.
        sqlite3_result_error(ctx, "copying contacts failed", -1);
    }
}

// Keeps qvnt_pick_row known to the connection just for the scope of one copy. It must be declared
// after the picker it points to, so that it is destroyed first and the connection never holds a
// pointer to a dead picker.
class TPickerRegistration {
public:
    TPickerRegistration(TDbConnection &connection, TRowPicker &picker) : FDb(connection.Handle()) {
        // Not flagged as deterministic, because the answer depends on earlier calls: the same
        // address gives 1 the first time and 0 the next.
        const int rc = sqlite3_create_function_v2(FDb, "qvnt_pick_row", 2, SQLITE_UTF8, &picker, PickRow, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) connection.Fail(rc, QStringLiteral("qvnt_pick_row"));
    }
    // Registering the same name and argument count with null callbacks is how SQLite removes a
    // function.
    ~TPickerRegistration() { sqlite3_create_function_v2(FDb, "qvnt_pick_row", 2, SQLITE_UTF8, nullptr, nullptr, nullptr, nullptr, nullptr); }
    TPickerRegistration(const TPickerRegistration &) = delete;
    TPickerRegistration &operator=(const TPickerRegistration &) = delete;

private:
    sqlite3 *FDb;
};

} // namespace

// NULL comes back as a null string and empty text as an empty one; isEmpty() holds for both. The
// explicit byte count keeps text with embedded zero characters whole.
QString ContactText(const TDbStatement &q, int column) {
    const unsigned char *p = sqlite3_column_text(q.Handle(), column);
    if (!p) return QString();
    return QString::fromUtf8(reinterpret_cast<const char *>(p), sqlite3_column_bytes(q.Handle(), column));
}

// Returns `last` itself when the cell holds the same ASCII text, so a run of equal cells shares
// one string instead of decoding each. Bytes and UTF-16 units correspond one to one just for
// ASCII, so any byte from 0x80 up ends the comparison and the cell is decoded. With `last`
// "Berlin", a cell of 6 equal bytes is shared. A NULL cell leaves `last` as it was.
QString ContactTextLike(const TDbStatement &q, int column, QString &last) {
    const unsigned char *p = sqlite3_column_text(q.Handle(), column);
    if (!p) return QString();
    const int n = sqlite3_column_bytes(q.Handle(), column);
    if (n > 0 && n == last.size()) {
        const QChar *had = last.constData();
        int i = 0;
        while (i < n && p[i] < 0x80 && char16_t(p[i]) == had[i].unicode()) ++i;
        if (i == n) return last;
    }
    last = QString::fromUtf8(reinterpret_cast<const char *>(p), n);
    return last;
}

// The ids from `start` on, at most `count`, cut off at the end of the list: for 7, 8, 9 and a
// count of 2, start 0 gives "7,8" and start 2 gives "9". The text holds numbers and commas alone,
// so it can go straight into SQL.
QString IdListText(const QList<int> &ids, int start, int count) {
    const qsizetype last = qMin(qsizetype(start) + count - 1, ids.size() - 1);
    QString text;
    for (qsizetype i = start; i <= last; ++i) {
        if (i > start) text += u',';
        text += QString::number(ids[i]);
    }
    return text;
}

// `values` follows the table's columns without `id`; the statement leaves `id` out and the new one
// is read back from the connection.
int InsertContact(const QString &listId, const QStringList &values) {
    const QString table = ListTableName(listId);
    TDbTurn turn;
    QStringList columns;
    GetListColumns(listId, columns);
    if (columns.isEmpty()) {
        // A column list in parentheses may not be empty in SQL, so a table of only `id` needs this
        // form.
        turn.Query(QStringLiteral("INSERT INTO ") + table + QStringLiteral(" DEFAULT VALUES")).Exec();
    } else {
        auto q = turn.Query(InsertSql(table, columns));
        BindValues(q, ValueParams(columns.size()), values);
        q.Exec();
    }
    NoteListRowsChanged(listId);
    return int(turn.Connection().LastInsertId());
}

// Overwrites every column, not just those supplied: with three columns and one value, the second
// and third become empty. An id that is not in the table changes nothing and raises no error.
void UpdateContact(const QString &listId, int contactId, const QStringList &values) {
    const QString table = ListTableName(listId);
    TDbTurn turn;
    QStringList columns;
    GetListColumns(listId, columns);
    // A row of only an id has nothing to overwrite.
    if (columns.isEmpty()) return;
    auto q = turn.Query(QStringLiteral("UPDATE ") + table + QStringLiteral(" SET ") + SetList(columns) +
                        QStringLiteral(" WHERE (ID = :ID)"));
    BindValues(q, ValueParams(columns.size()), values);
    q.Bind("ID", contactId);
    q.Exec();
}

void DeleteContacts(const QString &listId, const QList<int> &ids) {
    if (ids.isEmpty()) return;
    const QString table = ListTableName(listId);
    TDbTurn turn;
    TDbTransaction tx;
    ForIdSlices(turn, QStringLiteral("DELETE FROM ") + table, ids, nullptr);
    tx.Commit();
    // After the commit, so a delete that was rolled back is not reported.
    NoteListRowsChanged(listId);
}

// Writes one value into one column of all the given rows, all or none. The column name is quoted
// into the text while the value is bound.
void SetContactsColumn(const QString &listId, const QString &column, const QString &value, const QList<int> &ids) {
    if (ids.isEmpty()) return;
    const QString head = QStringLiteral("UPDATE ") + ListTableName(listId) + QStringLiteral(" SET ") +
                         QuoteColumnName(column) + QStringLiteral(" = :v");
    TDbTurn turn;
    TDbTransaction tx;
    ForIdSlices(turn, head, ids, &value);
    tx.Commit();
}

// The turn and the reading statement stay open while `visit` runs. The list passed to it is
// cleared for the next row, so a visitor has to copy what it wants to keep.
void ForEachContact(const QString &listId, const std::function<void(int id, const QStringList &values)> &visit) {
    const QString table = ListTableName(listId);
    TDbTurn turn;
    auto q = turn.Query(QStringLiteral("SELECT * FROM ") + table + QStringLiteral(" ORDER BY id"));
    const int n = q.ColumnCount();
    QStringList values;
    while (q.Next()) {
        values.clear();
        // Column 0 is `id`, so the fields start at 1.
        for (int i = 1; i < n; ++i) values << ContactText(q, i);
        visit(q.Int(0), values);
    }
}

// Reads the next `count` rows above `afterId`; the caller passes the last id it saw to go on. With
// ids 3, 5, 9 and a count of 2, afterId 0 visits 3 and 5, then afterId 5 visits 9 and returns 1,
// and a result below `count` means the end. Going by id rather than by offset, rows deleted
// between windows do not shift the walk. `row` is the live statement, to be read only during the
// call.
int ReadContactWindow(const QString &listId, qint64 afterId, int count,
                      const std::function<void(qint64 id, const TDbStatement &row)> &visit, const QString &column) {
    const QString table = ListTableName(listId);
    TDbTurn turn;
    // With a column given, its value is column 1 of the row. The column has to exist; see
    // CheckListColumns for what a missing one would read as.
    const QString what = column.isEmpty() ? QStringLiteral("*") : QStringLiteral("id, ") + QuoteColumnName(column);
    // Kept prepared between windows: a walk reads hundreds of them.
    auto q = turn.Cached(QStringLiteral("SELECT ") + what + QStringLiteral(" FROM ") + table +
                         QStringLiteral(" WHERE id > :last ORDER BY id LIMIT :n"));
    q.Bind("last", afterId).Bind("n", count);
    int read = 0;
    while (q.Next()) {
        ++read;
        visit(q.Int64(0), q);
    }
    return read;
}

int GetContacts(const QString &listId, TContact_List &contacts) {
    contacts.clear();
    ForEachContact(listId, [&](int id, const QStringList &values) { contacts.append(TContact{listId, id, values}); });
    return int(contacts.size());
}

QList<int> GetContactIds(const QString &listId) {
    const QString table = ListTableName(listId);
    TDbTurn turn;
    auto q = turn.Query(QStringLiteral("SELECT id FROM ") + table + QStringLiteral(" ORDER BY id"));
    QList<int> ids;
    while (q.Next()) ids << q.Int(0);
    return ids;
}

qint64 GetLastContactId(const QString &listId) {
    const QString table = ListTableName(listId);
    TDbTurn turn;
    auto q = turn.Query(QStringLiteral("SELECT MAX(id) FROM ") + table);
    // MAX(id) over an empty table still yields one row, holding NULL, which SQLite converts to the
    // integer 0.
    return q.Next() ? q.Int64(0) : 0;
}

// Returns the number of rows copied, with `skipped` counting the repeats left out; an unknown
// source or target gives 0 for both. Columns missing in the target are added before the rows' own
// transaction begins, so they stay even when no row is copied.
int CopyContactsToList(const QString &sourceId, const QList<int> &ids, const QString &targetId, int &skipped,
                       bool allowDuplicates) {
    skipped = 0;
    TDbTurn turn;
    TContactList source, target;
    if (!GetContactList(sourceId, source) || !GetContactList(targetId, target)) return 0;

    // Each source column by position to a target column name.
    QStringList mapped, added;
    for (const QString &col : source.ListColsSL) {
        const bool isEmail = !source.EmailAddrCol.isEmpty() && AsciiSameText(col, source.EmailAddrCol);
        const int same = IndexOfI(target.ListColsSL, col);
        // E-mail goes to e-mail even when the names differ, so a source "Mail" fills the target's
        // "Address" instead of adding a second address column.
        if (isEmail && !target.EmailAddrCol.isEmpty()) {
            mapped << target.EmailAddrCol;
        } else if (same >= 0) {
            mapped << target.ListColsSL[same];
        } else {
            mapped << col;
            if (IndexOfI(added, col) < 0) added << col;
        }
    }
    AddListColumns(targetId, added);
    if (target.EmailAddrCol.isEmpty() && !source.EmailAddrCol.isEmpty()) SetListEmailColumn(targetId, source.EmailAddrCol);

    // A target that had no e-mail column has just been given the source's, so that name is the one
    // to read its keys by.
    const QString keyColumn = target.EmailAddrCol.isEmpty() ? source.EmailAddrCol : target.EmailAddrCol;
    // The addresses already there, then those copied: keys without a string
    // each, and a clean address is its own key, so most rows copy none.
    TKeySet keys;
    {
        const QSet<QString> existing = GetListAddressSet(targetId, keyColumn);
        // Room for the worst case, in which every given id brings a new address.
        keys.Reserve(existing.size() + ids.size());
        for (const QString &k : existing) keys.Insert(k);
    }

    QStringList targetColumns;
    // Read again because AddListColumns may have appended columns that `target` does not show.
    GetListColumns(targetId, targetColumns);
    std::vector<int> positions; // per source column: its target column, or -1
    for (const QString &m : mapped) positions.push_back(IndexOfI(targetColumns, m));
    const int emailIndex = IndexOfI(source.ListColsSL, source.EmailAddrCol);

    // Ascending and without doubles, as PickRow's search and the merge further down need. Ids 9,
    // 3, 9 become 3, 9: row 9 is copied once, and the last entry is the highest id the SELECT has
    // to reach.
    std::vector<int> chosen(ids.begin(), ids.end());
    std::sort(chosen.begin(), chosen.end());
    chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
    if (chosen.empty()) return 0;

    const std::vector<QByteArray> params = ValueParams(targetColumns.size());
    const QString insertSql = InsertSql(ListTableName(targetId), targetColumns);
    // Per target column, the source column whose value it takes (the last one
    // mapped to it), or -1 for an empty value.
    std::vector<int> sourceOf(size_t(targetColumns.size()), -1);
    // Positions 1, 0, 1 for three source columns give sourceOf 1, 2: target column 0 takes source
    // column 1, and target column 1 takes source column 2, which overwrote 0.
    for (size_t i = 0; i < positions.size(); ++i)
        if (positions[i] >= 0) sourceOf[size_t(positions[i])] = int(i);

    // Opened by nextInsert at the first row to be written, so a copy that writes nothing opens no
    // transaction.
    std::optional<TDbTransaction> tx;
    std::optional<TDbStatement> insert;
    int copied = 0;
    // False when the row repeats an address already there or already copied.
    const auto takeAddress = [&](const QString &cell) {
        // Rows without an address cannot repeat one and are copied every time.
        if (allowDuplicates || cell.isEmpty()) return true;
        bool fresh = false;
        // The cell serves as its own key here, which saves building one.
        if (CanonicalAddressAt(cell) >= 0) {
            fresh = keys.Insert(cell);
        } else {
            const QString key = AddressKey(cell);
            // A cell that gives no key cannot be compared, so its row is copied and not counted as
            // skipped.
            if (key.isEmpty()) return true;
            fresh = keys.Insert(key);
        }
        if (fresh) return true;
        ++skipped;
        return false;
    };
    const auto nextInsert = [&]() -> TDbStatement & {
        if (!insert) {
            tx.emplace();
            insert.emplace(turn.Query(insertSql));
        }
        insert->Reset();
        return *insert;
    };

    // The source is read while the target is written, one row at a time, so
    // memory grows with the addresses, not with the rows; cells go from one
    // statement to the other as stored, without a detour through UTF-16. A
    // list copied into itself is read in full first: a table must not change
    // under its own reading statement.
    const QString select = QStringLiteral("SELECT * FROM %1 WHERE id <= %2 ORDER BY id")
                               .arg(ListTableName(sourceId))
                               .arg(chosen.back());
    // List ids are hexadecimal, and the same one may be written in either letter case.
    const bool sameTable = AsciiSameText(sourceId, targetId);
    std::vector<QStringList> buffered;
    if (!sameTable && !targetColumns.isEmpty()) {
        // The common case runs as one INSERT ... SELECT inside SQLite; a
        // function of ours picks the chosen rows and keeps out repeats, in
        // id order.
        const std::function<bool(const QString &)> take = takeAddress;
        TRowPicker picker{&chosen, &take, {}, {}};
        QStringList from;
        // NULL becomes empty text, and a target column that no source column feeds gets empty text
        // too, so copied rows hold no NULL in these columns.
        for (size_t t = 0; t < sourceOf.size(); ++t)
            from << (sourceOf[t] >= 0 ? QStringLiteral("COALESCE(%1, '')").arg(QuoteColumnName(source.ListColsSL[sourceOf[t]]))
                                      : QStringLiteral("''"));
        // Without an e-mail column PickRow sees an empty cell, and every chosen row is taken.
        const QString emailArg = emailIndex >= 0 ? QuoteColumnName(source.ListColsSL[emailIndex]) : QStringLiteral("NULL");
        QStringList into;
        for (const QString &c : targetColumns) into << QuoteColumnName(c);
        // The order decides which of several equal addresses stays: if rows 3 and 9 share one, 3
        // is copied and 9 counted as skipped.
        const QString sql = QStringLiteral("INSERT INTO %1 (%2) SELECT %3 FROM %4 WHERE id <= %5 AND qvnt_pick_row(id, %6) ORDER BY id")
                                .arg(ListTableName(targetId), into.join(QStringLiteral(", ")), from.join(QStringLiteral(", ")),
                                     ListTableName(sourceId))
                                .arg(chosen.back())
                                .arg(emailArg);
        // Has to come before the statement is prepared, since SQLite looks up function names at
        // that point.
        TPickerRegistration registration(turn.Connection(), picker);
        tx.emplace();
        try {
            copied = turn.Query(sql).Exec();
        } catch (...) {
            // SQLite reports only the general text set in PickRow; the exception kept in the
            // picker says what really failed. The transaction is left uncommitted, so no row of
            // the copy remains.
            if (picker.Error) std::rethrow_exception(picker.Error);
            throw;
        }
        tx->Commit();
        if (copied > 0) NoteListRowsChanged(targetId);
        return copied;
    }
    {
        auto q = turn.Query(select);
        const int n = q.ColumnCount();
        size_t next = 0;
        // Rows and chosen ids both ascend, so one pass matches them. With 3, 5, 9 chosen and rows
        // 3, 4, 9, row 4 moves `next` to 5 and is passed over, then row 9 moves it to 9 and
        // matches; id 5, no longer in the table, drops out silently.
        while (next < chosen.size() && q.Next()) {
            const int id = q.Int(0);
            while (next < chosen.size() && chosen[next] < id) ++next;
            if (next >= chosen.size() || chosen[next] != id) continue;
            // Addresses are not checked yet; that happens when the buffered rows are written,
            // after the reading statement is closed.
            if (sameTable) {
                QStringList values;
                for (int i = 1; i < n; ++i) values << ContactText(q, i);
                buffered.push_back(values);
                continue;
            }
            if (!takeAddress(emailIndex >= 0 ? ContactText(q, emailIndex + 1) : QString())) continue;
            if (targetColumns.isEmpty()) continue;
            TDbStatement &ins = nextInsert();
            for (size_t t = 0; t < sourceOf.size(); ++t) {
                const int from = sourceOf[t] + 1;
                const unsigned char *text = from > 0 ? sqlite3_column_text(q.Handle(), from) : nullptr;
                const int rc = text ? sqlite3_bind_text(ins.Handle(), int(t) + 1, reinterpret_cast<const char *>(text),
                                                        sqlite3_column_bytes(q.Handle(), from), SQLITE_TRANSIENT)
                                    : sqlite3_bind_text(ins.Handle(), int(t) + 1, "", 0, SQLITE_STATIC);
                if (rc != SQLITE_OK) turn.Connection().Fail(rc, insertSql);
            }
            ins.Exec();
            ++copied;
        }
    }
    QStringList row;
    for (const QStringList &values : buffered) {
        // The list's own addresses are among the keys already, so without `allowDuplicates` a copy
        // into itself counts rows with an address as skipped and adds those without one.
        if (!takeAddress(emailIndex >= 0 ? values.value(emailIndex) : QString()) || targetColumns.isEmpty()) continue;
        row.fill(QString(), targetColumns.size());
        for (size_t t = 0; t < sourceOf.size(); ++t)
            if (sourceOf[t] >= 0) row[qsizetype(t)] = values.value(sourceOf[t]);
        TDbStatement &ins = nextInsert();
        BindValues(ins, params, row);
        ins.Exec();
        ++copied;
    }
    insert.reset();
    // Empty when no row was inserted, and then there is nothing to commit.
    if (tx) tx->Commit();
    if (copied > 0) NoteListRowsChanged(targetId);
    return copied;
}

// Rewrites the kept rows and deletes the others in one transaction, so a merged row is never
// stored while its doubles remain. Updates run first, so an id present in both lists ends up
// deleted. As in UpdateContact, values that are missing at the end blank their columns.
void ApplyDuplicateChanges(const QString &listId, const QList<TDupRow> &kept, const QList<int> &deleted) {
    const QString table = ListTableName(listId);
    TDbTurn turn;
    QStringList columns;
    GetListColumns(listId, columns);
    TDbTransaction tx;
    if (!kept.isEmpty() && !columns.isEmpty()) {
        auto q = turn.Query(QStringLiteral("UPDATE ") + table + QStringLiteral(" SET ") + SetList(columns) +
                            QStringLiteral(" WHERE id = :ID"));
        const std::vector<QByteArray> params = ValueParams(columns.size());
        for (const TDupRow &r : kept) {
            // One prepared statement serves every kept row; each pass binds all its parameters
            // anew, so nothing carries over from the row before.
            q.Reset();
            BindValues(q, params, r.Values);
            q.Bind("ID", r.ID);
            q.Exec();
        }
    }
    ForIdSlices(turn, QStringLiteral("DELETE FROM ") + table, deleted, nullptr);
    tx.Commit();
    // Rewriting kept rows leaves the set of rows as it was, so only deletions are reported.
    if (!deleted.isEmpty()) NoteListRowsChanged(listId);
}

} // namespace qvnt
