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
        {"dsn_version_number.eml", true, "j\xc3\xbcrgen@example.de", "", false, 0, 2},
        // Exim: the address in X-Failed-Recipients, the reason in the prose
        // below it; each address takes the reply nearest to it.
        {"exim_failed_recipients.eml", true, "lena.berg@example.net", "5.1.1", true, 31, 2},
        {"exim_unrouteable.eml", true, "paul@nowhere.example", "", false, 31},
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
        {"dsn_two_groups.eml", true, "xena@example.com", "5.2.1", true, 0, 2},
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
        ASSERT_EQ(r.Recipients.size(), c.count) << c.file;
        const TBounceRecipient &b = r.Recipients.first();
        EXPECT_EQ(b.Address, QString::fromUtf8(c.address)) << c.file;
        EXPECT_EQ(b.Status, QString::fromLatin1(c.status)) << c.file;
        EXPECT_EQ(b.IsHard(), c.hard) << c.file;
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
    EXPECT_EQ(r.Recipients[0].Diagnostic, QStringLiteral("550 5.1.1 No such user here (in reply to RCPT TO command"));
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

TEST(BounceParts, HeaderRulesAndCodes) {
    EXPECT_TRUE(IsBounceMessage(QStringLiteral("Return-Path: <>\r\nSubject: hello")));
    EXPECT_FALSE(IsBounceMessage(QStringLiteral("Return-Path: <a@b>\r\nSubject: hello")));
    EXPECT_TRUE(IsBounceMessage(QStringLiteral("Subject: Your message\r\n could not be delivered")));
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
