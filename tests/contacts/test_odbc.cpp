/*
 * Checks the ODBC import against a real SQLite file reached through the driver manager. The
 * fixture builds the database and two levels of ini files, then points the manager at them through
 * environment variables, so these must be set before a test makes its first ODBC call. The tests
 * go from listing sources, tables and columns to running whole imports. There the job carries
 * settings in and counts out, the sink records the messages, and both are read after Wait has
 * returned.
 */
#include "ImportTest.h"

#include "contacts/import/ImportSources.h"
#include "contacts/import/ImportTasks.h"
#include "contacts/import/OdbcDb.h"

#include <QFileInfo>
#include <sqlite3.h>

using namespace qvnt;
using namespace qvnt::test;

namespace {

const char *kDriver = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";

// Debian's SQLite ODBC driver behind the real unixODBC driver manager, with
// the test's own odbcinst.ini and odbc.ini.
class OdbcSource : public TImportTest {
protected:
    // GTEST_SKIP returns from here at once, so nothing below runs without the driver. The base
    // SetUp has to come before the first use of FData.
    void SetUp() override {
        if (!QFileInfo::exists(kDriver)) GTEST_SKIP() << "libsqliteodbc is not installed (scripts/install-deps --test)";
        TImportTest::SetUp();
        FDb = FData.Path("source.db");
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(FDb.toUtf8().constData(), &db), SQLITE_OK);
        const char *sql = "CREATE TABLE \"Customer List\" (Mail TEXT, Name TEXT, Age INTEGER, Score REAL);"
                          "INSERT INTO \"Customer List\" VALUES ('ann@x.com', 'Ann', 41, 2.5), ('bob@y.org', NULL, NULL, 1e3);"
                          "CREATE TABLE \"we\"\"ird.name\" (Mail TEXT);"
                          "INSERT INTO \"we\"\"ird.name\" VALUES ('only@here.com');"
                          "CREATE TABLE we (Mail TEXT); INSERT INTO we VALUES ('wrong@table.com');"
                          "CREATE VIEW adults AS SELECT Mail FROM \"Customer List\" WHERE Age > 18;";
        ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
        const QString drivers = QStringLiteral("[QvntSQLite]\nDriver=%1\n").arg(kDriver);
        FData.WriteFile("odbc/odbcinst.ini", drivers.toUtf8());
        FData.WriteFile("odbc/odbc.ini", QStringLiteral("[SystemSource]\nDriver=QvntSQLite\nDatabase=%1\n").arg(FDb).toUtf8());
        // Long stands first in the file, so a listing that stopped at its 300-character
        // description would miss Shop and Gone.
        const QString longText(300, QLatin1Char('d'));
        FData.WriteFile("user.odbc.ini",
                        QStringLiteral("[Long]\nDriver=QvntSQLite\nDescription=%1\nDatabase=%2\n"
                                       "[Shop]\nDriver=QvntSQLite\nDescription=the shop\nDatabase=%2\n"
                                       "[Gone]\nDriver=NoSuchDriver\nDatabase=%2\n")
                            .arg(longText, FDb)
                            .toUtf8());
        // ODBCSYSINI names the folder with the drivers and system sources, ODBCINI the file with
        // the user's own sources.
        qputenv("ODBCSYSINI", FData.Path("odbc").toUtf8());
        qputenv("ODBCINI", FData.Path("user.odbc.ini").toUtf8());
    }
    void TearDown() override {
        // The environment belongs to the whole process, so later tests would otherwise look for
        // their sources in these files.
        qunsetenv("ODBCSYSINI");
        qunsetenv("ODBCINI");
    }
    QString FDb;
};

} // namespace

