// The real qvnt_service on 127.0.0.1, spoken to by the desktop programs'
// own client code (ping, registration, collections, the links they sign)
// and by a stranger on the internet (the table of hostile requests).
#include "ServiceProcess.h"
#include "content/Tracking.h"
#include "content/Unsubscribe.h"
#include "deliverability/Returns.h"
#include "store/DbTurn.h"
#include "store/SuppressionStore.h"
#include "store/TrackStore.h"
#include "support/TestData.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace qvnt;
using namespace qvnt::test;

namespace {

// Two secrets stand for two installations. Their install ids and link keys are derived from them
// below, so one test can act as either installation against the same service.
const QString kSecret = QStringLiteral("5e0b1ee12361d8dc6c70993f4645b5ef1bd3f5e067bc69e3f1b91f8d33dea2f1");
const QString kOtherSecret = QStringLiteral("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");

QByteArray Target(const QString &url) {
    const int at = url.indexOf(QLatin1Char('/'), url.indexOf(QLatin1String("//")) + 2);
    return url.mid(at).toUtf8();
}

// The host "h" is a filler that Target() cuts off again; the path, install id and token are what
// reach the service.
QByteArray PixelTarget(const QString &install, const QString &token) {
    return Target(OpenPixelUrl(QStringLiteral("http://h/t/"), install, token));
}

// Counts in the test's own database, which the collecting functions fill, and not in the service's
// data folder. A token opened twice counts twice, since rows are counted and not recipients.
int TrackEvents(const char *kind) {
    TDbTurn turn;
    auto q = turn.Query("SELECT COUNT(*) AS n FROM qvnt_track_events WHERE kind = :k");
    q.Bind("k", QString::fromLatin1(kind));
    q.Next();
    return q.Int("n");
}

// Rows the service hands this secret's holder, straight from its answer.
QJsonArray RawRows(const TServiceProcess &svc, char service, const QString &secret, qint64 since = 0) {
    // Service is 't' or 'u' and picks the path, as in "/t/collect.php". The answer starts after
    // the row id given as since, so 0 asks from the beginning.
    const THttpAnswer a = svc.Post(QByteArray("/") + service + "/collect.php",
                                   "secret=" + secret.toUtf8() + "&since=" + QByteArray::number(since));
    // A refusal or a body that is not a JSON object gives an empty array too. Where that
    // difference matters, the caller has to check the status with a request of its own.
    return QJsonDocument::fromJson(a.Body).object().value("rows").toArray();
}

// Pads the number to 19 digits, so every token is 22 characters long: 1 gives "tok" followed by
// eighteen zeros and a 1. Different numbers can't give the same token.
QString Token(int i) { return QStringLiteral("tok%1").arg(i, 19, 10, QLatin1Char('0')); }

// The tokens of every row the service hands out, page by page.
QStringList AllTokens(const TServiceProcess &svc, char service) {
    QStringList tokens;
    // The id of the last row on a page becomes the next since, so pages neither overlap nor leave
    // gaps as long as ids rise. Only an empty page ends the loop, which costs one more request
    // after the last row.
    for (qint64 since = 0;;) {
        const QJsonArray page = RawRows(svc, service, kSecret, since);
        if (page.isEmpty()) return tokens;
        for (const QJsonValue &row : page) tokens << row.toObject().value("token").toString();
        since = page.last().toObject().value("id").toInteger();
    }
}

// Opens and clicks are answered before their commit, a few milliseconds
// ahead of the rows: wait for the rows. Rows commit in the order they were
// queued, so everything queued before the last of them is there too.
bool WaitForRows(const TServiceProcess &svc, char service, int rows) {
    // Each poll reads again from the first row, so the number passed in must include rows that an
    // earlier step already collected. It returns false when the rows don't arrive in time.
    return WaitUntil([&] { return AllTokens(svc, service).size() >= rows; }, 10000);
}

} // namespace

