#include "store/DbTurn.h"

#include "platform/Ascii.h"
#include "platform/Clock.h"
#include "platform/FileLock.h"
#include "platform/FileWatch.h"
#include "platform/Folders.h"
#include "platform/SessionIdentity.h"
#include "store/Lang.h"
#include "store/Log.h"
#include "store/TimeUtil.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace qvnt {

namespace {

std::recursive_mutex gTurnLock;
TDbConnection gConnection;
QString gDbFile;
std::unique_ptr<TFileLock> gTurnFile; // the machine-wide turn lock, or none
std::unique_ptr<TFileLock> gSessionFile;
std::atomic<int> gTurnWaitMs{60000};

thread_local int tTurnDepth = 0;
thread_local int tTxDepth = 0;
thread_local qint64 tTurnStart = 0;
// An inner level rolled back: the outermost commit must not make its
// partial writes permanent.
thread_local bool tRollbackOnly = false;

QString BusyText() {
    return Tr("Datamod.SDbBusy", "The database is busy: another Quorvant program has not let go of it for a minute.");
}

QString SysError(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

QString LastStatement() { return gConnection.LastSql().trimmed().replace(QStringLiteral("\r\n"), QStringLiteral(" ")).left(160); }

// Takes the machine-wide lock; the caller holds gTurnLock.
void AcquireTurnFile() {
    if (gTurnFile && !gTurnFile->Lock(gTurnWaitMs.load())) throw EDatabaseBusy(BusyText());
}

void ReleaseTurnFile() {
    if (gTurnFile) gTurnFile->Unlock();
}

// The connection stays open between turns: opening it costs more than a
// whole small turn, and SQLite's own locking already lets the other program
// in while this one is idle. What closing used to guard against, a file
// replaced underneath (a restore), is caught here instead: a file that is no
// longer the one the connection opened makes the turn open the new one.
// The name is looked at only when its folder's watch reports that it was
// replaced, moved or deleted (and once a second in any case), not in every
// turn: a restore renames the new file into place while it holds the turn
// lock, so the report is there before the next turn here begins.
dev_t gOpenDev = 0;
ino_t gOpenIno = 0;
std::unique_ptr<TFileChangeWatch> gDbWatch;

bool SameFileAsOpened() {
    struct stat st;
    if (::stat(QFile::encodeName(gDbFile).constData(), &st) != 0) return false;
    return st.st_dev == gOpenDev && st.st_ino == gOpenIno;
}

// The end-to-end tests fill the database on demand: with
// QVNT_TEST_DB_PAGE_HEADROOM set, this connection may grow the file by that
// many pages only, and then every write that needs a new page fails with
// "database or disk is full", as on a full disk. The limit lasts for this
// connection alone; a program started without the variable writes freely.
void LimitGrowthForTests() {
    static const int headroom = qEnvironmentVariableIntValue("QVNT_TEST_DB_PAGE_HEADROOM");
    if (headroom <= 0) return;
    try {
        auto q = gConnection.Prepare(QStringLiteral("PRAGMA page_count"));
        const qint64 pages = q.Next() ? q.Int64(0) : 0;
        gConnection.ExecScript(QStringLiteral("PRAGMA max_page_count = %1").arg(pages + headroom));
    } catch (const EQvntError &e) {
        Log(QStringLiteral("Could not limit the database for the test: ") + e.Message());
    }
}

void OpenConnection() {
    if (gConnection.IsOpen()) {
        if (gDbWatch && !gDbWatch->MaybeChanged()) return;
        if (SameFileAsOpened()) return;
        gConnection.Close();
    }
    if (gDbFile.isEmpty()) throw EDatabaseError(QStringLiteral("No database file set"), 21);
    if (!gDbWatch) gDbWatch = std::make_unique<TFileChangeWatch>(gDbFile, TFileChangeWatch::wName, 1000);
    // What happened to the name before this open is what the open finds.
    gDbWatch->MaybeChanged();
    // Every use of the connection is inside a turn, that is under gTurnLock
    // (DBConnection refuses any other), so SQLite's own mutex is not needed.
    gConnection.Open(gDbFile, true, TDbConnection::TThreads::thUnderCallersLock);
    gConnection.SetLockHeld([] { return tTurnDepth > 0; });
    struct stat st;
    if (::stat(QFile::encodeName(gDbFile).constData(), &st) == 0) {
        gOpenDev = st.st_dev;
        gOpenIno = st.st_ino;
    }
    try {
        gConnection.ExecScript(QStringLiteral("PRAGMA busy_timeout = 5000"));
    } catch (const EQvntError &e) {
        Log(QStringLiteral("Could not set the SQLite busy timeout: ") + e.Message());
    }
    LimitGrowthForTests();
}

// The session id written into a lock file's name ("session<id>-<user>.lock").
qint64 SessionOfLockName(const QString &name) {
    const qsizetype dash = name.indexOf(u'-');
    bool ok = false;
    const qint64 id = name.mid(7, dash - 7).toLongLong(&ok);
    return ok ? id : -1;
}

enum class THeld { No, Yes, Unknown };

// Whether another program holds the lock file. A file nobody holds is
// deleted while this process holds it exclusively, so no claimant ever
// unlinks a lock that another program has just taken.
THeld ProbeLockFile(const QString &file) {
    const QByteArray path = QFile::encodeName(file);
    const int fd = ::open(path.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
        struct flock fl;
        std::memset(&fl, 0, sizeof fl);
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) {
            ::unlink(path.constData());
            ::close(fd);
            return THeld::No;
        }
        const int err = errno;
        ::close(fd);
        return (err == EAGAIN || err == EACCES) ? THeld::Yes : THeld::Unknown;
    }
    if (errno != EACCES && errno != EPERM) return THeld::Unknown;
    // Another user's file we may only read: ask without taking.
    TFileLock probe(file);
    return probe.HeldElsewhere(true) ? THeld::Yes : THeld::Unknown;
}

} // namespace

