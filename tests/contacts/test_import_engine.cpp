/*
 * Drives RunContactImport with rows held in memory and checks what reaches the list, what the job
 * counts and which messages are sent. TTable plays the source through a next-row and a value
 * function, and its BeforeRow hook lets a test look at the database, move the clock, throw or ask
 * for a stop between two rows. TImportJob carries the options in and the counts and left-out rows
 * back. FSink gathers the messages of successive imports in a test, so a test that looks at one
 * import's messages clears it first where an earlier import has run.
 */
#include "ImportTest.h"

#include "store/Suppression.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QThread>
#include <thread>

using namespace qvnt;
using namespace qvnt::test;

namespace {

// A source with a cursor. Pos starts before the first row, and Value may be called only after Next
// has returned true, since it indexes Rows with Pos.
struct TTable {
    QList<QStringList> Rows;
    int Pos = -1;
    std::function<void(int next)> BeforeRow; // 0-based index of the row about to be read
    bool Next() {
        // The hook also runs for the read that finds the end, so n rows give n + 1 calls. If it
        // throws, Pos stays where it was.
        if (BeforeRow) BeforeRow(Pos + 1);
        return ++Pos < Rows.size();
    }
    // A row shorter than the column list gives an empty string for the cells it lacks.
    QString Value(int i) const { return Rows[Pos].value(i); }
};

class ImportEngine : public TImportTest {
protected:
    // A negative total stands for the table's own row count. Zero is passed on as it is, which is
    // how a test plays a source of unknown size.
    void Run(TImportJob &job, const QString &listId, TTable &table, qint64 total = -1,
             const TDataImportWizardColList &cols = ColsOf({"Email", "Name"})) {
        TImportTask task(FSink);
        RunContactImport(task, listId, cols, job, total < 0 ? table.Rows.size() : total,
                         [&] { return table.Next(); }, [&](int i) { return table.Value(i); });
    }
    // Imports `table` from its first row, the e-mail column "Email"; returns
    // how many rows it saved.
    int ImportAll(const QString &listId, TTable &table) {
        TImportJob job;
        job.EmailColumn = "Email";
        // An import leaves Pos at or beyond the last row it read; setting it back lets the same
        // table be imported a second time.
        table.Pos = -1;
        Run(job, listId, table);
        return job.Imported;
    }
    // Addresses and names are all different and count from 1, so no row is left out as a repeat
    // and a test can pick a row by name, such as N550.
    static TTable Numbered(int n) {
        TTable t;
        for (int i = 1; i <= n; ++i) t.Rows << QStringList{QStringLiteral("p%1@x.com").arg(i), QStringLiteral("N%1").arg(i)};
        return t;
    }
    TRecordingSink FSink;
};

} // namespace

TEST_F(ImportEngine, RepeatsAreCountedAgainstTheFileAndTheList) {
    const QString id = NewList();
    TImportJob job;
    job.EmailColumn = "email"; // matched ignoring case
    job.ExistingKeys = std::make_unique<QSet<QString>>(QSet<QString>{"old@x.com"});
    TTable t;
    t.Rows = {{"Ann <ANN@X.COM>", "a"}, {"ann@x.com", "b"}, {"old@x.com", "c"}, {"OLD@X.com", "d"},
              {"  ", "\t"},            {"", "e"},          {"not an address", "f"}, {"bob@y.org", "g"}};
    Run(job, id, t);
    EXPECT_EQ(Column(id, "Email"), (QStringList{"ANN@x.com", "bob@y.org"}));
    EXPECT_EQ(job.RowsRead, 8);
    EXPECT_EQ(job.Imported, 2);
    EXPECT_EQ(job.Skipped, (std::array<int, SkipReasonCount>{1, 1, 1, 1, 2, 0}));
    // Left-out rows keep the values as read, in read order.
    ASSERT_EQ(job.SkippedRows.size(), 6);
    // The reason comes first, then the cells in column order.
    EXPECT_EQ(job.SkippedRows[0], (QStringList{"Repeated in the file", "ann@x.com", "b"}));
    EXPECT_EQ(job.SkippedRows[2], (QStringList{"Already in the list", "OLD@X.com", "d"}));
    // Blanks and tabs alone make an empty row. The next row has a blank address but an "e" beside
    // it, so it is left out for having no address instead.
    EXPECT_EQ(job.SkippedRows[3], (QStringList{"Empty row", "  ", "\t"}));
    EXPECT_EQ(job.SkippedHeader, (QStringList{"Email", "Name"}));
}

