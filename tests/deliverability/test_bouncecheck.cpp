// The bounce mailbox check against a real Dovecot POP3 server on 127.0.0.1.
#include "deliverability/BounceCheck.h"
#include "deliverability/Pop3Client.h"
#include "platform/TlsStream.h"
#include "store/DbTurn.h"
#include "store/SendLog.h"
#include "store/SuppressionStore.h"
#include "store/TrackStore.h"
#include "support/Certs.h"
#include "support/Pop3Server.h"
#include "support/TestData.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <gtest/gtest.h>

#include <thread>

using namespace qvnt;

namespace {

// Runs whole bounce checks over a five-message mailbox and compares the counts, send log rows,
// suppression entries and remembered message UIDLs with what those messages should cause. One POP3
// server serves the suite, while each test's setup opens the database and logs the sends that
// reports are matched against. Most tests pass a mailbox description to RunBounceCheck; others
// hand a report straight to HandleBounceMessage, search the mailbox for a marker, or check the
// summary wording without a server. The server must be running before a fixture test starts,
// otherwise that test is skipped.
QByteArray Fixture(const char *name) {
    QFile f(test::SourceDir() + QStringLiteral("/tests/data/bounces/") + QString::fromLatin1(name));
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

const char *kToken = "UnsubTokenFromMail0123"; // 22 characters

QList<QByteArray> Mailbox() {
    return {Fixture("dsn_postfix_511.eml"), Fixture("plain_qmail.eml"), Fixture("arf_mailto_token.eml"),
            Fixture("autoreply_not_bounce.eml"),
            QByteArray("From: Pat <pat@example.com>\r\nTo: unsub@sender.test\r\nSubject: unsubscribe ") + kToken +
                "\r\n\r\nplease\r\n"};
}

// The turn is taken before the query and held until the count is read. An aggregate without GROUP
// BY yields exactly one row, so a single Next is enough even when nothing matches.
int CountRows(const char *status, int campaign) {
    TDbTurn turn;
    auto q = turn.Query("SELECT COUNT(*) AS n FROM qvnt_send_log WHERE status = :s AND campaign_id = :c");
    q.Bind("s", QString::fromLatin1(status)).Bind("c", campaign);
    q.Next();
    return q.Int("n");
}

class BounceCheckTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Without Dovecot the pointer stays null, which SetUp turns into a skip instead of a
        // failure.
        if (test::TPop3Server::Available()) server = new test::TPop3Server(Mailbox());
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        if (!server || !server->Running()) GTEST_SKIP() << (server ? server->Error().toStdString() : "dovecot missing");
        data.OpenDatabase();
        SetTlsExtraCaFile(test::TestCerts().CaCert);
        // These two sends match the address and campaign in the two bounce fixtures. The
        // complaint's address is left unlogged on purpose, so that it counts as not ours.
        LogCampaignSend(42, QStringLiteral("Ann.Smith@Example.COM"), true, QString(), 0);
        LogCampaignSend(7, QStringLiteral("frank@example.org"), true, QString(), 0);
        SaveUnsubToken(QString::fromLatin1(kToken), QStringLiteral("pat@example.com"), 7);
    }
    // The extra CA outlives the test object, so it is cleared here. GoogleTest calls TearDown even
    // after SetUp has skipped.
    void TearDown() override { SetTlsExtraCaFile(QString()); }
    // Mode 2 connects to the TLS port; modes 0 and 1 share the plain port, where 1 upgrades the
    // connection by STLS.
    TBounceMailbox Box(int tlsMode) const {
        TBounceMailbox m;
        m.Host = QStringLiteral("127.0.0.1");
        m.TlsMode = tlsMode;
        m.Port = tlsMode == 2 ? server->TlsPort() : server->PlainPort();
        m.UserName = test::TPop3Server::User();
        m.Password = test::TPop3Server::Password();
        return m;
    }
    test::TTestData data;
    static test::TPop3Server *server;
};
test::TPop3Server *BounceCheckTest::server = nullptr;

} // namespace

