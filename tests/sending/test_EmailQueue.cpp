// The send worker over the test transport and a real database file.
#include "sending/EmailQueue.h"

#include "sending/MailProvider.h"
#include "sending/OutboundMessage.h"
#include "store/Campaigns.h"
#include "store/Datamod.h"
#include "store/DbTurn.h"
#include "store/SendLog.h"
#include "store/SendingAccounts.h"
#include "store/SuppressionStore.h"
#include "support/TestData.h"

#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <functional>
#include <gtest/gtest.h>

using namespace qvnt;

namespace {

// One send log row as the tests compare it; Account is 0 where the log has no account.
struct TRow {
    QString Recipient, Status, Error;
    int Account;
};

// Gives each test its own database, log and campaign counter. The queues are locals of the test
// bodies, so they are destroyed before FData and the database their worker writes to.
class EmailQueueTest : public ::testing::Test {
protected:
    void SetUp() override { FData.OpenDatabase(); }

    // Saves an account on the "test" provider and returns its id. The JSON in config steers the
    // transport: delay_ms slows each send, retry_after_ms is the delay it names when it asks for a
    // retry, and broken makes authentication fail.
    int Account(const QString &name, const QString &config, const TSendLimits &limits = {}, bool enabled = true)
    {
        TSendingAccount a;
        a.AccountName = name;
        a.Provider = QStringLiteral("test");
        a.Enabled = enabled;
        a.Config = config;
        a.Limits = limits;
        return SaveSendingAccount(a);
    }
    // Puts the campaign straight into the sending state with nothing counted yet, as if its run
    // had just started; WaitDone relies on counters that begin at zero.
    int Campaign(int total)
    {
        TCampaign c;
        c.CampaignName = QStringLiteral("C%1").arg(++FCampaigns);
        const int id = InsertCampaign(c);
        SetCampaignCounts(id, 0, 0, total);
        SetCampaignStatus(id, QString::fromLatin1(kStatusSending));
        return id;
    }
    static TEmailMessage Msg(int campaign, qint64 run, const QString &to, QList<qint32> accounts)
    {
        TEmailMessage m;
        m.CampaignID = campaign;
        m.RunID = run;
        m.RecipientEmailAddr = to;
        m.AccountIDs = accounts;
        m.AccountID = accounts.value(0);
        m.SubjectTemplate = QStringLiteral("Hello {{Name}}");
        m.HtmlTemplate = QStringLiteral("<html><body><p>Hi {{Name}}</p></body></html>");
        m.MergeNames = {QStringLiteral("Name")};
        m.MergeValues = {to.section(u'@', 0, 0)};
        return m;
    }
    std::vector<TRow> Rows(int campaign)
    {
        std::vector<TRow> out;
        TDbTurn turn;
        // A row appears once a message is finished, not when it is queued, so ordering by id gives
        // the order of the outcomes. The tests index the result on that basis.
        auto q = turn.Query("SELECT recipient, status, error_msg, COALESCE(account_id, 0) AS a FROM qvnt_send_log "
                            "WHERE campaign_id = :c ORDER BY id");
        q.Bind("c", campaign);
        while (q.Next()) out.push_back({q.Text(0), q.Text(1), q.Text(2), q.Int(3)});
        return out;
    }
    // Waits until the campaign's sent and failed counters reach n.
    bool WaitDone(int campaign, int n, int ms = 15000)
    {
        // Failures count as well, including messages given up by a halt or a stop, so a true
        // result says that n messages are finished, not that they were sent. Tests that care look
        // at the rows.
        return WaitFor([&] {
            int s, f, t;
            QString st;
            GetCampaignProgress(campaign, s, f, t, st);
            return s + f >= n;
        }, ms);
    }
public:
    // Public and static because the data module test at the end calls it without the fixture. The
    // condition is tried before the deadline is checked, so it runs at least once. QElapsedTimer
    // measures real time, so the limit also holds in the test that replaces the clock.
    static bool WaitFor(const std::function<bool()> &ok, int ms = 15000)
    {
        QElapsedTimer t;
        t.start();
        while (!ok()) {
            if (t.elapsed() > ms) return false;
            QThread::msleep(10);
        }
        return true;
    }
protected:
    QString Status(int campaign)
    {
        int s, f, t;
        QString st;
        GetCampaignProgress(campaign, s, f, t, st);
        return st;
    }
    // The order in which the test transport saw recipients.
    QStringList SendOrder()
    {
        QStringList out;
        for (const QString &line : FData.LogText().split(u'\n')) {
            const qsizetype at = line.indexOf(QLatin1String("Test provider message to "));
            // 25 is the length of the text searched for; the address runs from there to the comma.
            // The line is logged per attempt, so an address that is retried appears several times.
            if (at >= 0) out << line.mid(at + 25).section(u',', 0, 0);
        }
        return out;
    }

