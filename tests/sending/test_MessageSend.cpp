// The handling of one message on the worker's thread, driven directly with
// a scripted transport and a clock that moves only when told: retry streaks,
// urgent retries, and the wait texts the send monitor shows.
#include "sending/MessageSend.h"
#include "sending/TransportSMTP.h"

#include "sending/MailProvider.h"
#include "store/Campaigns.h"
#include "store/SendLog.h"
#include "store/SendingAccounts.h"
#include "store/TimeUtil.h"
#include "support/TestData.h"

#include <QHash>
#include <deque>
#include <gtest/gtest.h>

using namespace qvnt;

namespace {

// Answers from a script, then accepts; counts the calls.
std::deque<TSendResult> gScript;
int gSends = 0;

// The script and the counter live outside the object because each CreateTransport call makes a new
// transport, and the answers must carry on from one to the next.
class TScriptedTransport : public IMailTransport {
public:
    TSendResult Send(const TOutboundMessage &) override {
        ++gSends;
        if (gScript.empty()) return TSendResult::Accepted();
        TSendResult r = gScript.front();
        // A single RetryLater therefore answers every later call until the script is replaced,
        // while a final acceptance is removed and leaves the script empty, which accepts as well.
        if (gScript.size() > 1 || r.Outcome == TSendOutcome::soAccepted) gScript.pop_front();
        return r; // the last scripted answer repeats
    }
    bool TestConnection(QString &) override { return true; }
    void Disconnect() noexcept override {}
};

class TScriptedProvider : public TMailProvider {
public:
    QString Code() const override { return QStringLiteral("scripted"); }
    QString DisplayName() const override { return QStringLiteral("Scripted"); }
    IMailTransportPtr CreateTransport(const TSendingAccount &) const override {
        return std::make_shared<TScriptedTransport>();
    }
};
// RegisterProvider gets the address of this object, so it lives as long as the program and not
// just for one fixture.
const TScriptedProvider gScripted;

// Never stops, pauses or offers an urgent message, so the result of a send depends on the script,
// the account's limits and the clock. The last activity text of each campaign is kept for the wait
// texts to be compared.
class TControl final : public ISendControl {
public:
    bool Stopping() const override { return false; }
    bool StopRequested(int) const override { return false; }
    bool TakeStopRequest(int) override { return false; }
    bool IsPaused(int) const override { return false; }
    void SetActivity(int campaignId, const QString &text) override {
        Activity[campaignId] = text;
        ++ActivityChanges;
    }
    bool TakeUrgent(TEmailMessage &) override { return false; }
    void UrgentDone() override {}
    TSenderSettings SenderSnapshot() const override { return {}; }
    QHash<int, QString> Activity;
    int ActivityChanges = 0;
};

class MessageSendTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The database has to be open before the campaign is inserted below.
        FData.OpenDatabase();
        RegisterProvider(&gScripted);
        // These globals outlive the fixture: a RetryLater left in front by one test would
        // otherwise answer the sends of the next.
        gScript.clear();
        gSends = 0;
        TCampaign c;
        c.CampaignName = QStringLiteral("C");
        FCampaign = InsertCampaign(c);
    }
    int Account(const QString &name, const TSendLimits &limits = {}) {
        TSendingAccount a;
        a.AccountName = name;
        // This code is what ties a saved account to the provider registered in SetUp.
        a.Provider = QStringLiteral("scripted");
        a.Limits = limits;
        return SaveSendingAccount(a);
    }
    TEmailMessage Msg(const QString &to, const QList<qint32> &accounts, int campaign = -1) const {
        TEmailMessage m;
        // Only a negative number means the fixture's campaign; 0 is passed on as it stands, which
        // the urgent test uses.
        m.CampaignID = campaign < 0 ? FCampaign : campaign;
        // Messages share run 1 unless a test changes it, so a streak or a halt caused by one
        // message is met by the next.
        m.RunID = 1;
        m.RecipientEmailAddr = to;
        m.AccountIDs = accounts;
        // An empty account list gives 0 here instead of reading past the end.
        m.AccountID = accounts.value(0);
        m.EmailSubject = QStringLiteral("Hi");
        m.EmailMessage = QStringLiteral("Body");
        return m;
    }
    // Sends the message to its end, moving the clock to each wait's end, as
    // the worker would; returns the waits it met.
    int SendThrough(TEmailMessage m) {
        int waits = 0;
        // The loop has no limit of its own and relies on the sender to finish the message, as it
        // does after the fifth attempt. The same m goes into each round because it carries the
        // count of attempts.
        for (;;) {
            const TSendAnswer a = FSender.SendOneMessage(m, false);
            if (a.Finished) return waits;
            ++waits;
            FClock.SetUtc(QDateTime::fromMSecsSinceEpoch(a.WaitUntilUtc, QTimeZone::utc()));
        }
    }
    // The first answer only: a wait leaves its text behind.
    TSendAnswer Try(const QString &to, const QList<qint32> &accounts) {
        TEmailMessage m = Msg(to, accounts);
        return FSender.SendOneMessage(m, false);
    }
    QStringList LogErrors() {
        TSendLogEntryList rows;
        GetSendLog(FCampaign, rows);
        QStringList out;
        // Prepending reverses the rows, so that the expected texts can be listed in the order of
        // sending.
        for (const TSendLogEntry &r : rows) out.prepend(r.Status + QStringLiteral(": ") + r.ErrorMsg);
        return out;
    }

    test::TTestData FData;
    // The order of these members matters: the override refers to the clock and the sender to the
    // control, so each is declared after the one it needs.
    test::TFakeClock FClock{QDateTime(QDate(2024, 5, 1), QTime(12, 0), QTimeZone::utc())};
    test::TClockOverride FUseClock{FClock};
    TControl FControl;
    TMessageSender FSender{FControl};
    int FCampaign = 0;
};

} // namespace

