// A message and a picture whose names hold blanks, "#", "%", "&" and
// letters beyond ASCII, along the road a user takes: saved on the Messages
// page, the picture inserted through its dialog, saved again under another
// name, previewed, checked before sending, and sent for real through
// qvnt_sender into an SMTP server on 127.0.0.1, where the picture arrives
// as the inline part the HTML points at.
#include "campaigns/CampaignsPage.h"
#include "campaigns/HtmlEditorView.h"
#include "campaigns/MessageDialogs.h"
#include "campaigns/MessageFiles.h"
#include "campaigns/MessagesPage.h"
#include "campaigns/PreSendCheck.h"
#include "campaigns/SendCommand.h"
#include "content/RecipientWalk.h"
#include "platform/SenderLink.h"
#include "store/Settings.h"
#include "support/GuiTestMain.h"
#include "support/UiFakes.h"
#include "support/servers/smtp_server.h"
#include "../sender/SenderFixture.h"
#include "SenderStart.h"

#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <gtest/gtest.h>

using namespace qvnt;
using namespace qvnt::test;

namespace {

// Turns the event loop in short slices until `done` holds. The condition is tested before the
// clock, so one that already holds returns true without handling any event, and one met in the
// last slice still counts. False means the time ran out.
bool Pump(const std::function<bool()> &done, int timeoutMs = 20000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        // `processEvents` returns early when nothing is queued; the sleep keeps the wait from
        // spinning a core.
        QThread::msleep(5);
    }
    return true;
}

// Has to be armed before the call that opens the dialog, because a modal dialog holds its caller
// until it closes. The timer then fires inside the dialog's own event loop. `step` is copied into
// each timer, as this function has returned by then.
template <class D>
void WhenModal(std::function<void(D &)> step) {
    QTimer::singleShot(20, [step] {
        // The cast gives null both for no modal widget and for one of another type, so either case
        // leads to another try 20 ms later.
        if (auto *d = dynamic_cast<D *>(QApplication::activeModalWidget())) return step(*d);
        WhenModal<D>(step);
    });
}

QByteArray PngBytes() {
    QImage image(6, 4, QImage::Format_RGB32);
    image.fill(QColor(200, 40, 90));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The decoded body of the mail's image/png part, and its Content-ID.
QByteArray InlinePicture(const QByteArray &mail, QString &contentId) {
    // Without a PNG part the result is empty and `contentId` keeps what the caller passed in. The
    // header slice starts at this line, so a Content-ID is found only if it follows the
    // Content-Type.
    const qsizetype type = mail.indexOf("Content-Type: image/png");
    if (type < 0) return {};
    const qsizetype headEnd = mail.indexOf("\r\n\r\n", type);
    const QByteArray head = mail.mid(type, headEnd - type);
    const QRegularExpressionMatch id =
        QRegularExpression(QStringLiteral("Content-Id: <([^>]+)>"), QRegularExpression::CaseInsensitiveOption)
            .match(QString::fromLatin1(head));
    contentId = id.captured(1);
    // Base64 has no "-", so the first line starting with "--" is the boundary. With headEnd 100
    // and end 180 the body starts at 104, past the blank line, and is 180 - 100 - 4 = 76 bytes
    // long. Its line breaks go before decoding.
    const qsizetype end = mail.indexOf("\r\n--", headEnd);
    return QByteArray::fromBase64(mail.mid(headEnd + 4, end - headEnd - 4).replace("\r\n", ""));
}

} // namespace