    test::TTestData FData;
    TSenderSettings FSender;
    int FCampaigns = 0;
    // Naming a 5 ms retry delay keeps the tests clear of the throttle's own back-off, which starts
    // at 15 s.
    const QString kFast = QStringLiteral(R"({"delay_ms":0,"retry_after_ms":5})");
};

} // namespace

TEST_F(EmailQueueTest, RunsTakeTurnsAndALaterRunJoinsTheEnd)
{
    // Each send takes a moment, so the third run is handed in while the
    // first two still have messages waiting, however fast the records go in.
    const int acc = Account(QStringLiteral("T"), QStringLiteral(R"({"delay_ms":40,"retry_after_ms":5})"));
    const int a = Campaign(3), b = Campaign(3), c = Campaign(2);
    TEmailQueue q(FSender);
    // Both runs are paused before their first message goes in. Otherwise the first could be well
    // under way before the second arrives, and there would be no alternation to check.
    q.PauseCampaign(a);
    q.PauseCampaign(b);
    for (int i = 1; i <= 3; ++i) q.SendEmail(Msg(a, 1, QStringLiteral("a%1@x.org").arg(i), {acc}));
    for (int i = 1; i <= 3; ++i) q.SendEmail(Msg(b, 2, QStringLiteral("b%1@x.org").arg(i), {acc}));
    QThread::msleep(300);
    q.ResumeCampaign(a);
    q.ResumeCampaign(b);
    // The third run is handed in after the first send of a, while the others still have several
    // messages waiting at 40 ms each.
    ASSERT_TRUE(WaitDone(a, 1));
    for (int i = 1; i <= 2; ++i) q.SendEmail(Msg(c, 3, QStringLiteral("c%1@x.org").arg(i), {acc}));
    ASSERT_TRUE(WaitDone(a, 3) && WaitDone(b, 3) && WaitDone(c, 2));
    const QStringList order = SendOrder();
    ASSERT_EQ(order.size(), 8);
    // a and b alternate; c, queued later, joins the rotation behind them
    // and is served before a and b are through.
    QStringList ab;
    for (const QString &r : order)
        if (!r.startsWith(u'c')) ab << r;
    // The first letter of the address is the run, so two neighbours with the same letter mean that
    // one run had two turns in a row. The c messages are left out because they may stand between
    // any two.
    for (int i = 0; i + 1 < ab.size(); ++i) EXPECT_NE(ab[i][0], ab[i + 1][0]) << order.join(u' ').toStdString();
    EXPECT_LT(order.indexOf(QStringLiteral("c1@x.org")),
              std::max(order.indexOf(QStringLiteral("a3@x.org")), order.indexOf(QStringLiteral("b3@x.org"))));
    // At least one other message has to lie between c1 and c2: with c1 at position 3, c2 may come
    // at 5 but not at 4.
    EXPECT_GT(order.indexOf(QStringLiteral("c2@x.org")), order.indexOf(QStringLiteral("c1@x.org")) + 1)
        << order.join(u' ').toStdString();
    EXPECT_EQ(Rows(a).size(), 3u);
    for (const TRow &r : Rows(b)) {
        EXPECT_EQ(r.Status, QStringLiteral("Sent"));
        EXPECT_EQ(r.Account, acc);
    }
}

