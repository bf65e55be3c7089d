// Postmark: the send body, the hand-over of the unsubscribe link, the answer
// table, the stream check and the suppression dump.
#include "sending/Postmark.h"
#include "test_apihttp_support.h"

#include <gtest/gtest.h>

using namespace qvnt;
using namespace qvnt::test;

namespace {

// Scenario for the fake server. The argument sets the unsubscribe handling of "broadcast" alone;
// "my news" stays at Custom and "outbound" has none. Keep the order of the four suppressions,
// because the dump test checks them by index. Two of them share the reason ManualSuppression and
// differ in Origin, and the CreatedAt values cover a plain Z, a fraction with a positive offset
// and a negative offset.
Json PostmarkScenario(const char *unsubHandling = "Postmark") {
    return {{"postmark",
             {{"tokens", {"pm-token"}},
              {"inactive", {"gone@example.net"}},
              {"streams",
               {{"broadcast", {{"MessageStreamType", "Broadcasts"}, {"UnsubscribeHandlingType", unsubHandling}}},
                {"my news", {{"MessageStreamType", "Broadcasts"}, {"UnsubscribeHandlingType", "Custom"}}},
                {"outbound", {{"MessageStreamType", "Transactional"}}}}},
              {"suppressions",
               {{"broadcast",
                 {{{"EmailAddress", "Hard@Example.org"}, {"SuppressionReason", "HardBounce"}, {"Origin", "Recipient"},
                   {"CreatedAt", "2024-02-05T08:00:00Z"}},
                  {{"EmailAddress", "spam@example.org"}, {"SuppressionReason", "SpamComplaint"},
                   {"Origin", "Recipient"}, {"CreatedAt", "2024-02-05T13:00:00.1234567+01:00"}},
                  {{"EmailAddress", "unsub@example.org"}, {"SuppressionReason", "ManualSuppression"},
                   {"Origin", "Recipient"}, {"CreatedAt", "2024-02-06T09:30:00-05:00"}},
                  {{"EmailAddress", "byhand@example.org"}, {"SuppressionReason", "ManualSuppression"},
                   {"Origin", "Customer"}, {"CreatedAt", "2024-02-07T00:00:00Z"}}}}}}}}};
}

// An empty stream leaves the "stream" key out of the configuration altogether, so the provider has
// to fall back on its default, which the tests below expect to be "broadcast". An empty token
// stands for an account without a key.
TSendingAccount Account(const char *stream = "", const char *token = "pm-token") {
    Json config = Json::object();
    if (*stream)
        config["stream"] = stream;
    return ApiAccount("postmark", config, token);
}

// The link appears in each form the hand-over has to find: escaped in the href, bare in the HTML
// and bare in the text. The second header has leading blanks and lower case, so a match on the
// exact name would miss it. The campaign header is there to show that other headers survive.
TOutboundMessage MessageWithUnsubscribe() {
    TOutboundMessage m = PlainMessage();
    // The link needs its "&": in the href it becomes "&amp;", so a search for the plain link alone
    // would leave that one behind.
    m.UnsubURL = QStringLiteral("https://u.example/unsub?t=abc&l=1");
    m.HtmlBody = QStringLiteral("<a href=\"https://u.example/unsub?t=abc&amp;l=1\">Unsubscribe</a> "
                                "https://u.example/unsub?t=abc&l=1");
    m.TextBody = QStringLiteral("Unsubscribe: https://u.example/unsub?t=abc&l=1");
    m.Headers = QStringList{"List-Unsubscribe: <https://u.example/unsub?t=abc&l=1>",
                            "  list-unsubscribe-post: List-Unsubscribe=One-Click", "X-QVR-Campaign: 4"};
    return m;
}

constexpr qint64 K5Feb8h = 1707120000; // 2024-02-05 08:00:00 UTC

} // namespace

