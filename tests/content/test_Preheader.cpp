/*
 * Tests the hidden preview text that InsertPreheader puts after the first body tag, or at the very
 * start where there is none, and that StripPreheader finds again by its marker. The two have to be
 * exact inverses: stripping gives back the HTML as it was, character for character.
 */
#include "content/Preheader.h"

#include <QStringList>
#include <gtest/gtest.h>

using namespace qvnt;

TEST(Preheader, InsertThenStripGivesTheHtmlBackExactly) {
    const QString filler = QString("&#847;&zwnj;&nbsp;").repeated(60);
    const QString start = QString::fromLatin1(kPreheaderStartTag);
    ASSERT_TRUE(start.startsWith("<div data-qvr-preheader style=\"display:none;"));

    const QStringList htmls{
        "<html>\r\n<BODY class=\"x\" >\r\n<p>Hi</p></body></html>",
        "<p>no body tag</p>",
        "",
        "<body><div>a</div></body>",
        "<bodyx><body>two bodies<body>",
    };
    for (const QString &h : htmls) {
        const QString withPre = InsertPreheader(h, "  Spring\r\n sale  ");
        EXPECT_NE(withPre, h);
        // Line ends and runs of blanks in the text shrink to one blank and the outer ones go,
        // hence "Spring sale".
        EXPECT_EQ(withPre.count(start + "Spring sale" + filler + "</div>"), 1) << h.toStdString();
        EXPECT_EQ(StripPreheader(withPre), h) << h.toStdString();
    }
    EXPECT_TRUE(InsertPreheader("<p>x</p>", "P").startsWith(start + "P"));
    EXPECT_TRUE(InsertPreheader("<BODY a=b><p>x</p>", "P").startsWith("<BODY a=b>" + start + "P"));
    // Two body tags: after the first only.
    EXPECT_TRUE(InsertPreheader("<bodyx><body>two<body>", "P").startsWith("<bodyx><body>" + start));
}

TEST(Preheader, TextIsEscapedAndBlankLeavesTheHtmlAlone) {
    const QString h = "<body><p>x</p></body>";
    EXPECT_EQ(InsertPreheader(h, " \t\r\n "), h);
    EXPECT_EQ(InsertPreheader(h, ""), h);
    const QString p = InsertPreheader(h, "<b>Save</b>\n& \"more\"");
    EXPECT_TRUE(p.contains("&lt;b&gt;Save&lt;/b&gt; &amp; &quot;more&quot;")) << p.toStdString();
    EXPECT_FALSE(p.contains("<b>"));
    EXPECT_EQ(StripPreheader(p), h);
}

TEST(Preheader, StripRecognisesOnlyTheMarkerAsFirstAttribute) {
    EXPECT_EQ(StripPreheader("a<DIV DATA-QVR-PREHEADER style=x>p\r\nq</DIV>b"), "ab");
    // A div with the marker further back, or with a longer attribute name that begins the same, is
    // somebody else's and stays.
    const QString other = "<div class=\"c\" data-qvr-preheader>p</div>";
    EXPECT_EQ(StripPreheader(other), other);
    const QString similar = "<div data-qvr-preheaderx>p</div>";
    EXPECT_EQ(StripPreheader(similar), similar);
    // Both blocks go; the blank between them belongs to neither and stays.
    EXPECT_EQ(StripPreheader("<div data-qvr-preheader>1</div> <div data-qvr-preheader>2</div>"), " ");
}
