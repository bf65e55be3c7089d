// Message files and their companions on a real folder: listing, the
// duplicate with its pictures and references, the delete that keeps what
// another file still uses, the delete question and the paragraphs of text.
#include "campaigns/MessageFiles.h"

#include "content/PlainText.h"
#include "content/RecipientWalk.h"
#include "platform/QvntError.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace qvnt;

namespace {

void Write(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray Read(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST(MessageFiles, ListsOnlyMessagesByNameIgnoringCase) {
    QTemporaryDir dir;
    const QString d = dir.path();
    Write(d + "/b.HTML", "x");
    Write(d + "/A.htm", "x");
    Write(d + "/c.txt", "x");
    Write(d + "/sub/d.htm", "x");
    QStringList names;
    for (const TMessageFile &f : ListMessageFiles(d)) names << f.FileName;
    EXPECT_EQ(names, QStringList({"A.htm", "b.HTML"}));
    EXPECT_EQ(ListMessageFiles(d).first().Name, "A");
    EXPECT_EQ(OtherFileWithName(d, "b"), d + "/b.HTML");
    EXPECT_EQ(OtherFileWithName(d, "b", d + "/b.HTML"), "");
}

TEST(MessageFiles, DuplicateCopiesPicturesRewritesReferencesAndPlainPart) {
    QTemporaryDir dir;
    const QString d = dir.path();
    Write(d + "/Offer.htm",
          "<img src=\"Offer_files/a.png\"><img src='Offer_files/b%20c.png'><a href=\"x/Offer_files/\">Offer_files</a>");
    Write(d + "/Offer_files/a.png", "\x89PNG\r\n\x1a\nA");
    Write(d + "/Offer_files/b c.png", "\x89PNG\r\n\x1a\nB");
    WritePlainPart(d + "/Offer.htm", "Hello", "<p>Hello</p>");

    const QString first = DuplicateMessage(d + "/Offer.htm");
    EXPECT_EQ(first, d + "/Offer copy.htm");
    const QString copy = LoadTemplateFile(first);
    EXPECT_TRUE(Read(first).startsWith("\xEF\xBB\xBF"));
    EXPECT_EQ(copy, "<img src=\"Offer copy_files/a.png\"><img src='Offer copy_files/b%20c.png'>"
                    "<a href=\"x/Offer copy_files/\">Offer_files</a>");
    EXPECT_EQ(Read(d + "/Offer copy_files/b c.png"), QByteArray("\x89PNG\r\n\x1a\nB"));
    QString text, hash;
    ASSERT_TRUE(ReadPlainPart(first, text, hash));
    EXPECT_EQ(text, "Hello");
    // The original is untouched.
    EXPECT_TRUE(LoadTemplateFile(d + "/Offer.htm").startsWith("<img src=\"Offer_files/a.png\""));

    EXPECT_EQ(DuplicateMessage(d + "/Offer.htm"), d + "/Offer copy 2.htm");
    // A name held by the other extension counts as taken.
    Write(d + "/Offer copy 3.html", "x");
    EXPECT_EQ(DuplicateTarget(d + "/Offer.htm"), d + "/Offer copy 4.htm");
    // The URL-encoded form of a folder name with a blank.
    EXPECT_EQ(RewritePictureFolder("a/My%20news_files/x.png My news_files/y.png", "My news_files", "My news copy_files"),
              "a/My%20news%20copy_files/x.png My news copy_files/y.png");
}

TEST(MessageFiles, DuplicateWithoutCompanionsAndMissingSource) {
    QTemporaryDir dir;
    Write(dir.path() + "/Plain.html", "<p>x</p>");
    const QString copy = DuplicateMessage(dir.path() + "/Plain.html");
    EXPECT_EQ(Read(copy), "<p>x</p>"); // a plain copy, not rewritten
    EXPECT_FALSE(QFileInfo::exists(PlainPartFileName(copy)));
    EXPECT_THROW(DuplicateMessage(dir.path() + "/Gone.htm"), EQvntError);
}

TEST(MessageFiles, APictureFromElsewhereIsCopiedIntoTheMessageAndOneInsideIsReferredToInPlace) {
    QTemporaryDir dir;
    const QString message = dir.path() + "/messages/Spring offer.htm";
    Write(message, "<p>x</p>");
    Write(dir.path() + "/Downloads/logo one.png", "PNG-A");
    Write(dir.path() + "/Other/logo one.png", "PNG-B");

    // From outside: copied into the pictures folder, referred to relatively and URL-encoded.
    EXPECT_EQ(CopyPictureIntoMessage(message, dir.path() + "/Downloads/logo one.png"),
              "Spring%20offer_files/logo%20one.png");
    EXPECT_EQ(Read(dir.path() + "/messages/Spring offer_files/logo one.png"), "PNG-A");
    // Another picture of the same name never overwrites the first.
    EXPECT_EQ(CopyPictureIntoMessage(message, dir.path() + "/Other/logo one.png"),
              "Spring%20offer_files/logo%20one%202.png");
    EXPECT_EQ(Read(dir.path() + "/messages/Spring offer_files/logo one.png"), "PNG-A");
    EXPECT_EQ(Read(dir.path() + "/messages/Spring offer_files/logo one 2.png"), "PNG-B");

    // Already inside the message's folder: no second copy.
    Write(dir.path() + "/messages/shared/banner.gif", "GIF");
    EXPECT_EQ(CopyPictureIntoMessage(message, dir.path() + "/messages/shared/banner.gif"), "shared/banner.gif");
    EXPECT_FALSE(QFileInfo::exists(dir.path() + "/messages/Spring offer_files/banner.gif"));

    EXPECT_THROW(CopyPictureIntoMessage(message, dir.path() + "/Downloads/gone.png"), EQvntError);
}

TEST(MessageFiles, FilePicturesOfANewMessageMoveIntoItsFolderAtItsFirstSave) {
    QTemporaryDir dir;
    const QString d = dir.path();
    const QString message = d + "/messages/News.htm";
    Write(d + "/Pictures/a & b.png", "PNG-A");
    Write(d + "/Pictures/bg.jpg", "JPG");
    const QString a = "file://" + d + "/Pictures/a &amp; b.png"; // as an attribute holds it
    const QString html = "<p><img src=\"" + a + "\" width=\"10\"><img src='" + a + "'>"
                         "<a href=\"file://" + d + "/Pictures/bg.jpg\">kept: a link</a>"
                         "<img src=\"file://" + d + "/Pictures/gone.png\"></p>"
                         "<td background=\"file://" + d + "/Pictures/bg.jpg\" "
                         "style=\"background-image: url(&quot;file://" + d + "/Pictures/bg.jpg&quot;); color: red\">"
                         "<div style=\"background: url(file://" + d + "/Pictures/bg.jpg)\"></div>";
    const QString out = AdoptFilePictures(html, message);
    const QString want = "<p><img src=\"News_files/a%20&amp;%20b.png\" width=\"10\"><img src='News_files/a%20&amp;%20b.png'>"
                         "<a href=\"file://" + d + "/Pictures/bg.jpg\">kept: a link</a>"
                         "<img src=\"file://" + d + "/Pictures/gone.png\"></p>"
                         "<td background=\"News_files/bg.jpg\" "
                         "style=\"background-image: url(&quot;News_files/bg.jpg&quot;); color: red\">"
                         "<div style=\"background: url(News_files/bg.jpg)\"></div>";
    EXPECT_EQ(out.toStdString(), want.toStdString());
    // Each file copied once, however often it is named.
    EXPECT_EQ(Read(d + "/messages/News_files/a & b.png"), "PNG-A");
    EXPECT_EQ(QDir(d + "/messages/News_files").entryList(QDir::Files).size(), 2);
    // A text without file addresses is given back as it is.
    EXPECT_EQ(AdoptFilePictures("<p>x</p>", message), "<p>x</p>");
}

TEST(MessageFiles, DeleteRemovesCompanionsUnlessAnotherFileUsesThem) {
    QTemporaryDir dir;
    const QString d = dir.path();
    Write(d + "/A.htm", "x");
    Write(d + "/A_files/p.png", "p");
    WritePlainPart(d + "/A.htm", "t", "x");
    Write(d + "/B.htm", "x");
    Write(d + "/B.html", "x");
    Write(d + "/B_files/p.png", "p");
    WritePlainPart(d + "/B.htm", "t", "x");

    DeleteMessage(d + "/A.htm");
    EXPECT_FALSE(QFileInfo::exists(d + "/A.htm"));
    EXPECT_FALSE(QFileInfo::exists(d + "/A_files"));
    EXPECT_FALSE(QFileInfo::exists(d + "/A.txt"));

    DeleteMessage(d + "/B.htm");
    EXPECT_TRUE(QFileInfo::exists(d + "/B_files/p.png"));
    EXPECT_TRUE(QFileInfo::exists(d + "/B.txt"));
    DeleteMessage(d + "/B.html");
    EXPECT_FALSE(QFileInfo::exists(d + "/B_files"));

    EXPECT_THROW(DeleteMessage(d + "/A.htm"), EQvntError);
}

TEST(MessageFiles, DeleteQuestionNamesTheCampaigns) {
    const struct {
        QStringList Campaigns;
        QString Middle;
    } cases[] = {
        {{}, ""},
        {{"A"}, "\r\n\r\nIt is the message of the campaign \"A\", which cannot be sent until given another."},
        {{"A", "B"}, "\r\n\r\nIt is the message of the campaigns \"A\" and \"B\", which cannot be sent until given another."},
        {{"A", "B", "C"},
         "\r\n\r\nIt is the message of the campaigns \"A\", \"B\" and \"C\", which cannot be sent until given another."},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DeleteMessageQuestion("News", c.Campaigns),
                  "Delete the message \"News\"?" + c.Middle + "\r\n\r\nThis cannot be undone.");
}

TEST(MessageFiles, TextToHtmlParagraphs) {
    const struct {
        QString Text, Html;
    } cases[] = {
        {"a\nb\n\nc", "<p>a<br>b</p>\r\n<p>c</p>\r\n"},
        {"", "<p>&nbsp;</p>"},
        {" \r\n\t\r\n", "<p>&nbsp;</p>"},
        {"x < y & \"z\"\r\n\r\n\r\nnext", "<p>x &lt; y &amp; &quot;z&quot;</p>\r\n<p>next</p>\r\n"},
    };
    for (const auto &c : cases) EXPECT_EQ(TextToHtmlParagraphs(c.Text), c.Html) << c.Text.toStdString();
}
