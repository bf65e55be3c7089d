// The Messages page and its WebEngine editor on the offscreen platform: a
// template survives a load and an edit elsewhere byte for byte, the
// message's own scripts stay off while the bridge works, insertion at the
// selection, the caret's element chain, switching messages from the source
// tab, the file commands and the preview as a contact.
#include "campaigns/AiWriter.h"
#include "campaigns/EditorRules.h"
#include "campaigns/ai/AiService.h"
#include "campaigns/HtmlEditorView.h"
#include "campaigns/MessagesPage.h"
#include "campaigns/SourceEditor.h"
#include "campaigns/SpecialCharDialog.h"
#include "content/PlainText.h"
#include "content/RecipientWalk.h"
#include "platform/SettingsStore.h"
#include "store/Campaigns.h"
#include "store/ContactLists.h"
#include "store/Contacts.h"
#include "store/Lang.h"
#include "store/Settings.h"
#include "support/AiFakeScript.h"
#include "support/GuiTestMain.h"
#include "support/TestData.h"
#include "support/UiFakes.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <gtest/gtest.h>

using namespace qvnt;

namespace {

template <class P>
bool WaitFor(P done, int ms = 15000) {
    for (int i = 0; i < ms / 10 && !done(); ++i) QTest::qWait(10);
    return done();
}

const QString kTemplate = QStringLiteral(
    "<!DOCTYPE html>\r\n<html><head><meta charset=utf-8><style type='text/css'>\r\n  p { color: #333 }\r\n"
    "</style><!--[if mso]><style>td{font-family:Arial}</style><![endif]--></head>\r\n"
    "<body style='margin:0'>\r\n"
    "<table width=600 data-qvr-preheader='Soon' bgcolor=#ffffff><tr><td><table><tr><td class=x>Inner&nbsp;cell</td>"
    "</tr></table></td></tr></table>\r\n"
    "<p id=edit>Hello there</p>\r\n"
    "<script>document.title = 'script ran';</script>\r\n"
    "</body></html>\r\n");

class MessagesEditor : public ::testing::Test {
protected:
    void SetUp() override { data.OpenDatabase(); }
    test::TTestData data;
    test::TFakePrompter prompter;
};

} // namespace

TEST_F(MessagesEditor, RoundTripKeepsTheTemplateAndEditsOnlyWhatWasTouched) {
    THtmlEditorView ed;
    ed.resize(800, 600);
    ed.show();
    ed.SetHtml(kTemplate, data.DataDir());
    ASSERT_TRUE(WaitFor([&] { return ed.Ready(); })) << "the bridge never reported: it does not run with scripts off";
    EXPECT_EQ(ed.Html(), kTemplate);
    EXPECT_FALSE(ed.Modified());
    // The message's own script did not run.
    EXPECT_NE(ed.View()->page()->title(), "script ran");

    // The caret's chain inside the nested table.
    ASSERT_TRUE(ed.FindText("Inner"));
    ASSERT_TRUE(WaitFor([&] { return ed.SelectedText() == "Inner"; }));
    EXPECT_EQ(ed.CaretChain(), QStringList({"td", "tr", "tbody", "table", "td", "tr", "tbody", "table", "body"}));

    // Insert at the selection the page saved, with the focus elsewhere.
    ASSERT_TRUE(ed.FindText("there"));
    ASSERT_TRUE(WaitFor([&] { return ed.SelectedText() == "there"; }));
    ed.InsertHtml("<b>{{First}}</b>");
    ASSERT_TRUE(WaitFor([&] { return ed.Html().contains("{{First}}"); }));
    EXPECT_TRUE(ed.Modified());
    const QString saved = ed.Html();
    // Everything but the edited paragraph as written.
    EXPECT_TRUE(saved.startsWith(kTemplate.left(kTemplate.indexOf("<p id=edit>")))) << saved.toStdString();
    EXPECT_TRUE(saved.contains("<b>{{First}}</b></p>"));
    EXPECT_TRUE(saved.endsWith(kTemplate.mid(kTemplate.indexOf("</p>") + 4))) << saved.toStdString();
}

TEST_F(MessagesEditor, BlockStyleGoesOnTheChosenElement) {
    THtmlEditorView ed;
    ed.show();
    ed.SetHtml("<html><head></head><body><ul><li>one</li></ul><p>two</p></body></html>", data.DataDir());
    ASSERT_TRUE(WaitFor([&] { return ed.Ready(); }));
    ASSERT_TRUE(ed.FindText("one"));
    ASSERT_TRUE(WaitFor([&] { return ed.CaretChain().value(0) == "li"; }));
    ed.AddBlockStyle(0, "list-style-type: square;", "ol,ul");
    ASSERT_TRUE(WaitFor([&] { return ed.Html().contains("list-style-type"); }));
    EXPECT_TRUE(ed.Html().contains("<ul style=\"list-style-type: square;\"><li>one</li></ul>")) << ed.Html().toStdString();
    ed.AddBlockStyle(1, "background-image: url('x.png');");
    ASSERT_TRUE(WaitFor([&] { return ed.Html().contains("background-image"); }));
    EXPECT_TRUE(ed.Html().contains("<ul style=\"list-style-type: square; background-image: url(&quot;x.png&quot;);\"") ||
                ed.Html().contains("<ul style=\"list-style-type: square; background-image: url('x.png');\""))
        << ed.Html().toStdString();
}

TEST_F(MessagesEditor, AClickOnAPictureSelectsItAndDeleteTakesThePictureOnly) {
    THtmlEditorView ed;
    ed.resize(800, 600);
    ed.show();
    ed.SetHtml("<html><head></head><body><h1>Heading</h1><p>before<img id=pic src=\"x.png\" width=\"40\" "
               "height=\"40\">after</p></body></html>",
               data.DataDir());
    ASSERT_TRUE(WaitFor([&] { return ed.Ready(); }));
    ed.View()->page()->runJavaScript("document.getElementById('pic').click();", QWebEngineScript::ApplicationWorld);
    ASSERT_TRUE(WaitFor([&] { return ed.SelectedHtml().contains("<img"); })) << ed.SelectedHtml().toStdString();
    ed.Exec("delete");
    ASSERT_TRUE(WaitFor([&] { return !ed.Html().contains("pic"); })) << ed.Html().toStdString();
    EXPECT_TRUE(ed.Html().contains("Heading") && ed.Html().contains("beforeafter")) << ed.Html().toStdString();
}

