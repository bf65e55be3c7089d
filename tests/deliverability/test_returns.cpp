// Collecting unsubscribes, opens and clicks from the (fake) tracking service,
// the sending services' returns, and the inbound check that runs them all.
#include "content/Unsubscribe.h"
#include "deliverability/Returns.h"
#include "sending/MailProvider.h"
#include "sending/MailTransport.h"
#include "store/SendingAccounts.h"
#include "platform/SettingsStore.h"
#include "store/DbTurn.h"
#include "store/SendLog.h"
#include "store/Settings.h"
#include "store/SuppressionStore.h"
#include "store/TrackStore.h"
#include "support/TestData.h"
#include "support/servers/fake_tracking.h"

#include <gtest/gtest.h>

using namespace qvnt;
using Json = nlohmann::ordered_json;

namespace {

// Runs the collectors of unsubscribes, tracking events and provider returns against a fake web
// service and a stub provider, on a database opened for the test. The fixture seeds a token and a
// logged send for each of two addresses, and the collectors match what they fetch against those
// rows. The tests then read three things: the result's counters and summary, the statuses in the
// send log, and the stored id or time from which the next collection starts. Later tests go
// through the inbound check, which joins the collectors and their summaries. The seeding has to
// come first, because a token or address without a stored row counts as foreign.
const QString kSecret = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");

// Takes its own database turn and gives it back on return. COUNT(*) yields one row even when
// nothing matches, so the result of Next() needs no check and a missing status reads as 0.
int Rows(const char *status) {
    TDbTurn turn;
    auto q = turn.Query("SELECT COUNT(*) AS n FROM qvnt_send_log WHERE status = :s");
    q.Bind("s", QString::fromLatin1(status));
    q.Next();
    return q.Int("n");
}

class ReturnsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The tokens and log rows below are written to this database, so it has to be open first.
        data.OpenDatabase();
        SaveUnsubToken(QStringLiteral("tokAAAAAAAAAAAAAAAAAAA"), QStringLiteral("ann@example.com"), 5);
        SaveUnsubToken(QStringLiteral("tokBBBBBBBBBBBBBBBBBBB"), QStringLiteral("bob@example.com"), 5);
        LogCampaignSend(5, QStringLiteral("ann@example.com"), true, QString(), 0);
        LogCampaignSend(5, QStringLiteral("bob@example.com"), true, QString(), 0);
    }
    test::TTestData data;
};

} // namespace

TEST_F(ReturnsTest, UnsubscribesAreAppliedOnceAndUnknownOnesCounted) {
    // Id 3 carries ann's seeded token and id 4 a token that was never saved. That gives 2 fetched,
    // 1 applied and 1 unknown, and LastId still reaches 4, so an unknown row is not fetched again
    // for ever.
    test::TFakeTracking svc(Json{{"secrets", {kSecret.toStdString()}},
                             {"unsub_rows", Json::array({{{"id", 3}, {"kind", "link"}, {"token", "tokAAAAAAAAAAAAAAAAAAA"}},
                                                         {{"id", 4}, {"kind", "one-click"}, {"token", "unknownTokenXXXXXXXXXX"}}})}});
    ASSERT_TRUE(svc.Ok());
    // The base gets an extra slash here and none in the second call; both forms have to reach the
    // service.
    TUnsubCollectResult r = CollectUnsubscribes(svc.UnsubBase() + QStringLiteral("/"), kSecret, 0);
    ASSERT_TRUE(r.Ok) << r.Error.toStdString();
    EXPECT_EQ(r.Fetched, 2);
    EXPECT_EQ(r.Applied, 1);
    EXPECT_EQ(r.Unknown, 1);
    EXPECT_EQ(r.LastId, 4);
    EXPECT_EQ(r.Summary(), QStringLiteral("2 unsubscribes, 1 added to the suppression list, 1 not from this install."));
    // The same rows again (the last id was not stored): nothing twice.
    r = CollectUnsubscribes(svc.UnsubBase(), kSecret, 0);
    EXPECT_EQ(r.Applied, 0);
    EXPECT_EQ(Rows("Unsubscribed"), 1);
    QString err;
    EXPECT_TRUE(PingUnsubService(svc.UnsubBase(), err)) << err.toStdString();
}

