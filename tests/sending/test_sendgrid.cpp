// SendGrid: the send body, the answer table, the connection test and the
// suppression lists, against the fake on 127.0.0.1.
#include "sending/SendGrid.h"
#include "test_apihttp_support.h"

#include <gtest/gtest.h>

using namespace qvnt;
using namespace qvnt::test;

namespace {

// Files "exist" when they are in the map.
TFileReadFunc FakeFiles(std::map<QString, QByteArray> files) {
    // The map is captured by value, so the reader outlives the argument it was made from. A path
    // that is missing from the map returns false, which is how the tests play an unreadable file.
    return [files](const QString &path, QByteArray &bytes) {
        const auto it = files.find(path);
        if (it == files.end())
            return false;
        bytes = it->second;
        return true;
    };
}

// For tests that only look at the finished body. The default reader knows no files, so a message
// with a picture or attachment needs its own. The check is an EXPECT because ASSERT cannot be used
// in a function that returns a value.
Json Payload(const TOutboundMessage &m, const TFileReadFunc &files = FakeFiles({})) {
    QString json, error;
    EXPECT_TRUE(BuildSendGridPayload(m, files, json, error)) << error.toStdString();
    return Json::parse(json.toStdString());
}

// A key with both permissions the provider looks for: sending mail and reading suppressions. The
// paging test takes just the "keys" part and adds its lists to it.
const Json KTwoScopes = {{"keys", {{"SG.good", {"mail.send", "suppression.read"}}}}};

Json Entries(int n, const char *prefix, qint64 created = 1700000000) {
    Json a = Json::array();
    for (int i = 0; i < n; ++i)
        a.push_back({{"email", std::string(prefix) + std::to_string(i) + "@example.org"}, {"created", created},
                     {"reason", "550 5.1.1 user unknown"}, {"status", "5.1.1"}});
    return a;
}

} // namespace

TEST(SendGridPayload, FullMessageKeepsMemberOrderAndEscapesToAscii) {
    TOutboundMessage m = PlainMessage();
    m.FromName = QStringLiteral("  Ann Example  ");
    m.ToAddr = QStringLiteral(" bob@example.net ");
    m.Subject = QString::fromUtf8("Fr\xC3\xBChling \xF0\x9F\x8C\xB8");
    // The second name contains a semicolon, and it has to come through the joined list as one file
    // and not as two.
    m.InlineImages = JoinInlineImages({"/pics/logo.PNG", "/pics/a;b.jpg"});
    m.AttachmentFile = QStringLiteral("/docs/price list.pdf");
    // Reply-To becomes a member of its own, and Cc and BCC are dropped in whatever case they are
    // written, so no extra recipient gets a copy. The line without a colon is dropped too. What is
    // left goes into "headers".
    m.Headers = QStringList{"Reply-To: \"Ann\" <reply@example.com>", "Cc: carl@example.com", "BCC: dora@example.com",
                            "List-Unsubscribe: <https://u.example/x>", "List-Unsubscribe-Post: List-Unsubscribe=One-Click",
                            "no colon here", "X-QVR-Campaign: 12"};
    QString json, error;
    ASSERT_TRUE(BuildSendGridPayload(m, FakeFiles({{"/pics/logo.PNG", "png!"}, {"/pics/a;b.jpg", "jpg!"},
                                                   {"/docs/price list.pdf", "%PDF"}}),
                                     json, error));
    // Runs over the raw text before parsing, since the parser would accept unescaped letters as
    // well.
    for (const QChar c : json)
        ASSERT_LT(c.unicode(), 128) << "non-ASCII in the JSON text";
    EXPECT_TRUE(json.contains("Fr\\u00fchling \\ud83c\\udf38")) << json.toStdString();

    const Json p = Json::parse(json.toStdString());
    // The order of the members is part of the check, not only their presence.
    EXPECT_EQ(Keys(p), (std::vector<std::string>{"personalizations", "from", "subject", "content", "attachments",
                                                 "reply_to", "headers", "tracking_settings"}));
    EXPECT_EQ(p["personalizations"].dump(), R"([{"to":[{"email":"bob@example.net"}]}])");
    EXPECT_EQ(p["from"].dump(), R"({"email":"ann@example.com","name":"Ann Example"})");
    // Plain text comes before HTML. Comparing the dumped array pins that order as well as the
    // contents.
    EXPECT_EQ(p["content"].dump(), R"([{"type":"text/plain","value":"Hello"},{"type":"text/html","value":"<p>Hello</p>"}])");
    // An ASSERT, because the lines below index into the array and a missing entry would make them
    // fail in a confusing way.
    ASSERT_EQ(p["attachments"].size(), 3u);
    EXPECT_EQ(p["attachments"][0].dump(),
              R"({"content":"cG5nIQ==","type":"image/png","filename":"logo.PNG","disposition":"inline","content_id":"IMAGE1"})");
    EXPECT_EQ(p["attachments"][1]["filename"], "a;b.jpg");
    // Content IDs follow the position of the picture and not its name: the second picture is
    // IMAGE2. The file name itself stays as it was.
    EXPECT_EQ(p["attachments"][1]["content_id"], "IMAGE2");
    EXPECT_EQ(p["attachments"][2].dump(),
              R"({"content":"JVBERg==","type":"application/pdf","filename":"price list.pdf","disposition":"attachment"})");
    // Only the bare address is passed on; the display name "Ann" from the header is left out.
    EXPECT_EQ(p["reply_to"].dump(), R"({"email":"reply@example.com"})");
    EXPECT_EQ(p["headers"].dump(), R"({"List-Unsubscribe":"<https://u.example/x>","List-Unsubscribe-Post":)"
                                   R"("List-Unsubscribe=One-Click","X-QVR-Campaign":"12"})");
    // All four kinds of tracking are switched off explicitly, so settings in the SendGrid account
    // cannot rewrite links or add a footer to the mail.
    EXPECT_EQ(p["tracking_settings"].dump(),
              R"({"click_tracking":{"enable":false,"enable_text":false},"open_tracking":{"enable":false},)"
              R"("subscription_tracking":{"enable":false},"ganalytics":{"enable":false}})");
}

