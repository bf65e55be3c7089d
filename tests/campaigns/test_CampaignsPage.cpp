// The Campaigns page and its dialogs driven on the offscreen platform: the
// grid and its commands, the campaign dialog, the report panel, and a whole
// send through the real qvnt_sender into an SMTP server on 127.0.0.1 with
// the live monitor's pause, resume and stop, and a test send that reports
// the server's answer.
#include "campaigns/CampaignDialog.h"
#include "campaigns/CampaignRules.h"
#include "campaigns/CampaignsPage.h"
#include "campaigns/PreSendCheck.h"
#include "campaigns/SendCommand.h"
#include "contacts/ListsModel.h"
#include "deliverability/ReportHtml.h"
#include "platform/SenderLink.h"
#include "store/DbTurn.h"
#include "store/Lang.h"
#include "store/Settings.h"
#include "store/TimeUtil.h"
#include "support/GuiTestMain.h"
#include "support/UiFakes.h"
#include "support/servers/smtp_server.h"
#include "../sender/SenderFixture.h"
#include "SenderStart.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>
#include <QTreeView>
#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace qvnt;
using namespace qvnt::test;

namespace {

QString Label(QWidget &w, const char *name) { return w.findChild<QLabel *>(QLatin1String(name))->text(); }

bool Pump(const std::function<bool()> &done, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    return true;
}

// The delivery report is read on a worker: waits for the next one shown.
bool NextReport(QSignalSpy &shown) {
    const qsizetype before = shown.count();
    return Pump([&] { return shown.count() > before; }, 20000);
}

// Runs `step` on the modal dialog of type D once it is up.
template <class D>
void WhenModal(std::function<void(D &)> step) {
    QTimer::singleShot(20, [step] {
        if (auto *d = dynamic_cast<D *>(QApplication::activeModalWidget())) return step(*d);
        WhenModal<D>(step);
    });
}

// The send command's seams for a send through the real qvnt_sender, started
// here and ending itself 300 ms after its run.
void UseRealSender(TCampaignsPage &page, std::unique_ptr<QProcess> &sender) {
    page.SetSendHooksAdjuster([&sender](TSendCommandHooks &h) {
        h.DomainReport = [] { return std::optional<TDomainReport>(TDomainReport{}); };
        h.PreSendCheck = [](const TCampaign &) { return true; };
        h.StartSender = [&sender](QString &) { return StartTestSender(sender); };
    });
}

struct CampaignsPage : ::testing::Test {
    TTestData data;
    TFakePrompter prompter;
    TTestShell shell;
    void SetUp() override { data.OpenDatabase(); }
    // Sends a campaign of 2 x perList + 1 people (and one suppressed, one
    // not valid) through the real sender into `server`, its account pacing
    // the messages gapMs apart.
    TSenderCampaign SendPaced(TSmtpTestServer &server, TCampaignsPage &page, std::unique_ptr<QProcess> &sender,
                              int perList, int gapMs) {
        UseSenderAddress();
        const TSenderCampaign c = MakeSenderCampaign(data, perList, server.PlainPort());
        TSendingAccount a;
        GetSendingAccount(c.AccountID, a);
        a.Limits.GapMs = gapMs;
        SaveSendingAccount(a);
        UseRealSender(page, sender);
        page.LoadCampaigns();
        prompter.Answers = {QMessageBox::Yes};
        page.SendCampaign();
        return c;
    }
};

} // namespace

