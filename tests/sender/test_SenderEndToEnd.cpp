// The real qvnt_sender against a real SMTP server on 127.0.0.1 and a real
// database in a temporary data folder; the test plays qvnt through the
// store routines.
#include "SenderFixture.h"
#include "platform/SenderLink.h"
#include "store/LangStore.h"
#include "store/Settings.h"
#include "support/servers/smtp_server.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSet>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QSet>
#include <QThread>
#include <gtest/gtest.h>
#include <iostream>

using namespace qvnt;
using namespace qvnt::test;

namespace {

// Started as a timer would start it before the desktop: no display at all.
std::unique_ptr<QProcess> StartSenderProcess(const QStringList &args = {}, int pageHeadroom = 0,
                                             const QMap<QString, QString> &extraEnv = {}) {
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (auto it = extraEnv.begin(); it != extraEnv.end(); ++it) env.insert(it.key(), it.value());
    env.insert("QVNT_SENDER_IDLE_MS", "300");
    // The sender's own connection may grow the file by this many pages only:
    // the disk is full for it, and for nobody else.
    if (pageHeadroom > 0) env.insert("QVNT_TEST_DB_PAGE_HEADROOM", QString::number(pageHeadroom));
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) env.remove(name);
    p->setProcessEnvironment(env);
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p->start(BinDir() + "/qvnt_sender", args);
    return p;
}

// A test database and an SMTP test server answering as `answers` says, with
// a campaign of `perList` people a list queued for the sender; `gapMs`
// paces its sends so that a test can act while it sends.
struct TQueuedCampaign {
    TTestData Data;
    TSmtpTestServer Server;
    TSenderCampaign Campaign;
    int Job = 0;
    explicit TQueuedCampaign(int perList, const QJsonObject &answers = {}, int gapMs = 0) : Server(answers) {
        Data.OpenDatabase();
        UseSenderAddress();
        Campaign = MakeSenderCampaign(Data, perList, Server.PlainPort());
        if (gapMs > 0) {
            TSendingAccount a;
            GetSendingAccount(Campaign.AccountID, a);
            a.Limits.GapMs = gapMs;
            SaveSendingAccount(a);
        }
        Job = EnqueueSendJob(kJobCampaign, Campaign.CampaignID, {}, {}, {}, false, {});
    }
};

struct TProgress {
    int Sent = 0, Fail = 0, Total = 0;
    QString Status;
};

TProgress Progress(int campaignId) {
    TProgress p;
    EXPECT_TRUE(GetCampaignProgress(campaignId, p.Sent, p.Fail, p.Total, p.Status));
    return p;
}

int SentSoFar(int campaignId) {
    const TProgress p = Progress(campaignId);
    return p.Sent + p.Fail;
}

// Messages the server took, by lower-cased recipient.
QMap<QString, int> Received(const TSmtpTestServer &server) {
    QMap<QString, int> n;
    for (const TSmtpMail &m : server.Mails())
        for (const QString &r : m.RcptTos) ++n[r.toLower()];
    return n;
}

// Who of `people` the server got nothing for; `twice` counts those it got
// more than one message for.
QStringList NeverMailed(const TSmtpTestServer &server, const QStringList &people, int &twice) {
    const QMap<QString, int> got = Received(server);
    QStringList missed;
    twice = 0;
    for (const QString &a : people) {
        if (got.value(a) == 0) missed << a;
        if (got.value(a) > 1) ++twice;
    }
    return missed;
}

