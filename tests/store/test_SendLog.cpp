#include "store/SendLog.h"

#include "StoreTest.h"
#include "store/Campaigns.h"
#include "store/DbTurn.h"
#include "store/SendJobs.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

using namespace qvnt;

namespace {

class SendLog : public test::TStoreTest {
protected:
    void SetUp() override {
        TStoreTest::SetUp();
        TCampaign c;
        c.CampaignName = "News";
        FCampaign = InsertCampaign(c);
    }
    QString Status() const { return One(QStringLiteral("SELECT status FROM qvnt_campaign WHERE id = %1").arg(FCampaign)); }
    int AddAccount(const QString &name) const {
        TDbTurn turn;
        turn.Query("INSERT INTO qvnt_emlsvr (svr_nm) VALUES (:n)").Bind("n", name).Exec();
        return int(turn.Connection().LastInsertId());
    }
    int FCampaign = 0;
};

} // namespace

TEST_F(SendLog, CountsSendsButNotReturns) {
    SetCampaignCounts(FCampaign, 0, 0, 3);
    LogCampaignSend(FCampaign, "Ann@X.com", true, "", 0);
    LogCampaignSend(FCampaign, "bob@x.com", false, "550 no", 0);
    AddSendLogEntry(FCampaign, "ann@x.com", kLogBounced, "550 5.1.1", 0);
    AddSendLogEntry(FCampaign, "carl@x.com", kLogSuppressed, "", 0);
    int sent, fail, total;
    QString status;
    ASSERT_TRUE(GetCampaignProgress(FCampaign, sent, fail, total, status));
    EXPECT_EQ(sent, 1);
    EXPECT_EQ(fail, 1);
    EXPECT_EQ(total, 3);
    EXPECT_EQ(status, "Draft");
    EXPECT_FALSE(GetCampaignProgress(999, sent, fail, total, status));
    EXPECT_EQ(sent + fail + total, 0);
    EXPECT_EQ(One(QStringLiteral("SELECT last_run FROM qvnt_campaign WHERE id = %1").arg(FCampaign)),
              NowStampText().left(10));
    // Account 0 is stored as no account and shown as none.
    EXPECT_EQ(One("SELECT COUNT(*) FROM qvnt_send_log WHERE account_id IS NULL"), "4");
    TSendLogEntryList log;
    EXPECT_EQ(GetSendLog(FCampaign, log), 4);
    EXPECT_EQ(log[0].Recipient, "carl@x.com"); // newest first
    EXPECT_EQ(log[3].Recipient, "Ann@X.com");  // as passed
    EXPECT_EQ(log[3].Status, "Sent");
    EXPECT_TRUE(log[3].Account.isEmpty());
    EXPECT_EQ(log[2].ErrorMsg, "550 no");
    EXPECT_EQ(GetSentRecipients(FCampaign), QStringList{"ann@x.com"});
}

TEST_F(SendLog, NullCountersStillCount) {
    Exec(QStringLiteral("UPDATE qvnt_campaign SET sent_count = NULL, fail_count = NULL WHERE id = %1").arg(FCampaign));
    LogCampaignSend(FCampaign, "a@x.com", true, "", 0);
    LogCampaignSend(FCampaign, "b@x.com", false, "x", 0);
    EXPECT_EQ(One(QStringLiteral("SELECT sent_count || '/' || fail_count FROM qvnt_campaign WHERE id = %1")
                      .arg(FCampaign)),
              "1/1");
}

TEST_F(SendLog, FinishRule) {
    struct Case {
        const char *status;
        int sent, fail;
        const char *after;
    } cases[] = {
        {"Sending", 0, 0, "Completed"},
        {"Sending", 0, 3, "Error"},
        {"Sending", 5, 1, "Completed (with errors)"},
        {"Sending", 5, 0, "Completed"},
        {"Paused", 5, 1, "Paused"},
        {"Stopped", 0, 3, "Stopped"},
        {"sending", 1, 0, "sending"}, // only the exact word
    };
    for (const Case &c : cases) {
        SetCampaignStatus(FCampaign, c.status);
        SetCampaignCounts(FCampaign, c.sent, c.fail, c.sent + c.fail);
        FinishCampaignStatus(FCampaign);
        EXPECT_EQ(Status(), c.after) << c.status << " " << c.sent << "/" << c.fail;
        FinishCampaignStatus(FCampaign); // again: nothing more happens
        EXPECT_EQ(Status(), c.after);
    }
}