TEST_F(BounceCheckTest, ReadsActsAndRemembers) {
    TBounceCheckResult r = RunBounceCheck(Box(2));
    ASSERT_TRUE(r.Ok) << r.Error.toStdString();
    EXPECT_EQ(r.Looked, 5);
    // The five messages split into two bounces, one complaint, one unsubscribe request and one
    // auto-reply, which shows up only in Looked.
    EXPECT_EQ(r.Bounces, 2);
    // Only bounced addresses count here: pat's address also joins the suppression list, but is
    // counted under Unsubscribes.
    EXPECT_EQ(r.Suppressed, 2);
    EXPECT_EQ(r.NotOurs, 1) << "the complaint names an address never sent to";
    EXPECT_EQ(r.Unsubscribes, 1);
    EXPECT_EQ(CountRows("Bounced", 42), 1);
    EXPECT_EQ(CountRows("Bounced", 7), 1);
    EXPECT_EQ(CountRows("Unsubscribed", 7), 1);
    QStringList keys;
    for (const TSuppressEntry &e : GetSuppressionEntries()) keys << e.Address + QLatin1Char('/') + e.Reason;
    EXPECT_TRUE(keys.contains(QStringLiteral("ann.smith@example.com/bounced"))) << keys.join(' ').toStdString();
    EXPECT_TRUE(keys.contains(QStringLiteral("pat@example.com/unsubscribed")));
    EXPECT_EQ(GetSeenBounceUidls(Box(2).Key()).size(), 5);
    EXPECT_TRUE(data.LogText().contains(QStringLiteral("Bounce check, alice@127.0.0.1: 5 new messages, 2 bounces")));

    // Judged once: the next run finds nothing new, and over STLS too.
    r = RunBounceCheck(Box(1));
    ASSERT_TRUE(r.Ok) << r.Error.toStdString();
    // Mode 1 uses another port than the first run, so zero here requires the remembered UIDLs to
    // be found regardless of port and TLS mode.
    EXPECT_EQ(r.Looked, 0);
    EXPECT_EQ(r.Summary(), QStringLiteral("No new messages."));
}

TEST_F(BounceCheckTest, ReportsHandledTwiceAddOneRow) {
    // Both programs may read the mailbox at the same moment.
    TBounceCheckResult a, b;
    HandleBounceMessage(QString::fromLatin1(Fixture("dsn_postfix_511.eml")), a);
    HandleBounceMessage(QString::fromLatin1(Fixture("dsn_postfix_511.eml")), b);
    // The sum leaves open which call adds the address; it only demands that the other one adds
    // nothing.
    EXPECT_EQ(a.Suppressed + b.Suppressed, 1);
    EXPECT_EQ(CountRows("Bounced", 42), 1);
}

TEST_F(BounceCheckTest, TheCampaignHeaderCountsOnlyForACampaignThatMailedTheAddress) {
    const QString report = QString::fromLatin1(Fixture("dsn_postfix_511.eml"));
    // Forged or quoted: campaign 99 never mailed the address; its latest send (42) takes the row.
    TBounceCheckResult r;
    // The replacement edits a temporary copy, so the report stays intact for the second case
    // below.
    HandleBounceMessage(QString(report).replace(QStringLiteral("X-QVR-Campaign: 42"), QStringLiteral("X-QVR-Campaign: 99")), r);
    EXPECT_EQ(CountRows("Bounced", 99), 0);
    EXPECT_EQ(CountRows("Bounced", 42), 1);
    // A later campaign mailed the address too: the header's campaign, which did, keeps the return.
    LogCampaignSend(50, QStringLiteral("erin@example.com"), true, QString(), 0);
    LogCampaignSend(51, QStringLiteral("erin@example.com"), true, QString(), 0);
    HandleBounceMessage(QString(report)
                            .replace(QStringLiteral("Ann.Smith@Example.COM"), QStringLiteral("erin@example.com"))
                            .replace(QStringLiteral("X-QVR-Campaign: 42"), QStringLiteral("X-QVR-Campaign: 50")),
                        r);
    // Campaign 51 is the latest send to erin, so falling back to the latest would have marked 51;
    // a row under 50 shows that the header decided.
    EXPECT_EQ(CountRows("Bounced", 50), 1);
    EXPECT_EQ(CountRows("Bounced", 51), 0);
}