TEST_F(EmailQueueTest, UrgentGoesBeforeAPacedCampaign)
{
    // The gap is long against a loaded machine's stalls: the urgent message
    // must be handed in, and sent, well inside it.
    TSendLimits gap;
    gap.GapMs = 10100;
    const int acc = Account(QStringLiteral("Paced"), kFast, gap);
    const int camp = Campaign(2);
    TEmailQueue q(FSender);
    q.SendEmail(Msg(camp, 1, QStringLiteral("first@x.org"), {acc}));
    q.SendEmail(Msg(camp, 1, QStringLiteral("second@x.org"), {acc}));
    ASSERT_TRUE(WaitDone(camp, 1));
    // The pacing text shows that the worker has reached the wait, so the urgent message below
    // really has to wake it.
    ASSERT_TRUE(WaitFor([&] { return !q.CampaignActivity(camp).isEmpty(); }, 3000));
    EXPECT_TRUE(q.CampaignActivity(camp).startsWith(QStringLiteral("Pacing: \"Paced\" sends one message every 10.1 s.")))
        << q.CampaignActivity(camp).toStdString();
    // Pacing is normal progress and has to stay apart from the waiting that a daily limit or a
    // back-off causes.
    EXPECT_FALSE(IsWaitingActivity(q.CampaignActivity(camp)));
    QElapsedTimer t;
    t.start();
    // It uses the same paced account, so going out within the limit below shows that urgent mail
    // does not sit out the gap.
    TEmailMessage urgent = Msg(0, 99, QStringLiteral("urgent@x.org"), {acc});
    q.SendEmail(urgent);
    ASSERT_TRUE(WaitFor([&] { return q.UrgentPending() == 0; }, 3000));
    EXPECT_LT(t.elapsed(), 8000) << "the wake-up ends the pacing wait, before the 10.1 s gap is over";
    // 40 s leaves room for a whole gap even if it is counted from the urgent send.
    ASSERT_TRUE(WaitDone(camp, 2, 40000));
    EXPECT_EQ(SendOrder(), (QStringList{QStringLiteral("first@x.org"), QStringLiteral("urgent@x.org"),
                                        QStringLiteral("second@x.org")}));
    EXPECT_EQ(Rows(0).size(), 0u) << "urgent messages write only the log line";
    EXPECT_TRUE(FData.LogText().contains(QStringLiteral("Email sent: urgent@x.org")));
}

TEST_F(EmailQueueTest, RetryThenAcceptAndGiveUpAfterFive)
{
    const int acc = Account(QStringLiteral("T"), kFast);
    const int camp = Campaign(3);
    TEmailQueue q(FSender);
    // The address chooses the test transport's answer: "retry" is accepted in the end,
    // "retryalways" is put off each time.
    q.SendEmail(Msg(camp, 1, QStringLiteral("retry@x.org"), {acc}));
    q.SendEmail(Msg(camp, 1, QStringLiteral("retryalways@x.org"), {acc}));
    q.SendEmail(Msg(camp, 1, QStringLiteral("ok@x.org"), {acc}));
    ASSERT_TRUE(WaitDone(camp, 3));
    const auto rows = Rows(camp);
    ASSERT_EQ(rows.size(), 3u);
    // The rows stand in queue order although the first two messages needed retries: a message
    // being retried keeps its place, and "ok" does not overtake it.
    EXPECT_EQ(rows[0].Status, QStringLiteral("Sent"));
    EXPECT_EQ(rows[1].Status, QStringLiteral("Failed"));
    EXPECT_EQ(rows[1].Error, QStringLiteral("Gave up after 5 attempts: 451 4.3.0 Test provider: try again later"));
    // Five is the total including the first attempt, not five retries after it.
    EXPECT_EQ(SendOrder().count(QStringLiteral("retryalways@x.org")), 5);
    EXPECT_EQ(rows[2].Status, QStringLiteral("Sent"));
    int s, f, t;
    QString st;
    GetCampaignProgress(camp, s, f, t, st);
    EXPECT_EQ(s, 2);
    EXPECT_EQ(f, 1);
}

namespace {
// Throws from Send the first time for each address (across transports).
std::set<QString> gThrownFor;
class TThrowingTransport : public IMailTransport {
public:
    TSendResult Send(const TOutboundMessage &m) override {
        // insert reports true for an address not seen before, so the first attempt throws and the
        // next is accepted. The set is global because a later attempt may come through a new
        // transport object, which would not remember the first.
        if (gThrownFor.insert(m.ToAddr).second) throw std::runtime_error("socket went away");
        return TSendResult::Accepted();
    }
    bool TestConnection(QString &) override { return true; }
    void Disconnect() noexcept override {}
};
class TThrowingProvider : public TMailProvider {
public:
    QString Code() const override { return QStringLiteral("throwing"); }
    QString DisplayName() const override { return QStringLiteral("Throwing"); }
    IMailTransportPtr CreateTransport(const TSendingAccount &) const override {
        return std::make_shared<TThrowingTransport>();
    }
};
// RegisterProvider is given a pointer to this object, so it is a global that outlives the test
// rather than a local.
const TThrowingProvider gThrowing;
} // namespace

