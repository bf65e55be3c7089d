// The Lists page's rules without widgets: statuses, filters, search, sort,
// counts, the health line and the health cache.
#include "contacts/ListsModel.h"
#include "store/ContactLists.h"
#include "store/Contacts.h"
#include "store/Lang.h"
#include "store/ListHealth.h"
#include "store/Segments.h"
#include "store/Suppression.h"
#include "store/SuppressionStore.h"
#include "ListsTestUtil.h"
#include "support/TestData.h"

#include <gtest/gtest.h>

using namespace qvnt;

namespace {

// A page of rows with one e-mail column and a name column.
TContactPage MakePage(const QList<QStringList> &rows, int emailCol = 0) {
    TContactPage p;
    p.ListID = QStringLiteral("00002");
    p.Columns = {QStringLiteral("email"), QStringLiteral("name")};
    p.EmailCol = emailCol;
    int id = 0;
    // Ids count from 1 in row order, so the row at index i is contact i + 1. Tests that hand over
    // ids, such as the move split, are off by one from those that read Status or Rows, which count
    // from 0.
    for (const QStringList &r : rows) p.Contacts.append({p.ListID, ++id, r});
    // With null for the last three arguments only the cells speak, so the pages made here yield
    // OK, duplicate, no address or invalid. Statuses that need the suppression list or a domain's
    // answer are tested through LoadContactPage and LoadListsSnapshot below.
    ClassifyContacts(p, nullptr, nullptr, nullptr);
    return p;
}

using test::LanguageGuard;

} // namespace

TEST(ListsModel, FiltersMapToTheirStatusSets) {
    // One bit per status, eleven in all: 2047 is bits 0 to 10. The first three filters are unions,
    // everything, the sendable bits 0 to 2 (7), and the rest (2047 - 7 = 2040). The others hold
    // one bit each, in the order of the menu rather than of the statuses.
    const TStatusSet expected[] = {2047, 7, 2040, 128, 256, 512, 1024, 32, 16, 8, 64, 2, 4};
    for (int i = 0; i < kContactFilterCount; ++i) EXPECT_EQ(ContactFilterSet(i), expected[i]) << i;
    // A filter number outside the menu shows every row instead of none. The search test leans on
    // the same rule with filter 99.
    EXPECT_EQ(ContactFilterSet(-1), kAllStatuses);
    EXPECT_EQ(ContactFilterSet(13), kAllStatuses);
    EXPECT_EQ(ContactFilterCaptions().size(), kContactFilterCount);
    // Each single-status filter names the status of its own caption.
    for (int i = 3; i < kContactFilterCount; ++i) {
        const TStatusSet s = ContactFilterSet(i);
        // Turns a one-bit set back into its status number. Filter 3 is 128, which is 1 << 7, so
        // its caption must be the text of status 7. This catches captions and sets that were
        // reordered apart from each other.
        for (int b = 0; b < ContactStatusCount; ++b)
            if (s == (1u << b)) {
                EXPECT_EQ(ContactFilterCaptions()[i], ContactStatusText(TContactStatus(b))) << i;
            }
    }
}

TEST(ListsModel, StatusesMarkTheLaterOfTwoEqualAddressesAsDuplicate) {
    const TContactPage p = MakePage({{"Ann <ANN@Example.com>", "a"},
                                     {"ann@example.com", "b"},
                                     {"", "c"},
                                     {"not an address", "d"},
                                     {"bob@example.com", "e"},
                                     {"ann@example.com", "f"}});
    const std::vector<TContactStatus> want = {TContactStatus::csOK,        TContactStatus::csDuplicate,
                                              TContactStatus::csNoAddress, TContactStatus::csInvalid,
                                              TContactStatus::csOK,        TContactStatus::csDuplicate};
    EXPECT_EQ(p.Status, want);

    // A cell far longer than any address is judged, not refused.
    const QString huge(40000, QLatin1Char('x'));
    const TContactPage big = MakePage({{huge, "a"}, {huge, "b"}});
    // The second cell repeats the first, yet both are invalid: a cell that is no address doesn't
    // take part in the duplicate check.
    EXPECT_EQ(big.Status, (std::vector<TContactStatus>{TContactStatus::csInvalid, TContactStatus::csInvalid}));

    // Without an e-mail column every row has no address.
    const TContactPage none = MakePage({{"ann@example.com", "a"}, {"bob@example.com", "b"}}, -1);
    for (TContactStatus s : none.Status) EXPECT_EQ(s, TContactStatus::csNoAddress);
    // Health is counted from the page's statuses, not from its cells. Both cells hold good
    // addresses, but without an e-mail column they count as two rows with no address and nothing
    // to send to.
    const TListHealth h = none.SegmentHealth();
    EXPECT_EQ(h.Sendable(), 0);
    EXPECT_EQ(h.Count(TContactStatus::csNoAddress), 2);
}