TEST(SenderEndToEnd, CampaignGoesOutOnceToEachPersonAndTheSenderEndsItself) {
    TQueuedCampaign run(24);
    ASSERT_TRUE(run.Server.Running()) << run.Server.Error().toStdString();
    const TSenderCampaign &c = run.Campaign;
    const int job = run.Job;

    // While qvnt runs the sender stays, so a second start meets the first.
    ASSERT_EQ(CreateInstanceLock(kAppInstance), TInstanceResult::irCreated);
    auto sender = StartSenderProcess();
    ASSERT_TRUE(sender->waitForStarted(10000));
    ASSERT_TRUE(WaitUntil([] { return IsSenderRunning(); }, 20000));
    auto second = StartSenderProcess();
    ASSERT_TRUE(second->waitForFinished(20000));
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_EQ(sender->state(), QProcess::Running);

    ASSERT_TRUE(WaitUntil(
        [&] {
            TSendJob j;
            return GetSendJob(job, j) && !j.IsActive();
        },
        60000));
    ReleaseInstanceLock(kAppInstance); // qvnt closes: nothing keeps the sender
    ASSERT_TRUE(sender->waitForFinished(30000)) << "the sender did not end itself";
    EXPECT_EQ(sender->exitCode(), 0);

    TSendJob j;
    ASSERT_TRUE(GetSendJob(job, j));
    EXPECT_EQ(j.Status, kJobDone) << j.Error.toStdString();
    const TProgress p = Progress(c.CampaignID);
    EXPECT_EQ(p.Status, kStatusCompleted);
    EXPECT_EQ(p.Sent, c.Sendable.size());
    EXPECT_EQ(p.Fail, 0);
    EXPECT_EQ(p.Total, c.Sendable.size());

    QStringList got;
    for (const TSmtpMail &m : run.Server.Mails()) {
        for (const QString &r : m.RcptTos) got << r.toLower();
        EXPECT_TRUE(m.Data.contains("X-QVR-Campaign:")) << m.Data.left(400).constData();
        EXPECT_TRUE(m.Data.contains("cid:IMAGE1"));
        EXPECT_TRUE(m.Data.contains("data-qvr-preheader"));
    }
    QStringList expected = c.Sendable;
    got.sort();
    expected.sort();
    EXPECT_EQ(got, expected); // each once, the repeat too; nobody skipped got mail
    EXPECT_EQ(LogRecipients(c.CampaignID, kLogSuppressed), QStringList{c.Suppressed});
    EXPECT_EQ(LogRecipients(c.CampaignID, kLogInvalid), QStringList{c.Invalid});
    const QString log = run.Data.LogText();
    EXPECT_TRUE(log.contains("Sender started."));
    EXPECT_TRUE(log.contains(QStringLiteral("Sender: started campaign %1 (job %2).").arg(c.CampaignID).arg(job)));
    EXPECT_TRUE(log.contains("Sender stopped."));
    EXPECT_FALSE(IsSenderRunning());
}

TEST(SenderEndToEnd, CloseRequestAndSigtermEndTheSender) {
    TTestData data;
    data.OpenDatabase();
    ASSERT_EQ(CreateInstanceLock(kAppInstance), TInstanceResult::irCreated);
    for (const bool bySignal : {false, true}) {
        auto sender = StartSenderProcess();
        ASSERT_TRUE(WaitUntil([] { return IsSenderRunning(); }, 20000));
        ASSERT_TRUE(WaitUntil([] { return QFileInfo::exists(ControlSocketPath(kSenderInstance)); }, 10000));
        if (bySignal) sender->terminate();
        else ASSERT_TRUE(SendControlRequest(kSenderInstance, kRequestClose));
        ASSERT_TRUE(sender->waitForFinished(20000)) << bySignal;
        EXPECT_EQ(sender->exitStatus(), QProcess::NormalExit) << bySignal;
        EXPECT_EQ(sender->exitCode(), 0) << bySignal;
    }
    ReleaseInstanceLock(kAppInstance);
    EXPECT_EQ(data.LogText().count("Sender stopped."), 2);
}

