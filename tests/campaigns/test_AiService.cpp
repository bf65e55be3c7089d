// The AI writing service's client against a scripted fake of the service on
// 127.0.0.1 (tests/support/servers/fake_providers.py), over HTTP and HTTPS.
#include "campaigns/ai/AiService.h"

#include "support/Certs.h"
#include "support/TestData.h"
#include "platform/HttpClient.h"
#include "platform/SettingsStore.h"
#include "support/AiFakeScript.h"
#include "store/Lang.h"
#include "store/Settings.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QRegularExpression>

#include <thread>

using namespace qvnt;
using qvnt::test::Json;
using qvnt::test::TFakeProviders;
using namespace qvnt::test;

namespace {

// The client keeps its addresses, token and credits outside the fixture, so it is reset before and
// after each test. Tests script a fake server, point the client at it with Use and then compare
// both the result and the requests the fake recorded.
class AiService : public ::testing::Test {
protected:
    void SetUp() override {
        ResetAiClientForTests();
        // The tests compare message texts in English, so the language is fixed before each one.
        ActivateUiLanguage(1);
    }
    void TearDown() override {
        ResetAiClientForTests();
        SetHttpCaBundleForTests({});
    }
    // Points the client at the fake; the base address gets trailing "/"
    // that must not reach the URL.
    void Use(const TFakeProviders &fake) { SetAiEndpoints(fake.Base() + "//", fake.Base() + "/signin"); }

    qvnt::test::TTestData FData;
    // The members go out in the order given here, "operation" before "brief"; the first test
    // compares the sent body character by character.
    const Json FRequest = {{"operation", "template"}, {"brief", "Spring sale"}};
};

} // namespace

TEST_F(AiService, ExpiredTokenIsRenewedOnceWithTheSameBodyAndKey) {
    // The first sign-in and the 401 are each good for one use. The client signs in and gets t1, is
    // told that it has expired, signs in again for t2 and repeats the request, which then
    // succeeds.
    TFakeProviders fake(Script({ScriptSignIn("t1", 50, 1), ScriptSignIn("t2", 50),
                           ScriptGenerate(401, {{"ok", false}, {"errorCode", "TOKEN_EXPIRED"}}, 1),
                           ScriptGenerate(200, ScriptOk("<p>Hi</p>", 2, 48))}));
    ASSERT_TRUE(fake.Ok());
    Use(fake);
    // The caller makes the key once per request, not once per attempt. The repeat carries the same
    // key, so the service can recognize it and need not charge twice.
    const QString key = NewIdempotencyKey();
    const TAiResult r = AiRequest(kAiGeneratePath, FRequest, key);
    EXPECT_TRUE(r.OK) << r.Message.toStdString();
    EXPECT_EQ(r.HttpStatus, 200);
    EXPECT_EQ(r.Format, "html");
    EXPECT_EQ(r.Body, "<p>Hi</p>");
    EXPECT_EQ(r.Charged, 2);
    // The numbers come from the answer, the label from the sign-in.
    EXPECT_TRUE(r.Credits.Known);
    EXPECT_EQ(r.Credits.Balance, 48);
    EXPECT_EQ(r.Credits.UnitLabel, "credits");
    // The balance of 48 from the answer has replaced the 50 of the sign-in, for later callers as
    // well as in this result.
    EXPECT_EQ(LastKnownCredits().Balance, 48);

    const auto sent = RequestsTo(fake, "/v1/qvr/generate");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(RequestsTo(fake, "/signin").size(), 2u);
    // The path starts with a single slash although Use gave the base address two at its end.
    EXPECT_EQ(sent[0]["raw_path"], "/v1/qvr/generate");
    EXPECT_EQ(TFakeProviders::Header(sent[0], "Authorization"), "Bearer t1");
    EXPECT_EQ(TFakeProviders::Header(sent[1], "Authorization"), "Bearer t2");
    // Apart from the token, both attempts must look the same to the service.
    for (const Json &s : sent) {
        EXPECT_EQ(TFakeProviders::Header(s, "Idempotency-Key"), key.toStdString());
        EXPECT_EQ(TFakeProviders::Header(s, "Content-Type"), "application/json");
        EXPECT_EQ(TFakeProviders::Header(s, "Accept"), "application/json");
        EXPECT_EQ(s["body"], R"({"operation":"template","brief":"Spring sale"})");
    }
}

