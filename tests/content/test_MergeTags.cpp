#include "content/MergeTags.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include "HtmlTestUtil.h"

using namespace qvnt;

namespace {
QString U(const char *s) { return QString::fromUtf8(s); }
} // namespace

TEST(MergeTags, TagsAreFoundByNameIgnoringAsciiCaseAndBlanks) {
    const QStringList names{"City", "FirstName", "Empty", "Extra"};
    const QStringList values{"Paris", "Ann", ""}; // "Extra" lies beyond the last value
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"Hello {{ firstname }} from {{CITY}}", "Hello Ann from Paris"},
        {"{{Country}} stays", "{{Country}} stays"},
        {"{{{City}}}", "{Paris}"},
        {"{{}} and {{ }}", "{{}} and {{ }}"},
        {"[{{Extra}}]", "[]"},
        {"{{City", "{{City"},
        {"a {{City}}{{City}} b", "a ParisParis b"},
        {"{{ FIRSTNAME\t}}", "Ann"},
        // A no-break space is part of the name, not padding.
        {"{{\xC2\xA0" "City}}", "{{\xC2\xA0" "City}}"},
        // Only A-Z fold: "ß" does not equal "SS", "é" does not equal "É".
        {"{{Ci\xC3\x9F}}", "{{Ci\xC3\x9F}}"},
    };
    for (const Case &c : cases) EXPECT_EQ(MergeTagsText(U(c.in), names, values), U(c.out)) << c.in;
    EXPECT_EQ(IndexOfMergeName({"A", "a"}, "A"), 0);
    EXPECT_EQ(IndexOfMergeName({"\xC3\x89t\xC3\xA9"}, U("\xC3\xA9t\xC3\xA9")), -1);
    EXPECT_EQ(MergeTagsText("x {{A}}", {}, {}), "x {{A}}");
}

TEST(MergeTags, ValuesAreNeverScannedAgain) {
    const QStringList names{"A", "B"};
    EXPECT_EQ(MergeTagsText("{{A}}-{{B}}", names, {"{{B}}", "b"}), "{{B}}-b");
    EXPECT_EQ(MergeTagsHtml("<p>{{A}}</p>", names, {"<b>&\"'", ""}), "<p>&lt;b&gt;&amp;&quot;&#39;</p>");
    EXPECT_EQ(MergeTagsText("{{A}}", names, {"<b>&"}), "<b>&");
}

