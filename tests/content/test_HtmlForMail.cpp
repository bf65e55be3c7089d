#include "content/HtmlForMail.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include "HtmlTestUtil.h"

using namespace qvnt;

namespace {
QString Prep(const QString &html, TMailPrepStats *st = nullptr)
{
    TMailPrepStats s;
    const QString out = PrepareHtmlForMail(html, s);
    if (st) *st = s;
    return out;
}
} // namespace

TEST(HtmlForMail, UntouchedMarkupComesBackUnchanged)
{
    const QString html = QStringLiteral(
        "<!DOCTYPE html>\r\n<html><head><meta charset=\"utf-8\">\r\n<!--[if mso]><style>td{x:y}</style>"
        "<![endif]--></head>\r\n<body  bgcolor=#fff><table   width=600><tr><td style='a:b'>caf\u00e9 &amp; "
        "\U0001F600<br/><p>unclosed<div>x</div></TD></tr></table>  </body></html>\n");
    TMailPrepStats st;
    EXPECT_EQ(Prep(html, &st), html);
    EXPECT_FALSE(PrepStatsChanged(st));
}

TEST(HtmlForMail, CascadeMergesSheetRulesWithOwnStyles)
{
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"<style>p{color:blue;margin:0}</style><p style=\"color:red\">x</p>",
         "<p style=\"margin: 0; color: red\">x</p>"},
        {"<style>p{color:blue !important;margin:0}</style><p style=\"color:red\">x</p>",
         "<p style=\"color: blue; margin: 0\">x</p>"},
        {"<style>p{color:blue !important}</style><p style=\"color:red !important\">x</p>",
         "<p style=\"color: red !important\">x</p>"},
        {"<style>.a{color:red} .b{color:blue}</style><p class=\"b a\">x</p>", "<p class=\"b a\" style=\"color: blue\">x</p>"},
        {"<style>p{color:red;color:blue}</style><p>x</p>", "<p style=\"color: red; color: blue\">x</p>"},
        {"<style>#i{color:red} p{color:blue}</style><p id=i>x</p>", "<p id=i style=\"color: red\">x</p>"},
        {"<style>p{font-family:\"Open Sans\", Arial}</style><p>x</p>",
         "<p style=\"font-family: &quot;Open Sans&quot;, Arial\">x</p>"},
        // junk CSS never breaks out of the style attribute
        {"<style>b{\"on:n</style><b>", "<b style=\"&quot;on: n\">"},
        // a style attribute already equal to the result is left alone and not counted
        {"<style>p{margin:0}</style><p style=\" margin: 0 \">x</p>", "<p style=\" margin: 0 \">x</p>"},
    };
    for (const Case &c : cases) EXPECT_EQ(Prep(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
    TMailPrepStats st;
    Prep(QStringLiteral("<style>p{margin:0}</style><p style=\"margin: 0\">x</p><p>y</p>"), &st);
    EXPECT_EQ(st.ElementsStyled, 1);
    EXPECT_EQ(st.RulesInlined, 1);
}

// What is sent must look like what a browser shows for the original: the
// tree a browser builds, the cascade's winner for every longhand, and the
// kept rules still able to win where they won before.
TEST(HtmlForMail, InlinesWhatABrowserWouldShow)
{
    struct Case {
        const char *in, *out;
    } cases[] = {
        // The head ends where the body's first element begins.
        {"<html><head><title>x</title><style>p{color:red}</style><body><p>x</p>",
         "<html><head><title>x</title><body><p style=\"color: red\">x</p>"},
        {"<head><meta charset=utf-8><style>td{a:b}</style><table><tr><td>x</td></tr></table>",
         "<head><meta charset=utf-8><table><tr><td style=\"a: b\">x</td></tr></table>"},
        // Rows written straight into a table sit in a tbody the browser adds;
        // the source keeps none.
        {"<style>table.cols > tr > td{color:red} .s > tbody > tr > td{color:blue}</style>"
         "<table class=\"cols s\"><tr><td>x</td></tr></table>",
         "<style>\r\ntable.cols > tr > td { color:red }\r\n</style>"
         "<table class=\"cols s\"><tr><td style=\"color: blue\">x</td></tr></table>"},
        {"<style>tr > td{a:b}</style><table><td>x</table>", "<table><td style=\"a: b\">x</table>"},
        {"<style>tbody{a:b}</style><table><tr><td>x</td></tr></table>",
         "<style>tbody{a:b}</style><table><tr><td>x</td></tr></table>"},
        // So are the html and body a fragment leaves out.
        {"<style>body > table td{a:b}</style><table><tr><td>x</td></tr></table>",
         "<table><tr><td style=\"a: b\">x</td></tr></table>"},
        {"<style>html body p{a:b} body{c:d}</style><p>x", "<style>\r\nbody { c:d }\r\n</style><p style=\"a: b\">x"},
        // A shorthand never undoes a stronger longhand written before it.
        {"<style>.px-6{padding-left:24px !important}</style><td class=\"px-6\" style=\"padding:0\">",
         "<td class=\"px-6\" style=\"padding: 0; padding-left: 24px\">"},
        {"<style>.x td.sign{padding-top:0} .x td{padding:28px}</style><div class=x><td class=sign>",
         "<div class=x><td class=sign style=\"padding: 28px; padding-top: 0\">"},
        {"<style>td{border-top:1px solid red} .a{border:0}</style><td class=a>", "<td class=a style=\"border: 0\">"},
        {"<style>.a{font-weight:bold} p{font:12px Arial}</style><p class=a>",
         "<p class=a style=\"font: 12px Arial; font-weight: bold\">"},
        // The later of two values in one block wins; the earlier stays before
        // it as the fallback for mail programs that drop the later.
        {"<style>.b{background:#ee5a3c; background:linear-gradient(#f00,#00f)}</style><td class=b>",
         "<td class=b style=\"background: #ee5a3c; background: linear-gradient(#f00,#00f)\">"},
        {"<style>p{margin:0}</style><p style=\"color:red;color:blue\">",
         "<p style=\"margin: 0; color: red; color: blue\">"},
        // Quotes of both kinds survive the trip into the attribute, and a
        // reference in the element's own style is read as the browser reads it.
        {"<style>td{background-image:url(\"data:image/svg+xml;utf8,<svg xmlns='http://www.w3.org/2000/svg'/>\")}</style><td>",
         "<td style=\"background-image: url(&quot;data:image/svg+xml;utf8,&lt;svg xmlns='http://www.w3.org/2000/svg'/&gt;&quot;)\">"},
        {"<style>p{margin:0}</style><p style=\"font-family:&quot;A;B&quot;, serif\">",
         "<p style=\"margin: 0; font-family: &quot;A;B&quot;, serif\">"},
        // A kept rule that would have beaten an inlined declaration gets
        // "!important" on that declaration only.
        {"<style>.m td{border-bottom:1px dotted} .m tr:last-child td{border-bottom:0;color:red}</style>"
         "<table class=m><tr><td>a</td></tr></table>",
         "<style>\r\n.m tr:last-child td { border-bottom:0 !important;color:red }\r\n</style>"
         "<table class=m><tr><td style=\"border-bottom: 1px dotted\">a</td></tr></table>"},
        {"<style>.w{width:600px} @media (max-width:600px){.w{width:100%;color:red} a:hover{x:y}}</style><table class=w>",
         "<style>\r\n@media (max-width:600px){.w{width:100% !important;color:red} a:hover{x:y}}\r\n</style>"
         "<table class=w style=\"width: 600px\">"},
        // ... and an element's own style, which beat that rule, keeps beating it.
        {"<style>.w{width:600px}</style><style>@media (max-width:600px){.w{width:100%}}</style>"
         "<table class=w><tr><td class=w style=\"width:300px\">",
         "<style>\r\n@media (max-width:600px){.w{width:100% !important}}\r\n</style>"
         "<table class=w style=\"width: 600px\"><tr><td class=w style=\"width: 300px !important\">"},
        // An important kept rule that lost to an inlined one still loses.
        {"<style>.px{padding-left:24px !important} @media (max-width:600px){td{padding-left:0 !important}}</style>"
         "<td class=px>",
         "<style>\r\n@media (max-width:600px){td{padding-left:0 !important}}\r\n</style>"
         "<td class=px style=\"padding-left: 24px !important\">"},
        // Nested rules cannot be taken apart: kept as written, nothing inlined.
        {"<style>.a{color:red; & .b{color:blue} margin:0} p{x:y}</style><p class=a>",
         "<style>\r\n.a{color:red; & .b{color:blue} margin:0}\r\n</style><p class=a style=\"x: y\">"},
    };
    for (const Case &c : cases) EXPECT_EQ(Prep(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(HtmlForMail, StyleElementsKeepOnlyWhatCannotBeInlined)
{
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"<style>p{a:b}</style><p>x</p>", "<p style=\"a: b\">x</p>"},
        {"<style>p{a:b} @media (max-width:600px){p{c:d}}</style><p>x</p>",
         "<style>\r\n@media (max-width:600px){p{c:d}}\r\n</style><p style=\"a: b\">x</p>"},
        {"<style media=print>p{a:b}</style><p>x</p>", "<style media=print>p{a:b}</style><p>x</p>"},
        {"<head><style>title{a:b}</style><title>t</title></head>",
         "<head><style>title{a:b}</style><title>t</title></head>"},
        {"<style>p, p:hover, q {a:b}</style><p>x</p>", "<style>\r\np:hover, q { a:b }\r\n</style><p style=\"a: b\">x</p>"},
        {"<style>@import url(x.css);</style><p>x</p>", "<p>x</p>"},
        {"<style>@charset 'x'; q{}</style><p>x</p>", "<style>@charset 'x'; q{}</style><p>x</p>"},
        // a style element without an end tag must not fail
        {"<p>x</p><style>p{a:b}", "<p style=\"a: b\">x</p>"},
    };
    for (const Case &c : cases) EXPECT_EQ(Prep(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
    TMailPrepStats st;
    Prep(QStringLiteral("<style>a:hover{x:y} @media x{} p{a:b}</style><p>"), &st);
    EXPECT_EQ(st.BlocksKept, 2);
}

TEST(HtmlForMail, RemovesWhatMailProgramsDrop)
{
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"<p>a<script>x()</script>b</p>", "<p>ab</p>"},
        {"<form action=x><p>keep</p><input name=q><button>Go</button></form>", "<p>keep</p>"},
        {"<iframe src=x>fallback</iframe><object>o</object><embed src=y>.", "."},
        {"<link rel=\"Stylesheet\" href=a.css><link rel=icon href=i.png>", "<link rel=icon href=i.png>"},
        {"<a href=\"x\" onclick=\"y()\" on=\"z\" ONMOUSEOVER=w>t</a>", "<a href=\"x\" on=\"z\">t</a>"},
        {"<a href=\" JavaScript:alert(1)\" title=t>t</a>", "<a title=t>t</a>"},
        // removing a tag never turns a text "<" into a new one
        {"<<script></script>script>alert(1)<</script>/script>", "<<!---->script>alert(1)<</script>/script>"},
        // a script without an end tag loses its start tag only
        {"<p>a<script>var x;", "<p>avar x;"},
        // and what follows it is read as markup and cleaned in the same pass
        {"<p>a<script>x<script>y<iframe>z", "<p>axyz"},
    };
    for (const Case &c : cases) EXPECT_EQ(Prep(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
    TMailPrepStats st;
    Prep(QStringLiteral("<script></script><script></script><form><input><select><option></select></form>"
                        "<iframe></iframe><link rel=stylesheet><a onclick=x href='javascript:y'>"),
         &st);
    EXPECT_EQ(st.Scripts, 2);
    EXPECT_EQ(st.FormParts, 3);
    EXPECT_EQ(st.Frames, 1);
    EXPECT_EQ(st.LinkedSheets, 1);
    EXPECT_EQ(st.EventAttrs, 1);
    EXPECT_EQ(st.ScriptUrls, 1);
    EXPECT_EQ(RemovalCount(st), 9);
    EXPECT_EQ(DescribeRemovals(st),
              QStringList({"2 scripts", "3 forms and form fields", "an embedded frame or object",
                           "a linked style sheet, which mail programs do not load",
                           "2 script actions on links and pictures"}));
}

TEST(HtmlForMail, UnclosedRemovableElementLosesOnlyItsStartTag)
{
    // Closed only by an enclosing end tag, or by the end of the text: the
    // content after it is the author's message and must stay.
    EXPECT_EQ(Prep(QStringLiteral("<div><button>Go<p>rest of the news</p></div><p>footer</p>")),
              "<div>Go<p>rest of the news</p></div><p>footer</p>");
    EXPECT_EQ(Prep(QStringLiteral("<p>intro<iframe src=x><p>all the rest")), "<p>intro<p>all the rest");
}

TEST(HtmlForMail, SchemesAreReadAsABrowserReadsThem)
{
    struct Case {
        const char *value;
        bool src, safe;
    } cases[] = {
        {"https://x.test/a", false, true}, {"HTTP://x", false, true}, {"mailto:a@b", false, true},
        {"tel:+1", false, true},           {"cid:logo", true, true},  {"#top", false, true},
        {"page.html?a=b:c", false, true},  {"{{Url}}", false, true},  {"", false, true},
        {"data:image/png;base64,AA", true, true}, {"data:image/png;base64,AA", false, false},
        {"jav&#x61;script:alert(1)", false, false}, {"jav&#97script:x", false, false},
        {"java\tscript:x", false, false},  {"java&Tab;script:x", false, false},
        {"javascript&colon;x", false, false}, {"\x01javascript:x", false, false},
        {"vbscript:x", false, false},      {"data:text/html,<script>", true, false},
        {"file:///c:/report.pdf", false, true}, {"ftp://x", false, true},
        {"sms:+33123", false, true},       {"webcal://x.test/cal.ics", false, true},
        {"geo:48.85,2.35", false, true},   {"data:image/svg+xml,<svg/>", false, false},
    };
    for (const Case &c : cases) EXPECT_EQ(IsSafeUrlValue(QString::fromUtf8(c.value), c.src), c.safe) << c.value;
    EXPECT_EQ(Prep(QStringLiteral("<svg><a xlink:href=\"javascript:x\">t</a></svg>")), "<svg><a>t</a></svg>");
    TMailPrepStats st;
    const QString links = QStringLiteral("<a href=\"sms:+33123\">s</a><a href=\"ftp://x.test/f\">f</a>"
                                         "<a href=\"webcal://x.test/c.ics\">c</a><a href=\"geo:1,2\">g</a>");
    EXPECT_EQ(Prep(links, &st), links);
    EXPECT_EQ(st.ScriptUrls, 0);
}

TEST(HtmlForMail, OverlappingEditsAreResolvedByPosition)
{
    // The event attribute is removed and a style inserted where it ended.
    EXPECT_EQ(Prep(QStringLiteral("<style>p{a:b}</style><p onclick=x>t</p>")), "<p style=\"a: b\">t</p>");
    // Edits inside a removed element are dropped with it.
    EXPECT_EQ(Prep(QStringLiteral("<style>b{a:b}</style><button><b onclick=x>t</b></button>.")),
              "<style>b{a:b}</style>.");
    EXPECT_EQ(Prep(QStringLiteral("<style>p{a:b}</style><p style=x onclick=y>t</p>")), "<p style=\"a: b\">t</p>");
}

TEST(HtmlForMail, CorpusKeepsEveryUntouchedCharacter)
{
    // The text of every newsletter, with tags and the bodies of the elements
    // that are removed whole (and of style elements) taken out, must come through identical, blanks and
    // line ends included; a second pass must find nothing left to do.
    const QDir dir(HtmlTestSourceDir() + QStringLiteral("/tests/data/newsletters"));
    const QStringList files = dir.entryList({QStringLiteral("*.html")}, QDir::Files, QDir::Name);
    ASSERT_GE(files.size(), 6) << dir.path().toStdString();
    static const QRegularExpression kRaw(QStringLiteral("<(style|script|iframe|select|textarea|button|object|applet)\\b[^>]*>.*?</\\1\\s*>"),
                                         QRegularExpression::CaseInsensitiveOption |
                                             QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression kTag(QStringLiteral("<[^>]*>"));
    auto textOnly = [](QString s) { return s.remove(kRaw).remove(kTag); };
    int styled = 0;
    for (const QString &f : files) {
        QFile file(dir.filePath(f));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QString html = QString::fromUtf8(file.readAll());
        TMailPrepStats st;
        const QString out = PrepareHtmlForMail(html, st);
        EXPECT_EQ(textOnly(out), textOnly(html)) << f.toStdString();
        styled += st.ElementsStyled;
        TMailPrepStats again;
        EXPECT_EQ(PrepareHtmlForMail(out, again), out) << f.toStdString();
        EXPECT_EQ(again.ElementsStyled + RemovalCount(again), 0) << f.toStdString();
    }
    EXPECT_GT(styled, 100);
}

TEST(HtmlForMail, HostileInputNeverFailsOrHangs)
{
    // 100,000 levels under rules that make naive matching backtrack.
    QString deep = QStringLiteral("<style>div div div p{a:b} .x ~ .y{c:d} * + *{e:f} div > div > span{g:h}</style>");
    for (int i = 0; i < 100000; ++i) deep += QStringLiteral("<div class=x>");
    deep += QStringLiteral("<span class=x></span><p class=y>end");
    TMailPrepStats st;
    const QString out = PrepareHtmlForMail(deep, st);
    EXPECT_EQ(st.RulesInlined, 4);
    EXPECT_TRUE(out.endsWith(QStringLiteral("<p class=y style=\"a: b; c: d; e: f\">end")));

    // 50 MB: long text between tags, and tags left open, with NULs and
    // lone surrogates along the way.
    QString big;
    big.reserve(50 * 1024 * 1024 / 2 + 100000);
    const QString para = QString(4000, u'x') + QChar(0) + QChar(0xDC00) + QStringLiteral("&amp;");
    while (big.size() < 50 * 1024 * 1024 / 2)
        big += QStringLiteral("<td><a href='https://x.example/' onclick=y><p>") + para;
    const QString bigOut = PrepareHtmlForMail(big, st);
    EXPECT_EQ(st.EventAttrs, big.count(QStringLiteral("onclick")));
    EXPECT_EQ(bigOut.size(), big.size() - st.EventAttrs * qsizetype(QStringLiteral(" onclick=y").size()));

    // Unclosed everything.
    for (const char *tail : {"<a href='", "<div", "<!--", "<style>p{", "<script>", "<textarea>", "</"}) {
        const QString h = QStringLiteral("<p>before</p>") + QString::fromLatin1(tail) + QStringLiteral("<p>after");
        EXPECT_TRUE(PrepareHtmlForMail(h).startsWith(QStringLiteral("<p>before</p>"))) << tail;
    }
}
