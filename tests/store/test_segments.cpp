/*
 * Checks segments at three levels: the text form of rules, the matcher that decides whether a
 * contact row fits, and the rows kept in the database. Rules go from the helpers below into
 * SegRulesToText, a TSegmentMatcher or SaveSegment, and the tests compare what comes back. The
 * matcher tests pass rows and address sets by hand, so they need no database; only the
 * SegmentStore tests open one.
 */
#include "store/Segments.h"

#include "store/Campaigns.h"
#include "store/DbTurn.h"
#include "support/TestData.h"

#include <gtest/gtest.h>

using namespace qvnt;

namespace {

// The value can be left out for operators that need none, such as soEmpty. It is then a null
// QString, which compares equal to an empty one.
TSegRule Rule(const QString &field, TSegOp op, const QString &value = QString()) { return TSegRule{field, op, value}; }

// Segments made here share list 00002 unless a test changes ListID. ID is not set; the store tests
// read it after SaveSegment has filled it in.
TSegment Seg(bool matchAll, QList<TSegRule> rules) {
    TSegment s;
    s.ListID = QStringLiteral("00002");
    s.Name = QStringLiteral("S");
    s.MatchAll = matchAll;
    s.Rules = std::move(rules);
    return s;
}

// Cells belong to these names by position, so in the rows below City is cell 1 and Plan is cell 2.
const QStringList kCols = {QStringLiteral("Email"), QStringLiteral("City"), QStringLiteral("Plan")};

} // namespace

TEST(SegmentRules, TextRoundTripKeepsEveryRuleOnItsLine) {
    // Tabs and line breaks of any kind, in the field or the value, must not
    // split a rule: they come back as blanks and the rules after them stay.
    const QList<TSegRule> rules = {
        Rule(QStringLiteral("City"), TSegOp::soIs, QStringLiteral("Pa\tris\r\nNord")),
        Rule(QStringLiteral("No\rtes"), TSegOp::soContains, QStringLiteral("a\nb\rc")),
        Rule(QStringLiteral("Fi\neld"), TSegOp::soStartsWith, QStringLiteral("x")),
        Rule(QStringLiteral("@opened"), TSegOp::soWithinDays, QStringLiteral("30")),
        Rule(QStringLiteral(" Plan "), TSegOp::soEmpty, QString()),
    };
    const QString text = SegRulesToText(rules);
    EXPECT_TRUE(text.endsWith(QStringLiteral("\r\n")));
    // Five rules give five line ends. A sixth would mean that the break inside "Pa\tris\r\nNord"
    // was written out as it stood.
    EXPECT_EQ(text.count(QStringLiteral("\r\n")), 5);
    const QList<TSegRule> back = SegRulesFromText(text);
    ASSERT_EQ(back.size(), 5);
    // A \r\n pair turns into one blank, not two: "Pa\tris\r\nNord" gives "Pa ris Nord". Blanks
    // around a field are kept, so " Plan " comes back unchanged.
    const char *const fields[] = {"City", "No tes", "Fi eld", "@opened", " Plan "};
    const char *const values[] = {"Pa ris Nord", "a b c", "x", "30", ""};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(back[i].Field, QString::fromLatin1(fields[i]));
        EXPECT_EQ(back[i].Op, rules[i].Op);
        EXPECT_EQ(back[i].Value, QString::fromLatin1(values[i]));
    }
}