// The steps build on each other: rows left by an early step are part of the numbers expected
// later. Adding, removing or moving a request means working out the later counts again.
TEST(Service, SpeaksWhatTheDesktopProgramsSpeak) {
    TTestData data;
    data.OpenDatabase();
    TServiceProcess svc;
    ASSERT_TRUE(svc.Running()) << svc.Error().toStdString();
    const QString unsubBase = svc.Root() + "u/", trackBase = svc.Root() + "t/";
    // The links carry this derived id and never the secret itself, which goes to the service only
    // in the collect requests.
    const QString install = InstallIdFromSecret(kSecret);

    QString error;
    EXPECT_TRUE(PingUnsubService(unsubBase, error)) << error.toStdString();

    // An open before the installation ever collected is kept for it.
    SaveUnsubToken(Token(1), "ann@example.test", 7);
    // The service knows tokens and no addresses. These local entries are what turns a collected
    // token back into ann or bob when the suppression entries are checked at the end.
    SaveUnsubToken(Token(2), "bob@example.test", 7);
    const THttpAnswer gif = svc.Get(PixelTarget(install, Token(1)));
    EXPECT_EQ(gif.Status, 200);
    EXPECT_EQ(gif.Header("Content-Type"), "image/gif");
    // Without no-store a cache could answer a repeated open, and the service would never see it.
    EXPECT_TRUE(gif.Header("Cache-Control").contains("no-store"));
    EXPECT_TRUE(gif.Body.startsWith("GIF89a"));

    // A click link before registration: the service cannot check it yet.
    const QString url = QStringLiteral("https://shop.example.test/p?id=1&x=%C3%A9#top");
    // The address has a query, an escape and a fragment, so the Location check further down shows
    // that the signed link brings it back byte for byte.
    const QString click = ClickUrl(trackBase, install, Token(2), TrackLinkKey(kSecret), 3, url);
    EXPECT_EQ(svc.Get(Target(click)).Status, 403);

    // The sender's quick registration, then the same link is taken.
    TTrackCollectResult reg = CollectTrackingPages(true, trackBase, kSecret, 0);
    ASSERT_TRUE(reg.Ok) << reg.Error.toStdString();
    // The one row is the early open of Token(1). The click refused with 403 left nothing behind.
    EXPECT_EQ(reg.Fetched, 1);
    const THttpAnswer redirect = svc.Get(Target(click));
    EXPECT_EQ(redirect.Status, 302);
    EXPECT_EQ(redirect.Header("Location"), url.toUtf8());

    // Enough opens for three pages of the collection answer.
    for (int i = 0; i < 2100; ++i) ASSERT_EQ(svc.Get(PixelTarget(install, Token(2))).Status, 200) << i;
    // 1 early open, 1 accepted click and 2100 opens make 2102. The row that the registration
    // already fetched counts here, because WaitForRows() reads from the beginning.
    ASSERT_TRUE(WaitForRows(svc, 't', 2102));
    TTrackCollectResult t = CollectTracking(trackBase, kSecret, reg.LastId);
    ASSERT_TRUE(t.Ok) << t.Error.toStdString();
    // Collecting continues after reg.LastId, so the early open is left out: 1 click and 2100
    // opens.
    EXPECT_EQ(t.Fetched, 2101);
    EXPECT_EQ(t.Recorded, 2101);
    // The 2100 opens of this collection plus the early one, which the registration had already
    // recorded.
    EXPECT_EQ(TrackEvents("open"), 2101);
    EXPECT_EQ(TrackEvents("click"), 1);
    {
        // The block ends the TDbTurn with its single query, before the next collection runs.
        TDbTurn turn;
        auto q = turn.Query("SELECT link_no FROM qvnt_track_events WHERE kind = 'click'");
        ASSERT_TRUE(q.Next());
        // The 3 given to ClickUrl() has travelled through the link, the service and the
        // collection.
        EXPECT_EQ(q.Int("link_no"), 3);
    }
    // Starting from the last id fetched must bring nothing a second time.
    EXPECT_EQ(CollectTracking(trackBase, kSecret, t.LastId).Fetched, 0);

    // One-click (RFC 8058) and the confirm page's button; the GET only shows.
    const QByteArray unsub = Target(UnsubscribeUrl(unsubBase, install, Token(1)));
    // The first language is fr-CH, and the page is expected in plain "fr": the region is dropped
    // rather than falling through to "de".
    const THttpAnswer page = svc.Get(unsub, "Accept-Language: fr-CH, de;q=0.5\r\n");
    EXPECT_EQ(page.Status, 200);
    EXPECT_TRUE(page.Body.contains("lang=\"fr\"") && page.Body.contains("method=\"post\""));
    // Mail scanners and previews fetch links on their own, so a GET must not leave a row; only a
    // POST may.
    EXPECT_TRUE(RawRows(svc, 'u', kSecret).isEmpty()) << "a GET unsubscribed somebody";
    EXPECT_EQ(svc.Post(unsub, "List-Unsubscribe=One-Click").Status, 200);
    // RFC 8058 lets a mail program send the one-click field as multipart/form-data as well.
    // Request() marks each POST as urlencoded, so this one is put together by hand, with a
    // Content-Length that matches its body.
    const QByteArray multipart = "--b\r\nContent-Disposition: form-data; name=\"List-Unsubscribe\"\r\n\r\nOne-Click\r\n--b--\r\n";
    EXPECT_EQ(RawHttp(svc.Port(), "POST " + Target(UnsubscribeUrl(unsubBase, install, Token(2))) +
                                      " HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Type: multipart/form-data; "
                                      "boundary=b\r\nContent-Length: " + QByteArray::number(multipart.size()) +
                                      "\r\n\r\n" + multipart).Status,
              200);
    // A second unsubscribe for Token(1), this time as the page's button sends it. It makes the
    // third row collected below.
    const THttpAnswer done = svc.Post(Target(UnsubscribeUrl(unsubBase, install, Token(1))), "confirm=1",
                                      "Accept-Language: de\r\n");
    EXPECT_EQ(done.Status, 200);
    EXPECT_TRUE(done.Body.contains("lang=\"de\""));

    TUnsubCollectResult u = CollectUnsubscribes(unsubBase, kSecret, 0);
    ASSERT_TRUE(u.Ok) << u.Error.toStdString();
    // The service keeps each accepted POST as its own row: ann one-click, bob one-click, ann by
    // the button.
    EXPECT_EQ(u.Fetched, 3);
    EXPECT_EQ(u.Applied, 2); // ann twice: once is enough
    QStringList details;
    for (const TSuppressEntry &e : GetSuppressionEntries()) details << e.Address + ": " + e.Detail;
    // Sorted, so that the comparison doesn't depend on the order in which the entries are
    // returned.
    details.sort();
    // Ann keeps the detail of her first unsubscribe; the later one through the page does not
    // replace it.
    EXPECT_EQ(details, (QStringList{"ann@example.test: One-click unsubscribe", "bob@example.test: One-click unsubscribe"}));

    // Another installation sees none of it, and its own open only.
    const QString otherInstall = InstallIdFromSecret(kOtherSecret);
    // This installation has not collected before either, so its open is also kept until its first
    // collect request.
    ASSERT_EQ(svc.Get(PixelTarget(otherInstall, Token(9))).Status, 200);
    const QJsonArray other = RawRows(svc, 't', kOtherSecret);
    ASSERT_EQ(other.size(), 1);
    EXPECT_EQ(other[0].toObject().value("token").toString(), Token(9));
    EXPECT_TRUE(RawRows(svc, 'u', kOtherSecret).isEmpty());

    // Stopping first lets the service write its closing log line, which Stderr() then returns with
    // the rest.
    EXPECT_EQ(svc.Stop(), 0);
    const QByteArray log = svc.Stderr();
    EXPECT_TRUE(log.contains("stopped")) << log.constData();
    // The requests above carried all three values, so a log that copied request targets or bodies
    // would show at least one of them.
    for (const QString &never : {kSecret, Token(1), install})
        EXPECT_FALSE(log.contains(never.toUtf8())) << "the log holds " << never.toStdString();
}

