#pragma once
// A small POP3 client (RFC 1939, STLS of RFC 2595) over the blocking TLS
// line stream: only what reading a bounce mailbox needs.
#include "platform/TlsStream.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace qvnt {

class TPop3Client {
public:
    // tlsMode: 0 none, 1 STLS after connecting, 2 TLS from the first byte.
    TPop3Client(QString host, int port, int tlsMode, int timeoutMs = 60000);
    ~TPop3Client();

    // Connects, switches to TLS as asked and signs in with USER/PASS. The
    // password never goes over a connection without TLS unless the server
    // is on this machine.
    bool Open(const QString &user, const QString &password);
    // (message number, unique id) pairs in the server's order.
    bool Uidl(QList<QPair<int, QString>> &list);
    // The header block (TOP n 0) or the whole message (RETR n), lines joined
    // with CR LF and dot-stuffing undone.
    bool Top(int number, QString &text);
    bool Retr(int number, QString &text);
    void Quit();

    // Why the last step failed: the stream's error or the server's answer.
    QString Failure() const;
    // The last failure broke the connection (a read, write or time-out), not
    // an -ERR answer: nothing more can be asked on it.
    bool ConnectionLost() const { return FLost; }
    void Cancel() { FStream.Cancel(); }

private:
    bool Command(const QByteArray &line, QByteArray &reply, bool secret = false);
    bool ReadOk(QByteArray &reply);
    bool ReadMultiline(QStringList &lines);
    bool Fail(const QString &text);
    bool FailStream();

    QString FHost;
    int FPort;
    int FTlsMode;
    int FTimeout;
    TlsStream FStream;
    QString FFailure;
    bool FLost = false;
};

// Mail bytes that are not UTF-8 are kept as Latin-1, so no byte is lost.
QString MailText(const QByteArray &bytes);

} // namespace qvnt
