// Bounce and complaint parsing over a corpus of real-world shapes; every
// fixture's verdict is in the table.
#include "deliverability/BounceParse.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace qvnt;

namespace {

QString Fixture(const char *name) {
    QFile f(qEnvironmentVariable("QVNT_SOURCE_DIR") + QStringLiteral("/tests/data/bounces/") + QString::fromLatin1(name));
    if (!f.open(QIODevice::ReadOnly)) return QString();
    const QByteArray raw = f.readAll();
    // Mail bytes that are not UTF-8 are read as Latin-1, so no byte is lost.
    const QString utf8 = QString::fromUtf8(raw);
    return utf8.contains(QChar::ReplacementCharacter) ? QString::fromLatin1(raw) : utf8;
}

// "a@b 5.1.1 hard; c@d - soft": each recipient after the first, in order.
std::string Described(const QList<TBounceRecipient> &list, qsizetype from) {
    QStringList out;
    for (qsizetype i = from; i < list.size(); ++i)
        out << QStringLiteral("%1 %2 %3")
                   .arg(list[i].Address, list[i].Status.isEmpty() ? QStringLiteral("-") : list[i].Status,
                        list[i].IsHard() ? QStringLiteral("hard") : QStringLiteral("soft"));
    return out.join(QStringLiteral("; ")).toStdString();
}

} // namespace