TEST_F(ImportEngine, OptionsChangeWhatIsLetIn) {
    struct TCase {
        const char *Name;
        bool Clean, AllowDup;
        QString EmailColumn;
        QStringList Stored; // Email column after the import
        int DupLetIn, NoValidKept, Skipped;
    };
    const TCase cases[] = {
        {"duplicates allowed", true, true, "Email", {"a@x.com", "A@x.com", "a@x.com", "b@x.com"}, 2, 0, 1},
        // Repeats are still left out; rows without an address go in as they are.
        {"cleaning off", false, false, "Email", {"a@x.com", "", "junk", " b@x.com\t"}, 0, 2, 1},
        // Only the empty row goes; nothing is taken for an address.
        {"no e-mail column", true, false, "", {"a@x.com", "A@X.COM", "junk", "b@x.com"}, 0, 0, 1},
        {"column matches nothing", true, false, "Mail", {"a@x.com", "A@X.COM", "junk", "b@x.com"}, 0, 0, 1},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        const QString id = NewList();
        TImportJob job;
        job.Clean = c.Clean;
        job.AllowDuplicates = c.AllowDup;
        job.EmailColumn = c.EmailColumn;
        TTable t;
        t.Rows = {{"a@x.com", "1"}, {"A@X.COM", "2"}, {"", ""}, {"junk", "3"}, {" b@x.com\t", "4"}};
        // Takes the place of the empty row, so that this case has two repeats to count.
        if (c.AllowDup) t.Rows[2] = {"a@x.com", "5"};
        Run(job, id, t);
        EXPECT_EQ(Column(id, "Email"), c.Stored);
        EXPECT_EQ(job.DuplicatesLetIn, c.DupLetIn);
        EXPECT_EQ(job.NoValidAddressKept, c.NoValidKept);
        EXPECT_EQ(job.SkippedTotal(), c.Skipped);
        // The job's own count is held against the rows really in the table.
        EXPECT_EQ(job.Imported, Rows(id));
    }
}

TEST_F(ImportEngine, SuppressedAddressesAreImportedAndCountedInTheSummary) {
    // The report formats its numbers by the default locale, so the locale is pinned before the
    // lines are compared.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const QString id = NewList();
    TImportJob job;
    job.EmailColumn = "Email";
    job.Suppression = std::make_unique<TSuppressionSet>();
    job.Suppression->Add({"u@x.com", "unsubscribed", "", "manual", ""});
    // The states are written in mixed case on purpose; they must fall under the same headings as
    // lower-case ones.
    job.Suppression->Add({"c@x.com", "Complained", "", "feedback", ""});
    job.Suppression->Add({"b@x.com", "BOUNCED", "", "bounce", ""});
    job.Suppression->Add({"m@x.com", "manual", "", "manual", ""});
    job.Suppression->Add({"@spam.example", "manual", "", "manual", ""});
    TTable t;
    t.Rows = {{"u@x.com", ""}, {"c@x.com", ""}, {"b@x.com", ""}, {"m@x.com", ""}, {"any@SPAM.example", ""},
              {"ok@x.com", ""}, {"ok@x.com", ""}, {"", "x"}};
    Run(job, id, t);
    EXPECT_EQ(job.Imported, 6);
    const QStringList expected = {
        "Rows read: 8",
        "Imported: 6",
        "Left out: 2",
        "      no email address: 1",
        "      address repeated in the file: 1",
        "Imported, but on the suppression list, so never sent to: 5",
        "      unsubscribed: 1",
        "      complained: 1",
        "      bounced: 1",
        "      suppressed by hand: 2",
        "",
        "Save left-out rows writes them to a file with the reason, to correct and import again."};
    EXPECT_EQ(job.ReportLines(), expected);
    // The summary is posted after 100 %, before the finished message.
    const auto msgs = FSink.Msgs();
    // Guards the index of the last but one message below.
    ASSERT_GE(msgs.size(), expected.size() + 2);
    EXPECT_EQ(msgs.back().Id, kImportMsgFinished);
    EXPECT_EQ(msgs.back().Text, "Data import complete.");
    EXPECT_EQ(msgs[msgs.size() - 2].Text, expected.last());
}

