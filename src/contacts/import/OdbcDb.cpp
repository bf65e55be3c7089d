/*
 * Connects to an ODBC data source, lists its tables and columns, and walks a table's rows as text.
 * Each connection has a single statement handle, and every query replaces it, so starting one ends
 * the walk of the result before it. For an import, any counting therefore comes before OpenTable,
 * and Next and Value follow it. Failed calls are turned into EODBCError with the driver's own
 * messages, read from the handle the call was made on.
 */
#include "contacts/import/OdbcDb.h"

#include "store/Lang.h"

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>
#include <vector>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

// W and WMut below only reinterpret QString's UTF-16 data, which is right just as long as both
// character types have the same size.
static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "unixODBC's wide characters are UTF-16");

namespace qvnt {

namespace {

// The pointer belongs to the string and holds only while that string lives unchanged. QString ends
// its data with a null, which is what SQL_NTS relies on.
const SQLWCHAR *W(const QString &s) { return reinterpret_cast<const SQLWCHAR *>(s.utf16()); }
// data() detaches a shared string first, so a write through this pointer cannot reach the caller's
// copy.
SQLWCHAR *WMut(QString &s) { return reinterpret_cast<SQLWCHAR *>(s.data()); }

// Call it straight after the failure, since the next ODBC call on the same handle discards its
// records. Records are numbered from 1; up to five are joined with "; ".
QString Diagnostics(SQLSMALLINT type, SQLHANDLE h) {
    QStringList parts;
    for (SQLSMALLINT i = 1; i <= 5; ++i) {
        SQLWCHAR state[8] = {};
        SQLINTEGER native = 0;
        SQLWCHAR text[1024] = {};
        SQLSMALLINT len = 0;
        const SQLRETURN rc = SQLGetDiagRecW(type, h, i, state, &native, text, SQLSMALLINT(std::size(text)), &len);
        if (!SQL_SUCCEEDED(rc)) break;
        parts << QString::fromUtf16(reinterpret_cast<const char16_t *>(text)).trimmed();
    }
    return parts.isEmpty() ? QStringLiteral("unknown ODBC error") : parts.join(QStringLiteral("; "));
}

EODBCError Failed(const QString &why) { return EODBCError(Tr("ImportSources.SError", "Error: %1").arg(why)); }

// Owns one ODBC handle. Type must be set before H is filled, because Reset frees the handle by
// that type.
struct THandle {
    SQLSMALLINT Type = 0;
    SQLHANDLE H = SQL_NULL_HANDLE;
    THandle() = default;
    THandle(const THandle &) = delete;
    THandle &operator=(const THandle &) = delete;
    ~THandle() { Reset(); }
    void Reset() {
        if (H != SQL_NULL_HANDLE) SQLFreeHandle(Type, H);
        H = SQL_NULL_HANDLE;
    }
};

void AllocEnv(THandle &env) {
    env.Type = SQL_HANDLE_ENV;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env.H)))
        throw EODBCError(Tr("OdbcDb.SNoEnv", "Cannot allocate ODBC handle"));
    // The version has to be declared before the environment is used for connections or for listing
    // data sources; the driver manager refuses those calls otherwise.
    SQLSetEnvAttr(env.H, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
}

} // namespace