TEST_F(ReturnsTest, ServiceFailuresAndUnsafeBases) {
    // The script answers the collecting POST with a 500, so the failure comes from the service and
    // not from the connection. The status has to show up in the summary the user reads.
    test::TFakeTracking svc(Json{{"script", Json::array({{{"method", "POST"}, {"path", "/u/collect.php"}, {"status", 500}, {"reason", "Oops"}}})}});
    ASSERT_TRUE(svc.Ok());
    TUnsubCollectResult r = CollectUnsubscribes(svc.UnsubBase(), kSecret, 0);
    EXPECT_FALSE(r.Ok);
    EXPECT_TRUE(r.Summary().startsWith(QStringLiteral("Could not collect unsubscribes: the service answered 500"))) << r.Summary().toStdString();
    // The secret never goes to a plain http address off this computer.
    r = CollectUnsubscribes(QStringLiteral("http://example.com/u/"), kSecret, 0);
    EXPECT_FALSE(r.Ok);
    // Looking for "https" in the error shows that the address was refused for its scheme, not that
    // a connection to it failed.
    EXPECT_TRUE(r.Error.contains(QStringLiteral("https"))) << r.Error.toStdString();
    QString err;
    // The server is running but has nothing under this path, so a ping has to ask for more than an
    // open connection.
    EXPECT_FALSE(PingUnsubService(svc.TrackBase() + QStringLiteral("nothing/"), err));
}

TEST_F(ReturnsTest, TrackingPagesUntilNoMore) {
    // Odd ids are opens with n 0 and even ids are clicks with n 1: three opens and two clicks, all
    // for ann's token.
    Json rows = Json::array();
    for (int i = 1; i <= 5; ++i)
        rows.push_back({{"id", i}, {"at", "2026-12-01 10:00:0" + std::to_string(i)}, {"kind", i % 2 ? "open" : "click"},
                        {"token", "tokAAAAAAAAAAAAAAAAAAA"}, {"n", i % 2 ? 0 : 1}});
    // With two rows to a page, five rows need three pages. A collector that stopped after the
    // first page would report 2 fetched and a last id of 2.
    test::TFakeTracking svc(Json{{"secrets", {kSecret.toStdString()}}, {"page_size", 2}, {"track_rows", rows}});
    ASSERT_TRUE(svc.Ok());
    const TTrackCollectResult r = CollectTracking(svc.TrackBase(), kSecret, 0);
    ASSERT_TRUE(r.Ok) << r.Error.toStdString();
    EXPECT_EQ(r.Fetched, 5);
    EXPECT_EQ(r.Recorded, 5);
    EXPECT_EQ(r.LastId, 5);
    EXPECT_EQ(r.Summary(), QStringLiteral("5 opens and clicks collected."));
    // Loaded afresh, because CollectTracking stores its last id and the registration itself. The
    // caller has nothing to save, unlike after CollectUnsubscribes.
    TQVNTSettings s;
    s.LoadSettings();
    EXPECT_EQ(s.TrackLastId, 5);
    EXPECT_EQ(s.TrackRegistered, InstallIdFromSecret(kSecret));
}

TEST_F(ReturnsTest, ProviderReturnsOnlyForMailWeSent) {
    // One result is passed through all four calls, so the counters add up. The repeated bounce
    // raises neither Bounces nor NotOurs.
    TReturnsResult res;
    ApplyProviderReturn(QStringLiteral("SG"), {QStringLiteral("ann@example.com"), TReturnKind::rkBounce, 100, QStringLiteral("550 gone")}, res);
    ApplyProviderReturn(QStringLiteral("SG"), {QStringLiteral("ann@example.com"), TReturnKind::rkBounce, 100, QStringLiteral("550 gone")}, res);
    ApplyProviderReturn(QStringLiteral("SG"), {QStringLiteral("stranger@example.com"), TReturnKind::rkComplaint, 100, QString()}, res);
    ApplyProviderReturn(QStringLiteral("SG"), {QStringLiteral("bob@example.com"), TReturnKind::rkComplaint, 100, QString()}, res);
    EXPECT_EQ(res.Bounces, 1) << "a return read twice changes nothing";
    EXPECT_EQ(res.Complaints, 1);
    EXPECT_EQ(res.NotOurs, 1);
    EXPECT_EQ(Rows("Bounced"), 1);
    // Set by hand, since the returns were applied directly and no collection has counted the
    // accounts. The summary leaves out the return that was not ours.
    res.Accounts = 1;
    EXPECT_EQ(res.Summary(), QStringLiteral("Sending services: 1 bounce, 1 complaint."));
    EXPECT_FALSE(HasProviderReturnAccounts());
    EXPECT_EQ(CollectProviderReturns().Accounts, 0);
}

