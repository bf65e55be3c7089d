/*
 * Checks how THtmlTree turns markup into a flat list of nodes that carry parent and
 * previous-sibling links and positions in the source. Positions count from 1 and ends are
 * exclusive, so QString::mid takes a start minus one, and size + 1 stands for the end of the text.
 * A tree is built over a string, told if wanted to add implied elements, then parsed, and only
 * then read. Shape flattens the result for the table-driven cases; the later tests read single
 * fields, feed broken and very deep input, and check position rules on random mutations.
 */
#include "content/HtmlTree.h"

#include <gtest/gtest.h>

#include "HtmlTestUtil.h"

#include <random>

using namespace qvnt;

namespace {

// "tag(parent<prev)" per node, with "~" for an element that was never
// opened or closed and "@" for one closed at the end of the text.
// Virtual nodes (implied by the tree) are written in capitals.
std::string Shape(const QString &html, bool implied = false)
{
    THtmlTree t(html);
    // Has to come before Parse, which fills Nodes.
    if (implied) t.ImplyOmittedElements();
    t.Parse();
    std::string out;
    for (const auto &n : t.Nodes) {
        if (!out.empty()) out += ' ';
        // A missing parent or sibling gives an empty name, so a lone top-level p prints as "p(<)".
        auto name = [](const THtmlNode *x) {
            return !x ? std::string() : x->Virtual ? x->Tag.toUpper().toStdString() : x->Tag.toStdString();
        };
        out += name(n.get()) + "(" + name(n->Parent) + "<" + name(n->PrevSibling) + ")";
        if (n->Virtual) continue;
        // Zero means nothing was ever closed, as for br. An element ended by another tag, like the
        // p in "<p>a<div>b</div>", gets neither mark.
        if (n->CloseStart == 0) out += "~";
        else if (n->CloseStart == html.size() + 1) out += "@";
    }
    return out;
}

} // namespace

// As in a browser: a head left open ends at the body's first element, and
// on request the elements the tree builder implies are there for selectors.
TEST(HtmlTree, ImpliedElementsAreTheBrowsers)
{
    struct Case {
        const char *html;
        bool implied;
        // Two rows in a bare table share one TBODY, so the second tr follows the first. A cell
        // written after a closed tbody gets a new TBODY and TR.
        const char *shape;
    } cases[] = {
        {"<html><head><title>t</title><style>p{}</style><body><p>x</p>", false,
         "html(<)@ head(html<) title(head<) style(head<title) body(html<head)@ p(body<)"},
        {"<head><meta charset=utf-8><table><tr><td>x", false, "head(<) meta(head<)~ table(<head)@ tr(table<)@ td(tr<)@"},
        {"<table><tr><td>a</td></tr><tr><td>b</td></tr></table>", true,
         "HTML(<) BODY(HTML<) table(BODY<) TBODY(table<) tr(TBODY<) td(tr<) tr(TBODY<tr) td(tr<)"},
        {"<table><tbody><tr><td>a</td></tr></tbody><td>b</table>", true,
         "HTML(<) BODY(HTML<) table(BODY<) tbody(table<) tr(tbody<) td(tr<) TBODY(table<tbody) TR(TBODY<) td(TR<)"},
        {"<style>a{}</style><p>x", true, "HTML(<) HEAD(HTML<) style(HEAD<) BODY(HTML<HEAD) p(BODY<)@"},
        {"<html><body><table><tr><td>x", false, "html(<)@ body(html<)@ table(body<)@ tr(table<)@ td(tr<)@"},
    };
    for (const Case &c : cases) EXPECT_EQ(Shape(QString::fromUtf8(c.html), c.implied), c.shape) << c.html;
    THtmlTree t(QStringLiteral("<head><style>p{}</style><p>x"));
    t.Parse();
    // Nodes are in source order: head, style, p. The p ends the open head, so it counts as outside
    // although no end tag was read.
    EXPECT_TRUE(t.Nodes[1]->InHead);
    EXPECT_FALSE(t.Nodes[2]->InHead);
}

TEST(HtmlTree, ShapeFollowsTheFixedRules)
{
    // A div closes a p that holds it directly, which makes them siblings; with a span in between,
    // nothing closes and the div nests in the span. A stray end tag adds no node and leaves the
    // open elements alone.
    struct Case {
        const char *html, *shape;
    } cases[] = {
        {"<br><br/><img src=x>", "br(<)~ br(<br)~ img(<br)~"},
        {"<div/><p>x</p>", "div(<)~ p(<div)"},
        {"<p>a<div>b</div>", "p(<) div(<p)"},
        {"<p><span>a<div>b</div></span></p>", "p(<) span(p<) div(span<)"},
        {"<ul><li>a<ul><li>b</ul><li>c</ul>", "ul(<) li(ul<) ul(li<) li(ul<) li(ul<li)"},
        {"<table><tr><td>a<td>b<tr><td>c</table>",
         "table(<) tr(table<) td(tr<) td(tr<td) tr(table<tr) td(tr<)"},
        {"<div></span></br>x</div>", "div(<)"},
        {"<b><i>x</b>y", "b(<) i(b<)"},
        {"<select><option>a<option>b</select>", "select(<) option(select<) option(select<option)"},
        {"<!--[if mso]><table><tr><td><![endif]--><p>x</p>", "p(<)"},
        {"<p>1 < 2 and 3 <4</p>", "p(<)"},
        {"<DIV CLASS='A B'><Span>", "div(<)@ span(div<)@"},
        {"<head><title>t</title><meta charset=x></head><body><p>", "head(<) title(head<) meta(head<title)~ body(<head)@ p(body<)@"},
    };
    for (const Case &c : cases) EXPECT_EQ(Shape(QString::fromUtf8(c.html)), c.shape) << c.html;
}