TEST(SenderEndToEnd, PauseResumeAndStopSetOnTheJobRowWhileItSends) {
    TQueuedCampaign run(40, {}, 40);
    ASSERT_TRUE(run.Server.Running()) << run.Server.Error().toStdString();
    const TSenderCampaign &c = run.Campaign;
    const int job = run.Job;
    ASSERT_EQ(CreateInstanceLock(kAppInstance), TInstanceResult::irCreated);
    auto sender = StartSenderProcess();
    ASSERT_TRUE(WaitUntil([&] { return SentSoFar(c.CampaignID) >= 5; }, 30000));

    SetSendJobPaused(job, true);
    QThread::msleep(1000); // the pause reaches the worker within a tick, a message may be in flight
    const int atPause = SentSoFar(c.CampaignID);
    QThread::msleep(800);
    EXPECT_EQ(SentSoFar(c.CampaignID), atPause);

    SetSendJobPaused(job, false);
    ASSERT_TRUE(WaitUntil([&] { return SentSoFar(c.CampaignID) >= atPause + 5; }, 30000));
    RequestSendJobStop(job);
    ASSERT_TRUE(WaitUntil(
        [&] {
            TSendJob j;
            return GetSendJob(job, j) && !j.IsActive();
        },
        30000));
    TSendJob j;
    GetSendJob(job, j);
    EXPECT_EQ(j.Status, kJobStopped);
    const TProgress p = Progress(c.CampaignID);
    EXPECT_EQ(p.Status, kStatusStopped);
    EXPECT_EQ(p.Sent + p.Fail, p.Total);
    EXPECT_LT(p.Sent, c.Sendable.size());
    EXPECT_GT(p.Fail, 0);
    EXPECT_EQ(Received(run.Server).size(), p.Sent);

    ReleaseInstanceLock(kAppInstance);
    ASSERT_TRUE(sender->waitForFinished(30000));
}

TEST(SenderEndToEnd, KilledMidCampaignAndStartedAgainSendsTheRestOnce) {
    for (const int killAfter : {7, 31}) {
        TQueuedCampaign run(30, {}, 15);
        ASSERT_TRUE(run.Server.Running()) << run.Server.Error().toStdString();
        const TSenderCampaign &c = run.Campaign;
        const int job = run.Job;
        auto sender = StartSenderProcess();
        ASSERT_TRUE(WaitUntil([&] { return SentSoFar(c.CampaignID) >= killAfter; }, 30000)) << killAfter;
        sender->kill();
        ASSERT_TRUE(sender->waitForFinished(10000));
        {
            TSendJob j;
            GetSendJob(job, j);
            EXPECT_EQ(j.Status, kJobRunning) << killAfter;
        }
        auto again = StartSenderProcess();
        ASSERT_TRUE(again->waitForFinished(60000)) << killAfter;
        TSendJob j;
        GetSendJob(job, j);
        EXPECT_EQ(j.Status, kJobDone) << killAfter << " " << j.Error.toStdString();

        int twice = 0;
        const QStringList missed = NeverMailed(run.Server, c.Sendable, twice);
        EXPECT_TRUE(missed.isEmpty()) << missed.join(' ').toStdString() << " missed after a kill at " << killAfter;
        EXPECT_LE(twice, 1) << killAfter; // only the message in flight at the kill
        EXPECT_EQ(Received(run.Server).size(), c.Sendable.size());
        const TProgress p = Progress(c.CampaignID);
        EXPECT_EQ(p.Sent + p.Fail, p.Total);
        EXPECT_EQ(p.Status, kStatusCompleted);
        EXPECT_TRUE(run.Data.LogText().contains(QStringLiteral("Sender: resumed campaign %1 (job %2).").arg(c.CampaignID).arg(job)));
    }
}

