// Database turns: nesting, transactions, the turn lock between processes,
// the session claim, compaction and replacing the file.
#include "platform/FileLock.h"
#include "platform/SessionIdentity.h"
#include "store/DbTurn.h"
#include "store/Log.h"
#include "support/TestData.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>
#include <signal.h>

using namespace qvnt;
using qvnt::test::TTestData;

namespace {

QString Tool() { return qvnt::test::BinDir() + QStringLiteral("/tool_store_dbturn"); }

int Count(const char *sql) {
    TDbTurn turn;
    auto q = turn.Query(sql);
    return q.Next() ? q.Int(0) : -1;
}

void Exec(const char *sql) {
    TDbTurn turn;
    turn.Query(sql).Exec();
}

bool WaitForFile(const QString &file, int ms = 20000) {
    QElapsedTimer t;
    t.start();
    while (!QFileInfo::exists(file)) {
        if (t.elapsed() > ms) return false;
        QThread::msleep(5);
    }
    return true;
}

class DbTurnTest : public ::testing::Test {
protected:
    void SetUp() override { data.OpenDatabase(); }
    void TearDown() override { DBSetTurnWaitMs(60000); }

    // Starts a helper that holds a turn until it ends or is killed.
    std::unique_ptr<QProcess> StartHolder(int seconds) {
        auto p = std::make_unique<QProcess>();
        const QString ready = data.Path(QStringLiteral("ready"));
        QFile::remove(ready);
        p->start(Tool(), {"hold", data.DatabaseFile(), ready, QString::number(seconds)});
        EXPECT_TRUE(p->waitForStarted());
        EXPECT_TRUE(WaitForFile(ready));
        return p;
    }

    TTestData data;
};

} // namespace

TEST_F(DbTurnTest, NestedTurnsShareOneConnection) {
    DBOpen();
    auto *outer = DBConnection().Handle();
    {
        TDbTurn inner;
        EXPECT_EQ(DBTurnDepth(), 2);
        EXPECT_EQ(inner.Connection().Handle(), outer);
    }
    // The inner close neither closed the connection nor let the lock go.
    EXPECT_EQ(DBConnection().Handle(), outer);
    {
        TFileLock probe(DBTurnLockFileName());
        EXPECT_TRUE(probe.HeldElsewhere());
    }
    DBClose();
    EXPECT_EQ(DBTurnDepth(), 0);
    TFileLock probe(DBTurnLockFileName());
    EXPECT_FALSE(probe.HeldElsewhere());
    EXPECT_THROW(DBConnection(), EDatabaseError);
}

TEST_F(DbTurnTest, TransactionsNestAndOnlyTheOutermostDecides) {
    // Inner commit, outer rollback: nothing stays.
    {
        TDbTurn turn;
        DBBegin();
        turn.Query("INSERT INTO qvnt_system (last_listid) VALUES ('00001')").Exec();
        DBBegin();
        turn.Query("INSERT INTO qvnt_system (last_listid) VALUES ('00002')").Exec();
        DBCommit();
        DBRollback();
    }
    EXPECT_EQ(Count("SELECT count(*) FROM qvnt_system"), 0);

    // An inner rollback that a caller swallowed must not be committed by
    // the outer level.
    {
        TDbTurn turn;
        TDbTransaction outer;
        turn.Query("INSERT INTO qvnt_system (last_listid) VALUES ('00001')").Exec();
        try {
            TDbTransaction inner;
            turn.Query("INSERT INTO qvnt_system (last_listid) VALUES ('00002')").Exec();
            throw EQvntError(QStringLiteral("inner step failed"));
        } catch (const EQvntError &) {
        }
        EXPECT_THROW(outer.Commit(), EDatabaseError);
    }
    EXPECT_EQ(Count("SELECT count(*) FROM qvnt_system"), 0);

    // Outer commit of sound inner work keeps it all.
    {
        TDbTurn turn;
        TDbTransaction outer;
        {
            TDbTransaction inner;
            turn.Query("INSERT INTO qvnt_system (last_listid) VALUES ('00003')").Exec();
            inner.Commit();
        }
        outer.Commit();
    }
    EXPECT_EQ(Count("SELECT count(*) FROM qvnt_system"), 1);
    EXPECT_THROW(DBBegin(), EDatabaseError);
}

