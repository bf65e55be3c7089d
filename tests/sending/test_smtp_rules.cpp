// The SMTP transport's pure rules: reply codes to outcomes, socket error
// texts, the conversation log filter and dot-stuffing.
#include "sending/TransportSMTP.h"

#include <gtest/gtest.h>

using namespace qvnt;

// Runs a table through SmtpResultFor. Codes above 10000 give fixed advice and drop the text passed
// in, so 10061 with "connection refused" still yields the port and encryption hint. Three-digit
// codes keep the server's own words.
TEST(SmtpRules, ResultForCodeAndPhase) {
    using P = TSmtpPhase;
    using O = TSendOutcome;
    // The phase decides what a 5xx means: 554 during the session breaks the account, 550 during a
    // message rejects only the recipient. Authentication codes override that, so 530 in the
    // message phase still breaks the account.
    struct Case {
        int code;
        P phase;
        const char *text;
        O outcome;
        const char *detail;
    } cases[] = {
        {0, P::spMessage, "", O::soAccepted, ""},
        {535, P::spSession, "535 5.7.8 Authentication credentials invalid", O::soAccountBroken,
         "Authentication failed: 535 5.7.8 Authentication credentials invalid"},
        {530, P::spMessage, "530 5.7.0 Authentication required", O::soAccountBroken,
         "Authentication failed: 530 5.7.0 Authentication required"},
        {554, P::spSession, " 554 5.5.1 No thanks ", O::soAccountBroken,
         "The server refused the session: 554 5.5.1 No thanks"},
        {550, P::spMessage, "550 5.1.1 <a@x.test>: User unknown", O::soRecipientRejected,
         "550 5.1.1 <a@x.test>: User unknown"},
        {421, P::spSession, "421 4.3.2 Shutting down", O::soRetryLater, "421 4.3.2 Shutting down"},
        {451, P::spMessage, "451 4.7.1 Try again later", O::soRetryLater, "451 4.7.1 Try again later"},
        {10061, P::spSession, "connection refused", O::soRetryLater,
         "The server refused the connection. Check the port and the encryption setting."},
        {10054, P::spMessage, "", O::soRetryLater, "The server closed the connection."},
        {10060, P::spSession, "", O::soRetryLater,
         "The server did not answer in time. Check the address and port, and that a firewall is not blocking it."},
        {11001, P::spSession, "", O::soRetryLater,
         "The server name could not be found. Check the SMTP server address."},
        {11004, P::spSession, "", O::soRetryLater,
         "The server name could not be found. Check the SMTP server address."},
        {101, P::spSession, "  ", O::soRetryLater, "Error 101"},
    };
    for (const Case &c : cases) {
        const TSendResult r = SmtpResultFor(c.code, c.phase, c.text);
        EXPECT_EQ(r.Outcome, c.outcome) << c.code;
        // The text is trimmed before use: " 554 5.5.1 No thanks " loses its outer spaces, and the
        // blank text of code 101 falls back to "Error 101".
        EXPECT_EQ(r.Detail, c.detail) << c.code;
        // Only a server never reached is told apart from one asking to wait.
        EXPECT_EQ(r.Unreachable, c.code == 10061 || c.code == 10060 || c.code == 11001 || c.code == 11004) << c.code;
        EXPECT_EQ(r.RetryAfterMs, 0);
    }
}

// Fifteen lines go in and fourteen come out: the two credential lines vanish and one placeholder
// is added. It waits for the first server line that is not a 334 prompt, so both prompts are
// logged before it.
TEST(SmtpRules, LogFilterHidesSignInAndMessage) {
    // The conversation of a LOGIN sign-in and one message, as the client shows it.
    TSmtpLogFilter f;
    QStringList log;
    // Line returns a list because one input may give no line, as for a credential, or two, as when
    // a placeholder precedes the reply.
    auto feed = [&](const char *line) { log << f.Line(QString::fromLatin1(line)); };
    feed("< 220 mail.test ESMTP");
    feed("> EHLO client.test");
    feed("< 250 AUTH LOGIN PLAIN");
    feed("> AUTH LOGIN");
    feed("< 334 VXNlcm5hbWU6");
    feed("> YW5u");
    feed("< 334 UGFzc3dvcmQ6");
    feed("> c2VjcmV0");
    feed("< 235 2.7.0 Authentication successful");
    feed("> MAIL FROM:<ann@x.test>");
    feed("< 250 OK");
    feed("> DATA");
    feed("< 354 End data with <CR><LF>.<CR><LF>");
    // The body is only counted, not fed line by line. The 41 lines here and the final dot fed next
    // make the 42 in the placeholder.
    f.HiddenClientLines(41);
    feed("> .");
    feed("< 250 OK: queued");
    const QStringList want{"< 220 mail.test ESMTP",
                           "> EHLO client.test",
                           "< 250 AUTH LOGIN PLAIN",
                           "> AUTH LOGIN [details hidden]",
                           "< 334 VXNlcm5hbWU6",
                           "< 334 UGFzc3dvcmQ6",
                           "> [sign-in details hidden]",
                           "< 235 2.7.0 Authentication successful",
                           "> MAIL FROM:<ann@x.test>",
                           "< 250 OK",
                           "> DATA",
                           "< 354 End data with <CR><LF>.<CR><LF>",
                           "> [message, 42 lines]",
                           "< 250 OK: queued"};
    EXPECT_EQ(log, want);
}

TEST(SmtpRules, LogFilterHidesTheCredentialOnTheAuthLineItself) {
    TSmtpLogFilter f;
    // The verb is recognised in any case and logged in capitals, the mechanism stays as typed, and
    // whatever follows it is dropped.
    EXPECT_EQ(f.Line("> auth plain AGFubgBzZWNyZXQ="), QStringList{"> AUTH plain [details hidden]"});
    // Hiding starts with the AUTH line itself, so the placeholder appears even though no separate
    // credential line followed.
    EXPECT_EQ(f.Line("< 535 5.7.8 no"), (QStringList{"> [sign-in details hidden]", "< 535 5.7.8 no"}));
    // A session cut off while hiding still says so, and the filter starts afresh.
    f.Line("> AUTH LOGIN");
    f.Line("> YW5u");
    EXPECT_EQ(f.Flush(), "> [sign-in details hidden]");
    // If Flush left the hiding state on, this QUIT would be swallowed as a credential.
    EXPECT_EQ(f.Line("> QUIT"), QStringList{"> QUIT"});
}

TEST(SmtpRules, DotStuffing) {
    // CRLF, bare LF and bare CR each end a line and all come out as CRLF. A last line without an
    // ending gains one, so "no end" counts as 1, while empty input stays empty with 0 lines.
    struct Case {
        QByteArray in, out;
        int lines;
    } cases[] = {
        {"a\r\n.\r\n..b\r\n.c", "a\r\n..\r\n...b\r\n..c\r\n", 4},
        {".first\nbare lf\rbare cr\r\n", "..first\r\nbare lf\r\nbare cr\r\n", 3},
        {"no end", "no end\r\n", 1},
        {"", "", 0},
        {"\r\n.\r\n", "\r\n..\r\n", 2},
    };
    for (const Case &c : cases) {
        // Starts at a value no case expects, so the empty input proves that DotStuff sets the
        // count to 0 itself.
        int lines = -1;
        EXPECT_EQ(DotStuff(c.in, lines), c.out) << c.in.constData();
        EXPECT_EQ(lines, c.lines) << c.in.constData();
    }
}