TEST(SenderEndToEnd, RefusedRecipientsEndAsFailedAndNothingIsLost) {
    TQueuedCampaign run(6, QJsonObject{{"rcpt", QJsonObject{{"p0.1@example.test", "550 5.1.1 no such user"}}},
                                       {"data", QJsonObject{{"p0.3@example.test", "554 5.6.0 message refused"}}}});
    ASSERT_TRUE(run.Server.Running()) << run.Server.Error().toStdString();
    const TSenderCampaign &c = run.Campaign;
    const int job = run.Job;
    auto sender = StartSenderProcess();
    ASSERT_TRUE(sender->waitForFinished(30000));

    TSendJob j;
    GetSendJob(job, j);
    EXPECT_EQ(j.Status, kJobDone) << j.Error.toStdString();
    const QStringList sent = LogRecipients(c.CampaignID, kLogSent);
    const QStringList failed = LogRecipients(c.CampaignID, kLogFailed);
    for (const QString &a : c.Sendable)
        EXPECT_EQ(sent.count(a) + failed.count(a), 1) << a.toStdString();
    EXPECT_TRUE(failed.contains("p0.1@example.test"));
    EXPECT_TRUE(failed.contains("p0.3@example.test"));
    const TProgress p = Progress(c.CampaignID);
    EXPECT_EQ(p.Sent, sent.size());
    EXPECT_EQ(p.Fail, failed.size());
    EXPECT_EQ(p.Sent + p.Fail, p.Total);
    EXPECT_EQ(p.Status, kStatusCompletedWithErrors);
    // Whoever the log calls sent did receive the message.
    const QMap<QString, int> got = Received(run.Server);
    for (const QString &a : sent) EXPECT_GE(got.value(a), 1) << a.toStdString();
}

// A test send is reported by the server's answer, not by being queued: the
// address the server takes ends "done" and arrives; the one it refuses ends
// "failed" with the server's reply; neither touches the campaign.
TEST(SenderEndToEnd, TestSendsEndWithTheServersAnswer) {
    TTestData data;
    data.OpenDatabase();
    TSmtpTestServer server(QJsonObject{{"rcpt", QJsonObject{{"nobody@example.test", "550 5.1.1 no such user"}}}});
    ASSERT_TRUE(server.Running()) << server.Error().toStdString();
    UseSenderAddress();
    const TSenderCampaign c = MakeSenderCampaign(data, 3, server.PlainPort());
    const int good = EnqueueSendJob(kJobTest, c.CampaignID, "me@example.test", {}, {}, false, {});
    const int bad = EnqueueSendJob(kJobTest, c.CampaignID, "nobody@example.test", {}, {}, false, {});
    auto sender = StartSenderProcess();
    ASSERT_TRUE(sender->waitForFinished(30000));

    TSendJob j;
    ASSERT_TRUE(GetSendJob(good, j));
    EXPECT_EQ(j.Status, kJobDone) << j.Error.toStdString();
    ASSERT_TRUE(GetSendJob(bad, j));
    EXPECT_EQ(j.Status, kJobFailed);
    EXPECT_TRUE(j.Error.contains("550 5.1.1 no such user")) << j.Error.toStdString();
    EXPECT_EQ(Received(server).value("me@example.test"), 1);
    EXPECT_EQ(Received(server).value("nobody@example.test"), 0);
    const TProgress p = Progress(c.CampaignID);
    EXPECT_EQ(p.Sent + p.Fail + p.Total, 0) << "a test touches no counters";
    EXPECT_TRUE(LogRecipients(c.CampaignID, kLogSent).isEmpty());
}

