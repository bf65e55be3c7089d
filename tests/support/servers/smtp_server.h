#pragma once
// Starts tests/support/servers/smtp_server.py (aiosmtpd) on 127.0.0.1 for one
// test and reads back what it saw: every command (with whether it came over
// TLS) and every message it accepted. The keys of the configuration are
// described at the top of the script; "dir" is filled in here.
//
//     TSmtpTestServer server({{"users", QJsonObject{{"ann", "secret"}}}});
//     ASSERT_TRUE(server.Running()) << server.Error();
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QString>
#include <QTemporaryDir>
#include <QThread>

#include <memory>

namespace qvnt::test {

struct TSmtpEvent {
    int Conn = 0;      // connection number, from 1 in the order they came
    QString Verb;      // EHLO, STARTTLS, AUTH, MAIL, RCPT, DATA, RSET, NOOP, QUIT, HELO
    bool Tls = false;  // the command came over TLS
    QString Arg;       // MAIL/RCPT: the argument; AUTH: the mechanism only
};

struct TSmtpMail {
    QString MailFrom;
    QStringList RcptTos;
    bool Tls = false;
    QString Login;     // the signed-in user, empty when none
    QByteArray Data;   // the message as received, dot-stuffing undone
};

class TSmtpTestServer {
public:
    explicit TSmtpTestServer(QJsonObject config) {
        if (!FDir.isValid()) {
            FError = QStringLiteral("no temporary folder");
            return;
        }
        config.insert(QStringLiteral("dir"), FDir.path());
        const QString cfgFile = FDir.filePath(QStringLiteral("config.json"));
        QFile f(cfgFile);
        if (!f.open(QIODevice::WriteOnly) || f.write(QJsonDocument(config).toJson()) < 0) {
            FError = QStringLiteral("cannot write the server configuration");
            return;
        }
        f.close();
        FProc = std::make_unique<QProcess>();
        FProc->setProcessChannelMode(QProcess::SeparateChannels);
        FProc->start(QStringLiteral("/usr/bin/python3"), {ScriptPath(), cfgFile});
        if (!FProc->waitForStarted(30000)) {
            FError = QStringLiteral("cannot start /usr/bin/python3: %1").arg(FProc->errorString());
            return;
        }
        // The script prints its ports once every listener accepts.
        QByteArray line;
        while (!line.contains('\n') && FProc->state() == QProcess::Running) {
            if (!FProc->waitForReadyRead(90000)) break;
            line += FProc->readAllStandardOutput();
        }
        const QJsonObject ports = QJsonDocument::fromJson(line.trimmed()).object();
        FPlainPort = quint16(ports.value(QStringLiteral("plain")).toInt());
        FImplicitPort = quint16(ports.value(QStringLiteral("implicit")).toInt());
        FRunning = !ports.isEmpty();
        if (!FRunning)
            FError = QStringLiteral("the SMTP test server did not start: %1 %2")
                         .arg(QString::fromUtf8(line), QString::fromUtf8(FProc->readAllStandardError()));
    }

    ~TSmtpTestServer() {
        if (FProc && FProc->state() != QProcess::NotRunning) {
            FProc->terminate();
            if (!FProc->waitForFinished(5000)) {
                FProc->kill();
                FProc->waitForFinished(2000);
            }
        }
    }

    TSmtpTestServer(const TSmtpTestServer &) = delete;
    TSmtpTestServer &operator=(const TSmtpTestServer &) = delete;

    bool Running() const { return FRunning; }
    const QString &Error() const { return FError; }
    quint16 PlainPort() const { return FPlainPort; }
    quint16 ImplicitPort() const { return FImplicitPort; }
    QString Dir() const { return FDir.path(); }

    QList<TSmtpEvent> Events() const {
        QList<TSmtpEvent> out;
        QFile f(FDir.filePath(QStringLiteral("events.jsonl")));
        if (!f.open(QIODevice::ReadOnly)) return out;
        for (const QByteArray &line : f.readAll().split('\n')) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            if (o.isEmpty()) continue;
            out.append({o.value(QStringLiteral("conn")).toInt(), o.value(QStringLiteral("verb")).toString(),
                        o.value(QStringLiteral("tls")).toBool(), o.value(QStringLiteral("arg")).toString()});
        }
        return out;
    }

    // Commands with this verb, in order.
    QList<TSmtpEvent> Events(const QString &verb) const {
        QList<TSmtpEvent> out;
        for (const TSmtpEvent &e : Events())
            if (e.Verb == verb) out.append(e);
        return out;
    }

    // Distinct connections that sent at least one command.
    int Connections() const {
        QSet<int> seen;
        for (const TSmtpEvent &e : Events()) seen.insert(e.Conn);
        return int(seen.size());
    }

    QList<TSmtpMail> Mails() const {
        QList<TSmtpMail> out;
        for (int n = 1;; ++n) {
            QFile info(FDir.filePath(QStringLiteral("msg-%1.json").arg(n)));
            QFile eml(FDir.filePath(QStringLiteral("msg-%1.eml").arg(n)));
            if (!info.open(QIODevice::ReadOnly) || !eml.open(QIODevice::ReadOnly)) break;
            const QJsonObject o = QJsonDocument::fromJson(info.readAll()).object();
            TSmtpMail m;
            m.MailFrom = o.value(QStringLiteral("mail_from")).toString();
            for (const QJsonValue &v : o.value(QStringLiteral("rcpt_tos")).toArray()) m.RcptTos << v.toString();
            m.Tls = o.value(QStringLiteral("tls")).toBool();
            m.Login = o.value(QStringLiteral("login")).toString();
            m.Data = eml.readAll();
            out.append(m);
        }
        return out;
    }

    // Waits until the events file holds a command with this verb (the server
    // writes it from its own thread, a moment after the client moved on).
    bool WaitForVerb(const QString &verb, int count = 1, int timeoutMs = 5000) const {
        for (int waited = 0; waited < timeoutMs; waited += 20) {
            if (Events(verb).size() >= count) return true;
            QThread::msleep(20);
        }
        return false;
    }

    static QString ScriptPath() {
        const QString source = qEnvironmentVariable("QVNT_SOURCE_DIR");
        if (!source.isEmpty()) return source + QStringLiteral("/tests/support/servers/smtp_server.py");
        // Run by hand, outside ctest: the script sits beside this header.
        return QFileInfo(QString::fromUtf8(__FILE__)).absolutePath() + QStringLiteral("/smtp_server.py");
    }

private:
    QTemporaryDir FDir;
    std::unique_ptr<QProcess> FProc;
    quint16 FPlainPort = 0;
    quint16 FImplicitPort = 0;
    bool FRunning = false;
    QString FError;
};

} // namespace qvnt::test