TEST_F(ReturnsTest, InboundCheckRunsWhatTheSettingsAsk) {
    // With the settings as they start, no collector is due. Ran tells this apart from a check that
    // ran and found nothing.
    TInboundResult r = RunInboundCheck(false);
    EXPECT_FALSE(r.Ran);
    EXPECT_TRUE(r.Summary.isEmpty());

    test::TFakeTracking svc(Json{{"secrets", {kSecret.toStdString()}},
                             {"unsub_rows", Json::array({{{"id", 9}, {"kind", "link"}, {"token", "tokBBBBBBBBBBBBBBBBBBB"}}})}});
    ASSERT_TRUE(svc.Ok());
    TQVNTSettings s;
    s.LoadSettings();
    s.UnsubService = true;
    s.UnsubSecret = kSecret;
    s.UnsubServiceURL = svc.UnsubBase();
    s.SaveSettings();
    TSettingsStore().PutString(QStringLiteral("TrackServiceURL"), svc.TrackBase()); // not part of what SaveSettings writes
    r = RunInboundCheck(false);
    EXPECT_TRUE(r.Ran);
    EXPECT_TRUE(r.Changed);
    EXPECT_EQ(r.Summary, QStringLiteral("1 unsubscribe, 1 added to the suppression list."));
    // The check stored the new last id through settings of its own, so this copy is out of date
    // until it is loaded again.
    s.LoadSettings();
    EXPECT_EQ(s.UnsubLastId, 9);
    // Registered with the tracking service: tracking is collected too.
    SaveTrackState(0, InstallIdFromSecret(kSecret));
    r = RunInboundCheck(true);
    // Only the end is compared, because the unsubscribe service is still switched on and may put
    // its own sentence in front.
    EXPECT_TRUE(r.Summary.endsWith(QStringLiteral("No new opens or clicks."))) << r.Summary.toStdString();
    // Running is not the same as changing: bob's row was applied by the check before, and the
    // tracking service has no rows.
    EXPECT_FALSE(r.Changed);
}

namespace {

// A sending service that reports what the test gives it and remembers from
// when it was asked; the account named "Broken" cannot be read.
class TStubReturnsProvider : public TMailProvider {
public:
    QString Code() const override { return QStringLiteral("stubreturns"); }
    QString DisplayName() const override { return QStringLiteral("Stub"); }
    TProviderCapabilities Capabilities() const override { return {TProviderCapability::pcSuppressionSync}; }
    IMailTransportPtr CreateTransport(const TSendingAccount &) const override { return nullptr; }
    // Notes the time asked for before it looks at the account name, so the test can see what a
    // failing account was asked as well.
    bool ReadReturns(const TSendingAccount &account, qint64 since, QList<TProviderReturn> &returns, QString &error) const override {
        Asked[account.AccountName] = since;
        if (account.AccountName == QLatin1String("Broken")) {
            error = QStringLiteral("the service answered 503");
            return false;
        }
        returns = Returns;
        return true;
    }
    // Mutable because ReadReturns is const in the interface but has to record its calls.
    mutable QHash<QString, qint64> Asked;
    QList<TProviderReturn> Returns;
};
// Registered by pointer, so it has to outlive the tests that use it. Its contents carry over from
// one test to the next; each test sets Returns before collecting.
TStubReturnsProvider gStub;

// Returns the id of the saved account, the key under which its sync time is kept.
int StubAccount(const char *name) {
    TSendingAccount a;
    a.AccountName = QString::fromLatin1(name);
    a.Provider = QStringLiteral("stubreturns");
    return SaveSendingAccount(a);
}

} // namespace

