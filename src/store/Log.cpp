#include "store/Log.h"

#include "platform/Clock.h"
#include "platform/FileLock.h"
#include "platform/Folders.h"

#include <QFile>
#include <QFileInfo>
#include <QStringEncoder>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace qvnt {

namespace {

constexpr int kLockWaitMs = 2000;
constexpr qint64 kRetryMs = 60000;

std::recursive_mutex gLogLock;
QString gLogFileName;
std::unique_ptr<TFileLock> gFileLock; // made on first use for the current file
bool gFileLockTried = false;
qint64 gRetryTick = 0;

bool WriteAll(int fd, const QByteArray &bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += n;
    }
    return true;
}

TFileLock *ProcessLogLock() {
    if (!gFileLockTried) {
        gFileLockTried = true;
        const QString folder = RuntimeFolder();
        if (!folder.isEmpty()) {
            auto lock = std::make_unique<TFileLock>(folder + QStringLiteral("/QuorvantLog.lock"));
            if (lock->Open()) gFileLock = std::move(lock);
        }
    }
    return gFileLock.get();
}

} // namespace

QString OldLogName(const QString &fileName) {
    const qsizetype slash = fileName.lastIndexOf(u'/');
    const qsizetype dot = fileName.lastIndexOf(u'.');
    if (dot < 0 || dot < slash) return fileName + QStringLiteral(".old");
    return fileName.left(dot) + QStringLiteral(".old") + fileName.mid(dot);
}

qint64 LogFileSizeOf(const QString &fileName) {
    struct stat st {};
    if (::stat(QFile::encodeName(fileName).constData(), &st) != 0) return -1;
    return qint64(st.st_size);
}

bool RotateLogIfLarge(const QString &fileName) {
    std::lock_guard<std::recursive_mutex> g(gLogLock);
    if (LogFileSizeOf(fileName) < kLogRotateSize) return false;
    const qint64 now = ClockSteadyMs();
    if (gRetryTick != 0 && now < gRetryTick) return false;
    if (::rename(QFile::encodeName(fileName).constData(), QFile::encodeName(OldLogName(fileName)).constData()) == 0) {
        gRetryTick = 0;
        return true;
    }
    gRetryTick = now + kRetryMs;
    return false;
}

void WriteLogLine(const QString &fileName, const QString &line) {
    const int fd = ::open(QFile::encodeName(fileName).constData(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    struct stat st {};
    bool utf8 = true;
    QByteArray bytes;
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
        char head[3] = {0, 0, 0};
        utf8 = ::pread(fd, head, 3, 0) == 3 && head[0] == '\xEF' && head[1] == '\xBB' && head[2] == '\xBF';
    } else {
        bytes = "\xEF\xBB\xBF";
    }
    const QString full = line + QStringLiteral("\r\n");
    if (utf8) {
        bytes += full.toUtf8();
    } else {
        QStringEncoder ansi("windows-1252");
        bytes += ansi.isValid() ? QByteArray(ansi(full)) : full.toLatin1();
    }
    // One write per line: with O_APPEND the kernel places it whole at the end.
    WriteAll(fd, bytes);
    ::close(fd);
}

void AppendLogLine(const QString &fileName, const QString &stamp, const QString &line) {
    if (RotateLogIfLarge(fileName))
        WriteLogLine(fileName, stamp + QStringLiteral("Log continued; earlier lines are in ") + QFileInfo(OldLogName(fileName)).fileName());
    WriteLogLine(fileName, line);
}

void Log(const QString &text) {
    try {
        std::lock_guard<std::recursive_mutex> g(gLogLock);
        if (gLogFileName.isEmpty()) return;
        TFileLock *lock = ProcessLogLock();
        // After the wait runs out the line is written anyway; it still goes
        // out in one append.
        const bool held = lock && lock->Lock(kLockWaitMs);
        try {
            const QString stamp = ClockNowLocal().toString(QStringLiteral("dd-MM-yyyy_HH:mm:ss "));
            AppendLogLine(gLogFileName, stamp, stamp + text);
        } catch (...) {
        }
        if (held) lock->Unlock();
    } catch (...) {
    }
}

void SetLogFileName(const QString &fileName) {
    std::lock_guard<std::recursive_mutex> g(gLogLock);
    gLogFileName = fileName;
    gFileLock.reset();
    gFileLockTried = false;
    gRetryTick = 0;
}

QString LogFileName() {
    std::lock_guard<std::recursive_mutex> g(gLogLock);
    return gLogFileName;
}

} // namespace qvnt
