#pragma once
// Measuring helpers shared by the benchmarks.
#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

namespace qvnt::bench {

// A memory figure of this process from /proc/self/status ("VmRSS:",
// "VmHWM:"), in MB; -1 when it cannot be read.
inline double RssMb(const char *field) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(field)) return line.mid(int(qstrlen(field))).trimmed().split(' ').first().toDouble() / 1024.0;
    return -1;
}

// Resets the high-water mark, so VmHWM tells the peak of what follows.
inline void ResetPeak() {
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly)) f.write("5");
}

// The sqlite3 program running `sql` on the database file read-only, its
// output thrown away: the best of three runs in seconds, -1 without the
// program.
inline double CliSeconds(const QString &db, const QString &sql) {
    const QString cli = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    if (cli.isEmpty()) return -1;
    double best = -1;
    for (int run = 0; run < 3; ++run) {
        QProcess p;
        p.setStandardOutputFile(QProcess::nullDevice());
        QElapsedTimer t;
        t.start();
        p.start(cli, {QStringLiteral("-readonly"), db, sql});
        p.waitForFinished(-1);
        const double s = double(t.nsecsElapsed()) / 1e9;
        if (best < 0 || s < best) best = s;
    }
    return best;
}

} // namespace qvnt::bench