TEST(ListsModel, SearchTrimsIgnoresCaseMatchesAnyColumnButNotTheStatus) {
    const TContactPage p = MakePage({{"ann@example.com", "Zoë Müller"}, {"", "Bob"}, {"bob@x.org", "Carl"}});
    struct Case {
        const char *search;
        int filter;
        std::vector<int> rows;
    } cases[] = {
        {"", 0, {0, 1, 2}},
        {"  ZOË ", 0, {0}},
        {"müller", 0, {0}},
        {"bob", 0, {1, 2}},
        {"No address", 0, {}}, // the status caption is not searched
        {"bob", 1, {2}},       // and the filter still applies
        {"", 8, {1}},
        {"", 99, {0, 1, 2}},
    };
    // "bob" finds row 1 by its name and row 2 by its address. With filter 1 as well, row 1 drops
    // out because it has no address and so can't be sent to. Rows holds indices into the page, in
    // load order.
    for (const Case &c : cases) {
        const TFilterResult r = FilterContactRows(p, c.filter, QString::fromUtf8(c.search));
        EXPECT_EQ(r.Rows, c.rows) << c.search << " / " << c.filter;
        // Total is the number of rows before search and filter, so it stays 3 even where nothing
        // matches. It is the second number in a label such as "20 of 150 contacts".
        EXPECT_EQ(r.Total, 3);
    }
}

TEST(ListsModel, SortIsStableIgnoresCaseAndComparesNumbersAsText) {
    TContactPage p = MakePage({{"a@x.org", "9"}, {"b@x.org", "10"}, {"c@x.org", "b"}, {"d@x.org", "B"},
                               {"e@x.org", "a"}, {"f@x.org", "10"}});
    std::vector<int> rows = {0, 1, 2, 3, 4, 5};
    // Columns are numbered as in the grid, where 0 is the status, so 2 is the name cell. As text
    // "10" comes before "9", which gives rows 1 and 5, then 0, then "a" (4), then "b" and "B" (2,
    // 3), equal when case is ignored and therefore in load order.
    SortContactRows(p, rows, 2, true);
    EXPECT_EQ(rows, (std::vector<int>{1, 5, 0, 4, 2, 3}));
    // Descending must not be the ascending result read backwards: that would give 3, 2, 4, 0, 5, 1
    // and swap the equal pairs.
    SortContactRows(p, rows, 2, false);
    // Descending: equal texts still in load order.
    EXPECT_EQ(rows, (std::vector<int>{2, 3, 4, 0, 1, 5}));
    // The flag is already set when the sort begins, so the rows must come back untouched. A sort
    // that ignored it would put "10" before "9" and return 1, 0, 2.
    std::atomic_bool cancel{true};
    std::vector<int> same = {0, 1, 2};
    SortContactRows(p, same, 2, true, &cancel);
    EXPECT_EQ(same, (std::vector<int>{0, 1, 2}));
}

TEST(ListsModel, CountsFollowThePluralRuleAndNamesAreQuoted) {
    {
        // Each guard sits in a block of its own, so the English one is gone before the German one
        // is made and two never overlap.
        LanguageGuard en(1);
        EXPECT_EQ(ContactCountText(1), QStringLiteral("1 contact"));
        EXPECT_EQ(ContactCountText(0), QStringLiteral("0 contacts"));
        EXPECT_EQ(ContactCountText(1234), QStringLiteral("1,234 contacts"));
        // False as the first argument leaves the label empty, which is different from "0
        // contacts". When both numbers are equal the "of" form is dropped too, as 150 of 150
        // shows.
        EXPECT_EQ(ContactCountLabel(false, 0, 0), QString());
        EXPECT_EQ(ContactCountLabel(true, 150, 150), QStringLiteral("150 contacts"));
        EXPECT_EQ(ContactCountLabel(true, 20, 150), QStringLiteral("20 of 150 contacts"));
        EXPECT_EQ(QuotedNameList({}), QString());
        EXPECT_EQ(QuotedNameList({"A"}), QStringLiteral("\"A\""));
        EXPECT_EQ(QuotedNameList({"A", "B"}), QStringLiteral("\"A\" and \"B\""));
        EXPECT_EQ(QuotedNameList({"A", "B", "C"}), QStringLiteral("\"A\", \"B\" and \"C\""));
        EXPECT_EQ(LastSentText(QDateTime()), QStringLiteral("Never"));
        EXPECT_EQ(LastSentText(QDateTime(QDate(2024, 3, 5), QTime(10, 0))), QStringLiteral("5 Mar 2024"));
    }
    {
        LanguageGuard de(2);
        EXPECT_EQ(QuotedNameList({"A", "B", "C"}), QString::fromUtf8("„A“, „B“ und „C“"));
        EXPECT_EQ(NameList({"x (1)", "y (2)"}), QStringLiteral("x (1) und y (2)"));
    }
    LanguageGuard fr(3);
    EXPECT_TRUE(ContactCountText(0).startsWith(QStringLiteral("0 ")));
    // French uses the singular for zero as well as for one. Putting 0 in place of the 1 in the
    // singular text must therefore give exactly the text for zero, whereas English has "0
    // contacts" beside "1 contact".
    EXPECT_EQ(ContactCountText(0), ContactCountText(1).replace(QLatin1Char('1'), QLatin1Char('0')));
}

