#pragma once
// Tells cheaply whether a file may have changed since the last look, so a
// program that keeps a file open (or a parsed copy of it) need not stat it
// on every use: the send road would otherwise stat the database, the log and
// the settings file for every message.
//
// The kernel reports what happens in the file's folder (inotify); a look
// drains that report without waiting, one read of a descriptor that is
// already open. The report is made while the other program's rename or
// write is still in progress, so whoever looks after that program let go
// of a lock sees it. Where the kernel cannot report (no inotify, too many
// watches, the folder gone or moved, the queue overflowed) a look answers
// "maybe"; it also answers "maybe" once per `backstopMs`, for changes the
// kernel does not see (another machine writing on a network file system).
#include <QByteArray>
#include <QString>

namespace qvnt {

class TFileChangeWatch {
public:
    enum TWhat {
        wName = 1,    // created, replaced, moved away or deleted
        wContent = 2, // written in place, or its times or rights changed
    };
    // `what` is a combination of TWhat. A backstop of 0 or less never
    // answers "maybe" by time alone.
    TFileChangeWatch(const QString &fileName, int what, qint64 backstopMs = 1000);
    ~TFileChangeWatch();
    TFileChangeWatch(const TFileChangeWatch &) = delete;
    TFileChangeWatch &operator=(const TFileChangeWatch &) = delete;

    // True when the file may have changed since the last call that answered
    // true; the first call answers true. Thread-safe.
    bool MaybeChanged();
    // Whether the kernel reports for this file now (false: every look is a
    // "maybe").
    bool Reporting() const;

private:
    friend struct TWatchRegistry;
    QByteArray FFolder;
    QByteArray FName;
    unsigned FMask = 0;
    int FWd = -1;
    bool FDirty = true;
    qint64 FBackstopMs;
    qint64 FLastYes = 0;
};

} // namespace qvnt
