// The Dashboard and the Getting started guide driven offscreen: where the
// attention entries lead, the card and its commands, the guide's pages with
// a refused leave, the test send watched to the sender's answer, and the
// guide's one opening by itself.
#include "app/DashboardPage.h"
#include "app/GuideDialog.h"
#include "app/Main.h"

#include "platform/SettingsStore.h"
#include "store/Campaigns.h"
#include "store/Lang.h"
#include "store/SendJobs.h"
#include "store/SendLog.h"
#include "store/SendingAccounts.h"
#include "store/Settings.h"
#include "support/GuiTestMain.h"
#include "support/TestData.h"
#include "support/UiFakes.h"

#include <QElapsedTimer>
#include <QHeaderView>
#include <QScrollBar>
#include <QLabel>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <gtest/gtest.h>

using namespace qvnt;

namespace {

// A window that records where the page sends the user.
class TRecordingShell final : public IShell {
public:
    QWidget *ShellWindow() override { return nullptr; }
    void ShowStatus(const QString &text) override { Status << text; }
    void ShowStatusSticky(const QString &text) override { Status << text; }
    // Blanks the status only while the given text is still the last one shown, so a newer message
    // stays. The blank is added as an entry, which keeps the earlier texts in the list for a test
    // to look at.
    void TakeStatus(const QString &text) override {
        if (!Status.isEmpty() && Status.last() == text) Status << QString();
    }
    // Pages and sections are noted in one list, in the order of the calls, so a test can check
    // both where a click led and that it led to one place only.
    void ShowPage(TPageId page) override { Went << QStringLiteral("page %1").arg(int(page)); }
    void ShowSettingsSection(int section) override { Went << QStringLiteral("section %1").arg(section); }
    TShellPage *Page(TPageId) override { return nullptr; }
    // No section is ever handed out, so the guide has nothing to save its sender page through. The
    // test of the refused leave depends on this.
    TShellPage *SettingsSection(int) override { return nullptr; }
    bool StartingUp() const override { return false; }
    bool Closing() const override { return false; }
    TQVNTSettings &Settings() override { return FSettings; }
    QStringList Status, Went;

private:
    TQVNTSettings FSettings;
};

// Runs the event loop for the whole time. Meant for showing that something does not happen; where
// something should happen, WaitFor returns as soon as it does.
void Wait(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

template <class F>
bool WaitFor(F done, int ms = 5000) {
    // The condition is called over and over, and once more for the result, so it must be free of
    // side effects. That last call also counts a condition met just as the time ran out.
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

class DashboardPage : public ::testing::Test {
protected:
    void SetUp() override {
        data.OpenDatabase();
        SetDashboardRoutes({});
        // No sender process is started: the call is counted and answered from senderError, where
        // an empty text means that it started. The function holds a pointer to this fixture, so
        // TearDown has to take it out again before the fixture is gone.
        SetGuideSenderStart([this](QString &error) {
            ++senderStarts;
            error = senderError;
            return senderError.isEmpty();
        });
    }
    void TearDown() override {
        SetGuideSenderStart({});
        SetDashboardRoutes({});
    }
    // The name and the default flag are enough for the guide to allow a test send.
    int AddDefaultAccount() {
        TSendingAccount a;
        a.AccountName = QStringLiteral("Main");
        a.IsDefault = true;
        return SaveSendingAccount(a);
    }
    static QStringList Texts(QListWidget *list) {
        QStringList t;
        for (int i = 0; i < list->count(); ++i) t << list->item(i)->text();
        return t;
    }

    // Declared first and so destroyed last, after the prompter and the shell.
    test::TTestData data;
    test::TFakePrompter prompter;
    TRecordingShell shell;
    int senderStarts = 0;
    QString senderError;
};

} // namespace

TEST_F(DashboardPage, NewUserSeesWhatIsMissingAndEachEntryLeadsWhereItIsPutRight) {
    TDashboardPage page(shell);
    page.resize(1200, 700);
    page.show();
    page.RefreshDashboard();
    auto *attention = page.findChild<QListWidget *>(QStringLiteral("lbDashAttention"));
    ASSERT_NE(attention, nullptr);
    EXPECT_EQ(page.findChild<QLabel *>(QStringLiteral("lblTileAccounts"))->text(),
              QStringLiteral("No sending account yet"));
    EXPECT_EQ(page.findChild<QLabel *>(QStringLiteral("lblTileDomain"))->text(), QStringLiteral("No From address yet"));
    EXPECT_EQ(page.findChild<QTreeView *>(QStringLiteral("lvDashAccounts"))->model()->rowCount(), 0);
    // Collected from the page's view and not from the list's texts, so the check does not hang on
    // the wording.
    const QList<int> codes = [&] {
        QList<int> c;
        for (const TDashAttention &a : page.View().Attention) c << a.Code;
        return c;
    }();
    // There is no domain entry, because without a From address there is no domain to check, and no
    // credits entry, because the credits are not known yet.
    EXPECT_EQ(codes, (QList<int>{acAccount, acSenderDetails, acSenderDetails, acSenderDetails, acBounceMailbox}));
    EXPECT_EQ(attention->count(), 5);

    const struct {
        int row;
        const char *went;
    } routes[] = {{0, "section 0"}, {1, "section 1"}, {4, "section 2"}};
    // Rows 2 and 3 have the same code as row 1, so one row for each code is tried.
    for (const auto &r : routes) {
        shell.Went.clear();
        page.lbDashAttentionDblClick(r.row);
        EXPECT_EQ(shell.Went, QStringList{QString::fromLatin1(r.went)}) << r.row;
    }
    // The recent list has no rows: a double-click there goes nowhere.
    shell.Went.clear();
    page.lvDashRecentDblClick(0);
    EXPECT_TRUE(shell.Went.isEmpty());
}

TEST_F(DashboardPage, CreditsAreAskedForOnceAndDomainReportsRouteThroughTheSeam) {
    int asked = 0;
    QStringList domainChecks;
    TDashboardRoutes routes;
    routes.RefreshCredits = [&](IShell &, std::function<void()> done) {
        // Counts and then answers at once, while the page is still inside the refresh that asked.
        // The page must have noted its question before calling this, or each answer would ask
        // again without end.
        ++asked;
        done();
    };
    routes.ShowDomainCheck = [&](QWidget *) { domainChecks << QStringLiteral("shown"); };
    SetDashboardRoutes(routes);
    TDashboardPage page(shell);
    page.RefreshDashboard(); // asks, and the answer refreshes again: still once
    page.RefreshDashboard();
    EXPECT_EQ(asked, 1);
    // The route answered without storing any credits, so they are still unknown. The page must not
    // take that as a reason to ask again.
    EXPECT_EQ(page.findChild<QLabel *>(QStringLiteral("lblTileCredits"))->text(), QStringLiteral("Checking..."));
    page.lbDashGuideDblClick(2); // the domain step
    EXPECT_EQ(domainChecks, QStringList{QStringLiteral("shown")});
}

TEST_F(DashboardPage, GuideCardModesAndCommands) {
    TDashboardPage page(shell);
    page.show();
    page.RefreshDashboard();
    auto *card = page.findChild<QListWidget *>(QStringLiteral("lbDashGuide"));
    EXPECT_TRUE(page.GuideCardShown());
    EXPECT_EQ(Texts(card), (QStringList{QStringLiteral("Add a sending account"), QStringLiteral("Fill in your sender details"),
                                        QStringLiteral("Check your sending domain"), QStringLiteral("Import a contact list"),
                                        QStringLiteral("Send yourself a test")}));
    // Nothing is set up in the new database, so no step may carry a tick.
    for (int i = 0; i < card->count(); ++i) EXPECT_FALSE(card->item(i)->data(kStepDoneRole).toBool());

    QTest::mouseClick(page.findChild<QPushButton *>(QStringLiteral("btDashGuideHide")), Qt::LeftButton);
    EXPECT_EQ(GuideCardMode(), 1);
    EXPECT_FALSE(page.GuideCardShown());
    page.RefreshDashboard();
    EXPECT_FALSE(page.GuideCardShown()); // hidden stays hidden with steps open

    // Written straight into the store, past the page, so it takes the next refresh for the page to
    // notice.
    TSettingsStore().PutInt(QStringLiteral("GuideCard"), 7); // reads as automatic
    page.RefreshDashboard();
    EXPECT_TRUE(page.GuideCardShown());
    // Ticking the box stores mode 2, which keeps the card even when all steps are done, and not
    // the automatic mode 0.
    page.chkGuideCardClick(true);
    EXPECT_EQ(GuideCardMode(), 2);

    // A done test (from the Campaigns page) ticks its step.
    const int job = EnqueueSendJob(QString::fromLatin1(kJobTest), 1, QStringLiteral("me@x.example"), QString(),
                                   QString(), false, QString());
    SetSendJobStatus(job, QString::fromLatin1(kJobDone));
    page.RefreshDashboard();
    // Row 4 is the test step. Row 0 stays open, which shows that the done job ticks its own step
    // and no other.
    EXPECT_TRUE(card->item(4)->data(kStepDoneRole).toBool());
    EXPECT_FALSE(card->item(0)->data(kStepDoneRole).toBool());
}

TEST_F(DashboardPage, ALongStepWrapsInTheCardAtTheWindowsOpeningSize) {
    ActivateUiLanguage(3); // "Remplir vos coordonnées d'expéditeur"
    {
        // The page lives in a block of its own, so it is gone before the language is switched
        // back.
        TDashboardPage page(shell);
        page.resize(1030, 560);
        page.show();
        page.RefreshDashboard();
        // Lets the layout settle; the item rectangles read below depend on the final width of the
        // card.
        test::PumpEvents(50);
        auto *card = page.findChild<QListWidget *>(QStringLiteral("lbDashGuide"));
        ASSERT_GT(card->count(), 1);
        for (int i = 0; i < card->count(); ++i) {
            const QRect r = card->visualItemRect(card->item(i));
            // No item may reach past the visible width, so a long text has to wrap and cannot run
            // out of sight.
            EXPECT_LE(r.right(), card->viewport()->width()) << card->item(i)->text().toStdString();
        }
        // The second step has the long French text. Being higher than the first one shows that it
        // wrapped and was not simply cut to fit.
        EXPECT_GT(card->visualItemRect(card->item(1)).height(), card->visualItemRect(card->item(0)).height())
            << "the long step takes two lines";
    }
    // The language holds for the whole process, so the tests that follow need English back.
    ActivateUiLanguage(1);
}

TEST_F(DashboardPage, GuideOpensAtTheFirstOpenStepAndKeepsAnUnsavedSenderPage) {
    TDashboardPage page(shell);
    // -1 leaves the choice of the page to the guide, which takes the first open step.
    TfmGuide *guide = page.ShowGuide(-1);
    ASSERT_NE(guide, nullptr);
    EXPECT_EQ(guide->Page(), 1); // no account yet
    auto *book = guide->findChild<QStackedWidget *>(QStringLiteral("nbGuide"));
    EXPECT_EQ(book->currentIndex(), 1);
    // The guide shows the store's own wording, so both must give the same reason.
    EXPECT_EQ(guide->findChild<QLabel *>(QStringLiteral("stGAccStatus"))->text(), SendingAccountProblem());
    EXPECT_TRUE(guide->findChild<QPushButton *>(QStringLiteral("btGBack"))->isEnabled());

    // Next to the sender page. On a fresh profile there is no service to
    // link to: the one-click box is off and greyed with a line saying what
    // it needs, and the page, unchanged, can be left.
    QTest::mouseClick(guide->findChild<QPushButton *>(QStringLiteral("btGNext")), Qt::LeftButton);
    EXPECT_EQ(guide->Page(), 2);
    auto *oneClick = guide->findChild<QCheckBox *>(QStringLiteral("chkGOneClick"));
    EXPECT_FALSE(oneClick->isChecked());
    EXPECT_FALSE(oneClick->isEnabled());
    // Asked relative to the guide, so the answer is about the label and the parts between it and
    // the guide.
    EXPECT_TRUE(guide->findChild<QLabel *>(QStringLiteral("lblGOneClickNeed"))->isVisibleTo(guide));
    EXPECT_FALSE(guide->SenderPageChanged());
    QTest::mouseClick(guide->findChild<QPushButton *>(QStringLiteral("btGNext")), Qt::LeftButton);
    // An open step does not block the way: the account and sender steps are both undone here. Only
    // unsaved changes hold the user on a page.
    EXPECT_EQ(guide->Page(), 3);
    QTest::mouseClick(guide->findChild<QPushButton *>(QStringLiteral("btGBack")), Qt::LeftButton);
    ASSERT_EQ(guide->Page(), 2);

    // Edited, leaving means saving it; with no Settings section to save
    // through here, it cannot be left.
    guide->findChild<QLineEdit *>(QStringLiteral("edGCompany"))->setText(QStringLiteral("Shop"));
    EXPECT_TRUE(guide->SenderPageChanged());
    QTest::mouseClick(guide->findChild<QPushButton *>(QStringLiteral("btGNext")), Qt::LeftButton);
    EXPECT_EQ(guide->Page(), 2);
    // The list of steps is a second way off the page and must be refused like the Next button.
    guide->lbGStepsClick(4);
    EXPECT_EQ(guide->Page(), 2);
    // The click had asked for row 4. After the refusal the marked row has to match the page that
    // is still shown.
    EXPECT_EQ(guide->findChild<QListWidget *>(QStringLiteral("lbGSteps"))->currentRow(), 2);
    // The Close button saves first, as Next does, so it is refused too and the guide stays open.
    QTest::mouseClick(guide->findChild<QPushButton *>(QStringLiteral("btGClose")), Qt::LeftButton);
    EXPECT_TRUE(guide->isVisible());
    guide->reject(); // the title bar's close drops the edits
    // The guide may need the event loop to go away, so the test waits for it and does not look
    // just once.
    EXPECT_TRUE(WaitFor([&] { return page.OpenGuide() == nullptr; }));

    // Every step done: Welcome. Last page: no Next.
    guide = page.ShowGuide(5);
    EXPECT_FALSE(guide->findChild<QPushButton *>(QStringLiteral("btGNext"))->isVisible());
    guide->GoToPage(0);
    EXPECT_FALSE(guide->findChild<QPushButton *>(QStringLiteral("btGBack"))->isEnabled());
    guide->reject();
}

TEST_F(DashboardPage, TestSendIsWatchedUntilTheSenderAnswers) {
    TDashboardPage page(shell);
    TfmGuide *guide = page.ShowGuide(5);
    auto *to = guide->findChild<QLineEdit *>(QStringLiteral("edGTestTo"));
    auto *status = guide->findChild<QLabel *>(QStringLiteral("stGTestStatus"));
    auto *send = guide->findChild<QPushButton *>(QStringLiteral("btGTestSend"));

    // No account: its problem, and nothing queued.
    to->setText(QStringLiteral("me@shop.example"));
    guide->btGTestSendClick();
    ASSERT_EQ(prompter.Calls.size(), 1);
    EXPECT_EQ(prompter.Calls[0].Text, SendingAccountProblem());
    // The check for an account comes before anything is queued, so no job is left behind for a
    // sender to pick up later.
    EXPECT_TRUE(GetSendJobsByStatus(QString::fromLatin1(kJobQueued)).isEmpty());

    AddDefaultAccount();
    to->setText(QStringLiteral("@shop.example"));
    guide->btGTestSendClick();
    EXPECT_EQ(prompter.Calls.last().Text, QStringLiteral("Enter the address to send the test to."));
    // Neither refusal, for the missing account or for the address without a name before the @, may
    // get as far as starting the sender.
    EXPECT_EQ(senderStarts, 0);

    to->setText(QStringLiteral("Me <me@shop.example>"));
    // Shortened before the send, so that the watch looks at the job every 20 ms and the waits
    // below stay brief.
    guide->TestTimer()->setInterval(20);
    guide->btGTestSendClick();
    EXPECT_EQ(senderStarts, 1);
    const int job = GuideTestJob();
    TSendJob j;
    ASSERT_TRUE(GetSendJob(job, j));
    EXPECT_EQ(j.Kind, QStringLiteral("message"));
    // The job holds the bare address, without the display name that was typed.
    EXPECT_EQ(j.Recipient, QStringLiteral("me@shop.example"));
    EXPECT_EQ(j.Subject, QStringLiteral("Test message from Quorvant"));
    EXPECT_EQ(status->text(), QStringLiteral("Sending to me@shop.example..."));
    EXPECT_FALSE(send->isEnabled());

    // Handed to the sender's queue is not sent: the step waits for the answer.
    SetSendJobStatus(job, QString::fromLatin1(kJobRunning));
    // Long enough for several looks at the 20 ms interval, so a watch that took "running" for an
    // answer would have given the button back by now.
    Wait(100);
    EXPECT_FALSE(send->isEnabled());
    EXPECT_FALSE(guide->StepDone(TGuideStep::gsTest));
    SetSendJobStatus(job, QString::fromLatin1(kJobFailed), QStringLiteral("535 authentication failed"));
    EXPECT_TRUE(WaitFor([&] { return send->isEnabled(); }));
    EXPECT_EQ(status->text(), QStringLiteral("Not sent: 535 authentication failed"));
    EXPECT_FALSE(guide->StepDone(TGuideStep::gsTest));

    guide->btGTestSendClick();
    // The id is read again because the second send is a new job; the failed one keeps its status.
    SetSendJobStatus(GuideTestJob(), QString::fromLatin1(kJobDone));
    EXPECT_TRUE(WaitFor([&] { return send->isEnabled(); }));
    EXPECT_EQ(status->text(),
              QStringLiteral("Sent to me@shop.example. Look for it in the inbox, and in the spam folder."));
    EXPECT_TRUE(guide->StepDone(TGuideStep::gsTest));

    // A sender that does not start: the job is failed with its reason.
    senderError = QStringLiteral("qvnt_sender is missing.");
    guide->btGTestSendClick();
    const TSendJobList failed = GetSendJobsByStatus(QString::fromLatin1(kJobFailed));
    // The refused login from before and this one. The newest is the last in the list.
    ASSERT_EQ(failed.size(), 2);
    EXPECT_EQ(failed.last().Error, senderError);
    EXPECT_EQ(status->text(), QStringLiteral("The sender did not start: qvnt_sender is missing."));
    // Free again at once, without waiting for the watch: a sender that did not start will never
    // answer.
    EXPECT_TRUE(send->isEnabled());
    guide->reject();
}

TEST_F(DashboardPage, TheGuideOpensByItselfOnceForAUserWhoCannotSendYet) {
    TMainHooks hooks;
    hooks.WebServerPort.clear();
    hooks.StartupDelayMs = 10;
    // A switch for the whole process, set back at the end of the test so that windows in other
    // tests do not open the guide.
    SetGuideOpensAtStart(true);
    {
        TfmMain w(hooks);
        w.show();
        ASSERT_TRUE(WaitFor([&] { return w.findChild<TfmGuide *>() != nullptr; }));
        EXPECT_TRUE(GuideShown());
        // Closed without finishing a step. The user still cannot send, so only the stored mark can
        // keep the guide from opening the next time.
        w.findChild<TfmGuide *>()->reject();
        EXPECT_EQ(w.findChild<QObject *>(QStringLiteral("TabSheet1"))->metaObject()->className(),
                  std::string("qvnt::TDashboardPage"));
    }
    TfmMain again(hooks);
    again.show();
    // The missing guide means something only after the start-up tasks have run; before that it
    // could still be on its way. The short wait after this leaves room for a late one.
    EXPECT_TRUE(WaitFor([&] { return again.StartupTasksDone(); }));
    Wait(100);
    EXPECT_EQ(again.findChild<TfmGuide *>(), nullptr);
    // The page the window opens on follows what the sender does (sends,
    // collected opens and unsubscribes) without being clicked again.
    EXPECT_TRUE(again.findChild<QTimer *>(QStringLiteral("tmrDashFollow"))->isActive());
    SetGuideOpensAtStart(false);
}

TEST_F(DashboardPage, RecentCampaignsShowTheWholeNameAndEveryFigureAtTheSmallestScreen) {
    const QString name = QStringLiteral("Newsletter 2024, week 01");
    TCampaign c;
    c.CampaignName = name;
    // One sent message puts the campaign into the recent list, which is read by its first row
    // below.
    AddSendLogEntry(InsertCampaign(c), QStringLiteral("ann@example.com"), QStringLiteral("Sent"), QString(), 0);
    for (int language : {1, 2}) { // English, German
        ActivateUiLanguage(language);
        // What the page gets of a 1366 x 768 screen, with the guide's card
        // beside the list (a new user's Dashboard).
        TDashboardPage page(shell);
        page.resize(1340, 680);
        page.show();
        page.RefreshDashboard();
        test::PumpEvents(50);
        ASSERT_TRUE(page.GuideCardShown());
        auto *recent = page.findChild<QTreeView *>(QStringLiteral("lvDashRecent"));
        ASSERT_EQ(recent->model()->rowCount(), 1);
        const QModelIndex first = recent->model()->index(0, 0);
        // The 12 pixels are room on top of the bare text width, so the name is not cut by the
        // cell's own margins.
        EXPECT_GE(recent->columnWidth(0), recent->fontMetrics().horizontalAdvance(name) + 12) << language;
        EXPECT_EQ(first.data(Qt::ToolTipRole).toString(), name);
        for (int col = 1; col < recent->model()->columnCount(); ++col) {
            const QString caption = recent->model()->headerData(col, Qt::Horizontal).toString();
            // Measured with the header's own font, since that is the one the caption is drawn in.
            EXPECT_GE(recent->columnWidth(col), recent->header()->fontMetrics().horizontalAdvance(caption))
                << language << " " << caption.toStdString();
        }
        // A scroll range of 0 means that all columns fit side by side. Without this check the
        // widths above could be met by pushing the last columns out of view.
        EXPECT_EQ(recent->horizontalScrollBar()->maximum(), 0) << language;
    }
    ActivateUiLanguage(1);
}