TEST(ImportReport, BigCountsAreGroupedAsTheRegionalSettingsWriteThem) {
    TImportJob job;
    job.RowsRead = 200000;
    job.Imported = 199998;
    job.Errors = 2;
    // A default-constructed QLocale takes the current default, so this keeps the setting to put
    // back at the end.
    const QLocale before;
    for (const auto &[locale, read, imported] :
         {std::tuple{QLocale(QLocale::English, QLocale::UnitedStates), "Rows read: 200,000", "Imported: 199,998"},
          std::tuple{QLocale(QLocale::German, QLocale::Germany), "Rows read: 200.000", "Imported: 199.998"}}) {
        QLocale::setDefault(locale);
        const QStringList lines = job.ReportLines();
        ASSERT_GE(lines.size(), 2);
        EXPECT_EQ(lines[0], read);
        EXPECT_EQ(lines[1], imported);
    }
    QLocale::setDefault(before);
}

TEST_F(ImportEngine, LeftOutRowsFileKeepsTheRawValues) {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    TImportJob job;
    // The header holds the source's columns only; saving puts "Reason" in front, to match the
    // reason that leads each row.
    job.SkippedHeader = {"E-mail", "Name, first"};
    job.SkippedRows = {{"No email address", "", "tab\there"},
                       {"Address not valid", "x\u200By", "say \"hi\"\nthere"},
                       {"Address not valid", "=HYPERLINK(1)", "-7"}};
    const QString file = FData.Path("left.csv");
    job.SaveSkippedRows(file);
    QFile f(file);
    // Opened without the Text flag, so that the line ends are compared as the bytes on disk.
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // A comma, a quote or a line break puts a cell in quotes, and inner quotes are doubled; a tab
    // does not. The break inside a cell stays a bare line feed while records end in CR LF. A
    // leading = gets an apostrophe, so a spreadsheet shows text and runs no formula, but -7 stays
    // a number.
    EXPECT_EQ(f.readAll(), QByteArray("\xEF\xBB\xBF"
                                      "Reason,E-mail,\"Name, first\"\r\n"
                                      "No email address,,tab\there\r\n"
                                      "Address not valid,x\xE2\x80\x8By,\"say \"\"hi\"\"\nthere\"\r\n"
                                      "Address not valid,'=HYPERLINK(1),-7\r\n"));
}