TEST_F(AiService, TokenRefusedTwiceEndsAfterTheSecondAttempt) {
    // Neither entry is limited, so each new token is refused like the first. Without a cap on
    // attempts the client would go on signing in forever.
    TFakeProviders fake(Script({ScriptSignIn("t1"), ScriptGenerate(401, {{"ok", false}, {"errorCode", "TOKEN_INVALID"}})}));
    ASSERT_TRUE(fake.Ok());
    Use(fake);
    const TAiResult r = AiRequest(kAiGeneratePath, FRequest, NewIdempotencyKey());
    EXPECT_FALSE(r.OK);
    EXPECT_EQ(r.ErrorCode, "TOKEN_INVALID");
    // A refused token reads the same to the user as an expired one, while ErrorCode keeps what the
    // service said.
    EXPECT_EQ(r.Message, AiErrorMessage("TOKEN_EXPIRED"));
    // The client has already tried a new token, so offering the user another try would not help.
    EXPECT_FALSE(IsRetryableAiError(r));
    EXPECT_EQ(RequestsTo(fake, "/v1/qvr/generate").size(), 2u);
}

// Answers the service may give, each through the whole client.
TEST_F(AiService, AnswersOfTheService) {
    struct Case {
        const char *Name;
        Json Script;
        bool OK;
        int Status;
        const char *Code;
        const char *MessagePart;
        // 50 is the balance from the sign-in and stands wherever the answer has no credits of its
        // own; the rows with 1 and 47 bring theirs.
        int Balance; // of the result's credits
    };
    // An answer that is not JSON counts as a parse error, except with status 404, which becomes
    // NOT_FOUND. Status 200 with "ok" but no result is a failure too. The 402 answer carries a
    // label of its own, "other", which must not displace the one from the sign-in.
    const Case cases[] = {
        {"502 with an HTML page", ScriptGenerateText(502, "<html><body>Bad gateway</body></html>"), false, 502,
         "CLIENT_PARSE_ERROR", "(502)", 50},
        {"404 that is not JSON", ScriptGenerateText(404, "no such page"), false, 404, "NOT_FOUND", "(404)", 50},
        {"402 with credits",
         ScriptGenerate(402, {{"ok", false}, {"errorCode", "INSUFFICIENT_CREDITS"}, {"credits", ScriptCredits(1, "other")}}), false,
         402, "INSUFFICIENT_CREDITS", "not enough AI credits", 1},
        {"ok without a result", ScriptGenerate(200, {{"ok", true}, {"charged", 1}}), false, 200, "CLIENT_PARSE_ERROR",
         "(empty result)", 50},
        {"a failure without a code", ScriptGenerate(500, {{"ok", false}}), false, 500, "CLIENT_PARSE_ERROR",
         "(CLIENT_PARSE_ERROR)", 50},
        {"busy", ScriptGenerate(503, {{"ok", false}, {"errorCode", "SERVICE_UNAVAILABLE"}}), false, 503,
         "SERVICE_UNAVAILABLE", "busy or unavailable", 50},
        {"a replayed answer",
         ScriptGenerate(200, {{"ok", true}, {"result", {{"format", "text"}, {"body", "Subject"}}}, {"charged", 0},
                        {"replayed", true}, {"credits", ScriptCredits(47)}}),
         true, 200, "", "", 47},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        // Drops the token and balance of the case before. Otherwise a case could pass on the
        // credits of its predecessor, or skip the sign-in it is meant to make.
        ResetAiClientForTests();
        TFakeProviders fake(Script({ScriptSignIn("t1"), c.Script}));
        ASSERT_TRUE(fake.Ok());
        Use(fake);
        const TAiResult r = AiRequest(kAiGeneratePath, FRequest, NewIdempotencyKey());
        EXPECT_EQ(r.OK, c.OK);
        EXPECT_EQ(r.HttpStatus, c.Status);
        EXPECT_EQ(r.ErrorCode, QString(c.Code));
        EXPECT_TRUE(r.Message.contains(QString::fromUtf8(c.MessagePart))) << r.Message.toStdString();
        EXPECT_TRUE(r.Credits.Known);
        EXPECT_EQ(r.Credits.Balance, c.Balance);
        // The label always comes from the sign-in, never from an answer.
        EXPECT_EQ(r.Credits.UnitLabel, "credits");
        EXPECT_EQ(LastKnownCredits().Balance, c.Balance);
        // Even a busy service is asked just once. The client does not repeat such requests by
        // itself; IsRetryableAiError tells the caller whether that makes sense.
        EXPECT_EQ(RequestsTo(fake, "/v1/qvr/generate").size(), 1u);
    }
}

