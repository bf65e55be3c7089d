/*
 * Takes, tests and drops a lock on a whole file through one descriptor, which opens on first use
 * and stays open until the object ends. Lock is a polling loop round TryLock, and FLocked records
 * whether this object holds the lock.
 */
#include "platform/FileLock.h"

#include <QFile>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace qvnt {

namespace {

struct flock WholeFile(short type) {
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    // Length 0 means up to the end of the file, however far it grows.
    fl.l_len = 0;
    return fl;
}

} // namespace

TFileLock::TFileLock(const QString &fileName) : FFileName(fileName) {}

TFileLock::~TFileLock() {
    if (FFd >= 0) ::close(FFd); // closing the description drops its lock
}

bool TFileLock::Open(QString *error, unsigned mode) {
    if (FFd >= 0) return true;
    // O_RDWR serves both modes, as a write lock needs a writable descriptor. O_CLOEXEC keeps a
    // started program from inheriting the description and with it the lock.
    FFd = ::open(QFile::encodeName(FFileName).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode);
    if (FFd < 0) {
        if (error) *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return true;
}

bool TFileLock::TryLock(bool exclusive) {
    if (FFd < 0 && !Open()) return false;
    struct flock fl = WholeFile(exclusive ? F_WRLCK : F_RDLCK);
    if (::fcntl(FFd, F_OFD_SETLK, &fl) == 0) {
        FLocked = true;
        return true;
    }
    return false;
}

bool TFileLock::Lock(int timeoutMs, bool exclusive) {
    // The kernel has no timed wait for these locks: poll, briefly at first.
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    int pauseMs = 1;
    for (;;) {
        if (TryLock(exclusive)) return true;
        if (FFd < 0) return false;
        // Checked after the attempt, so a timeout of 0 still tries once. Pauses run 1, 2, 3, 4,
        // then 5 ms.
        if (timeoutMs >= 0 && steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(milliseconds(pauseMs));
        pauseMs = pauseMs < 5 ? pauseMs + 1 : 5;
    }
}

void TFileLock::Unlock() {
    if (FFd < 0 || !FLocked) return;
    struct flock fl = WholeFile(F_UNLCK);
    ::fcntl(FFd, F_OFD_SETLK, &fl);
    FLocked = false;
}

bool TFileLock::HeldElsewhere(bool exclusive) const {
    int fd = FFd;
    bool own = true;
    if (fd < 0) {
        // Opened without O_CREAT: a file that does not exist is reported as not held and is not
        // created.
        fd = ::open(QFile::encodeName(FFileName).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) return false;
        own = false;
    }
    struct flock fl = WholeFile(exclusive ? F_WRLCK : F_RDLCK);
    // The kernel sets l_type to F_UNLCK when nothing conflicts; a lock on this same description
    // never does.
    const bool held = ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
    if (!own) ::close(fd);
    return held;
}

} // namespace qvnt
