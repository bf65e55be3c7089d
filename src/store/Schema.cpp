/*
 * Builds the SQLite database and upgrades it in place from three constant arrays: tables, added
 * columns and indexes. UpgradeSchema works through them in that order inside one transaction,
 * because columns need their tables and one index needs an added column. Steps test for what is
 * already there, by IF NOT EXISTS, by HasColumn or by a WHERE on NULL, which lets the same code
 * serve new and old files. Further functions turn list ids and column names into text for SQL
 * statements, where a name cannot be bound as a parameter, and throw EArgumentException for unfit
 * ones.
 */
#include "store/Schema.h"

#include "platform/Ascii.h"
#include "platform/Clock.h"
#include "platform/QvntError.h"
#include "store/DbTurn.h"
#include "store/TimeUtil.h"

namespace qvnt {

namespace {

// The CREATE statements hold only each table's first columns: everything
// added later goes through the column table below, so an old file and a new
// one end with the same columns in the same order.
const char *const kTables[][2] = {
    {"qvnt_campaign", "CREATE TABLE IF NOT EXISTS qvnt_campaign ( id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, campaign_nm TEXT(80) NOT NULL)"},
    {"qvnt_list", "CREATE TABLE IF NOT EXISTS qvnt_list ( id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, listid VARCHAR(10), listname VARCHAR(255) NOT NULL)"},
    {"qvnt_system", "CREATE TABLE IF NOT EXISTS qvnt_system ( id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, last_listid VARCHAR(5) NOT NULL)"},
    {"qvnt_emlsvr", "CREATE TABLE IF NOT EXISTS qvnt_emlsvr ( id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, svr_nm VARCHAR(255), svr_host VARCHAR(255), svr_port INTEGER, svr_usrnm VARCHAR(255), svr_usrpwd VARCHAR(255))"},
    {"qvnt_account_sends", "CREATE TABLE IF NOT EXISTS qvnt_account_sends ( account_id INTEGER NOT NULL, sent_at TEXT NOT NULL)"},
    {"qvnt_suppression", "CREATE TABLE IF NOT EXISTS qvnt_suppression ( id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, address TEXT NOT NULL UNIQUE, reason TEXT NOT NULL, detail TEXT, source TEXT, campaign_id INTEGER, added_at TEXT NOT NULL)"},
    {"qvnt_unsub_tokens", "CREATE TABLE IF NOT EXISTS qvnt_unsub_tokens ( token TEXT NOT NULL PRIMARY KEY, address TEXT NOT NULL, campaign_id INTEGER, created_at TEXT NOT NULL)"},
    {"qvnt_track_events", "CREATE TABLE IF NOT EXISTS qvnt_track_events ( id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, campaign_id INTEGER NOT NULL, address TEXT NOT NULL, kind TEXT NOT NULL, link_no INTEGER DEFAULT 0, at TEXT NOT NULL)"},
    {"qvnt_track_links", "CREATE TABLE IF NOT EXISTS qvnt_track_links ( campaign_id INTEGER NOT NULL, link_no INTEGER NOT NULL, url TEXT NOT NULL, PRIMARY KEY (campaign_id, link_no))"},
    {"qvnt_send_jobs", "CREATE TABLE IF NOT EXISTS qvnt_send_jobs ( id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, kind TEXT NOT NULL, campaign_id INTEGER, recipient TEXT, subject TEXT, body TEXT, status TEXT NOT NULL, paused INTEGER DEFAULT 0, stop_requested INTEGER DEFAULT 0, activity TEXT, error TEXT, created_at TEXT NOT NULL, started_at TEXT, finished_at TEXT)"},
    {"qvnt_bounce_seen", "CREATE TABLE IF NOT EXISTS qvnt_bounce_seen ( mailbox TEXT NOT NULL, uidl TEXT NOT NULL, seen_at TEXT NOT NULL, result TEXT, PRIMARY KEY (mailbox, uidl))"},
    {"qvnt_provider_sync", "CREATE TABLE IF NOT EXISTS qvnt_provider_sync ( account_id INTEGER PRIMARY KEY, last_at INTEGER NOT NULL DEFAULT 0, read_at TEXT)"},
    {"qvnt_suppression_removed", "CREATE TABLE IF NOT EXISTS qvnt_suppression_removed ( id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, address TEXT NOT NULL, reason TEXT, detail TEXT, added_at TEXT, removed_at TEXT NOT NULL, removed_by TEXT)"},
    {"qvnt_campaign_list", "CREATE TABLE IF NOT EXISTS qvnt_campaign_list ( campaign_id INTEGER NOT NULL, listid VARCHAR(10) NOT NULL, PRIMARY KEY (campaign_id, listid))"},
    {"qvnt_send_log", "CREATE TABLE IF NOT EXISTS qvnt_send_log ( id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, campaign_id INTEGER NOT NULL, recipient TEXT NOT NULL, status TEXT NOT NULL, error_msg TEXT, sent_at TEXT NOT NULL)"},
    {"qvnt_domain_mail", "CREATE TABLE IF NOT EXISTS qvnt_domain_mail ( domain TEXT NOT NULL PRIMARY KEY, has_mail INTEGER NOT NULL, checked_at TEXT NOT NULL)"},
    {"qvnt_segment", "CREATE TABLE IF NOT EXISTS qvnt_segment ( id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, listid TEXT NOT NULL, name TEXT NOT NULL, match_all INTEGER NOT NULL DEFAULT 1, rules TEXT NOT NULL DEFAULT '')"},
    {"qvnt_list_counts", "CREATE TABLE IF NOT EXISTS qvnt_list_counts ( listid TEXT NOT NULL, day TEXT NOT NULL, total INTEGER NOT NULL, PRIMARY KEY (listid, day))"},
};

// One added column. Entries run from top to bottom, so a new one belongs at the end, and a fix-up
// must stand at or after the last column it names; it may change another table than its own
// entry's. The columns that fix-ups test for NULL are declared without a DEFAULT: SQLite then
// gives old rows NULL, which is how rows still to be converted are told apart.
struct TColumnStep {
    const char *Table;
    const char *Column;
    const char *Type;
    // A data fix-up that runs right after this column's check.
    const char *FixUp;
};

// Fix-up 3 needs the moment of the upgrade; it is bound as :now.
const TColumnStep kColumns[] = {
    {"qvnt_campaign", "template_file", "TEXT", nullptr},
    {"qvnt_campaign", "subject", "TEXT", nullptr},
    {"qvnt_campaign", "preheader", "TEXT", nullptr},
    {"qvnt_campaign", "start_date", "TEXT", nullptr},
    {"qvnt_campaign", "end_date", "TEXT", nullptr},
    {"qvnt_campaign", "active", "INTEGER DEFAULT 0", nullptr},
    {"qvnt_campaign", "scheduled", "INTEGER DEFAULT 0", nullptr},
    {"qvnt_campaign", "schedule_dow", "TEXT", nullptr},
    {"qvnt_campaign", "last_run", "TEXT", nullptr},
    {"qvnt_campaign", "status", "TEXT DEFAULT 'Draft'", nullptr},
    {"qvnt_campaign", "sent_count", "INTEGER DEFAULT 0", nullptr},
    {"qvnt_campaign", "fail_count", "INTEGER DEFAULT 0", nullptr},
    {"qvnt_campaign", "total_count", "INTEGER DEFAULT 0", nullptr},
    {"qvnt_list", "email_col", "VARCHAR(255)", nullptr},
    {"qvnt_emlsvr", "svr_tls", "INTEGER DEFAULT 1", nullptr},
    {"qvnt_emlsvr", "provider", "TEXT DEFAULT 'smtp'", nullptr},
    {"qvnt_emlsvr", "is_default", "INTEGER DEFAULT 0", nullptr},
    {"qvnt_emlsvr", "enabled", "INTEGER DEFAULT 1", nullptr},
    {"qvnt_emlsvr", "config", "TEXT", nullptr},
    {"qvnt_emlsvr", "secret", "TEXT", nullptr},
    {"qvnt_emlsvr", "send_gap_ms", "INTEGER DEFAULT 0", nullptr},
    {"qvnt_emlsvr", "max_per_hour", "INTEGER DEFAULT 0", nullptr},
    {"qvnt_emlsvr", "max_per_day", "INTEGER DEFAULT 0", nullptr},
    {"qvnt_emlsvr", "warmup_start", "TEXT", nullptr},
    {"qvnt_emlsvr", "warmup_first", "INTEGER DEFAULT 0", nullptr},
    {"qvnt_emlsvr", "warmup_growth", "INTEGER DEFAULT 0", nullptr},
    {"qvnt_emlsvr", "in_rotation", "INTEGER", nullptr},
    // Accounts from before the rotation: only the default account takes part.
    {"qvnt_emlsvr", "rotation_order", "INTEGER DEFAULT 0",
     "UPDATE qvnt_emlsvr SET in_rotation = CASE WHEN is_default <> 0 THEN 1 ELSE 0 END WHERE in_rotation IS NULL"},
    {"qvnt_send_log", "account_id", "INTEGER", nullptr},
    // Campaigns from before tracking stay untracked.
    {"qvnt_campaign", "track", "INTEGER", "UPDATE qvnt_campaign SET track = 0 WHERE track IS NULL"},
    // Events from before the event ids keep NULL and are never matched.
    {"qvnt_track_events", "event_id", "INTEGER", nullptr},
    {"qvnt_campaign", "schedule_kind", "TEXT", nullptr},
    {"qvnt_campaign", "schedule_time", "TEXT", nullptr},
    {"qvnt_campaign", "schedule_audience", "TEXT", nullptr},
    {"qvnt_campaign", "schedule_last_due", "TEXT", nullptr},
    {"qvnt_send_jobs", "only_new", "INTEGER DEFAULT 0", nullptr},
    // Campaigns from before the schedule kinds: the old weekly flag becomes a
    // repeating schedule; the moment of the upgrade counts as the last due
    // run, so nothing fires for the past.
    {"qvnt_send_jobs", "scheduled_for", "TEXT",
     "UPDATE qvnt_campaign SET schedule_kind = CASE WHEN COALESCE(scheduled, 0) <> 0 THEN 'repeat' ELSE 'off' END, "
     "schedule_time = COALESCE(schedule_time, '09:00'), schedule_last_due = :now WHERE schedule_kind IS NULL"},
};

// IF NOT EXISTS goes by the index name alone, so a changed definition needs a new name to reach
// existing files. The unique index covers only event ids above 0, so rows with NULL or 0 may
// repeat within a campaign. The index on lower(recipient) helps only queries that use the same
// expression.
const char *const kIndexes[] = {
    "CREATE INDEX IF NOT EXISTS ix_account_sends ON qvnt_account_sends (account_id, sent_at)",
    "CREATE INDEX IF NOT EXISTS ix_track_events ON qvnt_track_events (campaign_id, kind)",
    "CREATE UNIQUE INDEX IF NOT EXISTS ix_track_event_id ON qvnt_track_events (campaign_id, event_id) WHERE event_id > 0",
    "CREATE INDEX IF NOT EXISTS ix_send_log_campaign ON qvnt_send_log (campaign_id, status)",
    "CREATE INDEX IF NOT EXISTS ix_send_log_recipient ON qvnt_send_log (campaign_id, lower(recipient), status)",
    "CREATE INDEX IF NOT EXISTS ix_send_log_time ON qvnt_send_log (sent_at)",
    // A campaign's rows in the order they were written: the newest rows of
    // its report and the rows a live report has not read yet, without
    // sorting all of them.
    "CREATE INDEX IF NOT EXISTS ix_send_log_campaign_row ON qvnt_send_log (campaign_id, id)",
};

// SQLite has no IF NOT EXISTS for ADD COLUMN, and adding a column twice is an error, so the
// upgrade asks here first. A table that does not exist yields no rows and so reads as lacking the
// column.
bool HasColumn(TDbTurn &turn, const QString &table, const QString &column) {
    // Table names here are constants of this file, never outside input.
    auto q = turn.Query(QStringLiteral("PRAGMA table_info(%1)").arg(table));
    // SQLite treats column names that differ only in ASCII case as the same, so the comparison
    // must too; otherwise "Subject" would be missed and adding "subject" would fail.
    while (q.Next())
        if (AsciiSameText(q.Text("name"), column)) return true;
    return false;
}

// Spelled out because QChar's own digit test also accepts digits of other scripts, which must not
// get into a table name.
bool IsHexDigit(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'F') || (u >= u'a' && u <= u'f');
}

} // namespace