TEST_F(AiService, ReplayedAnswerChargesNothingAndTheTokenIsKept) {
    // The first answer is used up by the first request, so the second one gets the replayed answer
    // with nothing charged and the balance still at 48.
    TFakeProviders fake(Script({ScriptSignIn("t1"), ScriptGenerate(200, ScriptOk("<p>A</p>", 2, 48), 1),
                           ScriptGenerate(200, {{"ok", true}, {"result", {{"format", "html"}, {"body", "<p>A</p>"}}},
                                          {"charged", 0}, {"replayed", true}, {"credits", ScriptCredits(48)}})}));
    ASSERT_TRUE(fake.Ok());
    Use(fake);
    const QString key = NewIdempotencyKey();
    const TAiResult first = AiRequest(kAiGeneratePath, FRequest, key);
    // Sends the same key on purpose, as a caller would who never saw the first answer.
    const TAiResult again = AiRequest(kAiGeneratePath, FRequest, key);
    EXPECT_TRUE(first.OK);
    EXPECT_FALSE(first.Replayed);
    EXPECT_TRUE(again.OK);
    EXPECT_TRUE(again.Replayed);
    EXPECT_EQ(again.Charged, 0);
    // One sign-in serves both requests.
    EXPECT_EQ(RequestsTo(fake, "/signin").size(), 1u);
    const auto sent = RequestsTo(fake, "/v1/qvr/generate");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(TFakeProviders::Header(sent[1], "Idempotency-Key"), key.toStdString());
}

TEST_F(AiService, BodyIsPureAsciiOnTheWire) {
    TFakeProviders fake(Script({ScriptSignIn("t1"), ScriptGenerate(200, ScriptOk("x", 1, 49))}));
    ASSERT_TRUE(fake.Ok());
    Use(fake);
    // Covers letters beyond ASCII, a line break, quotes, a tab and a character that needs two
    // UTF-16 units.
    const Json request = {{"operation", "edit"}, {"text", "Grüße\n\"ok\"\t\xF0\x9F\x98\x80"}};
    EXPECT_TRUE(AiRequest(kAiGeneratePath, request, NewIdempotencyKey()).OK);
    EXPECT_EQ(fake.Last()["body"],
              R"({"operation":"edit","text":"Gr\u00fc\u00dfe\u000a\"ok\"\u0009\ud83d\ude00"})");
}

TEST_F(AiService, NoAnswer) {
    // The sign-in works; the service itself does not answer in time or at all.
    TFakeProviders fake(Script({ScriptSignIn("t1"), {{"path", "/v1/qvr/generate"}, {"delay_s", 3}, {"status", 200},
                                                    {"json", ScriptOk("late", 1, 49)}}}));
    ASSERT_TRUE(fake.Ok());
    // 600 ms against an answer that takes 3 s, so the client has to give up first.
    SetAiTimeoutMsForTests(600);
    Use(fake);
    QElapsedTimer t;
    t.start();
    TAiResult r = AiRequest(kAiGeneratePath, FRequest, NewIdempotencyKey());
    // Below the 3 s delay of the fake, which proves that the client did not wait for the answer,
    // yet far enough above 600 ms for a slow machine.
    EXPECT_LT(t.elapsed(), 2500);
    EXPECT_EQ(r.ErrorCode, "NETWORK_ERROR");
    // Status 0 stands for no HTTP answer at all, which sets this case apart from an error the
    // service reported.
    EXPECT_EQ(r.HttpStatus, 0);
    EXPECT_TRUE(IsRetryableAiError(r));
    EXPECT_EQ(r.Message, "Could not reach the AI service. Check the internet connection and try again.");
    // No answer: the result carries the balance of the sign-in.
    EXPECT_TRUE(r.Credits.Known);
    EXPECT_EQ(r.Credits.Balance, 50);

    // A refused connection: nothing listens on the discard port.
    SetAiEndpoints("http://127.0.0.1:9", fake.Base() + "/signin");
    r = AiRequest(kAiGeneratePath, FRequest, NewIdempotencyKey());
    EXPECT_EQ(r.ErrorCode, "NETWORK_ERROR");
    EXPECT_EQ(r.HttpStatus, 0);
}