struct TOdbcConnection::TImpl {
    // The order matters: members are destroyed in reverse, so the statement goes before the
    // connection and the connection before the environment, as ODBC demands.
    THandle Env, Dbc, Stmt;
    bool Connected = false;
    QString Quote;
    bool QuoteKnown = false;
    // A connection handle cannot be freed while connected, so the disconnect must come before
    // Dbc's own destructor. Connected stays false when the constructor throws before or during the
    // connect, and the disconnect is then skipped.
    ~TImpl() {
        Stmt.Reset();
        if (Connected) SQLDisconnect(Dbc.H);
    }
    // SQL_NO_DATA is not an error here; callers that care, such as Fetch and Text, test for it
    // themselves.
    void Check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE h) {
        if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) throw Failed(Diagnostics(type, h));
    }
    // Frees the previous statement together with any result still open on it.
    void NewStatement(int timeoutSec) {
        Stmt.Reset();
        Stmt.Type = SQL_HANDLE_STMT;
        // A failed allocation leaves its messages on the parent, so the connection is asked and
        // not the statement.
        Check(SQLAllocHandle(SQL_HANDLE_STMT, Dbc.H, &Stmt.H), SQL_HANDLE_DBC, Dbc.H);
        if (timeoutSec > 0)
            SQLSetStmtAttr(Stmt.H, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(SQLULEN(timeoutSec)), 0);
    }
    void Exec(const QString &sql, int timeoutSec) {
        NewStatement(timeoutSec);
        const SQLRETURN rc = SQLExecDirectW(Stmt.H, const_cast<SQLWCHAR *>(W(sql)), SQL_NTS);
        if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) throw Failed(Diagnostics(SQL_HANDLE_STMT, Stmt.H));
    }
    bool Fetch() {
        const SQLRETURN rc = SQLFetch(Stmt.H);
        if (rc == SQL_NO_DATA) return false;
        Check(rc, SQL_HANDLE_STMT, Stmt.H);
        return true;
    }
    // A text column of the current row, read in pieces so long values are whole.
    QString Text(int column) {
        QString out;
        // 2048 units hold 2047 characters of text and the closing null that the driver adds to
        // each piece.
        std::vector<SQLWCHAR> buf(2048);
        for (;;) {
            // ind receives the bytes that were left before this call, not the size of the piece.
            SQLLEN ind = 0;
            const SQLRETURN rc = SQLGetData(Stmt.H, SQLUSMALLINT(column + 1), SQL_C_WCHAR, buf.data(),
                                            SQLLEN(buf.size() * sizeof(SQLWCHAR)), &ind);
            // Nothing is left to read. A field that was already read whole in this row also ends
            // here, with an empty result, so read each field once per row.
            if (rc == SQL_NO_DATA) break;
            Check(rc, SQL_HANDLE_STMT, Stmt.H);
            if (ind == SQL_NULL_DATA) return QString();
            const qsizetype cap = qsizetype(buf.size()) - 1;
            qsizetype got = cap;
            // A value of 3000 characters first reports 6000 bytes, more than fits, so the full
            // 2047 are taken; the second call reports 1906 bytes, giving the last 953. When the
            // driver cannot tell the total, a full piece is assumed.
            if (ind != SQL_NO_TOTAL && ind >= 0 && qsizetype(ind / sizeof(SQLWCHAR)) < cap) got = ind / sizeof(SQLWCHAR);
            out += QString::fromUtf16(reinterpret_cast<const char16_t *>(buf.data()), got);
            if (rc == SQL_SUCCESS) break; // the rest came with this piece
        }
        return out;
    }
    // Needs an executed statement, but no rows: the names come from the description of the result.
    QStringList ResultColumns() {
        SQLSMALLINT n = 0;
        Check(SQLNumResultCols(Stmt.H, &n), SQL_HANDLE_STMT, Stmt.H);
        QStringList names;
        for (SQLSMALLINT i = 1; i <= n; ++i) {
            SQLWCHAR name[512] = {};
            SQLSMALLINT len = 0, type = 0, digits = 0, nullable = 0;
            SQLULEN size = 0;
            Check(SQLDescribeColW(Stmt.H, SQLUSMALLINT(i), name, SQLSMALLINT(std::size(name)), &len, &type, &size,
                                  &digits, &nullable),
                  SQL_HANDLE_STMT, Stmt.H);
            names << QString::fromUtf16(reinterpret_cast<const char16_t *>(name));
        }
        return names;
    }
};

TOdbcConnection::TOdbcConnection(const QString &dsn, const QString &user, const QString &password)
    : FImpl(std::make_unique<TImpl>()) {
    // FImpl is already complete at this point, so if a step below throws, its destructor still
    // frees the handles made so far.
    AllocEnv(FImpl->Env);
    FImpl->Dbc.Type = SQL_HANDLE_DBC;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, FImpl->Env.H, &FImpl->Dbc.H)))
        throw EODBCError(Tr("OdbcDb.SNoDbc", "Cannot allocate ODBC connection"));
    // Must be set before the connect, as it limits that very call.
    SQLSetConnectAttr(FImpl->Dbc.H, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(SQLULEN(kOdbcLoginTimeoutSec)), 0);
    // WMut needs strings it may modify, hence the copies.
    QString d = dsn, u = user, p = password;
#if defined(__SANITIZE_ADDRESS__)
    // Drivers keep small allocations per connection that they never free;
    // they are not ours to report.
    __lsan::ScopedDisabler driverAllocations;
#endif
    // An empty user name or password is passed as null, which leaves it to the data source's own
    // settings.
    const SQLRETURN rc = SQLConnectW(FImpl->Dbc.H, WMut(d), SQL_NTS, u.isEmpty() ? nullptr : WMut(u), SQL_NTS,
                                     p.isEmpty() ? nullptr : WMut(p), SQL_NTS);
    if (!SQL_SUCCEEDED(rc)) throw Failed(Diagnostics(SQL_HANDLE_DBC, FImpl->Dbc.H));
    FImpl->Connected = true;
}