TEST_F(DbTurnTest, TurnLeftWithOpenTransactionRollsBackAndSaysSo) {
    {
        TDbTurn turn;
        DBBegin();
        turn.Query("INSERT INTO qvnt_system (last_listid) VALUES ('0000A')").Exec();
    }
    EXPECT_EQ(Count("SELECT count(*) FROM qvnt_system"), 0);
    EXPECT_TRUE(data.LogText().contains("a transaction was left open in")) << data.LogText().toStdString();
    EXPECT_TRUE(data.LogText().contains("INSERT INTO qvnt_system (last_listid) VALUES ('0000A')"));
}

TEST_F(DbTurnTest, SlowTurnIsLoggedOnlyPastTwoSeconds) {
    qvnt::test::TFakeClock clock;
    qvnt::test::TClockOverride use(clock);
    const QString longSql = QStringLiteral("SELECT 1\r\n AS first, ") + QString(200, u'2') + QStringLiteral(" AS second");
    for (qint64 ms : {qint64(2000), qint64(2001)}) {
        TDbTurn turn;
        auto q = turn.Query(longSql);
        q.Next();
        clock.Advance(ms);
    }
    const QString log = data.LogText();
    EXPECT_FALSE(log.contains(": 2000 ms"));
    const qsizetype at = log.indexOf(QStringLiteral(": 2001 ms, last statement: SELECT 1  AS first, 222"));
    ASSERT_GE(at, 0) << log.toStdString();
    const QString rest = log.mid(at + 27).section(QStringLiteral("\r\n"), 0, 0);
    EXPECT_EQ(rest.size(), 160);
}

TEST_F(DbTurnTest, TurnHeldByAnotherProcessGivesTheBusyTextAfterTheWait) {
    auto holder = StartHolder(30);
    DBSetTurnWaitMs(300);
    QElapsedTimer t;
    t.start();
    try {
        DBOpen();
        DBClose();
        ADD_FAILURE() << "DBOpen got in while another process held the turn";
    } catch (const EDatabaseBusy &e) {
        EXPECT_EQ(e.Message(), "The database is busy: another Quorvant program has not let go of it for a minute.");
    }
    EXPECT_GE(t.elapsed(), 290);
    EXPECT_EQ(DBTurnDepth(), 0);

    // Killed mid-turn, the holder leaves nothing behind: the next turn gets in.
    ::kill(pid_t(holder->processId()), SIGKILL);
    holder->waitForFinished();
    DBSetTurnWaitMs(5000);
    t.restart();
    EXPECT_EQ(Count("SELECT count(*) FROM qvnt_list"), 0);
    EXPECT_LT(t.elapsed(), 1000);
}

TEST_F(DbTurnTest, TwoProcessesBumpingInTurnsLoseNoUpdate) {
    Exec("INSERT INTO qvnt_system (id, last_listid) VALUES (1, '0')");
    constexpr int kEach = 60;
    QProcess a, b;
    a.start(Tool(), {"bump", data.DatabaseFile(), QString::number(kEach)});
    b.start(Tool(), {"bump", data.DatabaseFile(), QString::number(kEach)});
    for (int i = 0; i < kEach; ++i) {
        TDbTurn turn;
        TDbTransaction tx;
        auto q = turn.Query("SELECT last_listid FROM qvnt_system WHERE id = 1");
        ASSERT_TRUE(q.Next());
        const int v = q.Text(0).toInt();
        turn.Query("UPDATE qvnt_system SET last_listid = :v WHERE id = 1").Bind("v", QString::number(v + 1)).Exec();
        tx.Commit();
    }
    ASSERT_TRUE(a.waitForFinished(60000));
    ASSERT_TRUE(b.waitForFinished(60000));
    EXPECT_EQ(a.exitCode(), 0) << a.readAllStandardError().toStdString();
    EXPECT_EQ(b.exitCode(), 0) << b.readAllStandardError().toStdString();
    EXPECT_EQ(Count("SELECT CAST(last_listid AS INTEGER) FROM qvnt_system WHERE id = 1"), 3 * kEach);
}

namespace {

// A lock file held by "another program": an open-file-description lock of
// this process excludes like one of another process.
std::unique_ptr<TFileLock> HoldLockFile(const QString &file, const QByteArray &content) {
    QDir().mkpath(QFileInfo(file).absolutePath());
    QFile f(file);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
    f.close();
    auto lock = std::make_unique<TFileLock>(file);
    EXPECT_TRUE(lock->TryLock(false));
    return lock;
}

struct TClaimCase {
    const char *HeldFile;    // in inuse/
    const char *HeldContent;
    const char *MeUser;
    qint64 MeSession;
    bool Expect;
    const char *Holder;
    bool SameUser;
};

} // namespace