TEST(SendGridPayload, EmptyPartsAreLeftOut) {
    TOutboundMessage m = PlainMessage();
    m.FromName.clear();
    m.HtmlBody.clear();
    m.TextBody.clear();
    // Both headers belong to the message's own structure and are dropped. With nothing left, the
    // "headers" member has to be missing altogether, not present and empty.
    m.Headers = QStringList{"To: someone@else.example", "Content-Type: text/html"};
    const Json p = Payload(m);
    EXPECT_EQ(Keys(p), (std::vector<std::string>{"personalizations", "from", "subject", "content", "tracking_settings"}));
    EXPECT_EQ(p["from"].dump(), R"({"email":"ann@example.com"})");
    // With no body at all, a single blank goes out as plain text, so that the content list is not
    // empty.
    EXPECT_EQ(p["content"].dump(), R"([{"type":"text/plain","value":" "}])");

    m.TextBody.clear();
    m.HtmlBody = QStringLiteral("<b>x</b>");
    // With only HTML there is one part; the blank is not added in front of it.
    EXPECT_EQ(Payload(m)["content"].dump(), R"([{"type":"text/html","value":"<b>x</b>"}])");
}

TEST(SendGridPayload, FailsWithoutFromOrWithAnUnreadableFile) {
    QString json, error;
    TOutboundMessage m = PlainMessage();
    // An address of nothing but blanks counts as missing.
    m.FromEmail = QStringLiteral("   ");
    EXPECT_FALSE(BuildSendGridPayload(m, FakeFiles({}), json, error));
    EXPECT_EQ(error, "There is no From address. Enter one in Settings, Sender details.");

    m = PlainMessage();
    m.InlineImages = QStringLiteral("/pics/gone.png");
    EXPECT_FALSE(BuildSendGridPayload(m, FakeFiles({}), json, error));
    EXPECT_EQ(error, "Could not read /pics/gone.png.");
    // The picture is removed again so that the attachment is the file that fails this time.
    m.InlineImages.clear();
    m.AttachmentFile = QStringLiteral("/docs/gone.pdf");
    EXPECT_FALSE(BuildSendGridPayload(m, FakeFiles({}), json, error));
    EXPECT_EQ(error, "Could not read /docs/gone.pdf.");
}