TEST(BounceCorpus, Verdicts) {
    struct Case {
        const char *file;
        bool isBounce;
        const char *address; // first recipient, "" for none
        const char *status;
        bool hard;
        int campaign;
        int count = 1;
        const char *others = ""; // the recipients after the first
    } cases[] = {
        {"dsn_postfix_511.eml", true, "ann.smith@example.com", "5.1.1", true, 42},
        {"dsn_original_first_mailbox_full.eml", true, "robert@example.net", "5.2.2", false, 0},
        {"dsn_delayed.eml", true, "slow@example.org", "4.4.7", false, 0},
        {"dsn_policy_571.eml", true, "dan@example.com", "5.7.1", false, 0},
        {"dsn_no_status_line.eml", true, "eve@example.io", "5.1.1", true, 0},
        {"plain_qmail.eml", true, "frank@example.org", "", true, 7},
        {"plain_inline.eml", true, "carol@example.net", "5.1.1", true, 0},
        {"autoreply_not_bounce.eml", false, "", "", false, 0},
        {"forwarded_bounce.eml", true, "ivy@example.com", "5.1.1", true, 0},
        // Two Final-Recipient lines: two recipients; a Latin-1 byte read as such.
        {"dsn_version_number.eml", true, "j\xc3\xbcrgen@example.de", "", false, 0, 2, "jan@example.de - soft"},
        // Exim: the address in X-Failed-Recipients, the reason in the prose
        // below it; each address takes the reply nearest to it.
        {"exim_failed_recipients.eml", true, "lena.berg@example.net", "5.1.1", true, 31, 2, "omar@example.org 5.2.2 soft"},
        // A domain that cannot be routed does not exist: hard, in words alone.
        {"exim_unrouteable.eml", true, "paul@nowhere.example", "", true, 31},
        // Our own sending address or domain refused: never the recipient's fault.
        {"exim_sender_verify.eml", true, "rita@example.com", "5.1.8", false, 0},
        {"dsn_sender_domain_518.eml", true, "sam@example.com", "5.1.8", false, 8},
        // Encoded report parts are read decoded.
        {"dsn_qp_soft_break.eml", true, "grace.hopper@example.com", "5.1.1", true, 19},
        {"dsn_base64_exchange.eml", true, "hugo@example.org", "5.1.10", true, 23},
        {"plain_qp_latin1.eml", true, "kate.mueller@example.at", "5.1.1", true, 5},
        // The returned original is never read as the report, attached or quoted.
        {"dsn_returns_a_report.eml", true, "uma@example.com", "5.1.1", true, 14},
        {"quoted_report_reply.eml", true, "", "", false, 0},
        {"dsn_two_groups.eml", true, "xena@example.com", "5.2.1", true, 0, 2, "yusuf@example.com 4.4.1 soft"},
        // Plain-text reports: the address in a sentence, with the answer on
        // later lines (continued "550-" lines joined) or in a paragraph of
        // its own; the text and HTML forms of one report name it once.
        {"plain_error_delivering_multiline.eml", true, "abel.moreau@example.net", "5.7.26", false, 52},
        {"plain_failed_permanently.eml", true, "nadia.okafor@example.net", "5.1.1", true, 53},
        {"exchange_sentence_alternative.eml", true, "oscar.lind@example.org", "5.1.10", true, 54},
        {"html_only_sentence.eml", true, "bruno.alves@example.com", "5.1.1", true, 0},
        // A bare address on its own line, the reason below it; named twice,
        // the mention with the server's answer wins.
        {"exchange_bare_address_twice.eml", true, "pia.koenig@example.com", "5.1.1", true, 55},
        {"exchange_delay_bare_address.eml", true, "quentin.roy@example.net", "4.2.1", false, 0},
        // A localised report: the quoted answer ends at its closing quote.
        {"exchange_german.eml", true, "greta@ex.example.de", "5.1.1", true, 0},
        // A help desk's address wrapped onto a line of its own is no recipient.
        {"exchange_full_with_helpdesk.eml", true, "dora@example.org", "", false, 0},
        // The reason in words before its code.
        {"qmail_reason_before_code.eml", true, "ida@example.org", "5.1.1", true, 0, 2, "jon@example.org 5.4.6 soft"},
        // The reply code before the address.
        {"sendmail_code_before_address.eml", true, "rosa@nohost.example", "", true, 0},
        // The address and a reason in words, without a reply code.
        {"plain_reason_words_only.eml", true, "sven.berg@nodomain.example", "", true, 56, 2, "ulla@example.net - soft"},
        {"exchange_on_date.eml", true, "tara.nilsen@example.com", "", true, 0},
        {"plain_invalid_address_error_code.eml", true, "ugo.ferri@example.it", "", true, 0},
        {"notes_mixed_returns_original.eml", true, "vera.stone@example.org", "", true, 33},
        // No address in the report's text: the returned original's one recipient.
        {"plain_address_only_in_original.eml", true, "kurt.maier@example.de", "5.1.1", true, 66},
        // Sending services' notifications in JSON; a complaint is no bounce.
        {"ses_bounce_json.eml", true, "lars.holm@example.com", "5.1.1", true, 61},
        {"ses_transient_email_json.eml", true, "mona@example.org", "5.2.2", false, 62},
        {"ses_complaint_json.eml", false, "", "", false, 0},
        // A report forwarded as an attachment of a person's mail is read.
        {"forwarded_dsn_in_mixed.eml", true, "iris.vale@example.com", "5.1.1", true, 64},
        // Each X-Failed-Recipients address keeps its own answer when no
        // blank line parts them; a refusal after MAIL FROM is the sender's.
        {"exim_no_blank_lines.eml", true, "ada@example.org", "5.2.2", false, 65, 3,
         "ben@example.com 5.1.1 hard; cleo@example.net 5.1.1 soft"},
        // A generic Status gives way to the diagnostic's code; domains that
        // do not exist and "User not found" are hard.
        {"dsn_generic_status_and_domains.eml", true, "zack@example.com", "5.1.1", true, 0, 5,
         "yara@nohost.example 5.4.4 hard; xavi@example.com 5.2.2 soft; wim@example.com 5.0.0 hard; vic@example.com 4.4.7 hard"},
        // Auto-replies and challenges sent with an empty return path, and a
        // person's reply quoting a report unmarked, suppress nobody.
        {"autoreply_null_return_path.eml", false, "", "", false, 0},
        {"challenge_response.eml", false, "", "", false, 0},
        {"reply_quoting_bounce_unmarked.eml", true, "", "", false, 0},
    };
    for (const Case &c : cases) {
        const QString text = Fixture(c.file);
        ASSERT_FALSE(text.isEmpty()) << c.file;
        const TBounceReport r = ParseBounceReport(text);
        EXPECT_EQ(r.IsBounce, c.isBounce) << c.file;
        EXPECT_EQ(r.CampaignID, c.campaign) << c.file;
        if (!*c.address) {
            EXPECT_TRUE(r.Recipients.isEmpty()) << c.file;
            continue;
        }
        EXPECT_EQ(r.Recipients.size(), c.count) << c.file;
        if (r.Recipients.size() != c.count) continue; // every file's faults are shown, not only the first's
        const TBounceRecipient &b = r.Recipients.first();
        EXPECT_EQ(b.Address, QString::fromUtf8(c.address)) << c.file;
        EXPECT_EQ(b.Status, QString::fromLatin1(c.status)) << c.file;
        EXPECT_EQ(b.IsHard(), c.hard) << c.file;
        EXPECT_EQ(Described(r.Recipients, 1), std::string(c.others)) << c.file;
    }
}

