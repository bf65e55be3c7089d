// The libcurl adapter against the scripted fake on 127.0.0.1: what goes out,
// which answers are results, and which failures are told apart.
#include "platform/HttpClient.h"
#include "support/Certs.h"
#include "support/servers/fake_providers.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <netinet/in.h>

using namespace qvnt;
using qvnt::test::Json;
using qvnt::test::TFakeProviders;

namespace {

// Runs THttpClient against a local server that answers by a script and records each request, so a
// test can check both what the client returned and what really went over the wire. An HTTP status
// of any kind counts as an answer with hfNone, while Status 0 with a failure kind means that none
// came. Most tests build a script, start the fake, make sure it is up and only then send. The CA
// bundle is global state, which the certificate test sets for each case and resets at its end.
Json Script(Json entries) { return Json{{"script", std::move(entries)}}; }

// A port on which nothing listens: bound, then closed again.
int ClosedPort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so the port is 0 and the system picks a free one; getsockname then tells which.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

} // namespace

TEST(HttpClient, EveryStatusIsAnAnswerAndRedirectsAreNotFollowed) {
    TFakeProviders fake(Script({
        {{"path", "/moved"}, {"status", 302}, {"headers", {{"Location", "/target"}}}, {"body", "see target"}},
        {{"path", "/missing"}, {"status", 404}, {"body", "no such thing"}},
        {{"path", "/broken"}, {"status", 503}, {"body", "down"}, {"headers", {{"Retry-After", "7"}}}},
    }));
    ASSERT_TRUE(fake.Ok());
    THttpClient client;
    struct Case { const char *path; int status; const char *body; };
    for (const Case &c : {Case{"/moved", 302, "see target"}, Case{"/missing", 404, "no such thing"},
                          Case{"/broken", 503, "down"}}) {
        SCOPED_TRACE(c.path);
        const THttpResponse r = client.Get(fake.Base() + c.path, {});
        EXPECT_EQ(r.Failure, THttpFailure::hfNone);
        EXPECT_EQ(r.Status, c.status);
        EXPECT_EQ(r.Body, QByteArray(c.body));
    }
    // The names are asked for in another case than the server sent them, since header names do not
    // depend on case.
    EXPECT_EQ(client.Get(fake.Base() + "/moved", {}).Header("location"), QByteArray("/target"));
    EXPECT_EQ(client.Get(fake.Base() + "/broken", {}).Header("RETRY-AFTER"), QByteArray("7"));
    // The client's answer alone could not prove this, so the server's own record is searched for
    // the redirect's target.
    for (const Json &req : fake.Requests())
        EXPECT_NE(req["path"], "/target") << "a redirect was followed";
}

TEST(HttpClient, SendsMethodHeadersAndBodyAsGiven) {
    TFakeProviders fake(Script({{{"path_re", "^/echo"}, {"status", 200}, {"body", "ok"}}}));
    ASSERT_TRUE(fake.Ok());
    THttpClient client;
    client.SetUserAgent("Quorvant/2.0");
    // Large enough not to go out in a single write, and with a two-byte UTF-8 character, so
    // cutting or recoding the body would show in the comparison below.
    const QByteArray body = QByteArray("{\"b\":1,\"a\":\"\xC3\xBC\"}") + QByteArray(300000, 'x');
    const THttpResponse r = client.Post(fake.Base() + "/echo?x=1&y=two",
                                        {{"Content-Type", "application/json"}, {"X-Token", "t1"}}, body);
    ASSERT_EQ(r.Status, 200);
    const Json req = fake.Last();
    EXPECT_EQ(req["method"], "POST");
    EXPECT_EQ(req["raw_query"], "x=1&y=two");
    EXPECT_EQ(TFakeProviders::Header(req, "User-Agent"), "Quorvant/2.0");
    EXPECT_EQ(TFakeProviders::Header(req, "X-Token"), "t1");
    EXPECT_EQ(TFakeProviders::Header(req, "Content-Type"), "application/json");
    // libcurl can add "Expect: 100-continue" to a large POST by itself and then wait for the
    // server's go-ahead. The header must not be there.
    EXPECT_EQ(TFakeProviders::Header(req, "Expect"), "");
    EXPECT_EQ(req["body"].get<std::string>(), body.toStdString());

    // Sent with the same client after the POST, so a method or body left over from that request
    // would show up here.
    ASSERT_EQ(client.Get(fake.Base() + "/echo", {{"Accept", "application/json"}}).Status, 200);
    EXPECT_EQ(fake.Last()["method"], "GET");
    EXPECT_EQ(fake.Last()["body"], "");
}