TEST_F(MessagesEditor, FontSizeAndBorderGoOnTheSelectionOrTheBlockAround) {
    THtmlEditorView ed;
    ed.resize(800, 600);
    ed.show();
    ed.SetHtml("<html><head></head><body><p>one <span style=\"font-family: Georgia; color: red\">two</span> three</p>"
               "<table><tbody><tr><td>cell</td></tr></tbody></table><p><img id=pic src=\"x.png\" width=\"10\" "
               "height=\"10\"></p></body></html>",
               data.DataDir());
    ASSERT_TRUE(WaitFor([&] { return ed.Ready(); }));
    const auto js = [&](const QString &script) {
        ed.View()->page()->runJavaScript(script, QWebEngineScript::ApplicationWorld);
    };

    // A size on a run inside a styled span: the span keeps its family and colour.
    ASSERT_TRUE(ed.FindText("two"));
    ASSERT_TRUE(WaitFor([&] { return ed.SelectedText() == "two"; }));
    ed.StyleSelection("font-size", "20px");
    ASSERT_TRUE(WaitFor([&] { return ed.Html().contains("20px"); })) << ed.Html().toStdString();
    EXPECT_TRUE(ed.Html().contains("Georgia")) << ed.Html().toStdString();
    EXPECT_TRUE(ed.Html().contains("color: red")) << ed.Html().toStdString();
    EXPECT_TRUE(WaitFor([&] { return ed.CaretFontSize() == "20px"; })) << ed.CaretFontSize().toStdString();
    EXPECT_FALSE(ed.Html().contains("<font")) << ed.Html().toStdString();

    // A family across the run: the new family wins inside, other styles stay.
    js("var p = document.querySelector('p'); var r = document.createRange(); r.selectNodeContents(p);"
       "getSelection().removeAllRanges(); getSelection().addRange(r);");
    ASSERT_TRUE(WaitFor([&] { return ed.SelectedText() == "one two three"; }));
    ed.StyleSelection("font-family", "'Open Sans', Arial");
    ASSERT_TRUE(WaitFor([&] { return ed.Html().contains("Open Sans"); })) << ed.Html().toStdString();
    EXPECT_FALSE(ed.Html().contains("Georgia")) << ed.Html().toStdString();
    EXPECT_FALSE(ed.Html().contains("qvnt-font-mark")) << ed.Html().toStdString();
    EXPECT_TRUE(ed.Html().contains("color: red")) << ed.Html().toStdString();
    EXPECT_TRUE(ed.Html().contains("20px")) << ed.Html().toStdString();
    EXPECT_TRUE(WaitFor([&] { return ed.CaretFontFamily().contains("Open Sans"); }))
        << ed.CaretFontFamily().toStdString();

    // No selection: the block around the caret, never the body.
    ASSERT_TRUE(ed.FindText("cell"));
    ASSERT_TRUE(WaitFor([&] { return ed.CaretChain().value(0) == "td"; }));
    js("getSelection().collapseToStart();");
    ASSERT_TRUE(WaitFor([&] { return ed.SelectedText().isEmpty(); }));
    ed.StyleSelection("font-size", "9pt");
    ed.SetBorder("1px solid #000000");
    ASSERT_TRUE(WaitFor([&] { return ed.Html().contains("border: 1px"); })) << ed.Html().toStdString();
    EXPECT_TRUE(ed.Html().contains("<td style=\"font-size: 9pt; border: 1px solid #000000;\">cell</td>"))
        << ed.Html().toStdString();
    ed.SetBorder("");
    ASSERT_TRUE(WaitFor([&] { return !ed.Html().contains("border: 1px"); })) << ed.Html().toStdString();
    EXPECT_TRUE(ed.Html().contains("<td style=\"font-size: 9pt;\">cell</td>")) << ed.Html().toStdString();

    // A selected picture takes the border itself.
    js("var r = document.createRange(); r.selectNode(document.getElementById('pic'));"
       "getSelection().removeAllRanges(); getSelection().addRange(r);");
    ASSERT_TRUE(WaitFor([&] { return ed.SelectedHtml().contains("<img"); }));
    ed.SetBorder("2px dashed #000000");
    ASSERT_TRUE(WaitFor([&] { return ed.Html().contains("2px dashed"); })) << ed.Html().toStdString();
    EXPECT_TRUE(ed.Html().contains("<img id=\"pic\" src=\"x.png\" width=\"10\" height=\"10\" style=\"border: 2px dashed "
                                   "#000000;\">"))
        << ed.Html().toStdString();

    // Text in the body itself has no block to style: nothing changes.
    ed.SetHtml("<html><head></head><body>bare</body></html>", data.DataDir());
    ASSERT_TRUE(WaitFor([&] { return ed.Ready(); }));
    ASSERT_TRUE(ed.FindText("bare"));
    ASSERT_TRUE(WaitFor([&] { return ed.SelectedText() == "bare"; }));
    js("getSelection().collapseToStart();");
    ASSERT_TRUE(WaitFor([&] { return ed.SelectedText().isEmpty(); }));
    ed.SetBorder("1px solid #000000");
    QTest::qWait(300);
    EXPECT_EQ(ed.Html(), "<html><head></head><body>bare</body></html>");
    EXPECT_FALSE(ed.Modified());
}

