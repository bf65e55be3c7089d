#pragma once
// Locks between processes over open-file-description locks
// (fcntl F_OFD_SETLK): the kernel drops them when the holder dies, so a
// crashed program never leaves a lock behind, and two descriptors of one
// process exclude each other as two processes do.
#include <QString>

namespace qvnt {

class TFileLock {
public:
    explicit TFileLock(const QString &fileName);
    ~TFileLock();
    TFileLock(const TFileLock &) = delete;
    TFileLock &operator=(const TFileLock &) = delete;

    // Opens (creating with `mode`, less the umask) the lock file; false
    // with the system's text in `error` when it cannot.
    bool Open(QString *error = nullptr, unsigned mode = 0600);
    bool IsOpen() const { return FFd >= 0; }
    const QString &FileName() const { return FFileName; }

    // One attempt; true when the lock is now held.
    bool TryLock(bool exclusive = true);
    // Waits up to `timeoutMs` (0: one attempt, < 0: no limit).
    bool Lock(int timeoutMs, bool exclusive = true);
    void Unlock();
    bool IsLocked() const { return FLocked; }
    // True while another descriptor holds a lock that conflicts with the
    // given mode; takes nothing.
    bool HeldElsewhere(bool exclusive = true) const;
    int Handle() const { return FFd; }

private:
    QString FFileName;
    int FFd = -1;
    bool FLocked = false;
};

} // namespace qvnt