TEST_F(BounceCheckTest, ALostConnectionEndsTheRunAndTheNextGoesOnFromThere) {
    // A large report in second place keeps the run busy while the
    // connection is cut; the rest are small.
    QByteArray large = Fixture("dsn_postfix_511.eml");
    // Adds a text part of 150000 lines of 62 bytes, about 9.3 MB, ahead of the closing boundary,
    // which is put back so the report still ends properly.
    large.replace("--B1--", QByteArray("--B1\r\nContent-Type: text/plain\r\n\r\n") + QByteArray(60, 'x').append("\r\n").repeated(150000) + "--B1--");
    // The small bounce comes first so that one message is judged and remembered before the long
    // download begins.
    QList<QByteArray> box{Fixture("plain_qmail.eml"), large};
    for (int i = 0; i < 4; ++i) box << Fixture("autoreply_not_bounce.eml");
    // A server of its own keeps the cut away from the sessions and mailbox the other tests share.
    test::TPop3Server local(box);
    ASSERT_TRUE(local.Running()) << local.Error().toStdString();
    TBounceMailbox m = Box(0);
    m.Port = local.PlainPort();

    TBounceCheckResult first;
    // The thread writes first by reference, so it may be read only after the join.
    std::thread run([&] { first = RunBounceCheck(m); });
    // Polls every millisecond, for at most 20 seconds, until the first UIDL is stored, which is
    // the sign that the run is past message one.
    QElapsedTimer waited;
    waited.start();
    while (GetSeenBounceUidls(m.Key()).isEmpty() && waited.elapsed() < 20000) QThread::msleep(1);
    // This must not be an ASSERT: returning before the join would destroy a joinable std::thread,
    // which terminates the program.
    EXPECT_GT(local.DropSessions(), 0);
    run.join();
    EXPECT_FALSE(first.Ok) << "a cut connection is no finished run";
    EXPECT_FALSE(first.Error.isEmpty());
    const int judged = int(GetSeenBounceUidls(m.Key()).size());
    EXPECT_GE(judged, 1);
    EXPECT_LT(judged, 6);
    EXPECT_EQ(CountRows("Bounced", 7), 1) << "what was applied stays";

    const TBounceCheckResult next = RunBounceCheck(m);
    ASSERT_TRUE(next.Ok) << next.Error.toStdString();
    // With one message judged before the cut, the next run looks at the other five; none is
    // skipped or judged twice.
    EXPECT_EQ(next.Looked, 6 - judged);
    EXPECT_EQ(GetSeenBounceUidls(m.Key()).size(), 6);
}

TEST_F(BounceCheckTest, UntrustedCertificateAndBadLogin) {
    // Undoes what SetUp set, so the server's certificate no longer leads to a known CA and the run
    // must fail before any UIDL is stored.
    SetTlsExtraCaFile(QString());
    TBounceCheckResult r = RunBounceCheck(Box(2));
    EXPECT_FALSE(r.Ok);
    EXPECT_TRUE(r.Summary().startsWith(QStringLiteral("Could not check the bounce mailbox: "))) << r.Summary().toStdString();
    EXPECT_TRUE(GetSeenBounceUidls(Box(2).Key()).isEmpty());

    SetTlsExtraCaFile(test::TestCerts().CaCert);
    TBounceMailbox wrong = Box(2);
    wrong.Password = QStringLiteral("nope");
    r = RunBounceCheck(wrong);
    EXPECT_FALSE(r.Ok);
    // A refused login surfaces the server's own POP3 reply, which starts with -ERR.
    EXPECT_TRUE(r.Error.startsWith(QStringLiteral("-ERR"))) << r.Error.toStdString();

    TBounceMailbox unset = Box(2);
    // An empty password counts as a mailbox that is not set up, reported with the same prefix as a
    // connection failure.
    unset.Password.clear();
    r = RunBounceCheck(unset);
    EXPECT_EQ(r.Summary(), QStringLiteral("Could not check the bounce mailbox: the bounce mailbox is not set up."));
}

TEST_F(BounceCheckTest, FindsOneMessageByMarker) {
    QString headers, error;
    EXPECT_TRUE(FindMailboxMessage(Box(2), QStringLiteral("Subject: failure notice"), headers, error)) << error.toStdString();
    EXPECT_TRUE(headers.contains(QStringLiteral("MAILER-DAEMON@mail.example.org")));
    EXPECT_FALSE(FindMailboxMessage(Box(2), QStringLiteral("QVR-000000000000"), headers, error));
    // False with an empty error means the mailbox was read and holds no such message; a failed
    // search would fill in the error.
    EXPECT_TRUE(error.isEmpty());
}

TEST(BounceSummary, Wordings) {
    TBounceCheckResult r;
    r.Ok = true;
    r.Looked = 3;
    r.Unsubscribes = 1;
    // With no bounces the bounce clause is dropped altogether, and the unsubscribe count follows a
    // semicolon in the singular.
    EXPECT_EQ(r.Summary(), QStringLiteral("3 new messages; 1 unsubscribe request by email."));
    r = TBounceCheckResult();
    r.Ok = true;
    r.Looked = 2;
    r.Bounces = 1;
    r.Suppressed = 1;
    r.Soft = 1;
    EXPECT_EQ(r.Summary(), QStringLiteral("2 new messages, 1 bounce: 1 address added to the suppression list, 1 not for good."));
}
