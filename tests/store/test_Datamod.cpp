// The data module's start-up on real folders and files, and both programs
// starting at once on a fresh machine.
#include "platform/FileLock.h"
#include "platform/SessionIdentity.h"
#include "platform/SettingsStore.h"
#include "store/Datamod.h"
#include "store/DbTurn.h"
#include "store/Log.h"
#include "store/Settings.h"
#include "support/TestData.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

using namespace qvnt;
using qvnt::test::TTestData;

namespace {

// Keeps the latest settings it was given and counts the calls to InvalidateAccounts. The counter
// belongs to the test and must outlive the worker, which the data module owns.
class TRecordingWorker : public ISendWorker {
public:
    explicit TRecordingWorker(const TSenderSettings &s, int *invalidated) : Settings(s), FInvalidated(invalidated) {}
    void UpdateSettings(const TSenderSettings &s) override { Settings = s; }
    void InvalidateAccounts() override { ++*FInvalidated; }
    TSenderSettings Settings;

private:
    int *FInvalidated;
};

// Leaves out the tables SQLite keeps for itself under names starting with sqlite_, so the number
// covers the program's own schema only.
int TableCount() {
    TDbTurn turn;
    auto q = turn.Query("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'");
    return q.Next() ? q.Int(0) : -1;
}

class DatamodTest : public ::testing::Test {
protected:
    void SetUp() override { SetSeedDatabaseForTest(qvnt::test::BinDir() + "/qvnt.db"); }
    void TearDown() override {
        // These settings hold for the whole process, not for one fixture, so a value left behind
        // would change how the next test starts.
        SendsInThisProcess = false;
        SetSendWorkerFactory(nullptr);
        SetSeedDatabaseForTest(QString());
        ResetSessionIdentity();
    }
    TTestData data;
};

} // namespace

TEST_F(DatamodTest, FirstStartMakesFolderDatabaseAndEmptiesThePreviewFolder) {
    // Removes even the folder, so that the start has to make it as well as the database.
    QDir(data.DataDir()).removeRecursively();
    {
        Tdatamod m;
        ASSERT_TRUE(m.FCreated) << m.FStartError.toStdString();
        EXPECT_EQ(datamod, &m);
        EXPECT_EQ(m.DatabaseFile(), data.DatabaseFile());
        EXPECT_EQ(TableCount(), 18);
        EXPECT_EQ(QDir(data.DataDir()).entryList({"qvnt.db.new*"}, QDir::Files), QStringList());
        // Masks out the read bits for group and others and expects none of them: the folder holds
        // customer data and must be readable by its owner only.
        EXPECT_EQ(QFileInfo(data.DataDir()).permissions() & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());
        EXPECT_EQ(m.FEmailQueue, nullptr);
        EXPECT_EQ(LogFileName(), data.LogFile());
        m.UpdateEmailServerFromSettings();
        // With no worker in this process, a settings change is recorded by raising the stored
        // generation from 0 to 1. In the sender test below the worker is told directly and the
        // number stays 0.
        EXPECT_EQ(ReadConfigGeneration(), 1);
    }
    EXPECT_EQ(datamod, nullptr);
    data.WriteFile("data/webhome/old.html", "x");
    data.WriteFile("data/webhome/sub/pic.png", "x");
    Tdatamod again;
    ASSERT_TRUE(again.FCreated);
    EXPECT_TRUE(QDir(data.DataDir() + "/webhome").isEmpty());
}