TEST_F(EmailQueueTest, AnExceptionInsideATransportIsRetriedNotDropped)
{
    RegisterProvider(&gThrowing);
    TSendingAccount a;
    a.AccountName = QStringLiteral("Throws");
    a.Provider = QStringLiteral("throwing");
    const int acc = SaveSendingAccount(a);
    const int camp = Campaign(1);
    // The clock and its override are declared before the queue, so they are still there when the
    // queue and its worker are torn down.
    test::TFakeClock clock(QDateTime::currentDateTimeUtc());
    test::TClockOverride useClock(clock);
    TEmailQueue q(FSender);
    TEmailMessage m = Msg(camp, 1, QStringLiteral("anna@x.org"), {acc});
    q.SendEmail(m);
    // The first attempt backs off 15 s; a reload must not clear that (no
    // second attempt at once), and the message is still sent in the end.
    QThread::msleep(300);
    q.InvalidateAccounts();
    // Time for a wrong second attempt to show itself. The transport would accept it, so it would
    // leave a row; an empty log means the back-off is still in force.
    QThread::msleep(300);
    EXPECT_EQ(Rows(camp).size(), 0u) << "the back-off survived the reload";
    EXPECT_TRUE(IsWaitingActivity(q.CampaignActivity(camp))) << q.CampaignActivity(camp).toStdString();
    EXPECT_TRUE(q.CampaignActivity(camp).contains(QStringLiteral("socket went away")));
    // Steps past the 15 s back-off. The wait below allows 3 s of real time, so the worker has to
    // notice the changed clock instead of sleeping the back-off out.
    clock.Advance(16000);
    ASSERT_TRUE(WaitDone(camp, 1, 3000));
    EXPECT_EQ(Rows(camp)[0].Status, QStringLiteral("Sent"));
    EXPECT_EQ(q.CampaignActivity(camp), QString()) << "the waiting text goes once it sends";
}

TEST_F(EmailQueueTest, ABrokenAccountLeavesTheRunAndTheNextTakesOver)
{
    const int bad = Account(QStringLiteral("Bad"), QStringLiteral(R"({"delay_ms":0,"broken":true})"));
    const int good = Account(QStringLiteral("Good"), kFast);
    const int camp = Campaign(3);
    TEmailQueue q(FSender);
    for (int i = 1; i <= 3; ++i) q.SendEmail(Msg(camp, 1, QStringLiteral("p%1@x.org").arg(i), {bad, good}));
    ASSERT_TRUE(WaitDone(camp, 3));
    // The failed login counts against the account, not the message: p1 moves on to Good and ends
    // as Sent, with no Failed row for the try on Bad.
    for (const TRow &r : Rows(camp)) {
        EXPECT_EQ(r.Status, QStringLiteral("Sent"));
        EXPECT_EQ(r.Account, good);
    }
    EXPECT_EQ(SendOrder().count(QStringLiteral("p1@x.org")), 2) << "tried on Bad once, then Good";
    EXPECT_EQ(SendOrder().count(QStringLiteral("p2@x.org")), 1) << "Bad is never tried again in this run";
    EXPECT_TRUE(FData.LogText().contains(
        QStringLiteral("account \"Bad\" taken out of this send: 535 5.7.8 Test provider: authentication failed")));
}

TEST_F(EmailQueueTest, ASwitchedOffAccountHaltsTheRun)
{
    const int off = Account(QStringLiteral("Off"), kFast, {}, false);
    const int camp = Campaign(3);
    TEmailQueue q(FSender);
    for (int i = 1; i <= 3; ++i) q.SendEmail(Msg(camp, 1, QStringLiteral("p%1@x.org").arg(i), {off}));
    ASSERT_TRUE(WaitDone(camp, 3));
    const auto rows = Rows(camp);
    const QString why = QStringLiteral("The sending account \"Off\" is switched off.");
    // The first message carries the bare reason, and those behind it get the halt text in front of
    // the same reason. All three count as failed, which is what lets WaitDone reach 3.
    EXPECT_EQ(rows[0].Error, why);
    EXPECT_EQ(rows[1].Error, QStringLiteral("Not sent: the campaign was halted. ") + why);
    EXPECT_EQ(rows[2].Error, rows[1].Error);
    EXPECT_EQ(Status(camp), QStringLiteral("Halted"));
    EXPECT_TRUE(SendOrder().isEmpty());
}

