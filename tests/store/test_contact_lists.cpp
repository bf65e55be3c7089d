/*
 * Runs the contact list store against a real database, from creating lists to deleting them with
 * everything that refers to them. Each list has a row in qvnt_list and a table of its own named
 * after its id, and the tests check both sides, partly through the store's functions and partly
 * with direct SQL. Expected ids such as 00002 hold just because every test starts with a new
 * fixture and database. Campaigns and segments come in as the things that point to a list.
 */
#include "store/ContactLists.h"

#include "store/Campaigns.h"
#include "store/Contacts.h"
#include "store/DbTurn.h"
#include "store/EmailColumn.h"
#include "store/Segments.h"
#include "support/TestData.h"

#include <gtest/gtest.h>

using namespace qvnt;

namespace {

// The helpers are static and reach the database through TDbTurn, as the store's functions need no
// handle either. FData therefore has to open the database before any of them runs.
class ContactLists : public ::testing::Test {
protected:
    void SetUp() override { FData.OpenDatabase(); }
    // The turn lasts for this one statement and has ended before the test makes its next store
    // call.
    static void Exec(const QString &sql) {
        TDbTurn turn;
        turn.Query(sql).Exec();
    }
    // Returns the first column of the first row as text. The marker for no row keeps a missing row
    // apart from an empty value. The query is declared after the turn, so it is destroyed before
    // it.
    static QString One(const QString &sql) {
        TDbTurn turn;
        auto q = turn.Query(sql);
        return q.Next() ? q.Text(0) : QStringLiteral("<none>");
    }
    static QStringList Columns(const QString &id) {
        QStringList c;
        GetListColumns(id, c);
        return c;
    }
    // Targets may mix list ids with segment references made by SegmentRef.
    static int Campaign(const QString &name, const QStringList &targets, const QString &file = QString()) {
        TCampaign c;
        c.CampaignName = name;
        c.ContactListIDs = targets;
        c.HTMLEmail.EmailFileName = file;
        return InsertCampaign(c);
    }
    static int Segment(const QString &listId, const QString &name) {
        TSegment s;
        s.ListID = listId;
        s.Name = name;
        SaveSegment(s);
        // The id is read after the save, since a new segment has none of its own before that.
        return s.ID;
    }
    test::TTestData FData;
};

} // namespace

// Ids are five upper-case hex digits. The first list gets 00002, so the ninth is 2 + 8 = 10,
// written 0000A.
TEST_F(ContactLists, IdsCountUpInHexAndAreNeverReused) {
    QStringList ids;
    for (int i = 0; i < 9; ++i) ids << CreateContactList(QStringLiteral("L%1").arg(i), {});
    EXPECT_EQ(ids.first(), QStringLiteral("00002"));
    EXPECT_EQ(ids[1], QStringLiteral("00003"));
    EXPECT_EQ(ids.last(), QStringLiteral("0000A"));
    // The largest list gone, its id stays taken.
    EXPECT_TRUE(DeleteContactList(QStringLiteral("0000A")));
    // Looking just at the existing lists would give 0000A again, and anything still holding the
    // old id would then point to a stranger's list. The last id is therefore kept in qvnt_system.
    EXPECT_EQ(CreateContactList(QStringLiteral("again"), {}), QStringLiteral("0000B"));
    // A table left by an older version counts; a name that is no id does not.
    Exec(QStringLiteral("CREATE TABLE list_0001f (id INTEGER NOT NULL PRIMARY KEY)"));
    Exec(QStringLiteral("CREATE TABLE list_xyz (id INTEGER NOT NULL PRIMARY KEY)"));
    // The next id follows the larger of the stored counter and the ids found in table names: 0x1F
    // from list_0001f beats 0x0B, which gives 0x20. Asking for it does not move the stored
    // counter, as the next line shows.
    EXPECT_EQ(NextListId(), 0x20);
    EXPECT_EQ(One(QStringLiteral("SELECT last_listid FROM qvnt_system")), QStringLiteral("0000B"));
    // The counter is updated in its single row; creating lists must not add more.
    EXPECT_EQ(One(QStringLiteral("SELECT COUNT(*) FROM qvnt_system")), QStringLiteral("1"));
}

