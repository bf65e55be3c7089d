/*
 * Tests how contact rows are stored, read, changed, deleted and copied between lists, against a
 * database that the fixture opens before each test. A test creates a list, fills it with
 * InsertContact, keeps the returned row ids, calls the function under test and reads the rows
 * back. Where a change must be all or nothing, an SQL trigger aborts at one chosen row, and the
 * test checks that the other rows are as they were before the call.
 */
#include "store/Contacts.h"

#include "store/ContactLists.h"
#include "store/DbTurn.h"
#include "support/TestData.h"

#include <gtest/gtest.h>

using namespace qvnt;

namespace {

class Contacts : public ::testing::Test {
protected:
    void SetUp() override { FData.OpenDatabase(); }
    static void Exec(const QString &sql) {
        TDbTurn turn;
        turn.Query(sql).Exec();
    }
    // Reads one row by its position in the list, counted from 0, not by its contact id. Once rows
    // are deleted the two drift apart. The column names are fetched and dropped.
    static QStringList Row(const QString &id, int offset) {
        QStringList names, values;
        GetListRowAt(id, offset, names, values);
        return values;
    }
    // Both ends are included: Range(1, 3) is 1, 2, 3. A from above to gives an empty list.
    static QList<int> Range(int from, int to) {
        QList<int> ids;
        for (int i = from; i <= to; ++i) ids << i;
        return ids;
    }
    test::TTestData FData;
};

} // namespace