TEST(SegmentRules, ReadingSkipsBadLines) {
    // Seven lines, ended by \r\n, \n or \r alone, of which three are rules. The empty line, the
    // blank field, the unknown operator "equals" and "Solo", which has no operator, are dropped.
    // "IS" and " notempty " are read, because case and outer blanks of an operator don't count.
    const QString text = QStringLiteral("City\tIS\tParis\r\n"
                                        "\r\n"
                                        "  \tis\tx\n"
                                        "City\tequals\tx\r"
                                        "Solo\r\n"
                                        "Plan\t notempty \n"
                                        "A\tcontains\tv\textra");
    const QList<TSegRule> rules = SegRulesFromText(text);
    ASSERT_EQ(rules.size(), 3);
    EXPECT_EQ(rules[0].Op, TSegOp::soIs);
    EXPECT_EQ(rules[0].Value, QStringLiteral("Paris"));
    EXPECT_EQ(rules[1].Field, QStringLiteral("Plan"));
    EXPECT_EQ(rules[1].Op, TSegOp::soNotEmpty);
    // A line that stops after the operator is still a rule; its value is empty.
    EXPECT_EQ(rules[1].Value, QString());
    // Text after a third tab is ignored, so "extra" doesn't become part of the value.
    EXPECT_EQ(rules[2].Value, QStringLiteral("v"));
}

TEST(SegmentRules, OpsDaysAndReferences) {
    // Goes through the operators by number, from 0 to soNotWithinDays. One added after that would
    // not be tested until this bound is moved. The code is put in capitals to show that parsing
    // ignores case.
    for (int i = 0; i <= int(TSegOp::soNotWithinDays); ++i) {
        TSegOp op;
        ASSERT_TRUE(ParseSegOp(SegOpCode(TSegOp(i)).toUpper(), op));
        EXPECT_EQ(op, TSegOp(i));
    }
    TSegOp op;
    EXPECT_FALSE(ParseSegOp(QStringLiteral("between"), op));
    // Days() accepts blanks around the number but not other text: " 14 " is 14, while "2 weeks" is
    // 0 and not 2.
    EXPECT_EQ(Rule(QStringLiteral("@sent"), TSegOp::soWithinDays, QStringLiteral(" 14 ")).Days(), 14);
    EXPECT_EQ(Rule(QStringLiteral("@sent"), TSegOp::soWithinDays, QStringLiteral("2 weeks")).Days(), 0);
    EXPECT_TRUE(Rule(QStringLiteral("@x"), TSegOp::soIs).IsEngagement());
    // The @ must be the very first character. With a blank before it the field counts as a column
    // name.
    EXPECT_FALSE(Rule(QStringLiteral(" @x"), TSegOp::soIs).IsEngagement());

    EXPECT_EQ(SegmentRef(12), QStringLiteral("S:12"));
    EXPECT_EQ(SegmentRefID(QStringLiteral("S:12")), 12);
    // 0 stands for "no segment ID", which fits because saved segments have IDs above 0. The prefix
    // is a capital S, so "s:12" gives 0 as well.
    EXPECT_EQ(SegmentRefID(QStringLiteral("S:x")), 0);
    EXPECT_EQ(SegmentRefID(QStringLiteral("12")), 0);
    EXPECT_EQ(SegmentRefID(QStringLiteral("s:12")), 0);
    // The bare prefix already counts as a reference, so a true answer here does not promise that a
    // number follows.
    EXPECT_TRUE(IsSegmentRef(QStringLiteral("S:")));
    EXPECT_FALSE(IsSegmentRef(QStringLiteral("0000A")));
}