TEST(PostmarkPayload, MembersInOrder) {
    TOutboundMessage m = PlainMessage();
    // The comma forces quotes around the name; unquoted, it would read as a separator between two
    // addresses.
    m.FromName = QStringLiteral("Smith, John");
    m.Subject = QString::fromUtf8("\xC3\xA9t\xC3\xA9");
    m.InlineImages = QStringLiteral("/p/Logo.PNG");
    m.AttachmentFile = QStringLiteral("/d/terms.txt");
    // Four headers, four fates: Reply-To becomes a member of its own, Bcc is dropped, the campaign
    // header stays in Headers, and "bad" is dropped because it has no colon.
    m.Headers = QStringList{"Reply-To: \"Help\" <help@example.com>", "Bcc: x@example.com", "X-QVR-Campaign: 9", "bad"};
    QString json, error;
    // This reader gives back the path itself as the file's bytes. The expected Content of each
    // attachment is therefore the Base64 form of its own path, and a mix-up of the two files would
    // show.
    const TFileReadFunc files = [](const QString &path, QByteArray &bytes) {
        bytes = path.toUtf8();
        return true;
    };
    // The blanks around the stream ID must go while the one inside stays: "  my news " is sent as
    // "my news".
    ASSERT_TRUE(BuildPostmarkPayload(m, "  my news ", files, json, error));
    // Checked on the raw text, because parsing would turn the escapes back into letters and hide
    // whether the JSON was pure ASCII.
    EXPECT_TRUE(json.contains("\\u00e9t\\u00e9"));
    const Json p = Json::parse(json.toStdString());
    // The comparison covers order as well as presence. The three optional members come last, and
    // here the message has something for each of them.
    EXPECT_EQ(Keys(p), (std::vector<std::string>{"From", "To", "Subject", "HtmlBody", "TextBody", "MessageStream",
                                                 "TrackOpens", "TrackLinks", "ReplyTo", "Headers", "Attachments"}));
    EXPECT_EQ(p["From"], "\"Smith, John\" <ann@example.com>");
    EXPECT_EQ(p["MessageStream"], "my news");
    EXPECT_EQ(p["TrackOpens"], false);
    EXPECT_EQ(p["TrackLinks"], "None");
    EXPECT_EQ(p["ReplyTo"], "\"Help\" <help@example.com>");
    EXPECT_EQ(p["Headers"].dump(), R"([{"Name":"X-QVR-Campaign","Value":"9"}])");
    // A picture is renamed by its position and keeps its extension in lower case, so Logo.PNG
    // becomes IMAGE1.png with a ContentID. The ordinary attachment keeps its file name and has no
    // ContentID.
    EXPECT_EQ(p["Attachments"].dump(),
              R"([{"Name":"IMAGE1.png","Content":"L3AvTG9nby5QTkc=","ContentType":"image/png","ContentID":"cid:IMAGE1"},)"
              R"({"Name":"terms.txt","Content":"L2QvdGVybXMudHh0","ContentType":"text/plain"}])");
}

TEST(PostmarkPayload, BodiesAndFailures) {
    TOutboundMessage m = PlainMessage();
    m.TextBody.clear();
    QString json, error;
    // An empty stream argument means "broadcast", and an empty text body leaves the member out
    // instead of sending an empty string.
    ASSERT_TRUE(BuildPostmarkPayload(m, "", &ReadWholeFile, json, error));
    Json p = Json::parse(json.toStdString());
    EXPECT_FALSE(p.contains("TextBody"));
    EXPECT_EQ(p["MessageStream"], "broadcast");
    // Without a comma the name needs no quotes, unlike "Smith, John" above.
    EXPECT_EQ(p["From"], "Ann Example <ann@example.com>");

    // Postmark refuses a message without any body, and that refusal would
    // take the account out of the run: a single blank is sent instead.
    m.HtmlBody.clear();
    ASSERT_TRUE(BuildPostmarkPayload(m, "", &ReadWholeFile, json, error));
    p = Json::parse(json.toStdString());
    EXPECT_EQ(p["TextBody"], " ");
    EXPECT_FALSE(p.contains("HtmlBody"));

    m.AttachmentFile = QStringLiteral("/no/such/file.pdf");
    EXPECT_FALSE(BuildPostmarkPayload(m, "", &ReadWholeFile, json, error));
    EXPECT_EQ(error, "Could not read /no/such/file.pdf.");
    // The unreadable attachment is still set, yet the error expected next is the one about the
    // From address: that check comes before any file is read.
    m.FromEmail.clear();
    EXPECT_FALSE(BuildPostmarkPayload(m, "", &ReadWholeFile, json, error));
    EXPECT_EQ(error, "There is no From address. Enter one in Settings, Sender details.");
}

