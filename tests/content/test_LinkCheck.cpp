/*
 * Drives the link checker in two ways: against a Python web server on the loopback interface, and
 * through its pure helpers with no network at all. The LinkServer fixture starts that process once
 * and keeps its two ports in static fields, from which the tests build their addresses. Tests of
 * whole runs hand in a lambda as the probe, so they decide what a site answers and how long it
 * takes. The result cache and its clock outlive a single test, so tests that store results clear
 * the cache before and after.
 */
#include "content/LinkCheck.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QThread>
#include <gtest/gtest.h>

#include "HtmlTestUtil.h"

#include <thread>

using namespace qvnt;
using namespace std::chrono_literals;

namespace {

// The loopback web server of tests/support/servers, one per test suite.
class LinkServer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The server prints its two ports on one line, such as "40001 40002". If it fails to start
        // or prints nothing, both ports stay 0, and SetUp turns that into a failure of each test.
        FServer = new QProcess();
        FServer->setProgram(QStringLiteral("/usr/bin/python3"));
        FServer->setArguments({HtmlTestSourceDir() +
                               QStringLiteral("/tests/support/servers/link_check_server.py")});
        FServer->start();
        if (FServer->waitForStarted(5000)) {
            // waitForReadyRead returns after any chunk, perhaps half a line, so the wait repeats
            // until a full line is there. It ends early when 10 seconds pass without output or the
            // process exits.
            while (!FServer->canReadLine() && FServer->waitForReadyRead(10000)) {
            }
            // value() gives an empty array for a missing entry, which toInt turns into 0, so a
            // short or empty line needs no check of its own.
            const QList<QByteArray> ports = FServer->readLine().trimmed().split(' ');
            FPort = ports.value(0).toInt();
            FTlsPort = ports.value(1).toInt();
        }
    }
    static void TearDownTestSuite()
    {
        // Closing its standard input gives the server end of file and 3 seconds to leave by
        // itself. After a kill, the second wait lets the process really end before the object is
        // deleted.
        FServer->closeWriteChannel();
        if (!FServer->waitForFinished(3000)) {
            FServer->kill();
            FServer->waitForFinished(3000);
        }
        delete FServer;
    }
    static QString Url(const char *path) { return QStringLiteral("http://127.0.0.1:%1%2").arg(FPort).arg(path); }
    // A failed start must fail every test of the suite, not skip it.
    void SetUp() override { ASSERT_GT(FPort, 0) << "the link check server did not start"; }
    static TLinkCheckOptions Fast()
    {
        TLinkCheckOptions o;
        o.AllowLocalNetwork = true;
        o.ConnectTimeoutMs = 2000;
        o.ResponseTimeoutMs = 2000;
        o.DeadlineMs = 5000;
        return o;
    }
    static int Hits()
    {
        // asked with another client, and /hits is not counted by the server
        QProcess p;
        // QProcess passes the script as one argument with no shell between, so its quotes and
        // brackets need no escaping.
        p.start(QStringLiteral("/usr/bin/python3"),
                {QStringLiteral("-c"), QStringLiteral("import urllib.request;print(urllib.request.urlopen('%1').read().decode())")
                                           .arg(Url("/hits"))});
        p.waitForFinished(5000);
        return p.readAll().trimmed().toInt();
    }
    static inline QProcess *FServer = nullptr;
    static inline int FPort = 0;
    static inline int FTlsPort = 0; // the same pages, self-signed certificate
};

} // namespace

TEST_F(LinkServer, VerdictsFollowTheStatus)
{
    // A 404 or 410 is proof of a broken link; a server error or a refusal proves nothing and stays
    // undecided, with no detail. The last two rows pin the redirect limit: 8 still works, 9 does
    // not.
    struct Case {
        const char *path;
        TLinkState state;
        const char *detail;
    } cases[] = {
        {"/ok", TLinkState::lsWorks, ""},
        {"/nohead", TLinkState::lsWorks, ""},
        {"/headlies", TLinkState::lsWorks, ""},
        {"/missing", TLinkState::lsBroken, "the page is not there (404)"},
        {"/gone", TLinkState::lsBroken, "the page is not there (410)"},
        {"/error", TLinkState::lsUnknown, ""},
        {"/forbidden", TLinkState::lsUnknown, ""},
        {"/redirect/8", TLinkState::lsWorks, ""},
        {"/redirect/9", TLinkState::lsUnknown, ""},
    };
    std::atomic<bool> cancel{false};
    for (const Case &c : cases) {
        // The old text must be overwritten even when there is nothing to say, so a check that
        // leaves detail alone fails here.
        QString detail = QStringLiteral("stale");
        EXPECT_EQ(CheckLink(Url(c.path), detail, cancel, Fast()), c.state) << c.path;
        EXPECT_EQ(detail, QString::fromUtf8(c.detail)) << c.path;
    }
}

