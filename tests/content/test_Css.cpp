/*
 * Covers the CSS side of mail preparation: selectors, declarations and whole style sheets. The
 * tests build on each other, first parsing a selector and its specificity, then matching it
 * against a parsed HTML tree, then splitting a sheet into rules to inline and blocks to keep.
 * Selectors outside the supported subset are refused by the parser, and the sheet test shows that
 * these are kept as text and not lost.
 */
#include "content/Css.h"

#include <gtest/gtest.h>

#include "HtmlTestUtil.h"

using namespace qvnt;

namespace {
// Gives the first node with that id, or null. The tree owns the node, so the pointer is good only
// while the tree lives.
const THtmlNode *ById(const THtmlTree &t, const QString &id)
{
    for (const auto &n : t.Nodes)
        if (n->Id == id) return n.get();
    return nullptr;
}
} // namespace

TEST(Css, SelectorsAcceptTheSubsetWithTheirSpecificity)
{
    // An id weighs 10000, a class or attribute test 100 and an element name 1; "*" adds nothing.
    // So td.x > a[href^=...] has two elements, a class and an attribute: 2 + 200 = 202.
    struct Case {
        const char *sel;
        int spec; // -1: rejected
    } cases[] = {
        {"td.x > a[href^=\"https:\"]", 202}, {"#id .c", 10100}, {"*", 0}, {"*.c", 100}, {"*div", -1},
        {"a:hover", -1}, {"p::before", -1}, {"a, b", -1}, {"> p", -1}, {"p >", -1}, {"p > > a", -1},
        {"[ lang |= en ]", 100}, {"[x=]", -1}, {"[x='unclosed]", -1}, {"svg|a", -1}, {".a\\:b", -1},
        {"div p + span ~ em", 4}, {"#a#b", 20000}, {"", -1}, {"#", -1},
    };
    for (const Case &c : cases) {
        TSelector s;
        const bool ok = ParseSelector(QString::fromUtf8(c.sel), s);
        EXPECT_EQ(ok ? s.Specificity : -1, c.spec) << c.sel;
    }
    TSelector s;
    ASSERT_TRUE(ParseSelector(QStringLiteral("td.x > a[href^=https]"), s));
    ASSERT_EQ(s.Parts.size(), 2u);
    // Joins[i] is the combinator in front of Parts[i], so index 1 is the ">" before the link.
    EXPECT_EQ(s.Joins[1], TCombinator::cbChild);
    EXPECT_EQ(s.Parts[1].Tests[0].Op, TAttrOp::aoPrefix);
}

TEST(Css, MatchingWalksRightToLeftWithBacktracking)
{
    // Text stands between p2 and p3, and a comment before the span. Sibling combinators have to
    // look past both, as only elements count.
    const QString html = QStringLiteral(
        "<div class='a'><section class='b'><div class='b' id=x1><p id=p1>t</p></div></section></div>"
        "<p id=p2>one</p>text<p id=p3 class='a b'>two</p><!-- c --><span id=s1 lang=en-GB></span>"
        "<em class=ab id=e1></em>");
    THtmlTree t(html);
    t.Parse();
    // Ids and class values compare with case, so "#P1" misses p1. "* p" misses p2 because the root
    // of the tree is no element that "*" could match.
    struct Case {
        const char *sel, *id;
        bool match;
    } cases[] = {
        {".a > .b p", "p1", true},     // the nearest .b is not a child of .a; a further one is
        {".a > .b > p", "p1", false},  {"div p", "p1", true},    {"section > p", "p1", false},
        {"p + p", "p3", true},         {"p + p", "p2", false},   {"div ~ span", "s1", true},
        {"div + p", "p2", true},       {"[class~=b]", "p3", true}, {"[class~=b]", "e1", false},
        {"[lang|=en]", "s1", true},    {"[lang|=e]", "s1", false}, {"[class*=b]", "e1", true},
        {"[class$=b]", "p3", true},    {"[class=A]", "e1", false}, {"#P1", "p1", false},
        {"* p", "p1", true},           {"* p", "p2", false},
    };
    for (const Case &c : cases) {
        TSelector s;
        ASSERT_TRUE(ParseSelector(QString::fromUtf8(c.sel), s)) << c.sel;
        const THtmlNode *n = ById(t, QString::fromUtf8(c.id));
        ASSERT_NE(n, nullptr) << c.id;
        EXPECT_EQ(MatchSelector(s, *n), c.match) << c.sel << " on " << c.id;
    }
}