TOdbcConnection::~TOdbcConnection() = default;

QStringList TOdbcConnection::Tables() {
    FImpl->NewStatement(kOdbcQueryTimeoutSec);
    // The null arguments set no filter on catalog, schema or name. In each result row, index 2 is
    // the table name; catalog and schema come before it and are not kept.
    QString types = QStringLiteral("TABLE,VIEW");
    FImpl->Check(SQLTablesW(FImpl->Stmt.H, nullptr, 0, nullptr, 0, nullptr, 0, WMut(types), SQL_NTS), SQL_HANDLE_STMT,
                 FImpl->Stmt.H);
    QStringList names;
    while (FImpl->Fetch()) names << FImpl->Text(2);
    return names;
}

QString TOdbcConnection::QuoteIdentifier(const QString &name) {
    // The driver is asked once per connection. A failed call counts as an answer too and leaves
    // Quote empty. Drivers without quoting report a blank, which trimming also makes empty.
    if (!FImpl->QuoteKnown) {
        SQLWCHAR q[8] = {};
        SQLSMALLINT len = 0;
        if (SQL_SUCCEEDED(SQLGetInfoW(FImpl->Dbc.H, SQL_IDENTIFIER_QUOTE_CHAR, q, sizeof q, &len)))
            FImpl->Quote = QString::fromUtf16(reinterpret_cast<const char16_t *>(q)).trimmed();
        FImpl->QuoteKnown = true;
    }
    // A driver without quoting gets the name as it stands: it has no way to
    // read another table by it either.
    if (FImpl->Quote.isEmpty()) return name;
    // With the quote character ", the name a"b becomes "a""b", so a quote inside the name does not
    // end it.
    QString inner = name;
    inner.replace(FImpl->Quote, FImpl->Quote + FImpl->Quote);
    return FImpl->Quote + inner + FImpl->Quote;
}

// The condition is never true, so the source describes its columns without sending a row. The
// order is that of SELECT *, the same as in OpenTable, which is why an index into this list fits
// Value().
QStringList TOdbcConnection::Columns(const QString &table) {
    FImpl->Exec(QStringLiteral("SELECT * FROM %1 WHERE 1=0").arg(QuoteIdentifier(table)), kOdbcQueryTimeoutSec);
    return FImpl->ResultColumns();
}

qint64 TOdbcConnection::CountRows(const QString &table) {
    FImpl->Exec(QStringLiteral("SELECT COUNT(*) FROM %1").arg(QuoteIdentifier(table)), kOdbcQueryTimeoutSec);
    if (!FImpl->Fetch()) return 0;
    // The count is read as text like any other field and then converted; text that is no number
    // gives 0.
    return FImpl->Text(0).trimmed().toLongLong();
}

void TOdbcConnection::OpenTable(const QString &table) {
    FImpl->Exec(QStringLiteral("SELECT * FROM %1").arg(QuoteIdentifier(table)), kOdbcQueryTimeoutSec);
    // Kept as the bound that Value() checks its index against.
    FOpenColumns = FImpl->ResultColumns();
}

bool TOdbcConnection::Next() { return FImpl->Fetch(); }

QString TOdbcConnection::Value(int column) {
    // An index outside the open table gives an empty value without asking the driver.
    if (column < 0 || column >= FOpenColumns.size()) return QString();
    return FImpl->Text(column);
}

// Needs an environment handle only, no connection.
QStringList ListOdbcDataSourceNames() {
    THandle env;
    AllocEnv(env);
    QStringList names;
    // The first call starts the list and the later ones continue it; repeating SQL_FETCH_FIRST
    // would return the first name forever.
    SQLUSMALLINT dir = SQL_FETCH_FIRST;
    for (;;) {
        SQLWCHAR name[512] = {};
        SQLWCHAR desc[256] = {};
        SQLSMALLINT nlen = 0, dlen = 0;
        const SQLRETURN rc = SQLDataSourcesW(env.H, dir, name, SQLSMALLINT(std::size(name)), &nlen, desc,
                                             SQLSMALLINT(std::size(desc)), &dlen);
        // A long description comes back cut with SQL_SUCCESS_WITH_INFO:
        // the data source is still there, and so are the ones after it.
        if (!SQL_SUCCEEDED(rc)) break;
        names << QString::fromUtf16(reinterpret_cast<const char16_t *>(name));
        dir = SQL_FETCH_NEXT;
    }
    return names;
}

} // namespace qvnt
