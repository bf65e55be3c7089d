#pragma once
// Database turns. Every data access of both programs runs inside one turn,
// DBOpen ... DBClose: the turn holds the process's re-entrant turn lock and
// the machine-wide turn lock of the database file, and the SQLite connection
// is open only while the outermost turn lasts, so the other program can get
// in between turns. Turns and transactions nest per thread.
//
// Data routines use the RAII guards:
//
//     TDbTurn turn;                 // DBOpen ... DBClose
//     TDbTransaction tx;            // DBBegin ... DBCommit, rollback on unwind
//     auto q = turn.Query("INSERT ... VALUES (:a)");
//     q.Bind("a", value).Exec();
//     tx.Commit();
#include "store/Db.h"

namespace qvnt {

// The database file every turn opens. Called once at start by the data module
// (and by tests); makes the machine-wide turn lock for that path.
void DBCreateTurnMutex(const QString &databaseFile);
QString DBFileName();

void DBOpen();
void DBClose();
void DBBegin();
void DBCommit();
void DBRollback();

// The connection of the current turn; throws outside a turn.
TDbConnection &DBConnection();
// This thread's turn depth (0 outside any turn).
int DBTurnDepth();

class TDbTurn {
public:
    TDbTurn() { DBOpen(); }
    ~TDbTurn() { DBClose(); }
    TDbTurn(const TDbTurn &) = delete;
    TDbTurn &operator=(const TDbTurn &) = delete;

    TDbConnection &Connection() { return DBConnection(); }
    TDbStatement Query(const QString &sql) { return TDbStatement(DBConnection(), sql); }
    TDbStatement Query(const char *sql) { return Query(QString::fromUtf8(sql)); }
};

// Begins on construction; rolls back when destroyed without Commit (an
// exception unwinding through the routine).
class TDbTransaction {
public:
    TDbTransaction() { DBBegin(); }
    ~TDbTransaction() {
        if (!FDone) DBRollback();
    }
    void Commit() {
        FDone = true;
        DBCommit();
    }
    void Rollback() {
        FDone = true;
        DBRollback();
    }
    TDbTransaction(const TDbTransaction &) = delete;
    TDbTransaction &operator=(const TDbTransaction &) = delete;

private:
    bool FDone = false;
};

} // namespace qvnt
