#include "store/Log.h"

#include "platform/Clock.h"
#include "platform/FileLock.h"
#include "platform/FileWatch.h"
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
// How often a writer that keeps the file open looks at the name itself: the
// file may have been moved or deleted by hand.
constexpr qint64 kRecheckMs = 5000;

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

// The log stays open between lines: opening and closing it for every line
// cost more than the line. Writers learn that the file they hold was
// renamed away by a rotation from a count of rotations in the first eight
// bytes of the shared log lock, read under that lock.
struct TOpenLog {
    int Fd = -1;
    QString Name;
    dev_t Dev = 0;
    ino_t Ino = 0;
    quint64 Generation = 0;
    int Utf8 = -1; // the file's encoding, once read from its head
};
TOpenLog gOpen;
// Tells the writer that keeps the log open when the name was moved,
// replaced or deleted, without a stat for every line.
std::unique_ptr<TFileChangeWatch> gWatch;
QString gWatchName;

void CloseOpenLog() {
    if (gOpen.Fd >= 0) ::close(gOpen.Fd);
    gOpen = TOpenLog();
}

quint64 RotationCount(TFileLock *lock) {
    quint64 n = 0;
    if (!lock || ::pread(lock->Handle(), &n, sizeof n, 0) != ssize_t(sizeof n)) return 0;
    return n;
}

void CountRotation(TFileLock *lock) {
    if (!lock) return;
    const quint64 n = RotationCount(lock) + 1;
    if (::pwrite(lock->Handle(), &n, sizeof n, 0) != ssize_t(sizeof n)) {
        // The others then notice at their next look at the name.
    }
}

int OpenLog(const QString &fileName, TFileLock *lock) {
    const QByteArray path = QFile::encodeName(fileName);
    if (gWatchName != fileName) {
        gWatch = std::make_unique<TFileChangeWatch>(fileName, TFileChangeWatch::wName, kRecheckMs);
        gWatchName = fileName;
    }
    if (gOpen.Fd >= 0 && gOpen.Name == fileName) {
        bool stale = RotationCount(lock) != gOpen.Generation;
        if (!stale && gWatch->MaybeChanged()) {
            // Deleted (its descriptor is then the last link), or the name
            // is another file now: start a new file.
            struct stat held {};
            stale = ::fstat(gOpen.Fd, &held) != 0 || held.st_nlink == 0;
            struct stat st {};
            if (!stale) stale = ::stat(path.constData(), &st) != 0 || st.st_dev != gOpen.Dev || st.st_ino != gOpen.Ino;
        }
        if (!stale) return gOpen.Fd;
        CloseOpenLog();
    }
    // What happened to the name before this open is what the open finds.
    gWatch->MaybeChanged();
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return -1;
    }
    gOpen = {fd, fileName, st.st_dev, st.st_ino, RotationCount(lock), -1};
    return fd;
}

// Appends line + CR LF to an open log in the file's encoding; `known`
// keeps the encoding of a file that stays open between lines.
void WriteLineTo(int fd, const QString &line, int *known = nullptr) {
    const off_t size = ::lseek(fd, 0, SEEK_END);
    bool utf8 = true;
    QByteArray bytes;
    if (size > 0 && known && *known >= 0) {
        utf8 = *known == 1;
    } else if (size > 0) {
        char head[3] = {0, 0, 0};
        utf8 = ::pread(fd, head, 3, 0) == 3 && head[0] == '\xEF' && head[1] == '\xBB' && head[2] == '\xBF';
        if (known) *known = utf8 ? 1 : 0;
    } else {
        bytes = "\xEF\xBB\xBF";
        if (known) *known = 1;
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
}

// The rotation rule for a file of the given size.
bool RotateIfLarge(const QString &fileName, qint64 size) {
    if (size < kLogRotateSize) return false;
    const qint64 now = ClockSteadyMs();
    if (gRetryTick != 0 && now < gRetryTick) return false;
    if (::rename(QFile::encodeName(fileName).constData(), QFile::encodeName(OldLogName(fileName)).constData()) == 0) {
        gRetryTick = 0;
        return true;
    }
    gRetryTick = now + kRetryMs;
    return false;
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
    return RotateIfLarge(fileName, LogFileSizeOf(fileName));
}

void WriteLogLine(const QString &fileName, const QString &line) {
    const int fd = ::open(QFile::encodeName(fileName).constData(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    WriteLineTo(fd, line);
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
            const QString stamp = ClockNowLocalFields().toString(QStringLiteral("dd-MM-yyyy_HH:mm:ss "));
            int fd = OpenLog(gLogFileName, lock);
            if (fd >= 0 && RotateIfLarge(gLogFileName, qint64(::lseek(fd, 0, SEEK_END)))) {
                CountRotation(held ? lock : nullptr);
                CloseOpenLog();
                fd = OpenLog(gLogFileName, lock);
                if (fd >= 0)
                    WriteLineTo(fd, stamp + QStringLiteral("Log continued; earlier lines are in ") +
                                        QFileInfo(OldLogName(gLogFileName)).fileName(), &gOpen.Utf8);
            }
            if (fd >= 0) WriteLineTo(fd, stamp + text, &gOpen.Utf8);
        } catch (...) {
        }
        if (held) lock->Unlock();
    } catch (...) {
    }
}

void SetLogFileName(const QString &fileName) {
    std::lock_guard<std::recursive_mutex> g(gLogLock);
    gLogFileName = fileName;
    CloseOpenLog();
    gWatch.reset();
    gWatchName.clear();
    gFileLock.reset();
    gFileLockTried = false;
    gRetryTick = 0;
}

QString LogFileName() {
    std::lock_guard<std::recursive_mutex> g(gLogLock);
    return gLogFileName;
}

} // namespace qvnt
