/*
 * Checks the Access reader and the import built on it against real database files. The tests read
 * tables, columns and cell values directly through TAccessTable and the listing calls, then send
 * the same files through insertContactsToList_Access into a fresh list. The import hands back a
 * run to wait on, so a sink collects its messages and the list is examined only after Wait.
 * Failures are provoked both ways, since the reader throws EQvntError while the import turns the
 * error into a message.
 */
#include "ImportTest.h"

#include "contacts/import/AccessDb.h"
#include "contacts/import/ImportSources.h"
#include "contacts/import/ImportTasks.h"

#include <QDir>
#include <QFileInfo>

using namespace qvnt;
using namespace qvnt::test;

namespace {

// No Debian tool writes Access files, so the fixtures live beside the clone.
QString Fixture(const QString &name) {
    return QDir::cleanPath(SourceDir() + "/../shared/fixtures/access/" + name);
}

class AccessSource : public TImportTest {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp, so the check stands before the base set-up and a machine
        // without the fixtures skips the test instead of failing it.
        if (!QFileInfo::exists(Fixture("ASampleDatabase.accdb")))
            GTEST_SKIP() << "the Access fixtures are not at " << Fixture("").toStdString();
        TImportTest::SetUp();
    }
};

} // namespace

TEST_F(AccessSource, TablesColumnsAndTheTextOnlySample) {
    QStringList names;
    ListAccessTables(Fixture("ASampleDatabase.accdb"), names);
    EXPECT_EQ(names, QStringList{"Asset Items"});
    TAddressSample sample;
    // The list that held the table name is passed again. The count of 13 with "Asset No" first
    // shows that the call replaces what was in it.
    ReadAccessColumns(Fixture("ASampleDatabase.accdb"), "Asset Items", names, sample);
    // Has to be an ASSERT, because names is indexed up to 12 further down.
    ASSERT_EQ(names.size(), 13);
    EXPECT_EQ(names.first(), "Asset No");
    EXPECT_EQ(names[7], "Acquired");
    EXPECT_GT(sample.Rows, 0);
    EXPECT_EQ(int(sample.Hits.size()), 13);

    TAccessTable t(Fixture("ASampleDatabase.accdb"), "Asset Items");
    // The kind comes from the column and not from how a value looks: column 0 holds "30050" and is
    // text, column 9 holds "12" and is not.
    const struct {
        int Col;
        bool Text;
    } kinds[] = {{0, true}, {7, false}, {8, false}, {9, false}, {12, true}};
    for (const auto &k : kinds) EXPECT_EQ(t.IsTextColumn(k.Col), k.Text) << names[k.Col].toStdString();
    ASSERT_TRUE(t.Next());
    EXPECT_EQ(t.Value(0), "30050");
    EXPECT_EQ(t.Value(7), "1997-09-02 00:00:00"); // dates without the locale
    EXPECT_EQ(t.Value(9), "12");
}

TEST_F(AccessSource, ATableWithABlankInItsNameImportsUnderRenamedColumns) {
    const QString id = NewList({"Serial", "Brand", "Acquired"});
    // Each entry is a take-it flag, the source column and the list column, so "Make" lands in
    // "Brand".
    TDataImportWizardColList cols = {{true, "Serial No", "Serial"}, {true, "Make", "Brand"}, {true, "Acquired", ""},
                                     {false, "Cost", ""}};
    auto job = std::make_shared<TImportJob>();
    auto sink = std::make_shared<TRecordingSink>();
    insertContactsToList_Access(id, Fixture("ASampleDatabase.accdb"), "Asset Items", cols, job, sink)->Wait();
    EXPECT_EQ(sink->Finished(), 1);
    EXPECT_EQ(sink->Texts().last(), "Data import complete.") << sink->Texts().join('\n').toStdString();
    TAccessTable t(Fixture("ASampleDatabase.accdb"), "Asset Items");
    // The expected count comes from a second reader on the same table.
    EXPECT_EQ(Rows(id), t.RowCount());
    EXPECT_EQ(Column(id, "Brand").first(), "GEO Rocket");
    EXPECT_EQ(Column(id, "Serial").first(), "344-667");
}

TEST_F(AccessSource, JetFourDatesAndErrors) {
    TAccessTable t(Fixture("DateTestDatabase.mdb"), "DateTest");
    EXPECT_EQ(t.Columns(), (QStringList{"IDCol", "DateTimeCol", "DateCol", "TimeCol", "LongTextCol", "ShortTextCol"}));
    ASSERT_TRUE(t.Next());
    EXPECT_EQ(t.Value(2), "2021-12-02 00:00:00");
    EXPECT_EQ(t.Value(4), "Hello");

    const QString id = NewList({"Email"});
    const struct {
        QString File, Table;
        const char *Error;
    } cases[] = {{Fixture("DateTestDatabase.mdb"), "No such table", "Error: The table \"No such table\" is not in the database."},
                 {FData.WriteFile("junk.mdb", QByteArray(8192, '\x01')), "T", "cannot be read as an Access database"},
                 {FData.Path("missing.accdb"), "T", "does not exist"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Error);
        QStringList names;
        TAddressSample sample;
        try {
            ReadAccessColumns(c.File, c.Table, names, sample);
            ADD_FAILURE() << "no error";
        } catch (const EQvntError &e) {
            EXPECT_TRUE(e.Message().contains(c.Error)) << e.Message().toStdString();
        }
        auto job = std::make_shared<TImportJob>();
        auto sink = std::make_shared<TRecordingSink>();
        // The failure met above as an exception must not leave the import as one; it arrives as
        // the second text, behind the prefix "IMPORT ERROR: ".
        insertContactsToList_Access(id, c.File, c.Table, ColsOf({"Email"}), job, sink)->Wait();
        EXPECT_EQ(sink->Finished(), 1);
        EXPECT_TRUE(sink->Texts().value(1).startsWith("IMPORT ERROR: Error: ")) << sink->Texts().join('\n').toStdString();
    }
    EXPECT_EQ(Rows(id), 0);
}
