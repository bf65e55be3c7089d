#include "store/DbCopy.h"

#include "store/DbTurn.h"

#include <QFile>

#include <sqlite3.h>

namespace qvnt {

namespace {

struct THandle {
    sqlite3 *Db = nullptr;
    ~THandle() {
        if (Db) sqlite3_close_v2(Db);
    }
    QString Error() const { return Db ? QString::fromUtf8(sqlite3_errmsg(Db)) : QStringLiteral("out of memory"); }
};

} // namespace

void DBCopyInto(const QString &targetFile) {
    TDbTurn turn;
    QFile::remove(targetFile);
    THandle target;
    int rc = sqlite3_open_v2(targetFile.toUtf8().constData(), &target.Db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (rc != SQLITE_OK) throw EDatabaseError(QStringLiteral("Cannot open %1: %2").arg(targetFile, target.Error()), rc);
    sqlite3_backup *b = sqlite3_backup_init(target.Db, "main", turn.Connection().Handle(), "main");
    if (!b) throw EDatabaseError(target.Error(), sqlite3_errcode(target.Db));
    rc = sqlite3_backup_step(b, -1);
    sqlite3_backup_finish(b);
    if (rc != SQLITE_DONE) throw EDatabaseError(QStringLiteral("The database could not be copied: %1").arg(target.Error()), rc);
}

QString DBCheckFileIntegrity(const QString &file) {
    THandle db;
    int rc = sqlite3_open_v2(file.toUtf8().constData(), &db.Db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (rc != SQLITE_OK) return db.Error();
    // Views and triggers of a foreign file must run no functions of ours.
    sqlite3_exec(db.Db, "PRAGMA trusted_schema=OFF", nullptr, nullptr, nullptr);
    sqlite3_stmt *st = nullptr;
    rc = sqlite3_prepare_v2(db.Db, "PRAGMA integrity_check(20)", -1, &st, nullptr);
    if (rc != SQLITE_OK) return db.Error();
    QStringList found;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW)
        found << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) return db.Error();
    if (found == QStringList{QStringLiteral("ok")}) return {};
    return found.isEmpty() ? QStringLiteral("no answer") : found.join(QStringLiteral("; ")).left(400);
}

} // namespace qvnt
