#include "app/Backup.h"

#include "app/UpdateCheck.h"
#include "platform/SenderLink.h"
#include "platform/SettingsStore.h"
#include "platform/Zip.h"
#include "store/DbCopy.h"
#include "store/DbTurn.h"
#include "store/Lang.h"
#include "store/SendJobs.h"

#include "store/Log.h"
#include "store/Util.h"
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace qvnt {

namespace {

TBackupLimits GLimits;

const QString kDbEntry = QStringLiteral("qvnt.db");
constexpr qint64 kRestoreMarginBytes = 64LL * 1024 * 1024;
const QString kInfoEntry = QStringLiteral("backup.json");
const QString kMessagesPrefix = QStringLiteral("emailtemplates/");

QString NotABackup() { return Tr("TfmMain.SBakNotBackup", "This file is not a Quorvant backup."); }
QString Damaged(const QString &what) { return Tr("TfmMain.SBakDamaged", "This backup is damaged: %1").arg(what); }
QString SysText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

quint32 BigEndian(const QByteArray &b, int at, int bytes) {
    quint32 v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | quint8(b[at + i]);
    return v;
}

// What the database's pages take, from its 100-byte header: the page size
// times the page count, where the header vouches for the count (written by
// SQLite 3.7.0 and later); else the file's own size. -1 when the header is
// not one SQLite writes.
qint64 DbPagesBytes(const QByteArray &head, qint64 fileBytes) {
    if (head.size() < 100) return -1;
    qint64 pageSize = BigEndian(head, 16, 2);
    if (pageSize == 1) pageSize = 65536;
    if (pageSize < 512 || pageSize > 65536 || (pageSize & (pageSize - 1)) != 0) return -1;
    const qint64 pages = BigEndian(head, 28, 4);
    if (pages == 0 || BigEndian(head, 24, 4) != BigEndian(head, 92, 4)) return fileBytes;
    return pageSize * pages;
}

// Dot-separated numbers, as CurrentVersion writes them; anything else cannot
// be compared and may come from a newer program.
bool ReadableVersion(const QString &v) {
    static const QRegularExpression re(QStringLiteral("^[0-9]{1,9}(\\.[0-9]{1,9}){0,3}$"));
    return re.match(v).hasMatch();
}

qint64 FolderBytes(const QString &folder) {
    qint64 n = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        n += it.fileInfo().size();
    }
    return n;
}

qint64 FileSystemFreeBytes(const QString &folder) {
    struct statvfs st {};
    if (::statvfs(QFile::encodeName(folder).constData(), &st) != 0) return -1;
    return qint64(st.f_bavail) * qint64(st.f_frsize);
}

QString IsoNow(const QDateTime &at) {
    const QDateTime local = at.toLocalTime();
    return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

// A private working folder beside the database, so that moves into the data
// folder are renames on one file system and nobody else can read the copy.
std::unique_ptr<QTemporaryDir> WorkFolder(const QString &stem) {
    auto dir = std::make_unique<QTemporaryDir>(DatabaseFolder() + u'/' + stem + QStringLiteral("-XXXXXX"));
    if (!dir->isValid()) throw EQvntError(dir->errorString());
    ::chmod(QFile::encodeName(dir->path()).constData(), 0700);
    return dir;
}

bool RemoveTree(const QString &path) {
    QFileInfo fi(path);
    if (fi.isSymLink() || fi.isFile()) return QFile::remove(path);
    return !fi.exists() || QDir(path).removeRecursively();
}

bool RenamePath(const QString &from, const QString &to) {
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

// Makes every missing folder of `rel` under `root` (0700); throws on a step
// that exists as something other than a folder.
void MakeFoldersUnder(const QString &root, const QString &rel) {
    QString path = root;
    for (const QString &step : rel.split(u'/', Qt::SkipEmptyParts)) {
        path += u'/' + step;
        struct stat st;
        if (::lstat(QFile::encodeName(path).constData(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) throw EZipError(Damaged(rel));
            continue;
        }
        if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0) throw EQvntError(SysText(errno));
    }
}

// Reports a span of the whole work and says whether the user stopped it.
class TWatch {
public:
    explicit TWatch(TBackupProgress *progress) : P(progress) {}
    bool Stopped() const { return P && P->Cancel.load(); }
    // `fraction` (0..1) of the span from..to percent of the whole.
    void At(int from, int to, double fraction) {
        if (!P || !P->Report) return;
        const int percent = from + int((to - from) * std::clamp(fraction, 0.0, 1.0));
        if (percent <= FLast) return;
        FLast = percent;
        P->Report(percent);
    }
    void Committing() {
        if (P && P->Committing) P->Committing();
    }

private:
    TBackupProgress *P;
    int FLast = -1;
};

bool MakeBackupZipIn(const QString &zipPath, bool compact, QString &error, TWatch &watch, int from, int to);

} // namespace

void SetBackupLimitsForTest(const TBackupLimits &limits) { GLimits = limits; }

QString DatabaseFolder() { return QFileInfo(DBFileName()).absolutePath(); }

QString BackupMessagesFolder() { return DatabaseFolder() + QStringLiteral("/emailtemplates"); }

QString DefaultBackupFileName(const QDate &today) {
    return Tr("TfmMain.SBakDefaultName", "Quorvant backup %1.zip").arg(today.toString(QStringLiteral("yyyy-MM-dd")));
}

void RecordBackup(const QString &zipPath, const QDateTime &at) {
    TSettingsStore().Put({{QStringLiteral("LastBackupAt"), IsoNow(at)}, {QStringLiteral("LastBackupFile"), zipPath}});
}

bool GetLastBackup(QDateTime &at, QString &file) {
    const TSettingsStore store;
    at = QDateTime::fromString(store.GetString(QStringLiteral("LastBackupAt")), Qt::ISODateWithMs);
    if (!at.isValid()) return false;
    file = store.GetString(QStringLiteral("LastBackupFile"));
    return true;
}

QString BackupFolder() {
    QDateTime at;
    QString last;
    if (GetLastBackup(at, last) && !last.isEmpty()) {
        const QString folder = QFileInfo(last).absolutePath();
        if (QFileInfo(folder).isDir()) return folder;
    }
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return !documents.isEmpty() && QFileInfo(documents).isDir() ? documents : QDir::homePath();
}

QString BackupTrimNote(const TBackupInfo &info) {
    if (info.DbPagesBytes <= 0 || info.DbBytes <= info.DbPagesBytes) return {};
    return Tr("TfmMain.SBakTrimmed",
              "The database in this backup is %1, but its pages take only %2: the rest is not part of it and is "
              "left out.")
        .arg(FormatByteSize(info.DbBytes), FormatByteSize(info.DbPagesBytes));
}

QString BackupCanceledText() { return Tr("TfmMain.SBakCanceled", "The backup was canceled."); }

QString RestoreCanceledText() {
    return Tr("TfmMain.SBakRestoreCanceled", "The restore was canceled. Your data is as it was.");
}

bool MakeBackupZip(const QString &zipPath, bool compact, QString &error, TBackupProgress *progress) {
    TWatch watch(progress);
    return MakeBackupZipIn(zipPath, compact, error, watch, 0, 100);
}

namespace {

bool MakeBackupZipIn(const QString &zipPath, bool compact, QString &error, TWatch &watch, int from, int to) {
    error.clear();
    const auto stopped = [&] {
        error = BackupCanceledText();
        return false;
    };
    // The database copy is about a third of the time, the compression the rest.
    const int copied = from + (to - from) / 3;
    watch.At(from, to, 0);
    const QString db = DBFileName();
    if (db.isEmpty() || !QFileInfo::exists(db)) {
        error = Tr("TfmMain.SBakNoDb", "The database could not be found: %1").arg(db);
        return false;
    }
    const QString part = zipPath + QStringLiteral(".part");
    struct TRemovePart {
        const QString &Part;
        ~TRemovePart() { QFile::remove(Part); }
    } removePart{part};
    const auto work = WorkFolder(QStringLiteral(".qvnt-backup"));
    const QString copy = work->path() + QStringLiteral("/qvnt-backup-") + QUuid::createUuid().toString(QUuid::WithBraces) +
                         QStringLiteral(".db");
    if (compact) DBCompact();
    if (watch.Stopped()) return stopped();
    try {
        const bool whole = DBCopyInto(copy, [&](int pages, int total) {
            watch.At(from, copied, total > 0 ? double(pages) / total : 1.0);
            return !watch.Stopped();
        });
        if (!whole) return stopped();
    } catch (const EQvntError &e) {
        error = Tr("TfmMain.SBakNoCopy", "The database could not be copied: %1").arg(e.Message());
        return false;
    }
    QFile::remove(part);
    TZipWriter zip(part);
    zip.AddFile(kDbEntry, copy);
    int files = 0;
    const QString messages = BackupMessagesFolder();
    if (QFileInfo(messages).isDir()) {
        QDirIterator it(messages, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
        const QDir base(messages);
        while (it.hasNext()) {
            const QString file = it.next();
            zip.AddFile(kMessagesPrefix + base.relativeFilePath(file).replace(u'\\', u'/'), file);
            ++files;
            if (watch.Stopped()) return stopped();
        }
    }
    nlohmann::ordered_json info;
    info["product"] = kBackupProduct;
    info["version"] = CurrentVersion().toStdString();
    info["created"] = IsoNow(QDateTime::currentDateTime()).toStdString();
    info["messageFiles"] = files;
    // ASCII only, everything above 127 as \u escapes.
    zip.AddData(kInfoEntry, QByteArray::fromStdString(info.dump(-1, ' ', true)));
    const bool written = zip.Close([&](double fraction) {
        watch.At(copied, to, fraction);
        return !watch.Stopped();
    });
    if (!written) return stopped();
    // One rename over the old backup: until it happens the old one stays
    // whole, and when it fails the old one is still there.
    if (!RenamePath(part, zipPath)) {
        error = SysText(errno);
        return false;
    }
    watch.At(from, to, 1);
    return true;
}

} // namespace

bool MakeBackup(const QString &zipPath, QString &error, TBackupProgress *progress) {
    try {
        if (!MakeBackupZip(zipPath, true, error, progress)) return false;
        RecordBackup(zipPath);
        return true;
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
        return false;
    }
}

bool CheckBackupFile(const QString &zipPath, TBackupInfo &info, QString &error) {
    info = {};
    error = NotABackup();
    try {
        std::unique_ptr<TZipReader> zip;
        try {
            zip = std::make_unique<TZipReader>(zipPath);
        } catch (const EZipError &) {
            return false;
        }
        const TZipEntry *json = zip->Find(kInfoEntry);
        const TZipEntry *db = zip->Find(kDbEntry);
        if (!json || !db) return false;
        const QByteArray text = zip->Read(*json, 64 * 1024);
        const auto j = nlohmann::json::parse(text.constData(), text.constData() + text.size(), nullptr, false);
        if (!j.is_object() || !j.contains("product") || j["product"] != kBackupProduct) return false;
        if (j.contains("version") && j["version"].is_string()) info.AppVersion = QString::fromStdString(j["version"]);
        if (j.contains("created") && j["created"].is_string())
            info.Created = QDateTime::fromString(QString::fromStdString(j["created"]), Qt::ISODateWithMs);
        if (!info.Created.isValid()) info.Created = {};
        qint64 total = 0;
        for (const TZipEntry &e : zip->Entries()) {
            if (e.Name.startsWith(kMessagesPrefix)) {
                ++info.MessageFiles;
                info.MessageBytes += e.Size;
            }
            // Nothing in a backup may point outside the folder it goes to, be
            // a link, or be bigger than a restore would take.
            if (!IsSafeZipEntryName(e.Name) || !e.IsRegular) {
                error = Damaged(Tr("TfmMain.SBakUnsafe", "it holds an entry that is not allowed (%1)").arg(e.Name));
                return false;
            }
            total += e.Size;
            const qint64 cap = e.Name == kDbEntry ? GLimits.MaxDbBytes : GLimits.MaxFileBytes;
            if (e.Size > cap || total > GLimits.MaxTotalBytes || int(zip->Entries().size()) > GLimits.MaxEntries) {
                error = Damaged(Tr("TfmMain.SBakTooBig", "%1 is too large").arg(e.Name));
                return false;
            }
        }
        info.DbBytes = db->Size;
        const QByteArray head = zip->ReadHead(*db, 100);
        info.DbPagesBytes = DbPagesBytes(head, db->Size);
        if (!head.startsWith(QByteArray("SQLite format 3\0", 16)) || info.DbPagesBytes < 0) {
            error = Damaged(kDbEntry);
            return false;
        }
        if (info.DbPagesBytes > db->Size) {
            error = Damaged(Tr("TfmMain.SBakDbShort", "%1 is cut short: it holds %2 of the %3 its pages take")
                                .arg(kDbEntry, FormatByteSize(db->Size), FormatByteSize(info.DbPagesBytes)));
            return false;
        }
        if (!info.AppVersion.isEmpty() && !ReadableVersion(info.AppVersion)) {
            error = Tr("TfmMain.SBakVersionUnknown",
                       "This backup names its Quorvant version as \"%1\", which this one (%2) cannot read, so it may "
                       "come from a newer one. It is not restored.")
                        .arg(info.AppVersion.left(40), CurrentVersion());
            return false;
        }
        if (!info.AppVersion.isEmpty() && CompareVersions(info.AppVersion, CurrentVersion()) > 0) {
            error = Tr("TfmMain.SBakNewer",
                       "This backup was made by Quorvant %1, which is newer than this one (%2). Update Quorvant first.")
                        .arg(info.AppVersion, CurrentVersion());
            return false;
        }
    } catch (const std::exception &e) {
        error = Damaged(QString::fromUtf8(e.what()));
        return false;
    }
    error.clear();
    return true;
}

bool CloseSender(int tries, int intervalMs) {
    if (!IsSenderRunning()) return true;
    SendControlRequest(QString::fromLatin1(kSenderInstance), QString::fromLatin1(kRequestClose));
    for (int i = 0; i < tries; ++i) {
        if (!IsSenderRunning()) return true;
        QThread::msleep(intervalMs);
    }
    return !IsSenderRunning();
}

namespace {

bool JobsActive() {
    return !GetSendJobsByStatus(QString::fromLatin1(kJobRunning)).isEmpty() ||
           !GetSendJobsByStatus(QString::fromLatin1(kJobQueued)).isEmpty();
}

QString JobsActiveText() {
    return Tr("TfmMain.SBakJobs", "A campaign is sending or waiting to send. Stop it, or wait until it is done, then restore.");
}

QString SenderOpenText() { return Tr("TfmMain.SBakSenderOpen", "The sender did not close. Try again in a minute."); }

// A restore refused at its last look: nothing was put in place.
struct ERestoreRefused final : EQvntError {
    using EQvntError::EQvntError;
};

// The window is held while a restore runs, but the scheduled task can start
// the sender and the sender can queue a run: a job that appeared would be
// lost with the database it lives in, and a sender that runs would write
// into the restored one.
void LastLookBeforeReplacing() {
    if (JobsActive()) throw ERestoreRefused(JobsActiveText());
    if (IsSenderRunning()) throw ERestoreRefused(SenderOpenText());
}

// Extracts the entries a restore uses into `root`; everything was checked by
// CheckBackupFile, and the checks are repeated here so this never writes
// outside `root` whatever it is given.
// False when the user stopped it.
bool ExtractBackup(const QString &zipPath, const QString &root, const TBackupInfo &info, TWatch &watch, int from,
                   int to) {
    TZipReader zip(zipPath);
    qint64 total = 0, done = 0;
    for (const TZipEntry &e : zip.Entries()) total += e.Name == kDbEntry ? info.DbPagesBytes : e.Size;
    const auto more = [&](qint64 written) {
        watch.At(from, to, total > 0 ? double(done + written) / double(total) : 1.0);
        return !watch.Stopped();
    };
    for (const TZipEntry &e : zip.Entries()) {
        if (watch.Stopped()) return false;
        if (!IsSafeZipEntryName(e.Name) || !e.IsRegular) throw EZipError(Damaged(e.Name));
        if (e.Name == kDbEntry) {
            // Bytes after the last page are no part of the database: a
            // backup padded with gigabytes of them restores at its real size.
            if (zip.Extract(e, root + u'/' + kDbEntry, GLimits.MaxDbBytes, more, info.DbPagesBytes) < 0) return false;
            if (e.Size > info.DbPagesBytes)
                Log(QStringLiteral("Restore: %1 in the backup has %2 bytes after its last page; they are left out.")
                        .arg(kDbEntry)
                        .arg(e.Size - info.DbPagesBytes));
            done += info.DbPagesBytes;
            continue;
        } else if (e.Name.startsWith(kMessagesPrefix)) {
            if (e.IsDir) {
                MakeFoldersUnder(root, e.Name);
                continue;
            }
            const qsizetype slash = e.Name.lastIndexOf(u'/');
            MakeFoldersUnder(root, e.Name.left(slash));
            if (zip.Extract(e, root + u'/' + e.Name, GLimits.MaxFileBytes, more) < 0) return false;
        }
        // backup.json was read by the check; anything else is not ours.
        done += e.Size;
    }
    watch.At(from, to, 1);
    return !watch.Stopped();
}

} // namespace

bool RestoreBackup(const QString &zipPath, QString &safetyBackup, QString &error, const TRestoreHooks &hooks,
                   TBackupProgress *progress) {
    safetyBackup.clear();
    TWatch watch(progress);
    const auto stopped = [&] {
        error = RestoreCanceledText();
        return false;
    };
    watch.At(0, 100, 0);
    TBackupInfo info;
    if (!CheckBackupFile(zipPath, info, error)) return false;
    if (watch.Stopped()) return stopped();
    if (JobsActive()) {
        error = JobsActiveText();
        return false;
    }
    const bool closed = hooks.CloseSender ? hooks.CloseSender() : CloseSender();
    if (!closed) {
        error = SenderOpenText();
        return false;
    }
    // The sender may have queued or started a run between the first look
    // and its close; a restore must not throw that run away mid-send.
    if (JobsActive()) {
        error = JobsActiveText();
        return false;
    }
    if (watch.Stopped()) return stopped();
    {
        // The safety backup (at most what is here now), then the unpacked
        // database and messages, all in the data folder, and some room for
        // the database to work in afterwards.
        const qint64 needed = GetFileSizeByName(DBFileName()) + FolderBytes(BackupMessagesFolder()) +
                              info.DbPagesBytes + info.MessageBytes + kRestoreMarginBytes;
        const qint64 free = hooks.FreeBytes ? hooks.FreeBytes(DatabaseFolder()) : FileSystemFreeBytes(DatabaseFolder());
        if (free >= 0 && free < needed) {
            error = Tr("TfmMain.SBakNoSpace",
                       "There is not enough free space for the restore in %1: it needs about %2, and %3 are free. "
                       "Free some space, then try again.")
                        .arg(DatabaseFolder(), FormatByteSize(needed), FormatByteSize(free));
            return false;
        }
    }
    const QString backups = DatabaseFolder() + QStringLiteral("/backups");
    const bool hadBackups = QFileInfo(backups).isDir();
    if (!QDir().mkpath(backups)) {
        error = SysText(errno);
        return false;
    }
    const QString safety =
        backups + QStringLiteral("/before-restore-") +
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd-HHmmss")) + QStringLiteral(".zip");
    // Stopped before anything was put in place: the safety backup and the
    // folder made for it go too, so the data folder is as it was.
    const auto stoppedAfterSafety = [&] {
        QFile::remove(safety);
        if (!hadBackups) QDir().rmdir(backups);
        safetyBackup.clear();
        return stopped();
    };
    try {
        if (!MakeBackupZipIn(safety, false, error, watch, 5, 45))
            return watch.Stopped() ? stoppedAfterSafety() : false;
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
        return false;
    }
    safetyBackup = safety;

    std::unique_ptr<QTemporaryDir> work;
    try {
        work = WorkFolder(QStringLiteral(".qvnt-restore"));
        if (!ExtractBackup(zipPath, work->path(), info, watch, 45, 80)) return stoppedAfterSafety();
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
        return false;
    }
    const QString newDb = work->path() + u'/' + kDbEntry;
    const QString bad = DBCheckFileIntegrity(newDb, [&] { return !watch.Stopped(); });
    if (watch.Stopped()) return stoppedAfterSafety();
    if (!bad.isEmpty()) {
        error = Damaged(kDbEntry + QStringLiteral(" (") + bad + u')');
        return false;
    }
    const QString missing = DBMissingOwnTable(newDb);
    if (!missing.isEmpty()) {
        error = Tr("TfmMain.SBakForeignDb",
                   "The database in this backup is not a Quorvant database: it has no table %1 as Quorvant keeps it.")
                    .arg(missing);
        return false;
    }
    watch.At(0, 100, 0.95);
    // The point of no return: what follows are renames that either all
    // happen or are undone, and a Cancel now would only leave a question.
    watch.Committing();

    const QString messages = BackupMessagesFolder();
    const QString aside = messages + QStringLiteral(".before-restore");
    bool movedAside = false;
    try {
        if (!RemoveTree(aside)) throw EQvntError(aside);
        if (QFileInfo::exists(messages)) {
            if (!RenamePath(messages, aside)) throw EQvntError(SysText(errno));
            movedAside = true;
        }
        const QString unpacked = work->path() + QStringLiteral("/emailtemplates");
        if (QFileInfo(unpacked).isDir()) {
            if (!RenamePath(unpacked, messages)) throw EQvntError(SysText(errno));
        } else if (!QDir().mkpath(messages)) {
            throw EQvntError(SysText(errno));
        }
    } catch (const std::exception &e) {
        error = Tr("TfmMain.SBakNoMessages", "The messages could not be put in place: %1").arg(QString::fromUtf8(e.what()));
        if (movedAside && !QFileInfo::exists(messages)) RenamePath(aside, messages);
        return false;
    }

    try {
        if (hooks.ReplaceDatabase) {
            LastLookBeforeReplacing();
            hooks.ReplaceDatabase(newDb);
        } else {
            DBReplaceFile(newDb, LastLookBeforeReplacing);
        }
    } catch (const std::exception &e) {
        const auto *refused = dynamic_cast<const ERestoreRefused *>(&e);
        error = refused ? refused->Message()
                        : Tr("TfmMain.SBakNoDbPut", "The database could not be put in place: %1").arg(QString::fromUtf8(e.what()));
        RemoveTree(messages);
        if (movedAside) RenamePath(aside, messages);
        return false;
    }
    if (movedAside) RemoveTree(aside);
    watch.At(0, 100, 1);
    return true;
}

QStringList AfterRestoreArguments(qint64 pid) { return {QStringLiteral("/after-restore"), QString::number(pid)}; }

bool RestartAfterRestore(const TStartProgramFn &start, QString *error) {
    QString why;
    const bool ok = start(QCoreApplication::applicationFilePath(), AfterRestoreArguments(QCoreApplication::applicationPid()), &why);
    if (!ok && error) *error = why;
    return ok;
}

} // namespace qvnt