TEST_F(ImportEngine, BatchesCommitAtFiveHundredRowsAndWhileReadingTheTurnIsFree) {
    TFakeClock clock;
    TClockOverride use(clock);
    // If the import held the turn while reading, the other thread would give up after 200 ms
    // instead of stalling the test.
    DBSetTurnWaitMs(200);
    // These sizes lie on both sides of one full batch and just past two.
    for (int n : {499, 500, 501, 1001}) {
        SCOPED_TRACE(n);
        const QString id = NewList();
        TImportJob job;
        job.EmailColumn = "Email";
        TTable t = Numbered(n);
        std::vector<int> visible; // rows another thread sees before each read
        t.BeforeRow = [&](int) {
            int seen = -1;
            std::thread other([&] { seen = Rows(id); }); // throws (and fails) if the turn were held
            other.join();
            visible.push_back(seen);
        };
        Run(job, id, t);
        EXPECT_EQ(job.Imported, n);
        EXPECT_EQ(Rows(id), n);
        // Integer division rounds down to whole batches: before the read at k = 499 nothing is
        // visible, at k = 500 the first 500 rows are. The full batch is therefore committed before
        // the next row is asked for.
        for (int k = 0; k < int(visible.size()); ++k) ASSERT_EQ(visible[k], k / 500 * 500) << "before row " << k + 1;
    }
    // A slow source closes the batch once 250 ms have passed.
    const QString id = NewList();
    TImportJob job;
    TTable t = Numbered(6);
    std::vector<int> visible;
    t.BeforeRow = [&](int next) {
        // The time passes while the third row is being fetched. That row still joins the open
        // batch, which then closes with three rows.
        if (next == 2) clock.Advance(250);
        std::thread other([&] { visible.push_back(Rows(id)); });
        other.join();
    };
    Run(job, id, t);
    // Seven looks for six rows, the last at the end of the table. The third look still sees 0, and
    // the later ones see 3 because the clock stands still again and the second batch stays open
    // until the end.
    EXPECT_EQ(visible, (std::vector<int>{0, 0, 0, 3, 3, 3, 3}));
}

TEST_F(ImportEngine, AFailedInsertIsReportedAndDoesNotBlockALaterCopy) {
    const QString id = NewList();
    // ABORT undoes only the refused insert and leaves the open transaction alone, so the rows
    // before it in the batch survive.
    Exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON list_%1 WHEN NEW.Name = 'boom' "
                        "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END")
             .arg(id));
    TImportJob job;
    job.EmailColumn = "Email";
    TTable t;
    t.Rows = {{"a@x.com", "ok"}, {"b@x.com", "boom"}, {"b@x.com", "fine"}, {"c@x.com", "ok"}};
    Run(job, id, t);
    // "fine" has the same address as the refused "boom" row. It gets in because an address counts
    // as seen only once its row has been stored.
    EXPECT_EQ(Column(id, "Name"), (QStringList{"ok", "fine", "ok"}));
    EXPECT_EQ(job.Imported, 3);
    EXPECT_EQ(job.Errors, 1);
    // A row that could not be saved counts under Errors and not as skipped, yet it is kept in
    // SkippedRows so that the user can save it to a file too.
    EXPECT_EQ(job.SkippedTotal(), 0);
    ASSERT_EQ(job.SkippedRows.size(), 1);
    EXPECT_TRUE(job.SkippedRows[0][0].startsWith("Could not be saved: ")) << job.SkippedRows[0][0].toStdString();
    EXPECT_EQ(job.SkippedRows[0].mid(1), (QStringList{"b@x.com", "boom"}));
    const QStringList texts = FSink.Texts();
    // Row numbers in messages count from 1.
    EXPECT_TRUE(texts.filter("Error: Row 2 ").size() == 1 && texts.filter("refused by the test").size() == 1)
        << texts.join('\n').toStdString();
    EXPECT_TRUE(job.ReportLines().contains("Rows that could not be saved: 1"));
    EXPECT_EQ(FSink.Finished(), 1);
}