TEST_F(CampaignsPage, GridSummaryAndReportFollowTheSelectionAndDeleteWaitsForAStop) {
    const TSenderCampaign c = MakeSenderCampaign(data, 2);
    TCampaign other;
    other.CampaignName = "Autumn";
    const int otherId = InsertCampaign(other);
    LogCampaignSend(c.CampaignID, "p0.0@example.test", true, {}, c.AccountID);
    LogCampaignSend(c.CampaignID, "p0.1@example.test", false, "550 no such user", c.AccountID);

    TCampaignsPage page(shell);
    QSignalSpy shown(&page, &TCampaignsPage::DeliveryReportShown);
    EXPECT_EQ(Label(page, "lblRptTotal"), "Total: -") << "nothing selected before the load";
    page.LoadCampaigns();
    ASSERT_TRUE(NextReport(shown));
    ASSERT_EQ(page.Campaigns().rowCount(), 2);
    ASSERT_TRUE(page.SelectedCampaign());
    EXPECT_EQ(page.SelectedCampaign()->CampaignName, "Autumn") << "by name, the first row";
    EXPECT_EQ(Label(page, "lblSumNameVal"), "Autumn");
    EXPECT_EQ(Label(page, "lblRptSent"), "Sent: 0");
    EXPECT_FALSE(page.findChild<QPushButton *>("btSendCampaign")->isEnabled()) << "no message to send";

    // An answer that comes after a newer selection is dropped: the report
    // is the selected campaign's, whichever read ends first.
    page.SelectCampaignByID(c.CampaignID);
    page.SelectCampaignByID(otherId);
    page.SelectCampaignByID(c.CampaignID);
    EXPECT_EQ(Label(page, "lblSumListsVal"), "List 0, List 1");
    ASSERT_TRUE(NextReport(shown));
    Pump([] { return false; }, 200); // any older answer still on its way
    EXPECT_EQ(shown.count(), 2) << "only the newest read is shown";
    EXPECT_EQ(Label(page, "lblRptTotal"), "Total: 2");
    EXPECT_EQ(Label(page, "lblRptSent"), "Sent: 1");
    EXPECT_EQ(Label(page, "lblRptFailed"), "Failed: 1");
    EXPECT_EQ(Label(page, "lblRptOpened"), "Opens and clicks: not tracked (Edit campaign to track them)");
    EXPECT_EQ(page.findChild<QTreeView *>("vstSendLog")->model()->rowCount(), 2);
    EXPECT_TRUE(page.findChild<QPushButton *>("btSendCampaign")->isEnabled());

    // Both exports read the send log on a worker and write their file.
    const auto lines = [&](const char *name) {
        QFile f(data.Path(name));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed().split('\n') : QStringList();
    };
    prompter.Answers = {data.Path("recipients.csv")};
    page.ExportRecipients();
    EXPECT_EQ(lines("recipients.csv").size(), 3) << "a heading and the two sends";
    prompter.Answers = {data.Path("campaigns.csv")};
    page.ExportCampaigns();
    const QStringList campaigns = lines("campaigns.csv");
    ASSERT_EQ(campaigns.size(), 3);
    EXPECT_TRUE(campaigns[1].startsWith("Autumn") || campaigns[2].startsWith("Autumn")) << campaigns.join('|').toStdString();
    EXPECT_EQ(prompter.OfType("warning").size() + prompter.OfType("message").size(), 0);
    prompter.Calls.clear();

    // A queued run blocks the delete; once it ended the question decides.
    const int job = EnqueueSendJob(kJobCampaign, c.CampaignID, {}, {}, {}, false, {});
    page.DeleteSelectedCampaign();
    ASSERT_EQ(prompter.Calls.size(), 1);
    EXPECT_EQ(prompter.Calls[0].Type, "message");
    TCampaign still;
    EXPECT_TRUE(GetCampaign(c.CampaignID, still));
    SetSendJobStatus(job, kJobStopped);
    prompter.Answers = {QMessageBox::No};
    page.DeleteSelectedCampaign();
    EXPECT_TRUE(GetCampaign(c.CampaignID, still));
    prompter.Answers = {QMessageBox::Yes};
    page.DeleteSelectedCampaign();
    EXPECT_EQ(prompter.Calls.last().Text, "Delete campaign \"News\"?");
    EXPECT_FALSE(GetCampaign(c.CampaignID, still));
    ASSERT_EQ(page.Campaigns().rowCount(), 1);
    EXPECT_EQ(page.SelectedCampaign()->CampaignID, otherId);

    prompter.Answers = {QMessageBox::Yes};
    page.DeleteSelectedCampaign();
    EXPECT_EQ(page.Campaigns().rowCount(), 0);
    EXPECT_EQ(Label(page, "lblRptTotal"), "Total: -");
    EXPECT_FALSE(page.findChild<QWidget *>("pnlRptLinks")->isVisibleTo(&page));
}