TEST_F(MessagesEditor, ADocumentOverTwoMegabytesLoadsAndKeepsItsText) {
    // A template with its picture in a data: address, as mail designers export them.
    const QString picture = "data:image/png;base64," + QString(3 * 1024 * 1024, u'A');
    const QString html = "<!DOCTYPE html>\r\n<html><head><meta charset=utf-8><style>p{color:#333}</style></head>\r\n"
                         "<body>\r\n<table width=600><tr><td><img src=\"" + picture + "\" alt='hero'></td></tr></table>\r\n"
                         "<p id=edit>Hello \u00e9t\u00e9</p>\r\n<p><img src=\"pics/a.png\"></p>\r\n</body></html>\r\n";
    const QString pic = data.WriteFile("big/pics/a.png", QByteArray::fromBase64(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg=="));
    THtmlEditorView ed;
    ed.resize(800, 600);
    ed.show();
    const QString messages = QFileInfo(pic).absolutePath().chopped(5);
    ed.SetHtml(html, messages);
    ASSERT_TRUE(WaitFor([&] { return ed.Ready(); }, 60000)) << "the big document never loaded";
    EXPECT_EQ(ed.Html(), html);
    EXPECT_FALSE(ed.Modified());
    // Its relative picture resolves in the message's folder; the page is not served from there.
    QVariant width;
    EXPECT_TRUE(WaitFor([&] {
        ed.View()->page()->runJavaScript("document.images[1].naturalWidth", QWebEngineScript::ApplicationWorld,
                                         [&](const QVariant &v) { width = v; });
        QTest::qWait(50);
        return width.toInt() == 1;
    })) << width.toInt();

    EXPECT_FALSE(ed.View()->url().toLocalFile().startsWith(messages));
    EXPECT_EQ(QFile::permissions(QFileInfo(ed.View()->url().toLocalFile()).absolutePath()) &
                  (QFileDevice::ReadOther | QFileDevice::ReadGroup),
              QFileDevice::Permissions());

    // An edit elsewhere keeps the big piece as written.
    ASSERT_TRUE(ed.FindText("Hello"));
    ASSERT_TRUE(WaitFor([&] { return ed.SelectedText() == "Hello"; }));
    ed.InsertHtml("Hi");
    ASSERT_TRUE(WaitFor([&] { return ed.Html().contains("Hi \u00e9t\u00e9"); }, 60000));
    const QString saved = ed.Html();
    EXPECT_TRUE(saved.startsWith(html.left(html.indexOf("<p id=edit>"))));
    EXPECT_TRUE(saved.endsWith(html.mid(html.indexOf("</p>") + 4)));
    EXPECT_FALSE(saved.contains("<base"));
}

TEST_F(MessagesEditor, AStoppedBrowserIsToldInPlaceOfThePageAndStartsAgainOnTheNextShowing) {
    THtmlEditorView ed;
    ed.resize(800, 600);
    ed.show();
    ed.SetHtml("<html><head></head><body><p>one</p><p>two</p></body></html>", data.DataDir());
    ASSERT_TRUE(WaitFor([&] { return ed.Ready(); }));
    ASSERT_TRUE(ed.FindText("two"));
    ASSERT_TRUE(WaitFor([&] { return ed.SelectedText() == "two"; }));
    ed.InsertHtml("three");
    ASSERT_TRUE(WaitFor([&] { return ed.Html().contains("three"); }));
    QList<int> told;
    ed.StoppedText = [](int code) { return QString("stopped %1").arg(code); };
    ed.OnStopped = [&](int code) { told << code; };

    // The real render process ends.
    ed.View()->page()->load(QUrl("chrome://crash"));
    if (!WaitFor([&] { return ed.Stopped(); }, 20000)) ed.RenderProcessEnded(true, 11); // a browser that will not crash on request
    ASSERT_TRUE(ed.Stopped());
    ed.RenderProcessEnded(true, 12); // told once
    EXPECT_EQ(told.size(), 1);
    auto *label = ed.findChild<QLabel *>("lblEditorStopped");
    ASSERT_TRUE(label);
    EXPECT_TRUE(label->isVisible());
    EXPECT_TRUE(label->text().startsWith("stopped "));
    EXPECT_FALSE(ed.View()->isVisible());
    // What was last reported is still the message.
    EXPECT_TRUE(ed.Html().contains("three"));
    EXPECT_TRUE(ed.Modified());

    ed.hide();
    ed.show();
    EXPECT_FALSE(ed.Stopped());
    EXPECT_FALSE(label->isVisible());
    ASSERT_TRUE(WaitFor([&] { return ed.Ready(); }, 30000));
    EXPECT_TRUE(ed.Html().contains("three"));
    EXPECT_TRUE(ed.Modified());
    ASSERT_TRUE(ed.FindText("one"));
    EXPECT_TRUE(WaitFor([&] { return ed.SelectedText() == "one"; })) << "the bridge does not answer after the restart";
}

TEST_F(MessagesEditor, UndoAndRedoTakeATextToolsChangeBackWhole) {
    THtmlEditorView ed;
    ed.resize(800, 600);
    ed.show();
    const QString doc = "<html><head></head><body><p>one <span style=\"color: red\">two</span> three</p>"
                        "<p>four</p></body></html>";
    ed.SetHtml(doc, data.DataDir());
    ASSERT_TRUE(WaitFor([&] { return ed.Ready(); }));
    const auto select = [&](const QString &script, const QString &text) {
        ed.View()->page()->runJavaScript("var p = document.querySelectorAll('p'); var r = document.createRange();" +
                                             script + "getSelection().removeAllRanges(); getSelection().addRange(r);",
                                         QWebEngineScript::ApplicationWorld);
        return WaitFor([&] { return ed.SelectedText() == text; });
    };
    const struct {
        QString Select, Text;
        bool Size;
    } cases[] = {
        // Inside one paragraph, from inside a styled span to its end.
        {"r.setStart(p[0].childNodes[1].firstChild, 1); r.setEnd(p[0].childNodes[2], 6);", "wo three", true},
        // Across the body's own paragraphs.
        {"r.setStart(p[0].firstChild, 2); r.setEnd(p[1].firstChild, 2);", "e two three\n\nfo", false},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(select(c.Select, c.Text)) << ed.SelectedText().toStdString();
        if (c.Size) ed.StyleSelection("font-size", "20px");
        else ed.StyleSelection("font-family", "Georgia, serif");
        ASSERT_TRUE(WaitFor([&] { return ed.Html() != doc; }));
        const QString styled = ed.Html();
        // The span the run passes through keeps its style as written.
        EXPECT_TRUE(styled.contains("style=\"color: red\"")) << styled.toStdString();
        ed.Exec("undo");
        EXPECT_TRUE(WaitFor([&] { return ed.Html() == doc; })) << ed.Html().toStdString();
        ed.Exec("redo");
        EXPECT_TRUE(WaitFor([&] { return ed.Html() == styled; })) << ed.Html().toStdString();
        ed.Exec("undo");
        EXPECT_TRUE(WaitFor([&] { return ed.Html() == doc; })) << ed.Html().toStdString();
    }
    // A border, too.
    ASSERT_TRUE(ed.FindText("four"));
    ASSERT_TRUE(WaitFor([&] { return ed.SelectedText() == "four"; }));
    ed.SetBorder("1px solid #000000");
    ASSERT_TRUE(WaitFor([&] { return ed.Html().contains("border: 1px"); }));
    ed.Exec("undo");
    EXPECT_TRUE(WaitFor([&] { return ed.Html() == doc; })) << ed.Html().toStdString();
}

namespace {

// The AI's questions answered without a window: the findings are noted,
// the fix is never taken.
struct TNoAiAsk final : IAiAsk {
    bool AskAIPrompt(QWidget *, TAIRequest &, const QString &) override { return false; }
    bool AskAIInstruction(QWidget *, const QString &, const QString &, bool, QString &) override { return false; }
    bool ShowMailCheck(QWidget *, const QString &intro, const std::vector<TMailFinding> &, int) override {
        Intros << intro;
        return false;
    }
    QStringList Intros;
};

class MessagesPageTest : public MessagesEditor {
protected:
    void SetUp() override {
        MessagesEditor::SetUp();
        folder = TemplatesFolder();
        Write("Alpha.htm", "<html><head></head><body><p>Alpha {{First}} <img src=\"Alpha_files/a.png\"></p></body></html>");
        Write("Beta.htm", "<html><head></head><body><p>Beta text</p></body></html>");
        Write("Alpha_files/a.png", QByteArray("\x89PNG\r\n\x1a\n0000", 12));
        page = std::make_unique<TMessagesPage>(shell);
        page->SetAiAsk(&ask);
        page->resize(1200, 700);
        page->show();
        page->RefreshMessageList();
    }
    void TearDown() override { page.reset(); }
    void Write(const QString &name, const QByteArray &bytes) {
        QDir().mkpath(QFileInfo(folder + name).absolutePath());
        QFile f(folder + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    bool EditorReady() { return WaitFor([&] { return page->EditorView()->Ready(); }); }
    QString folder;
    TNoAiAsk ask;
    test::TTestShell shell;
    std::unique_ptr<TMessagesPage> page;
};

} // namespace

TEST_F(MessagesPageTest, SwitchingMessagesFromTheSourceTabNeverCopiesTheOldSourceBack) {
    EXPECT_EQ(page->SelectedMessage(), folder + "Alpha.htm");
    ASSERT_TRUE(EditorReady());
    page->Tabs()->setCurrentIndex(1);
    ASSERT_TRUE(page->SelectMessage(folder + "Beta.htm"));
    EXPECT_EQ(page->Tabs()->currentIndex(), 0);
    ASSERT_TRUE(EditorReady());
    EXPECT_TRUE(page->CurrentMessageHtml().contains("Beta text"));
    page->Tabs()->setCurrentIndex(1);
    EXPECT_TRUE(page->CurrentMessageHtml().contains("Beta text"));
    page->Tabs()->setCurrentIndex(0);
    // Saving writes Beta's text to Beta, untouched.
    ASSERT_TRUE(page->Save());
    EXPECT_EQ(LoadTemplateFile(folder + "Beta.htm"), "<html><head></head><body><p>Beta text</p></body></html>");
    EXPECT_TRUE(LoadTemplateFile(folder + "Alpha.htm").contains("Alpha {{First}}"));
}

TEST_F(MessagesPageTest, CtrlSSavesOnTheSourceTabToo) {
    ASSERT_TRUE(EditorReady());
    page->Tabs()->setCurrentIndex(1);
    auto *source = page->findChild<QsciScintilla *>("SynEdit1");
    ASSERT_TRUE(source);
    source->setText("<html><head></head><body><p>Alpha typed in the source</p></body></html>");
    page->activateWindow();
    source->setFocus();
    QTest::keyClick(source, Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(LoadTemplateFile(folder + "Alpha.htm").contains("Alpha typed in the source"));
}

TEST_F(MessagesPageTest, DuplicateAndDeleteThroughThePage) {
    ASSERT_TRUE(EditorReady());
    page->DuplicateMessageCmd();
    EXPECT_TRUE(QFile::exists(folder + "Alpha copy.htm"));
    EXPECT_TRUE(QFile::exists(folder + "Alpha copy_files/a.png"));
    EXPECT_TRUE(shell.Status.contains("Duplicated to Alpha copy.htm"));
    // After a listing the first message is selected: the copy sorts first.
    EXPECT_EQ(page->SelectedMessage(), folder + "Alpha copy.htm");
    ASSERT_TRUE(page->SelectMessage(folder + "Alpha.htm"));

    TCampaign a;
    a.CampaignName = "Spring";
    a.HTMLEmail.EmailFileName = folder + "Alpha.htm";
    InsertCampaign(a);
    prompter.Answers.push_back(QMessageBox::No);
    page->DeleteMessageCmd();
    ASSERT_EQ(prompter.OfType("ask").size(), 1);
    EXPECT_TRUE(prompter.OfType("ask")[0].Text.contains("the campaign \"Spring\"")) << prompter.Calls[0].Text.toStdString();
    EXPECT_TRUE(QFile::exists(folder + "Alpha.htm"));
    prompter.Answers.push_back(QMessageBox::Yes);
    page->DeleteMessageCmd();
    EXPECT_FALSE(QFile::exists(folder + "Alpha.htm"));
    EXPECT_FALSE(QFile::exists(folder + "Alpha_files"));
    EXPECT_TRUE(shell.Status.contains("Deleted \"Alpha\""));
}

TEST_F(MessagesPageTest, PreviewShowsTheMessageAsAContactOfTheList) {
    const QString list = CreateContactList("Friends", {"Email", "First"});
    SetListEmailColumn(list, "Email");
    InsertContact(list, {"ann@example.com", "Ann"});
    InsertContact(list, {"bob@example.com", "Bob"});
    TCampaign c;
    c.CampaignName = "Hello";
    c.HTMLEmail.EmailFileName = folder + "Alpha.htm";
    c.ContactListIDs = {list};
    InsertCampaign(c);
    ASSERT_TRUE(EditorReady());
    page->Tabs()->setCurrentIndex(2);
    EXPECT_EQ(page->PreviewLists()->currentText(), "Friends");
    EXPECT_EQ(page->PreviewContactLine(), "Contact 1 of 2: ann@example.com");
    QString html = LoadTemplateFile(page->PreviewFile());
    EXPECT_TRUE(html.contains("Alpha Ann")) << html.toStdString();
    EXPECT_TRUE(html.contains("src=\"p1_a.png\""));
    EXPECT_TRUE(QFile::exists(QFileInfo(page->PreviewFile()).absolutePath() + "/p1_a.png"));
    QTest::mouseClick(page->findChild<QPushButton *>("btPreviewNext"), Qt::LeftButton);
    EXPECT_EQ(page->PreviewContactLine(), "Contact 2 of 2: bob@example.com");
    EXPECT_FALSE(page->findChild<QPushButton *>("btPreviewNext")->isEnabled());
    EXPECT_TRUE(LoadTemplateFile(page->PreviewFile()).contains("Alpha Bob"));
    // The page is never under the shared web root, and only its owner reads it.
    EXPECT_FALSE(page->PreviewFile().contains("webhome"));
    EXPECT_EQ(QFile::permissions(QFileInfo(page->PreviewFile()).absolutePath()) &
                  (QFileDevice::ReadOther | QFileDevice::ReadGroup),
              QFileDevice::Permissions());
    page->SetPhoneWidth(true);
    EXPECT_EQ(page->PreviewView()->width(), 392);
}

TEST_F(MessagesPageTest, OwnPlainTextIsSavedWithTheMessage) {
    ASSERT_TRUE(EditorReady());
    page->Tabs()->setCurrentIndex(3);
    auto *own = page->findChild<QCheckBox *>("ckPlainEdited");
    auto *memo = page->findChild<QPlainTextEdit *>("mmoPlain");
    EXPECT_FALSE(own->isChecked());
    EXPECT_TRUE(memo->isReadOnly());
    EXPECT_TRUE(memo->toPlainText().contains("Alpha {{First}}"));
    QTest::mouseClick(own, Qt::LeftButton);
    EXPECT_TRUE(own->isChecked());
    memo->setPlainText("My own words");
    QTest::mouseClick(page->findChild<QPushButton *>("btPlainSave"), Qt::LeftButton);
    QString text, hash;
    ASSERT_TRUE(ReadPlainPart(folder + "Alpha.htm", text, hash));
    EXPECT_EQ(text, "My own words");
    EXPECT_TRUE(prompter.Calls.isEmpty());
}

TEST_F(MessagesPageTest, ImportOffersOptimiseAndChecksAndRefusesASecondFileOfOneName) {
    ASSERT_TRUE(EditorReady());
    const QString outside = data.WriteFile("outside/Promo.htm",
                                           "<html><head><style>p{color:red}</style></head><body><p>Hi</p>"
                                           "<img src=\"pics/a.png\"><img src=\"../secret.png\"></body></html>");
    data.WriteFile("outside/pics/a.png", QByteArray("\x89PNG\r\n\x1a\n0000", 12));
    data.WriteFile("secret.png", QByteArray("\x89PNG\r\n\x1a\n0000", 12));

    // Keep as it is; "Always check" ticked: stored and checked.
    prompter.Answers = {outside, 1, 1};
    prompter.Verified = true;
    page->ImportMessage();
    const QString imported = folder + "Promo.htm";
    ASSERT_TRUE(QFile::exists(imported));
    EXPECT_TRUE(QFile::exists(folder + "Promo_files/a.png"));
    EXPECT_TRUE(LoadTemplateFile(imported).contains("<style>p{color:red}</style>"));
    const auto tasks = prompter.OfType("task");
    ASSERT_EQ(tasks.size(), 2);
    EXPECT_TRUE(tasks[0].Text.startsWith("This template is not ready for every mail program\n"
                                         "One style rule of this template sits in a style block."))
        << tasks[0].Text.toStdString();
    EXPECT_TRUE(tasks[1].Text.startsWith("Imported \"Promo\""));
    // The picture outside the template's folder is named, not copied.
    ASSERT_EQ(prompter.OfType("message").size(), 1);
    EXPECT_TRUE(prompter.OfType("message")[0].Text.contains("../secret.png"));
    EXPECT_TRUE(TSettingsStore().GetBool("CheckOnImport"));
    ASSERT_FALSE(shell.Status.isEmpty());
    EXPECT_TRUE(shell.Status.last().startsWith("Imported to " + imported + ". Checked for mail programs"))
        << shell.Status.last().toStdString();
    EXPECT_EQ(page->SelectedMessage(), imported);
    if (!shell.Status.last().endsWith("nothing to fix.")) {
        ASSERT_EQ(ask.Intros.size(), 1);
        EXPECT_EQ(ask.Intros[0], "What some mail programs do not support in \"Promo\":");
    }

    // With "CheckOnImport" stored nothing is asked; Optimize rewrites the file.
    prompter.Calls.clear();
    prompter.Answers = {outside, QMessageBox::Yes, 0};
    page->ImportMessage();
    EXPECT_EQ(prompter.OfType("ask").size(), 1); // the overwrite question
    EXPECT_EQ(prompter.OfType("task").size(), 1);
    EXPECT_FALSE(LoadTemplateFile(imported).contains("<style>"));
    EXPECT_TRUE(LoadTemplateFile(imported).contains("color:red") || LoadTemplateFile(imported).contains("color: red"));

    // A message of that name as ".html" is never joined by an ".htm".
    QFile::remove(imported);
    Write("Promo.html", "<p>other</p>");
    prompter.Calls.clear();
    prompter.Answers = {outside};
    page->ImportMessage();
    EXPECT_FALSE(QFile::exists(imported));
    ASSERT_EQ(prompter.OfType("message").size(), 1);
    EXPECT_TRUE(prompter.OfType("message")[0].Text.contains("exists already as Promo.html"));
}

TEST_F(MessagesPageTest, TheFontBoxListsTheMessagesFontsAfterEachLoadAndFollowsTheCaret) {
    Write("Gamma.htm", "<html><head><style>h1{font-family:'Brand Sans',Arial}</style></head><body>"
                       "<p style=\"font-family: Lato, sans-serif; font-size: 18px\">Styled words</p></body></html>");
    page->RefreshMessageList();
    ASSERT_TRUE(page->SelectMessage(folder + "Gamma.htm"));
    ASSERT_TRUE(EditorReady());
    auto *fonts = page->findChild<QComboBox *>("FontNameCombo");
    auto *sizes = page->findChild<QComboBox *>("FontSizeCombo");
    ASSERT_TRUE(fonts && sizes);
    EXPECT_EQ(fonts->itemText(0), "Brand Sans");
    EXPECT_EQ(fonts->itemText(1), "Lato");
    EXPECT_EQ(fonts->itemText(2), "Arial");
    EXPECT_GE(fonts->findText("Georgia"), 3);
    ASSERT_TRUE(page->Editor().FindText("Styled"));
    EXPECT_TRUE(WaitFor([&] { return fonts->currentText() == "Lato" && sizes->currentText() == "18"; }))
        << fonts->currentText().toStdString() << " " << sizes->currentText().toStdString();

    // Another message brings its own fonts: the first message's are gone.
    ASSERT_TRUE(page->SelectMessage(folder + "Beta.htm"));
    EXPECT_EQ(fonts->findText("Brand Sans"), -1);
    EXPECT_EQ(fonts->itemText(0), "Arial");

    // A family typed into the box goes on the selection, quoted as a style needs.
    ASSERT_TRUE(EditorReady());
    ASSERT_TRUE(page->Editor().FindText("Beta"));
    ASSERT_TRUE(WaitFor([&] { return page->Editor().SelectedText() == "Beta"; }));
    fonts->setFocus();
    fonts->setEditText("Fira Sans");
    QTest::keyClick(fonts->lineEdit(), Qt::Key_Return);
    EXPECT_TRUE(WaitFor([&] { return page->Editor().Html().contains("font-family: &quot;Fira Sans&quot;") ||
                                     page->Editor().Html().contains("font-family: 'Fira Sans'"); }))
        << page->Editor().Html().toStdString();
    EXPECT_TRUE(page->Editor().Modified());
}

TEST(SpecialChar, EnterOnACharacterChoosesItAndItGoesInAsText) {
    TfmSpecialChar dlg;
    dlg.show();
    QListWidget *chars = dlg.Characters();
    const auto items = chars->findItems(QString::fromUtf8("©"), Qt::MatchExactly);
    ASSERT_EQ(items.size(), 1);
    chars->setCurrentItem(items[0]);
    EXPECT_TRUE(dlg.findChild<QLabel *>("lblWhat")->text().contains("U+00A9"));
    QTest::keyClick(chars, Qt::Key_Return);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.Chosen(), QChar(0xa9));
    // The no-break space shows as a sign and goes in as its entity.
    const auto space = chars->findItems(QString(QChar(0x2423)), Qt::MatchExactly);
    ASSERT_EQ(space.size(), 1);
    chars->setCurrentItem(space[0]);
    EXPECT_EQ(SpecialCharHtml(dlg.Chosen()), "&nbsp;");
}

TEST_F(MessagesPageTest, TheFirstSaveAsBringsFilePicturesIntoTheMessagesFolder) {
    ASSERT_TRUE(EditorReady());
    const QString outside = data.WriteFile("Downloads/logo one.png", QByteArray("\x89PNG\r\n\x1a\n0000", 12));
    page->NewMessage();
    ASSERT_TRUE(EditorReady());
    page->EditorView()->View()->page()->runJavaScript("getSelection().collapse(document.querySelector('p'), 0);",
                                                      QWebEngineScript::ApplicationWorld);
    ASSERT_TRUE(WaitFor([&] { return page->Editor().CaretChain().value(0) == "p"; }));
    page->Editor().InsertHtml("<img src=\"file://" + outside + "\">");
    ASSERT_TRUE(WaitFor([&] { return page->Editor().Html().contains("logo one.png"); }));
    prompter.Answers = {folder + "Launch"};
    ASSERT_TRUE(page->SaveAs());
    const QString saved = LoadTemplateFile(folder + "Launch.htm");
    EXPECT_TRUE(saved.contains("src=\"Launch_files/logo%20one.png\"")) << saved.toStdString();
    EXPECT_FALSE(saved.contains("file://")) << saved.toStdString();
    EXPECT_TRUE(QFile::exists(folder + "Launch_files/logo one.png"));
    EXPECT_TRUE(QFile::exists(outside));
    // The editor goes on with the message's own reference.
    EXPECT_FALSE(page->Editor().Html().contains("file://"));
    EXPECT_FALSE(page->Editor().Modified());
    EXPECT_EQ(page->EditorFile(), folder + "Launch.htm");
}

TEST_F(MessagesPageTest, EveryBarOfThePageFitsItsCaptionsInGerman) {
    ASSERT_TRUE(EditorReady());
    SetUiLanguage(2);
    QEvent change(QEvent::LanguageChange);
    QCoreApplication::sendEvent(page.get(), &change);
    for (QWidget *w : page->findChildren<QWidget *>()) QCoreApplication::sendEvent(w, &change);
    page->resize(1366 - 40, 700);
    for (int tab : {0, 2, 3}) {
        page->Tabs()->setCurrentIndex(tab);
        QTest::qWait(50);
        // No toolbar hides a command behind its overflow arrow.
        for (QToolBar *bar : page->findChildren<QToolBar *>()) {
            if (!bar->isVisible()) continue;
            for (QToolButton *ext : bar->findChildren<QToolButton *>("qt_toolbar_ext_button"))
                EXPECT_FALSE(ext->isVisible()) << bar->objectName().toStdString() << " " << bar->width() << " of "
                                               << bar->sizeHint().width() << " in " << bar->parentWidget()->width();
        }
        // No button of the bars is squeezed below what its caption needs.
        for (const char *name : {"pnlPreviewBar", "pnlPlainBar", "Panel9"}) {
            auto *bar = page->findChild<QWidget *>(name);
            ASSERT_TRUE(bar) << name;
            if (!bar->isVisible()) continue;
            for (QAbstractButton *b : bar->findChildren<QAbstractButton *>()) {
                if (!b->isVisible() || b->text().isEmpty()) continue;
                EXPECT_GE(b->width(), b->sizeHint().width()) << name << " " << b->objectName().toStdString() << " \""
                                                               << b->text().toStdString() << "\"";
            }
        }
    }
    EXPECT_EQ(page->findChild<QToolButton *>("BorderBtn")->text(), "Rahmen");
    // The AI bar follows the switch too, and Paste and the Insert menu read apart.
    EXPECT_EQ(page->findChild<QToolButton *>("btAITools")->text(), "KI-Werkzeuge");
    EXPECT_NE(page->findChild<QAction *>("HtPaste1")->text(), page->findChild<QToolButton *>("NewTagBtn")->text());
    SetUiLanguage(1);
}

// The editor's positions are those of the page: selecting by them selects
// those words, and a replacement goes in only where the words are still the
// ones given.
TEST_F(MessagesEditor, PositionsSelectAndReplaceExactlyTheWordsGiven) {
    THtmlEditorView ed;
    ed.resize(800, 500);
    ed.show();
    ed.SetHtml("<html><body><p>One <b>two</b>&nbsp;three</p><style>p{}</style><p>four five</p></body></html>", QString());
    ASSERT_TRUE(WaitFor([&] { return ed.Ready(); }));
    EXPECT_EQ(ed.Text(), QString("One two") + QChar(0xA0) + "threefour five");
    int s = 0, e = 0;
    ASSERT_TRUE(FindShownWords(ed.Text(), "TWO three", 0, s, e));
    ed.SetSelection(s, e);
    // The positions and the selected text come in reports of their own.
    ASSERT_TRUE(WaitFor([&] { return ed.SelectionStart() == s && ed.SelectionEnd() == e && !ed.SelectedText().isEmpty(); }));
    EXPECT_EQ(ed.SelectedText(), QString("two") + QChar(0xA0) + "three");
    EXPECT_EQ(ed.CaretBlockHtml(), "<p>One <b>two</b>&nbsp;three</p>");

    int answers = 0;
    bool placed = true;
    ed.ReplaceText(s, e, "two four", "<i>2</i>", [&](bool ok) { placed = ok, ++answers; });
    ASSERT_TRUE(WaitFor([&] { return answers == 1; }));
    EXPECT_FALSE(placed);
    EXPECT_TRUE(ed.Text().startsWith("One two"));
    ed.ReplaceText(s, e, ed.Text().mid(s, e - s), "<i>2</i>", [&](bool ok) { placed = ok, ++answers; });
    // (The browser may turn the blank before the new words into a no-break space.)
    ASSERT_TRUE(WaitFor([&] { return answers == 2 && FindShownWords(ed.Text(), "One 2four five", 0, s, e); }))
        << ed.Text().toStdString();
    EXPECT_TRUE(placed);
    EXPECT_TRUE(ed.Html().contains("four five"));
    EXPECT_FALSE(ed.Html().contains("three"));
}

namespace {

class TAnsweringAsk final : public IAiAsk {
public:
    bool AskAIPrompt(QWidget *, TAIRequest &r, const QString &offered) override {
        r.Brief = "Spring sale";
        r.Tone = "Friendly";
        r.MergeTags = offered;
        return true;
    }
    bool AskAIInstruction(QWidget *, const QString &, const QString &, bool, QString &instruction) override {
        instruction = "Book a table";
        return true;
    }
    bool ShowMailCheck(QWidget *, const QString &, const std::vector<TMailFinding> &, int) override { return true; }
};

} // namespace

// The AI on the real Messages page with its editor, the fake service
// answering after a moment: while a job runs nothing can be typed, opened
// or saved in the editor; the answer lands in the message it was asked for,
// on the words or at the caret it was asked about, and Save writes it
// there; a message opened meanwhile (by any road) never gets it; an answer
// that cleans down to nothing changes nothing.
TEST_F(MessagesPageTest, AiAnswersLandInTheMessageAndOnTheWordsTheyWereAskedFor) {
    const QByteArray alpha = "<html><head></head><body><p id=\"a\">The quick brown fox&nbsp;jumps <b>high</b> &amp; far.</p>"
                             "<div style=\"display:flex\"><p>Two</p><p>columns</p></div></body></html>";
    const QString beta = "<html><head></head><body><p>Beta text</p></body></html>";
    TAnsweringAsk answering;
    TAiWriter *w = page->AiWriter();
    w->SetAsk(&answering);
    THtmlEditorView *ed = page->EditorView();
    const auto select = [&](const char *words, bool caretAfter) {
        int s = 0, e = 0;
        ASSERT_TRUE(FindShownWords(ed->Text(), words, 0, s, e)) << words;
        if (caretAfter) s = e;
        ed->SetSelection(s, e);
        // The positions and the selected HTML come in reports of their own.
        ASSERT_TRUE(WaitFor([&] {
            return ed->SelectionStart() == s && ed->SelectionEnd() == e && ed->CaretPos() == e &&
                   (caretAfter || !ed->SelectedHtml().isEmpty()) && !ed->CaretChain().isEmpty();
        }));
    };
    const auto shows = [&](const QString &words) {
        int s = 0, e = 0;
        return FindShownWords(ed->Text(), words, 0, s, e);
    };
    // The editor shows the words once it has put the answer in.
    const auto showsSoon = [&](const QString &words) { return WaitFor([&] { return shows(words); }); };
    struct TJob {
        const char *Name;
        std::function<void()> Start;
        test::Json Answer;
        bool OpenOther;                 // Beta is opened while the AI works
        std::function<void()> Check;    // on the editor (Alpha) afterwards
        const char *Box;                // the box shown, if any
    };
    const std::vector<TJob> jobs = {
        {"template", [&] { w->StartAIGeneration(TAIGenerationKind::agTemplate); },
         test::ScriptOk("<html><body><p>Fresh template</p></body></html>", 2, 48), false,
         [&] { EXPECT_TRUE(showsSoon("Fresh template")); EXPECT_FALSE(shows("quick")); }, nullptr},
        {"content, another message opened", [&] { w->StartAIGeneration(TAIGenerationKind::agContent); },
         test::ScriptOk("<html><body><p>New words</p></body></html>", 1, 48), true, {},
         "Another message is open now, so the AI's answer was not put in."},
        {"improve", [&] { select("quick brown", false); w->ToolClick(0); }, test::ScriptOk("<b>swift auburn</b>", 1, 48),
         false, [&] { EXPECT_TRUE(showsSoon("The swift auburn fox jumps high & far.")) << ed->Text().toStdString(); }, nullptr},
        {"improve, an empty answer", [&] { select("quick brown", false); w->ToolClick(0); },
         test::ScriptOk("```html\n```", 1, 48), false, [&] { EXPECT_TRUE(shows("The quick brown fox jumps")); },
         "The AI service gave an unexpected answer (empty result). Please try again later."},
        {"content, an empty answer", [&] { w->StartAIGeneration(TAIGenerationKind::agContent); },
         test::ScriptOk("```\n```", 1, 48, "text"), false, [&] { EXPECT_TRUE(shows("The quick brown fox jumps")); },
         "The AI service gave an unexpected answer (empty result). Please try again later."},
        {"call to action", [&] { select("fox", true); w->ToolClick(6); },
         test::ScriptOk("<a href=\"https://example.com/book\">Book now</a>", 1, 48), false,
         [&] {
             EXPECT_TRUE(showsSoon("The quick brown foxBook now jumps")) << ed->Text().toStdString();
             EXPECT_TRUE(showsSoon("high & far.")); // the block stays whole round it
         }, nullptr},
        {"phones", [&] { w->ToolClick(9); }, test::ScriptOk("<html><body><p>Phone text</p></body></html>", 1, 48), false,
         [&] { EXPECT_TRUE(showsSoon("Phone text")); }, nullptr},
        {"repair, another message opened", [&] { w->ToolClick(20); },
         test::ScriptOk("<html><body><table><tr><td>Two</td></tr></table></body></html>", 1, 48), true, {},
         "Another message is open now, so the AI's answer was not put in."},
        {"review", [&] { w->ToolClick(21); },
         test::ScriptOk(R"({"suggestions":[{"quote":"fox jumps high & far","kind":"tone","advice":"Calmer"}]})", 1, 48,
                        "json"),
         false, [&] {
             ASSERT_NE(w->ReviewForm(), nullptr);
             w->ReviewForm()->btFindClick();
             EXPECT_TRUE(WaitFor([&] { return ed->SelectedText() == QString("fox") + QChar(0xA0) + "jumps high & far"; }))
                 << ed->SelectedText().toStdString();
             EXPECT_NE(shell.Status.last(), "Those words are not in the message any more.");
             w->ReviewForm()->hide();
         }, nullptr},
    };
    for (const TJob &job : jobs) {
        SCOPED_TRACE(job.Name);
        Write("Alpha.htm", alpha);
        ASSERT_TRUE(page->SelectMessage(folder + "Beta.htm"));
        ASSERT_TRUE(page->SelectMessage(folder + "Alpha.htm"));
        ASSERT_TRUE(EditorReady());
        ASSERT_TRUE(shows("quick brown"));
        test::Json answer = test::ScriptGenerate(200, job.Answer, 1);
        answer["delay_s"] = 0.8;
        test::TFakeProviders fake(test::Script({test::ScriptSignIn("t", 50), answer}));
        ASSERT_TRUE(fake.Ok());
        SetAiEndpoints(fake.Base(), fake.Base() + "/signin");
        prompter.Calls.clear();
        QSignalSpy done(w, &TAiWriter::JobDone);
        job.Start();
        ASSERT_TRUE(w->Busy());
        // Nothing of the editor is reachable meanwhile.
        EXPECT_TRUE(ed->ReadOnly());
        for (const char *name : {"tbFile", "tbFormat", "ToolBar2", "tbInsert", "filelistMessage"}) {
            EXPECT_FALSE(page->findChild<QWidget *>(name)->isEnabled()) << name;
        }
        if (job.OpenOther) {
            ASSERT_TRUE(page->SelectMessage(folder + "Beta.htm"));
        }
        ASSERT_TRUE(WaitFor([&] { return done.count() == 1; }));
        EXPECT_FALSE(ed->ReadOnly());
        EXPECT_TRUE(page->findChild<QWidget *>("tbFile")->isEnabled());
        QTest::qWait(300); // an answer for the page goes in on its next turns
        if (std::string(job.Name) == "call to action") {
            // What the command works on is the block round the caret.
            const auto sent = test::SentRequests(fake);
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0]["html"], "<p id=\"a\">The quick brown fox&nbsp;jumps <b>high</b> &amp; far.</p>");
            EXPECT_EQ(sent[0]["scope"], "insert");
        }
        if (job.Box) {
            ASSERT_FALSE(prompter.Calls.isEmpty());
            EXPECT_EQ(prompter.Calls.last().Text, job.Box);
        } else {
            EXPECT_TRUE(prompter.Calls.isEmpty()) << prompter.Calls.last().Text.toStdString();
        }
        if (job.OpenOther) {
            EXPECT_EQ(page->SelectedMessage(), folder + "Beta.htm");
            EXPECT_TRUE(page->CurrentMessageHtml().contains("Beta text"));
        } else {
            job.Check();
            ASSERT_TRUE(page->Save());
        }
        EXPECT_EQ(LoadTemplateFile(folder + "Beta.htm"), beta) << "the other message was written";
        if (job.OpenOther || job.Box) {
            EXPECT_EQ(LoadTemplateFile(folder + "Alpha.htm"), QString::fromUtf8(alpha));
        }
        ResetAiClientForTests();
    }
}
