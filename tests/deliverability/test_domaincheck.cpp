// The background domain check: parallel lookups against a real DNS server,
// the one-entry cache with its ages and sequence numbers.
#include "deliverability/DomainCheck.h"
#include "deliverability/DnsLookup.h"
#include "platform/DnsResolver.h"
#include "support/DnsServer.h"

#include <QTemporaryDir>
#include <QFile>
#include <QUdpSocket>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace qvnt;

namespace {

// Names without a final dot are completed with the origin, so "good" is good.verdicts.test. The
// CNAME target and the MX host end in a dot because they are already complete. The DKIM record is
// split into two quoted strings, which a reader joins without adding anything between them, so the
// blank after "k=rsa;" has to stay inside the first string.
const char *kZone =
    "$ORIGIN verdicts.test.\n$TTL 300\n"
    "@ IN SOA ns.verdicts.test. admin.verdicts.test. 1 3600 600 86400 300\n"
    "@ IN NS ns.verdicts.test.\n"
    "ns IN A 127.0.0.1\n"
    // Everything in order, for a Google Workspace sender.
    "good IN TXT \"v=spf1 include:_spf.google.com ~all\"\n"
    "google._domainkey.good IN TXT \"v=DKIM1; k=rsa; \" \"p=MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEA\"\n"
    "_dmarc.good IN TXT \"v=DMARC1; p=quarantine; rua=mailto:d@good.verdicts.test\"\n"
    // Nothing published but a rejecting policy.
    "reject IN MX 10 mx.reject.verdicts.test.\n"
    "_dmarc.reject IN TXT \"v=DMARC1; p=reject\"\n"
    // Two SPF records, and the DMARC record reached through a CNAME.
    "two IN TXT \"v=spf1 include:_spf.google.com -all\"\n"
    "two IN TXT \"v=spf1 a ~all\"\n"
    "_dmarc.two IN CNAME dmarc-policy.verdicts.test.\n"
    "dmarc-policy IN TXT \"v=DMARC1; p=none\"\n";

// A rejecting policy set for subdomains at the organisational domain only.
const char *kParentZone =
    "$ORIGIN parent.test.\n$TTL 300\n"
    "@ IN SOA ns.parent.test. admin.parent.test. 1 3600 600 86400 300\n"
    "@ IN NS ns.parent.test.\n"
    "ns IN A 127.0.0.1\n"
    "_dmarc IN TXT \"v=DMARC1; p=quarantine; sp=reject\"\n"
    "news IN MX 10 mx.parent.test.\n";

TCheckInput GoogleInput(const QString &domain) {
    return MakeCheckInput(QStringLiteral("news@") + domain, QString(), QString(), QString(), {QStringLiteral("smtp.gmail.com")}, {QString()});
}

// The DNS server is shared by the whole suite, while clock, input source and resolver are global
// hooks set for one test and taken back after it. A new test that installs another hook has to
// undo it in TearDown too.
class DomainCheckTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. Where no server is available the pointer stays
    // null, which UseServer checks.
    static void SetUpTestSuite() {
        if (test::TDnsServer::Available())
            server = new test::TDnsServer({{QStringLiteral("verdicts.test"), QString::fromLatin1(kZone)},
                                           {QStringLiteral("parent.test"), QString::fromLatin1(kParentZone)}});
    }
    // The pointer is nulled because a repeated run in the same process goes through SetUpTestSuite
    // again, which assigns it only if a server is available.
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    // The clock lambda captures this fixture, so it must be removed before the fixture is
    // destroyed; TearDown does that.
    void SetUp() override {
        ClearDnsAnswerFile();
        SetDomainCheckClock([this] { return nowMs.load(); });
    }
    // Waiting comes first: a check still running could otherwise call the clock or the input
    // source while they are being replaced.
    void TearDown() override {
        WaitForDomainChecks();
        SetDomainCheckClock(nullptr);
        SetCheckInputSource(nullptr);
        SetSystemDnsResolver(nullptr);
    }
    // The port is asked from the running server, and the resolver replaces the system one, so the
    // names under verdicts.test and parent.test are answered from the zones above.
    void UseServer() {
        if (!server || !server->Running()) GTEST_SKIP() << "no DNS server";
        SetSystemDnsResolver(std::make_shared<TLdnsResolver>(TDnsServerConfig{QStringLiteral("127.0.0.1"), server->Port(), 2000, 1}));
    }
    // Milliseconds, moved forward by hand so that ages can be tested without sleeping. It is
    // atomic because a background check may read the clock on another thread.
    std::atomic<qint64> nowMs{1000000};
    static test::TDnsServer *server;
};
test::TDnsServer *DomainCheckTest::server = nullptr;

} // namespace

