#pragma once
// Measuring helpers shared by the benchmarks.
#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <sys/resource.h>
#include <time.h>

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
// output thrown away: the best of five runs in seconds, -1 without the
// program.
// Wall-clock and processor seconds (user and system) of the sqlite3 program;
// on a busy machine the processor time is the steadier measure.
struct TCliTimes {
    double Wall = -1;
    double Cpu = -1;
};
inline TCliTimes CliTimes(const QString &db, const QString &sql) {
    TCliTimes best;
    const QString cli = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    if (cli.isEmpty()) return best;
    const auto childCpu = [] {
        rusage u{};
        getrusage(RUSAGE_CHILDREN, &u);
        return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    };
    for (int run = 0; run < 5; ++run) {
        QProcess p;
        p.setStandardOutputFile(QProcess::nullDevice());
        const double cpu0 = childCpu();
        QElapsedTimer t;
        t.start();
        p.start(cli, {QStringLiteral("-readonly"), db, sql});
        p.waitForFinished(-1);
        const double s = double(t.nsecsElapsed()) / 1e9, c = childCpu() - cpu0;
        if (best.Wall < 0 || s < best.Wall) best.Wall = s;
        if (best.Cpu < 0 || c < best.Cpu) best.Cpu = c;
    }
    return best;
}
inline double CliSeconds(const QString &db, const QString &sql) { return CliTimes(db, sql).Wall; }

// Processor seconds of this process so far, all its threads.
inline double ProcessCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

} // namespace qvnt::bench