TEST_F(CampaignsPage, TheCampaignDialogOpensWithItsDefaultsRefusesGapsAndStores) {
    MakeSenderCampaign(data, 1);
    EnsureDataFolders();
    const QString message = TemplatesFolder() + "spring.htm";
    {
        QFile f(message);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<p>Spring</p>");
    }
    TfmCampaignDetail dialog;
    dialog.PrepareNew();
    EXPECT_EQ(dialog.windowTitle(), "New campaign");
    EXPECT_TRUE(dialog.findChild<QCheckBox *>("cbTrack")->isChecked());
    EXPECT_TRUE(dialog.findChild<QRadioButton *>("rbSchedOff")->isChecked());
    EXPECT_FALSE(dialog.findChild<QWidget *>("clbDOW")->isEnabled());
    EXPECT_EQ(dialog.findChild<QComboBox *>("cbTemplate")->count(), 1);
    EXPECT_EQ(dialog.findChild<QComboBox *>("cbTemplate")->currentIndex(), -1);
    auto *lists = dialog.findChild<QListWidget *>("clbContactLists");
    ASSERT_EQ(lists->count(), 2);

    dialog.findChild<QPushButton *>("btOK")->click();
    EXPECT_EQ(prompter.Calls.last().Text, "Campaign name is required.");
    dialog.findChild<QLineEdit *>("edName")->setText("Spring");
    dialog.findChild<QPushButton *>("btOK")->click();
    EXPECT_EQ(prompter.Calls.last().Text, "Please select an email template.");
    dialog.findChild<QComboBox *>("cbTemplate")->setCurrentIndex(0);
    dialog.findChild<QRadioButton *>("rbSchedRepeat")->setChecked(true);
    EXPECT_TRUE(dialog.findChild<QWidget *>("clbDOW")->isEnabled());
    EXPECT_FALSE(Label(dialog, "lblNextRun").isEmpty()) << "no audience yet: the problem shows";
    dialog.findChild<QRadioButton *>("rbAudNew")->click();
    EXPECT_TRUE(Label(dialog, "lblNextRun").startsWith("Next send:")) << Label(dialog, "lblNextRun").toStdString();
    lists->item(1)->setCheckState(Qt::Checked);
    const int calls = int(prompter.Calls.size());
    dialog.findChild<QPushButton *>("btOK")->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    ASSERT_EQ(prompter.Calls.size(), calls + 1);
    EXPECT_TRUE(prompter.Calls.last().Text.startsWith("The schedule is saved. "))
        << "no postal address yet: saved with a warning";

    TCampaign saved;
    ASSERT_TRUE(GetCampaign(dialog.CampaignID(), saved));
    EXPECT_EQ(saved.CampaignName, "Spring");
    EXPECT_EQ(saved.HTMLEmail.EmailFileName, QFileInfo(message).absoluteFilePath());
    EXPECT_EQ(saved.ScheduleKind, TScheduleKind::skRepeat);
    EXPECT_EQ(saved.ScheduleAudience, TScheduleAudience::saNew);
    EXPECT_EQ(saved.ContactListIDs.size(), 1);

    TfmCampaignDetail edit;
    ASSERT_TRUE(edit.PrepareEdit(saved.CampaignID));
    EXPECT_EQ(edit.windowTitle(), "Edit campaign");
    EXPECT_EQ(edit.findChild<QComboBox *>("cbTemplate")->currentIndex(), 0);
    EXPECT_TRUE(edit.findChild<QRadioButton *>("rbAudNew")->isChecked());
    EXPECT_EQ(edit.ReadForm().ListRefs, saved.ContactListIDs);
}

