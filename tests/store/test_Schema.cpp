// The schema as stored: a fresh file, an upgraded old file and a failed
// upgrade, checked against the columns each table must end with.
#include "support/TestData.h"
#include "platform/QvntError.h"
#include "store/DbTurn.h"
#include "store/Log.h"
#include "store/Schema.h"

#include <QFile>
#include <QStringList>
#include <gtest/gtest.h>

using namespace qvnt;
using qvnt::test::TTestData;

namespace {

// "name type notnull default pk" per column, one table per entry.
const char *const kGolden[][2] = {
    {"qvnt_campaign",
     "id INTEGER 1 - 1|campaign_nm TEXT(80) 1 - 0|template_file TEXT 0 - 0|subject TEXT 0 - 0|preheader TEXT 0 - 0|"
     "start_date TEXT 0 - 0|end_date TEXT 0 - 0|active INTEGER 0 0 0|scheduled INTEGER 0 0 0|schedule_dow TEXT 0 - 0|"
     "last_run TEXT 0 - 0|status TEXT 0 'Draft' 0|sent_count INTEGER 0 0 0|fail_count INTEGER 0 0 0|"
     "total_count INTEGER 0 0 0|track INTEGER 0 - 0|schedule_kind TEXT 0 - 0|schedule_time TEXT 0 - 0|"
     "schedule_audience TEXT 0 - 0|schedule_last_due TEXT 0 - 0"},
    {"qvnt_list", "id INTEGER 1 - 1|listid VARCHAR(10) 0 - 0|listname VARCHAR(255) 1 - 0|email_col VARCHAR(255) 0 - 0"},
    {"qvnt_system", "id INTEGER 1 - 1|last_listid VARCHAR(5) 1 - 0"},
    {"qvnt_emlsvr",
     "id INTEGER 1 - 1|svr_nm VARCHAR(255) 0 - 0|svr_host VARCHAR(255) 0 - 0|svr_port INTEGER 0 - 0|"
     "svr_usrnm VARCHAR(255) 0 - 0|svr_usrpwd VARCHAR(255) 0 - 0|svr_tls INTEGER 0 1 0|provider TEXT 0 'smtp' 0|"
     "is_default INTEGER 0 0 0|enabled INTEGER 0 1 0|config TEXT 0 - 0|secret TEXT 0 - 0|send_gap_ms INTEGER 0 0 0|"
     "max_per_hour INTEGER 0 0 0|max_per_day INTEGER 0 0 0|warmup_start TEXT 0 - 0|warmup_first INTEGER 0 0 0|"
     "warmup_growth INTEGER 0 0 0|in_rotation INTEGER 0 - 0|rotation_order INTEGER 0 0 0"},
    {"qvnt_account_sends", "account_id INTEGER 1 - 0|sent_at TEXT 1 - 0"},
    {"qvnt_suppression",
     "id INTEGER 1 - 1|address TEXT 1 - 0|reason TEXT 1 - 0|detail TEXT 0 - 0|source TEXT 0 - 0|"
     "campaign_id INTEGER 0 - 0|added_at TEXT 1 - 0"},
    {"qvnt_unsub_tokens", "token TEXT 1 - 1|address TEXT 1 - 0|campaign_id INTEGER 0 - 0|created_at TEXT 1 - 0"},
    {"qvnt_track_events",
     "id INTEGER 1 - 1|campaign_id INTEGER 1 - 0|address TEXT 1 - 0|kind TEXT 1 - 0|link_no INTEGER 0 0 0|at TEXT 1 - 0|"
     "event_id INTEGER 0 - 0"},
    {"qvnt_track_links", "campaign_id INTEGER 1 - 1|link_no INTEGER 1 - 2|url TEXT 1 - 0"},
    {"qvnt_send_jobs",
     "id INTEGER 1 - 1|kind TEXT 1 - 0|campaign_id INTEGER 0 - 0|recipient TEXT 0 - 0|subject TEXT 0 - 0|"
     "body TEXT 0 - 0|status TEXT 1 - 0|paused INTEGER 0 0 0|stop_requested INTEGER 0 0 0|activity TEXT 0 - 0|"
     "error TEXT 0 - 0|created_at TEXT 1 - 0|started_at TEXT 0 - 0|finished_at TEXT 0 - 0|only_new INTEGER 0 0 0|"
     "scheduled_for TEXT 0 - 0"},
    {"qvnt_bounce_seen", "mailbox TEXT 1 - 1|uidl TEXT 1 - 2|seen_at TEXT 1 - 0|result TEXT 0 - 0"},
    {"qvnt_provider_sync", "account_id INTEGER 0 - 1|last_at INTEGER 1 0 0|read_at TEXT 0 - 0"},
    {"qvnt_suppression_removed",
     "id INTEGER 1 - 1|address TEXT 1 - 0|reason TEXT 0 - 0|detail TEXT 0 - 0|added_at TEXT 0 - 0|"
     "removed_at TEXT 1 - 0|removed_by TEXT 0 - 0"},
    {"qvnt_campaign_list", "campaign_id INTEGER 1 - 1|listid VARCHAR(10) 1 - 2"},
    {"qvnt_send_log",
     "id INTEGER 1 - 1|campaign_id INTEGER 1 - 0|recipient TEXT 1 - 0|status TEXT 1 - 0|error_msg TEXT 0 - 0|"
     "sent_at TEXT 1 - 0|account_id INTEGER 0 - 0"},
    {"qvnt_domain_mail", "domain TEXT 1 - 1|has_mail INTEGER 1 - 0|checked_at TEXT 1 - 0"},
    {"qvnt_segment",
     "id INTEGER 1 - 1|listid TEXT 1 - 0|name TEXT 1 - 0|match_all INTEGER 1 1 0|rules TEXT 1 '' 0"},
    {"qvnt_list_counts", "listid TEXT 1 - 1|day TEXT 1 - 2|total INTEGER 1 - 0"},
};

// Written as Indexes() prints them: name, table and key columns, in the order of creation. Moving
// a CREATE INDEX in the upgrade therefore changes this text as well.
const char *const kIndexes =
    "ix_account_sends:qvnt_account_sends(account_id,sent_at)|ix_track_events:qvnt_track_events(campaign_id,kind)|"
    "ix_track_event_id:qvnt_track_events(campaign_id,event_id)|"
    "ix_send_log_campaign:qvnt_send_log(campaign_id,status)|"
    "ix_send_log_recipient:qvnt_send_log(campaign_id,<expr>,status)|ix_send_log_time:qvnt_send_log(sent_at)|"
    "ix_send_log_campaign_row:qvnt_send_log(campaign_id,id)";

// Turns the live columns of a table into the form used by kGolden. A dash stands for no default,
// and the last number is the place of the column in the primary key, with 0 for none. So "link_no
// INTEGER 1 - 2" is a NOT NULL column without default and the second part of the key.
QString TableInfo(const QString &table) {
    TDbTurn turn;
    QStringList cols;
    auto q = turn.Query(QStringLiteral("PRAGMA table_info(%1)").arg(table));
    while (q.Next())
        cols << QStringLiteral("%1 %2 %3 %4 %5")
                    .arg(q.Text("name"), q.Text("type"), q.Text("notnull"),
                         q.IsNull("dflt_value") ? QStringLiteral("-") : q.Text("dflt_value"), q.Text("pk"));
    // A table that does not exist gives no rows and so an empty text, which fails the comparison
    // instead of throwing.
    return cols.join(u'|');
}

// Lists each index with its key columns, in the form of kIndexes.
QString Indexes() {
    TDbTurn turn;
    QStringList r;
    // Indexes that SQLite makes itself for a primary key have no SQL text and are left out. The
    // order by rowid follows the order of creation.
    auto q = turn.Query("SELECT name, tbl_name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY rowid");
    while (q.Next()) {
        QStringList cols;
        // Runs inside the loop over the outer query, which stays open meanwhile. SQLite gives a
        // null name for a key part that is an expression, and that part is shown as <expr>.
        auto c = turn.Query(QStringLiteral("PRAGMA index_info(%1)").arg(q.Text("name")));
        while (c.Next()) cols << (c.IsNull("name") ? QStringLiteral("<expr>") : c.Text("name"));
        r << QStringLiteral("%1:%2(%3)").arg(q.Text("name"), q.Text("tbl_name"), cols.join(u','));
    }
    return r.join(u'|');
}

QStringList Tables() {
    TDbTurn turn;
    QStringList r;
    // Leaves out SQLite's own tables, such as sqlite_sequence, which appears as soon as a table
    // uses AUTOINCREMENT. The order by rowid lets callers compare the order of creation too.
    auto q = turn.Query("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY rowid");
    while (q.Next()) r << q.Text(0);
    return r;
}

QStringList Tables();

// Everything a second upgrade could change: the schema text and every row.
QString Dump() {
    QStringList r;
    TDbTurn turn;
    // Includes the SQL text, so a changed default or constraint shows up even when no row differs.
    auto q = turn.Query("SELECT type, name, sql FROM sqlite_master ORDER BY name");
    while (q.Next()) r << q.Text(0) + u' ' + q.Text(1) + u' ' + q.Text(2);
    // Tables() takes a turn of its own while this one is held, so turns must be able to nest. The
    // counters in sqlite_sequence are not part of the dump, because that table is filtered out
    // there.
    for (const QString &t : Tables()) {
        auto rows = turn.Query(QStringLiteral("SELECT * FROM %1").arg(t));
        while (rows.Next()) {
            QStringList v;
            // Nulls are written as a word so that a null turned into an empty string counts as a
            // change.
            for (int i = 0; i < rows.ColumnCount(); ++i) v << (rows.IsNull(i) ? QStringLiteral("NULL") : rows.Text(i));
            r << t + u':' + v.join(u',');
        }
    }
    return r.join(u'\n');
}

// Runs several statements in one call and gives the turn back on return, so the upgrade that
// follows starts without one held by the test.
void Exec(const QString &sql) {
    TDbTurn turn;
    turn.Connection().ExecScript(sql);
}

// A file as the first version left it: each table with its first columns
// only, and a few rows for the fix-ups to convert.
void MakeOldestFile(const QString &extraSql = {}) {
    // Only five tables exist here; the upgrade has to create the others and widen these. The extra
    // SQL runs last and can rely on the tables and rows before it.
    Exec(QStringLiteral(
        "CREATE TABLE qvnt_campaign ( id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, campaign_nm TEXT(80) NOT NULL);"
        "CREATE TABLE qvnt_list ( id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, listid VARCHAR(10), listname VARCHAR(255) NOT NULL);"
        "CREATE TABLE qvnt_emlsvr ( id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, svr_nm VARCHAR(255), svr_host VARCHAR(255), svr_port INTEGER, svr_usrnm VARCHAR(255), svr_usrpwd VARCHAR(255));"
        "CREATE TABLE qvnt_send_jobs ( id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, kind TEXT NOT NULL, campaign_id INTEGER, recipient TEXT, subject TEXT, body TEXT, status TEXT NOT NULL, paused INTEGER DEFAULT 0, stop_requested INTEGER DEFAULT 0, activity TEXT, error TEXT, created_at TEXT NOT NULL, started_at TEXT, finished_at TEXT);"
        "CREATE TABLE qvnt_send_log ( id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, campaign_id INTEGER NOT NULL, recipient TEXT NOT NULL, status TEXT NOT NULL, error_msg TEXT, sent_at TEXT NOT NULL);"
        "INSERT INTO qvnt_campaign (campaign_nm) VALUES ('Spring'), ('Autumn');"
        "INSERT INTO qvnt_emlsvr (svr_nm) VALUES ('first'), ('second');"
        "INSERT INTO qvnt_send_log (campaign_id, recipient, status, sent_at) VALUES (1, 'a@b.de', 'Sent', '2023-01-02 03:04:05');") +
         extraSql);
}

class SchemaTest : public ::testing::Test {
protected:
    // The paths must be set before a test takes its first turn, so that the log and the database
    // both lie in the test data.
    void SetUp() override {
        SetLogFileName(data.LogFile());
        DBCreateTurnMutex(data.DatabaseFile());
    }
    TTestData data;
    // This is the moment the upgrade sees; the oldest-file test expects it again as local text in
    // schedule_last_due.
    qvnt::test::TFakeClock clock{QDateTime(QDate(2024, 3, 9), QTime(7, 30, 15), Qt::LocalTime).toUTC()};
    qvnt::test::TClockOverride useClock{clock};
};

} // namespace