TEST_F(DatamodTest, SenderMakesTheWorkerAndLeavesThePreviewFolder) {
    data.WriteFile("data/webhome/preview.html", "x");
    int invalidated = 0;
    TRecordingWorker *made = nullptr;
    // The module takes ownership of the worker; the plain pointer is kept only to look at it and
    // is good only while the module lives.
    SetSendWorkerFactory([&](const TSenderSettings &s) {
        auto w = std::make_unique<TRecordingWorker>(s, &invalidated);
        made = w.get();
        return w;
    });
    // Both the flag and the sender address have to be set before the module is constructed,
    // because the worker is made, with its settings, during construction.
    SendsInThisProcess = true;
    TSettingsStore().PutString("SMTPFromEmail", "news@example.com");
    Tdatamod m;
    ASSERT_TRUE(m.FCreated) << m.FStartError.toStdString();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(m.FEmailQueue.get(), made);
    EXPECT_EQ(made->Settings.FromEmail, "news@example.com");
    EXPECT_TRUE(QFile::exists(data.DataDir() + "/webhome/preview.html"));
    TSettingsStore().PutString("SMTPFromName", "News");
    m.UpdateEmailServerFromSettings();
    EXPECT_EQ(made->Settings.FromName, "News");
    EXPECT_EQ(invalidated, 1);
    EXPECT_EQ(ReadConfigGeneration(), 0);
}

TEST_F(DatamodTest, StartErrors) {
    // No seed beside the program: no database either.
    SetSeedDatabaseForTest(data.Path("no-seed.db"));
    {
        Tdatamod m;
        EXPECT_FALSE(m.FCreated);
        // The folder exists here, so the system's "No such file or directory" at the end is about
        // the seed file.
        EXPECT_EQ(m.FStartError, "The database could not be created in " + data.DataDir() + ": No such file or directory");
        EXPECT_FALSE(QFileInfo::exists(data.DatabaseFile()));
        EXPECT_TRUE(data.LogText().contains(" did not start: The database could not be created in "));
    }
    // A file that is not a database is reported and left alone.
    const QByteArray letter = "Dear customer, ...\n";
    // Plain text under the database's name. The start must fail without changing a byte, since the
    // file may be the only copy of something.
    data.WriteFile("data/qvnt.db", letter);
    {
        Tdatamod m;
        EXPECT_FALSE(m.FCreated);
        EXPECT_TRUE(m.FStartError.startsWith("The database could not be upgraded, so Quorvant cannot start: ")) << m.FStartError.toStdString();
        QFile f(data.DatabaseFile());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), letter);
    }
    QFile::remove(data.DatabaseFile());
    SetSeedDatabaseForTest(qvnt::test::BinDir() + "/qvnt.db");
    DBReleaseSession(); // the claim of the runs above lasts for the process
    // Another user has it.
    data.WriteFile("data/inuse/session3-erin.lock", "erin");
    TFileLock held(data.DataDir() + "/inuse/session3-erin.lock");
    ASSERT_TRUE(held.TryLock(false));
    // The lock file names erin in session 3, and this process now claims as frank in session 4, so
    // the claim fails on the user.
    SetSessionIdentity({"frank", 4});
    {
        Tdatamod m;
        EXPECT_FALSE(m.FCreated);
        EXPECT_EQ(m.FStartError.toStdString(), "erin is already using the Quorvant database. Only one Windows user can use it at a time. "
                                 "Start Quorvant again once erin has closed it or signed out of Windows.");
    }
    DBReleaseSession();
    // The same user as the holder but in session 4 instead of 3: still refused, with a text that
    // speaks to the user as the holder.
    SetSessionIdentity({"erin", 4});
    {
        Tdatamod m;
        EXPECT_FALSE(m.FCreated);
        EXPECT_TRUE(m.FStartError.startsWith("You (erin) are already using the Quorvant database in another Windows session."));
    }
}

TEST_F(DatamodTest, NoDataRootIsAStartErrorNotARelativeFolder) {
    const QByteArray home = qgetenv("HOME");
    qunsetenv("QVNT_DATA_DIR");
    qunsetenv("XDG_DATA_HOME");
    qunsetenv("HOME");
    const QString cwd = QDir::currentPath();
    // Works from the test's own folder, so that a data folder made relative to the current
    // directory would turn up there and be caught by the last check. The old directory is restored
    // as soon as the module has been constructed.
    QDir::setCurrent(data.Root());
    Tdatamod m;
    QDir::setCurrent(cwd);
    qputenv("HOME", home);
    EXPECT_FALSE(m.FCreated);
    EXPECT_TRUE(m.FStartError.startsWith("Quorvant cannot tell where its data folder is"));
    EXPECT_FALSE(QFileInfo::exists(data.Path("Quorvant")));
}