// Contact values come from imported files: in HTML they must stay inside the
// attribute they were merged into, and an href or src filled by a tag takes
// only web and mail addresses.
TEST(MergeTags, HtmlValuesCannotLeaveTheirAttributeOrBecomeScriptLinks) {
    const QStringList names{"Name", "Url", "Blank"};
    struct Case {
        const char *tpl, *value, *out;
    } cases[] = {
        {"<a title='{{Name}}'>", "x' onmouseover='alert(1)", "<a title='x&#39; onmouseover=&#39;alert(1)'>"},
        {"<a href=\"{{Url}}\">", "javascript:alert(1)", "<a href=\"\">"},
        {"<a href=\"{{Url}}\">", " jav\tascript:alert(1)", "<a href=\"\">"},
        {"<img src='{{Url}}'>", "data:text/html,x", "<img src=''>"},
        {"<a HREF = \"{{Url}}\">", "vbscript:x", "<a HREF = \"\">"},
        {"<a href=\"{{Url}}\">", "https://ex.com/?a=1&b=2", "<a href=\"https://ex.com/?a=1&amp;b=2\">"},
        {"<a href=\"{{Url}}\">", "MAILTO:ann@ex.com", "<a href=\"MAILTO:ann@ex.com\">"},
        // An empty value before the tag leaves it at the start of the value.
        {"<a href=\"{{Blank}}{{Url}}\">", "javascript:x", "<a href=\"\">"},
        // Unquoted: a blank would end the value and start a new attribute.
        {"<a href={{Url}}>", "http://x onclick=y", "<a href=http://x&#32;onclick=y>"},
        // Later in a value, or in text, the value is only escaped.
        {"<a href=\"https://ex.com/{{Url}}\">", "javascript:x", "<a href=\"https://ex.com/javascript:x\">"},
        {"<p>href=\"{{Url}}</p>", "javascript:x", "<p>href=\"javascript:x</p>"},
        {"<a data-href=\"{{Url}}\">", "javascript:x", "<a data-href=\"javascript:x\">"},
        // Unquoted values in any attribute keep their blanks escaped.
        {"<img alt={{Name}}>", "x onerror=alert(1)", "<img alt=x&#32;onerror=alert(1)>"},
        {"<td class=a{{Name}} width=1>", "b\tonclick=y", "<td class=ab&#9;onclick=y width=1>"},
        // An empty value must not let the next attribute become this one's value.
        {"<img alt={{Name}} src=a.png>", "", "<img alt=\"\" src=a.png>"},
        {"<img alt={{Name}}>", "", "<img alt=\"\">"},
        // A value standing in the tag itself, outside any value, is dropped.
        {"<img {{Name}} src=a.png>", "onerror=alert(1)", "<img  src=a.png>"},
        {"<td align=\"left\" {{Name}}>", "x", "<td align=\"left\" >"},
        {"<h{{Name}}>", "1 onclick=x", "<h>"},
        // After a "<" of the template a value cannot open a tag.
        {"<p>1 <{{Name}}</p>", "img src=x onerror=y", "<p>1 <&#105;mg src=x onerror=y</p>"},
        // A title is text, and so is a comment, which a value cannot end.
        {"<title>{{Name}}</title><a href={{Url}}>", "", "<title></title><a href=\"\">"},
        {"<!-- {{Name}} --><a title={{Name}}>", "-- >", "<!-- &#45;&#45; &gt; --><a title=--&#32;&gt;>"},
        // Outlook reads the markup inside its conditional comments.
        {"<!--[if mso]><v:roundrect href={{Url}} arcsize=\"5%\"><![endif]-->", "http://x.test/ fillcolor=red",
         "<!--[if mso]><v:roundrect href=http://x.test/&#32;fillcolor=red arcsize=\"5%\"><![endif]-->"},
    };
    for (const Case &c : cases) {
        const QStringList values{"", "", ""};
        QStringList v = values;
        v[QString::fromUtf8(c.tpl).contains("Name") ? 0 : 1] = U(c.value);
        EXPECT_EQ(MergeTagsHtml(U(c.tpl), names, v), U(c.out)) << c.tpl << " / " << c.value;
    }
    // Quoted attribute values that follow "<" or ">" inside another value
    // are still values: nothing there ends the tag.
    EXPECT_EQ(MergeTagsHtml("<a title=\"a>b\" alt={{Name}}>", names, {"x y", "", ""}),
              "<a title=\"a>b\" alt=x&#32;y>");
    // The plain-text merge is for subjects and text bodies and changes nothing.
    EXPECT_EQ(MergeTagsText("href=\"{{Url}}\"", names, {"", "javascript:x", ""}), "href=\"javascript:x\"");
}

