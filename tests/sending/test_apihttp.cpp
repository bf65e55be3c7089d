// The request layer the three sending services share: how answers and
// failures become TApiResponse, and the small header and URL helpers.
#include "sending/ApiHttp.h"
#include "support/Certs.h"
#include "support/TestData.h"
#include "support/servers/fake_providers.h"

#include <gtest/gtest.h>

using namespace qvnt;
using qvnt::test::Json;
using qvnt::test::TFakeProviders;

TEST(ApiHttp, RetryDelayTable) {
    const qint64 now = 1700000000;
    struct Case { const char *retryAfter; QString reset; qint32 ms; };
    const Case cases[] = {
        {"120", "", 120000},
        {" 60 ", "", 60000},
        {"899", "", 899000},
        {"900", "", 900000},
        {"3600", "", 900000},
        {"99999999999999999999", "", 0}, // not a 64-bit number, and no reset
        {"0", QString::number(now + 30), 30000},
        {"", QString::number(now + 30), 30000},
        {"Wed, 21 Oct 2015 07:28:00 GMT", QString::number(now + 10), 10000},
        {"-5", QString::number(now + 10), 10000},
        {"", QString::number(now - 5), 0},
        {"", QString::number(now), 0},
        {"", QString::number(now + 100000), 900000},
        {"soon", "later", 0},
        {"", "", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(RetryDelayMs(c.retryAfter, c.reset, now), c.ms) << c.retryAfter << " / " << c.reset.toStdString();
}

TEST(ApiHttp, EncodePathSegmentTable) {
    struct Case { QString in; const char *out; };
    const Case cases[] = {
        {"broadcast", "broadcast"},
        {"my stream", "my%20stream"},
        {QString::fromUtf8("\xC3\xBC"), "%C3%BC"},
        {"%41", "%2541"},
        {"a/b?c&d=e", "a/b?c&d=e"},
        {"\"#'<>", "%22%23%27%3C%3E"},
        {"!~", "!~"},
        {QString(QChar(0x7f)) + "\t", "%7F%09"},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(EncodePathSegment(c.in), QString(c.out)) << c.in.toStdString();
}

TEST(ApiHttp, BasicAuthorization) {
    EXPECT_EQ(BasicAuthorization("api", "key-1"), "Basic YXBpOmtleS0x");
    // UTF-8 bytes, and a long value still on one line.
    EXPECT_EQ(BasicAuthorization("api", QString::fromUtf8("\xC3\xBC")), "Basic YXBpOsO8");
    EXPECT_FALSE(BasicAuthorization("api", QString(200, 'k')).contains('\n'));
}

TEST(ApiHttp, AnswersAndFailuresBecomeOneRecord) {
    TFakeProviders fake(Json{{"script",
                          {{{"path", "/busy"}, {"status", 429}, {"body", "slow down"}, {"headers", {{"Retry-After", "60"}}}},
                           {{"path", "/reset"}, {"status", 503}, {"body", "later"}, {"reset_in_s", 30}},
                           {{"path", "/gone"}, {"status", 404}, {"body", "{\"message\":\"x\"}"}},
                           {{"path", "/odd"}, {"status", 202}, {"body", "ok"}},
                           {{"path", "/cut"}, {"status", 200}, {"body", "0123456789abcdef"}, {"drop", "mid_body"}}}}});
    ASSERT_TRUE(fake.Ok());
    TApiClient client = NewApiClient();
    EXPECT_EQ(client->ConnectTimeoutMs(), 30000);
    EXPECT_EQ(client->ResponseTimeoutMs(), 120000);

    TApiResponse r = ApiGet(*client, fake.Base() + "/busy", {{"Authorization", "Bearer k"}});
    EXPECT_EQ(r.Status, 429);
    EXPECT_EQ(r.Body, "slow down");
    EXPECT_TRUE(r.Error.isEmpty());
    EXPECT_EQ(r.RetryAfterMs, 60000);
    EXPECT_EQ(TFakeProviders::Header(fake.Last(), "User-Agent"), "Quorvant/2.0");
    EXPECT_EQ(TFakeProviders::Header(fake.Last(), "Authorization"), "Bearer k");

    r = ApiGet(*client, fake.Base() + "/reset", {});
    EXPECT_EQ(r.Status, 503);
    EXPECT_GE(r.RetryAfterMs, 28000);
    EXPECT_LE(r.RetryAfterMs, 30000);
    {
        // The reset time is measured against the process clock, so a test
        // (or the worker) that moved it sees the delay from its own now.
        qvnt::test::TFakeClock clock(QDateTime::currentDateTimeUtc().addSecs(20));
        qvnt::test::TClockOverride use(clock);
        r = ApiGet(*client, fake.Base() + "/reset", {});
        EXPECT_GE(r.RetryAfterMs, 8000);
        EXPECT_LE(r.RetryAfterMs, 10000);
    }

    r = ApiPost(*client, fake.Base() + "/gone", {{"Content-Type", "application/json"}}, "{}");
    EXPECT_EQ(r.Status, 404);
    EXPECT_EQ(r.Body, "{\"message\":\"x\"}");
    EXPECT_TRUE(r.Error.isEmpty());
    EXPECT_EQ(r.RetryAfterMs, 0);

    r = ApiGet(*client, fake.Base() + "/cut", {});
    EXPECT_EQ(r.Status, 200);
    EXPECT_TRUE(r.Error.isEmpty());

    // A header value with a line break must not become a second header line.
    r = ApiGet(*client, fake.Base() + "/odd", {{"X-Postmark-Server-Token", "tok\r\nX-Injected: 1"}});
    EXPECT_EQ(r.Status, 202);
    EXPECT_EQ(TFakeProviders::Header(fake.Last(), "X-Injected"), "");
    EXPECT_EQ(TFakeProviders::Header(fake.Last(), "X-Postmark-Server-Token"), "tokX-Injected: 1");

    // A minute for the resolver to say the name does not exist, however
    // loaded the machine is.
    client->SetConnectTimeoutMs(60000);
    r = ApiGet(*client, "https://no-such-host.invalid/v3/scopes?x=1", {});
    EXPECT_EQ(r.Status, 0);
    EXPECT_TRUE(r.Body.isEmpty());
    EXPECT_TRUE(r.Error.startsWith("Could not reach no-such-host.invalid: ")) << r.Error.toStdString();
    EXPECT_FALSE(r.Error.contains("/v3/scopes"));
}

TEST(ApiHttp, UndecodableBodyKeepsTheStatus) {
    // A 2xx whose body is no UTF-8 was still an answer: turning it into "no
    // answer" would make the worker send the message again.
    const QByteArray bytes("\xFF\xFEok");
    TFakeProviders fake(Json{{"script", {{{"path", "/bytes"}, {"status", 202}, {"body_b64", bytes.toBase64().toStdString()}}}}});
    ASSERT_TRUE(fake.Ok());
    TApiClient client = NewApiClient();
    const TApiResponse r = ApiPost(*client, fake.Base() + "/bytes", {}, "{}");
    EXPECT_EQ(r.Status, 202);
    EXPECT_TRUE(r.Error.isEmpty());
    EXPECT_TRUE(r.Body.endsWith("ok"));
    EXPECT_TRUE(r.Body.contains(QChar(0xFFFD)));
}

TEST(ApiHttp, UntrustedCertificateHasItsOwnText) {
    const qvnt::test::TTestCerts &certs = qvnt::test::TestCerts();
    TFakeProviders fake(Json::object(), certs.SelfSignedCert, certs.SelfSignedKey);
    ASSERT_TRUE(fake.Ok());
    fake.SetTls(true);
    TApiClient client = NewApiClient();
    const TApiResponse r = ApiGet(*client, fake.Base() + "/v3/scopes", {});
    EXPECT_EQ(r.Status, 0);
    EXPECT_TRUE(r.Error.startsWith("The service's certificate is not trusted on this computer: ")) << r.Error.toStdString();
}

TEST(ApiHttp, BaseAddressRule) {
    SetDefaultApiBase(TApiHost::ahMailgunEU, "http://127.0.0.1:9/eu//");
    struct Case { const char *apiBase; TApiHost host; const char *url; bool overridden; };
    const Case cases[] = {
        {"", TApiHost::ahSendGridUS, "https://api.sendgrid.com", false},
        {"  ", TApiHost::ahSendGridEU, "https://api.eu.sendgrid.com", false},
        {"", TApiHost::ahMailgunEU, "http://127.0.0.1:9/eu", false},
        {" https://proxy.example.com/mailgun/ ", TApiHost::ahMailgunUS, "https://proxy.example.com/mailgun", true},
        {"HTTPS://proxy.example.com", TApiHost::ahPostmark, "HTTPS://proxy.example.com", true},
        {"http://127.0.0.1:8080/", TApiHost::ahPostmark, "http://127.0.0.1:8080", true},
        {"http://localhost:8080", TApiHost::ahPostmark, "http://localhost:8080", true},
        {"http://[::1]:8080", TApiHost::ahPostmark, "http://[::1]:8080", true},
        // Refused: the key would travel in clear, or to something that is no web address.
        {"http://api.sendgrid.com", TApiHost::ahSendGridUS, "", true},
        {"http://127.0.0.1.example.com", TApiHost::ahSendGridUS, "", true},
        {"ftp://api.sendgrid.com", TApiHost::ahSendGridUS, "", true},
        {"file:///etc/passwd", TApiHost::ahSendGridUS, "", true},
        {"api.sendgrid.com", TApiHost::ahSendGridUS, "", true},
        {"https://", TApiHost::ahSendGridUS, "", true},
        {"https://api.sendgrid.com/?x=1", TApiHost::ahSendGridUS, "", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.apiBase);
        const TApiBase b = ResolveApiBase(c.apiBase, c.host);
        EXPECT_EQ(b.Url, QString(c.url));
        EXPECT_EQ(b.Overridden, c.overridden);
        EXPECT_EQ(b.Error.isEmpty(), !b.Url.isEmpty());
    }
    SetDefaultApiBase(TApiHost::ahMailgunEU, {});
    EXPECT_EQ(DefaultApiBase(TApiHost::ahMailgunEU), "https://api.eu.mailgun.net");
    EXPECT_EQ(ApiBaseForLog("https://user:secret@proxy.example.com/x"), "https://proxy.example.com/x");
}
