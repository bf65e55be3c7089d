#pragma once
// A blocking TCP connection for line protocols (SMTP, POP3), with TLS from
// the first byte or switched on later (STARTTLS/STLS).
//
// Every wait is a poll() with a deadline, so a silent server costs at most the
// time-out the caller gives, and Cancel() from another thread ends any wait at
// once. The certificate rule lives here too, so no client can forget it: a
// certificate is accepted when the trust store vouches for it and it is valid
// for the host asked for, or when it is exactly the one the user pinned by its
// SHA-256. Anything else cuts the connection inside StartTls(), before one
// byte of the protocol (let alone a password) goes over it.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <atomic>

typedef struct ssl_st SSL;

namespace qvnt {

enum class TStreamError {
    seNone,
    seHostNotFound,  // the name does not resolve (ErrorCode: the EAI_ value)
    seRefused,       // nothing listens on the port
    seTimedOut,      // connect, read or write ran past its time-out
    seClosed,        // the peer closed or reset the connection
    seCancelled,     // Cancel() was called
    seTls,           // the TLS layer failed (handshake, protocol, no certificate)
    seCertificate,   // the certificate was refused: see CertVerdict()
    seLineTooLong,   // a line longer than MaxLineLength() arrived
    seNotOpen,       // nothing is connected
    seSystem         // any other socket error (ErrorCode: errno)
};

enum class TCertVerdict {
    cvNone,       // no TLS handshake yet
    cvTrusted,    // the trust store vouches for it and it is valid for the host
    cvPinned,     // it is the pinned certificate (whatever the store says)
    cvUntrusted,  // refused: the chain does not lead to a trusted authority
    cvWrongHost   // refused: trusted, but issued for another name
};

// What the handshake showed of the server's certificate (the leaf).
struct TPeerCertificate {
    bool Present = false;
    QString Sha256;           // SHA-256 of the DER form, upper-case hexadecimal
    QString SubjectCN;        // subject common name, else its first DNS name
    QString IssuerCN;
    QDateTime NotAfter;       // UTC
    QStringList Names;        // DNS and IP subject alternative names
    bool ChainTrusted = false;
    QString ChainError;       // the TLS library's verification text ("ok" when trusted)
    bool HostMatches = false; // valid for the host given to StartTls
};

struct TTlsOptions {
    // The server's name as the user typed it: checked against the certificate
    // and sent as SNI (an IP literal is checked as an address and sends none).
    QString Host;
    // The one certificate to accept regardless of the trust store, as hex
    // SHA-256 in any case; empty for none.
    QString PinnedSha256;
};

class TlsStream {
public:
    TlsStream();
    ~TlsStream();
    TlsStream(const TlsStream &) = delete;
    TlsStream &operator=(const TlsStream &) = delete;

    // Resolves the host and connects to the first address that answers,
    // all within timeoutMs. Closes any earlier connection first.
    bool Connect(const QString &host, quint16 port, int timeoutMs);

    // Runs the TLS handshake over the open connection and applies the
    // certificate rule. Fails (and closes) when the server sent anything
    // ahead of the handshake: such bytes would otherwise be read later as
    // if they had come over TLS.
    bool StartTls(const TTlsOptions &options, int timeoutMs);

    // One line without its CR LF (or bare LF). False on time-out, end of
    // stream, cancel or a line over MaxLineLength().
    bool ReadLine(QByteArray &line, int timeoutMs);

    // Writes all of data, or fails.
    bool Write(const QByteArray &data, int timeoutMs);

    // For a connection that sat idle: false when the peer has closed it or
    // has sent something nobody asked for (a server's 421 before it hangs up).
    // Never waits.
    bool StillOpen();

    // Drops the connection at once, without a TLS close_notify. What the
    // handshake learned about the certificate stays readable.
    void Close();

    // Safe from any thread while another one waits inside this stream: every
    // current and later wait fails with seCancelled until ResetCancel().
    void Cancel();
    void ResetCancel();

    bool IsOpen() const { return FFd >= 0; }
    bool IsTls() const { return FSsl != nullptr; }
    // The connected peer is a loopback address (127.0.0.0/8 or ::1).
    bool PeerIsLoopback() const { return FPeerLoopback; }
    // The local address as an SMTP address literal ("[192.0.2.1]", "[IPv6:...]").
    QString LocalAddressLiteral() const { return FLocalLiteral; }

    const TPeerCertificate &PeerCertificate() const { return FCert; }
    TCertVerdict CertVerdict() const { return FVerdict; }

    TStreamError Error() const { return FError; }
    int ErrorCode() const { return FErrorCode; }
    // A technical description of the last failure, for log lines.
    QString ErrorText() const { return FErrorText; }

    int MaxLineLength() const { return FMaxLine; }
    void SetMaxLineLength(int bytes) { FMaxLine = bytes; }

private:
    enum class TWait { wReady, wTimedOut, wCancelled, wFailed };
    TWait WaitFor(short events, qint64 deadline);
    bool Fail(TStreamError error, int code, const QString &text);
    bool FailWait(TWait w, const char *what);
    bool FillBuffer(qint64 deadline);
    // After a read or write that did not complete: true when it may be tried
    // again (after waiting for the socket), else the failure is recorded.
    bool SslMayRetry(int result, qint64 deadline, const char *what);
    bool SocketMayRetry(short events, qint64 deadline, const char *what);
    bool EvaluateCertificate(const TTlsOptions &options);
    void ResetState();

    int FFd = -1;
    int FWakeFd = -1;
    std::atomic<bool> FCancelled{false};
    SSL *FSsl = nullptr;
    QByteArray FBuf;
    qsizetype FBufPos = 0;
    int FMaxLine = 1 << 20;
    bool FPeerLoopback = false;
    QString FLocalLiteral;
    TPeerCertificate FCert;
    TCertVerdict FVerdict = TCertVerdict::cvNone;
    TStreamError FError = TStreamError::seNone;
    int FErrorCode = 0;
    QString FErrorText;
};

// An extra file of trusted authorities added to the system's for every later
// handshake; empty removes it. Tests use it to stand up a "trusted" server.
void SetTlsExtraCaFile(const QString &path);

} // namespace qvnt