TEST_F(DbTurnTest, SessionClaimTable) {
    const TClaimCase cases[] = {
        {"session5-alice.lock", "alice", "alice", 5, true, "", false},   // same user, same session
        {"session5-alice.lock", "alice", "alice", 6, false, "alice", true},
        {"session5-alice.lock", "Alice", "bob", 6, false, "Alice", false},
        {"session5-carol.lock", "", "bob", 6, false, "carol", false},    // empty file: name from the file name
        {"session5-alice.lock", "alice", "alice", 0, true, "", false},   // no login session: joins its user's
        {"session0-alice.lock", "alice", "ALICE", 3, true, "", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.HeldFile) + " as " + c.MeUser + "/" + std::to_string(c.MeSession));
        QDir(data.DataDir() + "/inuse").removeRecursively();
        auto held = HoldLockFile(data.DataDir() + "/inuse/" + c.HeldFile, c.HeldContent);
        SetSessionIdentity({QString::fromLatin1(c.MeUser), c.MeSession});
        QString holder;
        bool same = true;
        EXPECT_EQ(DBClaimSession(holder, same), c.Expect);
        EXPECT_EQ(holder, QString::fromLatin1(c.Holder));
        EXPECT_EQ(same, c.SameUser);
        DBReleaseSession();
    }
    ResetSessionIdentity();
}

TEST_F(DbTurnTest, SessionClaimDeletesStaleFilesAndKeepsItsOwn) {
    data.WriteFile("data/inuse/session7-gone.lock", "gone");
    SetSessionIdentity({QStringLiteral("dana"), 4});
    QString holder;
    bool same = false;
    ASSERT_TRUE(DBClaimSession(holder, same));
    EXPECT_FALSE(QFileInfo::exists(data.DataDir() + "/inuse/session7-gone.lock"));
    const QString own = data.DataDir() + "/inuse/session4-dana.lock";
    EXPECT_EQ(ReadLockHolder(own), "dana");
    // Another user now finds it held.
    TFileLock probe(own);
    EXPECT_TRUE(probe.HeldElsewhere());
    ResetSessionIdentity();
}

TEST_F(DbTurnTest, CompactRefusesInsideATransactionAndWhileASendIsDue) {
    {
        TDbTurn turn;
        TDbTransaction tx;
        EXPECT_FALSE(DBCompact());
        tx.Commit();
    }
    EXPECT_FALSE(data.LogText().contains("compacted"));
    Exec("INSERT INTO qvnt_send_jobs (kind, status, created_at, scheduled_for) VALUES ('campaign', 'queued', '2024-01-01 00:00:00', '2999-01-01 00:00:00')");
    EXPECT_TRUE(DBCompact());
    EXPECT_TRUE(data.LogText().contains("Database compacted: "));
    Exec("INSERT INTO qvnt_send_jobs (kind, status, created_at, scheduled_for) VALUES ('campaign', 'queued', '2024-01-01 00:00:00', '')");
    EXPECT_FALSE(DBCompact());
    EXPECT_TRUE(data.LogText().contains("Database not compacted: a send is running or due."));
}

TEST_F(DbTurnTest, ReplaceFileDropsTheOldJournalOnlyOnceTheNewFileIsInPlace) {
    Exec("INSERT INTO qvnt_list (listid, listname) VALUES ('00002', 'old')");
    // The restored copy, and a journal the old file's crash left behind.
    const QString restored = data.Path("restored.db");
    QFile::copy(data.DatabaseFile(), restored);
    {
        TDbConnection c;
        c.Open(restored);
        c.ExecScript(QStringLiteral("UPDATE qvnt_list SET listname = 'restored'"));
    }
    data.WriteFile("data/qvnt.db-journal", QByteArray(4096, '\x5a'));
    {
        TDbTurn turn;
        EXPECT_THROW(DBReplaceFile(restored), EDatabaseError);
    }
    // A move that fails leaves the live file as it was, its journal too:
    // that journal is what would make the old file whole after a crash.
    EXPECT_THROW(DBReplaceFile(data.Path("no-such-copy.db")), EQvntError);
    QFile journal(data.DatabaseFile() + "-journal");
    ASSERT_TRUE(journal.open(QIODevice::ReadOnly));
    EXPECT_EQ(journal.readAll(), QByteArray(4096, '\x5a'));
    journal.close();
    EXPECT_FALSE(QFileInfo::exists(data.DatabaseFile() + "-journal.replaced"));
    DBReplaceFile(restored);
    EXPECT_FALSE(QFileInfo::exists(data.DatabaseFile() + "-journal.replaced"));
    EXPECT_FALSE(QFileInfo::exists(data.DatabaseFile() + "-journal"));
    EXPECT_FALSE(QFileInfo::exists(restored));
    TDbTurn turn;
    auto q = turn.Query("SELECT listname FROM qvnt_list");
    ASSERT_TRUE(q.Next());
    EXPECT_EQ(q.Text(0), "restored");
}