TEST(BounceCorpus, DiagnosticsKeepTheServerAnswer) {
    TBounceReport r = ParseBounceReport(Fixture("dsn_no_status_line.eml"));
    ASSERT_EQ(r.Recipients.size(), 1);
    EXPECT_EQ(r.Recipients[0].Diagnostic, QStringLiteral("550 5.1.1 <eve@example.io>: Recipient address rejected: User unknown"));
    r = ParseBounceReport(Fixture("plain_qmail.eml"));
    ASSERT_EQ(r.Recipients.size(), 1);
    EXPECT_EQ(r.Recipients[0].Diagnostic, QStringLiteral("550 sorry, no mailbox here by that name Remote host said it has no such user."));
    r = ParseBounceReport(Fixture("plain_inline.eml"));
    EXPECT_EQ(r.Recipients[0].Diagnostic, QStringLiteral("550 5.1.1 No such user here (in reply to RCPT TO command)"));
    r = ParseBounceReport(Fixture("exim_failed_recipients.eml"));
    ASSERT_EQ(r.Recipients.size(), 2);
    EXPECT_EQ(r.Recipients[1].Address, QStringLiteral("omar@example.org"));
    EXPECT_EQ(r.Recipients[1].Diagnostic, QStringLiteral("552 5.2.2 Mailbox full, try again later"));
    EXPECT_FALSE(r.Recipients[1].IsHard());
    r = ParseBounceReport(Fixture("plain_qp_latin1.eml"));
    EXPECT_EQ(r.Recipients[0].Diagnostic, QStringLiteral("550 5.1.1 Empf\u00E4nger unbekannt / user unknown"));
    r = ParseBounceReport(Fixture("exim_unrouteable.eml"));
    EXPECT_EQ(r.Recipients[0].Diagnostic, QStringLiteral("Unrouteable address"));
    r = ParseBounceReport(Fixture("dsn_qp_soft_break.eml"));
    EXPECT_EQ(r.Recipients[0].Diagnostic, QStringLiteral("550 5.1.1 The email account that you tried to reach does not exist"));
    r = ParseBounceReport(Fixture("exchange_german.eml"));
    EXPECT_EQ(r.Recipients[0].Diagnostic, QStringLiteral("550 5.1.1 RESOLVER.ADR.RecipNotFound; not found"));
    r = ParseBounceReport(Fixture("qmail_reason_before_code.eml"));
    EXPECT_EQ(r.Recipients[0].Diagnostic, QStringLiteral("5.1.1 Sorry, no mailbox here by that name."));
        r = ParseBounceReport(Fixture("dsn_two_groups.eml"));
    ASSERT_EQ(r.Recipients.size(), 2);
    EXPECT_EQ(r.Recipients[1].Action, QStringLiteral("delayed"));
    EXPECT_FALSE(r.Recipients[1].IsHard());
}