TEST_F(DomainCheckTest, VerdictsFromARealServer) {
    UseServer();
    bool conclusive = false;
    TDomainReport r = RunCheck(GoogleInput(QStringLiteral("good.verdicts.test")), conclusive);
    EXPECT_TRUE(conclusive);
    // The summary gives the policy itself for DMARC, here p=quarantine, rather than "ok".
    EXPECT_EQ(r.OneLine(), QStringLiteral("good.verdicts.test: SPF ok, DKIM ok, DMARC quarantine"));
    EXPECT_TRUE(r.Fixes.isEmpty()) << r.FullText().toStdString();

    // This domain has an MX and a DMARC record but neither SPF nor DKIM, so nothing can satisfy
    // its own p=reject.
    r = RunCheck(GoogleInput(QStringLiteral("reject.verdicts.test")), conclusive);
    EXPECT_TRUE(conclusive);
    EXPECT_TRUE(r.WillBeRejected());

    r = RunCheck(GoogleInput(QStringLiteral("two.verdicts.test")), conclusive);
    // SPF allows one record per name, so two of them fail even though the first one alone would
    // cover the host.
    EXPECT_EQ(r.Spf, TCheckState::csFail);
    EXPECT_EQ(r.Dmarc, TCheckState::csOk) << "the policy behind a CNAME is found";
    EXPECT_EQ(r.DmarcPolicy, QStringLiteral("none"));

    // A domain that does not exist: everything missing, nothing unknown.
    r = RunCheck(GoogleInput(QStringLiteral("absent.verdicts.test")), conclusive);
    // "No such name" is an answer from the server, which is why the result is conclusive and the
    // states are csFail, not csUnknown.
    EXPECT_TRUE(conclusive);
    EXPECT_EQ(r.Spf, TCheckState::csFail);
    EXPECT_EQ(r.Dmarc, TCheckState::csFail);
}

TEST_F(DomainCheckTest, SubdomainsTakeTheOrganisationalPolicyAndBadNamesSaySo) {
    UseServer();
    bool conclusive = false;
    // There is no _dmarc.news.parent.test, so the policy comes from _dmarc.parent.test. For a
    // subdomain its sp=reject takes precedence over p=quarantine, hence "reject" below.
    TDomainReport r = RunCheck(GoogleInput(QStringLiteral("news.parent.test")), conclusive);
    EXPECT_TRUE(conclusive);
    EXPECT_EQ(r.Dmarc, TCheckState::csOk);
    EXPECT_EQ(r.DmarcPolicy, QStringLiteral("reject"));
    EXPECT_TRUE(r.WillBeRejected()) << r.FullText().toStdString();
    // An inherited policy counts as published, so no advice to add a _dmarc record may appear.
    EXPECT_TRUE(r.Fixes.filter(QStringLiteral("_dmarc")).isEmpty()) << r.FullText().toStdString();

    // A malformed name is no DNS failure.
    r = RunCheck(GoogleInput(QStringLiteral("bad..verdicts.test")), conclusive);
    EXPECT_TRUE(conclusive);
    EXPECT_TRUE(r.Malformed);
    ASSERT_FALSE(r.Fixes.isEmpty());
    EXPECT_FALSE(r.Fixes.join('\n').contains(QStringLiteral("DNS could not be reached"))) << r.Fixes.join('\n').toStdString();
    EXPECT_EQ(r.OneLine(), QStringLiteral("bad..verdicts.test is not a valid domain name"));
}

TEST_F(DomainCheckTest, UnreachableDnsIsInconclusiveWithTheReasonFirst) {
    // The socket is bound but never read, so queries arrive and get no reply, and the lookup has
    // to run into its timeout. Port 0 lets the system pick a free port.
    QUdpSocket silent;
    ASSERT_TRUE(silent.bind(QHostAddress::LocalHost, 0));
    SetSystemDnsResolver(std::make_shared<TLdnsResolver>(TDnsServerConfig{QStringLiteral("127.0.0.1"), silent.localPort(), 200, 1}));
    // Starts as true so that the false expected below can only come from RunCheck.
    bool conclusive = true;
    const TDomainReport r = RunCheck(GoogleInput(QStringLiteral("example.org")), conclusive);
    EXPECT_FALSE(conclusive);
    EXPECT_EQ(r.Spf, TCheckState::csUnknown);
    ASSERT_FALSE(r.Fixes.isEmpty());
    EXPECT_TRUE(r.Fixes.first().startsWith(QStringLiteral("DNS could not be reached ("))) << r.Fixes.first().toStdString();

    // Cached, it is fresh for one minute only.
    StoreCheckResult(NextCheckSeq(), QStringLiteral("k"), r, conclusive);
    TDomainReport got;
    // The entry is 30 seconds old here and 61 seconds after the next step. The limit of 10 minutes
    // passed in does not help an inconclusive result.
    nowMs += 30000;
    EXPECT_TRUE(GetCachedReport(QStringLiteral("k"), 10, got));
    nowMs += 31000;
    EXPECT_FALSE(GetCachedReport(QStringLiteral("k"), 10, got));
}

