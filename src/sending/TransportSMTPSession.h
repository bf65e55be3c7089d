#pragma once
// The SMTP conversation itself (RFC 5321, 3207, 4954), over one TlsStream:
// greeting, EHLO, STARTTLS, sign-in, and MAIL/RCPT/DATA for one recipient at
// a time. It reports each step as it went (the reply, the command it
// answered, or what failed underneath) and leaves the verdict to the
// transport. Every line sent and received goes through the log filter, so
// the log shows the whole conversation with the sign-in and the message hidden.
#include "platform/TlsStream.h"
#include "sending/OutboundMime.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

namespace qvnt {

struct TSmtpTimeouts {
    int ConnectMs = 30000;
    int ReplyMs = 120000;
    // The reply to the end of the message may take long: RFC 5321 4.5.3.2
    // has the client wait ten minutes for it. The message is written within
    // the same time.
    int DataEndMs = 600000;
};

enum class THideClientLines { hcNone, hcAuth, hcBody };

// Decides which conversation lines reach the log. Client lines begin with
// ">", server lines with "<". From "> AUTH" on, the client's lines are hidden
// until the server's final answer to the sign-in; from "< 354" on, until the
// answer to the message; in their place one line says what was hidden.
class TSmtpLogFilter {
public:
    // The lines to log for one conversation line (none, one or two).
    QStringList Line(const QString &line);
    // Stands for `count` client lines of the message sent while hidden.
    void HiddenClientLines(int count);
    // When the conversation ends while hiding: the line that says what was
    // hidden (else empty); the filter starts afresh.
    QString Flush();
    THideClientLines Hiding() const { return FHideClientLines; }

private:
    THideClientLines FHideClientLines = THideClientLines::hcNone;
    int FHiddenCount = 0;
};

enum class TSmtpStepKind {
    skOk,
    skReply,          // the server answered Command with Code (not the code hoped for)
    skNetwork,        // the connection failed: Code is the socket error number
    skProtocol,       // the server's answer is not SMTP
    skCertificate,    // the certificate was refused (see Stream().CertVerdict())
    skTls,            // the TLS handshake failed
    skNoStartTls,     // STARTTLS demanded, but the server does not offer it
    skAuthInClear,    // the only sign-in offered would send the password in clear
    skNoAuthMechanism // the server offers no sign-in method this client knows
};

struct TSmtpStep {
    TSmtpStepKind Kind = TSmtpStepKind::skOk;
    int Code = 0;
    // The server's reply as "<code> <text>" (lines of a multi-line reply
    // joined by blanks), or the failure underneath.
    QString Text;
    // What the reply answered: "greeting", "EHLO", "STARTTLS", "AUTH",
    // "MAIL", "RCPT", "DATA" or "." (the end of the message).
    QByteArray Command;

    bool Ok() const { return Kind == TSmtpStepKind::skOk; }
};

struct TSmtpSessionConfig {
    QString Host;
    quint16 Port = 587;
    int TlsMode = 1; // 0 none, 1 STARTTLS, 2 TLS from the first byte
    QString User;    // empty: no sign-in
    QString Password;
    QString PinnedSha256;
    // The name given in EHLO; empty: the computer's name when it is a full
    // domain name, else the local address as an address literal.
    QString HeloName;
    TSmtpTimeouts Timeouts;
    // A password may go in clear text to a server on this very machine.
    // Tests switch it off to stand for a server elsewhere.
    bool LoopbackIsLocal = true;
};

class TSmtpSession {
public:
    // Connect, greeting, EHLO, STARTTLS (mode 1) and EHLO again, sign-in.
    // On failure the connection is cut.
    TSmtpStep Open(const TSmtpSessionConfig &config);
    // One message to one recipient. `message` is the composed message with
    // CRLF line ends; dot-stuffing is done here. Addresses are sent as
    // given: the caller has checked them.
    TSmtpStep Mail(const QString &from, const QString &to, const QByteArray &message);
    // The same for a message already in its wire form (TMimeComposer).
    TSmtpStep Mail(const QString &from, const QString &to, const TWireMessage &message);
    // QUIT and its answer (a short wait), then close; failures are ignored.
    void Quit();
    // Cuts the connection at once.
    void Abort();

    bool IsOpen() const { return FStream.IsOpen(); }
    // False when the server closed the idle session or spoke unasked.
    bool StillOpen() { return FStream.StillOpen(); }
    bool AuthOffered() const { return !FAuthMechanisms.isEmpty(); }
    bool SignedIn() const { return FSignedIn; }
    bool Utf8Offered() const { return FCapabilities.contains("SMTPUTF8"); }
    // Safe from another thread: ends the current wait and every later one.
    void Cancel() { FStream.Cancel(); }
    const TlsStream &Stream() const { return FStream; }

private:
    struct TReply {
        int Code = 0;
        QString Text;
        QStringList Lines; // the text of each line, after the code
    };
    bool ReadReply(TReply &reply, int timeoutMs, TSmtpStep &failure);
    bool Send(const QByteArray &line, TSmtpStep &failure);
    // Sends a command and reads its reply; ok when the code is one of `good`.
    TSmtpStep Command(const QByteArray &line, const QByteArray &what, std::initializer_list<int> good,
                      TReply *reply = nullptr);
    TSmtpStep Ehlo();
    TSmtpStep PipelinedEnvelope(const QByteArray &mail, const QByteArray &rcpt);
    TSmtpStep SignIn();
    TSmtpStep StreamFailure(const QByteArray &what);
    void LogLine(const QString &line);
    QString HeloName() const;

    TlsStream FStream;
    TSmtpSessionConfig FConfig;
    TSmtpLogFilter FFilter;
    QSet<QByteArray> FCapabilities;   // EHLO keywords, upper case
    QSet<QByteArray> FAuthMechanisms; // upper case
    bool FSignedIn = false;
};

// The message as it goes between DATA and the final ".": every line that
// begins with "." gets another one, bare CR or LF become CR LF, and the last
// line is ended. `lines` receives the number of lines.
QByteArray DotStuff(const QByteArray &message, int &lines);
// DotStuff, and the closing ".".
TWireMessage WireForm(const QByteArray &message);

// Socket error numbers in the form SMTP clients have always reported them
// (the Winsock numbers), so the texts and "(error N)" stay the same on every
// system: 10054 closed or reset, 10060 time-out, 10061 refused, 11001 name
// not found, 11004 no address for the name. Other failures keep errno.
int SmtpSocketErrorCode(const TlsStream &stream);

} // namespace qvnt