TEST_F(SchemaTest, EmptyFileGetsEveryTableColumnAndIndex) {
    UpgradeSchema();
    // Compares names and order, so SchemaTableNames() has to list the tables in the order in which
    // they are created.
    EXPECT_EQ(Tables(), SchemaTableNames());
    // A fixed number catches a table added both to the schema and to its name list but not to
    // kGolden, which the loop below would not notice.
    EXPECT_EQ(Tables().size(), 18);
    for (const auto &g : kGolden) EXPECT_EQ(TableInfo(QString::fromLatin1(g[0])), QString::fromLatin1(g[1])) << g[0];
    EXPECT_EQ(Indexes(), QString::fromLatin1(kIndexes));
}

TEST_F(SchemaTest, OldestFileGetsAddedColumnsAndFixUps) {
    MakeOldestFile();
    UpgradeSchema();
    // The same expected text serves fresh and upgraded files. Columns are listed in table order
    // and SQLite adds new ones at the end, so a new column must also stand last in the table of a
    // fresh file.
    for (const auto &g : kGolden) EXPECT_EQ(TableInfo(QString::fromLatin1(g[0])), QString::fromLatin1(g[1])) << g[0];
    EXPECT_EQ(Indexes(), QString::fromLatin1(kIndexes));

    TDbTurn turn;
    auto acc = turn.Query("SELECT svr_nm, in_rotation, svr_tls, provider, enabled FROM qvnt_emlsvr ORDER BY id");
    // Neither old account was the default (is_default came in as 0), so
    // neither joins the rotation.
    ASSERT_TRUE(acc.Next());
    EXPECT_EQ(acc.Int("in_rotation"), 0);
    // The old rows had no such column; SQLite gives them the default of the added column, here 1.
    EXPECT_EQ(acc.Int("svr_tls"), 1);
    EXPECT_EQ(acc.Text("provider"), "smtp");
    EXPECT_EQ(acc.Int("enabled"), 1);
    auto camp = turn.Query("SELECT track, schedule_kind, schedule_time, schedule_last_due, status, schedule_audience FROM qvnt_campaign");
    int n = 0;
    while (camp.Next()) {
        ++n;
        // This column has no default, so the 0 in old rows can only come from a fix-up. The same
        // holds for the schedule kind and time below.
        EXPECT_EQ(camp.Int("track"), 0);
        EXPECT_EQ(camp.Text("schedule_kind"), "off");
        EXPECT_EQ(camp.Text("schedule_time"), "09:00");
        // Old campaigns are marked with the time of the upgrade, taken from the fake clock and
        // written as local time.
        EXPECT_EQ(camp.Text("schedule_last_due"), "2024-03-09 07:30:15");
        EXPECT_EQ(camp.Text("status"), "Draft");
        // The audience stays null, as the old file says nothing about who a run should go to.
        EXPECT_TRUE(camp.IsNull("schedule_audience"));
    }
    // Without this count the checks in the loop would also pass if no row came back.
    EXPECT_EQ(n, 2);
    auto log = turn.Query("SELECT account_id FROM qvnt_send_log");
    ASSERT_TRUE(log.Next());
    // The account behind an old log line is unknown and stays null rather than being given a
    // number.
    EXPECT_TRUE(log.IsNull("account_id"));
}