TEST_F(EmailQueueTest, TwentyFiveRejectionsInARowHaltAndHardBouncesAreSuppressed)
{
    const int acc = Account(QStringLiteral("T"), kFast);
    // The two runs take turns, so their rejections are mixed in time. The count in a row has to be
    // kept per run, or the rejections of one would halt the other early.
    const int ok = Campaign(26), bad = Campaign(30);
    TEmailQueue q(FSender);
    // 24 rejections, one accepted, 1 rejection: no halt.
    for (int i = 0; i < 24; ++i) q.SendEmail(Msg(ok, 1, QStringLiteral("reject%1@x.org").arg(i), {acc}));
    q.SendEmail(Msg(ok, 1, QStringLiteral("fine@x.org"), {acc}));
    // In capitals on purpose: the transport still rejects it, and the suppression list has to hold
    // it in lower case.
    q.SendEmail(Msg(ok, 1, QStringLiteral("REJECT.last@x.org"), {acc}));
    for (int i = 0; i < 30; ++i) q.SendEmail(Msg(bad, 2, QStringLiteral("rejectb%1@x.org").arg(i), {acc}));
    q.SendEmail(Msg(0, 3, QStringLiteral("reject.urgent@x.org"), {acc}));
    ASSERT_TRUE(WaitDone(ok, 26) && WaitDone(bad, 30));
    EXPECT_EQ(Status(ok), QString::fromLatin1(kStatusSending));
    EXPECT_EQ(Status(bad), QStringLiteral("Halted"));
    const auto rows = Rows(bad);
    // Index 24 is the 25th rejection, which still has its own error; the halt text begins with the
    // next message, and the last five are never tried.
    EXPECT_EQ(rows[24].Error, QStringLiteral("550 5.1.1 Test provider: user unknown"));
    EXPECT_EQ(rows[25].Error, QStringLiteral("Not sent: the campaign was halted. 25 messages in a row failed, so the "
                                             "sending account may be blocked or over its sending limit. Last error: "
                                             "550 5.1.1 Test provider: user unknown"));
    EXPECT_EQ(SendOrder().filter(QStringLiteral("rejectb")).size(), 25) << "nothing tried after the halt";
    // Urgent mail is in no campaign's counters, so it needs its own wait. Without it, the check
    // that its address is missing could pass simply because it had not been sent yet.
    ASSERT_TRUE(WaitFor([&] { return q.UrgentPending() == 0; }));
    const auto sup = GetSuppressionEntries();
    QStringList keys;
    for (const auto &e : sup) keys << e.Address;
    EXPECT_TRUE(keys.contains(QStringLiteral("reject.last@x.org"))) << keys.join(u' ').toStdString();
    // 25, not 30: a message dropped by the halt says nothing about its address, so it is not
    // suppressed.
    EXPECT_EQ(keys.filter(QStringLiteral("rejectb")).size(), 25);
    EXPECT_FALSE(keys.contains(QStringLiteral("reject.urgent@x.org"))) << "urgent sends never suppress";
}

TEST_F(EmailQueueTest, StopEndsARunWaitingForItsDailyLimit)
{
    TSendLimits perDay;
    perDay.PerDay = 1;
    const int acc = Account(QStringLiteral("Daily"), kFast, perDay);
    const int camp = Campaign(4);
    TEmailQueue q(FSender);
    for (int i = 1; i <= 4; ++i) q.SendEmail(Msg(camp, 1, QStringLiteral("p%1@x.org").arg(i), {acc}));
    ASSERT_TRUE(WaitDone(camp, 1));
    // The run has to be seen waiting before the stop; otherwise the test would not show that a
    // stop wakes a worker held by the daily limit.
    ASSERT_TRUE(WaitFor([&] { return IsWaitingActivity(q.CampaignActivity(camp)); }, 3000));
    EXPECT_TRUE(q.CampaignActivity(camp).contains(QStringLiteral("has sent its limit of 1 messages in the last 24 hours")));
    q.StopCampaign(camp);
    ASSERT_TRUE(WaitDone(camp, 4, 3000)) << "not after the day";
    const auto rows = Rows(camp);
    EXPECT_EQ(rows[0].Status, QStringLiteral("Sent"));
    // The three messages never tried are written as failed with the stop text, so the counters
    // reach 4: one sent and three failed.
    for (int i = 1; i < 4; ++i) EXPECT_EQ(rows[size_t(i)].Error, QStringLiteral("Not sent: the send was stopped."));
    EXPECT_EQ(Status(camp), QStringLiteral("Stopped"));
    EXPECT_TRUE(FData.LogText().contains(QStringLiteral("Campaign stopped: the send was stopped.")));
}

