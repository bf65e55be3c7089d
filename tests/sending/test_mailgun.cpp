// Mailgun: the multipart send form, the answer table, the connection test
// with its region hint, the paged return lists, dates and domains.
#include "sending/Mailgun.h"
#include "test_apihttp_support.h"

#include <gtest/gtest.h>

using namespace qvnt;
using namespace qvnt::test;

namespace {

constexpr qint64 K5Feb10h = 1707127200; // 2024-02-05 10:00:00 UTC

const char *const KDomain = "mg.example.com";

Json MailgunScenario(Json extra = Json::object()) {
    Json s = {{"mailgun",
               {{"keys", {"key-good"}},
                {"domains",
                 {{"us",
                   {{"mg.example.com", {{"state", "active"}, {"type", "custom"}}},
                    {"sandbox1.mailgun.org", {{"state", "active"}, {"type", "sandbox"}}},
                    {"new.example.com", {{"state", "unverified"}, {"type", "custom"}}},
                    {"off.example.com", {{"state", "active"}, {"is_disabled", true}}}}},
                  {"eu", {{"eu.example.com", {{"state", "active"}}}}}}}}}};
    s["mailgun"].update(extra);
    return s;
}

TSendingAccount Account(const char *domain = KDomain, const char *region = "us", const char *key = "key-good") {
    return ApiAccount("mailgun", {{"region", region}, {"domain", domain}}, key);
}

std::vector<std::pair<std::string, std::string>> NamesAndValues(const std::vector<TFormField> &fields) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const TFormField &f : fields)
        out.emplace_back(f.Name.toStdString(), f.FilePath.isEmpty() ? f.Value.toStdString() : "file:" + f.FileName.toStdString());
    return out;
}

} // namespace

TEST(MailgunForm, FieldsInOrderWithPicturesRenamedAndHeaders) {
    TOutboundMessage m = PlainMessage();
    m.FromName = QStringLiteral("Smith, John");
    QStringList pictures;
    for (int i = 1; i <= 12; ++i)
        pictures << (i == 12 ? QStringLiteral("/p/last.JPG") : QStringLiteral("/p/pic%1.PNG").arg(i));
    m.InlineImages = JoinInlineImages(pictures);
    m.HtmlBody = QStringLiteral("<img src=\"cid:IMAGE1\"><img src=\"CID:image12\"><img src=\"cid:IMAGE2\">");
    m.AttachmentFile = QStringLiteral("/docs/Price List.PDF");
    m.Headers = QStringList{"Reply-To: r@example.com", "Cc: c@example.com", "subject: sneaky", "broken line",
                            "List-Unsubscribe: <https://u.example/x>", "X-QVR-Campaign: 3"};
    std::vector<TFormField> fields;
    QString error;
    ASSERT_TRUE(BuildMailgunForm(m, fields, error));
    auto got = NamesAndValues(fields);
    ASSERT_EQ(got.size(), 3u + 2u + 12u + 1u + 4u + 3u);
    EXPECT_EQ(got[0], std::make_pair(std::string("from"), std::string("\"Smith, John\" <ann@example.com>")));
    EXPECT_EQ(got[1].second, "bob@example.net");
    EXPECT_EQ(got[2].first, "subject");
    EXPECT_EQ(got[3], std::make_pair(std::string("text"), std::string("Hello")));
    EXPECT_EQ(got[4], std::make_pair(std::string("html"),
                                     std::string("<img src=\"cid:IMAGE1.png\"><img src=\"cid:IMAGE12.jpg\"><img src=\"cid:IMAGE2.png\">")));
    EXPECT_EQ(got[5], std::make_pair(std::string("inline"), std::string("file:IMAGE1.png")));
    EXPECT_EQ(fields[5].FilePath, "/p/pic1.PNG");
    EXPECT_EQ(fields[5].ContentType, "image/png");
    EXPECT_EQ(got[16], std::make_pair(std::string("inline"), std::string("file:IMAGE12.jpg")));
    EXPECT_EQ(fields[16].ContentType, "image/jpeg");
    EXPECT_EQ(got[17], std::make_pair(std::string("attachment"), std::string("file:Price List.PDF")));
    EXPECT_EQ(fields[17].ContentType, "application/pdf");
    const std::vector<std::pair<std::string, std::string>> tail(got.begin() + 18, got.end());
    EXPECT_EQ(tail, (std::vector<std::pair<std::string, std::string>>{
                        {"h:Reply-To", "r@example.com"}, {"h:Cc", "c@example.com"},
                        {"h:List-Unsubscribe", "<https://u.example/x>"}, {"h:X-QVR-Campaign", "3"},
                        {"o:tracking", "no"}, {"o:tracking-clicks", "no"}, {"o:tracking-opens", "no"}}));
}

