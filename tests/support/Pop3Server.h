#pragma once
// A throwaway Dovecot POP3 server on 127.0.0.1 with one user whose Maildir
// holds the messages given; plain POP3 (with STLS) and POP3S listeners, the
// test certificates of Certs.h.
#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace qvnt::test {

class TPop3Server {
public:
    explicit TPop3Server(const QList<QByteArray> &messages);
    ~TPop3Server();
    TPop3Server(const TPop3Server &) = delete;
    TPop3Server &operator=(const TPop3Server &) = delete;

    static bool Available();
    bool Running() const { return FRunning; }
    const QString &Error() const { return FError; }
    quint16 PlainPort() const { return FPlain; }
    quint16 TlsPort() const { return FTls; }
    static QString User() { return QStringLiteral("alice"); }
    static QString Password() { return QStringLiteral("secret"); }
    // Kills the server's POP3 session processes, so every open session's
    // connection drops as a lost network would end it. Returns how many.
    int DropSessions();

private:
    QTemporaryDir FDir;
    std::unique_ptr<QProcess> FProc;
    quint16 FPlain = 0, FTls = 0;
    bool FRunning = false;
    QString FError;
};

} // namespace qvnt::test