TEST_F(SendLog, AccountsInTheLog) {
    const int main = AddAccount("Main");
    const int backup = AddAccount("Backup");
    const int gone = AddAccount("Old");
    for (int i = 0; i < 3; ++i) LogCampaignSend(FCampaign, QStringLiteral("m%1@x.com").arg(i), true, "", main);
    LogCampaignSend(FCampaign, "b@x.com", true, "", backup);
    EXPECT_EQ(GetSentCountsByAccount(FCampaign), "Main 3, Backup 1");
    LogCampaignSend(FCampaign, "g1@x.com", true, "", gone);
    LogCampaignSend(FCampaign, "g2@x.com", true, "", gone);
    Exec(QStringLiteral("DELETE FROM qvnt_emlsvr WHERE id = %1").arg(gone));
    EXPECT_EQ(GetSentCountsByAccount(FCampaign), QStringLiteral("Main 3, #%1 2, Backup 1").arg(gone));
    TSendLogEntryList log;
    GetSendLog(FCampaign, log);
    EXPECT_EQ(log[0].Account, QStringLiteral("#%1").arg(gone));
    EXPECT_EQ(log[2].Account, "Backup");

    TCampaign other;
    other.CampaignName = "Other";
    const int single = InsertCampaign(other);
    LogCampaignSend(single, "a@x.com", true, "", main);
    LogCampaignSend(single, "b@x.com", true, "", main);
    LogCampaignSend(single, "c@x.com", false, "x", backup); // failures do not count
    EXPECT_EQ(GetSentCountsByAccount(single), "");
}

TEST_F(SendLog, RecipientLookupsAndActivity) {
    TCampaign other;
    other.CampaignName = "Other";
    const int second = InsertCampaign(other);
    LogCampaignSend(FCampaign, "ann@x.com", true, "", 0);
    LogCampaignSend(second, "ANN@x.com", false, "451", 0);
    int campaign = -1;
    ASSERT_TRUE(GetLastCampaignForRecipient("  Ann@X.COM ", campaign, false));
    EXPECT_EQ(campaign, FCampaign);
    ASSERT_TRUE(GetLastCampaignForRecipient("ann@x.com", campaign, true));
    EXPECT_EQ(campaign, second);
    EXPECT_FALSE(GetLastCampaignForRecipient("nobody@x.com", campaign, true));
    EXPECT_EQ(campaign, 0);

    Exec(QStringLiteral("UPDATE qvnt_send_log SET sent_at = '2024-01-02 10:00:00' WHERE campaign_id = %1").arg(FCampaign));
    Exec(QStringLiteral("UPDATE qvnt_send_log SET sent_at = '2024-01-03 10:00:00' WHERE campaign_id = %1").arg(second));
    Exec("INSERT INTO qvnt_send_log (campaign_id, recipient, status, sent_at) VALUES (0, 't@x.com', 'Sent', "
         "'2025-01-01 00:00:00')");
    const auto recent = GetRecentCampaignActivity(5);
    ASSERT_EQ(recent.size(), 2); // campaign 0 (test messages) is not a campaign
    EXPECT_EQ(recent[0].CampaignID, second);
    EXPECT_EQ(recent[0].LastSent, QDateTime(QDate(2024, 1, 3), QTime(10, 0)));
    EXPECT_EQ(GetRecentCampaignActivity(1).size(), 1);
}