// Two counts run side by side. Attempts belong to a message and end at 5; retry answers belong to
// the account and run on across messages to 8. The campaign has one account, so losing it halts
// the run.
TEST_F(MessageSendTest, AnAccountThatKeepsAskingToRetryLeavesTheRunAfterEightInARow) {
    const int acc = Account(QStringLiteral("Busy"));
    gScript = {TSendResult::RetryLater(QStringLiteral("451 busy"), 0)};
    SendThrough(Msg(QStringLiteral("a@x.test"), {acc})); // 5 attempts: gave up
    EXPECT_EQ(gSends, 5);
    SendThrough(Msg(QStringLiteral("b@x.test"), {acc})); // 6, 7, 8: out, nothing left
    EXPECT_EQ(gSends, 8);
    SendThrough(Msg(QStringLiteral("c@x.test"), {acc})); // halted: not tried
    EXPECT_EQ(gSends, 8);
    const QString out = QStringLiteral("The server for \"Busy\" asked to try again later 8 times in a row, so it is "
                                       "down or the account is being throttled. Last error: 451 busy");
    // The entry for b ends with the server's own answer, and only c, which was never tried,
    // carries the full reason. RunState reports that same reason.
    EXPECT_EQ(LogErrors(), QStringList({QStringLiteral("Failed: Gave up after 5 attempts: 451 busy"),
                                        QStringLiteral("Failed: Not sent: 451 busy"),
                                        QStringLiteral("Failed: Not sent: the campaign was halted. ") + out}));
    EXPECT_TRUE(FSender.RunState(1).Halted);
    EXPECT_EQ(FSender.RunState(1).OutReason, out);
}

TEST_F(MessageSendTest, AnUrgentMessageIsRetriedAtOnceWithoutPacing) {
    TSendLimits paced;
    // Either limit alone would hold an ordinary message. The first send uses up the hour's
    // allowance and starts the 60 s gap, and the clock does not move before the urgent one.
    paced.GapMs = 60000;
    paced.PerHour = 1;
    const int acc = Account(QStringLiteral("Paced"), paced);
    SendThrough(Msg(QStringLiteral("first@x.test"), {acc})); // the hour's one send
    gScript = {TSendResult::RetryLater(QStringLiteral("451 a"), 0), TSendResult::RetryLater(QStringLiteral("451 b"), 0),
               TSendResult::Accepted()};
    TEmailMessage m = Msg(QStringLiteral("urgent@x.test"), {acc}, 0);
    // Both retry answers are used up inside this one call. The counter still includes the first
    // message's send, hence 1 + 3, while the message itself counts 3 attempts.
    const TSendAnswer a = FSender.SendOneMessage(m, true);
    EXPECT_TRUE(a.Finished) << "no wait for the gap, the hour or the back-off";
    EXPECT_EQ(gSends, 1 + 3);
    EXPECT_EQ(m.Attempts, 3);
    EXPECT_TRUE(FData.LogText().contains(QStringLiteral("Email sent: urgent@x.test")));
}

