#include "store/Log.h"

#include <QFile>
#include <QDateTime>
#include <mutex>

namespace qvnt {

namespace {
std::mutex gLogLock;
QString gLogFileName;
}

// Interim writer: one line per call under a process lock; cross-process
// locking and rotation follow.
void Log(const QString &text) {
    try {
        std::lock_guard<std::mutex> guard(gLogLock);
        if (gLogFileName.isEmpty()) return;
        QFile f(gLogFileName);
        if (!f.open(QIODevice::Append)) return;
        const QString line = QDateTime::currentDateTime().toString(QStringLiteral("dd-MM-yyyy_hh:mm:ss ")) + text + QStringLiteral("\r\n");
        f.write(line.toUtf8());
    } catch (...) {
    }
}

void SetLogFileName(const QString &fileName) {
    std::lock_guard<std::mutex> guard(gLogLock);
    gLogFileName = fileName;
}

QString LogFileName() {
    std::lock_guard<std::mutex> guard(gLogLock);
    return gLogFileName;
}

} // namespace qvnt