TEST_F(Contacts, ValuesRoundTripExactly) {
    const QString id = CreateContactList(QStringLiteral("V"), {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
    // Cells that a careless store would alter: empty text, lone and outer spaces, mixed line ends,
    // over 5000 letters, quotes and SQL words, wildcards, a NUL in the middle, invisible
    // characters. The comparison is exact, so trimming or cutting at the NUL would fail.
    const QList<QStringList> rows = {
        {QString(), QStringLiteral(" "), QStringLiteral("x")},
        {QString(5000, u'é') + QStringLiteral("end"), QStringLiteral("line\r\nbreak\nand\rmore"), QStringLiteral("tab\there")},
        {QStringLiteral("\"quoted\" 'single' ; -- DROP"), QStringLiteral("Ελληνικά 中文 עברית 😀"), QStringLiteral("\\%_*?")},
        {QStringLiteral("nul") + QChar(0) + QStringLiteral("inside"), QStringLiteral("\u200B\uFEFF"), QStringLiteral("  padded  ")},
    };
    for (const QStringList &r : rows) InsertContact(id, r);
    TContact_List contacts;
    ASSERT_EQ(GetContacts(id, contacts), rows.size());
    for (int i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(contacts[i].ListID, id);
        EXPECT_EQ(contacts[i].ContactDataSL, rows[i]) << i;
    }
    UpdateContact(id, contacts[1].ContactID, rows[2]);
    EXPECT_EQ(Row(id, 1), rows[2]);
}

// A reader of many rows shares a cell that repeats the row before; it must
// never hand on the earlier text for a cell that only looks alike.
TEST_F(Contacts, RepeatedCellsReadAsTheyAreStored) {
    const QString id = CreateContactList(QStringLiteral("R"), {QStringLiteral("City")});
    EXPECT_EQ(GetLastContactId(id), 0);
    // Neighbours are picked to look alike: Parix is as long as Paris and differs in its last
    // letter, paris differs in case only, Kö is the start of Kölm. The last two cells are the same
    // text written in two ways, so that one is a true repeat.
    const QStringList cells = {QStringLiteral("Paris"), QStringLiteral("Paris"), QStringLiteral("Parix"),
                               QStringLiteral("paris"), QStringLiteral("Köln"),  QStringLiteral("Köln"),
                               QStringLiteral("Kölm"),  QStringLiteral("Kö"),    QString(),
                               QString(),               QStringLiteral("x"),     QStringLiteral("x\u00E9"),
                               QStringLiteral("xé")};
    int last = 0;
    for (const QString &c : cells) last = InsertContact(id, {c});
    EXPECT_EQ(GetLastContactId(id), last);
    QStringList read, plain;
    // Lives outside the callback because it must carry a cell's text from one row to the next.
    QString previous;
    ReadContactWindow(id, 0, 100, [&](qint64, const TDbStatement &row) {
        read << ContactTextLike(row, 1, previous);
        plain << ContactText(row, 1);
    });
    EXPECT_EQ(read, plain);
    EXPECT_EQ(read, (QStringList{"Paris", "Paris", "Parix", "paris", "Köln", "Köln", "Kölm", "Kö", "", "", "x",
                                 "x\u00E9", "xé"}));
}

TEST_F(Contacts, ValuesByPosition) {
    const QString id = CreateContactList(QStringLiteral("P"), {QStringLiteral("A"), QStringLiteral("B")});
    // Too few cells leave the remaining columns empty and surplus ones are dropped; neither is an
    // error.
    const int first = InsertContact(id, {QStringLiteral("only a")});
    const int second = InsertContact(id, {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("surplus")});
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(Row(id, 0), (QStringList{QStringLiteral("only a"), QString()}));
    EXPECT_EQ(Row(id, 1), (QStringList{QStringLiteral("1"), QStringLiteral("2")}));
    UpdateContact(id, first, {QStringLiteral("new")});
    EXPECT_EQ(Row(id, 0), (QStringList{QStringLiteral("new"), QString()}));

    // A list without columns still holds rows with ids; the values handed in have nowhere to go.
    const QString bare = CreateContactList(QStringLiteral("Bare"), {});
    const int only = InsertContact(bare, {QStringLiteral("ignored")});
    UpdateContact(bare, only, {QStringLiteral("ignored")});
    EXPECT_EQ(GetContactIds(bare), QList<int>{only});

    // Reading twice into the same list keeps only the second reading.
    TContact_List contacts;
    GetContacts(id, contacts);
    DeleteContacts(id, {first});
    EXPECT_EQ(GetContacts(id, contacts), 1);
    ASSERT_EQ(contacts.size(), 1);
    EXPECT_EQ(contacts[0].ContactID, second);
}

TEST_F(Contacts, BatchesOfFiveHundredInOneTransaction) {
    const QString id = CreateContactList(QStringLiteral("B"), {QStringLiteral("Email"), QStringLiteral("Tag")});
    {
        TDbTurn turn;
        TDbTransaction tx;
        // The ids run from 1 to 1300, which the ranges below rely on. The tags stay empty so that
        // a later change to them shows.
        for (int i = 1; i <= 1300; ++i) InsertContact(id, {QStringLiteral("p%1@x.com").arg(i), QString()});
        tx.Commit();
    }
    // The second argument is the start index, the third the most ids to take: from index 1, three
    // of 1 to 5 are 2,3,4. A slice reaching past the end stops at the last id, and a start at the
    // end gives empty text.
    EXPECT_EQ(IdListText(Range(1, 5), 1, 3), QStringLiteral("2,3,4"));
    EXPECT_EQ(IdListText(Range(1, 5), 3, 500), QStringLiteral("4,5"));
    EXPECT_EQ(IdListText(Range(1, 5), 5, 500), QString());

    // The third slice (ids 1001..1201) fails: the first two must not stay deleted.
    Exec(QStringLiteral("CREATE TRIGGER stop_at BEFORE DELETE ON list_%1 WHEN old.id = 1100 "
                        "BEGIN SELECT RAISE(ABORT, 'stop'); END").arg(id));
    // The slices are 1 to 500, 501 to 1000 and 1001 to 1201, so row 1100 aborts when 1000 rows are
    // already deleted. All 1300 must be there again.
    EXPECT_THROW(DeleteContacts(id, Range(1, 1201)), EQvntError);
    EXPECT_EQ(GetContactIds(id).size(), 1300);
    Exec(QStringLiteral("CREATE TRIGGER stop_set BEFORE UPDATE ON list_%1 WHEN old.id = 1100 "
                        "BEGIN SELECT RAISE(ABORT, 'stop'); END").arg(id));
    EXPECT_THROW(SetContactsColumn(id, QStringLiteral("Tag"), QStringLiteral("x"), Range(1, 1201)), EQvntError);
    // Offset 0 is id 1, part of the first slice, so its empty tag shows that updates made before
    // the failure were undone too.
    EXPECT_EQ(Row(id, 0)[1], QString());
    Exec(QStringLiteral("DROP TRIGGER stop_at"));
    Exec(QStringLiteral("DROP TRIGGER stop_set"));

    DeleteContacts(id, Range(1, 1201));
    EXPECT_EQ(GetContactIds(id), Range(1202, 1300));
    // The column is named tag here but Tag in the list: the match ignores letter case.
    SetContactsColumn(id, QStringLiteral("tag"), QStringLiteral("vip"), Range(1250, 1300));
    // Id 1202 is now at offset 0, so offset 47 is id 1249, just before the updated range, and
    // offset 48 is id 1250, its first.
    EXPECT_EQ(Row(id, 47)[1], QString());
    EXPECT_EQ(Row(id, 48)[1], QStringLiteral("vip"));
}

TEST_F(Contacts, NothingToDoOpensNoTurn) {
    const QString id = CreateContactList(QStringLiteral("N"), {QStringLiteral("A")});
    // Point the turns at a file that cannot be opened: any turn would throw.
    DBCreateTurnMutex(FData.Path(QStringLiteral("missing/dir/qvnt.db")));
    EXPECT_NO_THROW(DeleteContacts(id, {}));
    EXPECT_NO_THROW(SetContactsColumn(id, QStringLiteral("A"), QString(), {}));
    // The counter-check: one id to delete does open a turn and throws, which proves that the two
    // calls above passed because they opened none.
    EXPECT_THROW(DeleteContacts(id, {1}), EQvntError);
    DBCreateTurnMutex(FData.DatabaseFile());
}

TEST_F(Contacts, CopySkipsDuplicatesByMatchKey) {
    const QString src = CreateContactList(QStringLiteral("Src"), {QStringLiteral("Email"), QStringLiteral("Phone"), QStringLiteral("City")});
    // E-mail must take Email and PHONE must take Phone although the headings differ, so City is
    // the one column added to this list.
    const QString dst = CreateContactList(QStringLiteral("Dst"), {QStringLiteral("E-mail"), QStringLiteral("PHONE")});
    const int a = InsertContact(src, {QStringLiteral("Ann <Ann@X.com>"), QStringLiteral("1"), QStringLiteral("Paris")});
    const int b = InsertContact(src, {QStringLiteral("ann@x.COM"), QStringLiteral("2"), QStringLiteral("Lyon")});
    const int c = InsertContact(src, {QStringLiteral("bob@y.org"), QStringLiteral("3"), QStringLiteral("Nice")});
    const int d = InsertContact(src, {QString(), QStringLiteral("4"), QStringLiteral("Metz")});
    InsertContact(src, {QStringLiteral("not@chosen.com"), QStringLiteral("5"), QString()});
    InsertContact(dst, {QStringLiteral("BOB@Y.ORG"), QStringLiteral("0")});

    int skipped = -1;
    // c is skipped because Bob is already in the target in other letter case, and b because a has
    // the same address; a and d are copied. Rows go in list order, not in the order of the ids
    // given: b is named before a, yet a is the one stored.
    EXPECT_EQ(CopyContactsToList(src, {c, b, a, d}, dst, skipped, false), 2);
    EXPECT_EQ(skipped, 2);
    TContactList target;
    ASSERT_TRUE(GetContactList(dst, target));
    EXPECT_EQ(target.ListColsSL, (QStringList{QStringLiteral("E-mail"), QStringLiteral("PHONE"), QStringLiteral("City")}));
    TContact_List rows;
    GetContacts(dst, rows);
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[1].ContactDataSL, (QStringList{QStringLiteral("Ann <Ann@X.com>"), QStringLiteral("1"), QStringLiteral("Paris")}));
    // A row without an address is copied without a key check.
    EXPECT_EQ(rows[2].ContactDataSL, (QStringList{QString(), QStringLiteral("4"), QStringLiteral("Metz")}));

    // With the last argument true, addresses are not checked: the same people are stored again and
    // the target grows from 3 rows to 6.
    EXPECT_EQ(CopyContactsToList(src, {a, b, c}, dst, skipped, true), 3);
    EXPECT_EQ(skipped, 0);
    // A cell that is not ASCII, then a clean one of the same person (a
    // shorter cell read after a longer one), then a new one.
    const int e = InsertContact(src, {QStringLiteral("Zoë Ärger <zoe@x.com>"), QStringLiteral("6"), QString()});
    const int f = InsertContact(src, {QStringLiteral("zoe@x.com"), QStringLiteral("7"), QString()});
    const int g = InsertContact(src, {QStringLiteral("z@x.com"), QStringLiteral("8"), QString()});
    // e is copied, f has the address of e and is skipped, and g is new. They follow the 6 rows
    // already there, hence the indexes 6 and 7 below.
    EXPECT_EQ(CopyContactsToList(src, {e, f, g}, dst, skipped, false), 2);
    EXPECT_EQ(skipped, 1);
    GetContacts(dst, rows);
    ASSERT_EQ(rows.size(), 8);
    EXPECT_EQ(rows[6].ContactDataSL.value(0), QStringLiteral("Zoë Ärger <zoe@x.com>"));
    EXPECT_EQ(rows[7].ContactDataSL.value(0), QStringLiteral("z@x.com"));
    EXPECT_EQ(CopyContactsToList(src, {a}, QStringLiteral("0FFFF"), skipped, false), 0);
    EXPECT_EQ(CopyContactsToList(src, {}, dst, skipped, false), 0);
}

TEST_F(Contacts, CopyIntoAListWithoutEmailColumnStoresTheSourcesOne) {
    const QString src = CreateContactList(QStringLiteral("Src"), {QStringLiteral("Name"), QStringLiteral("Mail")});
    const QString dst = CreateContactList(QStringLiteral("Dst"), {QStringLiteral("Note")});
    const int a = InsertContact(src, {QStringLiteral("Ann"), QStringLiteral("ann@x.com")});
    const int b = InsertContact(src, {QStringLiteral("Ann again"), QStringLiteral("ANN@x.com")});
    int skipped = 0;
    // The target starts empty, so b can only clash with a, which was copied by this same call.
    EXPECT_EQ(CopyContactsToList(src, {a, b}, dst, skipped, false), 1);
    EXPECT_EQ(skipped, 1);
    TContactList t;
    GetContactList(dst, t);
    EXPECT_EQ(t.EmailAddrCol, QStringLiteral("Mail"));
    EXPECT_EQ(t.ListColsSL, (QStringList{QStringLiteral("Note"), QStringLiteral("Name"), QStringLiteral("Mail")}));
    EXPECT_EQ(Row(dst, 0), (QStringList{QString(), QStringLiteral("Ann"), QStringLiteral("ann@x.com")}));

    // Copying a list into itself reads it whole before writing.
    EXPECT_EQ(CopyContactsToList(src, {a, b}, src, skipped, true), 2);
    EXPECT_EQ(GetContactIds(src).size(), 4);
    // Each of the 4 rows finds its own address already in the list, so all 4 are skipped.
    EXPECT_EQ(CopyContactsToList(src, GetContactIds(src), src, skipped, false), 0);
    EXPECT_EQ(skipped, 4);
}

TEST_F(Contacts, ApplyDuplicateChangesIsAllOrNothing) {
    const QString id = CreateContactList(QStringLiteral("D"), {QStringLiteral("Email"), QStringLiteral("Name")});
    const int a = InsertContact(id, {QStringLiteral("a@x.com"), QStringLiteral("A")});
    const int b = InsertContact(id, {QStringLiteral("A@x.com"), QStringLiteral("B")});
    const int c = InsertContact(id, {QStringLiteral("c@x.com"), QStringLiteral("C")});
    Exec(QStringLiteral("CREATE TRIGGER stop_at BEFORE DELETE ON list_%1 WHEN old.id = %2 "
                        "BEGIN SELECT RAISE(ABORT, 'stop'); END").arg(id).arg(c));
    // The abort on c must also undo the new name of a and the deletion of b.
    EXPECT_THROW(ApplyDuplicateChanges(id, {{a, {QStringLiteral("a@x.com"), QStringLiteral("A B")}}}, {b, c}), EQvntError);
    EXPECT_EQ(Row(id, 0)[1], QStringLiteral("A"));
    EXPECT_EQ(GetContactIds(id).size(), 3);
    Exec(QStringLiteral("DROP TRIGGER stop_at"));
    // One value is given for two columns: the name, A until now, becomes empty instead of staying
    // as it was.
    ApplyDuplicateChanges(id, {{a, {QStringLiteral("a@x.com")}}}, {b});
    EXPECT_EQ(GetContactIds(id), (QList<int>{a, c}));
    EXPECT_EQ(Row(id, 0), (QStringList{QStringLiteral("a@x.com"), QString()}));
}
