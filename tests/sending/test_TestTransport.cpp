/*
 * Exercises a mail provider that sends nothing and picks each outcome from the recipient address
 * and the account's JSON config. The tests get a transport through the provider lookup, hand it
 * small messages, then check the result, the body files and the log. A transport remembers
 * addresses it has already put off, so the order of sends on one object matters.
 */
#include "sending/TestTransport.h"

#include "store/SendingAccounts.h"
#include "support/TestData.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace qvnt;

namespace {

// The account is a local, so the transport has to take what it needs from the config before this
// returns.
IMailTransportPtr Make(const QString &config)
{
    TSendingAccount a;
    a.Provider = QStringLiteral("test");
    a.Config = config;
    return FindProvider(QStringLiteral("test"))->CreateTransport(a);
}

TOutboundMessage To(const QString &addr)
{
    TOutboundMessage m;
    m.ToAddr = addr;
    m.Subject = QStringLiteral("S");
    return m;
}

} // namespace

TEST(TestTransport, OutcomeByAddressAndSettings)
{
    struct Case {
        const char *config;
        const char *addr;
        TSendOutcome outcome;
        const char *detail;
        int retryAfter;
    };
    const Case cases[] = {
        {R"({"delay_ms":0})", "anna@example.org", TSendOutcome::soAccepted, "", 0},
        {R"({"delay_ms":0})", " REJECT.me@example.org", TSendOutcome::soRecipientRejected,
         "550 5.1.1 Test provider: user unknown", 0},
        {R"({"delay_ms":0,"retry_after_ms":7})", "retryalways@x.org", TSendOutcome::soRetryLater,
         "451 4.3.0 Test provider: try again later", 7},
        {R"({"delay_ms":0})", "broken1@x.org", TSendOutcome::soAccountBroken,
         "535 5.7.8 Test provider: authentication failed", 0},
        {R"({"delay_ms":0,"broken":true})", "anna@x.org", TSendOutcome::soAccountBroken,
         "535 5.7.8 Test provider: authentication failed", 0},
        {R"({"delay_ms":0,"busy":true,"retry_after_ms":3})", "reject@x.org", TSendOutcome::soRetryLater,
         "421 4.7.0 Test provider: busy, try again later", 3},
        {R"({"delay_ms":"0","broken":"yes"})", "noatsign", TSendOutcome::soAccepted, "", 0},
    };
    for (const Case &c : cases) {
        // Each row gets its own transport, so no remembered address carries over from an earlier
        // row.
        const TSendResult r = Make(QString::fromUtf8(c.config))->Send(To(QString::fromUtf8(c.addr)));
        EXPECT_EQ(r.Outcome, c.outcome) << c.addr;
        EXPECT_EQ(r.Detail, QString::fromUtf8(c.detail)) << c.addr;
        EXPECT_EQ(r.RetryAfterMs, c.retryAfter) << c.addr;
    }
    // "retry" fails only the first time per address, for the transport's lifetime.
    auto t = Make(QStringLiteral(R"({"delay_ms":0})"));
    EXPECT_EQ(t->Send(To(QStringLiteral("retry@x.org"))).Outcome, TSendOutcome::soRetryLater);
    EXPECT_EQ(t->Send(To(QStringLiteral("Retry@X.org"))).Outcome, TSendOutcome::soAccepted);
    EXPECT_EQ(t->Send(To(QStringLiteral("retry2@x.org"))).Outcome, TSendOutcome::soRetryLater);
    QString detail;
    EXPECT_TRUE(t->TestConnection(detail));
    EXPECT_EQ(detail, QStringLiteral("Test provider: nothing is sent."));
}

TEST(TestTransport, WritesBodiesAndLogs)
{
    // Declared first so that it is destroyed last, after the transport and the open file.
    test::TTestData data;
    data.OpenDatabase();
    const QString dir = data.Path(QStringLiteral("bodies"));
    QDir().mkpath(dir);
    QString cfg;
    SetConfigString(cfg, QStringLiteral("body_dir"), dir);
    auto t = Make(cfg);
    TOutboundMessage m = To(QStringLiteral("Anna+news@example.org"));
    m.HtmlBody = QStringLiteral("<p>Grüße</p>");
    m.TextBody = QStringLiteral("Grüße");
    m.Headers = {QStringLiteral("X-QVR-Campaign: 4"), QStringLiteral("List-Unsubscribe: <u>")};
    EXPECT_TRUE(t->Send(m).IsAccepted());
    // The file name is the address in lower case with "+" turned into "_", while "@" and the dots
    // stay.
    QFile html(dir + QStringLiteral("/anna_news@example.org.html"));
    ASSERT_TRUE(html.open(QIODevice::ReadOnly));
    // The umlauts show that the body is written as UTF-8.
    EXPECT_EQ(QString::fromUtf8(html.readAll()), m.HtmlBody);
    EXPECT_TRUE(QFile::exists(dir + QStringLiteral("/anna_news@example.org.txt")));
    const QString log = data.LogText();
    // The log keeps the "+", so only file names have characters replaced.
    EXPECT_TRUE(log.contains(QStringLiteral("Test provider message to anna+news@example.org, subject \"S\"")));
    EXPECT_TRUE(log.contains(QStringLiteral("Test provider headers for anna+news@example.org: X-QVR-Campaign: 4 | List-Unsubscribe: <u>")));
    // Slash, backslash, colon, space and the accented letter each become one underscore, so the
    // length stays at nine.
    EXPECT_EQ(SafeFileName(QStringLiteral("a/b\\c:d é")), QStringLiteral("a_b_c_d__"));
}
