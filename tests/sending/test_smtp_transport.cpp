// The SMTP transport against a real SMTP server (aiosmtpd) on 127.0.0.1,
// with certificates made for the test: sign-in, TLS modes, the reply of each
// step, the certificate rule, the conversation log and the message itself.
#include "sending/TransportSMTP.h"

#include "sending/MailProvider.h"
#include "sending/MessageId.h"
#include "support/Certs.h"
#include "support/DnsServer.h"
#include "support/TestData.h"
#include "support/servers/smtp_server.h"
#include "store/Log.h"

#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>

#include <thread>
#include <unistd.h>

using namespace qvnt;
using namespace qvnt::test;

namespace {

// These two serve both sides: Account signs in with them by default and Users makes the server
// accept them. The user name is also the sender expected when a message has an empty From.
const char *kUser = "ann@sender.test";
const char *kPassword = "S3cret-pw!";

// The TLS mode must go with the port: 0 is clear text and 1 is STARTTLS, both on the plain port,
// and 2 is TLS from the first byte on the implicit port. The host is an IP address, so a
// certificate has to be valid for 127.0.0.1.
TSendingAccount Account(quint16 port, int tlsMode, const QString &user = kUser, const QString &password = kPassword) {
    TSendingAccount a;
    a.AccountID = 1;
    a.AccountName = "Test server";
    a.Provider = "smtp";
    a.ServerHost = "127.0.0.1";
    a.ServerPort = port;
    a.ServerTlsMode = tlsMode;
    a.AccountUserNm = user;
    a.AccountPasswd = password;
    return a;
}

// Builds the smallest message the tests need, text only. The From address becomes the envelope
// sender, which is why tests pass odd or empty values for it.
TOutboundMessage Message(const QString &to, const QString &from = "news@sender.test") {
    TOutboundMessage m;
    m.FromName = "Sender News";
    m.FromEmail = from;
    m.ToAddr = to;
    m.Subject = "Hello";
    m.TextBody = "Hello there.\n";
    return m;
}

// Replaces the default limits, so a server that stops answering fails a test in seconds instead of
// holding it for two minutes. Tests that need other limits call SetTimeouts again before sending.
std::unique_ptr<TSmtpTransport> Transport(const TSendingAccount &account) {
    auto t = std::make_unique<TSmtpTransport>(account);
    t->SetTimeouts({5000, 5000, 5000});
    return t;
}

QJsonObject Users() { return QJsonObject{{kUser, kPassword}}; }

// STARTTLS on the plain port and TLS on the other, with the CA-signed leaf.
QJsonObject TlsServer(QJsonObject extra = {}) {
    // The caller's other keys survive, but cert, key and implicit are overwritten, so a test that
    // needs another certificate builds its own object. The leaf is accepted only because SetUp
    // adds the test CA.
    const auto &c = TestCerts();
    extra.insert("cert", c.LeafChain);
    extra.insert("key", c.LeafKey);
    extra.insert("implicit", true);
    // Filled in only when the caller gave no users, so a test can bring its own accounts.
    if (!extra.contains("users")) extra.insert("users", Users());
    return extra;
}

// Gives each test its own log file and trust in the test CA. GoogleTest builds a new fixture for
// every test, so FData, and the log in it, is not shared between tests.
class SmtpTransport : public ::testing::Test {
protected:
    void SetUp() override {
        SetLogFileName(FData.LogFile());
        // Without this CA the leaf from TlsServer would be refused like a self-signed certificate,
        // and the tests that expect a TLS session would fail at the handshake.
        SetTlsExtraCaFile(TestCerts().CaCert);
    }
    // The extra CA is set through a free function and so outlives the fixture. Clearing it keeps
    // later tests from trusting the test CA.
    void TearDown() override { SetTlsExtraCaFile({}); }
    QString LogText() const { return FData.LogText(); }

    TTestData FData;
};

// Has to be a macro: a fatal assertion returns only from the function it stands in, so inside a
// helper the test would carry on with a server that is not running.
#define ASSERT_RUNNING(server) ASSERT_TRUE((server).Running()) << (server).Error().toStdString()

} // namespace