TEST(HtmlTree, PositionsCountUtf16UnitsAndSpansIncludeLeadingSpace)
{
    // U+1F600 is two UTF-16 units; CR LF two more.
    const QString src = QString::fromUtf8("\xF0\x9F\x98\x80\r\n<a  href=\"x>y\" data-x=1/>t</a>");
    THtmlTree t(src);
    t.Parse();
    ASSERT_EQ(t.Nodes.size(), 1u);
    const THtmlNode &a = *t.Nodes[0];
    // Two units of emoji plus CR LF put "<" at index 4, so position 5; the name "a" is at 6 and
    // NameEnd is one past it.
    EXPECT_EQ(a.TagStart, 5);
    EXPECT_EQ(a.NameEnd, 7);
    ASSERT_EQ(a.Attrs.size(), 2u);
    EXPECT_EQ(a.Attrs[0].Value, "x>y");
    // The span takes in both blanks before the name, so cutting it out leaves no gap in the tag.
    EXPECT_EQ(src.mid(a.Attrs[0].SpanStart - 1, a.Attrs[0].SpanEnd - a.Attrs[0].SpanStart), "  href=\"x>y\"");
    // an unquoted value keeps the slash, so the tag is not self-closing
    EXPECT_EQ(a.Attrs[1].Value, "1/");
    EXPECT_EQ(src.mid(a.CloseStart - 1, a.CloseEnd - a.CloseStart), "</a>");
    EXPECT_EQ(src.mid(a.TagEnd - 1, 1), "t");
}

TEST(HtmlTree, AttributesKeepCaseAndReferencesAndRepeat)
{
    THtmlTree t(QStringLiteral("<A HREF='?a=1&amp;b=2' onClick=x ONCLICK=y class=\" one\ttwo \">"));
    t.Parse();
    const THtmlNode &a = *t.Nodes[0];
    EXPECT_EQ(a.Tag, "a");
    // Names are lowered but values stay as written: "&amp;" is not decoded here, so a caller that
    // needs the real text must decode it.
    EXPECT_EQ(a.AttrValue("href"), "?a=1&amp;b=2");
    ASSERT_EQ(a.Attrs.size(), 4u);
    // Both spellings are kept as separate entries, so code that strips handlers has to visit every
    // attribute, not just the first match.
    EXPECT_EQ(a.Attrs[1].Name, "onclick");
    EXPECT_EQ(a.Attrs[2].Name, "onclick");
    EXPECT_EQ(a.Classes, QStringList({"one", "two"}));
    EXPECT_EQ(a.AttrIndex("missing"), -1);
}

TEST(HtmlTree, RawTextRunsToItsOwnEndTag)
{
    // "</b" and "</scripts>" do not end the script: the whole name must match, in any case, and a
    // blank may follow it.
    const QString src = QStringLiteral("<script>if(a</b) x='</scripts>';</SCRIPT ><p>after");
    THtmlTree t(src);
    t.Parse();
    ASSERT_EQ(t.Nodes.size(), 2u);
    const THtmlNode &s = *t.Nodes[0];
    EXPECT_EQ(src.mid(s.ContentStart - 1, s.ContentEnd - s.ContentStart), "if(a</b) x='</scripts>';");
    EXPECT_EQ(src.mid(s.CloseStart - 1, s.CloseEnd - s.CloseStart), "</SCRIPT >");
    EXPECT_EQ(t.Nodes[1]->Tag, "p");

    THtmlTree open(QStringLiteral("<style>p{}<p>x"));
    open.Parse();
    ASSERT_EQ(open.Nodes.size(), 1u);
    // The text has 14 characters, so the content runs to 15. CloseEnd stays 0, unlike an ordinary
    // element left open, which gets size + 1.
    EXPECT_EQ(open.Nodes[0]->ContentEnd, 15);
    EXPECT_EQ(open.Nodes[0]->CloseEnd, 0);
}

