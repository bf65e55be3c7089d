#pragma once
// Database turns. Every data access of both programs runs inside one turn,
// DBOpen ... DBClose: the turn holds the process's re-entrant turn lock and
// the machine-wide turn lock of the database file, so the other program gets
// in between turns. Turns and transactions nest per thread. The SQLite
// connection stays open between turns (opening it for every turn cost more
// than the work of most turns); the next turn reopens it when the file was
// replaced meanwhile (a restore, by either program), so no turn ever reads
// through a handle of the old file.
//
// Data routines use the RAII guards:
//
//     TDbTurn turn;                 // DBOpen ... DBClose
//     TDbTransaction tx;            // DBBegin ... DBCommit, rollback on unwind
//     auto q = turn.Query("INSERT ... VALUES (:a)");
//     q.Bind("a", value).Exec();
//     tx.Commit();
#include "store/Db.h"

#include <functional>

namespace qvnt {

// The turn lock could not be had in time: another program holds the
// database. The message is the translated busy text.
class EDatabaseBusy : public EDatabaseError {
public:
    explicit EDatabaseBusy(const QString &message) : EDatabaseError(message, 5) {}
};

// The database file every turn opens. Called once at start by the data module
// (and by tests); makes the machine-wide turn lock for that path: a lock
// file beside the database (so every user of a shared data folder takes
// turns), else one in this user's runtime folder, else none.
void DBCreateTurnMutex(const QString &databaseFile);
QString DBFileName();
// The lock file the turns use ("" when there is none).
QString DBTurnLockFileName();
// How long DBOpen, DBClaimSession and DBReplaceFile wait for the turn lock
// (60000 ms; tests shorten it).
void DBSetTurnWaitMs(int ms);
int DBTurnWaitMs();
// A number that changes whenever another program (or another connection)
// has committed to the database since the last call: SQLite's data_version.
qint64 DBOthersVersion();
// Turns longer than this are logged with their last statement (2000 ms).
constexpr qint64 kSlowTurnMs = 2000;

// Claims the database for this user and login session through a lock file
// in the "inuse" folder beside it. False when another session holds it,
// with the holder's name and whether that is this same user. Throws the
// busy error when the turn lock is not had in time.
bool DBClaimSession(QString &holderName, bool &sameUser);
// Drops this process's session claim (tests; the claim otherwise lasts
// until the process ends).
void DBReleaseSession();
// Runs VACUUM unless a transaction is open or a send is running or due;
// true only when it ran.
bool DBCompact();
// Puts `sourceFile` in the database's place under the turn lock; must be
// called outside any turn. The old file's rollback journal is set aside
// first, so it is never played back into the new file, and removed once the
// new file is in place (the folder flushed); a move that fails puts it back,
// leaving the live database as it was. `lastLook`, when given, runs first
// inside a turn under the same lock (it may read the old file, and throws to
// refuse): what it found is still so when the file is replaced.
void DBReplaceFile(const QString &sourceFile, const std::function<void()> &lastLook = {});

// Runs `work` holding the turn lock (process and machine-wide) without
// opening the database: for making the file itself. Busy error as DBOpen.
void DBWithTurnLock(const std::function<void()> &work);

// The user name the session claim uses.
QString CurrentUserName();
// The trimmed UTF-8 text of the first 1024 bytes of a lock file; empty on
// any failure.
QString ReadLockHolder(const QString &fileName);
// -1 when the size cannot be read.
qint64 GetFileSizeByName(const QString &fileName);

inline constexpr int kWriteAttempts = 25;
// Runs a write, trying again while it throws (`attempts` in all, the wait
// growing by 30% from `firstWaitMs` up to `maxWaitMs`: the defaults wait
// about 17 s in all): a lock held a moment too long, a disk that fails now
// and then, or one that is full for a moment passes. Rethrows the first
// failure, which names the cause.
void RetryWrite(const std::function<void()> &write, int attempts = kWriteAttempts, int firstWaitMs = 10,
                int maxWaitMs = 3000);
// SQLite's "database or disk is full".
bool IsDiskFull(const EDatabaseError &e);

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
    // A statement kept prepared on the connection (the send road's, run once
    // per message); never for SQL built from names.
    TDbStatement Cached(const QString &sql) { return DBConnection().PrepareCached(sql); }
    TDbStatement Cached(const char *sql) { return Cached(QString::fromUtf8(sql)); }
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
