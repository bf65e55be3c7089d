// The HTML editor's table tools on the real WebEngine editor (offscreen):
// each tool changes only its table's piece of the template, the selection
// decides the cells, an edit is one undo step, nested tables stay apart,
// and the page's table controls follow the caret.
#include "campaigns/HtmlEditorView.h"
#include "campaigns/MessagesPage.h"
#include "campaigns/MessageFiles.h"
#include "platform/Folders.h"
#include "support/GuiTestMain.h"
#include "support/TestData.h"
#include "support/UiFakes.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QTest>
#include <QToolButton>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <gtest/gtest.h>

using namespace qvnt;

namespace {

// Polls every 10 ms while qWait keeps the event loop running, because the page's answers arrive
// through that loop and a plain sleep would hold them back. The default is 15000 / 10 = 1500
// rounds; done() is asked once more at the end, so a change during the last wait still counts.
template <class P>
bool WaitFor(P done, int ms = 15000) {
    for (int i = 0; i < ms / 10 && !done(); ++i) QTest::qWait(10);
    return done();
}

// Written the way templates are: upper-case tags, unquoted attributes,
// line breaks between rows, pieces before and after the table.
const QString kHead = QStringLiteral("<!DOCTYPE html>\r\n<HTML><head><style>td{padding:4px}</style></head>\r\n"
                                     "<body>\r\n<P CLASS=intro>Dear {{First}},</P>\r\n");
// The unquoted data-x, the &nbsp; and the CRLF line ends matter: Edited compares this piece
// character by character, so a document written out anew from the page would fail.
const QString kTail = QStringLiteral("\r\n<!-- footer --><p data-x=1>Bye&nbsp;now</p>\r\n</body></HTML>\r\n");

// Fixture for one editor on one template. Load puts a table between kHead and kTail, Select or
// FindText places the selection, and Run sends a tool and hands back the table's new source
// through Edited.
class EditorTables : public ::testing::Test {
protected:
    void SetUp() override {
        data.OpenDatabase();
        ed.resize(800, 600);
        ed.show();
    }
    // Load and Select return void because gtest's ASSERT macros need that; Edited returns a string
    // and so uses EXPECT.
    void Load(const QString &table) {
        ed.SetHtml(kHead + table + kTail, data.DataDir());
        ASSERT_TRUE(WaitFor([&] { return ed.Ready(); }));
    }
    // Selects from the start of one cell's text to the end of another's,
    // found by their text.
    void Select(const QString &from, const QString &to) {
        // Takes the first cell whose leading text node equals the start text and the last one that
        // equals the end text, so labels should be unique within a table. If either is absent the
        // script throws, the selection stays as it was, and the wait below runs out.
        const QString js = QStringLiteral(
                               "(function(){var all=document.querySelectorAll('td,th'),a=null,b=null;"
                               "for(var i=0;i<all.length;i++){var t=all[i].firstChild;"
                               "if(t&&t.nodeValue==%1&&!a)a=t;if(t&&t.nodeValue==%2)b=t;}"
                               "var r=document.createRange();r.setStart(a,0);r.setEnd(b,b.nodeValue.length);"
                               "var s=getSelection();s.removeAllRanges();s.addRange(r);})()")
                               .arg(Js(from), Js(to));
        // The application world has its own script variables but shares the document, so a
        // selection made here is the page's real one.
        ed.View()->page()->runJavaScript(js, QWebEngineScript::ApplicationWorld);
        // Only both ends are compared, since the text between them depends on how the browser
        // separates cells.
        ASSERT_TRUE(WaitFor([&] { return ed.SelectedText().startsWith(from) && ed.SelectedText().endsWith(to); }))
            << ed.SelectedText().toStdString();
    }
    // Adds quotes but escapes nothing, so it suits plain labels such as a or x1, not texts holding
    // quotes or backslashes.
    static QString Js(const QString &s) { return QStringLiteral("'") + s + QStringLiteral("'"); }
    // The table's piece of the saved document, the rest checked as written.
    QString Edited(const QString &before) {
        EXPECT_TRUE(WaitFor([&] { return ed.Html() != before; })) << "the tool changed nothing";
        const QString html = ed.Html();
        EXPECT_TRUE(html.startsWith(kHead)) << html.toStdString();
        EXPECT_TRUE(html.endsWith(kTail)) << html.toStdString();
        // Cuts off the lengths of kHead and kTail, which leaves just the table's piece.
        return html.mid(kHead.size(), html.size() - kHead.size() - kTail.size());
    }
    QString Run(const QString &tool, const QString &value = QString()) {
        const QString before = ed.Html();
        ed.TableCommand(tool, value);
        return Edited(before);
    }

