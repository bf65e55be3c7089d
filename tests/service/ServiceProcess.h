#pragma once
// Runs the real qvnt_service for one test: 127.0.0.1, a free port (or the
// one it had before, for a restart), a data folder that outlives restarts.
//
//     TServiceProcess svc;                  // started, or svc.Error() says why
//     svc.Get("/u/?ping");                  // the whole answer, status line first
//     svc.Kill(); svc.Start();              // a crash and a restart on the same port
#include "support/TestData.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <memory>

namespace qvnt::test {

struct THttpAnswer {
    int Status = 0; // 0: no answer (connection closed or refused)
    QByteArray Head, Body;
    QByteArray Header(const QByteArray &name) const {
        for (const QByteArray &line : Head.split('\n')) {
            const int colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower()) return line.mid(colon + 1).trimmed();
        }
        return {};
    }
};

// One request on a fresh connection, as a browser, a mail program or an
// attacker would send it (the bytes exactly as given).
inline THttpAnswer RawHttp(quint16 port, const QByteArray &request, int waitMs = 5000) {
    THttpAnswer a;
    QTcpSocket s;
    s.connectToHost("127.0.0.1", port);
    if (!s.waitForConnected(3000)) return a;
    s.write(request);
    s.waitForBytesWritten(3000);
    QByteArray got;
    while (s.waitForReadyRead(waitMs)) got += s.readAll();
    got += s.readAll();
    const int end = got.indexOf("\r\n\r\n");
    if (!got.startsWith("HTTP/1.1 ") || end < 0) return a;
    a.Status = got.mid(9, 3).toInt();
    a.Head = got.left(end);
    a.Body = got.mid(end + 4);
    return a;
}

inline QByteArray Request(const QByteArray &method, const QByteArray &target, const QByteArray &body = {},
                          const QByteArray &extraHeaders = {}) {
    QByteArray r = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extraHeaders;
    if (method == "POST") r += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                               QByteArray::number(body.size()) + "\r\n";
    return r + "\r\n" + body;
}

class TServiceProcess {
public:
    explicit TServiceProcess(QStringList extra = {}, bool start = true) : FExtra(std::move(extra)) {
        if (start) Start();
    }
    ~TServiceProcess() { Stop(); }

    // Starts (again) on the port it had, or a free one the first time.
    bool Start() {
        FProc = std::make_unique<QProcess>();
        FProc->setProcessChannelMode(QProcess::SeparateChannels);
        QStringList args{"--listen", QStringLiteral("127.0.0.1:%1").arg(FPort), "--data", FDir.filePath("data"),
                         "--threads", "2"};
        FProc->start(BinDir() + "/qvnt_service", args + FExtra);
        if (!FProc->waitForStarted(10000)) return Fail("did not start");
        QByteArray line;
        while (!line.contains('\n') && FProc->waitForReadyRead(10000)) line += FProc->readAllStandardOutput();
        const int colon = line.lastIndexOf(':');
        const int port = colon > 0 ? line.mid(colon + 1).trimmed().chopped(1).toInt() : 0;
        if (!line.startsWith("listening on http://127.0.0.1:") || port <= 0)
            return Fail("did not listen: " + QString::fromUtf8(line + FProc->readAllStandardError()));
        FPort = port;
        return true;
    }
    // SIGTERM: what systemd does; returns the exit code (-1 when it hung).
    int Stop() {
        if (!FProc || FProc->state() == QProcess::NotRunning) return FProc ? FProc->exitCode() : 0;
        FProc->terminate();
        if (!FProc->waitForFinished(10000)) {
            FProc->kill();
            FProc->waitForFinished(3000);
            return -1;
        }
        FStderr += FProc->readAllStandardError();
        return FProc->exitCode();
    }
    // SIGKILL: a crash.
    void Kill() {
        if (!FProc) return;
        FProc->kill();
        FProc->waitForFinished(5000);
        FStderr += FProc->readAllStandardError();
    }
    bool Running() const { return FProc && FProc->state() == QProcess::Running; }
    quint16 Port() const { return quint16(FPort); }
    QString Root() const { return QStringLiteral("http://127.0.0.1:%1/").arg(FPort); }
    QString Error() const { return FError; }
    QString DataFolder() const { return FDir.filePath("data"); }
    QByteArray Stderr() {
        if (FProc) FStderr += FProc->readAllStandardError();
        return FStderr;
    }

    THttpAnswer Get(const QByteArray &target, const QByteArray &headers = {}) const {
        return RawHttp(Port(), Request("GET", target, {}, headers));
    }
    THttpAnswer Post(const QByteArray &target, const QByteArray &body, const QByteArray &headers = {}) const {
        return RawHttp(Port(), Request("POST", target, body, headers));
    }

private:
    bool Fail(const QString &why) {
        FError = why;
        return false;
    }
    QStringList FExtra;
    QTemporaryDir FDir;
    std::unique_ptr<QProcess> FProc;
    int FPort = 0;
    QString FError;
    QByteArray FStderr;
};

} // namespace qvnt::test