TEST_F(SendLog, SentSinceFollowsWritingOrderAcrossARepeatedHourAndTheResumeSetTakesEveryStatus) {
    // When daylight saving ends, 02:00-03:00 comes twice: a row written in
    // the second pass sorts before a job start stamped in the first.
    Exec(QStringLiteral("INSERT INTO qvnt_send_log (campaign_id, recipient, status, sent_at) VALUES "
                        "(%1, 'old@x.com', 'Sent', '2024-10-26 09:00:00'), "
                        "(%1, 'a@x.com', 'Sent', '2024-10-27 02:40:00'), "
                        "(%1, 'b@x.com', 'Sent', '2024-10-27 02:05:00'), "
                        "(%1, 'c@x.com', 'Failed', '2024-10-27 02:06:00')")
             .arg(FCampaign));
    QStringList got = GetSentRecipientsSince(FCampaign, "2024-10-27 02:30:00");
    got.sort();
    EXPECT_EQ(got, (QStringList{"a@x.com", "b@x.com"}));
    EXPECT_TRUE(GetSentRecipientsSince(FCampaign, "2024-10-28 00:00:00").isEmpty());
    // A resumed run skips everyone with any row since its start, failed or
    // skipped too, and in any case of the address.
    Exec(QStringLiteral("INSERT INTO qvnt_send_log (campaign_id, recipient, status, sent_at) VALUES "
                        "(%1, 'D@X.com', 'Suppressed', '2024-10-27 02:07:00')")
             .arg(FCampaign));
    got = RecipientsSentSince(FCampaign, "2024-10-27 02:30:00");
    got.sort();
    EXPECT_EQ(got, (QStringList{"a@x.com", "b@x.com", "c@x.com", "d@x.com"}));
}

TEST_F(SendLog, SendWordsCountInAnyLetterCase) {
    const int a = AddAccount("Main"), b = AddAccount("Backup");
    Exec(QStringLiteral("INSERT INTO qvnt_send_log (campaign_id, recipient, status, sent_at, account_id) VALUES "
                        "(%1, 'ann@x.com', 'sent', '2024-01-02 10:00:00', %2), "
                        "(%1, 'bob@x.com', 'SENT', '2024-01-02 10:01:00', %3), "
                        "(%1, 'cy@x.com', 'failed', '2024-01-02 10:02:00', %2)")
             .arg(FCampaign)
             .arg(a)
             .arg(b));
    QStringList sent = GetSentRecipients(FCampaign);
    sent.sort();
    EXPECT_EQ(sent, (QStringList{"ann@x.com", "bob@x.com"}));
    EXPECT_EQ(GetSentRecipientsSince(FCampaign, "2024-01-01 00:00:00").size(), 2);
    EXPECT_EQ(GetSentCountsByAccount(FCampaign), "Main 1, Backup 1");
    int campaign = 0;
    EXPECT_TRUE(GetLastCampaignForRecipient("bob@x.com", campaign, false));
    EXPECT_TRUE(GetLastCampaignForRecipient("cy@x.com", campaign, true));
    EXPECT_EQ(campaign, FCampaign);
}

TEST_F(SendLog, TwoProcessesLoseNoIncrement) {
    // Every executable lands in one folder, the tools beside the tests.
    const QString bin = test::BinDir().isEmpty() ? QCoreApplication::applicationDirPath() : test::BinDir();
    const QString tool = bin + "/tool_store_send_log";
    const int perProcess = 80;
    QProcess a, b, c;
    const QString campaign = QString::number(FCampaign);
    a.start(tool, {FData.DatabaseFile(), campaign, QString::number(perProcess), "sent"});
    b.start(tool, {FData.DatabaseFile(), campaign, QString::number(perProcess), "sent"});
    c.start(tool, {FData.DatabaseFile(), campaign, QString::number(perProcess), "failed"});
    // This process writes too, and reads progress as the monitor does.
    for (int i = 0; i < perProcess; ++i) {
        LogCampaignSend(FCampaign, QStringLiteral("here%1@x.com").arg(i), true, "", 0);
        int sent, fail, total;
        QString status;
        GetCampaignProgress(FCampaign, sent, fail, total, status);
    }
    for (QProcess *p : {&a, &b, &c}) {
        ASSERT_TRUE(p->waitForFinished(120000));
        EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().toStdString();
    }
    int sent, fail, total;
    QString status;
    GetCampaignProgress(FCampaign, sent, fail, total, status);
    EXPECT_EQ(sent, 3 * perProcess);
    EXPECT_EQ(fail, perProcess);
    EXPECT_EQ(One("SELECT COUNT(*) FROM qvnt_send_log"), QString::number(4 * perProcess));
}