// The connection stays open between turns and the name is not looked at in
// every turn: a file put in its place (by the other program's restore, or
// by hand) is still the one the very next turn reads and writes.
TEST_F(DbTurnTest, AFileReplacedUnderneathIsTheOneTheNextTurnUses) {
    struct TCase {
        const char *How;
        bool OtherProgram;
    } cases[] = {{"another program's restore", true}, {"a file renamed over it", false}};
    for (const TCase &c : cases) {
        Exec("DELETE FROM qvnt_list");
        Exec("INSERT INTO qvnt_list (listid, listname) VALUES ('00002', 'live')");
        const QString copy = data.Path("copy.db");
        QFile::remove(copy);
        ASSERT_TRUE(QFile::copy(data.DatabaseFile(), copy));
        {
            TDbConnection other;
            other.Open(copy);
            other.ExecScript(QStringLiteral("UPDATE qvnt_list SET listname = 'replaced'"));
        }
        Exec("UPDATE qvnt_list SET listname = 'live again'"); // the connection is open and in use
        if (c.OtherProgram) {
            QProcess p;
            p.start(Tool(), {"replace", data.DatabaseFile(), copy});
            ASSERT_TRUE(p.waitForFinished(60000));
            ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
        } else {
            ASSERT_EQ(::rename(QFile::encodeName(copy).constData(), QFile::encodeName(data.DatabaseFile()).constData()), 0);
        }
        {
            TDbTurn turn;
            auto q = turn.Query("SELECT listname FROM qvnt_list");
            ASSERT_TRUE(q.Next()) << c.How;
            EXPECT_EQ(q.Text(0), "replaced") << c.How;
        }
        Exec("UPDATE qvnt_list SET listname = 'written after'");
        TDbConnection fresh;
        fresh.Open(data.DatabaseFile());
        auto q = fresh.Prepare(QStringLiteral("SELECT listname FROM qvnt_list"));
        ASSERT_TRUE(q.Next());
        EXPECT_EQ(q.Text(0), "written after") << c.How << ": the write went into the file now under the name";
    }
}

// A write that fails a few times goes in; one that keeps failing gives up
// with the first failure, which names the cause (a full disk is not
// reported as the I/O error its retries met on the journal).
TEST(RetryWrite, RidesOutPassingFailuresAndRethrowsTheFirstOne) {
    struct TCase {
        const char *Name;
        QList<int> Codes; // the failure of each attempt, 0 for success
        int Attempts;
        int Calls;        // attempts made
        int Thrown;       // code of the failure given up with; -1 for none
    };
    const int full = 13, io = 10 | (4 << 8); // SQLITE_FULL, SQLITE_IOERR_FSYNC-like
    const TCase cases[] = {
        {"passes at once", {0}, 5, 1, -1},
        {"passes on the fourth", {io, io, full, 0}, 5, 4, -1},
        {"full, then the journal's sync", {full, io, io, io}, 4, 4, full},
        {"I/O first", {io, full, full}, 3, 3, io},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        int calls = 0;
        int thrown = -1;
        try {
            RetryWrite(
                [&] {
                    const int code = c.Codes.value(calls++, 0);
                    if (code) throw EDatabaseError(QStringLiteral("failed %1").arg(code), code);
                },
                c.Attempts, 1, 2);
        } catch (const EDatabaseError &e) {
            thrown = e.Code();
            EXPECT_EQ(IsDiskFull(e), c.Thrown == full);
        }
        EXPECT_EQ(calls, c.Calls);
        EXPECT_EQ(thrown, c.Thrown);
    }
}
