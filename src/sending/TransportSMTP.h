#pragma once
// Sending through an SMTP server: the "smtp" provider and its transport.
//
// The transport signs in once and keeps the session for message after
// message. It trusts a certificate that this computer trusts for the
// server's name, or else only the one certificate the user pinned for the
// account; a refused certificate ends the connection right after the
// handshake, before EHLO and long before a password. The conversation goes
// to the log with the sign-in and the message lines hidden, and every reply
// and socket failure maps to one of the four send outcomes.
#include "sending/MailTransport.h"
#include "sending/TransportSMTPSession.h"
#include "store/SendingAccounts.h"

namespace qvnt {

enum class TSmtpPhase { spSession, spMessage };

// The outcome of an SMTP reply code or socket error number (0 = success)
// in a phase; the detail is SmtpErrorText of the code and text.
TSendResult SmtpResultFor(int code, TSmtpPhase phase, const QString &text);
// The readable text of a socket error number (the reason alone); for any
// other code the server's text, trimmed, or "Error N" when there is none.
QString SmtpErrorText(int code, const QString &text);
// True for the socket numbers that mean the server was never reached.
bool IsUnreachableCode(int code);

class TSmtpTransport final : public IMailTransport, public ICertificateRefusal {
public:
    explicit TSmtpTransport(const TSendingAccount &account);
    ~TSmtpTransport() override;

    TSendResult Send(const TOutboundMessage &msg) override;
    bool TestConnection(QString &detail) override;
    void Disconnect() noexcept override;
    bool RefusedCertificate(QString &sha256, QString &description) const override;

    // Shorter waits for tests; the defaults suit real servers.
    void SetTimeouts(const TSmtpTimeouts &timeouts) { FTimeouts = timeouts; }
    // Tests: treat a server on 127.0.0.1 as one elsewhere on the network.
    void SetLoopbackIsLocal(bool local) { FLoopbackIsLocal = local; }
    // Safe from another thread: ends a wait at once; this transport sends
    // nothing more afterwards.
    void Cancel() { FSmtp.Cancel(); }

private:
    TSendResult OpenSession();
    TSendResult ResultFor(const TSmtpStep &step, TSmtpPhase phase, const QString &sender) const;
    TSendResult CertificateRefused();
    void Abort();
    QString Host() const { return FAccount.ServerHost.trimmed(); }

    TSendingAccount FAccount;
    TSmtpSession FSmtp;
    // Kept between messages: what stays the same from one recipient to the
    // next, and the buffer each message is written into.
    TMimeComposer FComposer;
    TWireMessage FWire;
    bool FConnected = false;
    TSmtpTimeouts FTimeouts;
    bool FLoopbackIsLocal = true;
    QString FMailer;
    QString FTrustedSha256;
    bool FCertRefused = false;
    QString FCertSha256;
    QString FCertWhy;
    QString FCertDescription;
};

} // namespace qvnt