TEST_F(SchemaTest, MiddleAgedFileKeepsItsColumnsAndConvertsSchedules) {
    // A later version: "Subject" in other letter case, the weekly flag, a
    // time of day, and a default account without the rotation columns.
    Exec(QStringLiteral(
        "CREATE TABLE qvnt_campaign ( id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, campaign_nm TEXT(80) NOT NULL, "
        "Subject TEXT, scheduled INTEGER DEFAULT 0, schedule_time TEXT, track INTEGER);"
        "CREATE TABLE qvnt_emlsvr ( id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, svr_nm VARCHAR(255), svr_host VARCHAR(255), "
        "svr_port INTEGER, svr_usrnm VARCHAR(255), svr_usrpwd VARCHAR(255), is_default INTEGER DEFAULT 0);"
        "INSERT INTO qvnt_campaign (campaign_nm, Subject, scheduled, schedule_time, track) VALUES "
        "('weekly', 'Hi', 1, '18:45', 1), ('weekly no time', 'Yo', 1, NULL, NULL), ('plain', NULL, 0, NULL, 1);"
        "INSERT INTO qvnt_emlsvr (svr_nm, is_default) VALUES ('main', 1), ('spare', 0);"));
    UpgradeSchema();
    TDbTurn turn;
    // SQLite treats column names as equal whatever their letter case, so adding "subject" next to
    // "Subject" would fail. The upgrade has to see the existing column as the same one.
    auto cols = turn.Query("SELECT count(*) FROM pragma_table_info('qvnt_campaign') WHERE lower(name) = 'subject'");
    ASSERT_TRUE(cols.Next());
    EXPECT_EQ(cols.Int(0), 1);
    // Joining with || gives null as soon as one part is null, so the full texts below also prove
    // that all three columns were filled.
    auto camp = turn.Query("SELECT schedule_kind || ' ' || schedule_time || ' ' || track FROM qvnt_campaign ORDER BY id");
    QStringList got;
    while (camp.Next()) got << camp.Text(0);
    // The first campaign keeps its 18:45 and its tracking. The second had neither, and gets 09:00
    // and 0. The third was not scheduled, so its kind is off, but it gets a time all the same.
    EXPECT_EQ(got, QStringList({"repeat 18:45 1", "repeat 09:00 0", "off 09:00 1"}));
    auto acc = turn.Query("SELECT group_concat(in_rotation, ',') FROM (SELECT in_rotation FROM qvnt_emlsvr ORDER BY id)");
    ASSERT_TRUE(acc.Next());
    // Only the default account joins the rotation. The inner query sorts by id, so the first
    // number belongs to "main".
    EXPECT_EQ(acc.Text(0), "1,0");
}

