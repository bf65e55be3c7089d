// The send road when the database stops taking writes: a store that fails
// from its N-th write, in front of a real database, under the real message
// handling and the test transport.
#include "sending/MessageSend.h"

#include "platform/QvntError.h"
#include "store/Campaigns.h"
#include "store/Db.h"
#include "store/DbTurn.h"
#include "store/SendLog.h"
#include "store/SendingAccounts.h"
#include "support/TestData.h"

#include <QHash>
#include <QSet>
#include <cctype>
#include <gtest/gtest.h>

using namespace qvnt;

namespace {

// Fails `failures` writes in a row from the N-th write on (every kind of
// write counts); the others go to the database.
class TFailingStore final : public ISendStore {
public:
    // The number counts attempts over all three kinds of write together, not messages. It matches
    // the message number in the untracked cases as long as each earlier message needs one write.
    int FailFrom = 0; // 1-based; 0: never
    int Failures = 0; // how many in a row; a large number: until Heal
    int Code = 13;    // SQLite's "database or disk is full"
    // Check raises this before it compares, so the first write is number 1, and a failed attempt
    // uses up a number just as a successful one does.
    int Writes = 0;

    // Zero fails the first condition in Check, so every later write passes whatever Failures says.
    // Writes keeps counting.
    void Heal() { FailFrom = 0; }
    // Check runs before the database is touched, so a write that throws leaves no row behind. A
    // row found later therefore comes from an attempt that went through.
    bool WriteSendRecord(const TSendRecord &r) override {
        Check();
        return DatabaseSendStore().WriteSendRecord(r);
    }
    void SaveTrackLinks(int campaignId, const QStringList &urls) override {
        Check();
        DatabaseSendStore().SaveTrackLinks(campaignId, urls);
    }
    void SetCampaignStatus(int campaignId, const QString &status) override {
        Check();
        DatabaseSendStore().SetCampaignStatus(campaignId, status);
    }

private:
    // The failing window is FailFrom up to, but not including, FailFrom + Failures. With 3 and 2,
    // writes 3 and 4 throw and write 5 passes; with 1 and 1000, writes 1 to 1000 throw unless Heal
    // comes first.
    void Check() {
        ++Writes;
        if (FailFrom > 0 && Writes >= FailFrom && Writes < FailFrom + Failures)
            throw EDatabaseError(Code == 13 ? QStringLiteral("database or disk is full") : QStringLiteral("disk I/O error"),
                                 Code);
    }
};

// Stands in for the owner of the run. It never asks for a stop or a pause and has no urgent
// message, so only the store can end a run here; what the sender reports is kept for the checks.
class TControl final : public ISendControl {
public:
    bool Stopping() const override { return false; }
    bool StopRequested(int) const override { return false; }
    bool TakeStopRequest(int) override { return false; }
    bool IsPaused(int) const override { return false; }
    void SetActivity(int id, const QString &text) override { Activity[id] = text; }
    bool TakeUrgent(TEmailMessage &) override { return false; }
    void UrgentDone() override {}
    TSenderSettings SenderSnapshot() const override {
        TSenderSettings s;
        s.FromEmail = QStringLiteral("news@sender.test");
        return s;
    }
    // The halt text is kept per id, and a later report replaces an earlier one. StoreHalt gives an
    // empty string for an id that was never halted.
    void SetStoreHalt(int id, const QString &reason) override { Halts[id] = reason; }
    QString StoreHalt(int id) const override { return Halts.value(id); }
    void SetUnwritten(int count) override { Unwritten = count; }