TEST(SendGridResultTable, StatusesMapToOutcomes) {
    // The field name decides whom a 400 blames. Here it lies under personalizations and "to", so
    // only this recipient is rejected. The blanks around the message are trimmed.
    const QString toError = R"({"errors":[{"field":"personalizations.0.to.0.email","message":" Does not contain a valid address. "}]})";
    const QString fromError = R"({"errors":[{"field":"from.email","message":"The from email is not verified"}]})";
    // One error is about the recipient, the other names no field. A single error that is not about
    // the recipient is enough to blame the account, and the messages are joined as "a; b".
    const QString mixed = R"({"errors":[{"field":"personalizations.0.to","message":"a"},{"field":null,"message":"b"}]})";
    struct Case { qint32 status; QString body; TSendOutcome outcome; QString detail; qint32 delay; };
    // Status 0 is no answer at all and takes the connection error as its detail. The given delay
    // is handed back for 429 and 503 but not for status 0. A status without a rule of its own,
    // such as 302, counts against the account, because trying again would not help.
    const Case cases[] = {
        {0, "", TSendOutcome::soRetryLater, "Could not reach x: y", 0},
        {202, "", TSendOutcome::soAccepted, "", 0},
        {400, toError, TSendOutcome::soRecipientRejected, "Does not contain a valid address.", 0},
        {400, fromError, TSendOutcome::soAccountBroken, "SendGrid refused to send: The from email is not verified", 0},
        {400, mixed, TSendOutcome::soAccountBroken, "SendGrid refused to send: a; b", 0},
        {401, "", TSendOutcome::soAccountBroken,
         "SendGrid refused the API key. Check the key in the account, or make a new one in SendGrid with permission "
         "to send mail.", 0},
        {403, R"({"errors":[{"message":"access forbidden"}]})", TSendOutcome::soAccountBroken,
         "SendGrid refused to send: access forbidden", 0},
        {413, "", TSendOutcome::soAccountBroken,
         "The message is too large for SendGrid (30 MB with its pictures and attachment).", 0},
        {429, R"({"errors":[{"message":"too many requests"}]})", TSendOutcome::soRetryLater,
         "SendGrid asked to wait: too many requests", 60000},
        {503, " upstream down \n", TSendOutcome::soRetryLater, "SendGrid answered 503: upstream down", 60000},
        {302, "moved", TSendOutcome::soAccountBroken, "SendGrid answered 302: moved", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        // The same error text and delay go into every row, so a row that expects neither shows
        // that they were left out on purpose.
        const TSendResult r = SendGridResult(c.status, c.body, "Could not reach x: y", 60000);
        EXPECT_EQ(r.Outcome, c.outcome);
        EXPECT_EQ(r.Detail, c.detail);
        EXPECT_EQ(r.RetryAfterMs, c.delay);
    }
}

TEST(SendGridReturns, ParsePage) {
    QList<TProviderReturn> out;
    // An error answer is an object and a page is an array, so this has to fail rather than count
    // as an empty page.
    EXPECT_FALSE(ParseSendGridSuppressions(R"({"errors":[]})", TReturnKind::rkBounce, out));
    EXPECT_FALSE(ParseSendGridSuppressions("not json", TReturnKind::rkBounce, out));
    // The first detail does not repeat the status, since the reason already contains 5.1.1; the
    // second gets "4.0.0" in front. Entries with an empty or missing address and the bare string
    // are skipped.
    ASSERT_TRUE(ParseSendGridSuppressions(
        R"([{"email":" Bob@Example.NET ","created":1700000000,"status":"5.1.1","reason":"550 5.1.1 unknown"},
            {"email":"c@x.org","created":"1700000000","status":"4.0.0","reason":"mailbox full"},
            {"email":"","created":1},{"created":2},"text",
            {"email":"d@x.org","status":"","reason":" bad "}])",
        TReturnKind::rkBounce, out));
    ASSERT_EQ(out.size(), 3);
    EXPECT_EQ(out[0].Address, "bob@example.net");
    EXPECT_EQ(out[0].At, 1700000000);
    EXPECT_EQ(out[0].Detail, "550 5.1.1 unknown");
    // The time came as a string and not as a number, so it is not used and At stays 0. The entry
    // itself is kept.
    EXPECT_EQ(out[1].At, 0);
    EXPECT_EQ(out[1].Detail, "4.0.0 mailbox full");
    EXPECT_EQ(out[2].Detail, "bad");

    // Emptied first, so that the entry checked at index 0 can only come from the next call.
    out.clear();
    ASSERT_TRUE(ParseSendGridSuppressions(R"([{"email":"e@x.org","reason":"abuse"}])", TReturnKind::rkComplaint, out));
    EXPECT_EQ(out[0].Kind, TReturnKind::rkComplaint);
    // A complaint gets a fixed text; the reason "abuse" from the list is not shown.
    EXPECT_EQ(out[0].Detail, "marked it as spam");
}