TEST(HtmlTree, UnterminatedConstructsStopQuietlyKeepingEarlierNodes)
{
    // Each tail breaks off before its construct is complete, so it must add no third node, and div
    // still closes at the end of the text.
    for (const char *tail : {"<!-- never closed <b>", "<!DOCTYPE", "</div", "<b class='x>", "<b x", "<b =\"v\""}) {
        const QString src = QStringLiteral("<div><p>x") + QString::fromUtf8(tail);
        THtmlTree t(src);
        t.Parse();
        ASSERT_EQ(t.Nodes.size(), 2u) << tail;
        EXPECT_EQ(t.Nodes[0]->CloseStart, src.size() + 1) << tail;
        EXPECT_EQ(t.Nodes[0]->CloseEnd, src.size() + 1) << tail;
    }
    // "=" where a name should start is read and dropped; the tag keeps its end.
    THtmlTree eq(QStringLiteral("<b =\"v\" id=k>x</b><i>"));
    eq.Parse();
    ASSERT_EQ(eq.Nodes.size(), 2u);
    EXPECT_EQ(eq.Nodes[0]->Id, "k");
    EXPECT_EQ(eq.Nodes[0]->Attrs.size(), 1u);
}

TEST(HtmlTree, HostileInputStaysLinearAndSafe)
{
    // 100,000 levels, then stray end tags and implied closes that each
    // would have to search the whole stack without the per-tag indexes.
    QString deep = QStringLiteral("<td><table>");
    for (int i = 0; i < 100000; ++i) deep += QStringLiteral("<div>");
    for (int i = 0; i < 50000; ++i) deep += QStringLiteral("</span><td></td><li>");
    THtmlTree t(deep);
    t.Parse();
    // td and table, then 100,000 divs, then a td and a li from each of the 50,000 rounds; the
    // stray "</span>" adds nothing.
    EXPECT_EQ(t.Nodes.size(), 2u + 100000u + 100000u);
    EXPECT_EQ(t.Nodes[50000]->Parent, t.Nodes[49999].get());

    QString junk = QStringLiteral("<p>");
    junk += QChar(0);
    // The length 8 is needed because the literal holds a NUL, where fromUtf8 would otherwise stop.
    junk += QString::fromUtf8("\xFF\xFE<\x01<b\x00>", 8) + QChar(0xD800) + QStringLiteral("<i>");
    THtmlTree j(junk);
    j.Parse();
    EXPECT_GE(j.Nodes.size(), 1u);
}

TEST(HtmlTree, RandomMutationsKeepTheInvariants)
{
    const std::string seed =
        "<html><head><style>p{color:red}</style></head><body><table><tr><td class=a>x<td>y</tr></table>"
        "<p>t<!-- c --><a href='h'>l</a><br/><script>s</script><ul><li>1<li>2</ul></body></html>";
    const std::string alphabet = "<>/=\"' !-abcdeiprstlu\n";
    // A fixed seed makes each run try the same 2000 inputs; a failure prints the mutated text.
    std::mt19937 rng(12345);
    for (int round = 0; round < 2000; ++round) {
        std::string s = seed;
        const int edits = 1 + int(rng() % 8);
        for (int e = 0; e < edits; ++e) {
            const size_t at = rng() % (s.size() + 1);
            // When at equals the size there is nothing to erase, so the edit becomes an append.
            if (rng() % 2 && at < s.size()) s.erase(at, 1 + rng() % 5);
            else s.insert(at, 1, alphabet[rng() % alphabet.size()]);
        }
        const QString src = QString::fromStdString(s);
        THtmlTree t(src);
        t.Parse();
        const int limit = int(src.size()) + 1;
        for (const auto &n : t.Nodes) {
            ASSERT_GE(n->TagStart, 1) << s;
            ASSERT_LT(n->TagStart, n->TagEnd) << s;
            ASSERT_LE(n->TagEnd, limit) << s;
            ASSERT_LE(n->CloseEnd, limit) << s;
            // Zero means never closed, so it is exempt from the order check.
            if (n->CloseStart) {
                ASSERT_GE(n->CloseStart, n->TagEnd) << s;
            }
            for (const auto &a : n->Attrs) ASSERT_TRUE(a.SpanStart < a.SpanEnd && a.SpanEnd <= n->TagEnd) << s;
            if (n->Parent) {
                ASSERT_GT(n->TagStart, n->Parent->TagStart) << s;
                // This also proves that a parent has a CloseStart: TagEnd is above 1, so a zero
                // there would fail.
                ASSERT_LE(n->TagEnd, n->Parent->CloseStart) << s;
            }
        }
    }
}

TEST(HtmlTree, TrimCtlKeepsNoBreakSpace)
{
    const QString nb = QString(QChar(0xA0)) + "x" + QChar(0xA0);
    // Only the outer blanks and line end go; U+00A0 is content and stays.
    EXPECT_EQ(TrimCtl(QStringLiteral(" \t") + nb + "\r\n"), nb);
    EXPECT_EQ(AsciiLowered(QString::fromUtf8("ÄbC")), QString::fromUtf8("Äbc"));
}