// Three messages through one transport must share one connection and one sign-in. The server's
// event list, not the client's view, proves it.
TEST_F(SmtpTransport, KeepsOneSignedInSessionOverStartTlsForMessageAfterMessage) {
    TSmtpTestServer server(TlsServer());
    ASSERT_RUNNING(server);
    auto t = Transport(Account(server.PlainPort(), 1));
    for (const char *to : {"one@x.test", "two@x.test", "three@x.test"}) {
        const TSendResult r = t->Send(Message(to));
        EXPECT_EQ(r.Outcome, TSendOutcome::soAccepted) << r.Detail.toStdString();
    }
    t->Disconnect();
    // The server records commands on its own time, so the test waits for QUIT before it reads the
    // counters.
    ASSERT_TRUE(server.WaitForVerb("QUIT"));
    EXPECT_EQ(server.Connections(), 1);
    const auto auth = server.Events("AUTH");
    // Fatal, because the next line reads auth[0]. A second sign-in after STARTTLS or between
    // messages would show up here.
    ASSERT_EQ(auth.size(), 1);
    EXPECT_TRUE(auth[0].Tls);
    // Nothing but EHLO and STARTTLS went in clear.
    for (const TSmtpEvent &e : server.Events())
        if (!e.Tls) {
            EXPECT_TRUE(e.Verb == "EHLO" || e.Verb == "STARTTLS") << e.Verb.toStdString();
        }
    const auto mails = server.Mails();
    ASSERT_EQ(mails.size(), 3);
    // Looks at the last message: its list holds only its own recipient, so recipients of the first
    // two did not carry over in the shared session.
    EXPECT_EQ(mails[2].RcptTos, QStringList{"three@x.test"});
    EXPECT_EQ(mails[2].MailFrom, "news@sender.test");
    EXPECT_EQ(mails[2].Login, kUser);
    EXPECT_TRUE(mails[2].Tls);
}