TEST_F(ImportEngine, ABatchThatCannotBeCommittedStopsTheImportAndKeepsEarlierBatches) {
    const QString id = NewList();
    Exec("CREATE TABLE parent (id INTEGER PRIMARY KEY)");
    // A deferred foreign key is checked at COMMIT. Inserting 42 without a parent row therefore
    // succeeds, and it is the commit of the whole batch that fails.
    Exec("CREATE TABLE child (pid INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED)");
    Exec(QStringLiteral("CREATE TRIGGER late AFTER INSERT ON list_%1 WHEN NEW.Name = 'N550' "
                        "BEGIN INSERT INTO child VALUES (42); END")
             .arg(id));
    Exec("PRAGMA foreign_keys = ON");
    TImportJob job;
    job.EmailColumn = "Email";
    TTable t = Numbered(700);
    Run(job, id, t);
    Exec("PRAGMA foreign_keys = OFF");
    // N550 is in the second batch, rows 501 to 700. All 200 of them are rolled back, including
    // those that had nothing to do with the failure, and the first 500 stay.
    EXPECT_EQ(job.Imported, 500);
    EXPECT_EQ(Rows(id), 500);
    const QStringList texts = FSink.Texts();
    ASSERT_GE(texts.size(), 3);
    EXPECT_TRUE(texts[texts.size() - 3].startsWith("IMPORT ERROR: The contacts could not be saved: "))
        << texts.join('\n').toStdString();
    EXPECT_EQ(texts[texts.size() - 2], "500 contacts were saved to the list before the import stopped.");
    EXPECT_EQ(FSink.Msgs().back().Id, kImportMsgFinished);
    EXPECT_EQ(texts.last(), "Data import failed.");
    EXPECT_EQ(FSink.Finished(), 1);
}

TEST_F(ImportEngine, ProgressRisesInWholePercentsAndReachesHundredOnlyAfterTheCommit) {
    struct TCase {
        int Rows;
        qint64 Total;
        std::vector<int> Percents; // percent-only messages, in order
    };
    // With 4 of 4 rows the last one would make 100, but it is held at 99 until the import is done.
    // With 5 rows counted as 2, the second row already reaches 99 and the rest send nothing new. A
    // total of 0 gives no percentages on the way.
    const TCase cases[] = {
        {4, 4, {25, 50, 75, 99, 100}},
        {0, 0, {100}},
        {3, 0, {100}},           // a source that cannot tell its size
        {5, 2, {50, 99, 100}},   // more rows than counted stay at 99
        {300, 200, {}},          // checked below: never down, never over 99 in the loop
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Rows);
        FSink.Clear();
        const QString id = NewList();
        TImportJob job;
        TTable t = Numbered(c.Rows);
        int committedAtHundred = -1;
        Run(job, id, t, c.Total);
        std::vector<int> pcts;
        int last = -1;
        const auto msgs = FSink.Msgs();
        EXPECT_EQ(msgs.front().Text, "Data import has started.");
        for (const TMsg &m : msgs) {
            // Progress messages that carry a text are report lines or errors and say nothing about
            // the percentage.
            if (m.Id != kImportMsgProgress || !m.Text.isEmpty()) continue;
            // Strictly greater, so the same percentage may not be sent twice. With 300 rows
            // against a total of 200, each row is half a percent and many rows must stay silent.
            EXPECT_GT(m.Pct, last);
            last = m.Pct;
            pcts.push_back(m.Pct);
            if (m.Pct == 100) committedAtHundred = Rows(id);
        }
        if (!c.Percents.empty()) {
            EXPECT_EQ(pcts, c.Percents);
        }
        EXPECT_EQ(pcts.back(), 100);
        EXPECT_EQ(committedAtHundred, c.Rows);
        EXPECT_EQ(FSink.Finished(), 1);
        EXPECT_EQ(msgs.back().Id, kImportMsgFinished);
    }
}