TEST(SendGridTransport, SendsOneRequestAndMapsTheAnswer) {
    // The script covers only the first POST because of "times": 1. The second send of the same
    // message then gets the fake's normal answer.
    TFakeProviders fake(Json{{"sendgrid", KTwoScopes},
                             {"script", {{{"method", "POST"}, {"path", "/v3/mail/send"}, {"times", 1}, {"status", 429},
                                          {"headers", {{"Retry-After", "60"}}},
                                          {"json", {{"errors", {{{"message", "rate limited"}}}}}}}}}});
    ASSERT_TRUE(fake.Ok());
    TDefaultsAtFake defaults(fake);
    TLogCapture log;
    const TSendGridProvider provider;
    TOutboundMessage m = PlainMessage();
    // A real file on disk, because the transport reads pictures itself and no fake reader can be
    // passed to it.
    const QString picture = log.WriteFile("logo.png", "PNG");
    m.InlineImages = picture;

    const IMailTransportPtr t = provider.CreateTransport(ApiAccount("sendgrid", {{"region", "EU"}}, "SG.good"));
    TSendResult r = t->Send(m);
    EXPECT_EQ(r.Outcome, TSendOutcome::soRetryLater);
    // The header gives seconds and the result milliseconds: 60 becomes 60000.
    EXPECT_EQ(r.RetryAfterMs, 60000);
    EXPECT_TRUE(log.Text().contains("SendGrid Newsletter sendgrid: SendGrid asked to wait: rate limited (429)"))
        << log.Text().toStdString();

    r = t->Send(m);
    EXPECT_TRUE(r.IsAccepted()) << r.Detail.toStdString();
    const Json req = fake.Last();
    EXPECT_EQ(req["method"], "POST");
    // The account says "EU" in capitals, and the request still has to reach the European address.
    EXPECT_EQ(req["region"], "eu");
    EXPECT_EQ(req["path"], "/v3/mail/send");
    EXPECT_EQ(TFakeProviders::Header(req, "Authorization"), "Bearer SG.good");
    EXPECT_EQ(TFakeProviders::Header(req, "Content-Type"), "application/json");
    QString expected, error;
    // Builds the body again from the same message and compares the text as a whole, so the
    // transport must send exactly what the builder makes.
    ASSERT_TRUE(BuildSendGridPayload(m, &ReadWholeFile, expected, error));
    EXPECT_EQ(req["body"], expected.toStdString());

    // The fake checks the address as SendGrid does: a recipient-only error.
    m.ToAddr = QStringLiteral("not-an-address");
    r = t->Send(m);
    EXPECT_EQ(r.Outcome, TSendOutcome::soRecipientRejected);
    // Checked after a refusal, an error and a success, so none of these log lines may contain the
    // key.
    EXPECT_FALSE(log.Text().contains("SG.good"));

    // Sends share one connection; a connection test lets it go afterwards.
    QString detail;
    ASSERT_TRUE(t->TestConnection(detail));
    ASSERT_TRUE(t->Send(PlainMessage()).IsAccepted());
    // The last three requests are the send to the bad address, the connection test and the final
    // send. The first two share a port, so the test still used the open connection; the last has a
    // new one, so the connection was closed after the test.
    const auto all = fake.Requests();
    const size_t n = all.size();
    EXPECT_EQ(all[n - 3]["peer_port"], all[n - 2]["peer_port"]);
    EXPECT_NE(all[n - 2]["peer_port"], all[n - 1]["peer_port"]);
}