// The database fills up in the middle of a campaign: nobody is mailed whose
// send cannot be recorded (beyond the one in flight), nothing the server took
// is logged as failed, the job and campaign say why, the sender ends, and a
// resume once there is room completes the list once per person.
TEST(SenderEndToEnd, AFullDatabaseStopsTheSendAndAResumeCompletesItOnce) {
    TQueuedCampaign run(80);
    ASSERT_TRUE(run.Server.Running()) << run.Server.Error().toStdString();
    const TSenderCampaign &c = run.Campaign;
    const int job = run.Job;
    auto sender = StartSenderProcess({}, 3);
    ASSERT_TRUE(sender->waitForFinished(60000)) << "the sender ends itself with the run halted";

    TSendJob j;
    GetSendJob(job, j);
    EXPECT_EQ(j.Status, kJobRunning) << "it waits, paused, for a resume";
    EXPECT_TRUE(j.Paused);
    EXPECT_TRUE(j.Activity.startsWith("The disk that holds the database is full: sending stopped after "))
        << j.Activity.toStdString();
    EXPECT_TRUE(j.Activity.endsWith("messages. Free some space, then resume.")) << j.Activity.toStdString();
    const TProgress halted = Progress(c.CampaignID);
    EXPECT_EQ(halted.Status, kStatusPaused);
    ASSERT_LT(halted.Sent, c.Sendable.size()) << "the database should have filled before the end of the list";
    const QString log = run.Data.LogText();
    EXPECT_EQ(log.count("sending stopped: The disk that holds the database is full"), 1) << "said once, not per recipient";
    EXPECT_EQ(log.count(QStringLiteral("Sender: campaign %1 paused: ").arg(c.CampaignID)), 1);

    const QStringList recorded = LogRecipients(c.CampaignID, kLogSent);
    EXPECT_TRUE(LogRecipients(c.CampaignID, kLogFailed).isEmpty()) << "nothing the server took is logged as failed";
    const QMap<QString, int> got = Received(run.Server);
    for (const QString &a : recorded) EXPECT_EQ(got.value(a), 1) << a.toStdString();
    EXPECT_LE(got.size() - recorded.size(), 1) << "at most the message in flight went out unrecorded";

    // Space freed (a sender without the limit), the user resumes.
    SetSendJobPaused(job, false);
    auto again = StartSenderProcess();
    ASSERT_TRUE(again->waitForFinished(60000));
    GetSendJob(job, j);
    EXPECT_EQ(j.Status, kJobDone) << j.Error.toStdString();
    int twice = 0;
    const QStringList missed = NeverMailed(run.Server, c.Sendable, twice);
    EXPECT_TRUE(missed.isEmpty()) << missed.join(' ').toStdString() << " never sent";
    EXPECT_LE(twice, 1) << "only the one in flight when the disk filled may go twice";
    EXPECT_EQ(Received(run.Server).size(), c.Sendable.size());
    const QStringList all = LogRecipients(c.CampaignID, kLogSent);
    EXPECT_EQ(QSet<QString>(all.begin(), all.end()).size(), all.size()) << "one Sent row per person";
    EXPECT_EQ(all.size(), c.Sendable.size());
    const TProgress p = Progress(c.CampaignID);
    EXPECT_EQ(p.Sent, c.Sendable.size());
    EXPECT_EQ(p.Sent + p.Fail, p.Total);
    EXPECT_EQ(p.Status, kStatusCompleted);
}

// The environment that puts the failing-disk shim (failwrites.cpp) under a
// program, failing writes to the database and its journal as `rules` say.
QMap<QString, QString> FailingDisk(const TTestData &data, QMap<QString, QString> rules) {
    QString asan = qEnvironmentVariable("ASAN_OPTIONS");
    if (!asan.isEmpty()) asan += ':';
    rules.insert("LD_PRELOAD", BinDir() + "/libqvnt_failwrites.so");
    rules.insert("QVNT_FAIL_PATH", QFileInfo(data.DatabaseFile()).fileName());
    // The shim goes in front of the sanitizers' runtime.
    rules.insert("ASAN_OPTIONS", asan + "verify_asan_link_order=0");
    return rules;
}