void DBCreateTurnMutex(const QString &databaseFile) {
    std::lock_guard<std::recursive_mutex> guard(gTurnLock);
    gConnection.Close();
    gDbFile = databaseFile;
    gDbWatch.reset();
    gTurnFile.reset();
    if (databaseFile.isEmpty()) return;
    const QString absolute = QFileInfo(databaseFile).absoluteFilePath();
    const QString suffix = QStringLiteral("QuorvantDatabase-") +
                           QString::fromLatin1(QCryptographicHash::hash(AsciiLower(absolute).toUtf8(), QCryptographicHash::Sha256).toHex());
    QString error;
    // Beside the database, every program of every user that can open the
    // file finds the same lock.
    auto lock = std::make_unique<TFileLock>(QFileInfo(absolute).absolutePath() + QStringLiteral("/.") + suffix + QStringLiteral(".lock"));
    if (lock->Open(&error, 0660)) {
        gTurnFile = std::move(lock);
        return;
    }
    const QString runtime = RuntimeFolder();
    Log(QStringLiteral("Database turns: no machine-wide lock (%1), taking turns within this user's programs only.").arg(error));
    if (!runtime.isEmpty()) {
        lock = std::make_unique<TFileLock>(runtime + u'/' + suffix + QStringLiteral(".lock"));
        if (lock->Open(&error)) {
            gTurnFile = std::move(lock);
            return;
        }
    }
    Log(QStringLiteral("Database turns: no lock at all (%1); each access goes straight in.").arg(error));
}

QString DBFileName() {
    std::lock_guard<std::recursive_mutex> guard(gTurnLock);
    return gDbFile;
}

QString DBTurnLockFileName() {
    std::lock_guard<std::recursive_mutex> guard(gTurnLock);
    return gTurnFile ? gTurnFile->FileName() : QString();
}

void DBSetTurnWaitMs(int ms) { gTurnWaitMs = ms; }
int DBTurnWaitMs() { return gTurnWaitMs.load(); }

qint64 DBOthersVersion() {
    TDbTurn turn;
    auto q = turn.Query("PRAGMA data_version");
    return q.Next() ? q.Int64(0) : 0;
}