// Shows which mechanism the client picks from what the server offers. With all three on offer over
// TLS it takes PLAIN; with a single one it uses that.
TEST_F(SmtpTransport, SignInMechanismsOverBothTlsModes) {
    struct Case {
        const char *name;
        QStringList offered;
        int mode;
        const char *used;
    } cases[] = {
        {"PLAIN preferred, implicit TLS", {"PLAIN", "LOGIN", "CRAM-MD5"}, 2, "PLAIN"},
        {"LOGIN, STARTTLS", {"LOGIN"}, 1, "LOGIN"},
        {"CRAM-MD5, implicit TLS", {"CRAM-MD5"}, 2, "CRAM-MD5"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TSmtpTestServer server(TlsServer({{"mechanisms", QJsonArray::fromStringList(c.offered)}}));
        ASSERT_RUNNING(server);
        // Port and mode must change together: a TLS handshake on the plain port, or STARTTLS on
        // the implicit one, would fail before any sign-in.
        auto t = Transport(Account(c.mode == 2 ? server.ImplicitPort() : server.PlainPort(), c.mode));
        const TSendResult r = t->Send(Message("one@x.test"));
        EXPECT_EQ(r.Outcome, TSendOutcome::soAccepted) << r.Detail.toStdString();
        const auto auth = server.Events("AUTH");
        ASSERT_EQ(auth.size(), 1);
        // The argument recorded for AUTH is the mechanism name, so this checks the client's choice
        // and not just that some sign-in worked.
        EXPECT_EQ(auth[0].Arg, c.used);
        ASSERT_EQ(server.Mails().size(), 1);
        EXPECT_EQ(server.Mails()[0].Login, kUser);
    }
}

TEST_F(SmtpTransport, ReplyOfEachMessageStepMapsToItsOutcome) {
  // Command by command, and with MAIL, RCPT and DATA sent together (RFC 2920).
  for (const bool pipelining : {false, true}) {
    SCOPED_TRACE(pipelining ? "pipelining" : "one command at a time");
    // The server looks up its reply by address, the recipient's for RCPT and DATA and the sender's
    // for MAIL. One server can thus fail each step on demand, and "drop" closes the connection
    // instead of replying.
    TSmtpTestServer server(TlsServer({
        {"pipelining", pipelining},
        {"rcpt", QJsonObject{{"unknown@x.test", "550 5.1.1 <unknown@x.test>: Recipient address rejected: User unknown"},
                             {"busy@x.test", "421 4.3.2 Service shutting down"},
                             {"later@x.test", "451 4.7.1 Greylisted, try again later"}}},
        {"mail", QJsonObject{{"nobody@bad.test", "550 5.1.0 <nobody@bad.test>: Sender address rejected: does not exist"}}},
        {"data", QJsonObject{{"big@x.test", "552 5.3.4 Message size exceeds fixed limit"}, {"drop@x.test", "drop"}}},
    }));
    ASSERT_RUNNING(server);
    // One transport serves all seven messages, so each case also checks that it recovers from the
    // failure before it.
    auto t = Transport(Account(server.PlainPort(), 1));
    // The accepted message has to stay last. Six failures each close their session, so the seventh
    // message needs a seventh connection; a success placed earlier would leave a session open for
    // the next case and lower the count.
    struct Case {
        const char *to;
        const char *from;
        TSendOutcome outcome;
        const char *detailStart;
    } cases[] = {
        {"unknown@x.test", "news@sender.test", TSendOutcome::soRecipientRejected, "550 5.1.1 <unknown@x.test>"},
        {"busy@x.test", "news@sender.test", TSendOutcome::soRetryLater, "421 4.3.2"},
        {"later@x.test", "news@sender.test", TSendOutcome::soRetryLater, "451 4.7.1"},
        {"big@x.test", "news@sender.test", TSendOutcome::soRecipientRejected, "552 5.3.4"},
        // A refused sender says nothing about the recipient: the account is
        // broken, and the good address must not end up suppressed.
        {"good@x.test", "nobody@bad.test", TSendOutcome::soAccountBroken,
         "The server refused the sender address nobody@bad.test: 550 5.1.0"},
        {"drop@x.test", "news@sender.test", TSendOutcome::soRetryLater,
         "The server closed the connection."},
        {"fine@x.test", "news@sender.test", TSendOutcome::soAccepted, ""},
    };
    for (const Case &c : cases) {
        const TSendResult r = t->Send(Message(c.to, c.from));
        EXPECT_EQ(r.Outcome, c.outcome) << c.to << ": " << r.Detail.toStdString();
        EXPECT_TRUE(r.Detail.startsWith(QString::fromUtf8(c.detailStart)) || (!*c.detailStart && r.Detail.isEmpty()))
            << c.to << ": " << r.Detail.toStdString();
    }
    // Every failure closed its session and the next message opened a new one.
    EXPECT_EQ(server.Connections(), 7);
    ASSERT_EQ(server.Mails().size(), 1);
    EXPECT_EQ(server.Mails()[0].RcptTos, QStringList{"fine@x.test"});
    // Pipelined, DATA went out before the reply to MAIL came back.
    const QString log = LogText();
    const qsizetype lastMail = log.lastIndexOf("> MAIL FROM:<news@sender.test>");
    EXPECT_EQ(log.indexOf("> DATA", lastMail) < log.indexOf("< 250", lastMail), pipelining);
    // Gives the second pass an empty log, so its positions are not mixed with those of the first.
    QFile::remove(FData.LogFile());
  }
}

// Each case fails before a message can start: at connecting, the greeting, EHLO or sign-in.
// Temporary trouble gives a retry, while a refusal of the client or its password breaks the
// account.
TEST_F(SmtpTransport, SessionFailuresMapToTheirOutcomes) {
    struct Case {
        const char *name;
        // Also decides how to connect: a config with a certificate is reached by STARTTLS, any
        // other in clear text.
        QJsonObject config; // empty: no server at all
        QString password;
        TSendOutcome outcome;
        const char *detailStart;
    } cases[] = {
        {"wrong password", TlsServer(), "wrong", TSendOutcome::soAccountBroken, "Authentication failed: 535 5.7.8"},
        {"421 greeting", QJsonObject{{"greeting", "421 4.3.2 Too busy, come back later"}}, kPassword,
         TSendOutcome::soRetryLater, "421 4.3.2 Too busy"},
        {"EHLO refused", QJsonObject{{"ehlo", "554 5.7.1 You are not welcome here"}}, kPassword,
         TSendOutcome::soAccountBroken, "The server refused the session: 554 5.7.1 You are not welcome here"},
        {"nothing listens", QJsonObject{}, kPassword, TSendOutcome::soRetryLater,
         "The server refused the connection. Check the port and the encryption setting."},
        {"silent server", QJsonObject{{"greeting", "silent"}}, kPassword, TSendOutcome::soRetryLater,
         "The server did not answer in time."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<TSmtpTestServer> server;
        quint16 port = FreeLocalPort(); // nothing listens there
        int mode = 0;
        if (!c.config.isEmpty()) {
            server = std::make_unique<TSmtpTestServer>(c.config);
            ASSERT_RUNNING(*server);
            port = server->PlainPort();
            mode = c.config.contains("cert") ? 1 : 0;
        }
        auto t = Transport(Account(port, mode, kUser, c.password));
        // Overrides the limits set by Transport, so the silent server is given up on quickly.
        t->SetTimeouts({2000, 300, 2000});
        const TSendResult r = t->Send(Message("one@x.test"));
        EXPECT_EQ(r.Outcome, c.outcome) << r.Detail.toStdString();
        EXPECT_TRUE(r.Detail.startsWith(QString::fromUtf8(c.detailStart))) << r.Detail.toStdString();
        // The log line quotes the same detail the caller receives, so the two must be changed
        // together.
        EXPECT_TRUE(LogText().contains("SMTP 127.0.0.1: could not open a session (" + r.Detail + ")"));
        // The case where nothing listens has no server to ask. In the others, MAIL must not follow
        // a failed session.
        if (server) {
            EXPECT_TRUE(server->Events("MAIL").isEmpty());
        }
    }
}

// The account demands STARTTLS but the server does not announce it. The client must stop after
// EHLO and report the account as broken, not carry on unencrypted.
TEST_F(SmtpTransport, StartTlsDemandedButNotOfferedSendsNothingInClear) {
    // The server would take AUTH and MAIL in clear; the client must not try.
    TSmtpTestServer server(TlsServer({{"starttls", false}, {"auth_require_tls", false}}));
    ASSERT_RUNNING(server);
    auto t = Transport(Account(server.PlainPort(), 1));
    const TSendResult r = t->Send(Message("one@x.test"));
    EXPECT_EQ(r.Outcome, TSendOutcome::soAccountBroken);
    EXPECT_TRUE(r.Detail.contains("does not offer STARTTLS")) << r.Detail.toStdString();
    ASSERT_TRUE(server.WaitForVerb("EHLO"));
    // An absence can't be waited for, so this gives the server time to record a stray command.
    // Without it the empty lists could simply have been read too early.
    usleep(100000);
    EXPECT_TRUE(server.Events("AUTH").isEmpty());
    EXPECT_TRUE(server.Events("MAIL").isEmpty());
}

TEST_F(SmtpTransport, NoPasswordInClearTextToAServerElsewhere) {
    // TLS mode "none" against a server that offers sign-in in clear text.
    struct Case {
        const char *name;
        QStringList offered;
        bool loopbackIsLocal;
        TSendOutcome outcome;
        const char *auth; // the mechanism the server saw, "" for none
    } cases[] = {
        {"PLAIN/LOGIN to a remote server", {"PLAIN", "LOGIN"}, false, TSendOutcome::soAccountBroken, ""},
        {"CRAM-MD5 keeps the password off the wire", {"PLAIN", "LOGIN", "CRAM-MD5"}, false,
         TSendOutcome::soAccepted, "CRAM-MD5"},
        {"this very machine", {"PLAIN", "LOGIN"}, true, TSendOutcome::soAccepted, "PLAIN"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // With auth_require_tls off the server announces AUTH on an unencrypted connection, so any
        // refusal to sign in comes from the client.
        TSmtpTestServer server(QJsonObject{{"users", Users()},
                                           {"auth_require_tls", false},
                                           {"mechanisms", QJsonArray::fromStringList(c.offered)}});
        ASSERT_RUNNING(server);
        auto t = Transport(Account(server.PlainPort(), 0));
        // The test server is on loopback in every case. Passing false makes the transport treat it
        // as a remote host, which is how the remote rule can be tested on one machine.
        t->SetLoopbackIsLocal(c.loopbackIsLocal);
        const TSendResult r = t->Send(Message("one@x.test"));
        EXPECT_EQ(r.Outcome, c.outcome) << r.Detail.toStdString();
        if (c.outcome == TSendOutcome::soAccountBroken) {
            EXPECT_TRUE(r.Detail.contains("password in clear text")) << r.Detail.toStdString();
        }
        ASSERT_TRUE(server.WaitForVerb("EHLO"));
        usleep(100000);
        const auto auth = server.Events("AUTH");
        // No AUTH event gives an empty string, which matches the "" of the first row.
        EXPECT_EQ(auth.isEmpty() ? QString() : auth[0].Arg, c.auth);
    }
}

// Follows one self-signed certificate through four transports: refused over STARTTLS, refused over
// implicit TLS, accepted once its fingerprint is stored in the account, and refused again when the
// host name changes.
TEST_F(SmtpTransport, SelfSignedCertificateIsRefusedBeforeAnyCommandUntilTheUserTrustsIt) {
    const auto &c = TestCerts();
    TSmtpTestServer server(QJsonObject{{"cert", c.SelfSignedCert}, {"key", c.SelfSignedKey}, {"implicit", true},
                                       {"users", Users()}});
    ASSERT_RUNNING(server);
    TSendingAccount account = Account(server.PlainPort(), 1);
    // The SHA-256 of the certificate identifies it throughout: the refusal reports it,
    // SetTrustedCert stores it and the log prints it in formatted form.
    const QString sha = CertSha256(c.SelfSignedCert);

    {
        auto t = Transport(account);
        const TSendResult r = t->Send(Message("one@x.test"));
        EXPECT_EQ(r.Outcome, TSendOutcome::soAccountBroken);
        EXPECT_TRUE(r.Detail.startsWith("The server's certificate could not be trusted: this computer does not trust it."))
            << r.Detail.toStdString();
        QString gotSha, description;
        // After a refusal the transport hands out the fingerprint and a readable description,
        // which is what a user needs to decide on trust.
        ASSERT_TRUE(t->RefusedCertificate(gotSha, description));
        EXPECT_EQ(gotSha, sha);
        EXPECT_TRUE(description.startsWith("this computer does not trust it: issued to \"localhost\" by \"localhost\", "
                                           "valid until "))
            << description.toStdString();
        EXPECT_TRUE(LogText().contains("SMTP 127.0.0.1: certificate refused, this computer does not trust it"));
        EXPECT_TRUE(LogText().contains("SHA-256 " + FormatFingerprint(sha)));
    }
    // Over TLS from the first byte the refusal comes before the greeting is even read.
    {
        auto t = Transport(Account(server.ImplicitPort(), 2));
        // Uses the implicit port with mode 2. The account still has no pin, so the result has to
        // be the same as over STARTTLS.
        EXPECT_EQ(t->Send(Message("one@x.test")).Outcome, TSendOutcome::soAccountBroken);
    }
    usleep(100000);
    EXPECT_TRUE(server.Events("AUTH").isEmpty());
    // An event marked Tls would mean the client went on talking after the handshake. Only commands
    // sent before STARTTLS may appear.
    for (const TSmtpEvent &e : server.Events()) EXPECT_FALSE(e.Tls) << e.Verb.toStdString();

    // The user trusts it: a new transport for the account accepts it.
    SetTrustedCert(account, sha);
    {
        auto t = Transport(account);
        const TSendResult r = t->Send(Message("one@x.test"));
        EXPECT_EQ(r.Outcome, TSendOutcome::soAccepted) << r.Detail.toStdString();
        QString gotSha, description;
        // Returns false when nothing was refused, so a caller can use the result to decide whether
        // there is a certificate to ask about.
        EXPECT_FALSE(t->RefusedCertificate(gotSha, description));
        EXPECT_TRUE(LogText().contains("SMTP 127.0.0.1: certificate trusted for this account (" + FormatFingerprint(sha) + ")"));
    }
    // The pin belongs to the host: the same server under another name is refused again.
    account.ServerHost = "localhost";
    {
        auto t = Transport(account);
        EXPECT_EQ(t->Send(Message("one@x.test")).Outcome, TSendOutcome::soAccountBroken);
    }
    // Totals all four transports: only the one with the matching pin got as far as signing in.
    EXPECT_EQ(server.Events("AUTH").size(), 1);
}

// Two ways to fail the check: a self-signed certificate other than the pinned one, and one from
// the trusted CA issued for a different name. The reason in the detail must tell them apart.
TEST_F(SmtpTransport, AChangedOrMisnamedCertificateIsRefused) {
    const auto &c = TestCerts();
    struct Case {
        const char *name;
        QString cert, key, pin;
        const char *why;
    } cases[] = {
        {"another certificate than the pinned one", c.OtherSelfSignedCert, c.OtherSelfSignedKey,
         CertSha256(c.SelfSignedCert), "this computer does not trust it"},
        {"trusted, but for another name", c.WrongNameChain, c.WrongNameKey, "",
         "it is for \"mail.other.test\", not for 127.0.0.1"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        TSmtpTestServer server(QJsonObject{{"cert", k.cert}, {"key", k.key}, {"users", Users()}});
        ASSERT_RUNNING(server);
        TSendingAccount account = Account(server.PlainPort(), 1);
        // Only the first row has a fingerprint to store, and it belongs to a different certificate
        // than the one the server shows.
        SetTrustedCert(account, k.pin);
        auto t = Transport(account);
        const TSendResult r = t->Send(Message("one@x.test"));
        EXPECT_EQ(r.Outcome, TSendOutcome::soAccountBroken);
        EXPECT_TRUE(r.Detail.contains(k.why)) << r.Detail.toStdString();
        QString sha, description;
        EXPECT_TRUE(t->RefusedCertificate(sha, description));
        // The reported fingerprint is that of the server's own certificate. The second row serves
        // a chain file, so the expected value is computed from the file that holds the leaf alone.
        EXPECT_EQ(sha, CertSha256(k.cert.endsWith("-chain.crt") ? c.WrongNameCert : k.cert));
        usleep(100000);
        EXPECT_TRUE(server.Events("AUTH").isEmpty());
        // A client sends EHLO again once STARTTLS has succeeded, so a second one would show that
        // it had accepted the certificate.
        EXPECT_EQ(server.Events("EHLO").size(), 1); // the one before STARTTLS
    }
}

// Checks the log filter inside a real session. LOGIN sends its credentials on lines of their own,
// PLAIN can put them on the AUTH line, and both must leave the same placeholders.
TEST_F(SmtpTransport, LogShowsTheConversationButNeverTheSignIn) {
    for (const char *mechanism : {"LOGIN", "PLAIN"}) {
        SCOPED_TRACE(mechanism);
        TSmtpTestServer server(TlsServer({{"mechanisms", QJsonArray{mechanism}}}));
        ASSERT_RUNNING(server);
        // Clears the log of the previous mechanism, or the search below could find its lines
        // instead.
        QFile::remove(FData.LogFile());
        auto t = Transport(Account(server.ImplicitPort(), 2));
        TOutboundMessage m = Message("one@x.test");
        m.HtmlBody = "<p>Hello <b>there</b></p>";
        ASSERT_EQ(t->Send(m).Outcome, TSendOutcome::soAccepted);
        t->Disconnect();
        ASSERT_EQ(server.Mails().size(), 1);

        const QString log = LogText();
        // Counts the line ends in the message the server received; the placeholder in the log must
        // name the same number.
        const int lines = int(server.Mails()[0].Data.count("\r\n"));
        const QStringList want{QStringLiteral("> AUTH %1 [details hidden]").arg(mechanism),
                               "> [sign-in details hidden]", "< 235 ", "> MAIL FROM:<news@sender.test>",
                               "> RCPT TO:<one@x.test>", "< 354 ",
                               QStringLiteral("> [message, %1 lines]").arg(lines), "< 250 OK: queued", "> QUIT"};
        // Each search starts where the last match was found, so the lines must appear in this
        // order. A missing line leaves the position alone and the rest are still checked.
        qsizetype at = 0;
        for (const QString &w : want) {
            const qsizetype found = log.indexOf(w, at);
            EXPECT_GE(found, 0) << "missing in order: " << w.toStdString() << "\n" << log.toStdString();
            if (found >= 0) at = found;
        }
        if (QString(mechanism) == "LOGIN") {
            EXPECT_TRUE(log.contains("< 334 "));
        }
        // LOGIN sends user name and password in base64, so a search for the plain password alone
        // would miss them. "Hello there" and "Subject:" stand for the body and headers, which must
        // not be logged either.
        const QByteArray user(kUser), pw(kPassword);
        for (const QByteArray &secret : {pw, pw.toBase64(), user.toBase64(), ("\0" + user + "\0" + pw).toBase64(),
                                         QByteArray("Hello there"), QByteArray("Subject:")})
            EXPECT_FALSE(log.toUtf8().contains(secret)) << secret.constData();
    }
}

// Sends a message with awkward content, then parses what the server stored with GMime, so the
// checks compare decoded values and do not depend on how headers or parts were encoded.
TEST_F(SmtpTransport, TheReceivedMessageIsWhatWasSent) {
    TSmtpTestServer server(TlsServer());
    ASSERT_RUNNING(server);
    const QString picture = FData.WriteFile("pics/logo.PNG", QByteArray("\x89PNG fake picture", 17));
    const QString attachment = FData.WriteFile("files/terms.pdf", QByteArray("%PDF-1.4 fake"));
    TOutboundMessage m;
    // The comma matters: unquoted in the From header, the name would read as two addresses. The
    // length check on the parsed list catches that.
    m.FromName = "Smith, John";
    m.FromEmail = "John@Example.COM";
    m.ToAddr = "reader@x.test";
    m.Subject = QString::fromUtf8("Grüße aus München");
    // SMTP ends a message at a line holding only a dot. Had these lines not been stuffed, the
    // message would be cut off after the first one.
    m.TextBody = ".a line that begins with a dot\n.\nend\n";
    m.HtmlBody = "<p>Hi</p><img src=\"cid:IMAGE1\">";
    // The first picture in the list gets the content id IMAGE1, which the img tag in the HTML
    // refers to.
    m.InlineImages = JoinInlineImages({picture});
    m.AttachmentFile = attachment;
    m.Headers = QStringList{"List-Unsubscribe: <https://u.test/u/abc>", "List-Unsubscribe-Post: List-Unsubscribe=One-Click",
                            "X-QVR-Campaign: 7"};
    auto t = Transport(Account(server.PlainPort(), 1));
    ASSERT_EQ(t->Send(m).Outcome, TSendOutcome::soAccepted);
    ASSERT_EQ(server.Mails().size(), 1);
    const TSmtpMail got = server.Mails()[0];
    // The envelope sender keeps its capitals as typed, whereas the Message-ID further down uses
    // the domain in lower case.
    EXPECT_EQ(got.MailFrom, "John@Example.COM");

    g_mime_init();
    GMimeStream *stream = g_mime_stream_mem_new_with_buffer(got.Data.constData(), size_t(got.Data.size()));
    GMimeParser *parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage *msg = g_mime_parser_construct_message(parser, nullptr);
    ASSERT_NE(msg, nullptr);
    // Turns a missing header into an empty string, so a failed check reports a mismatch instead of
    // reading a null pointer.
    auto header = [&](const char *name) {
        const char *v = g_mime_object_get_header(GMIME_OBJECT(msg), name);
        return v ? QString::fromUtf8(v) : QString();
    };
    EXPECT_EQ(QString::fromUtf8(g_mime_message_get_subject(msg)), m.Subject);
    InternetAddressList *from = g_mime_message_get_from(msg);
    ASSERT_EQ(internet_address_list_length(from), 1);
    EXPECT_EQ(QString::fromUtf8(internet_address_get_name(internet_address_list_get_address(from, 0))), "Smith, John");
    EXPECT_TRUE(QString::fromUtf8(g_mime_message_get_message_id(msg)).endsWith("@example.com"));
    EXPECT_EQ(header("X-Mailer"), MailerName(kProgramFileVersion));
    EXPECT_EQ(header("X-QVR-Campaign"), "7");
    EXPECT_EQ(header("List-Unsubscribe-Post"), "List-Unsubscribe=One-Click");
    // The extra headers keep their order.
    EXPECT_LT(got.Data.indexOf("List-Unsubscribe:"), got.Data.indexOf("X-QVR-Campaign:"));

    // The expected tree is mixed, holding related and the PDF; related holds alternative and the
    // picture; alternative starts with the plain text. The part indexes below depend on that
    // order.
    GMimeObject *top = g_mime_message_get_mime_part(msg);
    ASSERT_TRUE(GMIME_IS_MULTIPART(top));
    EXPECT_STREQ(g_mime_content_type_get_media_subtype(g_mime_object_get_content_type(top)), "mixed");
    GMimeObject *related = g_mime_multipart_get_part(GMIME_MULTIPART(top), 0);
    EXPECT_STREQ(g_mime_content_type_get_media_subtype(g_mime_object_get_content_type(related)), "related");
    GMimeObject *pic = g_mime_multipart_get_part(GMIME_MULTIPART(related), 1);
    EXPECT_STREQ(g_mime_object_get_content_id(pic), "IMAGE1");
    GMimeObject *file = g_mime_multipart_get_part(GMIME_MULTIPART(top), 1);
    EXPECT_STREQ(g_mime_part_get_filename(GMIME_PART(file)), "terms.pdf");
    GMimeObject *alternative = g_mime_multipart_get_part(GMIME_MULTIPART(related), 0);
    GMimeObject *text = g_mime_multipart_get_part(GMIME_MULTIPART(alternative), 0);
    // GMime returns a newly allocated string here, so it is released with g_free. The parts above
    // belong to the message and are not released one by one.
    char *plain = g_mime_text_part_get_text(GMIME_TEXT_PART(text));
    // Lines that begin with a dot, and a line that is only a dot, come through.
    EXPECT_EQ(QString::fromUtf8(plain).replace("\r\n", "\n"), m.TextBody);
    g_free(plain);
    g_object_unref(msg);
    g_object_unref(parser);
    g_object_unref(stream);
}

TEST_F(SmtpTransport, MessageIdCarriesTheSenderDomainWhenItFits) {
    TSmtpTestServer server(TlsServer());
    ASSERT_RUNNING(server);
    auto t = Transport(Account(server.ImplicitPort(), 2));
    ASSERT_EQ(t->Send(Message("one@x.test", "news@Mail.Sender.TEST")).Outcome, TSendOutcome::soAccepted);
    // An underscore is not allowed in a host name, so this domain is kept out of the Message-ID,
    // though the message itself is still sent.
    ASSERT_EQ(t->Send(Message("one@x.test", "news@odd_domain.test")).Outcome, TSendOutcome::soAccepted);
    // An empty From sends from the account's user name.
    ASSERT_EQ(t->Send(Message("one@x.test", "")).Outcome, TSendOutcome::soAccepted);
    const auto mails = server.Mails();
    ASSERT_EQ(mails.size(), 3);
    // Accepts both common spellings of the header name and returns its line without the CRLF, so
    // the checks can test how the line ends.
    auto messageId = [](const QByteArray &data) {
        const qsizetype a = data.indexOf("Message-Id:") >= 0 ? data.indexOf("Message-Id:") : data.indexOf("Message-ID:");
        return QString::fromUtf8(data.mid(a, data.indexOf("\r\n", a) - a));
    };
    EXPECT_TRUE(messageId(mails[0].Data).endsWith("@mail.sender.test>")) << messageId(mails[0].Data).toStdString();
    EXPECT_FALSE(messageId(mails[1].Data).contains("odd_domain")) << messageId(mails[1].Data).toStdString();
    // With no From, the envelope sender and the Message-ID domain both come from the account's
    // user name.
    EXPECT_EQ(mails[2].MailFrom, kUser);
    EXPECT_TRUE(messageId(mails[2].Data).endsWith("@sender.test>"));
}

TEST_F(SmtpTransport, AnIdleSessionTheServerClosedIsReopenedWithoutAFailure) {
    // The server takes the first message, then ends the session while the
    // transport keeps it for the next one.
    TSmtpTestServer server(TlsServer({{"data", QJsonObject{{"one@x.test", "hangup"}}}}));
    ASSERT_RUNNING(server);
    auto t = Transport(Account(server.PlainPort(), 1));
    ASSERT_EQ(t->Send(Message("one@x.test")).Outcome, TSendOutcome::soAccepted);
    // Gives the server's close time to arrive, so the second Send finds a dead session and not one
    // that is still closing.
    usleep(300000);
    const TSendResult r = t->Send(Message("two@x.test"));
    EXPECT_EQ(r.Outcome, TSendOutcome::soAccepted) << r.Detail.toStdString();
    EXPECT_EQ(server.Mails().size(), 2);
    // The second connection proves the transport reconnected within Send; the caller saw only an
    // accepted message.
    EXPECT_EQ(server.Connections(), 2);
    EXPECT_TRUE(LogText().contains("closed the idle session"));
}

// A connection test has to go through the full sign-in, then close its session itself. The test
// never calls Disconnect, so the QUIT comes from TestConnection.
TEST_F(SmtpTransport, TestConnectionSignsInAndLeavesNothingOpen) {
    TSmtpTestServer server(TlsServer());
    ASSERT_RUNNING(server);
    QString detail;
    auto t = Transport(Account(server.PlainPort(), 1));
    EXPECT_TRUE(t->TestConnection(detail));
    EXPECT_EQ(detail, "Connected and signed in to 127.0.0.1.");
    ASSERT_TRUE(server.WaitForVerb("QUIT"));

    auto wrong = Transport(Account(server.PlainPort(), 1, kUser, "wrong"));
    EXPECT_FALSE(wrong->TestConnection(detail));
    EXPECT_TRUE(detail.startsWith("Authentication failed: 535")) << detail.toStdString();
    QString sha, description;
    // A wrong password is not a certificate problem, so a caller must not be led to ask the user
    // about trust.
    EXPECT_FALSE(wrong->RefusedCertificate(sha, description));
}

TEST_F(SmtpTransport, TestConnectionDoesNotClaimASignInTheServerNeverOffered) {
    // Without TLS this server offers no AUTH at all.
    TSmtpTestServer server(QJsonObject{{"users", Users()}});
    ASSERT_RUNNING(server);
    auto t = Transport(Account(server.PlainPort(), 0));
    QString detail;
    EXPECT_FALSE(t->TestConnection(detail));
    EXPECT_TRUE(detail.contains("the server offers no sign-in")) << detail.toStdString();
    // Sending still goes ahead: some servers let their own network relay.
    EXPECT_EQ(t->Send(Message("one@x.test")).Outcome, TSendOutcome::soAccepted);
}

// A line break inside an address would end the command line and start a second command. The
// transport rejects such values itself, and the outcome names the side at fault: the recipient for
// To, the account for From.
TEST_F(SmtpTransport, BadAddressesNeverReachTheServer) {
    TSmtpTestServer server(TlsServer());
    ASSERT_RUNNING(server);
    auto t = Transport(Account(server.PlainPort(), 1));
    EXPECT_EQ(t->Send(Message("one@x.test\r\nRCPT TO:<evil@x.test>")).Outcome, TSendOutcome::soRecipientRejected);
    EXPECT_EQ(t->Send(Message("one@x.test", "me@x.test>\r\nRCPT TO:<evil@x.test")).Outcome,
              TSendOutcome::soAccountBroken);
    // Not even EHLO was received, so the addresses are checked before a session is opened.
    EXPECT_TRUE(server.Events().isEmpty());
}

TEST_F(SmtpTransport, CancelEndsAWaitFromAnotherThread) {
    TSmtpTestServer server(QJsonObject{{"greeting", "silent"}});
    ASSERT_RUNNING(server);
    // Built without the Transport helper to keep the long default limit, so that only Cancel can
    // end the wait this soon.
    auto t = std::make_unique<TSmtpTransport>(Account(server.PlainPort(), 0)); // the two-minute default waits
    std::thread canceller([&t] {
        // Lets Send reach its wait for the greeting first, so Cancel interrupts a wait already
        // under way.
        usleep(200000);
        t->Cancel();
    });
    const TSendResult r = t->Send(Message("one@x.test"));
    // The thread uses t by reference, so it must finish before the transport is destroyed at the
    // end of the test.
    canceller.join();
    EXPECT_EQ(r.Outcome, TSendOutcome::soRetryLater);
    // A cancelled wait gives the same outcome as a timeout, so the detail text is what tells them
    // apart.
    EXPECT_FALSE(r.Detail.contains("did not answer in time")) << r.Detail.toStdString();
}

TEST(SmtpProvider, IsRegisteredAndDescribesItsAccounts) {
    RegisterSmtpProvider();
    // The lookup ignores case and outer spaces, so a provider name stored as " SMTP " still finds
    // the entry just registered.
    TMailProviderClass p = FindProvider(" SMTP ");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Kind(), TProviderKind::pkSmtp);
    EXPECT_EQ(p->DisplayName(), "SMTP server");
    TSendingAccount a = Account(587, 1);
    a.ServerHost = " mail.example.test ";
    // The host is trimmed for display and for AuthHost. The user name follows after a comma, and
    // without one the comma goes too.
    EXPECT_EQ(p->Summary(a), "mail.example.test:587, ann@sender.test");
    a.AccountUserNm.clear();
    EXPECT_EQ(p->Summary(a), "mail.example.test:587");
    EXPECT_EQ(p->AuthHost(a), "mail.example.test");
    IMailTransportPtr t = p->CreateTransport(a);
    ASSERT_NE(t, nullptr);
    // Callers hold the transport through the general interface and reach the refused certificate
    // this way, so for SMTP it must not be null.
    EXPECT_NE(t->AsCertificateRefusal(), nullptr);
}