TEST(PostmarkUnsubscribe, PlaceholderReplacesTheLinkAndHeadersGo) {
    // The function returns a changed message, in which both spellings of the link in the HTML
    // become the placeholder. Both List-Unsubscribe headers have to go with it, since they would
    // still carry the program's own link.
    const TOutboundMessage out = UsePostmarkUnsubscribe(MessageWithUnsubscribe());
    EXPECT_EQ(out.HtmlBody, "<a href=\"{{{ pm:unsubscribe }}}\">Unsubscribe</a> {{{ pm:unsubscribe }}}");
    EXPECT_EQ(out.TextBody, "Unsubscribe: {{{ pm:unsubscribe }}}");
    EXPECT_EQ(out.Headers, QStringList{"X-QVR-Campaign: 4"});
    EXPECT_EQ(out.ToAddr, "bob@example.net");
}

// The outcome decides what a failure costs: soRecipientRejected concerns one address,
// soAccountBroken the whole account, and soRetryLater leaves the message for another try. A row in
// the wrong class would therefore change the run and not just the wording.
TEST(PostmarkResultTable, StatusesMapToOutcomes) {
    auto body = [](int code, const char *message) {
        return QString::fromStdString(Json{{"ErrorCode", code}, {"Message", message}}.dump());
    };
    struct Case { qint32 status; QString body; TSendOutcome outcome; QString detail; qint32 delay; };
    // Status 0 means no answer arrived, so the connection error becomes the detail. A 200 counts
    // as accepted only with ErrorCode 0. For a 422 the code decides, and for code 300 the message
    // does too: 'to' blames the recipient, 'From' the account. A code without a rule of its own,
    // or a body that is not JSON, falls to the account, with the message or raw body as the
    // detail.
    const Case cases[] = {
        {0, "", TSendOutcome::soRetryLater, "Could not reach x: y", 0},
        {200, body(0, "OK"), TSendOutcome::soAccepted, "", 0},
        {200, body(10, "Bad token"), TSendOutcome::soAccountBroken, "Postmark refused to send: Bad token", 0},
        {401, body(10, "x"), TSendOutcome::soAccountBroken,
         "Postmark refused the server token. Check it in the account: it is the Server API token of the Postmark "
         "server that sends (API Tokens tab).", 0},
        {413, "", TSendOutcome::soAccountBroken,
         "The message is too large for Postmark (10 MB with its pictures and attachment).", 0},
        {422, body(300, "Error parsing 'to': Illegal email address"), TSendOutcome::soRecipientRejected,
         "Error parsing 'to': Illegal email address", 0},
        {422, body(300, "Invalid 'From' address"), TSendOutcome::soAccountBroken,
         "Postmark refused to send: Invalid 'From' address", 0},
        {422, body(406, "inactive"), TSendOutcome::soRecipientRejected, "inactive", 0},
        {422, body(412, "x"), TSendOutcome::soAccountBroken,
         "Postmark has not approved this account yet, and until it does it sends only to addresses at your From "
         "address's domain. Request approval in Postmark, then send again.", 0},
        {422, body(413, "x"), TSendOutcome::soAccountBroken,
         "Postmark has not approved this account to send. Request approval in Postmark, then send again.", 0},
        {422, body(1235, "no stream"), TSendOutcome::soAccountBroken, "Postmark refused to send: no stream", 0},
        {422, "not json", TSendOutcome::soAccountBroken, "Postmark refused to send: not json", 0},
        {429, body(429, "slow"), TSendOutcome::soRetryLater, "Postmark asked to wait: slow", 7000},
        {500, "", TSendOutcome::soRetryLater, "Postmark answered 500: ", 7000},
        {404, "nope", TSendOutcome::soAccountBroken, "Postmark answered 404: nope", 0},
    };
    for (const Case &c : cases) {
        // The body is the trace because several rows share status 422, so the status would not
        // tell them apart.
        SCOPED_TRACE(c.body.toStdString());
        // Every row gets the same error text and the same 7000 ms. The delay may come back only
        // for 429 and 500; status 0 is also a retry but expects 0.
        const TSendResult r = PostmarkResult(c.status, c.body, "Could not reach x: y", 7000);
        EXPECT_EQ(r.Outcome, c.outcome);
        EXPECT_EQ(r.Detail, c.detail);
        EXPECT_EQ(r.RetryAfterMs, c.delay);
    }
}