TEST(SegmentMatcher, ColumnRules) {
    // Value is the rule's text and Cell the contact's City. Outer blanks and case are ignored, so
    // " PARIS " is "Paris", but soIs compares the whole cell and "Paris 15" fails. An empty value
    // is contained in no cell, yet each cell starts with it. The two day operators both fail on a
    // column, so there soNotWithinDays is not the opposite of soWithinDays.
    const struct {
        TSegOp Op;
        const char *Value;
        const char *Cell;
        bool Holds;
    } cases[] = {
        {TSegOp::soIs, "Paris", "Paris", true},        {TSegOp::soIs, "Paris", " PARIS ", true},
        {TSegOp::soIs, " paris", "Paris 15", false},   {TSegOp::soIs, "", "", true},
        {TSegOp::soIsNot, "Paris", "Lyon", true},      {TSegOp::soIsNot, "Paris", "paris", false},
        {TSegOp::soContains, "ar", "PARIS", true},     {TSegOp::soContains, "", "Paris", false},
        {TSegOp::soNotContains, "", "Paris", true},    {TSegOp::soNotContains, "ly", "Lyon", false},
        {TSegOp::soStartsWith, "", "x", true},         {TSegOp::soStartsWith, "PA", "paris", true},
        {TSegOp::soStartsWith, "is", "paris", false},  {TSegOp::soEmpty, "x", "  ", true},
        {TSegOp::soNotEmpty, "", "\t", false},         {TSegOp::soNotEmpty, "", "a", true},
        {TSegOp::soWithinDays, "3", "3", false},       {TSegOp::soNotWithinDays, "3", "x", false},
        // Only A-Z fold: É and é stay different.
        {TSegOp::soIs, "ÉCOLE", "école", false},      {TSegOp::soIs, "École", "ÉCOLE", true},
    };
    for (const auto &c : cases) {
        // The rule says "city" and the column is "City": column names are found without regard to
        // case.
        TSegmentMatcher m(Seg(true, {Rule(QStringLiteral("city"), c.Op, QString::fromUtf8(c.Value))}), kCols);
        const QStringList row = {QStringLiteral("a@x.com"), QString::fromUtf8(c.Cell), QStringLiteral("gold")};
        // The cases share this one check, so the message has to name the operator, value and cell
        // that failed.
        EXPECT_EQ(m.Matches(row, QStringLiteral("a@x.com")), c.Holds) << SegOpCode(c.Op).toStdString() << " " << c.Value
                                                                          << " / " << c.Cell;
    }
}

TEST(SegmentMatcher, AllOrAnyMissingColumnsAndShortRows) {
    const QStringList row = {QStringLiteral("a@x.com"), QStringLiteral("Paris"), QStringLiteral("gold")};
    // A segment without rules takes in each contact in both modes, even in "any" mode, where no
    // rule is there to hold.
    EXPECT_TRUE(TSegmentMatcher(Seg(true, {}), kCols).Matches(row, QString()));
    EXPECT_TRUE(TSegmentMatcher(Seg(false, {}), kCols).Matches(row, QString()));
    // A column the list lacks reads as empty.
    EXPECT_TRUE(TSegmentMatcher(Seg(true, {Rule(QStringLiteral("Country"), TSegOp::soIsNot, QStringLiteral("x"))}), kCols)
                    .Matches(row, QString()));
    // The row has one cell and Plan would be the third. Cells past the end of a short row read as
    // empty.
    EXPECT_TRUE(TSegmentMatcher(Seg(true, {Rule(QStringLiteral("Plan"), TSegOp::soEmpty)}), kCols).Matches({QStringLiteral("a")}, QString()));

    // For Paris/gold the first rule holds and the second fails, so "all" says no and "any" says
    // yes. For Lyon/gold below both fail, and "any" says no too.
    const QList<TSegRule> two = {Rule(QStringLiteral("City"), TSegOp::soIs, QStringLiteral("Paris")),
                                 Rule(QStringLiteral("Plan"), TSegOp::soIs, QStringLiteral("silver"))};
    EXPECT_FALSE(TSegmentMatcher(Seg(true, two), kCols).Matches(row, QString()));
    EXPECT_TRUE(TSegmentMatcher(Seg(false, two), kCols).Matches(row, QString()));
    const QStringList other = {QStringLiteral("b@x.com"), QStringLiteral("Lyon"), QStringLiteral("gold")};
    EXPECT_FALSE(TSegmentMatcher(Seg(false, two), kCols).Matches(other, QString()));
}