// A disk that fails 2% of the database's writes and syncs (EIO or ENOSPC,
// the shim in failwrites.cpp) under the real sender: the retries ride it out,
// so a 600-person campaign ends done with everyone mailed once, one Sent row
// each, and nothing left running.
TEST(SenderEndToEnd, TwoPercentOfDatabaseWritesFailingStillMailsEveryoneOnce) {
    TQueuedCampaign run(300);
    ASSERT_TRUE(run.Server.Running()) << run.Server.Error().toStdString();
    TTestData &data = run.Data;
    const TSenderCampaign &c = run.Campaign;
    const int job = run.Job;
    auto sender = StartSenderProcess({}, 0,
                                     FailingDisk(data, {{"QVNT_FAIL_PERMILLE", "20"},
                                                        {"QVNT_FAIL_SEED", "40"},
                                                        {"QVNT_FAIL_COUNT_FILE", data.Path("failed-writes.txt")}}));
    ASSERT_TRUE(sender->waitForFinished(120000)) << "the sender did not end itself";
    QFile counts(data.Path("failed-writes.txt"));
    ASSERT_TRUE(counts.open(QIODevice::ReadOnly));
    const QList<QByteArray> failedOfAll = counts.readAll().trimmed().split(' ');
    ASSERT_EQ(failedOfAll.size(), 2);
    std::cout << "writes and syncs failed: " << failedOfAll[0].constData() << " of " << failedOfAll[1].constData()
              << "\n";
    EXPECT_GT(failedOfAll[0].toInt(), 100) << "the disk did not fail as it should";

    TSendJob j;
    ASSERT_TRUE(GetSendJob(job, j));
    EXPECT_EQ(j.Status, kJobDone) << j.Status.toStdString() << ": " << j.Error.toStdString() << " / "
                                  << j.Activity.toStdString();
    int doubled = 0;
    EXPECT_EQ(NeverMailed(run.Server, c.Sendable, doubled).size(), 0);
    EXPECT_EQ(doubled, 0);
    EXPECT_EQ(Received(run.Server).size(), c.Sendable.size());
    const QStringList sentRows = LogRecipients(c.CampaignID, kLogSent);
    EXPECT_EQ(QSet<QString>(sentRows.begin(), sentRows.end()).size(), sentRows.size()) << "one Sent row per person";
    EXPECT_EQ(sentRows.size(), c.Sendable.size());
    EXPECT_TRUE(LogRecipients(c.CampaignID, kLogFailed).isEmpty());
    const TProgress p = Progress(c.CampaignID);
    EXPECT_EQ(p.Status, kStatusCompleted);
    EXPECT_EQ(p.Sent, c.Sendable.size());
    EXPECT_EQ(p.Fail, 0);
}

