#pragma once
// Helpers shared by the fixtures that run a real server program for a test.
#include <QFile>
#include <QProcess>
#include <QString>

namespace qvnt::test {

// Asks the server to stop (SIGTERM), then kills it when it does not.
inline void StopServerProcess(QProcess *proc) {
    if (!proc || proc->state() == QProcess::NotRunning) return;
    proc->terminate();
    if (!proc->waitForFinished(5000)) {
        proc->kill();
        proc->waitForFinished(2000);
    }
}

// Why a server did not come up: its own output and its log file.
inline QString ServerStartFailure(const QString &what, QProcess *proc, const QString &logFile) {
    proc->waitForFinished(1000);
    QString text = what + QStringLiteral(" did not become ready: ") + QString::fromUtf8(proc->readAll());
    QFile log(logFile);
    if (log.open(QIODevice::ReadOnly)) text += QString::fromUtf8(log.readAll());
    return text;
}

} // namespace qvnt::test