    // Declared ahead of ed, so it is built first and outlives the editor that loads with its
    // DataDir.
    test::TTestData data;
    THtmlEditorView ed;
};

// The unquoted class, the missing tbody and the CRLF line ends show whether a table was written
// anew: an edited one has class="grid", a tbody and plain line feeds.
const QString kTwoByTwo = QStringLiteral("<table class=grid>\r\n<tr><td style=\"color:red\">a</td><td>b</td></tr>\r\n"
                                         "<tr><td>c</td><td>d</td></tr>\r\n</table>");

} // namespace

TEST_F(EditorTables, RowsAndColumnsChangeOnlyTheirTableAndCopyTheCellsBeside) {
    Load(kTwoByTwo);
    ASSERT_TRUE(ed.FindText("b"));
    // Tools work where the caret is, so the test waits until the editor itself reports it in the
    // table.
    ASSERT_TRUE(WaitFor([&] { return ed.CaretInTable() && ed.SelectedText() == "b"; }));
    // The new row takes its styles cell by cell from the caret's row: red under a, none under b.
    // The contents are not copied; each cell gets &nbsp;.
    EXPECT_EQ(Run("rowBelow"),
              "<table class=\"grid\">\n<tbody><tr><td style=\"color:red\">a</td><td>b</td></tr><tr><td "
              "style=\"color:red\">&nbsp;</td><td>&nbsp;</td></tr>\n<tr><td>c</td><td>d</td></tr>\n</tbody></table>");
    EXPECT_TRUE(ed.Modified());
    // The caret stayed in b's cell: the column goes right of it.
    EXPECT_EQ(Run("columnRight"),
              "<table class=\"grid\">\n<tbody><tr><td style=\"color:red\">a</td><td>b</td><td>&nbsp;</td></tr><tr><td "
              "style=\"color:red\">&nbsp;</td><td>&nbsp;</td><td>&nbsp;</td></tr>\n<tr><td>c</td><td>d</td><td>&nbsp;</td>"
              "</tr>\n</tbody></table>");
    // The caret is still in b, so b, the blank below it and d go. The second column left over is
    // the one columnRight added.
    EXPECT_EQ(Run("deleteColumn"),
              "<table class=\"grid\">\n<tbody><tr><td style=\"color:red\">a</td><td>&nbsp;</td></tr><tr><td "
              "style=\"color:red\">&nbsp;</td><td>&nbsp;</td></tr>\n<tr><td>c</td><td>&nbsp;</td></tr>\n</tbody></table>");
    ASSERT_TRUE(ed.FindText("c"));
    ASSERT_TRUE(WaitFor([&] { return ed.SelectedText() == "c"; }));
    EXPECT_EQ(Run("deleteRow"), "<table class=\"grid\">\n<tbody><tr><td style=\"color:red\">a</td><td>&nbsp;</td></tr><tr><td "
                                "style=\"color:red\">&nbsp;</td><td>&nbsp;</td></tr>\n</tbody></table>");
}