TEST(HttpClient, MultipartFormKeepsPartsInOrderWithFileNamesAndTypes) {
    TFakeProviders fake(Script({{{"path", "/form"}, {"status", 200}, {"body", "ok"}}}));
    ASSERT_TRUE(fake.Ok());
    THttpForm form;
    // Quotes, comma and angle brackets must arrive unchanged inside the field's value.
    form.AddField("from", "\"Smith, John\" <j@example.com>");
    form.AddField("html", "<p>\xC3\xBC</p>");
    // The length is given because the data contains zero bytes: 8 bytes of PNG signature, 2 zeros
    // and 6 letters make 16. Without it the array would end at the first zero.
    const QByteArray png("\x89PNG\r\n\x1a\n\0\0binary", 16);
    form.AddFile("inline", png, "IMAGE1.png", "image/png");
    form.AddField("h:X-QVR-Campaign", "7");
    THttpClient client;
    ASSERT_EQ(client.PostForm(fake.Base() + "/form", {}, form).Status, 200);
    const Json parts = fake.Last()["form"];
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[0]["name"], "from");
    EXPECT_EQ(parts[0]["value"], "\"Smith, John\" <j@example.com>");
    EXPECT_EQ(parts[1]["value"], "<p>\xC3\xBC</p>");
    EXPECT_EQ(parts[2]["name"], "inline");
    EXPECT_EQ(parts[2]["filename"], "IMAGE1.png");
    EXPECT_EQ(parts[2]["content_type"], "image/png");
    EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromStdString(parts[2]["data_b64"])), png);
    EXPECT_EQ(parts[3]["name"], "h:X-QVR-Campaign");
}

// The dividing line is whether a status was received. Before it, the request failed; after it, the
// answer stands even if the body is incomplete.
TEST(HttpClient, NoAnswerIsAFailureButACutBodyKeepsItsStatus) {
    TFakeProviders fake(Script({
        {{"path", "/slow"}, {"delay_s", 3}, {"status", 200}, {"body", "late"}},
        {{"path", "/drop"}, {"drop", "before_status"}},
        {{"path", "/cut"}, {"status", 200}, {"body", "0123456789abcdefghij"}, {"drop", "mid_body"}},
    }));
    ASSERT_TRUE(fake.Ok());
    THttpClient client;
    // One second against the script's delay of three, so /slow must run into the timeout.
    client.SetResponseTimeoutMs(1000);
    client.SetConnectTimeoutMs(3000);

    const THttpResponse slow = client.Get(fake.Base() + "/slow", {});
    EXPECT_EQ(slow.Status, 0);
    EXPECT_EQ(slow.Failure, THttpFailure::hfOther);
    EXPECT_FALSE(slow.FailureText.isEmpty());

    const THttpResponse dropped = client.Get(fake.Base() + "/drop", {});
    EXPECT_EQ(dropped.Status, 0);
    EXPECT_EQ(dropped.Failure, THttpFailure::hfOther);

    // The service answered 200 before the line broke: that is an answer, not
    // a reason to send the message a second time.
    const THttpResponse cut = client.Get(fake.Base() + "/cut", {});
    EXPECT_EQ(cut.Failure, THttpFailure::hfNone);
    EXPECT_EQ(cut.Status, 200);
    // The flag tells the caller that the body is incomplete, as neither the status nor Failure
    // shows it.
    EXPECT_TRUE(cut.BodyCut);

    const THttpResponse refused = client.Get(QStringLiteral("http://127.0.0.1:%1/").arg(ClosedPort()), {});
    EXPECT_EQ(refused.Status, 0);
    EXPECT_EQ(refused.Failure, THttpFailure::hfOther);

    // The .invalid domain is reserved and never resolves, so this fails at the name lookup, before
    // any connection.
    const THttpResponse unknown = client.Get("https://no-such-host.invalid/v3/scopes", {});
    EXPECT_EQ(unknown.Status, 0);
    EXPECT_EQ(unknown.Failure, THttpFailure::hfOther);
}