TEST_F(MessageSendTest, WaitTextsSayWhatHoldsTheRunAndShortWaitsSayNothing) {
    // A row gives the accounts' limits, the answers to the first message and the text that the
    // following message must show. Only the start of the text is fixed here, as the time after it
    // depends on the local time zone.
    struct TCase {
        const char *name;
        TSendLimits limits;
        QList<TSendResult> firstAnswers; // for the first message
        int accounts;                     // alike, each sends one before the wait
        QString text;                     // the wait's text up to "resumes"/"Next at"/"Retrying at"; empty: none
    };
    TSendLimits gap2, gap5, hour, warm;
    gap2.GapMs = 2000;
    gap5.GapMs = 5000;
    hour.PerHour = 1;
    // Warm-up from the clock's today: 1 today, then 2, 4, 8 (the full limit on 4 May).
    warm.PerDay = 8;
    // The clock stands on this same day, so the limit in force is 1 although PerDay is 8, and the
    // text has to name both.
    warm.WarmupStart = QDate(2024, 5, 1);
    warm.WarmupFirstDay = 1;
    warm.WarmupGrowthPct = 100;
    // The next message is held either by a limit that accepted sends have used up or by a retry
    // answer given to an earlier message. The row for a server that is down takes its result from
    // SmtpResultFor, so the wording made there is checked too.
    const TCase cases[] = {
        {"gap under 3 s", gap2, {}, 1, QString()},
        {"gap", gap5, {}, 1, QStringLiteral("Pacing: \"A1\" sends one message every 5 s. Next at ")},
        {"hour", hour, {}, 1,
         QStringLiteral("Waiting: \"A1\" has sent its limit of 1 messages in the last hour. Sending resumes at ")},
        {"warm-up", warm, {}, 1,
         QStringLiteral("Waiting: \"A1\" has sent its limit of 1 messages in the last 24 hours while warming up "
                        "(8 a day from 4 May). Sending resumes at ")},
        {"back-off", {}, {TSendResult::RetryLater(QStringLiteral("421 slow down"), 60000)}, 1,
         QStringLiteral("Waiting: The server for \"A1\" asked to try again later (421 slow down). Retrying at ")},
        // A server that is down did not ask for anything: it was not reached.
        {"server down", {}, {SmtpResultFor(10061, TSmtpPhase::spSession, QString())}, 1,
         QStringLiteral("Waiting: The server for \"A1\" could not be reached: The server refused the connection. "
                        "Check the port and the encryption setting. Retrying at ")},
        {"all at their limits", hour, {}, 2,
         QStringLiteral("Waiting: All 2 sending accounts for this campaign are at their limits. Sending resumes at ")},
    };
    int n = 0;
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own accounts and campaign; the clock starts again.
        FClock.SetUtc(QDateTime(QDate(2024, 5, 1), QTime(12, 0), QTimeZone::utc()));
        TCampaign camp;
        camp.CampaignName = QString::fromLatin1(c.name);
        // Replaces the fixture's campaign, because Msg and the reading of the shown text both go
        // by FCampaign.
        FCampaign = InsertCampaign(camp);
        QList<qint32> ids;
        for (int i = 1; i <= c.accounts; ++i) {
            TSendingAccount a;
            // The names start again at A1 in each case, since the expected texts speak of A1.
            a.AccountName = QStringLiteral("A%1").arg(i);
            a.Provider = QStringLiteral("scripted");
            a.Limits = c.limits;
            ids << SaveSendingAccount(a);
        }
        ++n;
        // Assigning drops what the case before left, which matters after a RetryLater that would
        // go on repeating. An empty list means that the sends are accepted.
        gScript.assign(c.firstAnswers.begin(), c.firstAnswers.end());
        FControl.Activity.clear();
        TEmailMessage run = Msg(QStringLiteral("p0@x.test"), ids);
        // Halts and streaks are kept by run, so each case gets a number of its own, from 101 up.
        run.RunID = 100 + n;
        // One message for each account: with two accounts at one an hour, both are used up before
        // next is tried. The answers are not looked at, since a retry answer can leave the first
        // message waiting.
        for (int i = 0; i < c.accounts; ++i) {
            TEmailMessage m = run;
            m.RecipientEmailAddr = QStringLiteral("p%1@x.test").arg(i);
            FSender.SendOneMessage(m, false);
        }
        TEmailMessage next = run;
        next.RecipientEmailAddr = QStringLiteral("next@x.test");
        const TSendAnswer a = FSender.SendOneMessage(next, false);
        EXPECT_FALSE(a.Finished);
        // A campaign without an entry gives an empty text, the same as one whose text was cleared.
        const QString shown = FControl.Activity.value(FCampaign);
        if (c.text.isEmpty()) {
            EXPECT_TRUE(shown.isEmpty()) << shown.toStdString();
            // A wait that is not shown is still a wait. The clock has not moved since the first
            // send, so the 2000 ms gap must stay below the limit for showing.
            EXPECT_LT(a.WaitUntilUtc - FClock.NowUtc().toMSecsSinceEpoch(), kShowWaitFromMs);
        } else {
            EXPECT_TRUE(shown.startsWith(c.text)) << shown.toStdString();
            // The expected end is built from the answer's own WaitUntilUtc, so the time shown has
            // to be the time the worker is told to wait for. With several accounts the text also
            // names the one through which sending resumes.
            EXPECT_TRUE(shown.endsWith(LocalTimeTextSeconds(QDateTime::fromMSecsSinceEpoch(a.WaitUntilUtc, QTimeZone::utc())) +
                                       (c.accounts > 1 ? QStringLiteral(", through \"A1\".") : QStringLiteral("."))))
                << shown.toStdString();
            // Pacing is shown, not logged; every real wait is logged too.
            EXPECT_EQ(FData.LogText().contains(shown), !shown.startsWith(QStringLiteral("Pacing")));
        }
    }
}