TEST_F(OdbcSource, DataSourcesTablesAndColumns) {
    QStringList names;
    ListOdbcDataSources(names);
    // A description longer than the buffer does not end the list.
    for (const char *dsn : {"Long", "Shop", "Gone", "SystemSource"}) EXPECT_TRUE(names.contains(dsn)) << dsn;
    ListOdbcTables("Shop", names);
    for (const char *t : {"Customer List", "we\"ird.name", "we", "adults"}) EXPECT_TRUE(names.contains(t)) << t;
    // names still holds the tables from the call before; comparing the whole list shows that it is
    // replaced, not added to.
    ListOdbcColumns("Shop", "Customer List", names);
    EXPECT_EQ(names, (QStringList{"Mail", "Name", "Age", "Score"}));
    ListOdbcColumns("SystemSource", "we\"ird.name", names);
    EXPECT_EQ(names, QStringList{"Mail"});
    try {
        // Gone is listed because it has an entry, but its driver is not registered, so the error
        // comes only on connecting.
        ListOdbcTables("Gone", names);
        ADD_FAILURE() << "no error";
    } catch (const EODBCError &e) {
        EXPECT_TRUE(e.Message().startsWith("Error: ")) << e.Message().toStdString();
    }
}

TEST_F(OdbcSource, ATableIsReadByItsQuotedNameAndSourceColumnNames) {
    struct TCase {
        QString Table;
        // Each entry holds the import flag, the source column and the list column it goes to.
        TDataImportWizardColList Cols;
        QStringList Mail, Extra;
    };
    // The last case leaves Name and Age out altogether, so Score has to be found by its name and
    // not by its position.
    const TCase cases[] = {
        {"we\"ird.name", {{true, "Mail", "Email"}}, {"only@here.com"}, {}},
        {"Customer List",
         {{true, "Mail", "Email"}, {false, "Name", ""}, {true, "Age", "Extra"}, {false, "Score", ""}},
         {"ann@x.com", "bob@y.org"},
         {"41", ""}},
        {"Customer List", {{true, "Mail", "Email"}, {true, "Score", "Extra"}}, {"ann@x.com", "bob@y.org"}, {"2.5", "1000.0"}},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Table.toStdString());
        const QString id = NewList({"Email", "Extra"});
        auto job = std::make_shared<TImportJob>();
        job->EmailColumn = "Email";
        auto sink = std::make_shared<TRecordingSink>();
        insertContactsToList_ODBC(id, "Shop", c.Table, c.Cols, job, sink)->Wait();
        EXPECT_EQ(sink->Texts().last(), "Data import complete.") << sink->Texts().join('\n').toStdString();
        EXPECT_EQ(Column(id, "Email"), c.Mail);
        // An empty Extra means that the case makes no claim about that column.
        if (!c.Extra.isEmpty()) {
            EXPECT_EQ(Column(id, "Extra"), c.Extra);
        }
        EXPECT_EQ(job->RowsRead, c.Mail.size());
    }
}

TEST_F(OdbcSource, ASourceThatCannotBeReachedEndsWithOneFinishedMessage) {
    const QString id = NewList({"Email"});
    // Gone has an entry with an unknown driver, NotConfigured has no entry at all.
    for (const char *dsn : {"Gone", "NotConfigured"}) {
        SCOPED_TRACE(dsn);
        auto job = std::make_shared<TImportJob>();
        auto sink = std::make_shared<TRecordingSink>();
        insertContactsToList_ODBC(id, dsn, "Customer List", ColsOf({"Mail"}), job, sink)->Wait();
        EXPECT_EQ(sink->Finished(), 1);
        // value(1) gives an empty string when there is no second message, so the check fails
        // instead of reading past the end.
        EXPECT_TRUE(sink->Texts().value(1).startsWith("IMPORT ERROR: Error: ")) << sink->Texts().join('\n').toStdString();
    }
    // A table the source does not have.
    auto job = std::make_shared<TImportJob>();
    auto sink = std::make_shared<TRecordingSink>();
    insertContactsToList_ODBC(id, "Shop", "missing", ColsOf({"Mail"}), job, sink)->Wait();
    EXPECT_TRUE(sink->Texts().value(1).contains("no such table")) << sink->Texts().join('\n').toStdString();
    // The three runs share one list, so this single count covers them all.
    EXPECT_EQ(Rows(id), 0);
}