// Everything one send records goes in together or not at all, and the
// statements kept prepared between messages follow a file put in the
// database's place.
TEST_F(SendLog, ASendRecordIsOneTransaction) {
    SetCampaignCounts(FCampaign, 0, 0, 3);
    const int account = AddAccount("Main");
    TSendRecord r;
    r.CampaignID = FCampaign;
    r.Recipient = "ann@x.com";
    r.Accepted = true;
    r.AccountID = account;
    r.AccountSendUtcMs = QDateTime::currentMSecsSinceEpoch();
    r.Token = "tok1";
    EXPECT_FALSE(WriteSendRecord(r));
    EXPECT_EQ(One(QStringLiteral("SELECT sent_count FROM qvnt_campaign WHERE id = %1").arg(FCampaign)), "1");
    EXPECT_EQ(One("SELECT COUNT(*) FROM qvnt_account_sends"), "1");
    EXPECT_EQ(One("SELECT address FROM qvnt_unsub_tokens WHERE token = 'tok1'"), "ann@x.com");

    // A hard bounce suppresses the address in the same step.
    TSendRecord bounce;
    bounce.CampaignID = FCampaign;
    bounce.Recipient = "bob@x.com";
    bounce.Detail = "550 5.1.1 <bob@x.com>: Recipient address rejected: User unknown";
    bounce.AccountID = account;
    bounce.SuppressHardBounce = true;
    EXPECT_TRUE(WriteSendRecord(bounce));
    EXPECT_EQ(One("SELECT reason FROM qvnt_suppression WHERE address = 'bob@x.com'"), "bounced");

    // The last write of a record fails: nothing of it stays.
    {
        TDbTurn turn;
        turn.Connection().ExecScript(QStringLiteral(
            "CREATE TRIGGER no_tokens BEFORE INSERT ON qvnt_unsub_tokens BEGIN SELECT RAISE(ABORT, 'disk full'); END"));
    }
    TSendRecord lost = r;
    lost.Recipient = "carl@x.com";
    lost.Token = "tok2";
    EXPECT_THROW(WriteSendRecord(lost), EDatabaseError);
    EXPECT_EQ(One(QStringLiteral("SELECT sent_count FROM qvnt_campaign WHERE id = %1").arg(FCampaign)), "1");
    EXPECT_EQ(One("SELECT COUNT(*) FROM qvnt_send_log WHERE recipient = 'carl@x.com'"), "0");
    EXPECT_EQ(One("SELECT COUNT(*) FROM qvnt_account_sends"), "1");

    // A restored file in the database's place: the kept statements are
    // compiled afresh against it.
    const QString copy = FData.DatabaseFile() + ".copy";
    QFile::remove(copy);
    ASSERT_TRUE(QFile::copy(FData.DatabaseFile(), copy));
    {
        TDbConnection c;
        c.Open(copy);
        c.ExecScript(QStringLiteral("DROP TRIGGER no_tokens; DELETE FROM qvnt_send_log"));
    }
    DBReplaceFile(copy);
    EXPECT_FALSE(WriteSendRecord(lost));
    EXPECT_EQ(One("SELECT recipient FROM qvnt_send_log"), "carl@x.com");
    EXPECT_EQ(One(QStringLiteral("SELECT sent_count FROM qvnt_campaign WHERE id = %1").arg(FCampaign)), "2");
}

TEST_F(SendLog, AKeptStatementInUseIsNotHandedOutTwice) {
    TDbTurn turn;
    auto outer = turn.Cached("SELECT id FROM qvnt_campaign WHERE id >= :id ORDER BY id");
    outer.Bind("id", 0);
    ASSERT_TRUE(outer.Next());
    {
        auto inner = turn.Cached("SELECT id FROM qvnt_campaign WHERE id >= :id ORDER BY id");
        inner.Bind("id", FCampaign + 1);
        EXPECT_FALSE(inner.Next());
    }
    EXPECT_EQ(outer.Int(0), FCampaign) << "the outer walk keeps its place and its bindings";
    outer.Reset();
    ASSERT_TRUE(outer.Next());
}