// One rule on every page, in the dialog's date boxes and in the report: the
// regional settings, here German ones, whatever the language of the window.
TEST_F(CampaignsPage, NumbersAndDatesFollowTheRegionalSettingsEverywhere) {
    const QLocale before;
    for (const int language : {2, 1}) {
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        ActivateUiLanguage(language);
        SCOPED_TRACE(language);
        EXPECT_EQ(FormatCount(2000), "2.000") << "Lists page";
        EXPECT_EQ(LastSentText(QDateTime(QDate(2026, 12, 27), QTime(9, 0))), "27 Dez. 2026");
        EXPECT_EQ(CountText(6197), "6.197") << "send monitor, Dashboard";
        EXPECT_EQ(GroupedInt(6197), "6.197") << "report HTML and PDF";
        TfmCampaignDetail dialog;
        auto *once = dialog.findChild<QDateEdit *>("dpOnceDate");
        once->setDate(QDate(2026, 12, 28));
        EXPECT_EQ(once->text(), "28.12.2026");
    }
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    ActivateUiLanguage(2);
    EXPECT_EQ(FormatCount(2000), "2,000") << "German words, American numbers";
    ActivateUiLanguage(1);
    QLocale::setDefault(before);
}

// After OK the new campaign is the selected one, so the next Send Campaign
// is meant for it and not for the campaign selected before.
TEST_F(CampaignsPage, ANewCampaignIsSelectedOnceItIsMade) {
    const TSenderCampaign c = MakeSenderCampaign(data, 1);
    EnsureDataFolders();
    {
        QFile f(TemplatesFolder() + "zebra.htm");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<p>Zebra</p>");
    }
    TCampaignsPage page(shell);
    page.LoadCampaigns();
    page.SelectCampaignByID(c.CampaignID);
    ASSERT_TRUE(page.SelectedCampaign());
    bool seen = false;
    WhenModal<TfmCampaignDetail>([&](TfmCampaignDetail &d) {
        seen = true;
        d.findChild<QLineEdit *>("edName")->setText("Zebra news");
        auto *message = d.findChild<QComboBox *>("cbTemplate");
        message->setCurrentIndex(qMax(0, message->findText("zebra")));
        d.findChild<QPushButton *>("btOK")->click();
        if (d.isVisible()) d.reject(); // a refusal leaves it open: the test fails below
    });
    page.NewCampaign();
    ASSERT_TRUE(seen);
    ASSERT_TRUE(page.SelectedCampaign());
    EXPECT_EQ(page.SelectedCampaign()->CampaignName, "Zebra news");
    EXPECT_EQ(Label(page, "lblSumNameVal"), "Zebra news");
}