    QHash<int, QString> Activity, Halts;
    int Unwritten = 0;
};

struct TCase {
    const char *Name;
    int FailFrom;
    int Failures;
    int Code;
    bool Tracked;
    // Picks the recipient whose address begins with "reject". Such a message is answered by the
    // server but not accepted, so it counts in SentBeforeHeal and not among the accepted ones.
    int RejectAt;        // 1-based message that the server refuses as unknown; 0: none
    int SentBeforeHeal;  // messages the server took before the run stopped
    bool Halts;
    // Compared only when Halts is true, so the cases that run through leave it empty.
    const char *Reason;  // part of the halt text
};

// GoogleTest finds this through the argument's namespace and prints the case name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const TCase &c, std::ostream *os) { *os << c.Name; }

// Six messages; every write that is tried again within its attempts passes.
const TCase kCases[] = {
    {"every write goes in", 0, 0, 13, false, 0, 6, false, ""},
    {"a hiccup of two failures is tried again", 3, 2, 13, false, 0, 6, false, ""},
    {"a full disk from the third record", 3, 1000, 13, false, 0, 3,
     true, "The disk that holds the database is full: sending stopped after 3 messages. Free some space, then resume."},
    {"an I/O error from the first record", 1, 1000, 10, false, 0, 1, true, "The database takes no writes (disk I/O error)"},
    {"a hard bounce whose record fails", 2, 1000, 13, false, 2, 2, true, "sending stopped after 1 messages"},
    {"the run's links cannot be stored", 1, 1000, 13, true, 0, 0, true, "sending stopped after 0 messages"},
};

class MessageSendStore : public ::testing::TestWithParam<TCase> {
protected:
    void SetUp() override { FData.OpenDatabase(); }
    // Gives the first column of the first row as text, or an empty string when there is no row,
    // which toInt turns into 0. The turn on the database lasts until the function returns.
    static QString One(const QString &sql) {
        TDbTurn turn;
        auto q = turn.Query(sql);
        return q.Next() ? q.Text(0) : QString();
    }
    qvnt::test::TTestData FData;
};

} // namespace