TEST(SendGridTransport, NothingIsSentWhenTheAccountOrMessageCannotBeUsed) {
    TFakeProviders fake(Json{{"sendgrid", KTwoScopes}});
    ASSERT_TRUE(fake.Ok());
    TDefaultsAtFake defaults(fake);
    TLogCapture log;
    const TSendGridProvider provider;
    TOutboundMessage m = PlainMessage();
    // Writing the file and then removing it gives a path that is valid but certain not to exist.
    m.AttachmentFile = log.WriteFile("gone.pdf", "x");
    QFile::remove(m.AttachmentFile);

    struct Case { TSendingAccount account; QString detail; };
    // All rows use the message with the missing file, but only the second reports it. The key and
    // the API address are therefore checked before any file is read.
    const Case cases[] = {
        {ApiAccount("sendgrid", {}, ""), "The account has no API key. Edit the account and enter one."},
        {ApiAccount("sendgrid", {}, "SG.good"), "Could not read " + m.AttachmentFile + "."},
        {ApiAccount("sendgrid", {{"api_base", "http://api.sendgrid.example"}}, "SG.good"),
         "The account's API address \"http://api.sendgrid.example\" is not used: only an https:// address may "
         "receive the API key. Remove \"api_base\" from the account, or correct it."},
    };
    for (const Case &c : cases) {
        const TSendResult r = provider.CreateTransport(c.account)->Send(m);
        EXPECT_EQ(r.Outcome, TSendOutcome::soAccountBroken);
        EXPECT_EQ(r.Detail, c.detail);
    }
    // None of the three failures may cost a request: each is found before the connection is used.
    EXPECT_TRUE(fake.Requests().empty());
    EXPECT_TRUE(log.Text().contains("api_base http://api.sendgrid.example refused")) << log.Text().toStdString();
}

TEST(SendGridTransport, ApiBaseOverrideIsUsedAndLogged) {
    TFakeProviders fake(Json{{"sendgrid", KTwoScopes}});
    ASSERT_TRUE(fake.Ok());
    TLogCapture log;
    const TSendGridProvider provider;
    // The defaults are not redirected in this test, so only api_base can lead the request to the
    // fake. The extra slashes must not end up in the path, while the log shows the address as it
    // was entered.
    const QString base = fake.Base() + "//";
    const TSendResult r = provider.CreateTransport(ApiAccount("sendgrid", {{"api_base", base.toStdString()}}, "SG.good"))
                              ->Send(PlainMessage());
    EXPECT_TRUE(r.IsAccepted()) << r.Detail.toStdString();
    EXPECT_EQ(fake.Last()["raw_path"], "/v3/mail/send");
    EXPECT_TRUE(log.Text().contains("api_base " + base)) << log.Text().toStdString();
}