// A link or picture filled by a merge keeps every address that runs nothing
// (other schemes, relative paths) and loses script and data addresses,
// however the template splits them over several tags.
TEST(MergeTags, MergedLinksKeepSafeSchemesAndRelativePaths) {
    const QStringList names{"A", "B"};
    struct Case {
        const char *tpl, *a, *b, *out;
    } cases[] = {
        {"<a href=\"{{A}}\">", "tel:+33123", "", "<a href=\"tel:+33123\">"},
        {"<a href=\"{{A}}\">", "mailto:ann@ex.com", "", "<a href=\"mailto:ann@ex.com\">"},
        {"<img src=\"{{A}}\">", "cid:logo", "", "<img src=\"cid:logo\">"},
        {"<a href=\"{{A}}\">", "www.example.com/offer", "", "<a href=\"www.example.com/offer\">"},
        {"<img src=\"{{A}}\">", "pictures/ann.png", "", "<img src=\"pictures/ann.png\">"},
        {"<a href='{{A}}'>", "sms:+33123", "", "<a href='sms:+33123'>"},
        {"<img src={{A}}>", "data:image/png;base64,AAAA", "", "<img src=data:image/png;base64,AAAA>"},
        {"<a href=\"{{A}}\">", "data:image/png;base64,AAAA", "", "<a href=\"\">"},
        {"<a href=\"{{A}}\">", "VBScript:x", "", "<a href=\"\">"},
        {"<a href=\"{{A}}{{B}}\">", "java", "script:alert(1)", "<a href=\"\">"},
        {"<a href={{A}}{{B}} title=t>", "java", "script:alert(1)", "<a href=\"\" title=t>"},
        {"<a href=\"{{A}}\">", "jav&#97;script:x", "", "<a href=\"jav&amp;#97;script:x\">"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(MergeTagsHtml(U(c.tpl), names, {U(c.a), U(c.b)}), U(c.out)) << c.tpl << " / " << c.a;
}

TEST(MergeTags, EntitiesDecodeOneLevelAndLeaveUnknownOnesAsWritten) {
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"&amp;lt;", "&lt;"},
        {"a&nbsp;b", "a b"},
        {"a&zwnj;b&shy;c&#8203;d&#xFEFF;e&#847;f", "abcdef"},
        {"&AMP; &#0; &#x110000; &#xD800; &bogus; &am;", "&AMP; &#0; &#x110000; &#xD800; &bogus; &am;"},
        {"&#x1F600;", "\xF0\x9F\x98\x80"},
        {"&#169;&copy;&eacute;&Eacute;&yuml;&euro;&hearts;&rsquo;", "\xC2\xA9\xC2\xA9\xC3\xA9\xC3\x89\xC3\xBF\xE2\x82\xAC\xE2\x99\xA5\xE2\x80\x99"},
        {"&#38;&#x26;&#X26;", "&&&"},
        {"no references", "no references"},
        {"&#12345678;", "&#12345678;"},
        {"&lt", "&lt"},
    };
    for (const Case &c : cases) EXPECT_EQ(DecodeEntities(U(c.in)), U(c.out)) << c.in;
    EXPECT_EQ(EntityCodePoint("nbsp"), 160);
    EXPECT_EQ(EntityCodePoint("yuml"), 255);
    EXPECT_EQ(EntityCodePoint("#x"), -1);
    EXPECT_EQ(EntityCodePoint("#+5"), -1);
    EXPECT_EQ(EntityCodePoint("#x0x1"), -1);
    EXPECT_EQ(EntityCodePoint("Amp"), -1);
}

TEST(MergeTags, HtmlToTextKeepsTheStructureReadable) {
    struct Case {
        const char *html, *text;
    } cases[] = {
        {"<p>First</p><br><ul><li>One</li><li>Two</li></ul>", "First\r\n\r\nOne\r\nTwo"},
        {"<p>a</p><p></p><p></p><p></p><p>b</p>", "a\r\n\r\nb"},
        {"<head><style>p{color:red}</style></head><body>Hi</body>", "Hi"},
        {"<SCRIPT type=x>\nvar a = '<p>';\n</script>Text", "Text"},
        {"a  \t b&nbsp;&amp;<br/>c", "a b &\r\nc"},
        {"<h2>T</h2>x<div>y</div>z", "T\r\n\r\nx\r\ny\r\nz"},
        {"  \r\n<p> keep </p> ", "keep"},
        {"", ""},
        // Blocks stand apart by one empty line, whatever the source's spacing.
        {"<h1>Winter sale</h1><p>Everything 30% off.</p><h2>Roses</h2><p>From 4 &euro;</p>",
         "Winter sale\r\n\r\nEverything 30% off.\r\n\r\nRoses\r\n\r\nFrom 4 \xe2\x82\xac"},
        {"<table><tr><td>Tea</td><td>2</td></tr><tr><td>Cake</td></tr></table><p>Thanks</p>",
         "Tea 2\r\nCake\r\n\r\nThanks"},
        // The source's own line breaks and indentation are blanks.
        {"<p>One sentence\r\n      that goes on.</p>\r\n   <p>Next</p>", "One sentence that goes on.\r\n\r\nNext"},
        // Nobody reads the title; only Outlook shows what its comments hold.
        {"<html><head><title>Issue 142</title></head><body><p>Hi</p></body></html>", "Hi"},
        {"<title>Stray</title><p>Hi</p>", "Hi"},
        {"<!--[if mso]><xml><o:PixelsPerInch>96</o:PixelsPerInch></xml><![endif]--><p>Hi</p>", "Hi"},
        {"<!--[if gte mso 9]><v:textbox>Outlook</v:textbox><![endif]--><!--[if !mso]><!--><p>Everyone</p><!--<![endif]-->",
         "Everyone"},
        {"<p>a<!-- a note -->b</p>", "ab"},
    };
    for (const Case &c : cases) EXPECT_EQ(HtmlToText(U(c.html), false), U(c.text)) << c.html;
}