TEST(SegmentMatcher, EngagementSetsAreFetchedOncePerKeyAndDays) {
    QStringList asked;
    // Notes each call as "key|days", so the tests see what was fetched, how often and in which
    // order. It holds a reference to asked, which must outlive the matchers that use it.
    const TEngagementLookup lookup = [&asked](const QString &key, int days) {
        asked << QStringLiteral("%1|%2").arg(key).arg(days);
        if (key == QLatin1String("@clicked")) return TAddressSet{QStringLiteral("bob@x.com")};
        return TAddressSet{QStringLiteral("ann@x.com"), QStringLiteral("bob@x.com")};
    };
    TSegmentMatcher m(Seg(true, {Rule(QStringLiteral("@Opened"), TSegOp::soWithinDays, QStringLiteral("30")),
                                 Rule(QStringLiteral("@clicked"), TSegOp::soNotWithinDays, QStringLiteral("7"))}),
                      kCols, lookup);
    // The row can be empty because engagement rules look up the address passed as the second
    // argument, not a cell.
    EXPECT_TRUE(m.Matches({}, QStringLiteral("ann@x.com")));   // opened, not clicked
    EXPECT_FALSE(m.Matches({}, QStringLiteral("bob@x.com")));  // opened and clicked
    EXPECT_FALSE(m.Matches({}, QStringLiteral("carl@x.com"))); // not opened
    EXPECT_FALSE(m.Matches({}, QString()));                    // an empty key is in no set
    // Four contacts were matched but each set was fetched once, on the first call; the matcher
    // then reused it. The key reaches the lookup in lower case, "@opened" for a rule on "@Opened".
    EXPECT_EQ(asked, (QStringList{QStringLiteral("@opened|30"), QStringLiteral("@clicked|7")}));

    // Evaluation stops at the first decisive rule, so later sets are not fetched.
    asked.clear();
    TSegmentMatcher first(Seg(true, {Rule(QStringLiteral("City"), TSegOp::soIs, QStringLiteral("Paris")),
                                     Rule(QStringLiteral("@sent"), TSegOp::soWithinDays, QStringLiteral("5"))}),
                          kCols, lookup);
    EXPECT_FALSE(first.Matches({QString(), QStringLiteral("Lyon")}, QStringLiteral("ann@x.com")));
    EXPECT_TRUE(asked.isEmpty());
    // In "any" mode the decisive rule is one that holds. City is "Paris", so the result is known
    // before @sent is looked at.
    TSegmentMatcher any(Seg(false, {Rule(QStringLiteral("City"), TSegOp::soNotEmpty),
                                    Rule(QStringLiteral("@sent"), TSegOp::soWithinDays, QStringLiteral("5"))}),
                        kCols, lookup);
    EXPECT_TRUE(any.Matches({QString(), QStringLiteral("Paris")}, QStringLiteral("x@y.com")));
    EXPECT_TRUE(asked.isEmpty());

    // Without a lookup "within" never holds and "notwithin" always does; an
    // engagement rule with a column op never holds.
    const QStringList row = {QStringLiteral("ann@x.com")};
    EXPECT_FALSE(TSegmentMatcher(Seg(true, {Rule(QStringLiteral("@opened"), TSegOp::soWithinDays, QStringLiteral("30"))}), kCols)
                     .Matches(row, QStringLiteral("ann@x.com")));
    EXPECT_TRUE(TSegmentMatcher(Seg(true, {Rule(QStringLiteral("@opened"), TSegOp::soNotWithinDays, QStringLiteral("30"))}), kCols)
                    .Matches(row, QStringLiteral("ann@x.com")));
    // The address equals the rule's value, which shows that soIs on an engagement field does not
    // compare the address either.
    EXPECT_FALSE(TSegmentMatcher(Seg(true, {Rule(QStringLiteral("@clicked"), TSegOp::soIs, QStringLiteral("ann@x.com"))}),
                                 kCols, lookup)
                     .Matches(row, QStringLiteral("ann@x.com")));
}

