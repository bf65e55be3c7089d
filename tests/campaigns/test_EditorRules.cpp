// The editor toolbar's rules and the picture and merge-field helpers.
#include "campaigns/EditorRules.h"

#include "store/ContactLists.h"

#include <gtest/gtest.h>

using namespace qvnt;

// A chain runs from the innermost element out to body. A list inside a table cell sets both flags,
// and h6 counts as no header level here, the same as plain text.
TEST(EditorRules, CaretChainDrivesTheToolbar) {
    const struct {
        QStringList Chain;
        int Header;
        bool List, Table;
    } cases[] = {
        {{}, 0, false, false},
        {{"h2", "body"}, 2, false, false},
        {{"h6", "body"}, 0, false, false},
        {{"li", "ol", "body"}, 0, true, false},
        {{"p", "td", "tr", "tbody", "table", "body"}, 0, false, true},
        {{"li", "ul", "td", "tr", "tbody", "table", "body"}, 0, true, true},
        {{"div", "body"}, 0, false, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(HeaderLevel(c.Chain), c.Header) << c.Chain.join(',').toStdString();
        EXPECT_EQ(InsideList(c.Chain), c.List) << c.Chain.join(',').toStdString();
        EXPECT_EQ(InsideTable(c.Chain), c.Table) << c.Chain.join(',').toStdString();
    }
    EXPECT_EQ(ListStyleValue(1), "lower-alpha");
    EXPECT_EQ(ListStyleValue(8), "none");
    // One past the last style: an index out of range gives an empty value, which differs from the
    // real choice "none".
    EXPECT_EQ(ListStyleValue(9), "");
}

TEST(EditorRules, PictureSources) {
    const struct {
        QString File, Url, Source;
    } cases[] = {
        {"C:\\Pictures\\logo.png", "", "file://C:/Pictures/logo.png"},
        {"/home/u/logo.png", "", "file:///home/u/logo.png"},
        {"FILE:///x.png", "ignored", "FILE:///x.png"},
        {"", "HTTPS://x", "HTTPS://x"},
        {"", "http://a/b.png", "http://a/b.png"},
        {"", "x.com/a.png", "http://x.com/a.png"},
    };
    for (const auto &c : cases) EXPECT_EQ(PictureSource(c.File, c.Url), c.Source);
    // Blanks and tabs count as empty; one filled field of the two is enough.
    EXPECT_FALSE(PictureDialogComplete("  ", "\t"));
    EXPECT_TRUE(PictureDialogComplete("", "x"));
}

TEST(EditorRules, PictureFloat) {
    EXPECT_EQ(PictureFloat("width: 10px; float:Left"), "left");
    EXPECT_EQ(PictureFloat("float: right !important;"), "right");
    EXPECT_EQ(PictureFloat("float: none"), "");
    // The property name must match as a whole, so a name that merely ends in "float" sets nothing.
    EXPECT_EQ(PictureFloat("border-float: left"), "");
    EXPECT_EQ(StyleWithFloat("", "left"), "float: left;");
    // The old float is taken out wherever it stands, the other declarations keep their order, and
    // the new one goes last.
    EXPECT_EQ(StyleWithFloat("width: 10px; float: right; border: 0", "left"), "width: 10px; border: 0; float: left;");
    // An empty side writes "float: none" instead of just dropping the declaration.
    EXPECT_EQ(StyleWithFloat("float:left", ""), "float: none;");
}

// "Email" in A and "email" in B become one row with A's spelling and both list names. Rows come
// sorted by name, the blank column is skipped, and a list without columns adds nothing.
TEST(EditorRules, MergeFieldChoicesKeepFirstSpellingAndListNames) {
    TContactList a, b, c;
    a.ListName = "A";
    a.ListColsSL = {"Email", "First", " "};
    b.ListName = "B";
    b.ListColsSL = {"email", "City"};
    c.ListName = "C";
    const QList<TMergeFieldChoice> rows = MergeFieldChoices({a, b, c});
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].Name, "City");
    EXPECT_EQ(rows[0].Lists, "B");
    EXPECT_EQ(rows[1].Name, "Email");
    EXPECT_EQ(rows[1].Lists, "A, B");
    EXPECT_EQ(rows[2].Name, "First");
    EXPECT_TRUE(MergeFieldChoices({c}).isEmpty());
    EXPECT_EQ(MergeFieldHtml("First Name"), "{{First Name}}");
    EXPECT_EQ(MergeFieldHtml("a<b"), "{{a&lt;b}}");
}

TEST(EditorRules, TablePieces) {
    const QString t = TableHtml(2, 3);
    EXPECT_EQ(t.count("<tr>"), 2);
    EXPECT_EQ(t.count("<td>&nbsp;</td>"), 6);
    // Sizes are clamped: 0 rows become 1 and 99 columns become kTableGridMax, which leaves 1 *
    // kTableGridMax cells.
    EXPECT_EQ(TableHtml(0, 99).count("<td>"), kTableGridMax);
}

// Words are found as the text reads: blanks, no-break spaces and line breaks
// of the source alike, case aside; from a position on, then from the start.
TEST(EditorRules, FindShownWordsMatchesTheTextAsItReads) {
    const QString nb(QChar(0x00A0));
    // Positions for the table below: the no-break space is at 5, "tea" at 13 to 16, "cakes" ends
    // at 27 before its full stop, and "Tea" starts at 29. End is one past the last character, and
    // the run of blanks in the source counts in the positions though it matches a single blank.
    const QString text = "Save " + nb + "20% on tea\n   & cakes. Tea time!";
    struct TCase {
        QString Words;
        int From;
        int Start, End; // -1: not found
    } cases[] = {
        {"save 20% on TEA & cakes", 0, 0, 27},
        {"  tea   & cakes  ", 0, 13, 27},
        {"tea", 0, 13, 16},
        {"tea", 14, 29, 32},     // the next one after the caret
        {"tea", 30, 13, 16},     // none after it: from the start
        {"Tea time!", 0, 29, 38},
        {"coffee", 0, -1, -1},
        {"   ", 0, -1, -1},
        {"cakes. Tea time! more", 0, -1, -1},
    };
    for (const TCase &c : cases) {
        int start = -1, end = -1;
        const bool found = FindShownWords(text, c.Words, c.From, start, end);
        // A start of -1 in the table stands for a miss, so start and end are compared for hits
        // alone.
        EXPECT_EQ(found, c.Start >= 0) << c.Words.toStdString();
        if (!found) continue;
        EXPECT_EQ(start, c.Start) << c.Words.toStdString();
        EXPECT_EQ(end, c.End) << c.Words.toStdString();
    }
}