TEST(ListsModel, ProposedFileNamesCarryNoPath) {
    const std::pair<const char *, const char *> cases[] = {
        {"Customers", "Customers"}, {"../../etc/passwd", "_._.._etc_passwd"}, {"a\\b:c", "a_b_c"},
        {"", "list"},               {".hidden", "_hidden"},                  {"tab\there", "tab_here"},
    };
    // Slashes, backslashes, colons and control characters each become "_", and so does a dot at
    // the very start. Later dots stay: in "../../etc/passwd" the first dot and the three slashes
    // are replaced, giving "_._.._etc_passwd". An empty name becomes "list", so there is always
    // something to propose.
    for (const auto &[in, out] : cases) EXPECT_EQ(SafeFileBaseName(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

TEST(ListsModel, HealthLineShowsSendableAlwaysOthersAboveZeroInFixedOrder) {
    LanguageGuard en(1);
    TListHealth h;
    h.ByStatus[size_t(TContactStatus::csOK)] = 1000;
    h.ByStatus[size_t(TContactStatus::csPossibleTypo)] = 2;
    h.ByStatus[size_t(TContactStatus::csBounced)] = 3;
    h.ByStatus[size_t(TContactStatus::csUnsubscribed)] = 4;
    // Each entry keeps together (no blank or hyphen a line may break at):
    // the line wraps only between entries.
    const auto entry = [](const char *text) {
        return QString::fromUtf8(text).replace(u' ', QChar(0x00A0)).replace(u'-', QChar(0x2011));
    };
    const QString sep = QStringLiteral("&nbsp; · ");
    // The href of an entry is the number of its filter, so 3, 5 and 12 are the menu's
    // Unsubscribed, Bounced and Possible typo. Possible typos count as sendable: 1000 + 2 gives
    // 1,002, and the 2 appear again in their own entry. "Last sent" is plain text without a link.
    EXPECT_EQ(HealthLineHtml(h, QDateTime()),
              QStringList({"<a href=\"1\">" + entry("Can be sent to: 1,002") + "</a>",
                           "<a href=\"3\">" + entry("Unsubscribed: 4") + "</a>", "<a href=\"5\">" + entry("Bounced: 3") + "</a>",
                           "<a href=\"12\">" + entry("Possible typo: 2") + "</a>", entry("Last sent: Never"),
                           "<a href=\"check\">" + entry("Check addresses") + "</a>"})
                  .join(sep));
    EXPECT_TRUE(HealthLineHtml(TListHealth(), QDateTime()).startsWith("<a href=\"1\">" + entry("Can be sent to: 0")));

    // Only plain digits from 0 to 12 name a filter. "check" gives -2, the command instead of a
    // filter, and everything else gives -1. "+3" and " 3" must fail although QString::toInt would
    // read both as 3.
    const std::pair<const char *, int> targets[] = {{"0", 0},  {"12", 12}, {"7", 7},  {"check", -2}, {"13", -1},
                                                    {"-1", -1}, {"x", -1},  {"", -1}, {"+3", -1},    {" 3", -1}};
    for (const auto &[href, want] : targets) EXPECT_EQ(HealthLinkTarget(QString::fromUtf8(href)), want) << href;
}

class ListsModelDb : public ::testing::Test {
protected:
    void SetUp() override { data.OpenDatabase(); }
    test::TTestData data;
};

TEST_F(ListsModelDb, LoadClassifiesSuppressionAndFallsBackFromAForeignSegment) {
    const QString a = CreateContactList(QStringLiteral("A"), {QStringLiteral("Email"), QStringLiteral("City")});
    const QString b = CreateContactList(QStringLiteral("B"), {QStringLiteral("Email")});
    SetListEmailColumn(a, QStringLiteral("email"));
    InsertContact(a, {QStringLiteral("ann@example.com"), QStringLiteral("Berlin")});
    InsertContact(a, {QStringLiteral("bob@example.com"), QStringLiteral("Paris")});
    InsertContact(a, {QStringLiteral("cy@example.com"), QStringLiteral("Berlin")});
    AddSuppression({QStringLiteral("bob@example.com"), kReasonBounced, {}, kSourceManual, {}}, 0);

    TSegment seg;
    seg.ListID = a;
    seg.Name = QStringLiteral("Berliners");
    // The rule says "berlin" and the cells say "Berlin", so the comparison has to ignore case. Ann
    // and Cy match, Bob in Paris doesn't.
    seg.Rules = {{QStringLiteral("City"), TSegOp::soIs, QStringLiteral("berlin")}};
    SaveSegment(seg);
    TSegment other;
    other.ListID = b;
    other.Name = QStringLiteral("Other");
    SaveSegment(other);

    auto whole = LoadContactPage(a, 0);
    EXPECT_EQ(whole->EmailCol, 0); // found ignoring case
    EXPECT_EQ(whole->Status[1], TContactStatus::csBounced);
    EXPECT_EQ(whole->SegmentTotal(), 3);

    auto inSeg = LoadContactPage(a, seg.ID);
    EXPECT_EQ(inSeg->SegmentID, seg.ID);
    EXPECT_EQ(inSeg->SegmentTotal(), 2);
    const TFilterResult r = FilterContactRows(*inSeg, 0, QString());
    // With a segment the page still holds all three contacts, and Rows points into that whole
    // page: 0 and 2, not 0 and 1. Total counts the segment's members only.
    EXPECT_EQ(r.Rows, (std::vector<int>{0, 2}));
    EXPECT_EQ(r.Total, 2);

    // A segment that belongs to another list, or to none, falls back to the whole list, which is
    // segment 0. An unknown list gives an empty page that can still be dereferenced, not a null
    // pointer.
    EXPECT_EQ(LoadContactPage(a, other.ID)->SegmentID, 0);
    EXPECT_EQ(LoadContactPage(a, 999)->SegmentTotal(), 3);
    EXPECT_EQ(LoadContactPage(QStringLiteral("000FF"), 0)->Count(), 0);
}

TEST_F(ListsModelDb, HealthCacheSeesReasonChangesAndDomainAnswersWithEqualCounts) {
    const QString a = CreateContactList(QStringLiteral("A"), {QStringLiteral("email")});
    InsertContact(a, {QStringLiteral("ann@example.com")});
    InsertContact(a, {QStringLiteral("bob@other.org")});
    AddSuppression({QStringLiteral("ann@example.com"), kReasonBounced, {}, kSourceManual, {}}, 0);

    // The caller owns the cache and passes the same one to each snapshot, keyed by list ID. What
    // is tested below is whether a later snapshot notices that a kept entry is out of date.
    TListHealthCaches caches;
    TListsSnapshot s = LoadListsSnapshot(caches);
    ASSERT_TRUE(caches.contains(a));
    EXPECT_EQ(caches[a].Health.Count(TContactStatus::csBounced), 1);

    // The same number of entries, another reason: an opt-out replaces the bounce.
    AddSuppression({QStringLiteral("ann@example.com"), kReasonUnsubscribed, {}, kSourceManual, {}}, 0);
    // The count stays at 1 because the new reason replaces the old entry. A cache that compared
    // only the number of suppressed addresses would go on showing the bounce.
    ASSERT_EQ(GetSuppressionCount(), 1);
    s = LoadListsSnapshot(caches);
    EXPECT_EQ(caches[a].Health.Count(TContactStatus::csUnsubscribed), 1);
    EXPECT_EQ(caches[a].Health.Count(TContactStatus::csBounced), 0);

    SaveDomainMail(QStringLiteral("other.org"), false);
    s = LoadListsSnapshot(caches);
    EXPECT_EQ(caches[a].Health.Count(TContactStatus::csNoMailServer), 1);

    // A list that is gone leaves the cache.
    DeleteContactList(a);
    s = LoadListsSnapshot(caches);
    EXPECT_FALSE(caches.contains(a));
    EXPECT_TRUE(s.Lists.isEmpty());
}

TEST(ListsModel, AMoveKeepsTheRowsTheTargetAlreadyHoldsAndCsvLinesPadShortRows) {
    const TContactPage p = MakePage({{"ann@example.com", "a"}, {"BOB@example.com", "b"}, {"", "c"},
                                     {"Bob <bob@example.com>", "d"}, {"cy@example.com", "e"}});
    QList<int> leave, stay;
    SplitMoveIds(p, {1, 2, 3, 4}, {QStringLiteral("bob@example.com")}, leave, stay);
    // Contact 2 stays because the target already holds bob, compared ignoring case, and contact 4
    // stays because its display name is left out of the comparison. Contact 3 has no address to
    // collide with, so it leaves.
    EXPECT_EQ(leave, (QList<int>{1, 3}));
    EXPECT_EQ(stay, (QList<int>{2, 4}));
    leave.clear();
    stay.clear();
    // Within the move the first of two equal addresses leaves, the repeat stays.
    SplitMoveIds(p, {2, 4, 5}, {}, leave, stay);
    EXPECT_EQ(leave, (QList<int>{2, 5}));
    EXPECT_EQ(stay, (QList<int>{4}));

    const TContact shortRow{QString(), 1, {QStringLiteral("x@y.org")}};
    const TContact comma{QString(), 2, {QStringLiteral("z@y.org"), QStringLiteral("Smith, Jane")}};
    EXPECT_EQ(ContactsCsvLines({QStringLiteral("email"), QStringLiteral("name")}, {&shortRow, &comma}, QLatin1Char(',')),
              (QStringList{"email,name", "x@y.org,", "z@y.org,\"Smith, Jane\""}));

    // Imported cells that a spreadsheet would run as formulas are written
    // as text; signed numbers stay numbers. The heading is data too.
    const struct {
        const char *Cell, *Written;
    } cells[] = {
        {"=HYPERLINK(\"http://x.test\",\"win\")", "\"'=HYPERLINK(\"\"http://x.test\"\",\"\"win\"\")\""},
        {"+1+cmd|' /C calc'!A0", "'+1+cmd|' /C calc'!A0"},
        {"-2+3", "'-2+3"},
        {"@SUM(A1:A9)", "'@SUM(A1:A9)"},
        {"\tx", "'\tx"},
        {"-12", "-12"},
        {"+3.5", "+3.5"},
        {"-", "'-"},
        {"a=b", "a=b"},
    };
    for (const auto &c : cells) {
        const TContact row{QString(), 3, {QStringLiteral("q@y.org"), QString::fromUtf8(c.Cell)}};
        // The apostrophe is put in front first, and the result is then quoted as any CSV cell. The
        // first cell holds double quotes, so it is wrapped and its quotes doubled even though the
        // separator is ";". "-12" and "+3.5" are whole numbers and stay as they are; "-2+3" and a
        // lone "-" are not.
        EXPECT_EQ(ContactsCsvLines({QStringLiteral("email"), QStringLiteral("=name")}, {&row}, QLatin1Char(';')),
                  (QStringList{"email;'=name", QStringLiteral("q@y.org;") + QString::fromUtf8(c.Written)}))
            << c.Cell;
    }
}

TEST_F(ListsModelDb, TheMoveSplitAgreesWithWhatTheCopySkips) {
    const QString a = CreateContactList(QStringLiteral("A"), {QStringLiteral("email"), QStringLiteral("extra")});
    const QString b = CreateContactList(QStringLiteral("B"), {QStringLiteral("Email")});
    InsertContact(b, {QStringLiteral("bob@example.com")});
    QList<int> ids;
    for (const char *e : {"ann@example.com", "Bob@Example.com", "", "ann@example.com"})
        ids << InsertContact(a, {QString::fromUtf8(e), QStringLiteral("keep me")});
    auto page = LoadContactPage(a, 0);
    TContactList target;
    ASSERT_TRUE(GetContactList(b, target));
    QList<int> leave, stay;
    SplitMoveIds(*page, ids, GetListAddressSet(b, target.EmailAddrCol), leave, stay);
    int skipped = 0;
    // The split and the copy judge duplicates separately, so a move relies on them agreeing: a row
    // told to leave but skipped by the copy would end up in neither list. Here "ann" and the empty
    // row go, while "Bob" and the second "ann" stay, two each.
    const int copied = CopyContactsToList(a, ids, b, skipped, false);
    EXPECT_EQ(copied, leave.size());
    EXPECT_EQ(skipped, stay.size());
}
