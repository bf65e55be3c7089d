// The real qvnt_sender against a real SMTP server on 127.0.0.1 and a real
// database in a temporary data folder; the test plays qvnt through the
// store routines.
#include "SenderFixture.h"
#include "platform/SenderLink.h"
#include "store/Settings.h"
#include "support/servers/smtp_server.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

using namespace qvnt;
using namespace qvnt::test;

namespace {

std::unique_ptr<QProcess> StartSenderProcess() {
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QVNT_SENDER_IDLE_MS", "300");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    p->setProcessEnvironment(env);
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p->start(BinDir() + "/qvnt_sender", {});
    return p;
}

bool WaitUntil(const std::function<bool()> &done, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs) return false;
        QThread::msleep(20);
    }
    return true;
}

void UseSenderAddress() {
    TQVNTSettings s;
    s.LoadSettings();
    s.SMTPFromEmail = "news@sender.test";
    s.SMTPFromName = "Sender News";
    s.CompanyName = "Example Ltd";
    s.CompanyAddress = "1 Main Street, Springfield";
    s.SaveSettings();
}

TEST(SenderEndToEnd, CampaignGoesOutOnceToEachPersonAndTheSenderEndsItself) {
    TTestData data;
    data.OpenDatabase();
    TSmtpTestServer server(QJsonObject{});
    ASSERT_TRUE(server.Running()) << server.Error().toStdString();
    UseSenderAddress();
    const TSenderCampaign c = MakeSenderCampaign(data, 24, server.PlainPort());
    const int job = EnqueueSendJob(kJobCampaign, c.CampaignID, {}, {}, {}, false, {});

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
    int sent = 0, fail = 0, total = 0;
    QString status;
    ASSERT_TRUE(GetCampaignProgress(c.CampaignID, sent, fail, total, status));
    EXPECT_EQ(status, kStatusCompleted);
    EXPECT_EQ(sent, c.Sendable.size());
    EXPECT_EQ(fail, 0);
    EXPECT_EQ(total, c.Sendable.size());

    QStringList got;
    for (const TSmtpMail &m : server.Mails()) {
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
    const QString log = data.LogText();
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

} // namespace
