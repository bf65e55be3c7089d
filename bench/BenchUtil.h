#pragma once
// Measuring helpers shared by the benchmarks.
#include <QByteArray>
#include <QFile>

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

} // namespace qvnt::bench