TEST_F(ImportEngine, FailuresOfTheSourceEndTheImportWithOneFinishedMessage) {
    struct TCase {
        const char *Name;
        int FailAt; // row index whose read throws in next-row; -1 none
        int StopAt; // row index before which Stop is asked; -1 none
        int ValueFailAt;
        int Saved;
        QString FirstError;
    };
    // The saved counts show that rows of an unfinished batch are still committed when the import
    // ends early: three rows read before the failure are three rows in the list.
    const TCase cases[] = {
        {"next row fails", 3, -1, -1, 3, "IMPORT ERROR: the source went away"},
        {"stopped", -1, 2, -1, 2, "IMPORT ERROR: The import was stopped."},
        {"one value fails", -1, -1, 1, 4, ""},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        FSink.Clear();
        const QString id = NewList();
        TImportJob job;
        // The task is made here and not by Run, because the hook needs it to ask for the stop.
        TImportTask task(FSink);
        TTable t = Numbered(5);
        t.BeforeRow = [&](int next) {
            if (next == c.FailAt) throw EQvntError("the source went away");
            // With StopAt 2 the stop is asked while the row at index 1 is fetched. That row is
            // still saved, and the import ends before index 2, which gives 2 saved.
            if (next + 1 == c.StopAt) task.RequestStop();
        };
        RunContactImport(task, id, ColsOf({"Email", "Name"}), job, 5, [&] { return t.Next(); },
                         [&](int i) {
                             // Fails on the second cell of one row only. That row is reported as
                             // row 2 and the other four go in, so a bad cell does not end the
                             // import as a failing next-row does.
                             if (t.Pos == c.ValueFailAt && i == 1) throw EQvntError("unreadable cell");
                             return t.Value(i);
                         });
        EXPECT_EQ(Rows(id), c.Saved);
        EXPECT_EQ(job.Imported, c.Saved);
        EXPECT_EQ(FSink.Finished(), 1);
        const QStringList texts = FSink.Texts();
        if (!c.FirstError.isEmpty()) {
            EXPECT_TRUE(texts.contains(c.FirstError)) << texts.join('\n').toStdString();
            EXPECT_TRUE(texts.contains(QStringLiteral("%1 contacts were saved to the list before the import stopped.").arg(c.Saved)));
            EXPECT_EQ(texts.last(), "Data import failed.");
        } else {
            EXPECT_EQ(job.Errors, 1);
            EXPECT_EQ(texts.filter("Error: Row 2 unreadable cell").size(), 1) << texts.join('\n').toStdString();
            EXPECT_EQ(texts.last(), "Data import complete.");
        }
    }
    // A list id that cannot name a table fails before the first row, once.
    FSink.Clear();
    TImportJob job;
    TTable t = Numbered(1);
    Run(job, "not-hex", t);
    EXPECT_EQ(FSink.Finished(), 1);
    // The error is the very first text, so the message that the import has started is not sent for
    // such a list.
    EXPECT_TRUE(FSink.Texts().first().startsWith("IMPORT ERROR: ")) << FSink.Texts().join('\n').toStdString();
}

// A full disk part way through: the database may not grow, so the second
// import runs out of room. What was stored before stays whole, every row of
// the file is either saved or reported, and nothing is counted that is not
// in the list.
TEST_F(ImportEngine, AFullDiskLosesNothingStoredAndReportsEveryRowNotSaved) {
    const QString id = NewList();
    TTable earlier = Numbered(300);
    ImportAll(id, earlier);
    ASSERT_EQ(Rows(id), 300);
    const QStringList before = Column(id, "Name");
    {
        TDbTurn turn;
        auto q = turn.Query(QStringLiteral("PRAGMA page_count"));
        ASSERT_TRUE(q.Next());
        // The limit is set to the present size, so only the room left inside existing pages can
        // still be used. The turn ends with this block, before the import needs one.
        turn.Connection().ExecScript(QStringLiteral("PRAGMA max_page_count = %1").arg(q.Int64(0)));
    }
    TImportJob job;
    job.EmailColumn = "Email";
    TTable t;
    // 1200 names of 2000 characters come to about 2.4 MB, far more than such leftover room.
    const QString filler(2000, QLatin1Char('z'));
    for (int i = 1; i <= 1200; ++i) t.Rows << QStringList{QStringLiteral("q%1@x.com").arg(i), filler};
    FSink.Clear();
    Run(job, id, t);
    {
        TDbTurn turn;
        // Lifts the limit before the list is read and the file is imported again.
        turn.Connection().ExecScript(QStringLiteral("PRAGMA max_page_count = 1073741823"));
    }
    const QStringList names = Column(id, "Name");
    ASSERT_GE(names.size(), 300);
    EXPECT_EQ(names.mid(0, 300), before);
    // How many rows fit depends on the page layout, so no fixed number is expected, only that the
    // count agrees with the table.
    EXPECT_EQ(Rows(id), 300 + job.Imported);
    EXPECT_LT(job.Imported, 1200);
    const QStringList texts = FSink.Texts();
    EXPECT_TRUE(!texts.filter("database or disk is full").isEmpty()) << texts.join('\n').toStdString();
    EXPECT_EQ(FSink.Finished(), 1);
    {
        TDbTurn turn;
        auto q = turn.Query(QStringLiteral("PRAGMA integrity_check"));
        ASSERT_TRUE(q.Next());
        EXPECT_EQ(q.Text(0), QStringLiteral("ok"));
    }
    // With room again the same file goes in.
    const int again = ImportAll(id, t);
    EXPECT_EQ(Rows(id), 300 + job.Imported + again);
    // The second run must leave out what the first one stored. Had 40 rows fitted, it would save
    // 1160, and the list would end with 1500.
    EXPECT_EQ(job.Imported + again, 1200);
}