TEST(Service, HostileRequestsAreAnsweredAndTheServiceStaysUp) {
    TServiceProcess svc;
    ASSERT_TRUE(svc.Running()) << svc.Error().toStdString();
    const QString base = svc.Root() + "t/";
    const QString install = InstallIdFromSecret(kSecret), stranger = InstallIdFromSecret(kOtherSecret);
    // The signature cases need a known key. Without this registration each click would be refused
    // for an unknown installation, and a 403 would say nothing about the signature check.
    ASSERT_EQ(RawRows(svc, 't', kSecret).size(), 0); // registers kSecret
    const QString key = TrackLinkKey(kSecret), tok = Token(1);
    const QByteArray pixel = PixelTarget(install, tok);
    // Signs any address with any key for any installation, so a case can be wrong in one respect
    // and right in the others.
    auto signedClick = [&](const QString &inst, const QString &k, const QString &url) {
        return Target(ClickUrl(base, inst, tok, k, 1, url));
    };
    // The valid link from which the tampered and unsigned ones are made. It is sent itself after
    // the table, to show that its parts were right.
    const QByteArray good = signedClick(install, key, "https://example.test/");
    QByteArray tampered = good;
    tampered.replace("&u=aHR0cHM6Ly9leGFtcGxlLnRlc3Qv", "&u=aHR0cHM6Ly9ldmlsLnRlc3Qv"); // https://evil.test/
    // replace() changes nothing when it doesn't find its text, and the case would then send the
    // valid link. This stops the test before that.
    ASSERT_NE(tampered, good);
    QByteArray noSig = good.left(good.indexOf("&s="));

    // Status lists each answer that is accepted for the case; 0 is what RawHttp() returns when no
    // complete HTTP/1.1 answer came. The chunked case is well formed: its chunk header 4000 is hex
    // for 16384, the size of its filler, so the size alone is the reason for 413. It has no
    // Content-Length that would announce this beforehand.
    struct {
        const char *Name;
        QByteArray Request;
        QList<int> Status; // 0: closed without an answer
    } cases[] = {
        {"install id not hex", Request("GET", "/t/o.php?i=zz&t=" + tok.toUtf8()), {400}},
        {"bad escape", Request("GET", pixel + "%zz"), {400}},
        {"key given twice", Request("GET", pixel + "&i=" + install.toUtf8()), {400}},
        {"key missing", Request("GET", "/t/o.php?t=" + tok.toUtf8()), {400}},
        {"not UTF-8", Request("GET", "/u/?i=" + install.toUtf8() + "&t=%FF"), {400}},
        {"tampered target", Request("GET", tampered), {403}},
        {"no signature", Request("GET", noSig), {403}},
        {"signed, not a web address", Request("GET", signedClick(install, key, "javascript:alert(1)")), {403}},
        {"signed, header splitting", Request("GET", signedClick(install, key, "https://a.test/\r\nSet-Cookie: a=1")), {403}},
        {"unknown installation", Request("GET", signedClick(stranger, TrackLinkKey(kOtherSecret), "https://a.test/")), {403}},
        {"signed with another key", Request("GET", signedClick(install, TrackLinkKey(kOtherSecret), "https://a.test/")), {403}},
        {"link number 0", Request("GET", Target(ClickUrl(base, install, tok, key, 0, "https://a.test/"))), {403}},
        {"unsubscribe form without the button", Request("POST", Target(UnsubscribeUrl(svc.Root() + "u/", install, tok)), "hello"), {400}},
        {"request target too long", Request("GET", pixel + "&x=" + QByteArray(5000, 'a')), {414}},
        {"headers too large", Request("GET", pixel, {}, "X-Big: " + QByteArray(40000, 'b') + "\r\n"), {0, 400, 413, 431}},
        {"body too large", Request("POST", "/u/collect.php", QByteArray(20000, 'c')), {413}},
        {"chunked body too large", "POST /u/collect.php HTTP/1.1\r\nHost: x\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n\r\n"
                                   "4000\r\n" + QByteArray(0x4000, 'd') + "\r\n0\r\n\r\n", {413}},
        {"secret of the wrong shape", Request("POST", "/t/collect.php", "secret=abc&since=0"), {403}},
        {"since not a number", Request("POST", "/t/collect.php", "secret=" + kSecret.toUtf8() + "&since=-1"), {400}},
        {"since missing", Request("POST", "/t/collect.php", "secret=" + kSecret.toUtf8()), {400}},
        {"secret twice", Request("POST", "/t/collect.php", "secret=" + kSecret.toUtf8() + "&secret=" + kOtherSecret.toUtf8() + "&since=0"), {400}},
        {"collect by GET", Request("GET", "/u/collect.php"), {405}},
        {"another method", Request("DELETE", "/u/"), {405}},
        {"a path of nobody's", Request("GET", "/../../etc/passwd"), {400, 404}},
        {"not HTTP at all", QByteArray("\x01\x02\x03 nonsense\r\n\r\n"), {0, 400, 505}},
    };
    for (const auto &c : cases) {
        const THttpAnswer a = RawHttp(svc.Port(), c.Request);
        EXPECT_TRUE(c.Status.contains(a.Status)) << c.Name << ": " << a.Status << " " << a.Head.left(200).constData();
        // A refused request must not send the visitor on, whatever its status is.
        EXPECT_TRUE(a.Header("Location").isEmpty()) << c.Name << ": redirected";
        // Pinging after each case ties a service that went down to the request that did it; ASSERT
        // ends the test there, since the later cases would fail for the same reason.
        ASSERT_EQ(svc.Get("/u/?ping").Status, 200) << "down after: " << c.Name;
    }
    EXPECT_EQ(svc.Get(good).Status, 302);
    // Rows commit in the order they were queued. Once the good click is visible, an event from an
    // earlier refused request would be visible too, so the count of 1 below is conclusive.
    ASSERT_TRUE(WaitForRows(svc, 't', 1));
    // None of the refused requests left an event behind: only the good click.
    const QJsonArray rows = RawRows(svc, 't', kSecret);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].toObject().value("kind").toString(), "click");
    EXPECT_TRUE(RawRows(svc, 'u', kSecret).isEmpty());
    EXPECT_TRUE(svc.Running());
}

