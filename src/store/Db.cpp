/*
 * Wraps one SQLite connection and its prepared statements, and turns SQLite failures into
 * EDatabaseError. A caller opens the connection, gets a statement from it, binds parameters by
 * name, steps with Next or Exec and reads the cells of the current row. PrepareCached lends
 * compiled statements, keyed by their SQL text, to one holder at a time; the holder's Release
 * hands them back through ReleaseCached. Each statement keeps a plain pointer to its connection,
 * so the connection object must outlive it, though Close may run while statements are still held.
 */
#include "store/Db.h"

#include "store/Log.h"

#include <sqlite3.h>

#include <cassert>
#include <mutex>
#include <cstring>

namespace qvnt {

namespace {
// SQLite counts the prefix as part of a parameter's name, so "id" has to be looked up as ":id".
QByteArray ParamName(const char *name) {
    QByteArray n(name);
    if (!n.startsWith(':') && !n.startsWith('@') && !n.startsWith('$')) n.prepend(':');
    return n;
}
} // namespace

// ---- TDbConnection --------------------------------------------------------

TDbConnection::~TDbConnection() { Close(); }

void TDbConnection::Open(const QString &fileName, bool create, TThreads threads) {
    // Reopening drops the cache first, since its statements belong to the old connection. If the
    // open then fails, the object stays closed.
    Close();
    const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) |
                      (threads == TThreads::thShared ? SQLITE_OPEN_FULLMUTEX : SQLITE_OPEN_NOMUTEX);
    sqlite3 *db = nullptr;
    const int rc = sqlite3_open_v2(fileName.toUtf8().constData(), &db, flags, nullptr);
    // A failed open normally still yields a handle, which carries the message and must be closed;
    // it is null only when memory ran out. The message is copied before the close frees it.
    if (rc != SQLITE_OK) {
        const QString msg = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory");
        if (db) sqlite3_close_v2(db);
        throw EDatabaseError(QStringLiteral("Cannot open %1: %2").arg(fileName, msg), rc);
    }
    FDb = db;
    FFileName = fileName;
    // Codes in exceptions are extended from here on: a UNIQUE violation arrives as 2067 (19 + 8 *
    // 256), not 19, so compare the low byte to test for a general kind of error.
    sqlite3_extended_result_codes(FDb, 1);
    // A double-quoted name that matches no column must be an error, never a
    // text literal: list columns are named that way.
    sqlite3_db_config(FDb, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
    sqlite3_db_config(FDb, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
    sqlite3_busy_timeout(FDb, 5000);
}

void TDbConnection::Close() {
    // Statements in use are left to their holders, who finalize them once
    // they find them gone from the cache; the connection closes after them.
    for (const TCacheEntry &e : std::as_const(FCache))
        if (!e.InUse) sqlite3_finalize(e.Stmt);
    // With the cache empty, ReleaseCached finds no entry for a statement still lent out and
    // returns false, which makes its holder finalize it.
    FCache.clear();
    if (!FDb) return;
    // The v2 close waits for the last statement to be finalized; plain sqlite3_close would refuse
    // with SQLITE_BUSY while one is held.
    sqlite3_close_v2(FDb);
    FDb = nullptr;
}

namespace {

// A statement the database cannot even take (a missing column, too many
// columns, a parameter it does not have) is a fault of the statement: the
// log gets its text, since the user is shown SQLite's words alone. What
// fails while running (a busy or failing disk, a constraint) is logged by
// whoever gives up on it, once.
// A statement tried again every tick fails alike: said once, and again only
// when another one fails.
[[noreturn]] void Throw(const QString &msg, int rc, const QString &sql, bool logStatement) {
    if (logStatement) {
        // Shared by all connections of the process, hence the mutex. Only the latest line is
        // remembered: failures A, A, B, A are logged as A, B, A.
        static std::mutex lock;
        static QString last;
        const QString line = QStringLiteral("Database: %1 [%2]").arg(msg, sql.left(200));
        bool fresh = false;
        {
            std::lock_guard<std::mutex> guard(lock);
            fresh = line != last;
            last = line;
        }
        // Logged after the lock is released, so a slow log write does not hold up another thread
        // that fails meanwhile.
        if (fresh) Log(line);
    }
    throw EDatabaseError(msg, rc, sql.left(200));
}

} // namespace

// The message belongs to the connection's latest call, so call this before using the connection
// for anything else.
void TDbConnection::Fail(int rc, const QString &what, bool logStatement) const {
    const QString msg = FDb ? QString::fromUtf8(sqlite3_errmsg(FDb)) : QString::fromUtf8(sqlite3_errstr(rc));
    Throw(msg, rc, what, logStatement);
}

void TDbConnection::ExecScript(const QString &sql) {
    if (!FDb) throw EDatabaseError(QStringLiteral("Database not open"), SQLITE_MISUSE);
    assert(MayUse());
    NoteSql(sql);
    char *err = nullptr;
    // Statements run in turn and stop at the first failure; earlier ones keep their effect unless
    // the script or the caller opened a transaction.
    const int rc = sqlite3_exec(FDb, sql.toUtf8().constData(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        const QString msg = err ? QString::fromUtf8(err) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_free(err);
        Throw(msg, rc, sql, false);
    }
}

qint64 TDbConnection::LastInsertId() const { return FDb ? sqlite3_last_insert_rowid(FDb) : 0; }
int TDbConnection::Changes() const { return FDb ? sqlite3_changes(FDb) : 0; }
bool TDbConnection::InTransaction() const { return FDb && sqlite3_get_autocommit(FDb) == 0; }

namespace {
// Nothing is evicted: once 64 texts are cached, a new text is compiled on each use and finalized
// afterwards. SQL with values written into it would fill the cache for good.
constexpr qsizetype kMaxCachedStatements = 64;
} // namespace

// A free entry is lent out as it is. If the entry is in use, the caller gets a separate uncached
// statement, so nested uses of one text do not disturb each other's position or bindings.
TDbStatement TDbConnection::PrepareCached(const QString &sql) {
    if (!FDb) throw EDatabaseError(QStringLiteral("Database not open"), SQLITE_MISUSE);
    auto it = FCache.find(sql);
    if (it != FCache.end() && !it->InUse) {
        it->InUse = true;
        NoteSql(sql);
        return TDbStatement(*this, it->Stmt, sql);
    }
    TDbStatement fresh(*this, sql);
    if (it == FCache.end() && FCache.size() < kMaxCachedStatements) {
        FCache.insert(sql, {fresh.FStmt, true});
        // Set only after the insert: from here the cache owns the handle, and Release gives it
        // back instead of finalizing it.
        fresh.FCached = true;
    }
    return fresh;
}

bool TDbConnection::ReleaseCached(sqlite3_stmt *stmt) {
    for (TCacheEntry &e : FCache)
        if (e.Stmt == stmt) {
            // Resetting ends an unfinished SELECT, which would otherwise keep its read lock while
            // idle in the cache. Clearing the bindings keeps values from leaking into the next
            // use.
            sqlite3_reset(stmt);
            sqlite3_clear_bindings(stmt);
            e.InUse = false;
            return true;
        }
    return false;
}

// ---- TDbStatement ---------------------------------------------------------

TDbStatement::TDbStatement(TDbConnection &connection, sqlite3_stmt *cached, const QString &sql)
    : FConn(&connection), FStmt(cached), FSql(sql), FCached(true) {}

void TDbStatement::Release() {
    if (!FStmt) return;
    assert(FConn->MayUse());
    if (!FCached || !FConn->ReleaseCached(FStmt)) sqlite3_finalize(FStmt);
    FStmt = nullptr;
}

TDbStatement::TDbStatement(TDbConnection &connection, const QString &sql) : FConn(&connection), FSql(sql) {
    if (!connection.Handle()) throw EDatabaseError(QStringLiteral("Database not open"), SQLITE_MISUSE);
    assert(connection.MayUse());
    connection.NoteSql(sql);
    // The length is in bytes: 10 UTF-16 units are 20. Only the first statement of the text is
    // compiled; use ExecScript for several.
    const int rc = sqlite3_prepare16_v2(connection.Handle(), sql.utf16(), int(sql.size() * sizeof(char16_t)), &FStmt, nullptr);
    if (rc != SQLITE_OK) connection.Fail(rc, sql, true);
}

TDbStatement::~TDbStatement() { Release(); }

TDbStatement::TDbStatement(TDbStatement &&other) noexcept
    : FConn(other.FConn), FStmt(other.FStmt), FSql(std::move(other.FSql)), FCached(other.FCached) {
    // A null handle turns the moved-from object's Release into a no-op, so the handle is given
    // back once.
    other.FStmt = nullptr;
}

TDbStatement &TDbStatement::operator=(TDbStatement &&other) noexcept {
    if (this != &other) {
        Release();
        FConn = other.FConn;
        FStmt = other.FStmt;
        FSql = std::move(other.FSql);
        FCached = other.FCached;
        other.FStmt = nullptr;
    }
    return *this;
}

void TDbStatement::Check(int rc) const {
    if (rc != SQLITE_OK) FConn->Fail(rc, FSql, true);
}

int TDbStatement::Param(const char *name) const {
    assert(FConn->MayUse());
    // Every bind of every routine comes here: a short name gets its colon
    // on the stack rather than in a new byte array.
    int i = 0;
    const size_t length = std::strlen(name);
    if (name[0] == ':' || name[0] == '@' || name[0] == '$') {
        // The limit is exact: 62 bytes of name, the colon and the closing zero fill the 64 bytes.
        i = sqlite3_bind_parameter_index(FStmt, name);
    } else if (length < 63) {
        char withColon[64];
        withColon[0] = ':';
        std::memcpy(withColon + 1, name, length + 1);
        i = sqlite3_bind_parameter_index(FStmt, withColon);
    } else {
        i = sqlite3_bind_parameter_index(FStmt, ParamName(name).constData());
    }
    // SQLite numbers parameters from 1, so 0 means the name is absent.
    if (i == 0) Throw(QStringLiteral("No parameter %1").arg(QString::fromUtf8(name)), SQLITE_RANGE, FSql, true);
    return i;
}

TDbStatement &TDbStatement::Bind(const char *name, const QString &value) { return BindAt(Param(name), value); }

// A statement that was stepped, even to its end, needs Reset before binding again; SQLite rejects
// the bind as misuse otherwise.
TDbStatement &TDbStatement::BindAt(int index, const QString &value) {
    // SQLite reads a leading U+FEFF/U+FFFE of UTF-16 text as a byte-order
    // mark and drops it; such a value goes in as UTF-8 so it round-trips.
    if (!value.isEmpty() && (value.front() == QChar(0xFEFF) || value.front() == QChar(0xFFFE))) {
        const QByteArray utf8 = value.toUtf8();
        Check(sqlite3_bind_text(FStmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT));
        return *this;
    }
    // A null QString would bind NULL; the data routines mean empty text.
    static const char16_t empty = 0;
    const void *data = value.isNull() ? static_cast<const void *>(&empty) : static_cast<const void *>(value.utf16());
    // SQLITE_TRANSIENT makes SQLite take its own copy, so the caller's string may go away before
    // the statement runs.
    Check(sqlite3_bind_text16(FStmt, index, data, int(value.size() * sizeof(char16_t)), SQLITE_TRANSIENT));
    return *this;
}

TDbStatement &TDbStatement::Bind(const char *name, qint64 value) {
    Check(sqlite3_bind_int64(FStmt, Param(name), value));
    return *this;
}

TDbStatement &TDbStatement::Bind(const char *name, double value) {
    Check(sqlite3_bind_double(FStmt, Param(name), value));
    return *this;
}

TDbStatement &TDbStatement::Bind(const char *name, const QByteArray &blob) {
    Check(sqlite3_bind_blob(FStmt, Param(name), blob.constData(), int(blob.size()), SQLITE_TRANSIENT));
    return *this;
}

TDbStatement &TDbStatement::BindNull(const char *name) {
    Check(sqlite3_bind_null(FStmt, Param(name)));
    return *this;
}

TDbStatement &TDbStatement::BindVariant(const char *name, const QVariant &value) {
    // A variant without a value becomes NULL, whereas Bind turns a null QString into empty text.
    if (!value.isValid() || value.isNull()) return BindNull(name);
    switch (value.typeId()) {
    case QMetaType::Bool:
        return Bind(name, value.toBool());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
        return Bind(name, value.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return Bind(name, value.toDouble());
    case QMetaType::QByteArray:
        return Bind(name, value.toByteArray());
    default:
        return Bind(name, value.toString());
    }
}

// After it has returned false, a further call runs the statement again from the start, because
// SQLite resets a finished statement by itself.
bool TDbStatement::Next() {
    assert(FConn->MayUse());
    const int rc = sqlite3_step(FStmt);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // Frees the failed statement's locks and lets it be run again. The reset reports the step's
    // error once more, so Fail still finds the right message.
    sqlite3_reset(FStmt);
    FConn->Fail(rc, FSql);
}

int TDbStatement::Exec() {
    while (Next()) {
    }
    // Counts the rows of the latest INSERT, UPDATE or DELETE on the connection; after any other
    // statement this is still the older number.
    return FConn->Changes();
}

void TDbStatement::Reset() {
    assert(FConn->MayUse());
    sqlite3_reset(FStmt);
}
void TDbStatement::ClearBindings() { sqlite3_clear_bindings(FStmt); }

int TDbStatement::ColumnCount() const { return sqlite3_column_count(FStmt); }

QString TDbStatement::ColumnName(int index) const {
    return QString::fromUtf8(sqlite3_column_name(FStmt, index));
}

// Ignores ASCII case, and the first of several columns with the same name wins.
int TDbStatement::ColumnIndex(const char *name) const {
    const int n = sqlite3_column_count(FStmt);
    for (int i = 0; i < n; ++i)
        if (sqlite3_stricmp(sqlite3_column_name(FStmt, i), name) == 0) return i;
    return -1;
}

// Searches the columns on every call, so a loop over many rows does better with an index found
// once.
int TDbStatement::Col(const char *name) const {
    const int i = ColumnIndex(name);
    if (i < 0) Throw(QStringLiteral("No column %1").arg(QString::fromUtf8(name)), SQLITE_RANGE, FSql, true);
    return i;
}

bool TDbStatement::IsNull(int index) const { return sqlite3_column_type(FStmt, index) == SQLITE_NULL; }

QString TDbStatement::Text(int index) const {
    const void *p = sqlite3_column_text16(FStmt, index);
    if (!p) return QString();
    // Asked after the text call, so it measures the UTF-16 form just produced: 6 bytes make 3
    // units. The explicit length also keeps embedded zero characters.
    const int bytes = sqlite3_column_bytes16(FStmt, index);
    return QString(reinterpret_cast<const QChar *>(p), bytes / int(sizeof(char16_t)));
}

// NULL reads as 0 here and in Double; IsNull tells the two apart.
qint64 TDbStatement::Int64(int index) const { return sqlite3_column_int64(FStmt, index); }
double TDbStatement::Double(int index) const { return sqlite3_column_double(FStmt, index); }

QByteArray TDbStatement::Blob(int index) const {
    const void *p = sqlite3_column_blob(FStmt, index);
    // SQLite returns a null pointer for an empty blob as well as for NULL, so both come back as a
    // null QByteArray.
    return p ? QByteArray(static_cast<const char *>(p), sqlite3_column_bytes(FStmt, index)) : QByteArray();
}

QVariant TDbStatement::Value(int index) const {
    // This is the type of the value stored in this row, not the column's declared type, so one
    // column can give different variants. It is asked before any read, since a converting read
    // leaves it undefined.
    switch (sqlite3_column_type(FStmt, index)) {
    case SQLITE_INTEGER: return QVariant(Int64(index));
    case SQLITE_FLOAT: return QVariant(Double(index));
    case SQLITE_BLOB: return QVariant(Blob(index));
    case SQLITE_NULL: return QVariant();
    default: return QVariant(Text(index));
    }
}

} // namespace qvnt