// Another program holds the database for longer than this one waits: the
// import stops with the busy message, saves nothing and finishes once; the
// same file goes in once the other program lets go.
TEST_F(ImportEngine, ADatabaseHeldByAnotherProgramStopsTheImportWithNothingSaved) {
    const QString id = NewList();
    TTable earlier = Numbered(3);
    ImportAll(id, earlier);
    // Much shorter than the 8 seconds of the hold, so the import gives up while the database is
    // still held.
    DBSetTurnWaitMs(300);
    const QString ready = FData.Path(QStringLiteral("ready"));
    QProcess holder;
    holder.start(BinDir() + QStringLiteral("/tool_store_dbturn"), {"hold", FData.DatabaseFile(), ready, "8"});
    ASSERT_TRUE(holder.waitForStarted(30000));
    QElapsedTimer waited;
    // A started process need not hold the database yet; the ready file tells when it does.
    waited.start();
    while (!QFile::exists(ready) && waited.elapsed() < 60000) QThread::msleep(20);
    ASSERT_TRUE(QFile::exists(ready)) << holder.readAllStandardError().toStdString();
    QElapsedTimer held;
    held.start();
    TImportJob job;
    job.EmailColumn = "Email";
    TTable t;
    for (int i = 1; i <= 20; ++i) t.Rows << QStringList{QStringLiteral("b%1@x.com").arg(i), QStringLiteral("B")};
    FSink.Clear();
    Run(job, id, t);
    const QStringList texts = FSink.Texts();
    // Held for 8 s from the ready file, so an import that is over well within
    // that met the held database.
    const bool stillHeld = held.elapsed() < 6000;
    // Waited for even when the test is about to be skipped, so the other process is gone before
    // the test ends.
    ASSERT_TRUE(holder.waitForFinished(60000));
    EXPECT_EQ(holder.exitCode(), 0) << holder.readAllStandardError().toStdString();
    // Set back to a long wait before the list is read and the second import runs.
    DBSetTurnWaitMs(60000);
    if (!stillHeld) GTEST_SKIP() << "the machine was too slow to run the import while the database was held";
    EXPECT_EQ(job.Imported, 0);
    EXPECT_EQ(FSink.Finished(), 1);
    EXPECT_TRUE(!texts.filter("The database is busy").isEmpty()) << texts.join('\n').toStdString();
    EXPECT_EQ(Rows(id), 3);
    EXPECT_EQ(Column(id, "Email"), (QStringList{"p1@x.com", "p2@x.com", "p3@x.com"}));
    // ImportAll starts the table from its first row again, so all 20 rows go in beside the 3
    // earlier ones.
    EXPECT_EQ(ImportAll(id, t), 20);
    EXPECT_EQ(Rows(id), 23);
}