// GoogleTest builds a new fixture for each test, so each has its own FData and opens the database
// in SetUp before its body runs.
class SegmentStore : public ::testing::Test {
protected:
    void SetUp() override { FData.OpenDatabase(); }
    // Targets can mix plain list IDs with segment references, as both are strings in
    // ContactListIDs. The result is the new campaign's ID.
    static int Campaign(const QString &name, const QStringList &targets) {
        TCampaign c;
        c.CampaignName = name;
        c.ContactListIDs = targets;
        return InsertCampaign(c);
    }
    // Reads the campaign back from the store. EXPECT is used because ASSERT can only stand in a
    // function that returns void; if the campaign is missing the test fails but runs on.
    static QStringList Targets(int campaignId) {
        TCampaign c;
        EXPECT_TRUE(GetCampaign(campaignId, c));
        return c.ContactListIDs;
    }
    test::TTestData FData;
};

TEST_F(SegmentStore, SaveUpdateReadAndOrder) {
    TSegment s = Seg(false, {Rule(QStringLiteral("City"), TSegOp::soIs, QStringLiteral("Paris\tNord"))});
    s.Name = QStringLiteral("Paris");
    // The first save gives s its ID. The second save, with that ID set, changes the same segment
    // instead of adding one.
    SaveSegment(s);
    ASSERT_GT(s.ID, 0);
    const int id = s.ID;
    s.Name = QStringLiteral("Beta");
    s.MatchAll = true;
    s.ListID = QStringLiteral("0000F"); // the list of a saved segment never changes
    SaveSegment(s);
    EXPECT_EQ(s.ID, id);

    TSegment b = Seg(true, {});
    b.Name = QStringLiteral("Alpha");
    SaveSegment(b);
    TSegment other = Seg(true, {});
    other.ListID = QStringLiteral("00003");
    SaveSegment(other);

    // Alpha was saved last but comes first, as the list is sorted by name. The segment in list
    // 00003 must not appear.
    const QList<TSegment> list = GetListSegments(QStringLiteral("00002"));
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].Name, QStringLiteral("Alpha"));
    EXPECT_EQ(list[1].ID, id);
    EXPECT_TRUE(list[1].MatchAll);
    EXPECT_EQ(list[1].ListID, QStringLiteral("00002"));
    ASSERT_EQ(list[1].Rules.size(), 1);
    // The tab in "Paris\tNord" is stored as a blank, the same change the text form makes.
    EXPECT_EQ(list[1].Rules[0].Value, QStringLiteral("Paris Nord"));

    TSegment got;
    EXPECT_TRUE(GetSegment(id, got));
    EXPECT_EQ(got.Name, QStringLiteral("Beta"));
    // got still holds Beta from the read before. A failed read has to clear it, so that no caller
    // goes on with old data.
    EXPECT_FALSE(GetSegment(9999, got));
    EXPECT_EQ(got.ID, 0);
    EXPECT_TRUE(got.Name.isEmpty());
}

TEST_F(SegmentStore, DeleteRemovesCampaignTargetsOnly) {
    TSegment s = Seg(true, {});
    SaveSegment(s);
    // Both segments are named S and are in the same list, so only their IDs tell them apart.
    TSegment keep = Seg(true, {});
    SaveSegment(keep);
    const int a = Campaign(QStringLiteral("A"), {SegmentRef(s.ID), QStringLiteral("00003")});
    const int b = Campaign(QStringLiteral("B"), {SegmentRef(keep.ID)});
    DeleteSegment(s.ID);
    TSegment got;
    EXPECT_FALSE(GetSegment(s.ID, got));
    // Campaign A loses the deleted segment's reference and keeps its plain list. B, aimed at the
    // other segment, is unchanged.
    EXPECT_EQ(Targets(a), QStringList{QStringLiteral("00003")});
    EXPECT_EQ(Targets(b), QStringList{SegmentRef(keep.ID)});
}
