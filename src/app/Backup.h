#pragma once
// Backups of the data folder into one zip ("qvnt.db", the message files under
// "emailtemplates/", and "backup.json" last), their check, and the restore.
//
// The database goes into the archive through SQLite's online backup inside
// one turn, never as a raw copy of a file in use. Working files live in a
// private 0700 folder inside the data folder (same file system, so every
// move is a rename). A new backup replaces an old one at the same path only
// by an atomic rename once it is complete. A restore checks the archive,
// refuses while a campaign sends or waits (before and after the sender is
// closed), keeps a safety backup, extracts only the entries it knows with
// checked names and sizes, checks the extracted database, and puts the
// messages and the database in place, or the old ones back.
#include "ui/Product.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>

namespace qvnt {

struct TBackupInfo {
    QDateTime Created; // invalid when missing or not ISO 8601
    QString AppVersion;
    qint64 DbBytes = 0;
    qint64 DbPagesBytes = 0; // what its pages take by its own header; a restore writes no more
    qint64 MessageBytes = 0; // uncompressed, of the message entries
    int MessageFiles = 0;
};

// What a restore accepts of an archive.
struct TBackupLimits {
    qint64 MaxDbBytes = 64LL * 1024 * 1024 * 1024;
    qint64 MaxFileBytes = 1024LL * 1024 * 1024;
    qint64 MaxTotalBytes = 128LL * 1024 * 1024 * 1024;
    int MaxEntries = 200000;
};
void SetBackupLimitsForTest(const TBackupLimits &limits); // default-built: the real ones

// How far a running backup or restore is, and how it is stopped. Report and
// Committing are called on the thread that does the work. A stopped backup
// leaves no file behind (an older one at the same path stays as it was); a
// stopped restore leaves the data as it was, and no safety backup either.
struct TBackupProgress {
    std::atomic<bool> Cancel{false};
    std::function<void(int percent)> Report; // 0..100, each value once
    // From here on a restore puts the backup in place: it no longer stops.
    std::function<void()> Committing;
};

QString DatabaseFolder();
QString BackupMessagesFolder();
QString DefaultBackupFileName(const QDate &today = QDate::currentDate());

void RecordBackup(const QString &zipPath, const QDateTime &at = QDateTime::currentDateTime());
bool GetLastBackup(QDateTime &at, QString &file);
// Where backups are looked for and proposed: the folder of the last backup
// while it exists, else the documents folder, else the home folder.
QString BackupFolder();

bool MakeBackupZip(const QString &zipPath, bool compact, QString &error, TBackupProgress *progress = nullptr);
// The user's backup: compacted first, recorded as the last backup.
bool MakeBackup(const QString &zipPath, QString &error, TBackupProgress *progress = nullptr);
// The error of a stopped backup and of a stopped restore.
QString BackupCanceledText();
QString RestoreCanceledText();

bool CheckBackupFile(const QString &zipPath, TBackupInfo &info, QString &error);
// Said before a restore whose database file runs on past its last page (what
// a restore leaves out); empty when it does not.
QString BackupTrimNote(const TBackupInfo &info);

// Asks qvnt_sender to close over its control socket and waits for its
// instance lock to go (`tries` x `intervalMs`); true when it does not run.
bool CloseSender(int tries = 100, int intervalMs = 100);

// The steps of a restore that tests replace.
struct TRestoreHooks {
    std::function<bool()> CloseSender;                       // default: CloseSender()
    std::function<void(const QString &file)> ReplaceDatabase; // default: DBReplaceFile
    std::function<qint64(const QString &folder)> FreeBytes;   // default: what the file system says
};
bool RestoreBackup(const QString &zipPath, QString &safetyBackup, QString &error, const TRestoreHooks &hooks = {},
                   TBackupProgress *progress = nullptr);

// Starts this program again as "/after-restore <pid>" through `start`.
using TStartProgramFn = std::function<bool(const QString &program, const QStringList &arguments, QString *error)>;
bool RestartAfterRestore(const TStartProgramFn &start, QString *error = nullptr);
QStringList AfterRestoreArguments(qint64 pid);

} // namespace qvnt