TEST(MailgunForm, EmptyBodiesAndMissingFrom) {
    TOutboundMessage m = PlainMessage();
    m.FromName.clear();
    m.HtmlBody.clear();
    m.TextBody.clear();
    std::vector<TFormField> fields;
    QString error;
    ASSERT_TRUE(BuildMailgunForm(m, fields, error));
    EXPECT_EQ(fields[0].Value, "ann@example.com");
    EXPECT_EQ(fields[3].Name, "text");
    EXPECT_EQ(fields[3].Value, " ");
    EXPECT_EQ(fields[4].Name, "o:tracking");

    m.FromEmail.clear();
    EXPECT_FALSE(BuildMailgunForm(m, fields, error));
    EXPECT_EQ(error, "There is no From address. Enter one in Settings, Sender details.");
}

TEST(MailgunForm, QuoteDisplayName) {
    struct Case { QString in; QString out; };
    const Case cases[] = {
        {"Ann Example 2", "Ann Example 2"},
        {QString::fromUtf8("J\xC3\xBCrgen M\xC3\xBCller"), QString::fromUtf8("J\xC3\xBCrgen M\xC3\xBCller")},
        {QString::fromUtf8("\xE6\x9D\x8E \xE5\xB0\x8F"), QString::fromUtf8("\xE6\x9D\x8E \xE5\xB0\x8F")},
        {"Smith, John", "\"Smith, John\""},
        {"Ann \"the Boss\" E.", "\"Ann \\\"the Boss\\\" E.\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(QuoteDisplayName(c.in), c.out) << c.in.toStdString();
}

TEST(MailgunResultTable, StatusesMapToOutcomes) {
    struct Case { qint32 status; QString body; TSendOutcome outcome; QString detail; qint32 delay; };
    const Case cases[] = {
        {0, "", TSendOutcome::soRetryLater, "Could not reach x: y", 0},
        {200, R"({"id":"<1@mg>","message":"Queued. Thank you."})", TSendOutcome::soAccepted, "", 0},
        {400, R"({"message":"'to' parameter is not a valid address. please check documentation"})",
         TSendOutcome::soRecipientRejected, "'to' parameter is not a valid address. please check documentation", 0},
        {400, R"({"message":"Invalid TO parameter"})", TSendOutcome::soRecipientRejected, "Invalid TO parameter", 0},
        {400, R"({"message":"'from' parameter is missing"})", TSendOutcome::soAccountBroken,
         "Mailgun refused to send: 'from' parameter is missing", 0},
        {401, "Forbidden", TSendOutcome::soAccountBroken,
         "Mailgun refused the API key. Check the key in the account, or make a new one in Mailgun.", 0},
        {404, R"({"message":"Domain not found"})", TSendOutcome::soAccountBroken,
         "Mailgun has no domain \"mg.example.com\" in this region. Check the sending domain, and whether the account "
         "is in the US or the EU region.", 0},
        {413, "", TSendOutcome::soAccountBroken,
         "The message is too large for Mailgun (25 MB with its pictures and attachment).", 0},
        {429, " slow down ", TSendOutcome::soRetryLater, "Mailgun asked to wait: slow down", 5000},
        {502, "", TSendOutcome::soRetryLater, "Mailgun answered 502: ", 5000},
        {302, "<html>moved</html>", TSendOutcome::soAccountBroken, "Mailgun refused to send: <html>moved</html>", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        const TSendResult r = MailgunResult(c.status, c.body, "Could not reach x: y", KDomain, 5000);
        EXPECT_EQ(r.Outcome, c.outcome);
        EXPECT_EQ(r.Detail, c.detail);
        EXPECT_EQ(r.RetryAfterMs, c.delay);
    }
}

TEST(MailgunDates, ZoneIsApplied) {
    struct Case { const char *text; qint64 at; };
    const Case cases[] = {
        {"Mon, 05 Feb 2024 10:00:00 UTC", K5Feb10h},
        {"Mon, 5 feb 2024 10:00:00 GMT", K5Feb10h},
        {"5 Feb 2024 10:00:00", K5Feb10h},
        {"Mon, 05 Feb 2024 11:00:00 +0100", K5Feb10h},
        {"Mon, 05 Feb 2024 02:00:00 -0800", K5Feb10h},
        {"Mon, 05 Feb 2024 02:00:00 PST", K5Feb10h},
        {"Mon, 05 Feb 2024 05:00:00 EST", K5Feb10h},
        {"Mon, 05 Feb 2024 06:00:00 EDT", K5Feb10h},
        {"Mon, 05 Feb 2024 10:00:00 -0000", K5Feb10h},
        {"Mon, 05 Feb 2024 10:00:00 CEST", K5Feb10h}, // a name not on the list reads as UTC
        {"Mon, 05 June 2024 10:00:00 UTC", 0},
        {"Mon, 31 Feb 2024 10:00:00 UTC", 0},
        {"Mon, 05 Feb 2024 24:00:00 UTC", 0},
        {"Mon, 05 Foo 2024 10:00:00 UTC", 0},
        {"2024-02-05T10:00:00Z", 0},
        {"", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ParseMailgunDate(c.text), c.at) << c.text;
}

TEST(MailgunDomains, Normalize) {
    struct Case { const char *typed; const char *stored; };
    const Case cases[] = {
        {" HTTPS://MG.Example.COM/ ", "mg.example.com"}, {"http://mg.example.com//", "mg.example.com"},
        {"mail-1.example.co.uk", "mail-1.example.co.uk"}, {"localhost", ""}, {"mg.example.com/path", ""},
        {"-mg.example.com", ""}, {"mg-.example.com", ""}, {"mg..example.com", ""}, {"mg.example.com.", ""},
        {"mg_x.example.com", ""}, {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(NormalizeMailgunDomain(c.typed), QString(c.stored)) << c.typed;
}

TEST(MailgunReturns, ParsePage) {
    QList<TProviderReturn> out;
    QString next;
    EXPECT_FALSE(ParseMailgunList("[]", TReturnKind::rkBounce, out, next));
    EXPECT_FALSE(ParseMailgunList(R"({"paging":{}})", TReturnKind::rkBounce, out, next));
    ASSERT_TRUE(ParseMailgunList(
        R"({"items":[{"address":" A@Example.ORG ","code":550,"error":" No such user ","created_at":"Mon, 05 Feb 2024 10:00:00 UTC"},
                     {"address":"b@example.org","code":"","error":"","created_at":"Mon, 05 February 2024 10:00:00 UTC"},
                     {"address":""},{"code":1}],
            "paging":{"next":" https://api.mailgun.net/v3/x/bounces?page=next "}})",
        TReturnKind::rkBounce, out, next));
    ASSERT_EQ(out.size(), 2);
    EXPECT_EQ(out[0].Address, "a@example.org");
    EXPECT_EQ(out[0].Detail, "550 No such user");
    EXPECT_EQ(out[0].At, K5Feb10h);
    EXPECT_EQ(out[1].Detail, "");
    EXPECT_EQ(out[1].At, 0);
    EXPECT_EQ(next, "https://api.mailgun.net/v3/x/bounces?page=next");

    out.clear();
    ASSERT_TRUE(ParseMailgunList(R"({"items":[],"paging":{"next":"https://x/next"}})", TReturnKind::rkBounce, out, next));
    EXPECT_TRUE(next.isEmpty());
    ASSERT_TRUE(ParseMailgunList(R"({"items":[{"address":"c@x.org"}]})", TReturnKind::rkUnsubscribe, out, next));
    EXPECT_EQ(out[0].Detail, "unsubscribed through Mailgun");
    ASSERT_TRUE(ParseMailgunList(R"({"items":[{"address":"d@x.org"}]})", TReturnKind::rkComplaint, out, next));
    EXPECT_EQ(out[1].Detail, "marked it as spam");
}

TEST(MailgunTransport, SendsTheFormAndMapsTheAnswer) {
    TFakeProviders fake(MailgunScenario());
    ASSERT_TRUE(fake.Ok());
    TDefaultsAtFake defaults(fake);
    TLogCapture log;
    const TMailgunProvider provider;
    TOutboundMessage m = PlainMessage();
    m.InlineImages = log.WriteFile("logo.PNG", QByteArray("\x89PNG\0\1", 6));
    m.HtmlBody = QStringLiteral("<img src=\"cid:IMAGE1\">");

    const IMailTransportPtr t = provider.CreateTransport(Account());
    TSendResult r = t->Send(m);
    ASSERT_TRUE(r.IsAccepted()) << r.Detail.toStdString();
    const Json req = fake.Last();
    EXPECT_EQ(req["region"], "us");
    EXPECT_EQ(req["path"], "/v3/mg.example.com/messages");
    EXPECT_EQ(TFakeProviders::Header(req, "Authorization"), "Basic YXBpOmtleS1nb29k");
    EXPECT_EQ(TFakeProviders::Header(req, "Content-Type").rfind("multipart/form-data; boundary=", 0), 0u);
    const Json &parts = req["form"];
    std::vector<std::string> names;
    for (const Json &p : parts)
        names.push_back(p["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"from", "to", "subject", "text", "html", "inline", "o:tracking",
                                               "o:tracking-clicks", "o:tracking-opens"}));
    EXPECT_EQ(parts[0]["value"], "Ann Example <ann@example.com>");
    EXPECT_EQ(parts[4]["value"], "<img src=\"cid:IMAGE1.png\">");
    EXPECT_EQ(parts[5]["filename"], "IMAGE1.png");
    EXPECT_EQ(parts[5]["content_type"], "image/png");
    EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromStdString(parts[5]["data_b64"])), QByteArray("\x89PNG\0\1", 6));

    m.ToAddr = QStringLiteral("nobody");
    r = t->Send(m);
    EXPECT_EQ(r.Outcome, TSendOutcome::soRecipientRejected);
    EXPECT_TRUE(log.Text().contains("Mailgun Newsletter mailgun: 'to' parameter is not a valid address")) << log.Text().toStdString();
    EXPECT_FALSE(log.Text().contains("key-good"));

    // The domain lives in the EU: every send of this US account says so.
    r = provider.CreateTransport(Account("eu.example.com"))->Send(PlainMessage());
    EXPECT_EQ(r.Outcome, TSendOutcome::soAccountBroken);
    EXPECT_TRUE(r.Detail.startsWith("Mailgun has no domain \"eu.example.com\" in this region.")) << r.Detail.toStdString();
    r = provider.CreateTransport(Account("eu.example.com", "EU"))->Send(PlainMessage());
    EXPECT_TRUE(r.IsAccepted()) << r.Detail.toStdString();
    EXPECT_EQ(fake.Last()["region"], "eu");
}

TEST(MailgunTransport, NothingIsSentWithoutKeyDomainOrFiles) {
    TFakeProviders fake(MailgunScenario());
    ASSERT_TRUE(fake.Ok());
    TDefaultsAtFake defaults(fake);
    const TMailgunProvider provider;
    TOutboundMessage missingPicture = PlainMessage();
    missingPicture.InlineImages = QStringLiteral("/no/such/picture.png");
    struct Case { TSendingAccount account; TOutboundMessage msg; QString detail; };
    const Case cases[] = {
        {Account(KDomain, "us", ""), PlainMessage(), "The account has no API key. Edit the account and enter one."},
        {Account("  "), PlainMessage(), "The account has no sending domain. Edit the account and enter it."},
        {Account(), missingPicture, "Could not read /no/such/picture.png."},
    };
    for (const Case &c : cases) {
        const TSendResult r = provider.CreateTransport(c.account)->Send(c.msg);
        EXPECT_EQ(r.Outcome, TSendOutcome::soAccountBroken);
        EXPECT_EQ(r.Detail, c.detail);
    }
    EXPECT_TRUE(fake.Requests().empty());
}

TEST(MailgunTransport, OversizedAndBusyAnswers) {
    Json scenario = MailgunScenario();
    scenario["max_body"] = 4000;
    scenario["script"] = {{{"method", "POST"}, {"path_re", "messages"}, {"times", 1}, {"status", 503},
                           {"headers", {{"Retry-After", "12"}}}, {"json", {{"message", "try later"}}}}};
    TFakeProviders fake(scenario);
    ASSERT_TRUE(fake.Ok());
    TDefaultsAtFake defaults(fake);
    TLogCapture log;
    const IMailTransportPtr t = TMailgunProvider().CreateTransport(Account());
    TSendResult r = t->Send(PlainMessage());
    EXPECT_EQ(r.Outcome, TSendOutcome::soRetryLater);
    EXPECT_EQ(r.Detail, "Mailgun answered 503: try later");
    EXPECT_EQ(r.RetryAfterMs, 12000);

    TOutboundMessage big = PlainMessage();
    big.AttachmentFile = log.WriteFile("big.bin", QByteArray(8000, 'x'));
    r = t->Send(big);
    EXPECT_EQ(r.Outcome, TSendOutcome::soAccountBroken);
    EXPECT_EQ(r.Detail, "The message is too large for Mailgun (25 MB with its pictures and attachment).");
    EXPECT_TRUE(log.Text().contains("(413)"));
}

TEST(MailgunTransport, ConnectionTestAndRegionHint) {
    TFakeProviders fake(MailgunScenario());
    ASSERT_TRUE(fake.Ok());
    TDefaultsAtFake defaults(fake);
    const TMailgunProvider provider;
    struct Case { TSendingAccount account; bool ok; QString detail; };
    const Case cases[] = {
        {Account(), true, "Mailgun accepted the API key, and \"mg.example.com\" is ready to send."},
        {Account("sandbox1.mailgun.org"), true,
         "Mailgun accepted the API key, and \"sandbox1.mailgun.org\" is ready to send. This is a sandbox domain: it "
         "sends only to the addresses you authorize in Mailgun."},
        {Account("new.example.com"), false,
         "Mailgun knows \"new.example.com\", but it is not verified yet: it sends nothing until the DNS records Mailgun "
         "lists for it are in place."},
        {Account("off.example.com"), false, "Mailgun has disabled \"off.example.com\". Its control panel says why."},
        {Account(KDomain, "us", "key-sending-only"), false,
         "Mailgun refused the API key. A domain sending key can only send: use an API key (Mailgun, API Security), so "
         "bounces and complaints can be read back too."},
        {Account("eu.example.com"), false,
         "Mailgun has \"eu.example.com\" in the EU region. Edit the account and choose that region."},
        {Account(KDomain, "eu"), false,
         "Mailgun has \"mg.example.com\" in the US region. Edit the account and choose that region."},
        {Account("nowhere.example.com"), false,
         "Mailgun has no domain \"nowhere.example.com\" in this region. Check the sending domain, and whether the "
         "account is in the US or the EU region."},
        // With an override there are no regions to probe.
        {ApiAccount("mailgun", {{"domain", "eu.example.com"}, {"api_base", fake.Base("us").toStdString()}}, "key-good"),
         false,
         "Mailgun has no domain \"eu.example.com\" in this region. Check the sending domain, and whether the account "
         "is in the US or the EU region."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.detail.toStdString());
        QString detail;
        EXPECT_EQ(provider.CreateTransport(c.account)->TestConnection(detail), c.ok);
        EXPECT_EQ(detail, c.detail);
    }
    EXPECT_EQ(fake.Last()["path"], "/v3/domains/eu.example.com");
    EXPECT_EQ(fake.Last()["region"], "us");
}

TEST(MailgunReadReturns, FollowsPagesOnItsOwnBaseAndFiltersBySince) {
    Json bounces = Json::array();
    for (int i = 0; i < 5; ++i)
        bounces.push_back({{"address", "b" + std::to_string(i) + "@x.org"}, {"code", "550"}, {"error", "unknown"},
                           {"created_at", K5Feb10h + i * 3600}});
    bounces.push_back({{"address", "undated@x.org"}, {"created_at", "Mon, 05 June 2024 10:00:00 UTC"}});
    TFakeProviders fake(MailgunScenario(
        {{"page_size_cap", 2},
         {"lists", {{KDomain, {{"bounces", bounces}, {"complaints", {{{"address", "c@x.org"}, {"created_at", K5Feb10h}}}}}}}}}));
    ASSERT_TRUE(fake.Ok());
    TDefaultsAtFake defaults(fake);
    const TMailgunProvider provider;
    QList<TProviderReturn> returns;
    QString error;
    ASSERT_TRUE(provider.ReadReturns(Account(), K5Feb10h + 2 * 3600, returns, error)) << error.toStdString();
    QStringList got;
    for (const TProviderReturn &r : returns)
        got << r.Address;
    EXPECT_EQ(got, QStringList({"b2@x.org", "b3@x.org", "b4@x.org", "undated@x.org"}));

    std::vector<std::string> asked;
    for (const Json &r : fake.Requests())
        asked.push_back(r["path"].get<std::string>() + "?" + r["raw_query"].get<std::string>());
    ASSERT_EQ(asked.size(), 4u + 2u + 1u); // 3 full pages, an empty one; complaints 1 + empty; unsubscribes
    EXPECT_EQ(asked[0], "/v3/mg.example.com/bounces?limit=1000");
    EXPECT_EQ(asked[1], "/v3/mg.example.com/bounces?page=next&address=b1%40x.org&limit=2");
    EXPECT_EQ(asked.back(), "/v3/mg.example.com/unsubscribes?limit=1000");
}

TEST(MailgunReadReturns, NextPagesElsewhereOrRepeatedEndTheList) {
    // The key goes with every request: a "next" on another host is not
    // followed, nor one that repeats the page just read.
    auto page = [](const std::string &next) {
        return Json{{"items", {{{"address", "a@x.org"}}}}, {"paging", {{"next", next}}}};
    };
    Json scenario = MailgunScenario();
    scenario["script"] = {
        {{"path", "/v3/mg.example.com/bounces"}, {"status", 200},
         {"json", page("http://elsewhere.example/v3/mg.example.com/bounces?page=next")}},
        {{"path", "/v3/mg.example.com/complaints"}, {"status", 200},
         {"json", page("{{BASE}}/v3/mg.example.com/complaints?limit=1000")}},
        {{"path", "/v3/mg.example.com/unsubscribes"}, {"status", 200},
         {"json", page("{{BASE}}.evil.example/v3/mg.example.com/unsubscribes?page=2")}},
    };
    TFakeProviders fake(scenario);
    ASSERT_TRUE(fake.Ok());
    TDefaultsAtFake defaults(fake);
    const TMailgunProvider provider;
    QList<TProviderReturn> returns;
    QString error;
    ASSERT_TRUE(provider.ReadReturns(Account(), 0, returns, error)) << error.toStdString();
    EXPECT_EQ(returns.size(), 3);
    EXPECT_EQ(fake.Requests().size(), 3u);
}

TEST(MailgunReadReturns, FailuresEndTheReading) {
    Json scenario = MailgunScenario();
    scenario["script"] = {{{"path", "/v3/mg.example.com/complaints"}, {"status", 500}, {"json", {{"message", "oops"}}}}};
    TFakeProviders fake(scenario);
    ASSERT_TRUE(fake.Ok());
    TDefaultsAtFake defaults(fake);
    const TMailgunProvider provider;
    QList<TProviderReturn> returns;
    QString error;
    EXPECT_FALSE(provider.ReadReturns(Account(), 0, returns, error));
    EXPECT_EQ(error, "Could not read Mailgun's complaints list: 500 oops");
    EXPECT_FALSE(provider.ReadReturns(Account(KDomain, "us", "key-bad"), 0, returns, error));
    EXPECT_TRUE(error.startsWith("Mailgun refused the API key. A domain sending key can only send")) << error.toStdString();
    EXPECT_FALSE(provider.ReadReturns(Account(""), 0, returns, error));
    EXPECT_EQ(error, "The account has no sending domain. Edit the account and enter it.");
}

TEST(MailgunProvider, Description) {
    const TMailgunProvider p;
    EXPECT_EQ(p.Summary(Account()), "Mailgun API, mg.example.com");
    EXPECT_EQ(p.Summary(Account(KDomain, "EU")), "Mailgun API, mg.example.com, EU region");
    EXPECT_EQ(p.AuthHost(Account()), "smtp.mailgun.org");
    EXPECT_EQ(p.AuthHost(Account(KDomain, "eu")), "smtp.eu.mailgun.org");
    EXPECT_EQ(p.SendingDomain(Account(" MG.Example.com ")), "mg.example.com");
}