TEST(Service, LimitsHoldAgainstSlowCrowdedAndGuessingClients) {
    // The limits are set low so that a few requests reach them within seconds. The wrong secrets
    // come late because they block collecting, and no step after them collects.
    TServiceProcess svc({"--timeout", "1", "--max-connections", "4", "--collect-failures", "3",
                         "--unsubscribes-per-minute", "2"});
    ASSERT_TRUE(svc.Running()) << svc.Error().toStdString();

    // A client that sends half a request line is dropped after the time-out.
    QTcpSocket slow;
    slow.connectToHost("127.0.0.1", svc.Port());
    ASSERT_TRUE(slow.waitForConnected(3000));
    // There is no line end, so the service keeps waiting for the rest of the request line.
    slow.write("GET /u/?pi");
    slow.waitForBytesWritten(1000);
    QElapsedTimer t;
    // The loop below needs no event loop: waitForReadyRead() drives the socket and lets state()
    // notice the close. It gives up after 6 seconds, while the check asks for less than 5, so a
    // connection that stays open fails clearly against the time-out of 1 second.
    t.start();
    while (slow.state() == QAbstractSocket::ConnectedState && t.elapsed() < 6000) slow.waitForReadyRead(200);
    EXPECT_NE(slow.state(), QAbstractSocket::ConnectedState);
    EXPECT_LT(t.elapsed(), 5000);

    // Past the connection cap new connections get nothing; once the crowd
    // goes, the service answers again.
    {
        // The vector keeps the sockets open until the block ends; destroying them is what makes
        // the crowd leave.
        std::vector<std::unique_ptr<QTcpSocket>> crowd;
        for (int i = 0; i < 12; ++i) {
            crowd.push_back(std::make_unique<QTcpSocket>());
            crowd.back()->connectToHost("127.0.0.1", svc.Port());
            // The result is not checked: with 12 connections against a cap of 4, some of them may
            // be closed at once.
            crowd.back()->waitForConnected(2000);
        }
        // The wait is 300 ms instead of the usual 5000, to stay below the 1 second time-out set
        // above.
        EXPECT_EQ(RawHttp(svc.Port(), Request("GET", "/u/?ping"), 300).Status, 0);
    }
    // Gives the service a moment to notice the closed connections and free their places.
    QThread::msleep(200);
    EXPECT_EQ(svc.Get("/u/?ping").Status, 200);

    // Guessing secrets: three wrong ones, then even a good one must wait.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(svc.Post("/u/collect.php", "secret=0&since=0").Status, 403);
    // The secret has the right form and would be accepted otherwise; 429 shows that the failures
    // before it decide.
    EXPECT_EQ(svc.Post("/u/collect.php", "secret=" + kSecret.toUtf8() + "&since=0").Status, 429);

    // Unsubscribe POSTs from one address: two a minute here.
    const QByteArray unsub = Target(UnsubscribeUrl(svc.Root() + "u/", InstallIdFromSecret(kSecret), Token(1)));
    // The same link is used three times, so the limit is seen to count requests and not different
    // tokens: two pass and the third gets 429.
    EXPECT_EQ(svc.Post(unsub, "List-Unsubscribe=One-Click").Status, 200);
    EXPECT_EQ(svc.Post(unsub, "List-Unsubscribe=One-Click").Status, 200);
    const THttpAnswer limited = svc.Post(unsub, "List-Unsubscribe=One-Click");
    EXPECT_EQ(limited.Status, 429);
    EXPECT_FALSE(limited.Header("Retry-After").isEmpty());
    EXPECT_TRUE(svc.Running());
}