TEST(HttpClient, CertificatesAreVerified) {
    const qvnt::test::TTestCerts &certs = qvnt::test::TestCerts();
    const Json script = Script({{{"path", "/tls"}, {"status", 200}, {"body", "secret"}}});
    struct Case { QString cert, key; bool trustCa; THttpFailure failure; };
    const Case cases[] = {
        // Nobody vouches for it.
        {certs.SelfSignedCert, certs.SelfSignedKey, true, THttpFailure::hfCertificate},
        // Issued for 127.0.0.1 by a CA this computer does not know.
        {certs.LeafChain, certs.LeafKey, false, THttpFailure::hfCertificate},
        // Trusted CA, but issued for another name.
        {certs.WrongNameChain, certs.WrongNameKey, true, THttpFailure::hfCertificate},
        {certs.LeafChain, certs.LeafKey, true, THttpFailure::hfNone},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cert.toStdString());
        TFakeProviders fake(script, c.cert, c.key);
        ASSERT_TRUE(fake.Ok());
        fake.SetTls(true);
        // Set before the client is created and again for each case, because the setting outlives
        // the client.
        SetHttpCaBundleForTests(c.trustCa ? certs.CaCert : QString());
        THttpClient client;
        const THttpResponse r = client.Get(fake.Base() + "/tls", {});
        EXPECT_EQ(r.Failure, c.failure) << r.FailureText.toStdString();
        // A refused certificate ends the exchange before any HTTP answer, so neither a status nor
        // a byte of the body may get through.
        EXPECT_EQ(r.Status, c.failure == THttpFailure::hfNone ? 200 : 0);
        EXPECT_EQ(r.Body, c.failure == THttpFailure::hfNone ? QByteArray("secret") : QByteArray());
    }
    // Puts the global setting back for the tests that follow.
    SetHttpCaBundleForTests({});
}

TEST(HttpClient, KeepsItsConnectionUntilClosed) {
    TFakeProviders fake(Script({{{"path", "/k"}, {"status", 200}, {"body", "ok"}}}));
    ASSERT_TRUE(fake.Ok());
    THttpClient client;
    for (int i = 0; i < 3; ++i) {
        // Closes the connection before the third request only, so the first two must share one and
        // the third needs a new one.
        if (i == 2)
            client.CloseConnections();
        ASSERT_EQ(client.Get(fake.Base() + "/k", {}).Status, 200);
    }
    const auto requests = fake.Requests();
    // The client's port as the server sees it identifies the connection: the same port means it
    // was reused.
    EXPECT_EQ(requests[0]["peer_port"], requests[1]["peer_port"]);
    EXPECT_NE(requests[1]["peer_port"], requests[2]["peer_port"]);
}

TEST(HttpClient, UrlHost) {
    struct Case { const char *url; const char *host; };
    for (const Case &c : {Case{"https://api.sendgrid.com/v3/mail/send", "api.sendgrid.com"},
                          Case{"http://127.0.0.1:8080/us/v3", "127.0.0.1"},
                          Case{"https://[::1]:443/x", "::1"},
                          Case{"https://user:pw@host.example/x?a=b", "host.example"},
                          Case{"not a url", ""}, Case{"", ""}}) {
        EXPECT_EQ(HttpUrlHost(c.url), QString(c.host)) << c.url;
    }
}