TEST_F(LinkServer, CertificatesAreVerified)
{
    // SetUp looks at the plain port alone, so the TLS port needs its own check.
    ASSERT_GT(FTlsPort, 0);
    std::atomic<bool> cancel{false};
    QString detail;
    // The same page counts as working over plain HTTP, so the undecided verdict comes from the
    // certificate. It is not reported as broken.
    EXPECT_EQ(CheckLink(QStringLiteral("https://127.0.0.1:%1/ok").arg(FTlsPort), detail, cancel, Fast()),
              TLinkState::lsUnknown);
    EXPECT_EQ(detail, "");
}

TEST_F(LinkServer, UnreachableSitesAreNoSite)
{
    // Listening on port 0 lets the system pick a free port. Once closed, it has no listener and a
    // connection is refused. The number must be read before close(), after which serverPort()
    // returns 0.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 closed = probe.serverPort();
    probe.close();
    std::atomic<bool> cancel{false};
    QString detail;
    EXPECT_EQ(CheckLink(QStringLiteral("http://127.0.0.1:%1/").arg(closed), detail, cancel, Fast()),
              TLinkState::lsNoSite);
    EXPECT_EQ(detail, "the site does not answer");
    // The name lookup asks the machine's resolver, which may be slow under
    // load: it gets a minute to say the name does not exist.
    TLinkCheckOptions lookup = Fast();
    lookup.ConnectTimeoutMs = 60000;
    lookup.ResponseTimeoutMs = 60000;
    lookup.DeadlineMs = 60000;
    // The top-level domain "invalid" is reserved and never resolves, so this fails at the name
    // lookup, not at the connection, and gets a different text.
    EXPECT_EQ(CheckLink(QStringLiteral("http://no-such-host.invalid/"), detail, cancel, lookup), TLinkState::lsNoSite);
    EXPECT_EQ(detail, "no such site");
}

TEST_F(LinkServer, SilenceLargeBodiesAndCancelAreBounded)
{
    std::atomic<bool> cancel{false};
    QString detail;
    TLinkCheckOptions o = Fast();
    // The overall deadline stays at 5000 ms, so finishing within 3000 ms shows that the response
    // limit ended the check.
    o.ResponseTimeoutMs = 300;
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(CheckLink(Url("/silent"), detail, cancel, o), TLinkState::lsUnknown);
    EXPECT_LT(t.elapsed(), 3000);

    // An endless body is cut off after the cap; the status line decides.
    t.restart();
    EXPECT_EQ(CheckLink(Url("/large"), detail, cancel, Fast()), TLinkState::lsWorks);
    EXPECT_LT(t.elapsed(), 3000);

    // Cancelling a check that waits on a silent site ends it promptly.
    std::thread stopper([&] {
        std::this_thread::sleep_for(200ms);
        cancel = true;
    });
    // Without the cancel this check would run into its 2000 ms response limit. The 1500 ms bound
    // therefore holds only if the flag, set after about 200 ms, is noticed during the wait.
    t.restart();
    EXPECT_EQ(CheckLink(Url("/silent"), detail, cancel, Fast()), TLinkState::lsUnknown);
    // The thread must be joined before it goes out of scope, or std::terminate is called. For that
    // reason the check above is an EXPECT: a failed ASSERT would return past the join.
    stopper.join();
    EXPECT_LT(t.elapsed(), 1500);
}

