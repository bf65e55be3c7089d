/*
 * Copies the live database to another file, and examines other database files without changing
 * them. The copy takes its source from the connection of a turn it holds throughout, while both
 * checks open the given file by name, read-only, and take no turn. The copy reports failure by
 * throwing; the checks answer with text, where empty means nothing is wrong.
 */
#include "store/DbCopy.h"

#include "store/DbTurn.h"

#include <QFile>

#include <sqlite3.h>

namespace qvnt {

namespace {

struct THandle {
    sqlite3 *Db = nullptr;
    ~THandle() {
        // A failed open usually still yields a handle, which must be closed too; it is null only
        // when SQLite could not allocate one.
        if (Db) sqlite3_close_v2(Db);
    }
    QString Error() const { return Db ? QString::fromUtf8(sqlite3_errmsg(Db)) : QStringLiteral("out of memory"); }
};

} // namespace

bool DBCopyInto(const QString &targetFile, const std::function<bool(int copied, int total)> &more) {
    // Taken before the old target is removed, so a busy error leaves that file alone.
    TDbTurn turn;
    QFile::remove(targetFile);
    THandle target;
    int rc = sqlite3_open_v2(targetFile.toUtf8().constData(), &target.Db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (rc != SQLITE_OK) throw EDatabaseError(QStringLiteral("Cannot open %1: %2").arg(targetFile, target.Error()), rc);
    sqlite3_backup *b = sqlite3_backup_init(target.Db, "main", turn.Connection().Handle(), "main");
    if (!b) throw EDatabaseError(target.Error(), sqlite3_errcode(target.Db));
    // In pieces only when someone listens; the turn stays held throughout,
    // so no process writes between two pieces and the copy stays one state.
    const int piece = more ? 1024 : -1;
    bool stopped = false;
    do {
        // With 2500 pages and a listener, the steps report 1024, 2048 and 2500; the last returns
        // SQLITE_DONE. A false answer even then discards the copy.
        rc = sqlite3_backup_step(b, piece);
        if ((rc == SQLITE_OK || rc == SQLITE_DONE) && more) {
            const int total = sqlite3_backup_pagecount(b);
            stopped = !more(total - sqlite3_backup_remaining(b), total);
        }
    } while (rc == SQLITE_OK && !stopped);
    // Must precede the error text below: finishing is what records a failed step's error on the
    // target connection.
    sqlite3_backup_finish(b);
    if (stopped) {
        sqlite3_close_v2(target.Db);
        // Keeps the destructor from closing the handle a second time.
        target.Db = nullptr;
        QFile::remove(targetFile);
        QFile::remove(targetFile + QStringLiteral("-journal"));
        return false;
    }
    if (rc != SQLITE_DONE) throw EDatabaseError(QStringLiteral("The database could not be copied: %1").arg(target.Error()), rc);
    return true;
}

namespace {

// SQLite interrupts the running statement on a nonzero result, hence the inversion.
int AskToGoOn(void *ud) { return (*static_cast<const std::function<bool()> *>(ud))() ? 0 : 1; }

} // namespace

QString DBCheckFileIntegrity(const QString &file, const std::function<bool()> &more) {
    THandle db;
    int rc = sqlite3_open_v2(file.toUtf8().constData(), &db.Db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (rc != SQLITE_OK) return db.Error();
    // Only the address of `more` is kept; it outlives `db`, which closes on return.
    if (more) sqlite3_progress_handler(db.Db, 10000, AskToGoOn, const_cast<std::function<bool()> *>(&more));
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

QString DBMissingOwnTable(const QString &file) {
    // The tables every version had from the first, each keyed by "id"; the
    // upgrade adds anything newer itself.
    static const char *const kCore[] = {"qvnt_campaign", "qvnt_list", "qvnt_system", "qvnt_send_jobs",
                                        "qvnt_send_log", "qvnt_suppression"};
    THandle db;
    // A file that cannot be opened counts as lacking the first table, so it never passes as
    // complete.
    if (sqlite3_open_v2(file.toUtf8().constData(), &db.Db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, nullptr) !=
        SQLITE_OK)
        return QString::fromLatin1(kCore[0]);
    sqlite3_exec(db.Db, "PRAGMA trusted_schema=OFF", nullptr, nullptr, nullptr);
    for (const char *table : kCore) {
        sqlite3_stmt *st = nullptr;
        bool found = false;
        // A missing table yields no rows, just like one without "id". If preparing fails, `st`
        // stays null, which finalize accepts, and the table is reported.
        if (sqlite3_prepare_v2(db.Db, "SELECT 1 FROM pragma_table_info(?1) WHERE name = 'id'", -1, &st, nullptr) ==
            SQLITE_OK) {
            sqlite3_bind_text(st, 1, table, -1, SQLITE_STATIC);
            found = sqlite3_step(st) == SQLITE_ROW;
        }
        sqlite3_finalize(st);
        if (!found) return QString::fromLatin1(table);
    }
    return {};
}

} // namespace qvnt