TEST(BounceParts, SenderSideAnswersAreNeverHard) {
    struct Case {
        const char *status;
        const char *diagnostic;
        bool hard;
    } cases[] = {
        {"5.1.8", "550 5.1.8 Domain of sender address news@sender.test does not exist", false},
        {"", "550 <news@sender.test>: Sender address rejected: Domain not found", false},
        {"5.1.0", "550 5.1.0 <news@sender.test>: Sender address rejected: User unknown in local recipient table", false},
        {"5.1.1", "550 5.1.1 sender verify failed", false},
        {"", "550 5.1.7 The sender's mailbox does not exist", false},
        // The recipient's own failures stay hard.
        {"5.1.1", "550 5.1.1 <ann@x.com>: Recipient address rejected: User unknown", true},
        {"", "550 No such user - mail from news@sender.test refused for this recipient", true},
    };
    for (const Case &c : cases) {
        TBounceRecipient r;
        r.Address = QStringLiteral("ann@x.com");
        r.Action = QStringLiteral("failed");
        r.Status = QString::fromLatin1(c.status);
        r.Diagnostic = QString::fromLatin1(c.diagnostic);
        EXPECT_EQ(r.IsHard(), c.hard) << c.diagnostic;
    }
}

TEST(ComplaintCorpus, Verdicts) {
    struct Case {
        const char *file;
        bool complaint;
        const char *type;
        const char *address;
        const char *token;
        int campaign;
        const char *reporter;
        bool looksLikeOne = true; // the header test
    } cases[] = {
        {"arf_yahoo_redacted.eml", true, "abuse", "kim@yahoo.example", "AbCdEfGhIjKlMnOpQrStUv", 99, "arf.mail.yahoo.com"},
        {"arf_not_spam.eml", false, "not-spam", "lee@aol.example", "", 0, "aol.net"},
        {"arf_mailto_token.eml", true, "abuse", "mia@example.com", "Zz_9-aB0cD1eF2gH3iJ4kL", 12, "email-abuse.amazonses.com"},
        {"dsn_postfix_511.eml", false, "", "", "", 0, "", false},
        // A DMARC failure report is about our authentication, not a complaint.
        {"arf_auth_failure.eml", false, "auth-failure", "zoe@receiver.example", "", 12, "receiver.example"},
        {"arf_qp_abuse.eml", true, "abuse", "quinn@isp.example", "Qq1Rr2Ss3Tt4Uu5Vv6Ww7X", 27, "isp.example"},
        // A sending service's complaint notification in JSON.
        {"ses_complaint_json.eml", true, "abuse", "nils@example.net", "Nn3Oo4Pp5Qq6Rr7Ss8Tt9U", 63, "sns.amazonaws.com"},
        {"ses_bounce_json.eml", false, "", "", "", 0, ""},
    };
    for (const Case &c : cases) {
        const QString text = Fixture(c.file);
        EXPECT_EQ(IsComplaintMessage(text), c.looksLikeOne) << c.file;
        const TComplaintReport r = ParseComplaintReport(text);
        EXPECT_EQ(r.IsComplaint, c.complaint) << c.file;
        EXPECT_EQ(r.FeedbackType, QString::fromLatin1(c.type)) << c.file;
        EXPECT_EQ(r.Address, QString::fromLatin1(c.address)) << c.file;
        EXPECT_EQ(r.Token, QString::fromLatin1(c.token)) << c.file;
        EXPECT_EQ(r.CampaignID, c.campaign) << c.file;
        EXPECT_EQ(r.Reporter, QString::fromLatin1(c.reporter)) << c.file;
    }
}