// The window's send command and monitor against the real sender: the
// messages arrive with their merge values and preview text, the monitor
// ends with the summary, the report shows the figures, and a test send
// reports the server's answer, accepted or not.
TEST_F(CampaignsPage, SendAndTestSendGoThroughTheRealSender) {
    TSmtpTestServer server(QJsonObject{{"rcpt", QJsonObject{{"nobody@example.test", "550 5.1.1 no such user"}}}});
    ASSERT_TRUE(server.Running()) << server.Error().toStdString();
    UseSenderAddress();
    {
        TQVNTSettings s;
        s.LoadSettings();
        s.UnsubscribeURL = "https://sender.test/unsubscribe";
        s.SaveSettings();
    }
    const TSenderCampaign c = MakeSenderCampaign(data, 5, server.PlainPort());
    data.WriteFile("data/Templates/news.txt", "Hello {{FirstName}}, in plain words.");

    std::unique_ptr<QProcess> sender;
    TPreSendReport checked;
    // As the address dialog hands them over.
    QStringList addresses = {TestAddressFromInput("Tester <ME@Example.TEST>"), "nobody@example.test"};
    TCampaignsPage page(shell);
    page.SetSendHooksAdjuster([&](TSendCommandHooks &h) {
        h.DomainReport = [] { return std::optional<TDomainReport>(TDomainReport{}); };
        h.PreSendCheck = [&](const TCampaign &campaign) {
            checked = CollectCampaignFindings(campaign, true);
            return true;
        };
        h.StartSender = [&](QString &) { return StartTestSender(sender); };
        h.AskTestAddress = [&] { return addresses.takeFirst(); };
    });
    page.LoadCampaigns();
    ASSERT_EQ(page.SelectedCampaign()->CampaignID, c.CampaignID);

    prompter.Answers = {QMessageBox::Yes};
    page.SendCampaign();
    ASSERT_TRUE(prompter.Calls.size() >= 2) << prompter.Calls.size();
    EXPECT_TRUE(prompter.OfType("ask").last().Text.startsWith("Send campaign \"News\" to 11 contacts?"));
    EXPECT_TRUE(prompter.Calls.last().Text.startsWith("Campaign \"News\" queued: 11 recipients."))
        << prompter.Calls.last().Text.toStdString();
    ASSERT_TRUE(Pump([&] { return !page.MonitorView().Watching && page.MonitorView().Live.startsWith("Send finished"); },
                     60000))
        << page.MonitorView().Live.toStdString();
    EXPECT_EQ(page.MonitorView().Live, "Send finished: 11 sent, 0 failed.");
    ASSERT_TRUE(Pump([&] { return Label(page, "lblRptSent") == "Sent: 11"; }, 20000)) << Label(page, "lblRptSent").toStdString();
    EXPECT_EQ(Label(page, "lblRptTotal"), "Total: 11 (+1 suppressed) (+1 not valid)");
    EXPECT_EQ(page.SelectedCampaign()->CampaignStatus, kStatusCompleted);
    EXPECT_EQ(page.findChild<QTreeView *>("vstSendLog")->model()->rowCount(), 13);
    EXPECT_FALSE(checked.Links.isEmpty()) << "the pre-send check saw the message's link";

    ASSERT_EQ(server.Mails().size(), 11);
    bool personZero = false;
    for (const TSmtpMail &m : server.Mails()) {
        EXPECT_TRUE(m.Data.contains("A short preview")) << "preheader";
        EXPECT_TRUE(m.Data.contains("in plain words.")) << "plain part";
        EXPECT_TRUE(m.Data.contains("cid:IMAGE1")) << "inline picture";
        EXPECT_TRUE(m.Data.contains("List-Unsubscribe")) << "unsubscribe header";
        if (m.RcptTos.value(0) == "p0.0@example.test") personZero = m.Data.contains("Hello Person 0");
    }
    EXPECT_TRUE(personZero) << "the merge value of the real contact";

    // The sender ends 300 ms after the run (nothing holds the main
    // program's lock here). A test queued while it is on its way out would
    // find it "running" and wait for the next start, so the tests begin once
    // it has gone and start a new one.
    ASSERT_TRUE(Pump([&] { return !IsSenderRunning(); }, 30000));
    if (sender && sender->state() != QProcess::NotRunning) {
        ASSERT_TRUE(sender->waitForFinished(30000));
    }
    sender.reset();

    // Two tests: one the server takes, one it refuses. Each is reported by
    // its answer, and neither touches the campaign.
    QSignalSpy answered(&page, &TCampaignsPage::TestAnswered);
    page.SendTest();
    page.SendTest();
    EXPECT_EQ(prompter.Calls.last().Text.left(32), "Test queued for nobody@example.t");
    ASSERT_TRUE(Pump([&] { return answered.size() == 2; }, 60000));
    QStringList texts;
    for (const auto &a : answered) texts << a.at(0).toString() + (a.at(1).toBool() ? " [failed]" : "");
    texts.sort();
    EXPECT_EQ(texts.value(0), "The test to ME@example.test was sent: the server accepted it.");
    EXPECT_TRUE(texts.value(1).startsWith("The test to nobody@example.test was not sent: "));
    EXPECT_TRUE(texts.value(1).contains("550 5.1.1 no such user")) << texts.value(1).toStdString();
    EXPECT_TRUE(texts.value(1).endsWith("[failed]"));
    EXPECT_EQ(prompter.OfType("message").last().Kind, TMsgKind::mkWarning);
    int sent = 0, fail = 0, total = 0;
    QString status;
    GetCampaignProgress(c.CampaignID, sent, fail, total, status);
    EXPECT_EQ(sent, 11);
    EXPECT_EQ(total, 11);

    ASSERT_TRUE(sender);
    EXPECT_TRUE(sender->state() == QProcess::NotRunning || sender->waitForFinished(30000))
        << "the sender ends itself when idle";
}