TEST_F(LinkServer, LocalNetworkAddressesAreNeverAsked)
{
    // The server's own count is compared, because the verdict alone would not show whether a
    // request went out.
    const int before = Hits();
    std::atomic<bool> cancel{false};
    QString detail;
    EXPECT_EQ(CheckLink(Url("/ok"), detail, cancel), TLinkState::lsUnknown); // default options
    EXPECT_EQ(detail, "");
    EXPECT_EQ(Hits(), before);
}

TEST(LinkCheck, LinksToCheckKeepsPublicWebAddressesOnce)
{
    const QString html = QStringLiteral(
        "<a href=\"https://a.example/x\">1</a><a href='mailto:x@y'>m</a><a href=\"tel:1\">t</a>"
        "<a href=\" HTTP://b.example/ \">2</a><a href=\"https://a.example/x\">again</a>"
        "<a href=\"https://c.example/?e={{Email}}\">merge</a><a href=\"https://d.example/unsubscribe\">u</a>"
        "<a href=\"http://127.0.0.1/admin\">l</a><a href=\"http://192.168.1.1/\">r</a>"
        "<a href=\"http://printer.local/\">p</a><a href=\"http://[::1]/\">6</a><a href=\"http://2130706433/\">n</a>"
        "<a href=\"http://10.1.2.3/\">p</a><a href=\"https://e.example/stain-remover\">shop</a>"
        "<a href=\"https://f.example/\">f</a><a href=\"https://g.example/s?a=1&amp;b=2\">g</a>");
    EXPECT_EQ(LinksToCheck(html, 100),
              QStringList({"https://a.example/x", "HTTP://b.example/", "https://e.example/stain-remover",
                           "https://f.example/", "https://g.example/s?a=1&b=2"}));
    // The limit counts kept addresses: the mail and phone links between the first two web links do
    // not use it up.
    EXPECT_EQ(LinksToCheck(html, 2), QStringList({"https://a.example/x", "HTTP://b.example/"}));
}

TEST(LinkCheck, LocalNetworkAddresses)
{
    for (const char *a : {"127.0.0.1", "10.0.0.1", "172.16.0.1", "172.31.255.255", "192.168.0.1", "169.254.1.1",
                          "100.64.0.1", "0.0.0.0", "::1", "fe80::1", "fd00::1", "::ffff:192.168.1.1", "::"})
        EXPECT_TRUE(IsLocalNetworkAddress(QHostAddress(QString::fromLatin1(a)))) << a;
    for (const char *a : {"8.8.8.8", "172.32.0.1", "100.128.0.1", "2001:4860::8888", "::ffff:8.8.8.8"})
        EXPECT_FALSE(IsLocalNetworkAddress(QHostAddress(QString::fromLatin1(a)))) << a;
    // "0x7f.1" and "127.1" are short spellings of 127.0.0.1. For names the ending decides,
    // ignoring case and a final dot, so localhost.example.com is public.
    for (const char *h : {"localhost", "LOCALHOST.", "x.localhost", "nas.local", "0x7f.1", "127.1"})
        EXPECT_TRUE(IsLocalNetworkHost(QString::fromLatin1(h))) << h;
    for (const char *h : {"example.com", "local.example", "localhost.example.com"})
        EXPECT_FALSE(IsLocalNetworkHost(QString::fromLatin1(h))) << h;
}

TEST(LinkCheck, CacheAgesOnAMonotonicClock)
{
    auto now = std::chrono::steady_clock::time_point{} + 1000h;
    // The lambda reads now by reference, so adding to the variable ages the cache without waiting.
    SetLinkCacheClock([&now] { return now; });
    ClearLinkCache();
    StoreLinkResult(QStringLiteral("https://a.example/"), TLinkState::lsBroken, QStringLiteral("gone"));
    TLinkState s;
    QString d;
    now += 29min + 59s;
    ASSERT_TRUE(CachedLinkResult(QStringLiteral("https://a.example/"), s, d));
    EXPECT_EQ(s, TLinkState::lsBroken);
    EXPECT_EQ(d, "gone");
    EXPECT_FALSE(CachedLinkResult(QStringLiteral("https://A.example/"), s, d)); // exact addresses
    // This makes the entry exactly 30 minutes old, the first moment at which it no longer counts.
    now += 1s;
    EXPECT_FALSE(CachedLinkResult(QStringLiteral("https://a.example/"), s, d));
    // The clock must be replaced before now goes out of scope, or later cache calls would read a
    // dead variable.
    SetLinkCacheClock({});
    ClearLinkCache();
}