TEST_F(SchemaTest, SecondUpgradeChangesNothing) {
    MakeOldestFile();
    UpgradeSchema();
    const QString first = Dump();
    // Moves the clock by an hour, so a fix-up that wrongly ran again would leave a different
    // schedule_last_due behind.
    clock.Advance(3600 * 1000);
    UpgradeSchema();
    EXPECT_EQ(Dump(), first);
}

TEST_F(SchemaTest, FailureHalfwayLeavesTheFileAsItWas) {
    // A table squatting on an index name makes the last step fail after
    // every column was added.
    MakeOldestFile(QStringLiteral("CREATE TABLE ix_send_log_time (x);"));
    // Taken after the blocking table was made, since that table belongs to the state that must be
    // kept.
    const QString before = Dump();
    // Tables and indexes share one set of names in SQLite, so creating the index fails on the
    // table called ix_send_log_time.
    EXPECT_THROW(UpgradeSchema(), EQvntError);
    // Added tables, columns and converted rows must all be gone, which holds only if the whole
    // upgrade is one transaction.
    EXPECT_EQ(Dump(), before);
    // The exception must also give back the turn, or this process would go on holding it after the
    // error.
    EXPECT_EQ(DBTurnDepth(), 0);
}

TEST_F(SchemaTest, FileThatIsNotSqliteIsRefusedAndKept) {
    const QByteArray junk("This is a letter, not a database.\n");
    data.WriteFile(QStringLiteral("data/qvnt.db"), junk);
    EXPECT_THROW(UpgradeSchema(), EQvntError);
    QFile f(data.DatabaseFile());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Compared byte by byte: the refusal must not write a database header over a file that belongs
    // to something else.
    EXPECT_EQ(f.readAll(), junk);
}

