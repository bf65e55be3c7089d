// What the visual editor saves: the template's own text wherever the edit
// did not reach.
#include "campaigns/TemplateMerge.h"

#include <gtest/gtest.h>

using namespace qvnt;

namespace {

// The body is written in ways a browser would not serialise: CRLF line ends, an unquoted bgcolor,
// single quotes, an upper-case BODY and a self-closed br. If a merge put serialised text where the
// source belongs, the comparisons below would show it.
const QString kTemplate = "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\">\r\n"
                          "<html><head><style type='text/css'>p{color:red}</style>\r\n"
                          "<!--[if mso]><xml><o:OfficeDocumentSettings/></xml><![endif]--></head>\r\n"
                          "<BODY bgcolor=#ffffff>\r\n"
                          "<table width=600 data-qvr-preheader='x'><tr><td><table><tr><td>A&nbsp;B</td></tr></table></td></tr></table>\r\n"
                          "<p class=intro>Hello</p>\r\n"
                          "<!--[if mso]>outlook<![endif]-->\r\n"
                          "<p>Bye<br/></p>\r\n"
                          "</BODY></html>\r\n";

} // namespace

// The split cuts at the top level of the body. The nested table stays inside the piece of the
// outer one, so Tags holds a single "table".
TEST(TemplateMerge, SplitsTheBodyAsTheBrowserDoes) {
    TSourceBody b;
    ASSERT_TRUE(SplitSourceBody(kTemplate, b));
    EXPECT_TRUE(b.Before.endsWith("<BODY bgcolor=#ffffff>"));
    EXPECT_EQ(b.After, "</BODY></html>\r\n");
    EXPECT_EQ(b.Tags, QStringList({"table", "p", "p"}));
    // Three elements and the four stretches of text around them make seven pieces: elements sit at
    // the odd indexes 1, 3 and 5, the text between them at the even ones. A conditional comment
    // counts as text, so it shares piece 4 with the line ends on both sides.
    ASSERT_EQ(b.Pieces.size(), 7);
    EXPECT_EQ(b.Pieces[3], "<p class=intro>Hello</p>");
    EXPECT_EQ(b.Pieces[4], "\r\n<!--[if mso]>outlook<![endif]-->\r\n");
    // Nothing may be lost or normalised by the split: head, pieces and end joined again give the
    // template byte for byte.
    EXPECT_EQ(b.Before + b.Pieces.join(QString()) + b.After, kTemplate);
    EXPECT_FALSE(SplitSourceBody("<p>no body</p>", b));
}

TEST(TemplateMerge, UntouchedPiecesKeepTheirSource) {
    // How a browser serialises the same body.
    const QStringList loaded = {"\n", "<table width=\"600\" data-qvr-preheader=\"x\"><tbody><tr><td><table><tbody><tr>"
                                      "<td>A&nbsp;B</td></tr></tbody></table></td></tr></tbody></table>",
                                "\n", "<p class=\"intro\">Hello</p>", "\n<!--[if mso]>outlook<![endif]-->\n",
                                "<p>Bye<br></p>", "\n"};
    const QString serialised = "<!DOCTYPE html><html>...</html>";
    // Whether a piece was edited is decided by comparing the two browser lists with each other,
    // not with the source, which differs from both in quotes, tbody and line ends.
    EXPECT_EQ(MergeEditedHtml(kTemplate, loaded, loaded, serialised), kTemplate);

    QStringList edited = loaded;
    edited[3] = "<p class=\"intro\">Hello <b>you</b></p>";
    const QString saved = MergeEditedHtml(kTemplate, loaded, edited, serialised);
    QString expected = kTemplate;
    expected.replace("<p class=intro>Hello</p>", "<p class=\"intro\">Hello <b>you</b></p>");
    EXPECT_EQ(saved, expected);

    // A new paragraph at the end: the table, the comment and "Bye" as written.
    QStringList added = loaded;
    // Both inserts go to index 6, so the second lands before the first and the list ends with Bye,
    // "\n", PS, "\n".
    added.insert(6, "<p>PS</p>");
    added.insert(6, "\n");
    const QString withPs = MergeEditedHtml(kTemplate, loaded, added, serialised);
    // The first "\n" after Bye is taken for the loaded one and gets its CRLF back from the source.
    // The one after PS is new and keeps the browser's bare LF.
    EXPECT_TRUE(withPs.endsWith("<p>Bye<br/></p>\r\n<p>PS</p>\n</BODY></html>\r\n")) << withPs.toStdString();
    EXPECT_TRUE(withPs.contains("<table width=600 data-qvr-preheader='x'>"));

    // Pieces that do not match the source: head and the end stay, the body is the browser's.
    const QString rebuilt = MergeEditedHtml(kTemplate, {"x"}, {"<p>new</p>"}, serialised);
    EXPECT_TRUE(rebuilt.startsWith(kTemplate.left(kTemplate.indexOf("<BODY"))));
    EXPECT_TRUE(rebuilt.endsWith("<BODY bgcolor=#ffffff><p>new</p></BODY></html>\r\n"));
    // No body of its own: the browser's document.
    EXPECT_EQ(MergeEditedHtml("<p>a</p>", {"<p>a</p>"}, {"<p>b</p>"}, serialised), serialised);
}

TEST(TemplateMerge, TheEditorsDocumentGetsItsBaseAfterTheDoctype) {
    const QString base = "file:///home/u/messages/";
    const struct {
        QString Source, Document;
    } cases[] = {
        {"<!DOCTYPE html>\r\n<html><body>x</body></html>", "<!DOCTYPE html><base href=\"" + base + "\">\r\n<html><body>x</body></html>"},
        {"<!-- a --> <!doctype html><p>x</p>", "<!-- a --> <!doctype html><base href=\"" + base + "\"><p>x</p>"},
        {"<p>&nbsp;</p>", "<base href=\"" + base + "\"><p>&nbsp;</p>"},
        {"<html><head><BASE HREF='http://x/'></head></html>", "<html><head><BASE HREF='http://x/'></head></html>"},
        {"", "<base href=\"" + base + "\">"},
    };
    for (const auto &c : cases) {
        // The table leaves out the marker attribute to stay readable; it is put in here, behind
        // the closing quote of the href. A source that has a base of its own, in whatever case,
        // must come back unchanged.
        QString want = c.Document;
        want.replace("\">", "\" data-qvnt-editor-base>");
        if (c.Source.contains("BASE")) want = c.Source;
        EXPECT_EQ(EditorDocument(c.Source, base), want) << c.Source.toStdString();
    }
    // The address is escaped for a quoted attribute. A raw quote in the path would end the href
    // early.
    EXPECT_EQ(EditorDocument("<p>x</p>", "file:///a&b/\"/"),
              "<base href=\"file:///a&amp;b/&quot;/\" data-qvnt-editor-base><p>x</p>");
    // What the browser writes of it is taken out again, and only that.
    EXPECT_EQ(WithoutEditorBase("<html><head><base href=\"file:///m/\" data-qvnt-editor-base=\"\"><base href=x>"
                                "</head><body></body></html>"),
              "<html><head><base href=x></head><body></body></html>");
    EXPECT_EQ(WithoutEditorBase("<p>plain</p>"), "<p>plain</p>");
}