TEST_F(EditorTables, MergeJoinsTheSelectedRectangleAndIsOneUndoStep) {
    Load(kTwoByTwo);
    Select("a", "d");
    const QString merged = Run("merge");
    // The four texts are joined with <br> in reading order into a, which keeps its style. The
    // second row has no cells left and goes, so colspan="2" is needed but no rowspan.
    EXPECT_EQ(merged, "<table class=\"grid\">\n<tbody><tr><td style=\"color:red\" colspan=\"2\">a<br>b<br>c<br>d</td></tr>\n"
                      "</tbody></table>");
    // One undo gives the template back as written, a redo the merge again.
    QString before = ed.Html();
    ed.Exec("undo");
    EXPECT_EQ(Edited(before).toStdString(), kTwoByTwo.toStdString());
    // Read again after the undo: with the merged source still in "before", Edited would see a
    // difference at once and not wait for the redo.
    before = ed.Html();
    ed.Exec("redo");
    EXPECT_EQ(Edited(before).toStdString(), merged.toStdString());
    ed.Exec("undo");
    ASSERT_TRUE(WaitFor([&] { return ed.Html() == kHead + kTwoByTwo + kTail; }));
    // After another edit the tools' steps are gone: undo is the browser's and
    // takes back that edit, never the table under it.
    Select("a", "d");
    ed.TableCommand("merge");
    ASSERT_TRUE(WaitFor([&] { return ed.Html().contains("colspan"); }));
    ASSERT_TRUE(ed.FindText("Dear"));
    ASSERT_TRUE(WaitFor([&] { return ed.SelectedText() == "Dear"; }));
    // This changes the text in front of the table, so the check cannot go through Edited, which
    // expects kHead untouched.
    ed.InsertHtml("Hello");
    ASSERT_TRUE(WaitFor([&] { return ed.Html().contains("Hello"); }));
    ed.Exec("undo");
    ASSERT_TRUE(WaitFor([&] { return !ed.Html().contains("Hello"); }));
    EXPECT_TRUE(ed.Html().contains("colspan=\"2\">a<br>b<br>c<br>d</td>")) << ed.Html().toStdString();
    // A selection running out of the table merges nothing.
    ed.View()->page()->runJavaScript(
        "(function(){var r=document.createRange();r.setStart(document.querySelector('td').firstChild,0);"
        "r.setEnd(document.querySelector('p[data-x]').firstChild,2);var s=getSelection();s.removeAllRanges();"
        "s.addRange(r);})()",
        QWebEngineScript::ApplicationWorld);
    // The range ends two characters into "Bye", so the selection starts in a cell and ends outside
    // the table.
    ASSERT_TRUE(WaitFor([&] { return ed.SelectedText().endsWith("By"); }));
    const QString now = ed.Html();
    ed.TableCommand("merge");
    // A refused merge leaves no change to wait for; the fixed pause gives a wrong one time to show
    // up.
    QTest::qWait(300);
    EXPECT_EQ(ed.Html(), now);
}

TEST_F(EditorTables, ANestedTableIsEditedOnItsOwnAndSpansMoveWithTheTools) {
    Load("<table id=outer><tr><td>o1</td><td><table id=inner><tr><td>i1</td><td>i2</td></tr></table></td></tr></table>");
    ASSERT_TRUE(ed.FindText("i1"));
    ASSERT_TRUE(WaitFor([&] { return ed.SelectedText() == "i1"; }));
    // The span grows from 1 to 2 by taking in the neighbour on the right, and i2's text is kept
    // behind a <br>.
    EXPECT_EQ(Run("spanMore"), "<table id=\"outer\"><tbody><tr><td>o1</td><td><table id=\"inner\"><tbody><tr><td "
                               "colspan=\"2\">i1<br>i2</td></tr></tbody></table></td></tr></tbody></table>");
    // Shrinking back to 1 puts a blank cell in the freed place; the joined text stays in the first
    // cell and is not split again.
    EXPECT_EQ(Run("spanLess"), "<table id=\"outer\"><tbody><tr><td>o1</td><td><table id=\"inner\"><tbody><tr><td>i1<br>i2"
                               "</td><td>&nbsp;</td></tr></tbody></table></td></tr></tbody></table>");
    EXPECT_EQ(Run("border", "2"), "<table id=\"outer\"><tbody><tr><td>o1</td><td><table id=\"inner\" border=\"2\"><tbody><tr>"
                                  "<td>i1<br>i2</td><td>&nbsp;</td></tr></tbody></table></td></tr></tbody></table>");
    // The border the editor reports is waited for separately from the source.
    EXPECT_TRUE(WaitFor([&] { return ed.TableBorder() == "2"; }));
    // Deleting the only row takes the inner table away, and only it.
    EXPECT_EQ(Run("deleteRow"), "<table id=\"outer\"><tbody><tr><td>o1</td><td></td></tr></tbody></table>");
}

namespace {

// Fixture for the whole messages page: the template is on disk before the page is built and its
// list refreshed, so the test finds News.htm loaded without picking it.
class TablePageTest : public ::testing::Test {
protected:
    void SetUp() override {
        data.OpenDatabase();
        const QString folder = TemplatesFolder();
        QDir().mkpath(folder);
        QFile f(folder + "News.htm");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<html><head></head><body><p>Intro</p><table border=1><tr><td>Cell</td></tr></table></body></html>");
        // Closing flushes the buffered text to disk before the page reads the file.
        f.close();
        page = std::make_unique<TMessagesPage>(shell);
        page->resize(1200, 700);
        page->show();
        page->RefreshMessageList();
    }
    // The page is built on shell, so it goes first, while shell and data still exist.
    void TearDown() override { page.reset(); }
    test::TTestData data;
    test::TFakePrompter prompter;
    test::TTestShell shell;
    std::unique_ptr<TMessagesPage> page;
};

} // namespace

