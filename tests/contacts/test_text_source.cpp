/*
 * Exercises the delimited-text import from the raw reader up to the background task. The lower
 * tests write bytes to a file and compare the rows, header names and address counts that come
 * back. The upper ones run the task on a fresh list and compare the stored columns, the job's
 * counters and the messages in the sink. Counters and stored rows are compared only after Wait,
 * because the task works while the test goes on.
 */
#include "ImportTest.h"

#include "contacts/import/CsvReader.h"
#include "contacts/import/ImportSources.h"
#include "contacts/import/ImportTasks.h"

#include <QStringEncoder>
#include <thread>

using namespace qvnt;
using namespace qvnt::test;

namespace {

// Errors thrown by Open or Next pass straight through to the caller, which the test of the
// unclosed quote relies on.
QList<QStringList> ReadAll(const QString &file, QChar delim, bool trim = true) {
    TCsvReader r(delim, trim);
    r.Open(file);
    QList<QStringList> rows;
    QStringList f;
    while (r.Next(f)) rows << f;
    return rows;
}

// The byte order mark is put in front by hand, because QStringEncoder writes none unless asked to.
QByteArray Utf16(const QString &text, bool le) {
    QStringEncoder enc(le ? QStringConverter::Utf16LE : QStringConverter::Utf16BE);
    return (le ? QByteArray("\xFF\xFE") : QByteArray("\xFE\xFF")) + QByteArray(enc(text));
}

class TextSource : public TImportTest {};

} // namespace

TEST_F(TextSource, SplitsFieldsTheCsvWay) {
    struct TCase {
        const char *Name;
        QByteArray Bytes;
        QChar Delim;
        QList<QStringList> Rows;
    };
    // Trimming stops at quotes: in the fourth case the blank inside "b " stays while those around
    // it go. A line of three blanks yields no row, but a lone ";" yields two empty fields. In the
    // Windows-1252 case the byte FC cannot occur in UTF-8, so the text has to be read as the
    // single-byte set, where 80 is the euro sign.
    const TCase cases[] = {
        {"quotes, doubled quotes, delimiter inside", "a,\"b,c\",\"say \"\"hi\"\"\"\r\n", ',', {{"a", "b,c", "say \"hi\""}}},
        {"quoted line break is one field", "\"x\r\ny\",z\n2,3", ',', {{"x\r\ny", "z"}, {"2", "3"}}},
        {"TSV keeps empty fields", "a\t\tb\n", '\t', {{"a", "", "b"}}},
        {"blanks around unquoted and quoted values", "  a , \"b \" ,c\t\n", ',', {{"a", "b ", "c"}}},
        {"blank lines skipped, a line of empty fields is not", "a;b\n\n   \n;\n", ';', {{"a", "b"}, {"", ""}}},
        {"last line without a break, CR endings", "a|b\rc|d", '|', {{"a", "b"}, {"c", "d"}}},
        {"UTF-8 with BOM", "\xEF\xBB\xBFname,mail\n", ',', {{"name", "mail"}}},
        {"UTF-8 without BOM", "J\xC3\xBCrgen,x\n", ',', {{"J\u00fcrgen", "x"}}},
        {"Windows-1252", "J\xFCrgen \x80,x\n", ',', {{"J\u00fcrgen \u20ac", "x"}}},
        {"UTF-16 LE", Utf16("Z\u00fcrich\tb\r\n", true), '\t', {{"Z\u00fcrich", "b"}}},
        {"UTF-16 BE", Utf16("Z\u00fcrich\tb\r\n", false), '\t', {{"Z\u00fcrich", "b"}}},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        const QString file = FData.WriteFile("t.csv", c.Bytes);
        EXPECT_EQ(ReadAll(file, c.Delim), c.Rows);
    }
    // Chunk boundaries inside a quoted field and a CR LF pair.
    QByteArray big;
    // A row such as 41234 takes 17 bytes and the whole file about 1 MB. Each row has a delimiter
    // and doubled quotes inside its quoted field, so a state lost between two reads would shift or
    // split rows and change the count.
    for (int i = 0; i < 60000; ++i) big += "\"q,\"\"" + QByteArray::number(i) + "\"\"\",v\r\n";
    const auto rows = ReadAll(FData.WriteFile("big.csv", big), ',');
    ASSERT_EQ(rows.size(), 60000);
    EXPECT_EQ(rows[41234], (QStringList{"q,\"41234\"", "v"}));
}

TEST_F(TextSource, AQuoteNeverClosedIsAClearError) {
    const QString file = FData.WriteFile("broken.csv", "a,b\n1,\"open\n2,3\n");
    try {
        ReadAll(file, ',');
        FAIL() << "no error";
    } catch (const ETextFileError &e) {
        EXPECT_TRUE(e.Message().contains("line 2: a quoted value is not closed")) << e.Message().toStdString();
    }
}

