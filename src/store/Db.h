#pragma once
// A thin RAII wrapper over the SQLite C API: one connection, prepared
// statements with named parameters, text bound as UTF-16 so positions and
// lengths stay what QString says they are.
#include "platform/QvntError.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVariant>
#include <memory>

struct sqlite3;
struct sqlite3_stmt;

namespace qvnt {

// An SQLite failure: the message is SQLite's own text plus the statement.
// The message is SQLite's own words, which a user may read; the statement
// that failed is kept apart for the log and never shown.
class EDatabaseError : public EQvntError {
public:
    EDatabaseError(const QString &message, int code, const QString &statement = {})
        : EQvntError(message), FCode(code), FStatement(statement) {}
    int Code() const noexcept { return FCode; }
    const QString &Statement() const noexcept { return FStatement; }

private:
    int FCode;
    QString FStatement;
};

class TDbConnection;

// One prepared statement. Parameters are named (":name" in the SQL text,
// passed with or without the colon). Columns are read by name or by index.
class TDbStatement {
public:
    TDbStatement(TDbConnection &connection, const QString &sql);
    ~TDbStatement();
    // A statement of the connection's cache: reset and kept when destroyed.
    TDbStatement(TDbConnection &connection, sqlite3_stmt *cached, const QString &sql);
    TDbStatement(const TDbStatement &) = delete;
    TDbStatement &operator=(const TDbStatement &) = delete;
    TDbStatement(TDbStatement &&other) noexcept;
    TDbStatement &operator=(TDbStatement &&other) noexcept;

    TDbStatement &Bind(const char *name, const QString &value);
    // The same by the parameter's place, for a statement run once per row:
    // ParamIndex finds the place of a name once (throws when it is absent).
    int ParamIndex(const char *name) const { return Param(name); }
    TDbStatement &BindAt(int index, const QString &value);
    TDbStatement &Bind(const char *name, const char *value) { return Bind(name, QString::fromUtf8(value)); }
    TDbStatement &Bind(const char *name, qint64 value);
    TDbStatement &Bind(const char *name, int value) { return Bind(name, qint64(value)); }
    TDbStatement &Bind(const char *name, bool value) { return Bind(name, qint64(value ? 1 : 0)); }
    TDbStatement &Bind(const char *name, double value);
    TDbStatement &Bind(const char *name, const QByteArray &blob);
    TDbStatement &BindNull(const char *name);
    // QVariant: null/invalid -> NULL, integers, doubles, bytes, else text.
    TDbStatement &BindVariant(const char *name, const QVariant &value);

    // Steps once; true while a row is available.
    bool Next();
    // Runs to completion; returns the number of rows changed.
    int Exec();
    // Back to the start, keeping the bindings (for a prepared insert per row).
    void Reset();
    void ClearBindings();

    int ColumnCount() const;
    QString ColumnName(int index) const;
    int ColumnIndex(const char *name) const; // -1 when absent
    bool IsNull(int index) const;
    bool IsNull(const char *name) const { return IsNull(Col(name)); }
    QString Text(int index) const;
    QString Text(const char *name) const { return Text(Col(name)); }
    qint64 Int64(int index) const;
    qint64 Int64(const char *name) const { return Int64(Col(name)); }
    int Int(int index) const { return int(Int64(index)); }
    int Int(const char *name) const { return int(Int64(name)); }
    double Double(int index) const;
    double Double(const char *name) const { return Double(Col(name)); }
    QByteArray Blob(int index) const;
    QVariant Value(int index) const;

    const QString &Sql() const { return FSql; }
    sqlite3_stmt *Handle() const { return FStmt; }

private:
    int Param(const char *name) const;
    int Col(const char *name) const;
    void Check(int rc) const;

    void Release();
    friend class TDbConnection;

    TDbConnection *FConn = nullptr;
    sqlite3_stmt *FStmt = nullptr;
    QString FSql;
    bool FCached = false;
};

class TDbConnection {
public:
    TDbConnection() = default;
    ~TDbConnection();
    TDbConnection(const TDbConnection &) = delete;
    TDbConnection &operator=(const TDbConnection &) = delete;

    // Who may use the connection at once. SQLite serialises every call of a
    // shared connection with a mutex of its own; a connection only ever used
    // under a lock of the caller's (the database turn) can do without it,
    // which a walk over a million rows notices.
    enum class TThreads { thShared, thUnderCallersLock };
    // Opens (creating when missing) the file; busy time-out 5000 ms.
    void Open(const QString &fileName, bool create = true, TThreads threads = TThreads::thShared);
    void Close();
    bool IsOpen() const { return FDb != nullptr; }
    const QString &FileName() const { return FFileName; }

    // Runs one or more statements without parameters.
    void ExecScript(const QString &sql);
    TDbStatement Prepare(const QString &sql) { return TDbStatement(*this, sql); }
    // The same, kept prepared between uses for statements run once per sent
    // message: compiled once per connection, reset and unbound after each
    // use. A statement already in use is prepared afresh beside it.
    TDbStatement PrepareCached(const QString &sql);
    // Gives a cached statement back; false when the cache no longer holds
    // it (the connection was closed meanwhile) and the caller finalizes it.
    bool ReleaseCached(sqlite3_stmt *stmt);
    qint64 LastInsertId() const;
    int Changes() const;
    // True while the connection has an open transaction.
    bool InTransaction() const;

    // The last statement prepared on this connection (for slow-turn logs).
    const QString &LastSql() const { return FLastSql; }
    void NoteSql(const QString &sql) { FLastSql = sql; }

    sqlite3 *Handle() const { return FDb; }
    [[noreturn]] void Fail(int rc, const QString &what, bool logStatement = false) const;

    // For a connection used under the caller's lock: tells whether the
    // calling thread holds it. Builds with assertions check it wherever a
    // statement is stepped, bound, reset or run.
    void SetLockHeld(bool (*held)()) { FLockHeld = held; }
    bool MayUse() const { return !FLockHeld || FLockHeld(); }

private:
    struct TCacheEntry {
        sqlite3_stmt *Stmt = nullptr;
        bool InUse = false;
    };
    sqlite3 *FDb = nullptr;
    QString FFileName;
    QString FLastSql;
    QHash<QString, TCacheEntry> FCache;
    bool (*FLockHeld)() = nullptr;
};

} // namespace qvnt