// The id becomes part of a table name in SQL text, where it cannot be bound as a parameter, so
// this check is what keeps other characters out. Ten hex digits are the most, and one is enough.
TEST(ListTableName, AcceptsOnlyShortHexIds) {
    EXPECT_EQ(ListTableName("0001F"), "list_0001F");
    EXPECT_EQ(ListTableName("a"), "list_a");
    EXPECT_EQ(ListTableName("0123456789"), "list_0123456789");
    // The last one ends in a line feed, which a pattern closed with a plain $ would let through.
    // The blank in front of 0001 shows that ids are not trimmed.
    for (const char *bad : {"", "01234567890", "0000z", "1;DROP", " 0001", "0001F\n"}) {
        // Caught by hand instead of with EXPECT_THROW, because the message is checked as well.
        try {
            ListTableName(QString::fromLatin1(bad));
            ADD_FAILURE() << "accepted " << bad;
        } catch (const EArgumentException &e) {
            EXPECT_EQ(e.Message(), QStringLiteral("Not a list id: \"%1\"").arg(QString::fromLatin1(bad)));
        }
    }
}

TEST(QuoteColumnName, QuotesAndRefusesControlCharacters) {
    // Blanks around the name are removed before quoting.
    EXPECT_EQ(QuoteColumnName("  E-mail "), "\"E-mail\"");
    // A quote inside the name is doubled, which is how SQL writes it within a quoted name.
    EXPECT_EQ(QuoteColumnName("say \"hi\""), "\"say \"\"hi\"\"\"");
    EXPECT_EQ(QuoteColumnName(QString::fromUtf8("Straße")), QString::fromUtf8("\"Straße\""));
    // The length is given so that the zero character becomes part of the string; without it the
    // text would end after "a".
    EXPECT_THROW(QuoteColumnName(QString::fromUtf8("a\0b", 3)), EArgumentException);
    EXPECT_THROW(QuoteColumnName("a\nb"), EArgumentException);
}