TEST(PostmarkTransport, HandsTheUnsubscribeLinkOverWhenPostmarkHandlesIt) {
    TFakeProviders fake(PostmarkScenario());
    ASSERT_TRUE(fake.Ok());
    // The accounts here have no api_base, so this is what brings the provider's calls to the fake.
    // Declared after the fake, it is also destroyed before it.
    TDefaultsAtFake defaults(fake);
    TLogCapture log;
    const TPostmarkProvider provider;
    // One transport serves both sends on purpose, because the answer about the stream is kept in
    // it. A new transport for each message would ask again and make four requests.
    const IMailTransportPtr t = provider.CreateTransport(Account());
    ASSERT_TRUE(t->Send(MessageWithUnsubscribe()).IsAccepted());
    ASSERT_TRUE(t->Send(MessageWithUnsubscribe()).IsAccepted());
    const auto requests = fake.Requests();
    ASSERT_EQ(requests.size(), 3u); // the stream is asked once
    EXPECT_EQ(requests[0]["path"], "/message-streams/broadcast");
    EXPECT_EQ(TFakeProviders::Header(requests[0], "X-Postmark-Server-Token"), "pm-token");
    EXPECT_EQ(TFakeProviders::Header(requests[0], "Accept"), "application/json");
    // Request 0 is the stream question, 1 and 2 are the mails. Looking at the second mail shows
    // that the remembered answer still leads to the hand-over.
    const Json &send = requests[2];
    EXPECT_EQ(send["method"], "POST");
    EXPECT_EQ(send["path"], "/email");
    EXPECT_EQ(TFakeProviders::Header(send, "Content-Type"), "application/json");
    const Json body = Json::parse(send["body"].get<std::string>());
    EXPECT_EQ(body["TextBody"], "Unsubscribe: {{{ pm:unsubscribe }}}");
    EXPECT_EQ(body["Headers"].dump(), R"([{"Name":"X-QVR-Campaign","Value":"4"}])");
    EXPECT_TRUE(log.Text().contains("Postmark Newsletter postmark: stream broadcast, unsubscribes handled by Postmark"))
        << log.Text().toStdString();

    // A stream handled otherwise keeps the message as it is; the id goes
    // into the path encoded.
    const IMailTransportPtr custom = provider.CreateTransport(Account("my news"));
    // A new transport asks about its own stream first, so this adds request 3, the question, and
    // request 4, the mail.
    ASSERT_TRUE(custom->Send(MessageWithUnsubscribe()).IsAccepted());
    EXPECT_EQ(fake.Requests()[3]["raw_path"], "/message-streams/my%20news");
    const Json unchanged = Json::parse(fake.Last()["body"].get<std::string>());
    EXPECT_EQ(unchanged["MessageStream"], "my news");
    // Three headers means that both List-Unsubscribe lines are still there beside the campaign
    // header.
    EXPECT_EQ(unchanged["Headers"].size(), 3u);
}

TEST(PostmarkTransport, FailedStreamQuestionIsNotRepeated) {
    Json scenario = PostmarkScenario();
    // The scripted 503 matches only GET requests on the stream path, so the mails themselves still
    // get the fake's normal answer.
    scenario["script"] = {{{"method", "GET"}, {"path_re", "^/message-streams/"}, {"status", 503}, {"body", "busy"}}};
    TFakeProviders fake(scenario);
    ASSERT_TRUE(fake.Ok());
    TDefaultsAtFake defaults(fake);
    TLogCapture log;
    const IMailTransportPtr t = TPostmarkProvider().CreateTransport(Account());
    ASSERT_TRUE(t->Send(MessageWithUnsubscribe()).IsAccepted());
    ASSERT_TRUE(t->Send(MessageWithUnsubscribe()).IsAccepted());
    // One failed question and two mails make three. Asking again before the second mail would make
    // four.
    EXPECT_EQ(fake.Requests().size(), 3u);
    EXPECT_EQ(log.Text().count("unsubscribes handled by ?"), 1);
    // With the handling unknown the message keeps its own link headers, so the recipient still has
    // a working way to unsubscribe.
    EXPECT_EQ(Json::parse(fake.Last()["body"].get<std::string>())["Headers"].size(), 3u);
}