TEST(LinkCheck, BrokenLinksFindingListsEachEntry)
{
    EXPECT_EQ(BrokenLinksFinding({"https://a.example/ (no such site)"}).Text,
              "A link does not work:\r\n    https://a.example/ (no such site)");
    const TCheckFinding f = BrokenLinksFinding({"a (x)", "b (y)"});
    EXPECT_EQ(f.Level, TCheckLevel::clFix);
    EXPECT_EQ(f.Text, "2 links do not work:\r\n    a (x)\r\n    b (y)");
}

namespace {
std::shared_ptr<TLinkRun> RunToEnd(const QStringList &urls, TLinkProbe probe)
{
    auto run = std::make_shared<TLinkRun>(urls);
    StartLinkRun(run, std::move(probe), 4);
    // Polls for at most 500 * 10 ms = 5 seconds, then returns the run even if it is unfinished, so
    // a hanging probe fails the caller's checks instead of blocking the tests.
    for (int i = 0; i < 500 && run->Done.load() < urls.size(); ++i) QThread::msleep(10);
    return run;
}
} // namespace

TEST(LinkCheck, OfflineRunsListAndCacheNoUnreachableSites)
{
    ClearLinkCache();
    auto noSite = [](const QString &, QString &d, const std::atomic<bool> &) {
        d = QStringLiteral("no such site");
        return TLinkState::lsNoSite;
    };
    auto run = RunToEnd({"https://a.example/", "https://b.example/"}, noSite);
    TLinkRunOutcome o = FinishLinkRun(*run);
    // When no site at all can be reached, the fault is taken to be the user's own connection:
    // nothing is listed as broken, and nothing is cached that would outlast the outage.
    EXPECT_TRUE(o.Offline);
    EXPECT_TRUE(o.Broken.isEmpty());
    TLinkState s;
    QString d;
    EXPECT_FALSE(CachedLinkResult(QStringLiteral("https://a.example/"), s, d));

    // One unreachable site among working ones is a broken link, and cached.
    auto mixed = [](const QString &u, QString &d, const std::atomic<bool> &) {
        // The letter b occurs in the second address and not in the first, so one site fails and
        // one works.
        if (u.contains(u'b')) {
            d = QStringLiteral("the site does not answer");
            return TLinkState::lsNoSite;
        }
        return TLinkState::lsWorks;
    };
    run = RunToEnd({"https://a.example/", "https://b.example/"}, mixed);
    o = FinishLinkRun(*run);
    EXPECT_FALSE(o.Offline);
    EXPECT_EQ(o.Broken, QStringList({"https://b.example/ (the site does not answer)"}));
    ASSERT_TRUE(CachedLinkResult(QStringLiteral("https://b.example/"), s, d));
    EXPECT_EQ(s, TLinkState::lsNoSite);
    ASSERT_TRUE(CachedLinkResult(QStringLiteral("https://a.example/"), s, d));
    EXPECT_EQ(s, TLinkState::lsWorks);
    ClearLinkCache();
}

TEST(LinkCheck, CancelledRunsCacheNothingUnfinished)
{
    ClearLinkCache();
    // Returns once the flag is set and not before, so both places of the run stay taken and the
    // third address has to wait.
    auto slow = [](const QString &, QString &, const std::atomic<bool> &cancel) {
        while (!cancel.load()) QThread::msleep(5);
        return TLinkState::lsUnknown;
    };
    auto run = std::make_shared<TLinkRun>(QStringList{"https://a.example/", "https://b.example/", "https://c.example/"});
    StartLinkRun(run, slow, 2);
    QThread::msleep(50);
    run->Cancelled = true;
    for (int i = 0; i < 200 && run->Done.load() < 2; ++i) QThread::msleep(5);
    // A third probe started by mistake would return at once, as the flag is already set. This
    // pause gives it time to be counted in Done.
    QThread::msleep(50);
    EXPECT_LT(run->Done.load(), 3); // the third never started
    TLinkState s;
    QString d;
    for (const QString &u : run->Urls) EXPECT_FALSE(CachedLinkResult(u, s, d)) << u.toStdString();
}