// The job's end ("failed" or "done") is the write that fails, for longer than
// the write retries wait. The sender keeps the job: it does not end idle
// with the job left "running", it says so when it is closed, the next start
// takes the job up again without mailing anyone twice, and once the disk
// takes writes again the job ends with its reason.
TEST(SenderEndToEnd, AJobWhoseEndCannotBeWrittenIsKeptAndEndsOnceTheDiskHeals) {
    const struct {
        const char *End;
        bool PictureGone; // the start fails: the job ends "failed" with the reason
        const char *CampaignStatus;
    } cases[] = {{kJobFailed, true, kStatusError}, {kJobDone, false, kStatusCompleted}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.End);
        TQueuedCampaign run(3);
        ASSERT_TRUE(run.Server.Running()) << run.Server.Error().toStdString();
        TTestData &data = run.Data;
        const int job = run.Job;
        if (c.PictureGone) {
            ASSERT_TRUE(QFile::remove(data.Path("data/Templates/news_files/pic.png")));
        }
        // Only the write that holds the end's word fails, while this file is there.
        const QString broken = data.WriteFile("disk-broken", "");
        const auto disk = FailingDisk(data, {{"QVNT_FAIL_PERMILLE", "1000"},
                                             {"QVNT_FAIL_DATA", c.End},
                                             {"QVNT_FAIL_WHILE", broken}});
        const QString notMarked = QStringLiteral("Sender: job %1 could not be marked %2").arg(job).arg(c.End);
        const auto jobStatus = [job] {
            TSendJob j;
            GetSendJob(job, j);
            return j;
        };

        auto sender = StartSenderProcess({}, 0, disk);
        ASSERT_TRUE(WaitUntil([&] { return data.LogText().contains(notMarked); }, 60000)) << data.LogText().toStdString();
        // Several idle rounds pass, and the sender stays.
        EXPECT_FALSE(sender->waitForFinished(1500)) << "the sender ended with the job's end unwritten";
        EXPECT_EQ(jobStatus().Status, kJobRunning);
        sender->terminate();
        ASSERT_TRUE(sender->waitForFinished(60000));
        EXPECT_TRUE(data.LogText().contains(
            QStringLiteral("Sender: job %1 stays \"running\": its end (%2").arg(job).arg(c.End)))
            << data.LogText().toStdString();

        // Started again on the same disk: the job is taken up, still held.
        const int logged = data.LogText().count(notMarked);
        auto again = StartSenderProcess({}, 0, disk);
        ASSERT_TRUE(WaitUntil([&] { return data.LogText().count(notMarked) > logged; }, 60000));
        EXPECT_FALSE(again->waitForFinished(500));
        ASSERT_TRUE(QFile::remove(broken)); // the disk heals
        ASSERT_TRUE(again->waitForFinished(60000)) << "the sender did not end once the end was written";

        const TSendJob j = jobStatus();
        EXPECT_EQ(j.Status, c.End);
        EXPECT_EQ(Progress(run.Campaign.CampaignID).Status, c.CampaignStatus);
        const QMap<QString, int> got = Received(run.Server);
        if (c.PictureGone) {
            EXPECT_TRUE(j.Error.contains("news_files/pic.png")) << j.Error.toStdString();
            EXPECT_TRUE(got.isEmpty());
        } else {
            EXPECT_TRUE(j.Error.isEmpty()) << j.Error.toStdString();
            int twice = 0;
            EXPECT_TRUE(NeverMailed(run.Server, run.Campaign.Sendable, twice).isEmpty());
            EXPECT_EQ(twice, 0) << "the job taken up again mailed someone twice";
        }
    }
}

TEST(SenderEndToEnd, CollectTranslationsWritesTheTextsAndTouchesNoDatabase) {
    TTestData data;
    const QString folder = data.Path("texts/new");
    auto sender = StartSenderProcess({"/COLLECT-TRANSLATIONS", folder});
    ASSERT_TRUE(sender->waitForFinished(20000));
    EXPECT_EQ(sender->exitCode(), 0);
    QFile f(folder + "/TfmSender.sil");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QHash<QString, QStringList> written = ParseStoreText(f.readAll());
    // Every text the sender's code shows and every text its translators
    // have, each with its six languages; a line break stays in its text.
    QSet<QString> keys;
    for (const QString &name : QDir(SourceDir() + "/src/sender").entryList({"*.cpp", "*.h"})) {
        QFile source(SourceDir() + "/src/sender/" + name);
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        const QRegularExpression key("\"(Sender\\.S\\w+)\"");
        for (auto m = key.globalMatch(QString::fromUtf8(source.readAll())); m.hasNext();) keys << m.next().captured(1);
    }
    QStringList problems;
    QFile lang(SourceDir() + "/resources/lang/sender.txt");
    ASSERT_TRUE(lang.open(QIODevice::ReadOnly));
    const QList<TTranslationEntry> source = ParseTranslationSource(lang.readAll(), "sender.txt", problems);
    for (const TTranslationEntry &e : source) keys << e.Key;
    EXPECT_GE(keys.size(), 18);
    for (const QString &k : keys) {
        ASSERT_TRUE(written.contains(k)) << k.toStdString();
        EXPECT_EQ(written[k].size(), 6) << k.toStdString();
    }
    for (const TTranslationEntry &e : source) EXPECT_EQ(written.value(e.Key), e.Texts) << e.Key.toStdString();
    EXPECT_TRUE(written.value("Sender.SStopNow").value(0).startsWith("Stop sending now?\n\nCampaigns"));
    EXPECT_FALSE(QFile::exists(data.DatabaseFile()));
    EXPECT_TRUE(data.LogText().isEmpty());
}

} // namespace
