// A tracked campaign from send to report with every piece real: qvnt_sender
// sends 50 mails into the SMTP test server with links to a real
// qvnt_service; the test reads the mails as their recipients would, opens,
// clicks and unsubscribes; then the window's "Check now" path and the
// sender's own background check collect it all, once.
#include "ServiceProcess.h"
#include "content/Unsubscribe.h"
#include "deliverability/Returns.h"
#include "platform/SenderLink.h"
#include "platform/SettingsStore.h"
#include "store/Campaigns.h"
#include "store/ContactLists.h"
#include "store/Contacts.h"
#include "store/DbTurn.h"
#include "store/ReportQueries.h"
#include "store/SendJobs.h"
#include "store/SendingAccounts.h"
#include "store/Settings.h"
#include "store/SuppressionStore.h"
#include "support/TestData.h"
#include "support/servers/smtp_server.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace qvnt;
using namespace qvnt::test;

namespace {

// Where the clicked links lead: records each request line as it came.
class TLandingServer {
public:
    TLandingServer() {
        FSocket = ::socket(AF_INET, SOCK_STREAM, 0);
        // The port stays 0, so the system picks a free one at bind; getsockname() then reads back
        // which one it was.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(FSocket, reinterpret_cast<sockaddr *>(&a), len);
        ::listen(FSocket, 64);
        ::getsockname(FSocket, reinterpret_cast<sockaddr *>(&a), &len);
        FPort = ntohs(a.sin_port);
        // Started in the body, after the members are built, because the thread uses FLock and
        // FLines, which are declared after FThread.
        FThread = std::thread([this] {
            for (;;) {
                const int c = ::accept(FSocket, nullptr, nullptr);
                // Accept fails once the destructor has shut the socket down, and that is how the
                // thread ends.
                if (c < 0) return;
                QByteArray got;
                char buf[4096];
                // Reads up to the blank line that ends the headers, which may take several reads.
                // A client that closes early ends the loop too.
                while (!got.contains("\r\n\r\n")) {
                    const ssize_t n = ::read(c, buf, sizeof buf);
                    if (n <= 0) break;
                    got.append(buf, int(n));
                }
                const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
                // The -1 leaves out the string's closing zero byte, which would otherwise go
                // beyond the Content-Length of 2.
                [[maybe_unused]] ssize_t w = ::write(c, reply, sizeof reply - 1);
                ::close(c);
                std::lock_guard lock(FLock);
                FLines << got.left(got.indexOf("\r\n"));
            }
        });
    }
    // The shutdown wakes the thread from its blocking accept, so the join can return. Without the
    // join, destroying a running std::thread would end the whole program.
    ~TLandingServer() {
        ::shutdown(FSocket, SHUT_RDWR);
        ::close(FSocket);
        FThread.join();
    }
    quint16 Port() const { return FPort; }
    // Returns a copy made under the lock, so the caller can go through it while the thread goes on
    // adding.
    QList<QByteArray> Lines() {
        std::lock_guard lock(FLock);
        return FLines;
    }

private:
    int FSocket = -1;
    quint16 FPort = 0;
    std::thread FThread;
    // Guards FLines, which the server's thread appends to and the test's thread copies.
    std::mutex FLock;
    QList<QByteArray> FLines;
};

// Soft line breaks go first, so that a link split over two lines is whole again before its escapes
// are read. The other way round, "=3D" at a line's end would decode to "=" and be taken for a soft
// break. For example, "id=3D7" becomes "id=7". An equals sign without two hex digits after it is
// copied as it stands.
QByteArray QuotedPrintableDecoded(QByteArray s) {
    s.replace("=\r\n", "");
    QByteArray out;
    for (int i = 0; i < s.size(); ++i) {
        if (s[i] == '=' && i + 2 < s.size()) {
            bool ok = false;
            const int v = s.mid(i + 1, 2).toInt(&ok, 16);
            if (ok) {
                out += char(v);
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

// What a recipient's mail program finds in one message.
struct TReceived {
    QString To;
    QByteArray Pixel, Click1, Click2, Unsubscribe; // request targets on the service
};

// An empty url gives an empty target, so a link that Read() did not find can be recognised by
// isEmpty().
QByteArray TargetOf(const QByteArray &url) {
    const int at = url.indexOf('/', url.indexOf("//") + 2);
    return url.mid(at);
}

TReceived Read(const TSmtpMail &m) {
    TReceived r;
    r.To = m.RcptTos.value(0).toLower();
    QByteArray headers = m.Data.left(m.Data.indexOf("\r\n\r\n"));
    // Long headers are folded onto lines that begin with a space or a tab. Unfolding them puts the
    // List-Unsubscribe address on the line where the pattern looks for it.
    headers.replace("\r\n ", " ").replace("\r\n\t", " ");
    const QRegularExpression lu("^List-Unsubscribe: <([^>]+)>", QRegularExpression::MultilineOption);
    r.Unsubscribe = TargetOf(lu.match(QString::fromUtf8(headers)).captured(1).toUtf8());
    // The whole message is decoded, headers included; the patterns below are narrow enough to find
    // the links in it.
    const QByteArray body = QuotedPrintableDecoded(m.Data);
    const QRegularExpression src("src=\"(http://[^\"]+/t/o\\.php\\?[^\"]+)\"");
    // The address stands in an HTML attribute, where & is written as &amp;. A mail program undoes
    // that before it sends the request, so it is done here too.
    r.Pixel = TargetOf(src.match(QString::fromUtf8(body)).captured(1).toUtf8().replace("&amp;", "&"));
    const QRegularExpression href("href=\"(http://[^\"]+/t/c\\.php\\?[^\"]+)\"");
    auto it = href.globalMatch(QString::fromUtf8(body));
    QList<QByteArray> clicks;
    while (it.hasNext()) clicks << TargetOf(it.next().captured(1).toUtf8().replace("&amp;", "&"));
    // Matches come in the order of the text, so Click1 is the template's first link and Click2 the
    // offer. value() gives an empty target when a link is missing, where an index would be out of
    // range.
    r.Click1 = clicks.value(0);
    r.Click2 = clicks.value(1);
    return r;
}

// Returns without waiting for the start; the caller waits for what the sender does. The caller
// also owns the process, and QProcess kills one that is still running when it is destroyed.
std::unique_ptr<QProcess> StartSender(int inboundMs = 0) {
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QVNT_SENDER_IDLE_MS", "300");
    // With 0 the variable is not set here, which leaves the sender to its usual timing.
    if (inboundMs > 0) env.insert("QVNT_SENDER_INBOUND_MS", QString::number(inboundMs));
    // Without these variables the sender has no display to connect to, so it has to run without
    // one.
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) env.remove(name);
    p->setProcessEnvironment(env);
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p->start(BinDir() + "/qvnt_sender");
    return p;
}

// The statement must contain :c for the campaign, and its first column is the number returned.
int Count(const char *sql, int campaign) {
    TDbTurn turn;
    auto q = turn.Query(QString::fromLatin1(sql));
    q.Bind("c", campaign);
    q.Next();
    return q.Int(0);
}

} // namespace

// Each group of mails by index does one thing: 0 to 19 open, 20 to 29 click, 30 to 34 unsubscribe,
// and 40 sends a changed link. The groups don't overlap, so each total below can be traced to one
// group.
TEST(ServiceEndToEnd, ATrackedCampaignsOpensClicksAndUnsubscribesComeBackOnce) {
    TTestData data;
    data.OpenDatabase();
    TSmtpTestServer smtp(QJsonObject{});
    ASSERT_TRUE(smtp.Running()) << smtp.Error().toStdString();
    TServiceProcess svc;
    ASSERT_TRUE(svc.Running()) << svc.Error().toStdString();
    TLandingServer landing;

    // What the window writes when the service address is saved.
    TQVNTSettings s;
    // Loaded first, so that saving changes the fields set here and writes the others back as they
    // were.
    s.LoadSettings();
    s.SMTPFromEmail = "news@sender.test";
    s.CompanyName = "Example Ltd";
    s.CompanyAddress = "1 Main Street, Springfield";
    s.UnsubService = true;
    // One secret serves both the unsubscribe and the tracking side; the registration check further
    // down derives the install id from it.
    s.UnsubSecret = NewUnsubSecret();
    s.SaveSettings();
    // These can be written only now, because the service's port is known only once it is running.
    TSettingsStore().Put({{"UnsubServiceURL", svc.Root() + "u/"}, {"TrackServiceURL", svc.Root() + "t/"}});

    TSendingAccount a;
    a.AccountName = "Loopback";
    a.Provider = "smtp";
    a.IsDefault = true;
    a.ServerHost = "127.0.0.1";
    a.ServerPort = smtp.PlainPort();
    a.ServerTlsMode = 0;
    SaveSendingAccount(a);
    const QString list = CreateContactList("People", {"Email"});
    SetListEmailColumn(list, "Email");
    for (int i = 0; i < 50; ++i) InsertContact(list, {QStringLiteral("p%1@example.test").arg(i, 2, 10, QLatin1Char('0'))});
    // The landing link carries what a link may: a query, escapes, a fragment.
    const QString landingUrl = QStringLiteral("http://127.0.0.1:%1/offer?id=7&amp;ref=mail%20x&amp;q=%C3%A9#top").arg(landing.Port());
    // Link 1 is a plain address and link 2 the landing server's. Its & is written as &amp; because
    // it goes into an attribute. arg() fills only the lowest-numbered marker, %1, so the %20 in
    // the address stays as it is.
    const QString file = data.WriteFile("data/Templates/news.htm",
                                        ("<html><body><p>News</p><a href=\"https://example.test/a\">a</a> <a href=\"" +
                                         landingUrl + "\">offer</a></body></html>").toUtf8());
    TCampaign camp;
    camp.CampaignName = "News";
    camp.CampaignActive = true;
    camp.HTMLEmail = {file, "News", ""};
    camp.ContactListIDs = {list};
    camp.Track = true;
    const int campaign = InsertCampaign(camp);
    const int job = EnqueueSendJob(kJobCampaign, campaign, {}, {}, {}, false, {});

    // The test holds the application's instance lock while the sender works and gives it up before
    // waiting for the sender to exit. The second run further down keeps the same order.
    ASSERT_EQ(CreateInstanceLock(kAppInstance), TInstanceResult::irCreated);
    auto sender = StartSender();
    // This ends when the job is no longer active, whether it worked or failed. The status is
    // checked separately, so that a failure shows the job's error and the log.
    ASSERT_TRUE(WaitUntil([&] {
        TSendJob j;
        return GetSendJob(job, j) && !j.IsActive();
    }, 60000));
    ReleaseInstanceLock(kAppInstance);
    ASSERT_TRUE(sender->waitForFinished(30000));
    TSendJob j;
    ASSERT_TRUE(GetSendJob(job, j));
    ASSERT_EQ(j.Status, kJobDone) << j.Error.toStdString() << "\n" << data.LogText().toStdString();
    // The sender is another process and has changed the stored settings meanwhile, so the copy in
    // s is out of date.
    s.LoadSettings();
    EXPECT_EQ(s.TrackRegistered, InstallIdFromSecret(s.UnsubSecret)) << "the first tracked run did not register";
    EXPECT_FALSE(data.LogText().contains("goes out untracked"));

    QList<TReceived> mails;
    for (const TSmtpMail &m : smtp.Mails()) mails << Read(m);
    ASSERT_EQ(mails.size(), 50);
    for (const TReceived &r : mails) {
        // An empty field means that Read() did not find the link; sending it would test nothing.
        ASSERT_FALSE(r.Pixel.isEmpty() || r.Click2.isEmpty() || r.Unsubscribe.isEmpty()) << r.To.toStdString();
        EXPECT_FALSE(r.Pixel.contains(r.To.toUtf8())) << "an address went to the service";
    }

    // 20 open; then the service is restarted (an upgrade) on its address.
    for (int i = 0; i < 20; ++i) ASSERT_EQ(svc.Get(mails[i].Pixel).Status, 200);
    // There is no wait for the rows: the stop must write the 20 opens itself. Start() takes the
    // same port again, which the links in the delivered mails depend on.
    ASSERT_EQ(svc.Stop(), 0);
    ASSERT_TRUE(svc.Start()) << svc.Error().toStdString();

    // 10 click the offer: each lands on the very address the message had.
    const QByteArray original = QByteArray("/offer?id=7&ref=mail%20x&q=%C3%A9#top");
    for (int i = 20; i < 30; ++i) {
        const THttpAnswer a = svc.Get(mails[i].Click2);
        ASSERT_EQ(a.Status, 302);
        const QByteArray location = a.Header("Location");
        EXPECT_EQ(location, QStringLiteral("http://127.0.0.1:%1").arg(landing.Port()).toUtf8() + original);
        // A browser keeps the fragment to itself, so it is cut off before the request. That is why
        // Location has "#top" and the landing server's lines don't.
        RawHttp(landing.Port(), Request("GET", TargetOf(location).left(TargetOf(location).indexOf('#'))));
    }
    const QList<QByteArray> landed = landing.Lines();
    ASSERT_EQ(landed.size(), 10);
    for (const QByteArray &line : landed) EXPECT_EQ(line, "GET /offer?id=7&ref=mail%20x&q=%C3%A9 HTTP/1.1");

    // 3 one-click unsubscribes from the mail program, 2 through the page.
    for (int i = 30; i < 33; ++i) EXPECT_EQ(svc.Post(mails[i].Unsubscribe, "List-Unsubscribe=One-Click").Status, 200);
    // Confirming through the page sends "confirm=1", which is later recorded as "Unsubscribe link"
    // and not as a one-click unsubscribe.
    for (int i = 33; i < 35; ++i) {
        const THttpAnswer page = svc.Get(mails[i].Unsubscribe);
        ASSERT_EQ(page.Status, 200);
        ASSERT_TRUE(page.Body.contains("name=\"confirm\""));
        EXPECT_EQ(svc.Post(mails[i].Unsubscribe, "confirm=1").Status, 200);
    }
    // A changed click link: refused, sent nowhere.
    QByteArray tampered = mails[40].Click2;
    // Only the link number changes, from 2 to 1, while the signature stays, so the 403 shows that
    // the number is signed too. If the text were not found, the link would stay valid and the
    // check for 403 would fail.
    tampered.replace("&n=2&", "&n=1&");
    const THttpAnswer refused = svc.Get(tampered);
    EXPECT_EQ(refused.Status, 403);
    EXPECT_TRUE(refused.Header("Location").isEmpty());

    // The window's "Check now".
    const TInboundResult first = RunInboundCheck(true);
    EXPECT_TRUE(first.Changed) << first.Summary.toStdString();
    // 20 opens and 10 clicks. The unsubscribes are not in this number, nor is the refused click.
    EXPECT_EQ(first.Tracked, 30) << first.Summary.toStdString();
    const TCampaignCounts counts = GetCampaignCounts(campaign);
    // Stored open events stay at 20; the 30 below counts the 10 who clicked without loading the
    // picture as well.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM qvnt_track_events WHERE campaign_id = :c AND kind = 'open'", campaign), 20);
    EXPECT_EQ(counts.Opened, 30); // whoever clicked opened it too
    EXPECT_EQ(counts.Clicked, 10);
    EXPECT_EQ(counts.Unsubscribed, 5);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM qvnt_track_events WHERE campaign_id = :c AND kind = 'click' AND link_no = 2", campaign), 10);
    // The link is stored once for the campaign and not once for each of the 50 mails, and with a
    // plain & instead of &amp;.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM qvnt_track_links WHERE campaign_id = :c AND link_no = 2 AND url LIKE '%/offer?id=7&ref=%'", campaign), 1);
    QStringList suppressed;
    for (const TSuppressEntry &e : GetSuppressionEntries()) suppressed << e.Address.toLower() + " " + e.Detail;
    suppressed.sort();
    QStringList expected;
    // 30 to 32 used one-click and 33 and 34 the page, so the detail changes at 33.
    for (int i = 30; i < 35; ++i) expected << mails[i].To + (i < 33 ? " One-click unsubscribe" : " Unsubscribe link");
    expected.sort();
    EXPECT_EQ(suppressed, expected);

    // The sender's own background check finds nothing new.
    ASSERT_EQ(CreateInstanceLock(kAppInstance), TInstanceResult::irCreated);
    // The log may already hold such lines from earlier checks, so the wait below is for one more
    // than there are now.
    const int before = int(data.LogText().count("Tracking collection: "));
    auto again = StartSender(300);
    EXPECT_TRUE(WaitUntil([&] { return data.LogText().count("Tracking collection: ") > before; }, 20000));
    ReleaseInstanceLock(kAppInstance);
    ASSERT_TRUE(again->waitForFinished(30000));
    // Read after the sender has exited, so its last lines are in. lastIndexOf() picks the newest
    // collection and not an earlier one.
    const QString log = data.LogText();
    EXPECT_TRUE(log.mid(log.lastIndexOf("Tracking collection: ")).startsWith("Tracking collection: No new opens or clicks."));
    EXPECT_TRUE(log.mid(log.lastIndexOf("Unsubscribe collection: ")).startsWith("Unsubscribe collection: No new unsubscribes."));
    const TCampaignCounts after = GetCampaignCounts(campaign);
    // Still 20 opens and 10 clicks; rows collected a second time would raise this number.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM qvnt_track_events WHERE campaign_id = :c", campaign), 30);
    EXPECT_EQ(after.Opened, 30);
    EXPECT_EQ(after.Clicked, 10);
    EXPECT_EQ(after.Unsubscribed, 5);
    EXPECT_EQ(GetSuppressionEntries().size(), 5);
}