TEST(Css, DeepTreesMatchWithoutExponentialBacktracking)
{
    // No p exists, so every attempt fails at the last step. Trying each choice of ancestors for
    // the five div parts over 3000 levels would practically never end.
    QString html;
    for (int i = 0; i < 3000; ++i) html += QStringLiteral("<div>");
    THtmlTree t(html);
    t.Parse();
    TSelector s;
    ASSERT_TRUE(ParseSelector(QStringLiteral("p div div div div div"), s));
    // One matcher serves the whole tree, sized by its node count, instead of a fresh match for
    // each node.
    TSelectorMatcher m(s, int(t.Nodes.size()));
    int hits = 0;
    for (const auto &n : t.Nodes) hits += m.Matches(*n);
    EXPECT_EQ(hits, 0);
}

TEST(Css, DeclarationsSplitOutsideQuotesAndBrackets)
{
    const auto d = ParseDeclarations(QStringLiteral(
        " Color : Red ;background:url(\"a;b.png\");nocolon; font-family:\"A B\", x !IMPORTANT;:x;y:;"));
    // Three of six pieces survive: "nocolon" has no colon, ":x" no property and "y:" no value. The
    // semicolon inside url("a;b.png") does not split.
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[0].Prop, "color");
    EXPECT_EQ(d[0].Value, "Red");
    EXPECT_EQ(d[1].Value, "url(\"a;b.png\")");
    EXPECT_TRUE(d[2].Important);
    EXPECT_EQ(d[2].Value, "\"A B\", x");
    // Double quotes become entities so the text fits in a style attribute; the flag decides
    // whether !important is written.
    EXPECT_EQ(DeclText(d[2], true), "font-family: &quot;A B&quot;, x !important");
    EXPECT_EQ(DeclText(d[2], false), "font-family: &quot;A B&quot;, x");
    EXPECT_EQ(SplitCssList(QStringLiteral("a,(b,c),'d,e',"), u','),
              QStringList({"a", "(b,c)", "'d,e'", ""}));
    // A comment vanishes without a gap, while the markers <!-- and --> turn into blanks and their
    // content stays. An unclosed comment runs to the end.
    EXPECT_EQ(StripCssComments(QStringLiteral("a/* x */b<!--c-->d/* open")), "ab c d");
}

TEST(Css, StyleSheetsSplitIntoRulesAndKeptBlocks)
{
    std::vector<TRule> rules;
    // The counter goes in and out, so several sheets can share one numbering. Three rules take 5,
    // 6 and 7 and leave it at 8.
    int order = 5;
    TMailPrepStats st;
    const auto items = ParseStyleSheet(QStringLiteral(
        "@charset \"utf-8\"; @import url(x.css);\n"
        "p{} q{word} a, a:hover { color: red } "
        "@media (max-width:600px){ .x{ color:blue } .y{a:b} }\n"
        "@font-face{font-family:F;src:url(f.woff)} h1 {margin:0}"
        "@page :first { margin: 1in; } em { open: end"), rules, order, st);
    EXPECT_EQ(st.LinkedSheets, 1);
    // The rule with no declarations and the one with no valid ones leave no item, nor do @charset
    // and @import.
    ASSERT_EQ(items.size(), 6u);
    // The list "a, a:hover" is divided: "a" becomes rule 0 and the refused a:hover is kept with
    // the same body.
    EXPECT_EQ(items[0].KeepSels, QStringList({"a:hover"}));
    EXPECT_EQ(items[0].RuleIdx, std::vector<int>({0}));
    EXPECT_EQ(items[0].Body, "color: red");
    EXPECT_EQ(items[1].Raw, "@media (max-width:600px){ .x{ color:blue } .y{a:b} }");
    EXPECT_TRUE(items[2].Raw.startsWith("@font-face{"));
    EXPECT_EQ(items[3].RuleIdx, std::vector<int>({1}));
    EXPECT_EQ(items[4].Raw, "@page :first { margin: 1in; }");
    EXPECT_EQ(rules.size(), 3u);
    EXPECT_EQ(rules[0].Order, 5);
    EXPECT_EQ(rules[1].Order, 6);
    // The last rule lacks its closing brace and still counts, ended by the end of the sheet.
    EXPECT_EQ(rules[2].SelText, "em");
    EXPECT_EQ(order, 8);
}