TEST_P(MessageSendStore, NothingGoesOutThatCannotBeRecordedAndNothingAcceptedIsLost) {
    const TCase &tc = GetParam();
    TSendingAccount a;
    a.AccountName = QStringLiteral("T");
    a.Provider = QStringLiteral("test");
    a.Config = QStringLiteral(R"({"delay_ms":0})");
    const int account = SaveSendingAccount(a);
    TCampaign c;
    c.CampaignName = QStringLiteral("C");
    const int campaign = InsertCampaign(c);
    // The 6 matches the six recipients built below. The test later compares sent_count with a
    // plain count of accepted messages, so it has to start at 0.
    SetCampaignCounts(campaign, 0, 0, 6);

    TFailingStore store;
    store.FailFrom = tc.FailFrom;
    store.Failures = tc.Failures;
    store.Code = tc.Code;
    TControl control;
    // The hiccup case passes only if a write gets at least three attempts: numbers 3 and 4 fail
    // and number 5 stores the same record. The store and the control are declared before the
    // sender, so they outlive it.
    TMessageSender sender(control, &store, TStoreRetry{3, 1});

    QStringList recipients;
    // Every address is different, which lets the later count of distinct recipients show a lost
    // record. The "reject" prefix also appears in the log line that is counted below.
    for (int i = 1; i <= 6; ++i)
        recipients << (i == tc.RejectAt ? QStringLiteral("reject%1@example.test") : QStringLiteral("m%1@example.test")).arg(i);
    // The loop goes through all six messages even after a halt. The later ones must come back as
    // finished without reaching the server, or the count of log lines would be too high.
    for (const QString &to : recipients) {
        TEmailMessage m;
        m.CampaignID = campaign;
        m.RunID = 1;
        m.RecipientEmailAddr = to;
        m.AccountIDs = {account};
        m.AccountID = account;
        m.SubjectTemplate = QStringLiteral("Hi");
        m.HtmlTemplate = QStringLiteral("<html><body><a href=\"https://example.test/x\">x</a></body></html>");
        // With tracking on, the run's links are the first write, ahead of any send record. Failing
        // from write 1 therefore stops the run before the server has seen a message, and
        // SentBeforeHeal is 0.
        if (tc.Tracked) {
            m.TrackBase = QStringLiteral("https://track.example.test");
            m.TrackInstall = QStringLiteral("inst");
            m.TrackLinkKey = QStringLiteral("key");
        }
        EXPECT_TRUE(sender.SendOneMessage(m, false).Finished) << tc.Name;
    }
    const QString sentLines = FData.LogText();
    // Each message the server answered leaves one of these two lines. In the bounce case that is
    // one sent and one refused, so 2; with the disk full from the third record it is three sent
    // lines.
    EXPECT_EQ(sentLines.count(QStringLiteral("Email sent: ")) + sentLines.count(QStringLiteral("Email not sent to reject")),
              tc.SentBeforeHeal)
        << tc.Name << ": the server got a message the database could not record";
    EXPECT_EQ(sender.RunState(1).StoreHalted, tc.Halts) << tc.Name;
    if (tc.Halts) {
        EXPECT_TRUE(control.Halts.value(campaign).contains(QLatin1String(tc.Reason))) << tc.Name << ": "
                                                                                      << control.Halts.value(campaign).toStdString();
        EXPECT_EQ(control.Activity.value(campaign), control.Halts.value(campaign)) << tc.Name;
        EXPECT_EQ(sentLines.count(QStringLiteral("sending stopped: ")), 1) << tc.Name << ": the log says it once";
    }
    // Space is freed: what the server took goes in, as sent, exactly once.
    store.Heal();
    // Runs in every case, so it must also succeed when nothing is waiting to be written.
    EXPECT_TRUE(sender.FlushUnwritten()) << tc.Name;
    EXPECT_EQ(control.Unwritten, 0) << tc.Name;
    // In the bounce case this is 2 - 1 = 1, and with the disk full from the third record 3 - 0 =
    // 3.
    const int accepted = tc.SentBeforeHeal - (tc.RejectAt > 0 && tc.RejectAt <= tc.SentBeforeHeal ? 1 : 0);
    // This counts rows, so a record written twice would show here. The next check counts distinct
    // recipients and includes the refused one, so a record that got lost would show there.
    EXPECT_EQ(One(QStringLiteral("SELECT COUNT(*) FROM qvnt_send_log WHERE status = 'Sent'")).toInt(), accepted) << tc.Name;
    EXPECT_EQ(One(QStringLiteral("SELECT COUNT(DISTINCT recipient) FROM qvnt_send_log")).toInt(), tc.SentBeforeHeal) << tc.Name;
    EXPECT_EQ(One(QStringLiteral("SELECT sent_count FROM qvnt_campaign WHERE id = %1").arg(campaign)).toInt(), accepted) << tc.Name;
    EXPECT_EQ(One(QStringLiteral("SELECT COUNT(*) FROM qvnt_account_sends")).toInt(), accepted)
        << tc.Name << ": every accepted send counts towards the account's limits";
    if (tc.RejectAt > 0 && tc.RejectAt <= tc.SentBeforeHeal) {
        EXPECT_EQ(One(QStringLiteral("SELECT reason FROM qvnt_suppression WHERE address = 'reject%1@example.test'").arg(tc.RejectAt)),
                  "bounced")
            << tc.Name << ": the hard bounce is suppressed once the record goes in";
        EXPECT_EQ(One(QStringLiteral("SELECT COUNT(*) FROM qvnt_send_log WHERE status = 'Failed'")).toInt(), 1) << tc.Name;
    } else {
        EXPECT_EQ(One(QStringLiteral("SELECT COUNT(*) FROM qvnt_send_log WHERE status = 'Failed'")).toInt(), 0)
            << tc.Name << ": nothing accepted is ever recorded as failed";
    }
}

// GoogleTest allows only letters, digits and underscores in these names, so "the run's links"
// becomes "the_run_s_links". Names that differ only in other characters would clash. The cast
// matters because isalnum is undefined for negative values.
INSTANTIATE_TEST_SUITE_P(Cases, MessageSendStore, ::testing::ValuesIn(kCases), [](const auto &info) {
    std::string n;
    for (const char *p = info.param.Name; *p; ++p) n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return n;
});