// The event objects of the other services, as a relay hands them on by mail.
TEST(BounceParts, ServiceEventsInJson) {
    struct Case {
        const char *json;
        const char *described; // every recipient found, "" for not a bounce
    } cases[] = {
        {R"({"RecordType":"Bounce","Type":"HardBounce","Email":"a@example.com","Details":"smtp;550 5.1.1 The email account does not exist"})",
         "a@example.com 5.1.1 hard"},
        {R"({"RecordType":"Bounce","Type":"SoftBounce","Email":"b@example.com","Details":"smtp;550 5.1.1 user unknown"})",
         "b@example.com 5.1.1 soft"},
        {R"([{"email":"c@example.com","event":"bounce","type":"bounce","status":"5.1.1","reason":"550 5.1.1 user unknown"},
            {"email":"d@example.com","event":"bounce","type":"blocked","status":"5.7.1","reason":"550 5.7.1 spam"},
            {"email":"e@example.com","event":"deferred","reason":"451 try later"}])",
         "c@example.com 5.1.1 hard; d@example.com 5.7.1 soft; e@example.com - soft"},
        {R"({"event-data":{"event":"failed","severity":"permanent","recipient":"f@example.com",
            "delivery-status":{"code":550,"message":"5.1.1 No such user"}}})",
         "f@example.com 5.1.1 hard"},
        {R"({"event-data":{"event":"failed","severity":"temporary","recipient":"g@example.com",
            "delivery-status":{"code":452,"message":"4.2.2 Mailbox full"}}})",
         "g@example.com 4.2.2 soft"},
        {R"({"notificationType":"Delivery","delivery":{"recipients":["h@example.com"]}})", ""},
    };
    for (const Case &c : cases) {
        const QString text = QStringLiteral("From: no-reply@sns.amazonaws.com\r\nSubject: Notification\r\n\r\n") + QString::fromUtf8(c.json);
        const TBounceReport r = ParseBounceReport(text);
        EXPECT_EQ(r.IsBounce, *c.described != 0) << c.json;
        EXPECT_EQ(Described(r.Recipients, 0), std::string(c.described)) << c.json;
    }
}

TEST(BounceParts, HeaderRulesAndCodes) {
    EXPECT_TRUE(IsBounceMessage(QStringLiteral("Return-Path: <>\r\nSubject: hello")));
    EXPECT_FALSE(IsBounceMessage(QStringLiteral("Return-Path: <a@b>\r\nSubject: hello")));
    EXPECT_TRUE(IsBounceMessage(QStringLiteral("Subject: Your message\r\n could not be delivered")));
    EXPECT_TRUE(IsBounceMessage(QStringLiteral("From: MAILER_DAEMON@mx.example\r\nSubject: hello")));
    EXPECT_TRUE(IsBounceMessage(QStringLiteral("X-Failed-Recipients: a@example.com\r\nSubject: hello")));
    EXPECT_TRUE(IsBounceMessage(QStringLiteral("Subject: Unzustellbar: Winter sale")));
    EXPECT_TRUE(IsBounceMessage(QStringLiteral("Subject: Warning: could not send message for past 4 hours")));
    // An empty return path alone marks a report, but not on an auto-reply.
    EXPECT_FALSE(IsBounceMessage(QStringLiteral("Return-Path: <>\r\nAuto-Submitted: auto-replied\r\nSubject: hello")));
    EXPECT_FALSE(IsBounceMessage(QStringLiteral("Return-Path: <>\r\nSubject: Out of Office: Winter sale")));
    EXPECT_FALSE(IsBounceMessage(QStringLiteral("From: postmaster@example.com\r\nSubject: Out of Office: Winter sale")));
    EXPECT_EQ(ExtractStatusCode(QStringLiteral("version 1.2.3.4 then 5.1.10 x")), QStringLiteral("5.1.10"));
    EXPECT_EQ(ExtractStatusCode(QStringLiteral("10.5.1.1")), QString());
    EXPECT_EQ(CampaignIdFromText(QStringLiteral("a\r\nx-qvr-campaign: 99999999999\r\n")), 0);
    EXPECT_EQ(HeaderValue(UnfoldHeaderLines(QStringLiteral("Subject: a\r\n\tb\r\nSubjects: c")), QStringLiteral("Subject")), QStringLiteral("a b"));
}

TEST(BounceParts, HostileInputNeverCrashes) {
    QString big(200000, QLatin1Char('<'));
    EXPECT_FALSE(ParseBounceReport(big).IsBounce);
    QString nested = QStringLiteral("Return-Path: <>\r\n\r\n");
    for (int i = 0; i < 20000; ++i) nested += QStringLiteral("Final-Recipient: ;\r\nAction: failed\r\n");
    EXPECT_TRUE(ParseBounceReport(nested).Recipients.isEmpty());
    EXPECT_FALSE(ParseComplaintReport(QString(QChar(0))).IsComplaint);
}
