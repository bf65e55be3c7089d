/*
 * Delivers messages over a kept SMTP session and translates what happened there into accepted,
 * rejected, retry later or broken account. A send checks the addresses and composes the message
 * first, then reuses or opens the session, and hands the envelope and the wire bytes to it.
 * FConnected says whether a signed-in session may be reused; it is set at the end of a successful
 * OpenSession and cleared by Abort and Disconnect. A send that got as far as the server and was
 * not accepted closes the session, so the next message starts from a known state.
 */
#include "sending/TransportSMTP.h"

#include "sending/MailProvider.h"
#include "sending/MessageId.h"
#include "sending/OutboundMime.h"
#include "store/Lang.h"
#include "store/Log.h"

#include <QLocale>
#include <QUrl>

namespace qvnt {

namespace {

class TSmtpProvider final : public TMailProvider {
public:
    QString Code() const override { return QStringLiteral("smtp"); }
    QString DisplayName() const override { return Tr("TransportSMTP.SDisplayName", "SMTP server"); }
    TProviderKind Kind() const override { return TProviderKind::pkSmtp; }
    // Gives "mail.example.com:587, ann" for an account with a user name, and the host and port
    // alone without one.
    QString Summary(const TSendingAccount &account) const override {
        QString s = QStringLiteral("%1:%2").arg(account.ServerHost.trimmed()).arg(account.ServerPort);
        if (!account.AccountUserNm.isEmpty()) s += QStringLiteral(", ") + account.AccountUserNm;
        return s;
    }
    IMailTransportPtr CreateTransport(const TSendingAccount &account) const override {
        return std::make_shared<TSmtpTransport>(account);
    }
};

const TSmtpProvider gSmtpProvider;

// These replies concern the account's credentials, so SmtpResultFor tests them before the general
// 5xx range.
bool IsAuthFailure(int code) { return code == 530 || code == 534 || code == 535 || code == 538; }

bool IsAscii(const QString &text) {
    for (QChar c : text)
        if (c.unicode() > 127) return false;
    return true;
}

// The address as the envelope carries it: an international domain in its
// ASCII form, so that only a non-ASCII local part needs SMTPUTF8.
QString EnvelopeAddress(const QString &address) {
    // Without an "@" the position is -1, so the whole text is taken as the domain and the part put
    // back in front of it is empty.
    const qsizetype at = address.lastIndexOf(u'@');
    const QString domain = address.mid(at + 1);
    if (IsAscii(domain)) return address;
    // An empty result means the domain has no ASCII form. The address then stays as it is, and the
    // SMTPUTF8 check in Send decides about it.
    const QByteArray ace = QUrl::toAce(domain);
    return ace.isEmpty() ? address : address.left(at + 1) + QString::fromLatin1(ace);
}

} // namespace

void RegisterSmtpProvider() { RegisterProvider(&gSmtpProvider); }

QString SmtpErrorText(int code, const QString &text) {
    QString known;
    switch (code) {
    case 10054: known = Tr("TransportSMTP.SErrClosed", "The server closed the connection."); break;
    case 10060:
        known = Tr("TransportSMTP.SErrTimeout", "The server did not answer in time. Check the address and port, and "
                                                "that a firewall is not blocking it.");
        break;
    case 10061:
        known = Tr("TransportSMTP.SErrRefused",
                   "The server refused the connection. Check the port and the encryption setting.");
        break;
    case 11001:
    case 11004:
        known = Tr("TransportSMTP.SErrNoHost", "The server name could not be found. Check the SMTP server address.");
        break;
    default: {
        const QString t = text.trimmed();
        return t.isEmpty() ? Tr("TransportSMTP.SErrCode", "Error %1").arg(code) : t;
    }
    }
    // The socket numbers are the same on every system for the log's sake;
    // a reader gets the reason alone.
    return known;
}

bool IsUnreachableCode(int code) {
    return code == 10051 || code == 10060 || code == 10061 || code == 10065 || code == 11001 || code == 11004;
}

// The phase decides what a 5xx means: 550 while opening the session breaks the account, 550 for a
// message rejects the recipient. 535 breaks the account in both phases. What is left, such as 451
// or a socket number, is put off, and 10060 is also marked unreachable.
TSendResult SmtpResultFor(int code, TSmtpPhase phase, const QString &text) {
    if (code == 0) return TSendResult::Accepted();
    const QString detail = SmtpErrorText(code, text);
    if (IsAuthFailure(code)) return TSendResult::Broken(Tr("TransportSMTP.SAuthFailed", "Authentication failed: %1").arg(detail));
    if (code >= 500 && code <= 599) {
        if (phase == TSmtpPhase::spSession)
            return TSendResult::Broken(Tr("TransportSMTP.SSessionRefused", "The server refused the session: %1").arg(detail));
        return TSendResult::Rejected(detail);
    }
    TSendResult r = TSendResult::RetryLater(detail, 0);
    r.Unreachable = IsUnreachableCode(code);
    return r;
}

// The account is copied, so edits made to it later do not reach this transport. The pinned
// fingerprint is likewise taken once, here.
TSmtpTransport::TSmtpTransport(const TSendingAccount &account)
    : FAccount(account), FMailer(MailerName(kProgramFileVersion)), FTrustedSha256(TrustedCertSha256(account)) {}

TSmtpTransport::~TSmtpTransport() { Disconnect(); }

// Drops the connection without a QUIT. Used where the state of the conversation is unknown or no
// longer matters, and harmless to repeat.
void TSmtpTransport::Abort() {
    FConnected = false;
    FSmtp.Abort();
}

void TSmtpTransport::Disconnect() noexcept {
    // The worker disconnects after a long wait and before it drops the
    // account: the next message reads its files afresh.
    FComposer.Forget();
    if (!FConnected) return;
    FConnected = false;
    // Nothing may escape from a noexcept function, or the program would terminate. The destructor
    // relies on this too. If the polite QUIT throws, the connection is still closed the hard way.
    try {
        FSmtp.Quit();
    } catch (...) {
        try {
            FSmtp.Abort();
        } catch (...) {
        }
    }
}

// The output texts are filled in either case and describe the last certificate seen; they tell of
// a refusal only when the result is true.
bool TSmtpTransport::RefusedCertificate(QString &sha256, QString &description) const {
    sha256 = FCertSha256;
    description = QStringLiteral("%1: %2").arg(FCertWhy, FCertDescription);
    return FCertRefused;
}

// Expects OpenSession to have stored the fingerprint and the description already. The verdict is
// read from the stream after the failed Open, which has closed the stream in the STARTTLS case.
// The outcome is Broken, since trying again would meet the same certificate.
TSendResult TSmtpTransport::CertificateRefused() {
    const TlsStream &s = FSmtp.Stream();
    const TPeerCertificate &c = s.PeerCertificate();
    FCertRefused = true;
    FCertWhy = s.CertVerdict() == TCertVerdict::cvWrongHost
                   ? Tr("TransportSMTP.SCertWrongHost", "it is for \"%1\", not for %2").arg(c.SubjectCN, Host())
                   : Tr("TransportSMTP.SCertNotTrusted", "this computer does not trust it");
    const QString tlsText = s.CertVerdict() == TCertVerdict::cvWrongHost ? QStringLiteral("host name mismatch") : c.ChainError;
    Log(QStringLiteral("SMTP %1: certificate refused, %2 (%3; SHA-256 %4). %5")
            .arg(Host(), FCertWhy, FCertDescription, FormatFingerprint(FCertSha256), tlsText));
    Log(QStringLiteral("SMTP %1: could not open a session (certificate not trusted)").arg(Host()));
    return TSendResult::Broken(
        Tr("TransportSMTP.SCertRefused",
           "The server's certificate could not be trusted: %1. Nothing was sent through this account. If it is your "
           "own mail server with a certificate of its own, Test connection on the account (Settings, Sending "
           "accounts) offers to trust it.")
            .arg(FCertWhy));
}

// Starts from a closed connection, whatever was open before. FConnected stays false on each
// failing path, so a half-opened session cannot be reused by the next send.
TSendResult TSmtpTransport::OpenSession() {
    Abort();
    FCertRefused = false;
    FCertWhy.clear();
    // Checked before the cast below, which would wrap silently: 65561 would become port 25.
    if (FAccount.ServerPort < 1 || FAccount.ServerPort > 65535) {
        const TSendResult r = TSendResult::Broken(
            Tr("TransportSMTP.SBadPort", "The port %1 of this account is not valid (1 to 65535).").arg(FAccount.ServerPort));
        Log(QStringLiteral("SMTP %1: could not open a session (%2)").arg(Host(), r.Detail));
        return r;
    }
    TSmtpSessionConfig cfg;
    cfg.Host = Host();
    cfg.Port = quint16(FAccount.ServerPort);
    cfg.TlsMode = FAccount.ServerTlsMode;
    cfg.User = FAccount.AccountUserNm;
    cfg.Password = FAccount.AccountPasswd;
    cfg.PinnedSha256 = FTrustedSha256;
    cfg.Timeouts = FTimeouts;
    cfg.LoopbackIsLocal = FLoopbackIsLocal;
    const TSmtpStep step = FSmtp.Open(cfg);

    const TlsStream &s = FSmtp.Stream();
    // Stored before the step is judged, because a refused certificate needs these details for its
    // message and for RefusedCertificate. Without TLS, or when the connection failed earlier, no
    // certificate is present and the old details stay.
    if (s.PeerCertificate().Present) {
        const TPeerCertificate &c = s.PeerCertificate();
        FCertSha256 = c.Sha256;
        FCertDescription = Tr("TransportSMTP.SCertDescription", "issued to \"%1\" by \"%2\", valid until %3")
                               .arg(c.SubjectCN, c.IssuerCN, QLocale().toString(c.NotAfter.toLocalTime().date(),
                                                                                QStringLiteral("d MMM yyyy")));
        if (s.CertVerdict() == TCertVerdict::cvPinned)
            Log(QStringLiteral("SMTP %1: certificate trusted for this account (%2)")
                    .arg(Host(), FormatFingerprint(FTrustedSha256)));
    }
    // Has to come before ResultFor, which has no wording of its own for a refused certificate and
    // would leave FCertRefused unset.
    if (step.Kind == TSmtpStepKind::skCertificate) return CertificateRefused();

    const TSendResult r = ResultFor(step, TSmtpPhase::spSession, {});
    if (!r.IsAccepted()) {
        Log(QStringLiteral("SMTP %1: could not open a session (%2)").arg(Host(), r.Detail));
        Abort();
        return r;
    }
    // The session reports success when the server offers no AUTH at all. Sending goes on in that
    // case, since the server may accept mail without it; TestConnection treats the same state as a
    // failure.
    if (!FAccount.AccountUserNm.isEmpty() && !FSmtp.SignedIn())
        Log(QStringLiteral("SMTP %1: the server offers no sign-in; sending without one").arg(Host()));
    FConnected = true;
    return r;
}

// Combines the kind of step with the command it stopped at. A 550 to MAIL breaks the account,
// while a 550 to RCPT in the message phase rejects the recipient. The sender is used for the
// wording alone, so OpenSession passes it empty.
TSendResult TSmtpTransport::ResultFor(const TSmtpStep &step, TSmtpPhase phase, const QString &sender) const {
    switch (step.Kind) {
    case TSmtpStepKind::skOk: return TSendResult::Accepted();
    case TSmtpStepKind::skReply:
        // A refused sender is the account's problem, never the recipient's:
        // taken for a rejected recipient it would put good addresses on the
        // suppression list, one per message, until the run halted.
        if (step.Command == "MAIL" && step.Code >= 500 && step.Code <= 599 && !IsAuthFailure(step.Code))
            return TSendResult::Broken(Tr("TransportSMTP.SSenderRefused", "The server refused the sender address %1: %2")
                                           .arg(sender, SmtpErrorText(step.Code, step.Text)));
        return SmtpResultFor(step.Code, phase, step.Text);
    case TSmtpStepKind::skNetwork: return SmtpResultFor(step.Code, phase, step.Text);
    case TSmtpStepKind::skProtocol:
        return TSendResult::RetryLater(
            Tr("TransportSMTP.SBadReply", "The server's answer could not be understood: %1").arg(step.Text), 0);
    // TLS trouble is put off, since it may pass, whereas a missing STARTTLS or sign-in method
    // below is a matter of settings and breaks the account.
    case TSmtpStepKind::skTls:
        return TSendResult::RetryLater(Tr("TransportSMTP.STlsFailed", "The encrypted connection to %1 could not be set "
                                                                      "up: %2. Check the port and the encryption setting.")
                                           .arg(Host(), step.Text),
                                       0);
    case TSmtpStepKind::skNoStartTls:
        return TSendResult::Broken(Tr("TransportSMTP.SNoStartTls",
                                      "The server %1 does not offer STARTTLS, which this account requires. Nothing was "
                                      "sent in clear text. Check the port and the encryption setting.")
                                       .arg(Host()));
    case TSmtpStepKind::skAuthInClear:
        return TSendResult::Broken(Tr("TransportSMTP.SAuthInClear",
                                      "The server %1 offers sign-in only without encryption, which would send the "
                                      "password in clear text, so it was not sent. Choose STARTTLS or TLS for this "
                                      "account.")
                                       .arg(Host()));
    case TSmtpStepKind::skNoAuthMechanism:
        return TSendResult::Broken(
            Tr("TransportSMTP.SNoAuthMechanism", "The server %1 offers no sign-in method that Quorvant can use (it offers %2).")
                .arg(Host(), step.Text));
    // OpenSession deals with certificates before it comes here; if one arrives all the same, it
    // falls through to Broken with the stream's text.
    case TSmtpStepKind::skCertificate: break;
    }
    return TSendResult::Broken(step.Text);
}

// Each exit returns an outcome and none throws. The order matters: what can be decided without the
// server comes first, so a bad address costs no connection and leaves a kept session open.
TSendResult TSmtpTransport::Send(const TOutboundMessage &msg) {
    try {
        TMimeOptions options;
        options.FallbackFrom = FAccount.AccountUserNm;
        options.Mailer = FMailer;
        const QString sender = EnvelopeSender(msg, options);
        const QString to = msg.ToAddr.trimmed();
        options.MessageIdDomain = MessageIdDomain(sender);
        // A bad sender would fail for each recipient alike, so it breaks the account; a bad
        // recipient below is rejected alone. The texts pass through CleanHeaderText because they
        // failed the address check.
        if (!IsSafeMailAddress(sender))
            return TSendResult::Broken(Tr("TransportSMTP.SBadSender",
                                          "The sender address \"%1\" is not a valid address. Check the From address "
                                          "of the sender details or the account's user name.")
                                           .arg(CleanHeaderText(sender)));
        if (!IsSafeMailAddress(to))
            return TSendResult::Rejected(
                Tr("TransportSMTP.SBadRecipient", "The recipient address \"%1\" is not a valid address.").arg(CleanHeaderText(to)));

        QString error;
        // Composed before the session is looked at, so the time this takes does not fall between
        // the StillOpen check and the MAIL command.
        if (!FComposer.ComposeWire(msg, options, FWire, error)) {
            Abort();
            return TSendResult::RetryLater(error, 0);
        }

        // Remembers that the session is older than this message. Only then is a lost connection at
        // MAIL worth a second try; on a fresh session it is a real failure.
        bool reused = FConnected;
        if (FConnected && !FSmtp.StillOpen()) {
            // Servers close sessions that sat idle; that is no failure of
            // this message, and nothing was sent yet.
            Log(QStringLiteral("SMTP %1: the server closed the idle session; opening a new one").arg(Host()));
            Abort();
            reused = false;
        }
        if (!FConnected) {
            const TSendResult r = OpenSession();
            if (!r.IsAccepted()) return r;
        }

        const QString envFrom = EnvelopeAddress(sender), envTo = EnvelopeAddress(to);
        if (!FSmtp.Utf8Offered()) {
            if (!IsAscii(envFrom))
                return TSendResult::Broken(Tr("TransportSMTP.SNeedsUtf8Sender",
                                              "The sender address %1 holds characters that the server %2 cannot take "
                                              "(it does not offer SMTPUTF8).")
                                               .arg(sender, Host()));
            if (!IsAscii(envTo))
                return TSendResult::Rejected(Tr("TransportSMTP.SNeedsUtf8Recipient",
                                                "The recipient address %1 holds characters that the server %2 cannot "
                                                "take (it does not offer SMTPUTF8).")
                                                 .arg(to, Host()));
        }

        TSmtpStep step = FSmtp.Mail(envFrom, envTo, FWire);
        // Limited to a failure at MAIL, when no message text has gone out, so the second try
        // cannot deliver twice. A connection lost after the text, reported with the command ".",
        // is not repeated here, as the server may already have taken the message.
        if (reused && step.Kind == TSmtpStepKind::skNetwork && step.Command == "MAIL") {
            // The server dropped the kept session just as it was used again.
            Log(QStringLiteral("SMTP %1: the kept session was gone; opening a new one").arg(Host()));
            const TSendResult r = OpenSession();
            if (!r.IsAccepted()) return r;
            step = FSmtp.Mail(envFrom, envTo, FWire);
        }
        const TSendResult r = ResultFor(step, TSmtpPhase::spMessage, sender);
        // A refused recipient leaves the sender set in the server's transaction. No RSET is sent;
        // closing the session clears it.
        if (!r.IsAccepted()) Abort();
        return r;
    } catch (const std::exception &e) {
        Abort();
        return TSendResult::RetryLater(QString::fromLocal8Bit(e.what()), 0);
    } catch (...) {
        Abort();
        return TSendResult::RetryLater(QStringLiteral("unknown error"), 0);
    }
}

// Ends a kept session first, so that the account's settings are tried now and not an earlier
// sign-in vouched for.
bool TSmtpTransport::TestConnection(QString &detail) {
    Disconnect();
    TSendResult r;
    try {
        r = OpenSession();
    } catch (const std::exception &e) {
        Abort();
        r = TSendResult::RetryLater(QString::fromLocal8Bit(e.what()), 0);
    }
    bool ok = r.IsAccepted();
    if (!ok) {
        detail = r.Detail;
    } else if (FAccount.AccountUserNm.isEmpty()) {
        detail = Tr("TransportSMTP.SConnectedNoUser", "Connected to %1. The account has no user name, so there was no "
                                                      "sign-in.")
                     .arg(Host());
    } else if (!FSmtp.SignedIn()) {
        // Reporting "signed in" here would pass a wrong password as good.
        ok = false;
        detail = Tr("TransportSMTP.SNoSignInOffered",
                    "Connected to %1, but the server offers no sign-in, so the user name and password could not be "
                    "checked. Check the port and the encryption setting: many servers offer sign-in only after "
                    "STARTTLS.")
                     .arg(Host());
    } else {
        detail = Tr("TransportSMTP.SConnected", "Connected and signed in to %1.").arg(Host());
    }
    // Disconnect says QUIT after a success. After a failure FConnected is false and it returns
    // early, so Abort is what closes the stream then.
    Disconnect();
    Abort();
    return ok;
}

} // namespace qvnt