// An unsubscribe is answered only once it is on disk, so a crash right after
// the answers loses none. Opens are answered before their commit: a stop
// (what systemd and an upgrade do) writes every one of them first.
TEST(Service, AcknowledgedUnsubscribesSurviveACrashAndOpensARestart) {
    // All 300 unsubscribes come from one address, so the limit per minute has to lie above that.
    TServiceProcess svc({"--unsubscribes-per-minute", "1000"});
    ASSERT_TRUE(svc.Running()) << svc.Error().toStdString();
    const QString install = InstallIdFromSecret(kSecret);
    const QString unsubBase = svc.Root() + "u/";
    // Six threads count here; the totals are checked in the test's own thread after they have
    // joined.
    std::atomic<int> unsubscribed{0}, opened{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 6; ++c)
        clients.emplace_back([&, c] {
            for (int i = 0; i < 50; ++i) {
                // Client c uses the numbers c * 100 to c * 100 + 49, so client 5 has 500 to 549
                // and no two clients share a token.
                const QByteArray unsub = Target(UnsubscribeUrl(unsubBase, install, Token(c * 100 + i)));
                if (RawHttp(svc.Port(), Request("POST", unsub, "List-Unsubscribe=One-Click")).Status == 200)
                    ++unsubscribed;
                if (RawHttp(svc.Port(), Request("GET", PixelTarget(install, Token(c * 100 + i)))).Status == 200) ++opened;
            }
        });
    // Joining before the kill means that every answer counted here arrived before the crash.
    for (auto &t : clients) t.join();
    EXPECT_EQ(unsubscribed.load(), 300);
    EXPECT_EQ(opened.load(), 300);
    svc.Kill();
    ASSERT_TRUE(svc.Start()) << svc.Error().toStdString(); // the same port and folder
    // Exactly 300: none lost, and none stored twice. The opens are not checked after the crash,
    // because they were answered before their commit.
    EXPECT_EQ(AllTokens(svc, 'u').size(), 300);

    QStringList later;
    for (int i = 0; i < 300; ++i) {
        // Numbers from 1000 up can't meet the ones used before the crash, which end at 549.
        later << Token(1000 + i);
        ASSERT_EQ(svc.Get(PixelTarget(install, later.last())).Status, 200);
    }
    // There is deliberately no WaitForRows() before this: rows that are still queued are what the
    // stop has to write.
    ASSERT_EQ(svc.Stop(), 0);
    ASSERT_TRUE(svc.Start()) << svc.Error().toStdString();
    const QStringList kept = AllTokens(svc, 't');
    // Looks up each token instead of comparing sizes, since opens from before the crash may be
    // among the rows as well.
    for (const QString &t : later) EXPECT_TRUE(kept.contains(t)) << "an answered open was lost at a stop: " << t.toStdString();
}
