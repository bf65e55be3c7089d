// The preview's rules: pictures copied beside the page only from inside the
// message's folder, the contact line and buttons, the list choice and the
// browser's width.
#include "campaigns/PreviewRender.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace qvnt;

namespace {

// The parent folders are made first because QFile creates a file but not its directories.
// ASSERT_TRUE may only stand in a function returning void, and it leaves this helper alone: after
// a failed open the calling test is marked failed but carries on.
void Write(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

const QByteArray kPng("\x89PNG\r\n\x1a\n0000", 12);

} // namespace

// Numbers are given per distinct copied picture, so the two spellings of "a b#1.png" share p1, and
// sources left as written use up no number: the next copies are p2 and p3.
TEST(PreviewRender, LocalisesOnlyPicturesInsideTheMessageFolder) {
    QTemporaryDir dir;
    const QString msg = dir.path() + "/messages", web = dir.path() + "/web";
    QDir().mkpath(web);
    Write(msg + "/News_files/a b#1.png", kPng);
    Write(msg + "/News_files/q?.png", kPng);
    Write(msg + "/News_files/fake.png", "not a picture");
    Write(dir.path() + "/secret.png", kPng);
    Write(msg + "/abs.png", kPng);
    // The link's name lies inside the message folder but its target lies outside, so a check on
    // the written path alone would let it through.
    QFile::link(dir.path() + "/secret.png", msg + "/link.png");

    // The first two sources name one file, once percent-encoded and once raw, and the second also
    // has an upper-case tag and single quotes. Encoding matters for "q?.png" too: a bare "?" in a
    // URL would start the query, so it is written as %3F.
    const QString html = "<img src=\"News_files/a%20b%231.png\"><IMG alt=x SRC='News_files/a b#1.png'>"
                         "<img src=\"https://x/y.png\"><img src=\"data:image/png;base64,AA\"><img src=\"cid:c1\">"
                         "<img src=\"../secret.png\"><img src=\"file://" + dir.path() + "/secret.png\">"
                         "<img src=\"link.png\"><img src=\"News_files/fake.png\"><img src=\"missing.png\">"
                         "<img src=\"file://" + msg + "/abs.png\"><img src=\"News_files/q%3F.png\">";
    const QString out = LocalisePreviewImages(html, msg, web);
    EXPECT_EQ(out, "<img src=\"p1_a%20b%231.png\"><IMG alt=x SRC='p1_a%20b%231.png'>"
                   "<img src=\"https://x/y.png\"><img src=\"data:image/png;base64,AA\"><img src=\"cid:c1\">"
                   "<img src=\"../secret.png\"><img src=\"file://" + dir.path() + "/secret.png\">"
                   "<img src=\"link.png\"><img src=\"News_files/fake.png\"><img src=\"missing.png\">"
                   "<img src=\"p2_abs.png\"><img src=\"p3_q%3F.png\">");
    // On disk the names are decoded ("p1_a b#1.png") while the page holds them encoded
    // ("p1_a%20b%231.png"). Comparing the whole listing also shows that no refused picture was
    // copied.
    QStringList copied = QDir(web).entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(copied, QStringList({"p1_a b#1.png", "p2_abs.png", "p3_q?.png"}));
}

TEST(PreviewRender, ContactLineAndButtons) {
    // Fixed locales keep the digit grouping independent of the machine: 1234 is "1,234" in US
    // English and "1.234" in German.
    const QLocale en(QLocale::English, QLocale::UnitedStates), de(QLocale::German);
    // A row count of -1 means no list and 0 an empty one. The index counts from 0 and the text
    // from 1, so index 1233 reads as "Contact 1,234".
    EXPECT_EQ(PreviewContactText(0, -1, false, "", en), "Merge tags are shown as written.");
    EXPECT_EQ(PreviewContactText(0, 0, false, "", en), "This list has no contacts.");
    EXPECT_EQ(PreviewContactText(1233, 1234, true, "a@b.de", en), "Contact 1,234 of 1,234: a@b.de");
    EXPECT_EQ(PreviewContactText(0, 1234, true, "a@b.de", de), "Contact 1 of 1.234: a@b.de");

    const struct {
        int Index, Rows, Shown;
        bool Prev, Next;
    } cases[] = {
        {0, -1, 0, false, false}, // no list
        {0, 0, 0, false, false},  // empty list
        {0, 3, 0, false, true},   {2, 3, 2, true, false},
        {2, 2, 1, true, false}, // the list shrank: the last row
        {1, 3, 1, true, true},
    };
    for (const auto &c : cases) {
        const TPreviewContact s = PreviewContactState(c.Index, c.Rows);
        EXPECT_EQ(s.Index, c.Shown) << c.Index << "/" << c.Rows;
        EXPECT_EQ(s.Prev, c.Prev) << c.Index << "/" << c.Rows;
        EXPECT_EQ(s.Next, c.Next) << c.Index << "/" << c.Rows;
    }
}

TEST(PreviewRender, ListChoiceAndWidth) {
    // The result is the position of the wanted id. An id that is gone falls back to item 1, the
    // first after the empty entry, or to 0 when the empty entry stands alone.
    EXPECT_EQ(PreviewListItem({"", "00002", "00003"}, "00003"), 2);
    EXPECT_EQ(PreviewListItem({"", "00002", "00003"}, ""), 0);
    EXPECT_EQ(PreviewListItem({"", "00002"}, "00009"), 1);
    EXPECT_EQ(PreviewListItem({""}, "00009"), 0);

    EXPECT_EQ(PreviewBrowserRect(1000, 600, false, 1.0), QRect(0, 0, 1000, 600));
    // The narrow view is 392 wide at scale 1.0 and centred, with the half pixel dropped: (1001 -
    // 392) / 2 = 304.5 gives 304. At 1.5 it is 588, leaving (1000 - 588) / 2 = 206 on the left. A
    // window of 300 is narrower than that and is filled whole.
    EXPECT_EQ(PreviewBrowserRect(1001, 600, true, 1.0), QRect(304, 0, 392, 600));
    EXPECT_EQ(PreviewBrowserRect(1000, 600, true, 1.5), QRect(206, 0, 588, 600));
    EXPECT_EQ(PreviewBrowserRect(300, 600, true, 1.0), QRect(0, 0, 300, 600));
    EXPECT_EQ(PreviewQuery(QTime(9, 5, 7, 42)), "?t=090507042");
}

TEST(PreviewRender, PageIsPreparedMergedAndFooted) {
    const QString page = PreviewHtml("<html><body><p>Hi {{First}}</p></body></html>", {"First"}, {"<Ann>"},
                                     "<div>FOOT</div>");
    // The contact's value is escaped when merged, so its angle brackets show as text and do not
    // become a tag. The next checks fix the order: message, footer, then the closing body tag.
    EXPECT_TRUE(page.contains("Hi &lt;Ann&gt;")) << page.toStdString();
    EXPECT_LT(page.indexOf("Hi &lt;Ann&gt;"), page.indexOf("<div>FOOT</div>"));
    EXPECT_LT(page.indexOf("<div>FOOT</div>"), page.indexOf("</body>"));
    // Without values the tags stay as written.
    EXPECT_TRUE(PreviewHtml("<p>Hi {{First}}</p>", {}, {}, "").contains("{{First}}"));
}