TEST_F(EmailQueueTest, PausedRunWaitsWhileOthersGoOnAndReloadRetriesAtOnce)
{
    TSendLimits perDay;
    perDay.PerDay = 1;
    const int acc = Account(QStringLiteral("T"), kFast, perDay);
    const int other = Account(QStringLiteral("Other"), kFast);
    const int paused = Campaign(2), running = Campaign(2);
    TEmailQueue q(FSender);
    q.PauseCampaign(paused);
    EXPECT_TRUE(q.IsPaused(paused));
    // The paused run uses the other account, which has no limit, so nothing but the pause can be
    // holding its message.
    q.SendEmail(Msg(paused, 1, QStringLiteral("held@x.org"), {other}));
    q.SendEmail(Msg(running, 2, QStringLiteral("one@x.org"), {acc}));
    q.SendEmail(Msg(running, 2, QStringLiteral("two@x.org"), {acc}));
    ASSERT_TRUE(WaitDone(running, 1));
    QThread::msleep(300);
    EXPECT_EQ(Rows(paused).size(), 0u);
    // Lifting the daily limit and reloading: the waiting message goes at once.
    TSendingAccount a;
    // Loaded, changed and saved, so that the id and the other settings stay and just the limits
    // are cleared.
    ASSERT_TRUE(GetSendingAccount(acc, a));
    a.Limits = {};
    SaveSendingAccount(a);
    q.InvalidateAccounts();
    ASSERT_TRUE(WaitDone(running, 2, 3000));
    // Reloading the accounts wakes the worker but must not lift a pause.
    EXPECT_EQ(Rows(paused).size(), 0u);
    q.ResumeCampaign(paused);
    ASSERT_TRUE(WaitDone(paused, 1, 3000));
    q.ResetCampaign(running);
    EXPECT_EQ(q.CampaignActivity(running), QString());
}

TEST_F(EmailQueueTest, DestroyDiscardsQueuedMessagesQuickly)
{
    const int acc = Account(QStringLiteral("T"), kFast);
    const int camp = Campaign(50);
    QElapsedTimer t;
    {
        TEmailQueue q(FSender);
        q.PauseCampaign(camp);
        for (int i = 0; i < 50; ++i) q.SendEmail(Msg(camp, 1, QStringLiteral("p%1@x.org").arg(i), {acc}));
        QThread::msleep(100);
        // Started just before the scope ends, so the time measured is that of the queue's
        // destructor with 50 messages still held by the pause. They are discarded without a row,
        // neither Sent nor Failed.
        t.start();
    }
    EXPECT_LT(t.elapsed(), 5500);
    EXPECT_EQ(Rows(camp).size(), 0u);
}

TEST(EmailQueueSeam, TheSendersDataModuleMakesTheQueueAndTheWindowsDoesNot)
{
    test::TTestData data;
    data.OpenDatabase();
    TSendingAccount a;
    a.AccountName = QStringLiteral("T");
    a.Provider = QStringLiteral("test");
    a.Config = QStringLiteral(R"({"delay_ms":0})");
    const int acc = SaveSendingAccount(a);
    // Installed before either data module is built. The first one still gets no queue, so the
    // factory alone is not enough: SendsInThisProcess has to be true as well.
    InstallEmailQueueFactory();
    {
        Tdatamod window;
        ASSERT_TRUE(window.FCreated) << window.FStartError.toStdString();
        EXPECT_EQ(EmailQueueOf(window), nullptr);
    }
    SendsInThisProcess = true;
    {
        Tdatamod sender;
        ASSERT_TRUE(sender.FCreated) << sender.FStartError.toStdString();
        TEmailQueue *q = EmailQueueOf(sender);
        ASSERT_NE(q, nullptr);
        // No campaign is set, so this counts as urgent. The subject and body are given directly
        // instead of as templates.
        TEmailMessage m;
        m.RecipientEmailAddr = QStringLiteral("single@x.org");
        m.EmailSubject = QStringLiteral("One");
        m.EmailMessage = QStringLiteral("Body");
        m.AccountID = acc;
        q->SendEmail(m);
        // Waits inside the scope, because destroying the data module destroys its queue, and a
        // queue discards what it has not sent.
        EXPECT_TRUE(EmailQueueTest::WaitFor([&] { return q->UrgentPending() == 0; }, 5000));
    }
    // The flag and the factory belong to the whole process, so both are put back for the tests
    // that run after this one.
    SendsInThisProcess = false;
    SetSendWorkerFactory(nullptr);
    EXPECT_TRUE(data.LogText().contains(QStringLiteral("Email sent: single@x.org")));
}