// The delivery report follows a live send: a paced send through the real
// sender shows its totals and send log growing while it runs, not only at
// the end.
// Opens the sender collects once the send is over come into the report of
// the campaign on show, without a Refresh: written here by a connection of
// its own, as the sender writes them.
TEST_F(CampaignsPage, TheReportShowsWhatTheSenderCollectsAfterTheSend) {
    const TSenderCampaign c = MakeSenderCampaign(data, 2);
    {
        TDbTurn turn;
        turn.Query("UPDATE qvnt_campaign SET track = 1").Exec();
    }
    LogCampaignSend(c.CampaignID, "p0.0@example.test", true, {}, c.AccountID);
    TCampaignsPage page(shell);
    QSignalSpy shown(&page, &TCampaignsPage::DeliveryReportShown);
    page.show();
    page.StartupTasks();
    page.SelectCampaignByID(c.CampaignID);
    ASSERT_TRUE(Pump([&] { return Label(page, "lblRptOpened").startsWith("Opened: 0"); }, 20000))
        << Label(page, "lblRptOpened").toStdString();
    Pump([] { return false; }, 3500); // a follow tick has seen the database

    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open(data.DatabaseFile().toUtf8().constData(), &other), SQLITE_OK);
    sqlite3_busy_timeout(other, 10000);
    const QByteArray insert = QStringLiteral("INSERT INTO qvnt_track_events (campaign_id, address, kind, link_no, at) "
                                             "VALUES (%1, 'p0.0@example.test', 'open', 0, '2026-01-02 03:04:05')")
                                  .arg(c.CampaignID)
                                  .toUtf8();
    EXPECT_EQ(sqlite3_exec(other, insert.constData(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(other);
    sqlite3_close(other);
    EXPECT_TRUE(Pump([&] { return Label(page, "lblRptOpened").startsWith("Opened: 1"); }, 15000))
        << Label(page, "lblRptOpened").toStdString();
}

TEST_F(CampaignsPage, TheDeliveryReportFollowsALiveSend) {
    TSmtpTestServer server(QJsonObject{});
    ASSERT_TRUE(server.Running()) << server.Error().toStdString();
    std::unique_ptr<QProcess> sender;
    TCampaignsPage page(shell);
    const TSenderCampaign c = SendPaced(server, page, sender, 15, 150);
    auto *log = page.findChild<QTreeView *>("vstSendLog")->model();
    auto *grid = page.findChild<QTreeView *>("vstCampaign")->model();
    const auto firstSentCell = [&] {
        for (int row = 0; row < grid->rowCount(); ++row)
            if (grid->index(row, 0).data().toString() == QLatin1String("News")) return grid->index(row, ccFirstSent).data().toString();
        return QString();
    };
    QSet<QString> sentWhileSending;
    QSet<int> rowsWhileSending;
    bool firstSentWhileSending = false;
    ASSERT_TRUE(Pump(
        [&] {
            if (page.MonitorView().Watching && page.MonitorView().Live.startsWith("Sending: ")) {
                sentWhileSending << Label(page, "lblRptSent");
                rowsWhileSending << log->rowCount();
                if (log->rowCount() > 0 && !firstSentCell().isEmpty()) firstSentWhileSending = true;
            }
            return !page.MonitorView().Watching && page.MonitorView().Live.startsWith("Send finished");
        },
        60000))
        << page.MonitorView().Live.toStdString();
    ASSERT_TRUE(Pump([&] { return Label(page, "lblRptSent") == "Sent: 31"; }, 20000)) << Label(page, "lblRptSent").toStdString();
    sentWhileSending.remove("Sent: 0");
    sentWhileSending.remove("Sent: 31");
    EXPECT_GE(sentWhileSending.size(), 3) << "the sent figure moved during the send: " << sentWhileSending.size();
    EXPECT_GE(rowsWhileSending.size(), 3) << "the send log grew during the send";
    EXPECT_TRUE(firstSentWhileSending) << "the grid's first sent came during the send";
    EXPECT_EQ(Label(page, "lblRptTotal"), "Total: 31 (+1 suppressed) (+1 not valid)");
    EXPECT_EQ(log->rowCount(), 33);
    ASSERT_TRUE(sender);
    EXPECT_TRUE(sender->state() == QProcess::NotRunning || sender->waitForFinished(30000));
}

TEST_F(CampaignsPage, TheMonitorPausesResumesAndStopsARealSend) {
    TSmtpTestServer server(QJsonObject{});
    ASSERT_TRUE(server.Running()) << server.Error().toStdString();
    std::unique_ptr<QProcess> sender;
    TCampaignsPage page(shell);
    const TSenderCampaign c = SendPaced(server, page, sender, 40, 60);
    const auto done = [&] {
        int s = 0, f = 0, t = 0;
        QString st;
        GetCampaignProgress(c.CampaignID, s, f, t, st);
        return s + f;
    };
    ASSERT_TRUE(Pump([&] { return done() >= 5 && page.MonitorView().PauseEnabled; }, 30000));
    auto *pause = page.findChild<QPushButton *>("btRptPause");
    pause->click();
    EXPECT_EQ(pause->text(), "Resume");
    Pump([] { return false; }, 1200); // a message in flight may still land
    const int atPause = done();
    Pump([] { return false; }, 800);
    EXPECT_EQ(done(), atPause);
    EXPECT_TRUE(page.MonitorView().Live.startsWith("Paused at")) << page.MonitorView().Live.toStdString();

    pause->click();
    EXPECT_EQ(pause->text(), "Pause");
    ASSERT_TRUE(Pump([&] { return done() >= atPause + 5; }, 30000));
    prompter.Answers = {QMessageBox::Yes};
    page.findChild<QPushButton *>("btRptStop")->click();
    EXPECT_TRUE(prompter.OfType("ask").last().Text.startsWith("Stop sending \"News\"?"));
    ASSERT_TRUE(Pump([&] { return page.MonitorView().Live.startsWith("Send stopped"); }, 30000))
        << page.MonitorView().Live.toStdString();
    int s = 0, f = 0, t = 0;
    QString st;
    GetCampaignProgress(c.CampaignID, s, f, t, st);
    EXPECT_EQ(page.MonitorView().Live, QStringLiteral("Send stopped: %1 sent, %2 not sent.").arg(s).arg(f));
    EXPECT_EQ(st, kStatusStopped);
    EXPECT_GT(f, 0);
    EXPECT_FALSE(page.findChild<QPushButton *>("btRptStop")->isEnabled());
    ASSERT_TRUE(sender);
    EXPECT_TRUE(sender->state() == QProcess::NotRunning || sender->waitForFinished(30000));
}