TEST(SendGridTransport, ConnectionTestReadsTheScopes) {
    // The scope "mail.send.beta" begins like "mail.send" but is a different permission. A search
    // for the text within the scope would wrongly let that key pass.
    TFakeProviders fake(Json{{"sendgrid",
                              {{"keys",
                                {{"SG.both", {"mail.send", "suppression.read"}},
                                 {"SG.send", {"mail.send"}},
                                 {"SG.longer", {"mail.send.beta", "suppression.read"}}}}}}});
    ASSERT_TRUE(fake.Ok());
    TDefaultsAtFake defaults(fake);
    const TSendGridProvider provider;
    struct Case { const char *key; bool ok; const char *detail; };
    // A key that can send but not read suppressions still passes, with a warning in the detail. A
    // key that cannot send fails, whatever else it may do.
    const Case cases[] = {
        {"SG.both", true, "SendGrid accepted the API key. It may send mail and read bounces and complaints back."},
        {"SG.send", true,
         "SendGrid accepted the API key. The API key cannot read Suppressions, so bounces and complaints will not "
         "come back to the program. In SendGrid, give it read access to Suppressions."},
        {"SG.longer", false, "The API key may not send mail. In SendGrid, give it Mail Send access."},
        {"SG.wrong", false,
         "SendGrid refused the API key. Check the key in the account, or make a new one in SendGrid with permission "
         "to send mail."},
        {"", false, "The account has no API key. Edit the account and enter one."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        QString detail;
        EXPECT_EQ(provider.CreateTransport(ApiAccount("sendgrid", {}, c.key))->TestConnection(detail), c.ok);
        EXPECT_EQ(detail, c.detail);
    }
    const Json req = fake.Last();
    EXPECT_EQ(req["method"], "GET");
    // Without a region in the account, the request goes to the US address.
    EXPECT_EQ(req["region"], "us");
    EXPECT_EQ(req["path"], "/v3/scopes");
    EXPECT_EQ(TFakeProviders::Header(req, "Content-Type"), "");
}

TEST(SendGridReadReturns, PagesByTheLengthOfEachPage) {
    Json bounces = Entries(500, "b");
    bounces[499] = {{"created", 1700000000}}; // no address: still a place on the page
    bounces.push_back({{"email", "last@example.org"}, {"created", 1700000100}});
    TFakeProviders fake(Json{{"sendgrid",
                              {{"keys", KTwoScopes["keys"]},
                               {"suppressions",
                                {{"bounces", bounces},
                                 {"invalid_emails", Entries(500, "i")},
                                 {"spam_reports", Entries(1, "s")},
                                 {"unsubscribes", Json::array()}}}}}});
    ASSERT_TRUE(fake.Ok());
    TDefaultsAtFake defaults(fake);
    const TSendGridProvider provider;
    QList<TProviderReturn> returns;
    QString error;
    ASSERT_TRUE(provider.ReadReturns(ApiAccount("sendgrid", {}, "SG.good"), 0, returns, error)) << error.toStdString();
    // 499 usable bounces from the first page, 1 from the second, 500 invalid addresses and 1
    // complaint make 1001.
    EXPECT_EQ(returns.size(), 499 + 1 + 500 + 1);
    EXPECT_EQ(returns[499].Address, "last@example.org");
    EXPECT_EQ(returns.back().Kind, TReturnKind::rkComplaint);

    std::vector<std::string> asked;
    for (const Json &r : fake.Requests())
        asked.push_back(r["path"].get<std::string>() + "?" + r["raw_query"].get<std::string>());
    // The list of 500 invalid addresses ends exactly on a page boundary, so a second, empty page
    // has to be asked for before the end is known. The two short lists need one request each.
    EXPECT_EQ(asked, (std::vector<std::string>{
                         "/v3/suppression/bounces?limit=500&offset=0", "/v3/suppression/bounces?limit=500&offset=500",
                         "/v3/suppression/invalid_emails?limit=500&offset=0",
                         "/v3/suppression/invalid_emails?limit=500&offset=500",
                         "/v3/suppression/spam_reports?limit=500&offset=0",
                         "/v3/suppression/unsubscribes?limit=500&offset=0"}));

    ASSERT_TRUE(provider.ReadReturns(ApiAccount("sendgrid", {}, "SG.good"), 1700000050, returns, error));
    EXPECT_EQ(returns.size(), 1);
    EXPECT_EQ(fake.Last()["raw_query"], "limit=500&offset=0&start_time=1700000050");
}

TEST(SendGridReadReturns, FailuresEndTheReading) {
    // The spam_reports answer has status 200 but is an object and not a list. The dropped
    // connection on unsubscribes is a trap: if reading went on after the first failure, a
    // different error could come out.
    TFakeProviders fake(Json{{"sendgrid", {{"keys", {{"SG.send", {"mail.send"}}, {"SG.good", {"suppression.read"}}}}}},
                             {"script", {{{"path", "/v3/suppression/spam_reports"}, {"status", 200}, {"body", "{}"}},
                                         {{"path", "/v3/suppression/unsubscribes"}, {"drop", "before_status"}}}}});
    ASSERT_TRUE(fake.Ok());
    TDefaultsAtFake defaults(fake);
    const TSendGridProvider provider;
    QList<TProviderReturn> returns;
    QString error;
    EXPECT_FALSE(provider.ReadReturns(ApiAccount("sendgrid", {}, "SG.send"), 0, returns, error));
    EXPECT_EQ(error, "The API key cannot read Suppressions, so bounces and complaints will not come back to the "
                     "program. In SendGrid, give it read access to Suppressions.");
    // The missing permission shows on the first list, and the others are then not asked for.
    EXPECT_EQ(fake.Requests().size(), 1u);

    EXPECT_FALSE(provider.ReadReturns(ApiAccount("sendgrid", {}, "SG.other"), 0, returns, error));
    EXPECT_TRUE(error.startsWith("SendGrid refused the API key.")) << error.toStdString();

    EXPECT_FALSE(provider.ReadReturns(ApiAccount("sendgrid", {}, "SG.good"), 0, returns, error));
    // The status is 200, so success must not be judged by the status alone: the body has to be a
    // readable list too. The lists before it gave no error.
    EXPECT_EQ(error, "Could not read SendGrid's spam_reports list: 200");

    EXPECT_FALSE(provider.ReadReturns(ApiAccount("sendgrid", {}, ""), 0, returns, error));
    EXPECT_EQ(error, "The account has no API key. Edit the account and enter one.");
}

TEST(SendGridProvider, Description) {
    const TSendGridProvider p;
    EXPECT_EQ(p.Summary(ApiAccount("sendgrid", {}, "k")), "SendGrid API");
    // The region is trimmed and shown in capitals, whatever way it was typed.
    EXPECT_EQ(p.Summary(ApiAccount("sendgrid", {{"region", " Eu "}}, "k")), "SendGrid API, EU region");
    EXPECT_TRUE(p.Capabilities().Has(TProviderCapability::pcSuppressionSync));
    EXPECT_FALSE(p.IsInternal());
    EXPECT_EQ(p.AuthHost(ApiAccount("sendgrid", {}, "k")), "smtp.sendgrid.net");
}

TEST(ApiHelpers, ContentTypesHeaderLinesAndAngleAddresses) {
    struct Type { const char *file; const char *type; };
    // The extension decides, in any case. CSV is passed as plain text, and an unknown extension or
    // none at all falls back to application/octet-stream.
    for (const Type &t : {Type{"a.JPG", "image/jpeg"}, Type{"a.jpeg", "image/jpeg"}, Type{"/x/y.Png", "image/png"},
                          Type{"a.gif", "image/gif"}, Type{"a.webp", "image/webp"}, Type{"a.bmp", "image/bmp"},
                          Type{"a.svg", "image/svg+xml"}, Type{"a.pdf", "application/pdf"}, Type{"a.csv", "text/plain"},
                          Type{"a.txt", "text/plain"}, Type{"a.docx", "application/octet-stream"},
                          Type{"README", "application/octet-stream"}})
        EXPECT_EQ(ContentTypeForFile(t.file), QString(t.type)) << t.file;

    QString name, value;
    // The line is split at the first colon only, so the one inside the value stays: "a: b". Name
    // and value are trimmed separately.
    EXPECT_TRUE(SplitHeaderLine("  X-Thing :  a: b  ", name, value));
    EXPECT_EQ(name, "X-Thing");
    EXPECT_EQ(value, "a: b");
    // A colon with no name in front is refused in the same way as a line without a colon.
    EXPECT_FALSE(SplitHeaderLine(": value", name, value));
    EXPECT_FALSE(SplitHeaderLine("no colon", name, value));

    EXPECT_EQ(AngleAddress(" \"Ann\" < ann@example.com > "), "ann@example.com");
    EXPECT_EQ(AngleAddress(" ann@example.com "), "ann@example.com");
    // The closing bracket comes before the opening one, so there is no pair to read an address
    // from, and the text comes back unchanged.
    EXPECT_EQ(AngleAddress("odd > order <x"), "odd > order <x");
}