TEST_F(AiService, AbortStopsARunningRequestAtOnce) {
    TFakeProviders fake(Script({ScriptSignIn("t1"), {{"path", "/v1/qvr/generate"}, {"delay_s", 8}, {"status", 200},
                                                    {"json", ScriptOk("late", 1, 49)}}}));
    ASSERT_TRUE(fake.Ok());
    Use(fake);
    TAiResult r;
    QElapsedTimer t;
    t.start();
    // AiRequest blocks until it is done, so it needs its own thread while this one calls the
    // abort. `r` is written by the worker and may be read only after the join.
    std::thread worker([&] { r = AiRequest(kAiGeneratePath, FRequest, NewIdempotencyKey()); });
    // Gives the worker time to sign in and send its request. An abort that came earlier would
    // leave no request at the fake, and the count at the end would be 0.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    AiAbortAll();
    worker.join();
    // The fake holds its answer for 8 s, so finishing within 3 s is possible only if the abort
    // broke off the wait.
    EXPECT_LT(t.elapsed(), 3000);
    EXPECT_EQ(r.ErrorCode, "NETWORK_ERROR");
    // Requests after the abort do not even start.
    EXPECT_EQ(AiRequest(kAiGeneratePath, FRequest, NewIdempotencyKey()).ErrorCode, "NETWORK_ERROR");
    // Still the one request from before the abort, which shows that the later call never reached
    // the service.
    EXPECT_EQ(RequestsTo(fake, "/v1/qvr/generate").size(), 1u);
}