TEST(PostmarkTransport, AnswersOfTheService) {
    TFakeProviders fake(PostmarkScenario());
    ASSERT_TRUE(fake.Ok());
    TDefaultsAtFake defaults(fake);
    TLogCapture log;
    const TPostmarkProvider provider;
    TOutboundMessage inactive = PlainMessage();
    inactive.ToAddr = QStringLiteral("gone@example.net");
    TOutboundMessage badTo = PlainMessage();
    badTo.ToAddr = QStringLiteral("nobody");
    TOutboundMessage empty = PlainMessage();
    empty.HtmlBody.clear();
    empty.TextBody.clear();
    struct Case { TSendingAccount account; TOutboundMessage msg; TSendOutcome outcome; };
    // The message without bodies is accepted because a blank is sent in its place. A wrong token
    // and an unknown stream both count against the account, even though the message itself is
    // fine.
    const Case cases[] = {
        {Account(), inactive, TSendOutcome::soRecipientRejected},
        {Account(), badTo, TSendOutcome::soRecipientRejected},
        {Account(), empty, TSendOutcome::soAccepted},
        {Account("", "wrong"), PlainMessage(), TSendOutcome::soAccountBroken},
        {Account("nosuch"), PlainMessage(), TSendOutcome::soAccountBroken},
    };
    for (const Case &c : cases) {
        // Each case gets its own transport, so nothing learned about one account can affect the
        // next.
        const TSendResult r = provider.CreateTransport(c.account)->Send(c.msg);
        EXPECT_EQ(r.Outcome, c.outcome) << r.Detail.toStdString();
    }
    EXPECT_TRUE(log.Text().contains("Postmark Newsletter postmark: Postmark refused the server token.")) << log.Text().toStdString();
    EXPECT_TRUE(log.Text().contains("(422)"));
    // The token must not reach the log, not even through the lines written for refused sends.
    EXPECT_FALSE(log.Text().contains("pm-token"));

    // The cases above have already made requests, so the count is taken here and compared
    // afterwards: a missing key has to be noticed before anything goes out.
    const size_t before = fake.Requests().size();
    const TSendResult noKey = provider.CreateTransport(Account("", ""))->Send(PlainMessage());
    EXPECT_EQ(noKey.Detail, "The account has no API key. Edit the account and enter one.");
    EXPECT_EQ(fake.Requests().size(), before);
}

TEST(PostmarkTransport, ConnectionTestChecksTheStream) {
    // Two fakes are needed because the success text depends on the stream's handling. This one
    // says "None" and serves the accounts without an api_base; the second says "Postmark" and is
    // reached through the api_base in the second row.
    TFakeProviders fake(PostmarkScenario("None"));
    ASSERT_TRUE(fake.Ok());
    TDefaultsAtFake defaults(fake);
    TFakeProviders postmarkHandled(PostmarkScenario());
    ASSERT_TRUE(postmarkHandled.Ok());
    const TPostmarkProvider provider;
    const std::string handledBase = postmarkHandled.Base().toStdString();
    struct Case { TSendingAccount account; bool ok; QString detail; };
    const Case cases[] = {
        {Account(), true, "Postmark accepted the server token, and \"broadcast\" is a Broadcasts stream, ready to send."},
        {ApiAccount("postmark", {{"api_base", handledBase}}, "pm-token"), true,
         "Postmark accepted the server token, and \"broadcast\" is a Broadcasts stream, ready to send. Postmark "
         "handles this stream's unsubscribes: the unsubscribe link in your messages leads to Postmark's page, and "
         "unsubscribes made there come back here."},
        {Account("outbound"), false,
         "\"outbound\" is a Transactional stream. Postmark takes marketing mail only through a Broadcasts stream: "
         "edit the account and give its ID."},
        {Account("nosuch"), false,
         "Postmark has no message stream \"nosuch\" on this server. Edit the account and give the ID of a Broadcasts "
         "stream."},
        {Account("", "wrong"), false,
         "Postmark refused the server token. Check it in the account: it is the Server API token of the Postmark "
         "server that sends (API Tokens tab)."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.detail.toStdString());
        QString detail;
        // The detail is filled on success as well as on failure, so both are compared in full.
        EXPECT_EQ(provider.CreateTransport(c.account)->TestConnection(detail), c.ok);
        EXPECT_EQ(detail, c.detail);
    }
}