void UpgradeSchema() {
    TDbTurn turn;
    // Declared after `turn`, so it is destroyed first and the transaction ends while the turn is
    // still held. SQLite can roll back table, column and index changes too, so a failure part way
    // leaves no half-built schema.
    TDbTransaction tx;
    // Does nothing for a table that exists, whatever its columns are. A column added to a CREATE
    // text would therefore be missing from old files; it has to go into the column table.
    for (const auto &t : kTables) turn.Query(t[1]).Exec();
    // Taken once, so campaigns converted in the same upgrade get the same last due moment.
    const QString now = LocalStampText(ClockNowLocal());
    for (const auto &c : kColumns) {
        const QString table = QString::fromLatin1(c.Table);
        const QString column = QString::fromLatin1(c.Column);
        // Table, column and type are pasted into the text because SQLite takes no parameters
        // there; they come from the constants above.
        if (!HasColumn(turn, table, column))
            turn.Query(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3").arg(table, column, QString::fromLatin1(c.Type))).Exec();
        // Runs on every upgrade, whether or not the column was just added. The IS NULL condition
        // in each fix-up keeps it from overwriting converted rows: a campaign already set to 'off'
        // is not touched again.
        if (c.FixUp) {
            auto q = turn.Query(c.FixUp);
            // Only the schedule fix-up names :now; the others have no such parameter to bind.
            if (QByteArray(c.FixUp).contains(":now")) q.Bind("now", now);
            q.Exec();
        }
    }
    // Has to follow the column loop: ix_track_event_id uses event_id, which no CREATE TABLE text
    // contains.
    for (const char *ix : kIndexes) turn.Query(ix).Exec();
    // Nothing above is kept unless this line is reached; an exception from an earlier step leaves
    // through the destructors.
    tx.Commit();
}

// Also keeps segment references apart from list ids: "S:12" fails here because neither "S" nor the
// colon is a hexadecimal digit. Letter case is accepted as given and not changed.
bool IsListId(const QString &listId) {
    if (listId.isEmpty() || listId.size() > 10) return false;
    for (QChar c : listId)
        if (!IsHexDigit(c)) return false;
    return true;
}

QString ListTableName(const QString &listId) {
    // The check comes before the name is built, since the result is pasted into SQL unquoted.
    // "0A3F" gives list_0A3F; empty text, eleven digits or a blank inside throws.
    if (!IsListId(listId)) throw EArgumentException(QStringLiteral("Not a list id: \"%1\"").arg(listId));
    return QStringLiteral("list_") + listId;
}

QString QuoteColumnName(const QString &columnName) {
    // Trimming comes before the check, so a tab or line break at either end is dropped, while one
    // inside the name is refused.
    const QString name = columnName.trimmed();
    for (QChar c : name) {
        if (c.unicode() >= 0x20 && c.unicode() != 0x7F) continue;
        // The message shows a copy with each control character replaced, so a NUL or line break
        // cannot garble it: a tab between "na" and "me" is reported as "na?me".
        QString shown = name;
        for (QChar &s : shown)
            if (s.unicode() < 0x20 || s.unicode() == 0x7F) s = QLatin1Char('?');
        throw EArgumentException(QStringLiteral("Not a column name: \"%1\"").arg(shown));
    }
    QString quoted = name;
    // Doubling is how SQL writes a quote inside a quoted name; a lone one would end the name
    // early. The name a"b becomes "a""b".
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// Writing and ParseDbDate's reading use the matching pair of ISO helpers, so both must keep to one
// format for stored dates to read back.
QString DbDateText(const QDate &date) { return IsoDateText(date); }

QDate ParseDbDate(const QString &text) { return ParseIsoDate(text); }

QStringList SchemaTableNames() {
    QStringList r;
    // Read from the array that creates the tables, so a table added there appears here without
    // further work.
    for (const auto &t : kTables) r << QString::fromLatin1(t[0]);
    return r;
}

} // namespace qvnt
