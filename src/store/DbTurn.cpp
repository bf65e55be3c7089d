#include "store/DbTurn.h"

#include "store/Log.h"

#include <mutex>

namespace qvnt {

namespace {

std::recursive_mutex gTurnLock;
TDbConnection gConnection;
QString gDbFile;

thread_local int tTurnDepth = 0;
thread_local int tTxDepth = 0;
// An inner level rolled back: the outermost commit must not make its
// partial writes permanent.
thread_local bool tRollbackOnly = false;

} // namespace

void DBCreateTurnMutex(const QString &databaseFile) {
    std::lock_guard<std::recursive_mutex> guard(gTurnLock);
    gDbFile = databaseFile;
}

QString DBFileName() {
    std::lock_guard<std::recursive_mutex> guard(gTurnLock);
    return gDbFile;
}

void DBOpen() {
    gTurnLock.lock();
    ++tTurnDepth;
    if (tTurnDepth == 1) {
        tTxDepth = 0;
        tRollbackOnly = false;
        try {
            if (!gConnection.IsOpen()) {
                if (gDbFile.isEmpty()) throw EDatabaseError(QStringLiteral("No database file set"), 21);
                gConnection.Open(gDbFile);
            }
        } catch (...) {
            --tTurnDepth;
            gTurnLock.unlock();
            throw;
        }
    }
}

void DBClose() {
    if (tTurnDepth == 1) {
        if (tTxDepth > 0 || gConnection.InTransaction()) {
            Log(QStringLiteral("Database: a transaction was left open and is rolled back; last statement: %1")
                    .arg(gConnection.LastSql().simplified().left(160)));
            tTxDepth = 0;
            try {
                gConnection.ExecScript(QStringLiteral("ROLLBACK"));
            } catch (...) {
            }
        }
        gConnection.Close();
    }
    --tTurnDepth;
    gTurnLock.unlock();
}

TDbConnection &DBConnection() {
    if (tTurnDepth <= 0) throw EDatabaseError(QStringLiteral("Database access outside DBOpen"), 21);
    return gConnection;
}

int DBTurnDepth() { return tTurnDepth; }

void DBBegin() {
    if (tTurnDepth <= 0) throw EDatabaseError(QStringLiteral("DBBegin outside DBOpen"), 21);
    if (tTxDepth == 0) {
        gConnection.ExecScript(QStringLiteral("BEGIN"));
        tRollbackOnly = false;
    }
    ++tTxDepth;
}

void DBCommit() {
    if (tTxDepth <= 0) return;
    if (tTxDepth == 1) {
        tTxDepth = 0;
        if (tRollbackOnly) {
            tRollbackOnly = false;
            if (gConnection.InTransaction()) gConnection.ExecScript(QStringLiteral("ROLLBACK"));
            throw EDatabaseError(QStringLiteral("The transaction was rolled back: an inner step failed."), 1);
        }
        gConnection.ExecScript(QStringLiteral("COMMIT"));
        return;
    }
    --tTxDepth;
}

void DBRollback() {
    if (tTxDepth <= 0) return;
    --tTxDepth;
    if (tTxDepth > 0) {
        tRollbackOnly = true;
        return;
    }
    tRollbackOnly = false;
    try {
        if (gConnection.InTransaction()) gConnection.ExecScript(QStringLiteral("ROLLBACK"));
    } catch (const EQvntError &e) {
        Log(QStringLiteral("Database: rollback failed: ") + e.Message());
    }
}

} // namespace qvnt