TEST_F(TextSource, TheHeaderReaderAndTheImportReadTheSameColumns) {
    // Spreadsheet "Unicode text": UTF-16 LE with BOM, tab-separated.
    const QString text = "Name\t\t E-Mail \r\nAnn\tx\tann@x.com\r\n\r\n\"Bob\tB\"\t\tbob@y.org\r\n";
    const QString file = FData.WriteFile("unicode.txt", Utf16(text, true));
    QStringList names;
    TAddressSample sample;
    // The second header cell is empty and gets a name from its position, COL2, while " E-Mail "
    // loses its blanks. Hits counts the addresses found in each column, here two in the third.
    ReadTextHeader(file, '\t', true, names, sample);
    EXPECT_EQ(names, (QStringList{"Name", "COL2", "E-Mail"}));
    EXPECT_EQ(sample.Rows, 2); // the blank line is not a sample row
    EXPECT_EQ(sample.Hits, (std::vector<int>{0, 0, 2}));

    // Without a header the first line counts as data, which makes three sample rows instead of
    // two, and every name comes from its position.
    ReadTextHeader(file, '\t', false, names, sample);
    EXPECT_EQ(names, (QStringList{"COL1", "COL2", "COL3"}));
    EXPECT_EQ(sample.Rows, 3);

    auto src = OpenTextSource(file, '\t', true);
    // The total leaves out both the header and the blank line, so it agrees with the number of
    // times Next succeeds.
    EXPECT_EQ(src->Total(), 2);
    ASSERT_TRUE(src->Next());
    EXPECT_EQ(src->Value(2), "ann@x.com");
    ASSERT_TRUE(src->Next());
    EXPECT_EQ(src->Value(0), "Bob\tB");
    EXPECT_EQ(src->Value(7), ""); // a missing value is empty
    EXPECT_FALSE(src->Next());
}

TEST_F(TextSource, ABlankHeaderLineIsStillTheHeader) {
    // Blank lines are skipped among the data, but not here: skipping this one would turn the
    // address into the header and leave no rows.
    const QString file = FData.WriteFile("h.csv", "\nnobody@x.com\n");
    auto src = OpenTextSource(file, ',', true);
    EXPECT_EQ(src->Total(), 1);
    ASSERT_TRUE(src->Next());
    EXPECT_EQ(src->Value(0), "nobody@x.com");
}

TEST_F(TextSource, TheTaskImportsAFileAndSendsOneFinishedMessage) {
    const QString id = NewList({"Email", "Name", "ID_"});
    const QString file = FData.WriteFile("in.csv", "Name,Mail,ID\nAnn,ann@x.com,7\nBob,bob@x.com,8\n,,\nAnn again,ANN@X.COM,9\n");
    TDataImportWizardColList cols = {{true, "Name", ""}, {true, "Mail", "Email"}, {true, "ID", "ID_"}};
    auto job = std::make_shared<TImportJob>();
    // This is the name of the list's column, not of the file's, which is Mail.
    job->EmailColumn = "Email";
    auto sink = std::make_shared<TRecordingSink>();
    auto run = insertContactsToList_Text(id, file, ',', true, cols, job, sink);
    run->Wait();
    EXPECT_EQ(Column(id, "Email"), (QStringList{"ann@x.com", "bob@x.com"}));
    EXPECT_EQ(Column(id, "ID_"), (QStringList{"7", "8"}));
    // Rows read include the skipped ones: 4 read, 2 skipped and 2 stored.
    EXPECT_EQ(job->RowsRead, 4);
    EXPECT_EQ(job->SkippedTotal(), 2);
    const auto msgs = sink->Msgs();
    EXPECT_EQ(msgs.front().Text, "Preparing the data import...");
    EXPECT_EQ(msgs[1].Text, "Data import has started.");
    EXPECT_EQ(sink->Finished(), 1);
    EXPECT_EQ(msgs.back().Text, "Data import complete.");
}