TEST(PictureNames, AMessageAndPictureNamedWithBlanksHashPercentAndUmlautsGoOutWhole) {
    TTestData data;
    data.OpenDatabase();
    TFakePrompter prompter;
    TTestShell shell;
    TSmtpTestServer server{QJsonObject{}};
    ASSERT_TRUE(server.Running()) << server.Error().toStdString();
    UseSenderAddress();
    // The server has to be up by now, since its port goes into the campaign.
    const TSenderCampaign c = MakeSenderCampaign(data, 1, server.PlainPort());
    const QString folder = TemplatesFolder();
    const QByteArray png = PngBytes();
    // Each odd character upsets another stage if left raw: "#" starts a URL fragment, "%" an
    // escape, "&" an HTML entity, and "ö" takes two bytes in UTF-8.
    const QString picture = data.WriteFile(QStringLiteral("Downloads/shop #2 50% & ö.png"), png);

    auto page = std::make_unique<TMessagesPage>(shell);
    page->resize(1200, 700);
    page->show();
    page->RefreshMessageList();
    const auto ready = [&] { return Pump([&] { return page->EditorView()->Ready(); }); };
    ASSERT_TRUE(ready());
    page->NewMessage();
    ASSERT_TRUE(ready());

    // "Picture..." with no caret in the message says so, copies nothing.
    prompter.Answers = {folder + QStringLiteral("Spring #1 100% Grüße")};
    ASSERT_TRUE(page->SaveAs());
    const QString first = folder + QStringLiteral("Spring #1 100% Grüße.htm");
    ASSERT_TRUE(QFile::exists(first));
    ASSERT_TRUE(ready());
    ASSERT_TRUE(page->Editor().CaretChain().isEmpty());
    // Drops the prompts of `SaveAs`, so that `Calls[0]` below is the message from `AddImage`.
    prompter.Calls.clear();
    page->AddImage();
    ASSERT_EQ(prompter.OfType("message").size(), 1);
    EXPECT_EQ(prompter.Calls[0].Text,
              "Click in the message where the picture should go, then choose Picture... again.");
    EXPECT_FALSE(QFileInfo::exists(PicturesFolderOf(first)));

    // With the caret in the paragraph the picture goes in through its dialog.
    page->EditorView()->View()->page()->runJavaScript("getSelection().collapse(document.querySelector('p'), 0);",
                                                      QWebEngineScript::ApplicationWorld);
    ASSERT_TRUE(Pump([&] { return page->Editor().CaretChain().value(0) == "p"; }));
    WhenModal<TAddImageForm>([&](TAddImageForm &d) {
        d.findChild<QLineEdit *>("FileNameEdit")->setText(picture);
        d.accept();
    });
    page->AddImage();
    ASSERT_TRUE(Pump([&] { return page->Editor().Html().contains("<img"); }));
    ASSERT_TRUE(page->Save());
    const QString saved = LoadTemplateFile(first);
    // Two encodings lie on top of each other. The path is percent-encoded as UTF-8, so "#2"
    // becomes "%232", "50%" becomes "50%25" and "ü" becomes "%C3%BC". "&" may stand in a path, but
    // the attribute needs it as "&amp;". On disk the names stay plain, as the next check shows.
    EXPECT_TRUE(saved.contains("src=\"Spring%20%231%20100%25%20Gr%C3%BC%C3%9Fe_files/shop%20%232%2050%25%20&amp;%20%C3%B6.png\""))
        << saved.toStdString();
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("Spring #1 100% Grüße_files/shop #2 50% & ö.png")));
    EXPECT_EQ(FindPictureProblems(first), QList<TPictureIssue>{});

    // Saved under another name, the message takes its pictures along and
    // no longer needs the first one's folder.
    prompter.Answers = {folder + QStringLiteral("Été #2")};
    ASSERT_TRUE(page->SaveAs());
    const QString second = folder + QStringLiteral("Été #2.htm");
    const QString secondHtml = LoadTemplateFile(second);
    EXPECT_TRUE(secondHtml.contains("src=\"%C3%89t%C3%A9%20%232_files/shop%20%232%2050%25%20&amp;%20%C3%B6.png\""))
        << secondHtml.toStdString();
    // With the first message and its folder gone, a reference still leading there would turn up as
    // a missing picture.
    ASSERT_TRUE(QDir(PicturesFolderOf(first)).removeRecursively());
    ASSERT_TRUE(QFile::remove(first));
    EXPECT_EQ(FindPictureProblems(second), QList<TPictureIssue>{});
    EXPECT_EQ(MissingPicturesMessage(second), QString());

    // The campaign sends that message; its preview shows the picture.
    TCampaign campaign;
    ASSERT_TRUE(GetCampaign(c.CampaignID, campaign));
    campaign.HTMLEmail.EmailFileName = second;
    // Stored before the preview and the send, which both have to work with the second message.
    UpdateCampaign(campaign);
    page->Tabs()->setCurrentIndex(2);
    ASSERT_TRUE(Pump([&] { return QFile::exists(page->PreviewFile()); }));
    const QString preview = LoadTemplateFile(page->PreviewFile());
    const QString previewFolder = QFileInfo(page->PreviewFile()).absolutePath();
    // The preview refers to its copy by bare name, so the picture has to lie in the preview's own
    // folder.
    EXPECT_TRUE(preview.contains("src=\"p1_shop%20%232%2050%25%20")) << preview.toStdString();
    QFile copied(previewFolder + QStringLiteral("/p1_shop #2 50% & ö.png"));
    ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
    EXPECT_EQ(copied.readAll(), png);
    page.reset();

    // Send Campaign: the check before sending passes, the real sender sends.
    std::unique_ptr<QProcess> sender;
    TPreSendReport checked;
    bool checkRan = false;
    TCampaignsPage campaigns(shell);
    campaigns.SetSendHooksAdjuster([&](TSendCommandHooks &h) {
        h.DomainReport = [] { return std::optional<TDomainReport>(TDomainReport{}); };
        // Collects the real findings but lets the send go on whatever they are; they are judged
        // after `SendCampaign` returns.
        h.PreSendCheck = [&](const TCampaign &cc) {
            checked = CollectCampaignFindings(cc, true);
            checkRan = true;
            return true;
        };
        h.StartSender = [&](QString &) { return StartTestSender(sender); };
    });
    campaigns.LoadCampaigns();
    campaigns.SelectCampaignByID(c.CampaignID);
    prompter.Calls.clear();
    prompter.Answers = {QMessageBox::Yes};
    campaigns.SendCampaign();
    for (const auto &call : prompter.Calls)
        EXPECT_FALSE(call.Text.contains("no longer on disk")) << call.Text.toStdString();
    // If the send stopped before the check, the last prompt shown is the best clue to the reason.
    ASSERT_TRUE(checkRan) << (prompter.Calls.isEmpty() ? std::string() : prompter.Calls.last().Text.toStdString());
    for (const TCheckFinding &f : checked.Findings)
        EXPECT_FALSE(f.Text.contains("no longer on disk") || f.Text.contains("cannot go out")) << f.Text.toStdString();
    ASSERT_TRUE(Pump([&] { return server.Mails().size() == c.Sendable.size(); }, 60000)) << server.Mails().size();
    for (const TSmtpMail &m : server.Mails()) {
        // Fresh for each mail, so a mail without the picture can't pass on the ID of the one
        // before.
        QString cid;
        EXPECT_EQ(InlinePicture(m.Data, cid), png) << "the picture's own bytes";
        ASSERT_FALSE(cid.isEmpty());
        EXPECT_TRUE(m.Data.contains(("cid:" + cid).toLatin1())) << "the HTML points at it";
        EXPECT_FALSE(m.Data.contains("_files/")) << "no local reference is left";
    }
    // The last mail arrives before the sender has wound up. Waiting here keeps the server and the
    // test data alive until it is done.
    ASSERT_TRUE(Pump([] { return !IsSenderRunning(); }, 30000));
    // `waitForFinished` returns false for a process that has already ended, so it is asked only
    // while one still runs.
    if (sender && sender->state() != QProcess::NotRunning) {
        ASSERT_TRUE(sender->waitForFinished(30000));
    }
}