TEST_F(DomainCheckTest, CacheAgesAndSequenceNumbers) {
    TDomainReport a, b, got;
    a.Domain = QStringLiteral("a.test");
    b.Domain = QStringLiteral("b.test");
    // Numbers are drawn when a check starts and rise with each call, so s1 is the older check
    // whatever the order in which the results arrive.
    const int s1 = NextCheckSeq();
    const int s2 = NextCheckSeq();
    StoreCheckResult(s2, QStringLiteral("key"), b, true);
    StoreCheckResult(s1, QStringLiteral("key"), a, true); // older, arrives late: dropped
    ASSERT_TRUE(GetCachedReport(QStringLiteral("key"), 10, got));
    EXPECT_EQ(got.Domain, QStringLiteral("b.test"));
    // The single entry answers only for the key it was stored under.
    EXPECT_FALSE(GetCachedReport(QStringLiteral("other"), 10, got));
    // The entry carries s2, and a newer result also satisfies someone waiting for s1. Nothing has
    // been stored yet for s2 + 1.
    EXPECT_TRUE(GetReportForSeq(s1, got));
    EXPECT_FALSE(GetReportForSeq(s2 + 1, got));
    // Nine minutes old: fresh under a limit of 10, stale under a limit of 8.
    nowMs += 9 * 60000;
    EXPECT_TRUE(GetCachedReport(QStringLiteral("key"), 10, got));
    EXPECT_FALSE(GetCachedReport(QStringLiteral("key"), 8, got));
    // Now exactly 10 minutes, 600000 ms, and already stale: the age must be below the limit.
    nowMs += 60000;
    EXPECT_FALSE(GetCachedReport(QStringLiteral("key"), 10, got));
}

TEST_F(DomainCheckTest, StartsOnceAndSkipsWhileFresh) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("dns.txt"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // One answer per line, the name and the text separated by a tab. With this file the check
    // needs no DNS server.
    f.write("ex.test\tv=spf1 include:_spf.google.com ~all\n"
            "google._domainkey.ex.test\tv=DKIM1; p=KEY\n"
            "_dmarc.ex.test\tv=DMARC1; p=none\n");
    // Closing flushes the buffered text, so the check finds the complete file.
    f.close();
    const TCheckInput input =
        MakeCheckInput(QStringLiteral("a@ex.test"), QString(), QString(), file, {QStringLiteral("smtp.gmail.com")}, {QString()});
    // The key contains the answer file's path, so a report made from another file is not taken for
    // this one.
    EXPECT_TRUE(input.Key.startsWith(QStringLiteral("ex.test|smtp.gmail.com|||") + file + QLatin1Char('|')));
    // The lambda holds its own copy of the input, so it does not depend on this function's local
    // variable.
    SetCheckInputSource([input] { return input; });

    StartDomainCheckIfNeeded(false);
    StartDomainCheckIfNeeded(false); // finds it running, or fresh
    WaitForDomainChecks();
    TDomainReport got;
    ASSERT_TRUE(GetCachedDomainReport(got));
    EXPECT_EQ(got.OneLine(), QStringLiteral("ex.test: SPF ok, DKIM ok, DMARC none"));
    EXPECT_FALSE(IsCheckRunning());
    EXPECT_EQ(CurrentCheckDomain(), QStringLiteral("ex.test"));

    // Fresh and conclusive: no new check; forced: a new one, stored under a higher number.
    const int before = NextCheckSeq();
    StartDomainCheckIfNeeded(false);
    EXPECT_FALSE(IsCheckRunning());
    const int seq = RecheckDomain();
    EXPECT_GT(seq, before);
    WaitForDomainChecks();
    // The report must be stored under the number RecheckDomain returned, or under a later one.
    EXPECT_TRUE(GetReportForSeq(seq, got));

    // The sender's synchronous check reuses a conclusive report, or runs when forced.
    EXPECT_EQ(RunDomainCheckNow(false).OneLine(), got.OneLine());
    EXPECT_EQ(RunDomainCheckNow(true).Domain, QStringLiteral("ex.test"));
}