TEST_F(DatamodTest, SecretsLeftInTheClearAreWrappedAtStart) {
    // Writes the password as it is, without wrapping it, which gives the start something to
    // convert.
    TSettingsStore().PutString("BouncePassword", "clear text");
    Tdatamod m;
    ASSERT_TRUE(m.FCreated);
    const QString stored = TSettingsStore().GetString("BouncePassword");
    // The prefix marks a wrapped value. Unwrapping must give back the same text, or the conversion
    // would have lost the password.
    EXPECT_TRUE(stored.startsWith("dpapi1:"));
    EXPECT_EQ(UnprotectSecret(stored), "clear text");
}

TEST_F(DatamodTest, SenderSettingsFromTheRecord) {
    TSettingsStore st;
    st.Put({{"UnsubService", 1}, {"CompanyAddress", "1 Main St"}, {"UnsubLinkText", "Leave"}});
    TSenderSettings s = GetSenderSettings();
    // The stored switch alone does not turn the service on: there is neither a secret nor a
    // service address yet, and the install id stays empty.
    EXPECT_FALSE(s.UnsubService);
    EXPECT_EQ(s.UnsubInstall, "");
    EXPECT_EQ(s.UnsubBase, DefaultUnsubBase());
    // No service is built in: one-click stays off without an address.
    EXPECT_TRUE(s.UnsubBase.isEmpty());
    EXPECT_EQ(s.CompanyAddress, "1 Main St");
    EXPECT_EQ(s.UnsubLinkText, "Leave");
    TQVNTSettings rec;
    rec.LoadSettings();
    rec.UnsubSecret = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    rec.UnsubServiceURL = "https://track.example/u/";
    rec.SaveSettings();
    s = GetSenderSettings();
    EXPECT_TRUE(s.UnsubService);
    // The install id is computed from the secret, so the same secret gives the same id each time
    // the settings are read.
    EXPECT_EQ(s.UnsubInstall, InstallIdFromSecret(rec.UnsubSecret));
    EXPECT_EQ(s.UnsubBase, "https://track.example/u/");
}

TEST_F(DatamodTest, BothProgramsStartingTogetherShareOneDatabase) {
    QDir(data.DataDir()).removeRecursively();
    const QString bin = qvnt::test::BinDir();
    // Held by pointer because a QProcess can be neither copied nor moved into the vector.
    std::vector<std::unique_ptr<QProcess>> runs;
    for (int i = 0; i < 6; ++i) {
        auto p = std::make_unique<QProcess>();
        p->setProcessChannelMode(QProcess::MergedChannels);
        // start() does not wait for the program, so all six overlap and race to create the missing
        // folder and database. Even numbers run the tool and odd ones the sender, three of each.
        p->start(bin + (i % 2 ? "/qvnt_sender" : "/tool_store_datamod"), {});
        runs.push_back(std::move(p));
    }
    for (auto &p : runs) {
        ASSERT_TRUE(p->waitForFinished(60000));
        EXPECT_EQ(p->exitCode(), 0) << p->readAll().toStdString();
    }
    // Whichever process wins, none may leave its unfinished copy of the database behind.
    EXPECT_EQ(QDir(data.DataDir()).entryList({"qvnt.db.new*"}, QDir::Files), QStringList());
    data.OpenDatabase();
    EXPECT_EQ(TableCount(), 18);
    const QString log = data.LogText();
    // Six programs started, but this log is expected to hold the opening line three times.
    EXPECT_EQ(log.count("data module opened: data folder " + data.DataDir()), 3);
    EXPECT_FALSE(log.contains("did not start"));
}