TEST(PostmarkReadReturns, DumpWithDateFilter) {
    TFakeProviders fake(PostmarkScenario());
    ASSERT_TRUE(fake.Ok());
    TDefaultsAtFake defaults(fake);
    const TPostmarkProvider provider;
    QList<TProviderReturn> returns;
    QString error;
    ASSERT_TRUE(provider.ReadReturns(Account(), 0, returns, error)) << error.toStdString();
    // A start of 0 means everything, and then no date may be in the query at all.
    EXPECT_EQ(fake.Last()["raw_query"], "");
    ASSERT_EQ(returns.size(), 4);
    EXPECT_EQ(returns[0].Address, "hard@example.org");
    EXPECT_EQ(returns[0].Kind, TReturnKind::rkBounce);
    EXPECT_EQ(returns[0].Detail, "hard bounce");
    EXPECT_EQ(returns[0].At, K5Feb8h);
    EXPECT_EQ(returns[1].Kind, TReturnKind::rkComplaint);
    // The entry says 13:00 at +01:00, which is 12:00 UTC: four hours after 08:00, or 14400
    // seconds. The fraction of a second is dropped.
    EXPECT_EQ(returns[1].At, K5Feb8h + 4 * 3600);
    // Entries 2 and 3 have the same reason. Origin decides: Recipient makes it an unsubscribe,
    // Customer a manual block without detail.
    EXPECT_EQ(returns[2].Kind, TReturnKind::rkUnsubscribe);
    EXPECT_EQ(returns[2].Detail, "unsubscribed through Postmark");
    EXPECT_EQ(returns[3].Kind, TReturnKind::rkManual);
    EXPECT_EQ(returns[3].Detail, "");

    // Since noon of the 5th: the service is asked from that day, and the
    // morning's bounce is dropped here.
    ASSERT_TRUE(provider.ReadReturns(Account(), K5Feb8h + 4 * 3600, returns, error));
    // The query carries only a day, so the service may return entries from earlier that day, and
    // the exact time has to be compared again on this side.
    EXPECT_EQ(fake.Last()["raw_query"], "fromdate=2024-02-05");
    EXPECT_EQ(fake.Last()["raw_path"], "/message-streams/broadcast/suppressions/dump");
    // The complaint lies exactly on the start time and is kept, so the limit is inclusive. The
    // size also shows that the list is filled afresh: the four earlier entries are gone.
    ASSERT_EQ(returns.size(), 3);
    EXPECT_EQ(returns[0].Address, "spam@example.org");

    EXPECT_FALSE(provider.ReadReturns(Account("nosuch"), 0, returns, error));
    EXPECT_EQ(error, "Could not read Postmark's suppressions: 422 The message stream for the provided 'ID' was not found.");
}

TEST(PostmarkReturns, ParseDump) {
    QList<TProviderReturn> out;
    // This is valid JSON but not an object with a Suppressions list, so it has to fail instead of
    // passing for an empty dump.
    EXPECT_FALSE(ParsePostmarkSuppressions("[]", out));
    ASSERT_TRUE(ParsePostmarkSuppressions(
        R"({"Suppressions":[{"EmailAddress":"a@x.org","SuppressionReason":"hardbounce","CreatedAt":"garbage"},
                            {"EmailAddress":"b@x.org","SuppressionReason":"Unknown"},
                            {"EmailAddress":" ","SuppressionReason":"HardBounce"},
                            {"EmailAddress":"c@x.org","SuppressionReason":"MANUALSUPPRESSION","Origin":"recipient"}]})",
        out));
    // The unknown reason and the blank address are skipped without failing the rest. The first
    // entry stays although its date is unreadable, with At as 0, and reasons and origins match in
    // any case.
    ASSERT_EQ(out.size(), 2);
    EXPECT_EQ(out[0].At, 0);
    EXPECT_EQ(out[0].Kind, TReturnKind::rkBounce);
    EXPECT_EQ(out[1].Kind, TReturnKind::rkUnsubscribe);

    // The handling is nested in SubscriptionManagementConfiguration, while the type sits at the
    // top level. Text that is not JSON gives Found as false.
    const TPostmarkStream s = ParsePostmarkStream(
        R"({"ID":"b","MessageStreamType":"Broadcasts","SubscriptionManagementConfiguration":{"UnsubscribeHandlingType":"Postmark"}})");
    EXPECT_TRUE(s.Found);
    EXPECT_EQ(s.Kind, "Broadcasts");
    EXPECT_EQ(s.Unsubscribe, "Postmark");
    EXPECT_FALSE(ParsePostmarkStream("oops").Found);
}

TEST(PostmarkProvider, Description) {
    const TPostmarkProvider p;
    EXPECT_EQ(p.Summary(Account()), "Postmark API, stream broadcast");
    // The summary trims the stream ID just as the payload does, so it names the stream that is
    // really used.
    EXPECT_EQ(p.Summary(Account(" news ")), "Postmark API, stream news");
    EXPECT_EQ(p.AuthHost(Account()), "smtp-broadcasts.postmarkapp.com");
}