TEST_F(ReturnsTest, ProviderReturnsFromOneDayBeforeTheWatermark) {
    RegisterProvider(&gStub);
    gStub.Asked.clear();
    gStub.Returns = {{QStringLiteral("ann@example.com"), TReturnKind::rkBounce, 500000, QStringLiteral("550 gone")},
                     {QStringLiteral("stranger@example.com"), TReturnKind::rkComplaint, 600000, QString()},
                     {QStringLiteral("bob@example.com"), TReturnKind::rkUnsubscribe, 0, QString()}};
    const int good = StubAccount("Main");
    const int broken = StubAccount("Broken");
    SetProviderSyncTime(good, 200000);
    SetProviderSyncTime(broken, 300000);
    EXPECT_TRUE(HasProviderReturnAccounts());

    const TReturnsResult r = CollectProviderReturns();
    EXPECT_EQ(r.Accounts, 2);
    // 200000 less one day of 86400 seconds is 113600, the figure in the log line below. The
    // overlap reads some returns twice, which is harmless because a repeated return changes
    // nothing.
    EXPECT_EQ(gStub.Asked.value(QStringLiteral("Main")), 200000 - 86400);
    EXPECT_EQ(gStub.Asked.value(QStringLiteral("Broken")), 300000 - 86400);
    EXPECT_EQ(r.Bounces, 1);
    EXPECT_EQ(r.Unsubscribes, 1);
    EXPECT_EQ(r.NotOurs, 1);
    // The newest return time read, also from a return not ours; a return
    // without a time does not move it. The failing account keeps its own.
    EXPECT_EQ(GetProviderSyncTime(good), 600000);
    EXPECT_EQ(GetProviderSyncTime(broken), 300000);
    // A failing account does not stop the others: the counts from Main come first, then the
    // failure with the account's name.
    EXPECT_EQ(r.Summary(), QStringLiteral("Sending services: 1 bounce, 1 unsubscribe. Could not read Broken: the service answered 503"));
    const QString log = data.LogText();
    EXPECT_TRUE(log.contains(QStringLiteral("Returns, Main: 3 read since 113600"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Returns, Broken: the service answered 503")));

    // The first reading of an account asks from the beginning.
    gStub.Asked.clear();
    const int fresh = StubAccount("Fresh");
    CollectProviderReturns();
    // The default of -1 separates "asked from 0" from "never asked". It also shows that the day's
    // overlap is not taken off a time of 0, which would give -86400.
    EXPECT_EQ(gStub.Asked.value(QStringLiteral("Fresh"), -1), 0);
    // The time moves on even though these returns were already applied or not ours, because it
    // follows what was read and not what was changed.
    EXPECT_EQ(GetProviderSyncTime(fresh), 600000);
}

TEST_F(ReturnsTest, ADatabaseFailureKeepsTheReturnsAppliedBeforeIt) {
    RegisterProvider(&gStub);
    gStub.Returns = {{QStringLiteral("ann@example.com"), TReturnKind::rkBounce, 500000, QStringLiteral("550 gone")},
                     {QStringLiteral("bob@example.com"), TReturnKind::rkComplaint, 500001, QString()}};
    const int account = StubAccount("Main");
    {
        // A write that fails on the second return, as a full disk would.
        TDbTurn turn;
        turn.Query("CREATE TRIGGER fail_bob BEFORE INSERT ON qvnt_suppression WHEN NEW.address = 'bob@example.com' "
                   "BEGIN SELECT RAISE(ABORT, 'disk full'); END")
            .Exec();
    }
    const TInboundResult r = RunInboundCheck(true);
    EXPECT_TRUE(r.Ran);
    EXPECT_TRUE(r.Changed) << "the bounce was applied";
    // The count made before the failure stays in the summary, followed by the reason. The
    // complaint is missing because its write was aborted.
    EXPECT_TRUE(r.Summary.startsWith(QStringLiteral("Sending services: 1 bounce. Could not read the sending services' returns: ")))
        << r.Summary.toStdString();
    EXPECT_EQ(Rows("Bounced"), 1);
    // Not all of the account's returns were applied: it is read again from the same point.
    EXPECT_EQ(GetProviderSyncTime(account), 0);
}