TEST(MergeTags, LinkTargetsFollowTheirTextUnlessTheTextShowsThem) {
    struct Case {
        const char *html, *withLinks;
    } cases[] = {
        {"<a href=\"https://ex.com/a?x=1&amp;y=2\">Read more</a>", "Read more (https://ex.com/a?x=1&y=2)"},
        {"<a href=\"https://www.ex.com/\">ex.com</a>", "ex.com"},
        {"<a href='http://ex.com/p'>EX.COM/p/</a>", "EX.COM/p/"},
        {"x<a href=\"https://ex.com/i\"><img src=\"a.png\"></a>y", "x https://ex.com/i y"},
        {"<a href=\"#top\">Top</a>", "Top"},
        {"<a href=\"page.html\">Rel</a>", "Rel"},
        {"<a href=\"javascript:x()\">Js</a>", "Js"},
        {"<a href=\"mailto:ann@ex.com?subject=Hi\">Write</a>", "Write (ann@ex.com)"},
        {"<a href=\"mailto:ann@ex.com\">ann@ex.com</a>", "ann@ex.com"},
        {"<a href=\"{{Website}}\">Site</a>", "Site ({{Website}})"},
        {"<a href=\"https://ex.com/?q=a&amp;lt;b\">Go <b>now</b></a>", "Go now (https://ex.com/?q=a&lt;b)"},
        {"<A HREF=https://ex.com/u>U</A >", "U (https://ex.com/u)"},
        {"<a name=\"x\">No href</a>", "No href"},
        {"<a href=\"https:// \">Blank host</a>", "Blank host"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(HtmlToText(U(c.html), true), U(c.withLinks)) << c.html;
        EXPECT_FALSE(HtmlToText(U(c.html), false).contains("(http")) << c.html;
    }
    EXPECT_EQ(AnchorHref(" href = 'https://a.b/' class=x"), "https://a.b/");
    EXPECT_EQ(AnchorHref("data-href=\"https://a.b/\""), "");
    EXPECT_EQ(LinkKey(" HTTPS://WWW.Ex.com/// "), "ex.com");
}

// The text the stored plain parts' hashes are made from replaces some of
// its regular expressions by loops for speed; over random markup it must
// give what the expressions give, as it always has.
TEST(MergeTags, HashTextMatchesItsDefinitionOnRandomMarkup) {
    const auto reference = [](QString t) {
        const auto ci = QRegularExpression::CaseInsensitiveOption;
        t.replace(QRegularExpression("<(script|style)\\b[^>]*>.*?</\\1>", ci | QRegularExpression::DotMatchesEverythingOption), "");
        t.replace(QRegularExpression("<br\\s*/?>", ci), "\r\n");
        t.replace(QRegularExpression("</(p|div|h[1-6]|li|tr)>", ci), "\r\n");
        t.replace(QRegularExpression("<[^>]+>"), "");
        t = DecodeEntities(t);
        t.replace(QRegularExpression("[ \\t]+"), " ");
        t.replace(QRegularExpression("(\\r?\\n){3,}"), "\r\n\r\n");
        qsizetype a = 0, b = t.size();
        while (a < b && t[a].unicode() <= 0x20) ++a;
        while (b > a && t[b - 1].unicode() <= 0x20) --b;
        return t.mid(a, b - a);
    };
    const QStringList pieces{"<", ">", "<>", "<p>", "</p>", "<br/>", "<a href=\"https://x.y/\">", "</a>", " ", "  ",
                             "\t", "\r", "\n", "\r\n", "&amp;", "&nbsp;", "&", ";", "x", "Wort", "<b", "</div>",
                             "<script>", "</script>", "\xC2\xA0"};
    quint32 seed = 12345;
    for (int n = 0; n < 3000; ++n) {
        QString html;
        const int len = int(seed % 24);
        for (int i = 0; i < len; ++i) {
            seed = seed * 1664525u + 1013904223u;
            html += pieces[int((seed >> 8) % pieces.size())];
        }
        seed = seed * 1664525u + 1013904223u;
        ASSERT_EQ(HtmlTextForHash(html), reference(html)) << html.toStdString();
    }
}

// What the recipients of the corpus's newsletters read in the plain part:
// no title, nothing only Outlook shows, and headings and paragraphs that
// stand apart.
TEST(MergeTags, PlainPartsOfTheCorpusNewslettersReadAsText) {
    const QDir dir(HtmlTestSourceDir() + QStringLiteral("/tests/data/newsletters"));
    const QStringList files = dir.entryList({QStringLiteral("*.html")}, QDir::Files);
    ASSERT_GE(files.size(), 10);
    static const QRegularExpression titleRx(QStringLiteral("<title>([^<]*)</title>"));
    static const QRegularExpression headingRx(QStringLiteral("<h[1-3][^>]*>([^<]+)</h[1-3]>"));
    for (const QString &name : files) {
        SCOPED_TRACE(name.toStdString());
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QString html = QString::fromUtf8(f.readAll());
        const QString text = HtmlToText(html, true);
        ASSERT_FALSE(text.isEmpty());
        EXPECT_FALSE(text.contains(QLatin1Char('<'))) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("\r\n\r\n\r\n")));
        for (const QString &line : text.split(QStringLiteral("\r\n")))
            EXPECT_EQ(line, line.trimmed()) << "no ragged line ends";
        // The title, where the body does not say it too.
        const auto t = titleRx.match(html);
        if (t.hasMatch()) {
            const QString title = DecodeEntities(t.captured(1)).trimmed();
            const QString body = html.mid(html.indexOf(QLatin1String("<body"), 0, Qt::CaseInsensitive));
            if (!DecodeEntities(body).contains(title)) {
                EXPECT_FALSE(text.contains(title)) << title.toStdString();
            }
        }
        // A heading is a paragraph of its own: an empty line after it.
        for (auto m = headingRx.globalMatch(html); m.hasNext();) {
            const QString heading = DecodeEntities(m.next().captured(1)).simplified();
            if (heading.isEmpty()) continue;
            const QStringList lines = text.split(QStringLiteral("\r\n"));
            const qsizetype at = lines.indexOf(heading);
            ASSERT_GE(at, 0) << "a line of its own: " << heading.toStdString();
            if (at + 1 < lines.size()) {
                EXPECT_TRUE(lines[at + 1].isEmpty()) << heading.toStdString();
            }
        }
    }
    // The Outlook settings block of the promotion gave a stray "96".
    QFile promo(dir.filePath(QStringLiteral("promo-single-column.html")));
    ASSERT_TRUE(promo.open(QIODevice::ReadOnly));
    const QString text = HtmlToText(QString::fromUtf8(promo.readAll()), true);
    EXPECT_FALSE(text.split(QStringLiteral("\r\n")).contains(QStringLiteral("96"))) << text.toStdString();
    EXPECT_FALSE(text.startsWith(QStringLiteral("Winter sale: 30% off everything in the greenhouse")));
}