TEST_F(SchemaTest, QuotedColumnNameRoundTripsThroughSqlite) {
    UpgradeSchema();
    // Holds a quote, a semicolon, a statement and a comment mark, so a mistake in quoting would
    // either fail or run the DROP.
    const QString name = QStringLiteral("He said \"go\"; DROP TABLE qvnt_list; --");
    TDbTurn turn;
    turn.Connection().ExecScript(QStringLiteral("CREATE TABLE %1 (id INTEGER NOT NULL PRIMARY KEY, %2 VARCHAR(255))")
                                     .arg(ListTableName("00002"), QuoteColumnName(name)));
    // Column numbers start at 0, so 1 is the column after id.
    auto q = turn.Query("SELECT name FROM pragma_table_info('list_00002') WHERE cid = 1");
    ASSERT_TRUE(q.Next());
    EXPECT_EQ(q.Text(0), name);
    // The DROP inside the name was taken as text, so the table is still there.
    EXPECT_EQ(Tables().contains("qvnt_list"), true);
}

TEST(DbDate, TextAndParse) {
    EXPECT_EQ(DbDateText(QDate()), "");
    EXPECT_EQ(DbDateText(QDate(2024, 2, 29)), "2024-02-29");
    EXPECT_EQ(ParseDbDate("2024-02-29"), QDate(2024, 2, 29));
    // Covers empty text, a month and a day out of range, and parts without leading zeros. 2023 has
    // no 29 February, whereas the 2024 date above is valid.
    for (const char *bad : {"", "   ", "2024-13-01", "2023-02-29", "2024-1-1", "yyyy-mm-dd"})
        EXPECT_FALSE(ParseDbDate(QString::fromLatin1(bad)).isValid()) << bad;
}