TEST_F(AiService, SignInFailures) {
    struct Case {
        const char *Name;
        Json SignInAnswer;
        const char *Code;
        const char *MessagePart;
    };
    // A refusal keeps the code the service gave. An answer with credits but no token is useless
    // and counts as a parse error, as does one that is not JSON, whose message then names the
    // status.
    const Case cases[] = {
        {"refused", {{"path", "/signin"}, {"status", 403}, {"json", {{"ok", false}, {"errorCode", "CREDITS_DISABLED"}}}},
         "CREDITS_DISABLED", "not available for this product"},
        {"no token", {{"path", "/signin"}, {"status", 200}, {"json", {{"credits", ScriptCredits(5, "credits")}}}},
         "CLIENT_PARSE_ERROR", "(no token)"},
        {"not JSON", {{"path", "/signin"}, {"status", 500}, {"body", "oops"}}, "CLIENT_PARSE_ERROR", "(500)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        ResetAiClientForTests();
        // The service itself would answer properly. That no request reaches it shows that the
        // client stops at the failed sign-in.
        TFakeProviders fake(Script({c.SignInAnswer, ScriptGenerate(200, ScriptOk("x", 1, 1))}));
        ASSERT_TRUE(fake.Ok());
        Use(fake);
        const TAiResult r = AiRequest(kAiGeneratePath, FRequest, NewIdempotencyKey());
        EXPECT_FALSE(r.OK);
        EXPECT_EQ(r.ErrorCode, QString(c.Code));
        EXPECT_TRUE(r.Message.contains(QString(c.MessagePart))) << r.Message.toStdString();
        EXPECT_TRUE(RequestsTo(fake, "/v1/qvr/generate").empty());
        TAiCredits credits;
        QString error;
        // Refreshing the credits takes the same sign-in, so it must fail in the same way and with
        // the same words.
        EXPECT_FALSE(AiRefreshCredits(credits, error));
        EXPECT_EQ(error, r.Message);
    }
}

TEST_F(AiService, CredentialIsStoredWrappedAndSentOnlyToTheSignIn) {
    TFakeProviders fake(Script({ScriptSignIn("t1", 30), ScriptGenerate(200, ScriptOk("x", 1, 29))}));
    ASSERT_TRUE(fake.Ok());
    TSettingsStore st;
    // Stores the settings a configured installation would have, with the secret in its protected
    // form. They have to be in place before ConfigureAiService is called.
    st.Put({{"AiServiceUrl", fake.Base() + "/"}, {"AiSignInUrl", fake.Base() + "/signin"},
            {"UnsubSecret", ProtectSecret("unsub-secret")}});
    // The accented letter checks that the key survives both the storing and the JSON sent to the
    // sign-in.
    StoreAiAccountKey("key-\u00e9-1");
    // The stored value has the marker of a wrapped secret and shows nothing of the plain key.
    EXPECT_TRUE(st.GetString("AiAccountKey").startsWith("dpapi1:"));
    EXPECT_FALSE(st.GetString("AiAccountKey").contains("key-"));
    // Takes the place of Use in this test: the addresses and the account key come from the
    // settings stored above.
    ConfigureAiService();
    EXPECT_TRUE(AiRequest(kAiGeneratePath, FRequest, NewIdempotencyKey()).OK);
    const auto signIns = RequestsTo(fake, "/signin");
    ASSERT_EQ(signIns.size(), 1u);
    // Compares the parsed JSON, so an escaped accented letter counts as equal to a plain one. The
    // installId matches only if the stored secret was unwrapped before it was derived.
    EXPECT_EQ(Json::parse(signIns[0]["body"].get<std::string>()),
              Json({{"installId", InstallIdFromSecret("unsub-secret").toStdString()}, {"accountKey", "key-\u00e9-1"}}));
    EXPECT_EQ(TFakeProviders::Header(RequestsTo(fake, "/v1/qvr/generate")[0], "Authorization"), "Bearer t1");
    // The last request went to the service, which gets the token and not the account key.
    // Searching for the plain part "key-" finds the key even if its accented letter was escaped.
    EXPECT_FALSE(fake.Last()["body"].get<std::string>().find("key-") != std::string::npos);
}

TEST_F(AiService, RefreshCreditsSignsInAnew) {
    TFakeProviders fake(Script({ScriptSignIn("t1", 50, 1), ScriptSignIn("t2", 20)}));
    ASSERT_TRUE(fake.Ok());
    Use(fake);
    QString token;
    TAiResult failure;
    // Uses up the only t1 answer, so the refresh below can get its 20 credits from nowhere but a
    // second sign-in.
    ASSERT_TRUE(AiSignIn(fake.Base() + "/signin", token, failure));
    EXPECT_EQ(token, "t1");
    TAiCredits credits;
    QString error;
    // Signs in again although a token was issued a moment ago, because the balance is wanted as it
    // is now.
    EXPECT_TRUE(AiRefreshCredits(credits, error));
    EXPECT_TRUE(error.isEmpty());
    EXPECT_EQ(credits.Balance, 20);
    EXPECT_EQ(credits.UnitLabel, "credits");
    EXPECT_EQ(RequestsTo(fake, "/signin").size(), 2u);
    // The caller stores it; a record that knows nothing never overwrites it.
    AiCreditsSet(credits);
    // A default record has Known unset and is ignored, so the balance of 20 from the line above
    // stays.
    AiCreditsSet(TAiCredits{});
    EXPECT_EQ(AiCreditsGet().Balance, 20);
}

TEST_F(AiService, GoesThroughTheConfiguredProxy) {
    // The fake stands in for the proxy: names that do not resolve reach it.
    TFakeProviders fake(Script({ScriptSignIn("t1"), ScriptGenerate(200, ScriptOk("x", 1, 49))}));
    ASSERT_TRUE(fake.Ok());
    SetAiProxy(fake.Base());
    // Names under "invalid" are reserved and never resolve. The request can succeed only if the
    // client leaves the lookup to the proxy, for the sign-in as well as for the service.
    SetAiEndpoints("http://ai.service.invalid", "http://signin.service.invalid/signin");
    EXPECT_TRUE(AiRequest(kAiGeneratePath, FRequest, NewIdempotencyKey()).OK);
    const auto sent = RequestsTo(fake, "/v1/qvr/generate");
    ASSERT_EQ(sent.size(), 1u);
    // The proxy must learn the real target, so the Host header names the service and not the
    // proxy.
    EXPECT_EQ(TFakeProviders::Header(sent[0], "Host"), "ai.service.invalid");
}

TEST_F(AiService, VerifiesTheServerCertificate) {
    const auto &certs = qvnt::test::TestCerts();
    TFakeProviders fake(Script({ScriptSignIn("t1"), ScriptGenerate(200, ScriptOk("<p>TLS</p>", 1, 49))}), certs.LeafChain,
                        certs.LeafKey);
    ASSERT_TRUE(fake.Ok());
    fake.SetTls(true);
    Use(fake);
    // The test CA is not trusted yet, so the TLS handshake fails and is reported like any other
    // lost connection.
    EXPECT_EQ(AiRequest(kAiGeneratePath, FRequest, NewIdempotencyKey()).ErrorCode, "NETWORK_ERROR");
    // From here on the same client and addresses work, which shows that the certificate was the
    // only obstacle and that the earlier failure does not stick.
    SetHttpCaBundleForTests(certs.CaCert);
    const TAiResult r = AiRequest(kAiGeneratePath, FRequest, NewIdempotencyKey());
    EXPECT_TRUE(r.OK) << r.Message.toStdString();
    EXPECT_EQ(r.Body, "<p>TLS</p>");
}

TEST_F(AiService, NotConfiguredCarriesNoBalance) {
    TFakeProviders fake(Script({ScriptSignIn("t1")}));
    ASSERT_TRUE(fake.Ok());
    Use(fake);
    TAiCredits credits;
    QString error;
    // Obtains a real balance first. Without it the check below for unknown credits would prove
    // nothing.
    ASSERT_TRUE(AiRefreshCredits(credits, error));
    ASSERT_TRUE(LastKnownCredits().Known);
    SetAiEndpoints("", fake.Base() + "/signin");
    const TAiResult r = AiRequest(kAiGeneratePath, FRequest, NewIdempotencyKey());
    EXPECT_EQ(r.ErrorCode, "NOT_CONFIGURED");
    EXPECT_EQ(r.Message, "AI is not set up in this copy of the program.");
    // A client that is not set up must not show a balance left over from earlier, even though one
    // is still remembered.
    EXPECT_FALSE(r.Credits.Known);
    // Now the other address is missing. Each of the two is needed, and the message is the same for
    // both.
    SetAiEndpoints(fake.Base(), "");
    EXPECT_FALSE(AiRefreshCredits(credits, error));
    EXPECT_EQ(error, "AI is not set up in this copy of the program.");
}

// Feeds answers straight to the parser, without a server or a sign-in, so credits are known only
// if the text itself brings them.
TEST(AiParse, MembersOfTheWrongKindCountAsAbsent) {
    struct Case {
        int Status;
        const char *Text;
        bool OK;
        const char *Code;
        const char *Body;
        int Charged;
        bool Replayed;
        bool CreditsKnown;
    };
    // "ok" must be a real true and the body real text, or the answer fails. Minor members are
    // forgiven: a "charged" or "replayed" given as text counts as 0 or false, and the answer stays
    // good. Status 201 is no success even with a complete result. The 429 row drops the body it
    // was sent, and its empty credits object is enough to make the credits known.
    const Case cases[] = {
        {200, R"({"ok":true,"result":{"format":"html","body":"b"},"charged":3,"replayed":true})", true, "", "b", 3,
         true, false},
        {200, R"({"ok":"true","result":{"body":"b"}})", false, "CLIENT_PARSE_ERROR", "", 0, false, false},
        {200, R"({"ok":true,"result":{"body":5},"charged":"3"})", false, "CLIENT_PARSE_ERROR", "", 0, false, false},
        {200, R"({"ok":true,"result":"b","replayed":1})", false, "CLIENT_PARSE_ERROR", "", 0, false, false},
        {200, R"({"ok":true,"result":{"body":"b"},"charged":"2","replayed":"true","credits":[1]})", true, "", "b", 0,
         false, false},
        {201, R"({"ok":true,"result":{"body":"b"}})", false, "CLIENT_PARSE_ERROR", "", 0, false, false},
        {429, R"({"ok":false,"errorCode":"RATE_LIMITED","result":{"body":"b"},"credits":{}})", false, "RATE_LIMITED",
         "", 0, false, true},
        {400, R"({"errorCode":7})", false, "CLIENT_PARSE_ERROR", "", 0, false, false},
        {200, R"([1,2])", false, "CLIENT_PARSE_ERROR", "", 0, false, false},
        {200, "", false, "CLIENT_PARSE_ERROR", "", 0, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Text);
        const TAiResult r = ParseAiResponse(c.Status, c.Text);
        EXPECT_EQ(r.OK, c.OK);
        EXPECT_EQ(r.HttpStatus, c.Status);
        EXPECT_EQ(r.ErrorCode, QString(c.Code));
        EXPECT_EQ(r.Body, QString(c.Body));
        EXPECT_EQ(r.Charged, c.Charged);
        EXPECT_EQ(r.Replayed, c.Replayed);
        EXPECT_EQ(r.Credits.Known, c.CreditsKnown);
    }
    // A null label becomes empty, and the balance given as text becomes 0. The fraction is cut off
    // and not rounded, so 7.9 gives 7.
    const TAiCredits c =
        ParseAiCredits(Json::parse(R"({"credits":{"label":null,"balance":"9","reserved":2,"available":7.9}})"));
    EXPECT_TRUE(c.Known);
    EXPECT_TRUE(c.UnitLabel.isEmpty());
    EXPECT_EQ(c.Balance, 0);
    EXPECT_EQ(c.Reserved, 2);
    EXPECT_EQ(c.Available, 7);
}

TEST(AiParse, ErrorTextsAndRetries) {
    ActivateUiLanguage(1);
    // An unknown code gets the general message with the code inside, so the user still has
    // something to quote.
    EXPECT_EQ(AiErrorMessage("SOMETHING_NEW"),
              "The AI service gave an unexpected answer (SOMETHING_NEW). Please try again later.");
    for (const char *code : {"SERVICE_UNAVAILABLE", "PROVIDER_ERROR", "RATE_LIMITED", "NETWORK_ERROR"}) {
        TAiResult r;
        r.ErrorCode = code;
        EXPECT_TRUE(IsRetryableAiError(r)) << code;
        // Success outweighs the code: a result that is OK is never retried, whatever is left in
        // ErrorCode.
        r.OK = true;
        EXPECT_FALSE(IsRetryableAiError(r)) << code;
    }
    // For these codes the same request would meet the same refusal, so no new try is offered. A
    // result without a code belongs here too.
    for (const char *code : {"INSUFFICIENT_CREDITS", "TOKEN_EXPIRED", "CLIENT_PARSE_ERROR", "NOT_FOUND", ""}) {
        TAiResult r;
        r.ErrorCode = code;
        EXPECT_FALSE(IsRetryableAiError(r)) << code;
    }
}

TEST(AiParse, KeysAndCreditTexts) {
    const QString a = NewIdempotencyKey(), b = NewIdempotencyKey();
    // Groups of 8, 4, 4, 4 and 12 hex digits, in lower case only and with nothing before or after
    // them.
    const QRegularExpression form("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$");
    EXPECT_TRUE(form.match(a).hasMatch()) << a.toStdString();
    EXPECT_NE(a, b);
    ActivateUiLanguage(1);
    EXPECT_EQ(CreditsText(1), "1 credit");
    EXPECT_EQ(CreditsText(2), "2 credits");
    EXPECT_EQ(CreditsText(0), "0 credits");
    ActivateUiLanguage(3);
    // French uses the singular for 0 where English uses the plural, so one rule for both languages
    // would fail here.
    EXPECT_EQ(CreditsText(0), QString::fromUtf8("0 crédit"));
    EXPECT_EQ(CreditsText(2), QString::fromUtf8("2 crédits"));
    // The language is set for the whole process and this test has no fixture to put it back.
    ActivateUiLanguage(1);
}

TEST(AiJsonText, EscapesEverythingOutsidePrintableAscii) {
    struct Case {
        Json Value;
        const char *Text;
    };
    // Letters, "/" and even 0x7f pass unchanged; only quote and backslash get a short escape.
    // U+0080 is the first character to be escaped for not being ASCII, U+FFFF the last that fits
    // one escape, and U+10FFFF becomes the highest surrogate pair. Of invalid input each byte gets
    // its own U+FFFD: the three bytes of the encoded surrogate give three. That literal is split
    // because a hex escape would otherwise swallow a following letter such as "b".
    const Case cases[] = {
        {"plain ~ text / with \x7f", "\"plain ~ text / with \x7f\""},
        {"\x01\x1f\n\r\t\b\f", R"("\u0001\u001f\u000a\u000d\u0009\u0008\u000c")"},
        {"\"\\", R"("\"\\")"},
        {"\xc2\x80\xc3\xa9\xef\xbf\xbf", R"("\u0080\u00e9\uffff")"},
        {"\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf", R"("\ud83d\ude00\udbff\udfff")"},
        // Bytes that are no UTF-8 (a stray continuation, an overlong form, a
        // surrogate, a cut sequence) become U+FFFD; the text stays valid.
        {std::string("a\x80" "b\xc0\xaf" "c\xed\xa0\x80" "d\xe2\x82", 12), R"("a\ufffdb\ufffd\ufffdc\ufffd\ufffd\ufffdd\ufffd\ufffd")"},
        {Json{{"k\xc3\xa9y", {1, -2.5, true, nullptr, Json::object(), Json::array()}}, {"b", "x"}},
         R"({"k\u00e9y":[1,-2.5,true,null,{},[]],"b":"x"})"},
    };
    for (const Case &c : cases) {
        const std::string text = AsciiJson(c.Value);
        EXPECT_EQ(text, c.Text);
        // The loop variable is unsigned because a plain char may be signed, and bytes from 0x80 up
        // would then compare as negative.
        for (unsigned char ch : text) EXPECT_TRUE(ch >= 0x20 && ch < 0x80) << text;
        // Whatever went in comes back, apart from the bytes that were no UTF-8.
        if (c.Value.is_object()) {
            // The round trip is checked for objects, which here means the last case. It also
            // covers the escaped member name.
            EXPECT_EQ(Json::parse(text), c.Value);
        }
    }
}

TEST(AiJsonText, CutsOnCodePointBoundaries) {
    const QString smile = QString::fromUtf8("\xf0\x9f\x98\x80"); // two UTF-16 units
    struct Case {
        QString Text;
        // Counted in UTF-16 units, as QString does, so the emoji takes up two.
        qsizetype Max;
        QString Cut;
    };
    // A cut at 2 in "a", emoji, "b" would fall inside the pair and moves back to 1, which leaves
    // "a"; at 3 the pair fits whole. An emoji alone with room for one unit leaves nothing. A
    // negative maximum is treated as 0.
    const Case cases[] = {
        {"abc", 5, "abc"}, {"abc", 3, "abc"}, {"abc", 2, "ab"}, {"abc", 0, ""}, {"abc", -1, ""},
        {"a" + smile + "b", 2, "a"}, {"a" + smile + "b", 3, "a" + smile}, {smile, 1, ""},
        // A lone surrogate is no pair to keep together.
        {QString(QChar(0xD83D)) + "x", 1, QString(QChar(0xD83D))},
    };
    for (const Case &c : cases) EXPECT_EQ(CutOnCodePoint(c.Text, c.Max), c.Cut) << c.Text.toStdString() << " " << c.Max;
}