void DBOpen() {
    gTurnLock.lock();
    ++tTurnDepth;
    if (tTurnDepth == 1) {
        tTurnStart = ClockSteadyMs();
        tTxDepth = 0;
        tRollbackOnly = false;
        try {
            AcquireTurnFile();
            try {
                OpenConnection();
            } catch (...) {
                ReleaseTurnFile();
                throw;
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
        try {
            const QString last = LastStatement();
            const qint64 elapsed = ClockSteadyMs() - tTurnStart;
            if (elapsed > kSlowTurnMs)
                Log(QStringLiteral("Slow database access in %1: %2 ms, last statement: %3").arg(ProgramFileName()).arg(elapsed).arg(last));
            if (tTxDepth > 0 || gConnection.InTransaction()) {
                Log(QStringLiteral("Database: a transaction was left open in %1 and is rolled back; last statement: %2")
                        .arg(ProgramFileName(), last));
                tTxDepth = 0;
                tRollbackOnly = false;
                try {
                    gConnection.ExecScript(QStringLiteral("ROLLBACK"));
                } catch (...) {
                }
            }
        } catch (...) {
        }
        ReleaseTurnFile();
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

void RetryWrite(const std::function<void()> &write, int attempts, int firstWaitMs, int maxWaitMs) {
    // The first failure is the one rethrown: once a write has failed, the
    // retries often fail on the hot journal's sync instead, and "disk I/O
    // error" would hide the full disk that started it.
    std::exception_ptr first;
    double waitMs = firstWaitMs;
    for (int attempt = 1;; ++attempt) {
        try {
            write();
            return;
        } catch (const std::exception &) {
            if (!first) first = std::current_exception();
            if (attempt >= attempts) std::rethrow_exception(first);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(qint64(waitMs)));
        // Far slower than doubling, so a disk that fails now and then costs
        // a few short waits, while one that stays down is waited for seconds.
        waitMs = std::min(waitMs * 1.3, double(maxWaitMs));
    }
}

bool IsDiskFull(const EDatabaseError &e) { return (e.Code() & 0xff) == 13; }

QString CurrentUserName() { return CurrentSessionIdentity().UserName; }

QString ReadLockHolder(const QString &fileName) {
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(f.read(1024)).trimmed();
}

qint64 GetFileSizeByName(const QString &fileName) {
    struct stat st {};
    if (::stat(QFile::encodeName(fileName).constData(), &st) != 0) return -1;
    return qint64(st.st_size);
}

bool DBClaimSession(QString &holderName, bool &sameUser) {
    holderName.clear();
    sameUser = false;
    std::lock_guard<std::recursive_mutex> guard(gTurnLock);
    if (gSessionFile) return true;
    const TSessionIdentity me = CurrentSessionIdentity();
    const QString folder = QFileInfo(gDbFile).absolutePath() + QStringLiteral("/inuse");
    const QString ownName = QStringLiteral("session%1-%2.lock").arg(me.SessionId).arg(me.UserName);
    AcquireTurnFile();
    struct TRelease {
        ~TRelease() { ReleaseTurnFile(); }
    } release;
    MakeFolder(folder, 0755);
    const QStringList files = QDir(folder).entryList({QStringLiteral("*.lock")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : files) {
        if (AsciiSameText(name, ownName)) continue;
        const QString file = folder + u'/' + name;
        if (ProbeLockFile(file) != THeld::Yes) continue;
        QString holder = ReadLockHolder(file);
        if (holder.isEmpty()) {
            const qsizetype dash = name.indexOf(u'-');
            holder = QFileInfo(dash >= 0 ? name.mid(dash + 1) : name).completeBaseName();
        }
        const bool same = AsciiSameText(holder, me.UserName);
        // A program outside any login session (started by the user's
        // service manager for a scheduled send) belongs to whichever
        // session of its user is there.
        if (same && (me.SessionId == 0 || SessionOfLockName(name) == 0)) continue;
        holderName = holder;
        sameUser = same;
        return false;
    }
    auto own = std::make_unique<TFileLock>(folder + u'/' + ownName);
    QString error;
    // Readable by others, so another user's claim can see it is held.
    if (!own->Open(&error, 0644) || !own->TryLock(false)) {
        if (error.isEmpty()) error = SysError(errno);
        Log(QStringLiteral("Database claim: %1 could not be made (%2); other users are not kept out.").arg(own->FileName(), error));
        return true;
    }
    struct stat st {};
    if (::fstat(own->Handle(), &st) == 0 && st.st_size == 0) {
        const QByteArray user = me.UserName.toUtf8();
        if (::write(own->Handle(), user.constData(), size_t(user.size())) < 0) {
            // The name in the file only helps the message; the lock stands.
        }
    }
    gSessionFile = std::move(own);
    return true;
}

void DBWithTurnLock(const std::function<void()> &work) {
    std::lock_guard<std::recursive_mutex> guard(gTurnLock);
    if (tTurnDepth > 0) {
        work();
        return;
    }
    AcquireTurnFile();
    struct TRelease {
        ~TRelease() { ReleaseTurnFile(); }
    } release;
    work();
}

void DBReleaseSession() {
    std::lock_guard<std::recursive_mutex> guard(gTurnLock);
    gSessionFile.reset();
}

bool DBCompact() {
    TDbTurn turn;
    if (tTxDepth > 0 || gConnection.InTransaction()) return false;
    int due = 0;
    {
        auto q = turn.Query("SELECT COUNT(*) AS n FROM qvnt_send_jobs WHERE lower(status) = 'running' OR (lower(status) = 'queued' AND "
                            "(coalesce(scheduled_for, '') = '' OR scheduled_for <= :now))");
        q.Bind("now", NowLocalStampText());
        if (q.Next()) due = q.Int("n");
    } // VACUUM refuses to run beside an unfinished statement
    if (due > 0) {
        Log(QStringLiteral("Database not compacted: a send is running or due."));
        return false;
    }
    const qint64 before = GetFileSizeByName(gDbFile);
    try {
        gConnection.ExecScript(QStringLiteral("VACUUM"));
    } catch (const EQvntError &e) {
        Log(QStringLiteral("Database not compacted: ") + e.Message());
        return false;
    }
    Log(QStringLiteral("Database compacted: %1 bytes, was %2.").arg(GetFileSizeByName(gDbFile)).arg(before));
    return true;
}

namespace {

void SyncFolderOf(const QString &file) {
    const int dir = ::open(QFile::encodeName(QFileInfo(file).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

} // namespace

void DBReplaceFile(const QString &sourceFile, const std::function<void()> &lastLook) {
    std::lock_guard<std::recursive_mutex> guard(gTurnLock);
    if (tTurnDepth > 0) throw EDatabaseError(QStringLiteral("DBReplaceFile inside DBOpen"), 21);
    AcquireTurnFile();
    struct TRelease {
        ~TRelease() { ReleaseTurnFile(); }
    } release;
    if (lastLook) {
        // A turn of its own under the lock this replacement holds: nothing
        // can be written between what it reads and the replacement.
        ++tTurnDepth;
        struct TDepth {
            ~TDepth() { --tTurnDepth; }
        } depth;
        OpenConnection();
        lastLook();
    }
    gConnection.Close();
    const QByteArray target = QFile::encodeName(gDbFile);
    // A journal left by a crash belongs to the old file: SQLite would play it
    // back into the new one and damage it. It is only set aside until the
    // new file is in place, because while the old file stays (the move
    // failed) that journal is what makes the old file whole again.
    const char *const journals[] = {"-journal", "-wal", "-shm"};
    QList<QByteArray> setAside;
    for (const char *ext : journals) {
        const QByteArray live = target + ext;
        const QByteArray aside = live + ".replaced";
        ::unlink(aside.constData());
        if (::rename(live.constData(), aside.constData()) == 0) setAside << QByteArray(ext);
    }
    const auto putBack = [&] {
        for (const QByteArray &ext : setAside)
            ::rename((target + ext + ".replaced").constData(), (target + ext).constData());
    };
    const auto dropSetAside = [&] {
        SyncFolderOf(gDbFile); // the new name is on disk before the old journal goes
        for (const QByteArray &ext : setAside) ::unlink((target + ext + ".replaced").constData());
        SyncFolderOf(gDbFile);
    };
    const QByteArray source = QFile::encodeName(sourceFile);
    if (::rename(source.constData(), target.constData()) == 0) {
        dropSetAside();
        return;
    }
    const int moveError = errno;
    if (moveError != EXDEV) {
        putBack();
        throw EQvntError(SysError(moveError));
    }
    // Another file system: copy beside the target, flush, then rename.
    const QString temp = gDbFile + QStringLiteral(".restore.tmp");
    QFile::remove(temp);
    if (!QFile::copy(sourceFile, temp)) {
        putBack();
        throw EQvntError(QStringLiteral("%1 could not be copied to %2.").arg(sourceFile, temp));
    }
    const int fd = ::open(QFile::encodeName(temp).constData(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    if (::rename(QFile::encodeName(temp).constData(), target.constData()) != 0) {
        const int err = errno;
        QFile::remove(temp);
        putBack();
        throw EQvntError(SysError(err));
    }
    dropSetAside();
    QFile::remove(sourceFile);
}

} // namespace qvnt