// Column names come from users and end up inside SQL statements, so each must be quoted as an
// identifier. The names here would end a quoted name, start a comment or add a statement if they
// were pasted in as they are.
TEST_F(ContactLists, HostileColumnNamesStayNames) {
    const QStringList hostile = {
        QStringLiteral("Name"),
        QStringLiteral("say \"hi\""),
        QStringLiteral("x\"); DROP TABLE qvnt_list; --"),
        QStringLiteral("a;b"),
        QStringLiteral("-- comment"),
        QStringLiteral("'quoted'"),
        QStringLiteral("  padded  "),
        QStringLiteral("Prénom 名前"),
        QStringLiteral("id2"),
    };
    const QString id = CreateContactList(QStringLiteral("Hostile"), hostile);
    QStringList expected = hostile;
    // Outer blanks are the one thing changed; all other names must come back exactly as given.
    expected[6] = QStringLiteral("padded");
    EXPECT_EQ(Columns(id), expected);
    EXPECT_EQ(One(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE name = 'qvnt_list'")), QStringLiteral("1"));

    // Values go to the right columns and come back through the same names.
    QStringList values;
    // Every column gets a different value, so a shift by one column or a mixed-up name would show.
    for (int i = 0; i < hostile.size(); ++i) values << QStringLiteral("v%1").arg(i);
    const int row = InsertContact(id, values);
    QStringList names, got;
    EXPECT_EQ(GetListRowAt(id, 0, names, got), 1);
    EXPECT_EQ(names, expected);
    EXPECT_EQ(got, values);
    // The same name has to hold in an UPDATE and, on the next line, in adding a column, not just
    // when the table is created.
    SetContactsColumn(id, hostile[2], QStringLiteral("set"), {row});
    AddListColumns(id, {QStringLiteral("more\"; DELETE FROM qvnt_list; --")});
    GetListRowAt(id, 0, names, got);
    EXPECT_EQ(got[2], QStringLiteral("set"));
    EXPECT_EQ(names.last(), QStringLiteral("more\"; DELETE FROM qvnt_list; --"));
    EXPECT_EQ(One(QStringLiteral("SELECT COUNT(*) FROM qvnt_list")), QStringLiteral("1"));

    // A control character could cut a statement short: refused before any work.
    EXPECT_THROW(CreateContactList(QStringLiteral("Bad"), {QStringLiteral("a\nb")}), EArgumentException);
    EXPECT_THROW(AddListColumns(id, {QStringLiteral("ok"), QString(QChar(0)) + QStringLiteral("x")}), EArgumentException);
    // The refused call also carried the good name "ok", which must not have been added. The one
    // extra column is the "more" name from before.
    EXPECT_EQ(Columns(id).size(), expected.size() + 1);
    EXPECT_FALSE(ContactListNameExists(QStringLiteral("Bad")));
}

TEST_F(ContactLists, FailedCreationLeavesNothing) {
    CreateContactList(QStringLiteral("First"), {QStringLiteral("a")});
    // SQLite compares column names without regard to case, so Email and EMAIL clash when the table
    // is created. By then other steps may already have been taken, and the checks below show that
    // all are undone: no list row, no table and no used-up id.
    EXPECT_THROW(CreateContactList(QStringLiteral("Twice"), {QStringLiteral("Email"), QStringLiteral("EMAIL")}), EQvntError);
    EXPECT_FALSE(ContactListNameExists(QStringLiteral("Twice")));
    EXPECT_EQ(One(QStringLiteral("SELECT last_listid FROM qvnt_system")), QStringLiteral("00002"));
    EXPECT_EQ(One(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE name = 'list_00003'")), QStringLiteral("0"));
    EXPECT_TRUE(ContactListNameExists(QStringLiteral("First")));
    // List names, unlike column names, are told apart by case.
    EXPECT_FALSE(ContactListNameExists(QStringLiteral("first")));
}

TEST_F(ContactLists, LoadingDetectsTheEmailColumnWithoutStoringIt) {
    // This list stays empty, so the header alone has to decide.
    const QString byHeader = CreateContactList(QStringLiteral("H"), {QStringLiteral("Name"), QStringLiteral("E-Mail Address")});
    // "Contact" is no known mail header, so the address in one of the two rows has to point to it.
    const QString byContent = CreateContactList(QStringLiteral("C"), {QStringLiteral("Name"), QStringLiteral("Contact")});
    InsertContact(byContent, {QStringLiteral("Ann"), QStringLiteral("Ann <ann@x.com>")});
    InsertContact(byContent, {QStringLiteral("Bob"), QStringLiteral("")});

    TContactList l;
    ASSERT_TRUE(GetContactList(byHeader, l));
    EXPECT_EQ(l.EmailAddrCol, QStringLiteral("E-Mail Address"));
    EXPECT_EQ(l.ListColsSL, (QStringList{QStringLiteral("Name"), QStringLiteral("E-Mail Address")}));
    TContactList c;
    ASSERT_TRUE(GetContactList(byContent, c));
    EXPECT_EQ(c.EmailAddrCol, QStringLiteral("Contact"));
    EXPECT_EQ(c.TotalContacts, 2);
    // The detected column is filled in for the caller but not saved, so it can be worked out
    // afresh when the contacts change. COALESCE makes NULL and empty text look the same here.
    EXPECT_EQ(One(QStringLiteral("SELECT COALESCE(email_col, '') FROM qvnt_list WHERE listid = '%1'").arg(byContent)), QString());

    SetListEmailColumn(byContent, QStringLiteral("Name"));
    TContactList s;
    GetContactList(byContent, s);
    // A stored choice goes before detection, even though the Name cells hold no addresses.
    EXPECT_EQ(s.EmailAddrCol, QStringLiteral("Name"));

    TContactList untouched;
    untouched.ListName = QStringLiteral("keep");
    // An unknown id gives false and leaves the caller's object as it was.
    EXPECT_FALSE(GetContactList(QStringLiteral("00FFF"), untouched));
    EXPECT_EQ(untouched.ListName, QStringLiteral("keep"));
}

TEST_F(ContactLists, EmailColumnDetectionBySample) {
    const QString id = CreateContactList(QStringLiteral("D"), {QStringLiteral("Email"), QStringLiteral("Work")});
    for (int i = 0; i < 8; ++i)
        InsertContact(id, {QStringLiteral("none"), QStringLiteral("p%1@work.example.com").arg(i)});
    const QStringList cols = Columns(id);
    // The header names Email, but its cells hold no address: the sample wins.
    EXPECT_EQ(EmailColumnByHeader(cols), QStringLiteral("Email"));
    EXPECT_EQ(DetectEmailColumn(id, cols), QStringLiteral("Work"));
    EXPECT_EQ(DetectEmailColumnByContent(id, cols), QStringLiteral("Work"));
    EXPECT_EQ(SampleListColumns(id, cols).Rows, 8);
    // SQLite can read an unknown name in double quotes as a string literal, so a missing column
    // has to raise an error; otherwise constant text might be sampled in its place.
    EXPECT_THROW(SampleListColumns(id, {QStringLiteral("Missing")}), EQvntError);

    // Fewer than four rows: one address is a vote enough.
    const QString small = CreateContactList(QStringLiteral("S"), {QStringLiteral("A"), QStringLiteral("B")});
    InsertContact(small, {QStringLiteral("x"), QStringLiteral("")});
    InsertContact(small, {QStringLiteral("y"), QStringLiteral("b@x.com")});
    EXPECT_EQ(DetectEmailColumnByContent(small, Columns(small)), QStringLiteral("B"));

    // No columns: nothing is read, not even the list id is looked at.
    EXPECT_EQ(DetectEmailColumn(QStringLiteral("not an id"), {}), QString());
    EXPECT_EQ(DetectEmailColumnByContent(QStringLiteral("not an id"), {}), QString());
    // As soon as there is a column to read, the id is checked: z is no hex digit, so it is
    // refused.
    EXPECT_THROW(DetectEmailColumn(QStringLiteral("0000z"), {QStringLiteral("A")}), EArgumentException);
}

TEST_F(ContactLists, ListingKeepsUnreadableLists) {
    const QString a = CreateContactList(QStringLiteral("beta"), {QStringLiteral("x")});
    InsertContact(a, {QStringLiteral("1")});
    const QString b = CreateContactList(QStringLiteral("Alpha"), {});
    // Dropping the table directly leaves a row in qvnt_list with nothing behind it, which is the
    // state the listing has to survive.
    Exec(QStringLiteral("DROP TABLE list_%1").arg(b));
    TContactList_List lists;
    // The listing appends to what the caller passes in: it returns 2, the number added, while the
    // list grows to 3.
    lists.append(TContactList{});
    EXPECT_EQ(GetContactLists(lists), 2);
    ASSERT_EQ(lists.size(), 3);
    // The lists come in order of creation here, not by name, or Alpha would stand first.
    EXPECT_EQ(lists[1].ListID, a);
    EXPECT_EQ(lists[1].TotalContacts, 1);
    EXPECT_EQ(lists[2].ListName, QStringLiteral("Alpha"));
    EXPECT_EQ(lists[2].TotalContacts, 0);
    EXPECT_TRUE(FData.LogText().contains(QStringLiteral("List %1 (\"Alpha\") cannot be read").arg(b)));

    QStringList ids, names;
    CreateContactList(QStringLiteral("gamma"), {});
    // Unlike the full listing, this one leaves out a list whose table is gone, so Alpha is
    // missing.
    GetListsWithTables(ids, names);
    EXPECT_EQ(names, (QStringList{QStringLiteral("beta"), QStringLiteral("gamma")}));
    EXPECT_EQ(ids.first(), a);
}

TEST_F(ContactLists, RowAtOffsets) {
    const QString id = CreateContactList(QStringLiteral("R"), {QStringLiteral("A"), QStringLiteral("B")});
    InsertContact(id, {QStringLiteral("a1"), QStringLiteral("b1")});
    // One value for two columns is allowed; the missing one reads back as empty text.
    InsertContact(id, {QStringLiteral("a2")});
    QStringList names, values;
    // The result is the number of rows in the list, not the row that was read. A negative offset
    // is taken as 0.
    EXPECT_EQ(GetListRowAt(id, -5, names, values), 2);
    EXPECT_EQ(values, (QStringList{QStringLiteral("a1"), QStringLiteral("b1")}));
    EXPECT_EQ(GetListRowAt(id, 1, names, values), 2);
    EXPECT_EQ(values, (QStringList{QStringLiteral("a2"), QString()}));
    // Past the end the names are still filled in, but the values are cleared, so the row from the
    // previous call cannot be mistaken for a new one.
    EXPECT_EQ(GetListRowAt(id, 2, names, values), 2);
    EXPECT_EQ(names, (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
    EXPECT_TRUE(values.isEmpty());
}

TEST_F(ContactLists, CopyListContactsTakesChosenColumnsUnderNewNames) {
    const QString src = CreateContactList(QStringLiteral("Src"), {QStringLiteral("Mail"), QStringLiteral("Town"), QStringLiteral("Skip")});
    InsertContact(src, {QStringLiteral("a@x.com"), QStringLiteral("Paris"), QStringLiteral("s")});
    InsertContact(src, {QStringLiteral("b@x.com"), QStringLiteral("Lyon"), QStringLiteral("s")});
    const QString dst = CreateContactList(QStringLiteral("Dst"), {QStringLiteral("Mail"), QStringLiteral("City")});
    // Each entry holds whether the column is taken, its source name and its new name. A blank new
    // name means the source name is kept, so Mail goes to Mail while Town goes to City.
    TDataImportWizardColList cols = {{true, QStringLiteral("Mail"), QStringLiteral("  ")},
                                     {true, QStringLiteral("Town"), QStringLiteral("City")},
                                     {false, QStringLiteral("Skip"), QString()}};
    // With no column chosen nothing is copied; otherwise the target would get one empty contact
    // for each source row.
    EXPECT_EQ(CopyListContacts(src, dst, {{false, QStringLiteral("Mail"), QString()}}), 0);
    EXPECT_EQ(CopyListContacts(src, dst, cols), 2);
    QStringList names, values;
    GetListRowAt(dst, 1, names, values);
    EXPECT_EQ(values, (QStringList{QStringLiteral("b@x.com"), QStringLiteral("Lyon")}));
}

TEST_F(ContactLists, DeletingAListRemovesWhatPointsToIt) {
    const QString id = CreateContactList(QStringLiteral("Customers"), {QStringLiteral("Email")});
    const QString other = CreateContactList(QStringLiteral("Other"), {});
    const int seg = Segment(id, QStringLiteral("Active"));
    const int otherSeg = Segment(other, QStringLiteral("Kept"));
    // This campaign points to the list twice, directly and through its segment, and both targets
    // must go while the other list stays.
    const int both = Campaign(QStringLiteral("Both"), {id, other, SegmentRef(seg)});
    const int only = Campaign(QStringLiteral("Only"), {SegmentRef(seg), SegmentRef(otherSeg)});
    Exec(QStringLiteral("INSERT INTO qvnt_list_counts (listid, day, total) VALUES ('%1', '2024-01-01', 3)").arg(id));

    // "Only" names no list directly; it is found because its segment belongs to this one.
    EXPECT_EQ(GetCampaignsUsingList(id), (QStringList{QStringLiteral("Both"), QStringLiteral("Only")}));
    EXPECT_EQ(GetCampaignsUsingSegment(seg), (QStringList{QStringLiteral("Both"), QStringLiteral("Only")}));
    EXPECT_EQ(GetContactListCaption(SegmentRef(seg)), QStringLiteral("Customers \u203A Active"));
    EXPECT_EQ(GetContactListCaption(id), QStringLiteral("Customers"));

    EXPECT_TRUE(DeleteContactList(id));
    TCampaign c;
    GetCampaign(both, c);
    // Just the targets that led to the deleted list are taken out. The campaigns themselves
    // remain, with their other targets untouched.
    EXPECT_EQ(c.ContactListIDs, QStringList{other});
    GetCampaign(only, c);
    EXPECT_EQ(c.ContactListIDs, QStringList{SegmentRef(otherSeg)});
    EXPECT_TRUE(GetListSegments(id).isEmpty());
    EXPECT_EQ(One(QStringLiteral("SELECT COUNT(*) FROM qvnt_list_counts")), QStringLiteral("0"));
    EXPECT_EQ(One(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE name = 'list_%1'").arg(id)), QStringLiteral("0"));
    // A reference to something deleted gives an empty caption rather than an error.
    EXPECT_EQ(GetContactListCaption(SegmentRef(seg)), QString());
    EXPECT_EQ(GetContactListCaption(id), QString());
    // The id becomes part of a table name, so anything but a proper id is refused before it can
    // reach a statement.
    EXPECT_THROW(DeleteContactList(QStringLiteral("1;DROP")), EArgumentException);
}

// Templates are matched by path without regard to case, so all three spellings of offer.htm count
// as one.
TEST_F(ContactLists, TemplateQueries) {
    const QString a = CreateContactList(QStringLiteral("A"), {});
    const QString b = CreateContactList(QStringLiteral("B"), {});
    const int seg = Segment(b, QStringLiteral("S"));
    Campaign(QStringLiteral("Old"), {a}, QStringLiteral("/m/Offer.htm"));
    Campaign(QStringLiteral("New"), {SegmentRef(seg), a}, QStringLiteral("/M/offer.HTM"));
    Campaign(QStringLiteral("Else"), {a}, QStringLiteral("/m/other.htm"));
    EXPECT_EQ(GetCampaignsUsingTemplate(QStringLiteral("/m/offer.htm")), (QStringList{QStringLiteral("New"), QStringLiteral("Old")}));
    // The latest campaign with the template decides, by its first target. That is a segment of B,
    // so the answer is the list behind it and not the segment.
    EXPECT_EQ(GetLastListForTemplate(QStringLiteral("/m/offer.htm")), b);
    DeleteSegment(seg);
    // With the segment gone, A is the first target left that leads to a list.
    EXPECT_EQ(GetLastListForTemplate(QStringLiteral("/m/offer.htm")), a);
    Campaign(QStringLiteral("Newest"), {SegmentRef(999)}, QStringLiteral("/m/offer.htm"));
    // The newest campaign points to segment 999, which does not exist. The answer is then empty;
    // the search does not go back to the older campaigns, which would give A.
    EXPECT_EQ(GetLastListForTemplate(QStringLiteral("/m/offer.htm")), QString());
    EXPECT_EQ(GetLastListForTemplate(QStringLiteral("/m/none.htm")), QString());
}