TEST_F(TablePageTest, TableControlsFollowTheCaretAndTheBorderBoxSetsTheTable) {
    THtmlEditorView *ed = page->EditorView();
    ASSERT_TRUE(WaitFor([&] { return ed->Ready(); }));
    auto *border = page->findChild<QComboBox *>("TableBorderCombo");
    auto *rows = page->findChild<QToolButton *>("TableRowsBtn");
    auto *merge = page->findChild<QAction *>("MergeCellsBtn");
    // findChild gives null for an unknown name or another type, so this stands ahead of the first
    // use.
    ASSERT_TRUE(border && rows && merge);
    ASSERT_TRUE(ed->FindText("Intro"));
    ASSERT_TRUE(WaitFor([&] { return ed->SelectedText() == "Intro"; }));
    EXPECT_FALSE(border->isEnabled());
    EXPECT_FALSE(rows->isEnabled());
    EXPECT_FALSE(merge->isEnabled());
    ASSERT_TRUE(ed->FindText("Cell"));
    // The border box is waited for and the other two are checked straight after it, so the
    // controls have to switch together.
    ASSERT_TRUE(WaitFor([&] { return border->isEnabled(); }));
    EXPECT_TRUE(rows->isEnabled());
    EXPECT_TRUE(merge->isEnabled());
    // The template's border=1 selects entry 1; further down, entry 3 writes border="3".
    EXPECT_EQ(border->currentIndex(), 1);
    EXPECT_EQ(border->count(), 6);
    border->setCurrentIndex(3);
    // Qt emits activated for a user's choice, not for setCurrentIndex, so the test sends the
    // signal itself.
    Q_EMIT border->activated(3);
    ASSERT_TRUE(WaitFor([&] { return page->CurrentMessageHtml().contains("border=\"3\""); }))
        << page->CurrentMessageHtml().toStdString();
    EXPECT_TRUE(page->CurrentMessageHtml().startsWith("<html><head></head><body><p>Intro</p>"));
    // A row through the menu item, the caret still in the table.
    page->findChild<QAction *>("HtRowBelow1")->trigger();
    // The template had one row, so two <tr> mean exactly one was added.
    ASSERT_TRUE(WaitFor([&] { return page->CurrentMessageHtml().count("<tr>") == 2; }))
        << page->CurrentMessageHtml().toStdString();
}

TEST_F(EditorTables, RowsStayInTheirGroupAndACellSpanningADeletedRowMovesDown) {
    // x2 covers both body rows, so the second row holds a single cell of its own.
    Load("<table><thead><tr><th>h1</th><th>h2</th></tr></thead><tbody><tr><td>x1</td><td rowspan=2>x2</td></tr>"
         "<tr><td>x3</td></tr></tbody></table>");
    ASSERT_TRUE(ed.FindText("x1"));
    ASSERT_TRUE(WaitFor([&] { return ed.SelectedText() == "x1" && ed.CaretInTable(); }));
    // Above the body's first row: in the body, not the head; x2 spans on.
    EXPECT_EQ(Run("rowAbove"), "<table><thead><tr><th>h1</th><th>h2</th></tr></thead><tbody><tr><td>&nbsp;</td>"
                               "<td>&nbsp;</td></tr><tr><td>x1</td><td rowspan=\"2\">x2</td></tr><tr><td>x3</td></tr>"
                               "</tbody></table>");
    // x1's row goes; x2, which started there, moves down beside x3.
    EXPECT_EQ(Run("deleteRow"), "<table><thead><tr><th>h1</th><th>h2</th></tr></thead><tbody><tr><td>&nbsp;</td>"
                                "<td>&nbsp;</td></tr><tr><td>x3</td><td>x2</td></tr></tbody></table>");
}

TEST_F(EditorTables, CtrlZInThePageTakesATableStepBack) {
    Load(kTwoByTwo);
    Select("a", "d");
    // Run returns once the merge shows in the source, so the key press below cannot overtake it.
    Run("merge");
    ed.View()->setFocus();
    // A web view passes keyboard input to an inner widget set as its focus proxy, so the key has
    // to be sent there; the view itself is the fallback.
    QWidget *target = ed.View()->focusProxy() ? ed.View()->focusProxy() : ed.View();
    QTest::keyClick(target, Qt::Key_Z, Qt::ControlModifier);
    ASSERT_TRUE(WaitFor([&] { return ed.Html() == kHead + kTwoByTwo + kTail; })) << ed.Html().toStdString();
    QTest::keyClick(target, Qt::Key_Y, Qt::ControlModifier);
    ASSERT_TRUE(WaitFor([&] { return ed.Html().contains("colspan"); })) << ed.Html().toStdString();
}