// A value over 1 MB leaves its row out with that reason, the rows around it
// go in, and the reader keeps no more of it than the limit; a list of more
// columns than the database takes is refused in words, before any table.
TEST_F(TextSource, AnOverlongValueLeavesItsRowOutAndTooManyColumnsAreRefusedBeforeAnyTable) {
    const QString id = NewList({"Email", "Note"});
    // Three times the limit. It is used once bare and once in quotes, so both ways of reading a
    // value meet the limit.
    const QByteArray huge(3 * 1024 * 1024, 'n');
    const QString file = FData.WriteFile("long.csv", "Email,Note\nann@x.com,short\nbob@x.com," + huge +
                                                         "\n\"cid@x.com\",\"" + huge + "\"\ndee@x.com,ok\n");
    auto job = std::make_shared<TImportJob>();
    job->EmailColumn = "Email";
    auto sink = std::make_shared<TRecordingSink>();
    insertContactsToList_Text(id, file, ',', true, ColsOf({"Email", "Note"}), job, sink)->Wait();
    EXPECT_EQ(Column(id, "Email"), (QStringList{"ann@x.com", "dee@x.com"}));
    EXPECT_EQ(job->Skipped[int(TSkipReason::srValueTooLong)], 2);
    // Asserted, because the lines below index into the list.
    ASSERT_EQ(job->SkippedRows.size(), 2);
    EXPECT_EQ(job->SkippedRows[0].value(0), "A value is longer than 1 MB");
    // Index 0 holds the reason and the file's columns follow, so 2 is Note. Its text is cut to the
    // limit, not kept at 3 MB.
    EXPECT_EQ(job->SkippedRows[0].value(2).size(), kMaxCellChars);
    EXPECT_TRUE(sink->Texts().contains("      a value longer than 1 MB: 2"));

    QStringList many;
    for (int i = 0; i < 2500; ++i) many << QStringLiteral("c%1").arg(i);
    // The database turn lives inside the lambda and is given back on return, so it is not held
    // while CreateContactList runs. If no row comes back the result is -1.
    const auto tables = [] {
        TDbTurn turn;
        auto q = turn.Query("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name LIKE 'list_%'");
        return q.Next() ? q.Int(0) : -1;
    };
    const int before = tables();
    try {
        CreateContactList("Wide", many);
        ADD_FAILURE() << "a list of 2500 columns was made";
    } catch (const EQvntError &e) {
        EXPECT_EQ(e.Message(), "A list can have at most 1999 columns, and this one would have 2500. Leave some "
                               "columns out.");
    }
    // An unchanged count shows that the refusal left no table behind, and the next check that the
    // name was not taken either.
    EXPECT_EQ(tables(), before);
    EXPECT_FALSE(ContactListNameExists("Wide"));
    try {
        // The limit applies to the resulting list: its 2 columns and the 2500 new ones give the
        // 2502 in the message.
        AddListColumns(id, many);
        ADD_FAILURE() << "2500 columns were added";
    } catch (const EQvntError &e) {
        EXPECT_TRUE(e.Message().startsWith("A list can have at most 1999 columns, and this one would have 2502."))
            << e.Message().toStdString();
    }
}

TEST_F(TextSource, ASourceThatCannotBeOpenedFailsWithOneFinishedMessage) {
    const QString id = NewList();
    struct TCase {
        const char *Name;
        QByteArray Bytes; // empty: no file at all
        QString Error;
    };
    const TCase cases[] = {
        {"missing file", "", "cannot be read"},
        {"broken quote", "Email\n\"a@x.com\n", "a quoted value is not closed"},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        // The path for the missing file is only composed, never written.
        const QString file = c.Bytes.isEmpty() ? FData.Path("nothing.csv") : FData.WriteFile("b.csv", c.Bytes);
        auto job = std::make_shared<TImportJob>();
        auto sink = std::make_shared<TRecordingSink>();
        insertContactsToList_Text(id, file, ',', true, ColsOf({"Email"}), job, sink)->Wait();
        const QStringList texts = sink->Texts();
        // The three messages are the opening one, the error and the result. The count is asserted
        // because the next lines index into them.
        ASSERT_EQ(texts.size(), 3) << texts.join('\n').toStdString();
        EXPECT_TRUE(texts[1].startsWith("IMPORT ERROR: ") && texts[1].contains(c.Error)) << texts[1].toStdString();
        EXPECT_EQ(texts[2], "Data import failed.");
        EXPECT_EQ(sink->Finished(), 1);
        EXPECT_EQ(Rows(id), 0);
    }
}

TEST_F(TextSource, StopEndsARunningImportAndKeepsWhatWasCommitted) {
    const QString id = NewList({"Email"});
    QByteArray csv = "Email\n";
    // The file is this long so that the import is still busy when Stop arrives.
    for (int i = 0; i < 200000; ++i) csv += "p" + QByteArray::number(i) + "@x.com\n";
    const QString file = FData.WriteFile("many.csv", csv);
    auto job = std::make_shared<TImportJob>();
    job->EmailColumn = "Email";
    auto sink = std::make_shared<TRecordingSink>();
    auto run = insertContactsToList_Text(id, file, ',', true, ColsOf({"Email"}), job, sink);
    while (!run->Finished() && sink->Msgs().size() < 4) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // The loop above ends at the fourth message or when the run is over, so Stop is meant to land
    // after the opening messages and before the end.
    run->Stop();
    run->Wait();
    EXPECT_EQ(sink->Finished(), 1);
    EXPECT_EQ(sink->Texts().last(), "Data import failed.");
    EXPECT_TRUE(sink->Texts().contains("IMPORT ERROR: The import was stopped."));
    // The counter must match the rows really in the table, so rows undone by the stop may not be
    // counted. The strict comparison below shows that the run was cut short.
    EXPECT_EQ(Rows(id), job->Imported);
    EXPECT_LT(job->Imported, 200000);
}
