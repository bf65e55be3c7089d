// The sending-domain dialogs: the waiting window's timing rules and the real
// test's texts by tables, then the real dialogs offscreen over prepared DNS
// answers (a fresh cached report opens no window, a check that answers at
// once closes the wait unseen, Cancel opens nothing) and the real test's
// refusals, its mailbox error and a close in the middle of it.
#include "deliverability/forms/DomainDialogs.h"

#include "deliverability/DnsLookup.h"
#include "deliverability/DomainCheck.h"
#include "platform/DnsResolver.h"
#include "store/SendJobs.h"
#include "store/SendingAccounts.h"
#include "store/Settings.h"
#include "support/GuiTestMain.h"
#include "support/TestData.h"
#include "support/UiFakes.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>
#include <gtest/gtest.h>

using namespace qvnt;

// Tests the wait's rules and the real test's texts as plain functions of their arguments, then
// drives the dialogs themselves. The fixture puts a fixed check input behind a global source, and
// DNS answers come from a prepared file or from a local UDP port that never replies. Messages the
// dialogs would show land in the fake prompter, where the tests count and read them. Timers armed
// beforehand act on modal windows while a blocking call runs. TearDown has to undo every global
// hook, or the next test would inherit it.
TEST(DomainWaitRules, BarStepFadeAndClose) {
    struct Case {
        qint64 t;
        int progress;
        const char *step;
        int alpha;
    };
    // The texts change every 1300 ms up to 3900, the last one staying for good. The window is
    // still invisible at 250 and half faded in at 325. The bar's numbers fit 950 * (1 -
    // e^(-t/3500)): 1300 gives 295, 3000 gives 547, and even ten minutes stop at 950, so a bar
    // without an answer never looks finished.
    const Case cases[] = {
        {0, 0, "Looking up its SPF record...", 0},
        {250, 65, "Looking up its SPF record...", 0},
        {325, 84, "Looking up its SPF record...", 128},
        {1300, 295, "Looking for its DKIM key...", 255},
        {3000, 547, "Reading its DMARC policy...", 255},
        {3899, 638, "Reading its DMARC policy...", 255},
        {3900, 638, "Waiting for DNS to answer...", 255},
        {600000, 950, "Waiting for DNS to answer...", 255},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(DomainWaitProgress(c.t), c.progress) << c.t;
        EXPECT_EQ(DomainWaitStepText(c.t), c.step) << c.t;
        EXPECT_EQ(DomainWaitAlpha(c.t), c.alpha) << c.t;
    }
    // The second argument matters only once the window has begun to show: at 240 ms a 6 still
    // polls, while at 300 ms a 6 is skipped and a 10 polls.
    EXPECT_TRUE(DomainWaitPolls(240, 6));
    EXPECT_FALSE(DomainWaitPolls(300, 6));
    EXPECT_TRUE(DomainWaitPolls(300, 10));
    // The second argument is the time the answer came, and -1 means none yet, so 5000 ms alone
    // close nothing. For an answer at 400, 200 ms more are too few and 300 are enough.
    EXPECT_FALSE(DomainWaitCloses(5000, -1));
    EXPECT_TRUE(DomainWaitCloses(200, 180));  // never seen: at once
    EXPECT_FALSE(DomainWaitCloses(600, 400)); // seen: "Done." stays a moment
    EXPECT_TRUE(DomainWaitCloses(700, 400));
}

TEST(DomainCheckRules, RealTestTexts) {
    // The marker is "QVR-" and the first twelve hex digits of the id, in lower case and without
    // dashes: 4 + 12 = 16 characters.
    EXPECT_EQ(RealTestMarker(QUuid(QStringLiteral("{1234ABCD-9abc-def0-1234-56789abcdef0}"))), "QVR-1234abcd9abc");
    EXPECT_EQ(RealTestMarker(QUuid::createUuid()).size(), 16);
    struct Case {
        const char *from, *user, *to;
    };
    // A From address wins and is trimmed. Without one the mailbox user name stands in, but only if
    // it has something before the @; otherwise the result is empty, and the dialog must refuse.
    for (const Case &c : {Case{" me@example.com ", "box@example.com", "me@example.com"},
                          {"", "box@example.com", "box@example.com"},
                          {"", "@example.com", ""},
                          {"", "bounces", ""}})
        EXPECT_EQ(RealTestRecipient(QString::fromLatin1(c.from), QString::fromLatin1(c.user)), c.to) << c.user;

    // The header is folded over three lines, so the results are found only if continuation lines
    // are joined to it. It has no dmarc result, which must read as "not checked" and not as a
    // failure.
    EXPECT_EQ(RealTestOutcome(true,
                              "Subject: x\r\nAuthentication-Results: mx.example.net;\r\n spf=pass smtp.mailfrom=a@b.example;"
                              "\r\n dkim=fail header.d=b.example\r\n",
                              QString()),
              "The receiving server (mx.example.net) says: SPF pass, DKIM fail, DMARC not checked.");
    EXPECT_TRUE(RealTestOutcome(true, "Subject: x\r\n", QString()).startsWith("The test arrived, but"));
    // With nothing arrived, the error text decides: given, it is reported as a mailbox error;
    // empty, the test counts as late.
    EXPECT_EQ(RealTestOutcome(false, QString(), "connection refused"),
              "Could not read the bounce mailbox: connection refused");
    EXPECT_TRUE(RealTestOutcome(false, QString(), QString()).startsWith("The test did not arrive in time."));
}

// The data member is declared first and so destroyed last, after the prompter and the socket.
class DomainDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        data.OpenDatabase();
        QFile f(data.Path("dns.txt"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // One record per line, the name and its TXT value separated by a tab. There is an SPF and
        // a DMARC record but no DKIM key.
        f.write("ex.test\tv=spf1 include:_spf.google.com ~all\n_dmarc.ex.test\tv=DMARC1; p=none\n");
        f.close();
        Use(MakeCheckInput("a@ex.test", QString(), QString(), data.Path("dns.txt"), {"smtp.gmail.com"}, {QString()}));
    }
    void TearDown() override {
        // Checks still running may use the input source and the resolver, so they are waited for
        // before these are taken away.
        WaitForDomainChecks();
        SetCheckInputSource(nullptr);
        SetSystemDnsResolver(nullptr);
        ClearDnsAnswerFile();
        SetDomainTestSenderStarter(nullptr);
    }
    void Use(const TCheckInput &input) {
        // The lambda holds its own copy, because callers pass a temporary that is gone when a
        // dialog asks for the input.
        SetCheckInputSource([input] { return input; });
    }
    static int WaitWindows() {
        int n = 0;
        // topLevelWidgets also lists hidden windows, so a count of 0 means that no wait window is
        // left alive, not just that none is visible.
        for (QWidget *w : QApplication::topLevelWidgets()) n += qobject_cast<TfmDomainWait *>(w) != nullptr;
        return n;
    }
    // The settings and the default account a real test needs.
    void PrepareRealTest(bool mailbox, const char *from) {
        TQVNTSettings s;
        // Loaded first, so that saving below changes only the fields set here.
        s.LoadSettings();
        s.SMTPFromEmail = QString::fromLatin1(from);
        if (mailbox) {
            s.BounceHost = QStringLiteral("127.0.0.1");
            // An unbound socket gives port 0. A test that gets as far as reading the mailbox must
            // bind the socket before it calls this.
            s.BouncePort = dead.localPort(); // nothing listens for TCP there
            s.BounceTlsMode = 0;
            s.BounceUserName = QStringLiteral("bounces");
            s.BouncePassword = QStringLiteral("pw");
        }
        s.SaveSettings();
        TSendingAccount a;
        a.AccountName = QStringLiteral("Office");
        a.Provider = QStringLiteral("test");
        a.IsDefault = true;
        SaveSendingAccount(a);
    }
    test::TTestData data;
    test::TFakePrompter prompter;
    // Once bound, it takes in DNS queries that nobody reads or answers. Its port number also
    // serves as the dead mailbox port.
    QUdpSocket dead;
};

TEST_F(DomainDialogs, WaitOpensOnlyWhenItMustAndCancelOpensNothing) {
    // Nothing cached: the check answers from the prepared file at once, so the
    // wait closes on its first poll, unseen.
    TDomainReport report;
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(WaitForDomainReport(report, false));
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_TRUE(report.OneLine().startsWith("ex.test: SPF ok")) << report.OneLine().toStdString();
    // Now cached and fresh: no window at all (no event loop even runs).
    bool loopRan = false;
    // A zero timer fires as soon as any event loop runs, so the flag would give away a nested loop
    // inside the call below.
    QTimer::singleShot(0, [&] { loopRan = true; });
    TDomainReport again;
    ASSERT_TRUE(WaitForDomainReport(again, false));
    EXPECT_FALSE(loopRan);
    EXPECT_EQ(WaitWindows(), 0);
    EXPECT_EQ(again.OneLine(), report.OneLine());

    // The dialog checks afresh and shows the full report.
    TfmDomainCheck d;
    ASSERT_TRUE(d.RefreshReport());
    const QString text = d.findChild<QPlainTextEdit *>("mmReport")->toPlainText();
    EXPECT_FALSE(text.isEmpty());
    EXPECT_FALSE(text.contains('\r'));

    // A DNS server that never answers: the wait shows, and Cancel opens nothing.
    ASSERT_TRUE(dead.bind(QHostAddress::LocalHost, 0));
    // With the answer file gone and none named in the new input, the lookups go to the resolver
    // set here, which asks the silent port.
    ClearDnsAnswerFile();
    SetSystemDnsResolver(
        std::make_shared<TLdnsResolver>(TDnsServerConfig{QStringLiteral("127.0.0.1"), dead.localPort(), 3000, 1}));
    Use(MakeCheckInput("a@slow.test", QString(), QString(), QString(), {"smtp.gmail.com"}, {QString()}));
    bool sawWait = false;
    // Armed before ShowDomainCheck, which blocks until its windows close. At 400 ms the fade has
    // begun, so the wait must be the active modal window. If it is not, sawWait stays false and
    // the test fails below.
    QTimer::singleShot(400, [&] {
        auto *w = qobject_cast<TfmDomainWait *>(QApplication::activeModalWidget());
        sawWait = w != nullptr;
        if (!w) return;
        EXPECT_GT(w->Progress(), 0);
        EXPECT_EQ(w->findChild<QLabel *>("lblDetail")->text(),
                  "How receivers will see mail from slow.test: its SPF, DKIM and DMARC records.");
        w->reject();
    });
    bool shown = false;
    QTimer::singleShot(1500, [&] {
        shown = qobject_cast<TfmDomainCheck *>(QApplication::activeModalWidget()) != nullptr;
        if (auto *dlg = qobject_cast<QDialog *>(QApplication::activeModalWidget())) dlg->reject();
    });
    ShowDomainCheck();
    EXPECT_TRUE(sawWait);
    EXPECT_FALSE(shown);
}

TEST_F(DomainDialogs, RealTestRefusesWhatIsMissingAndQueuesNothing) {
    TfmDomainCheck d;
    d.btRealTestClick();
    ASSERT_EQ(prompter.Calls.size(), 1);
    EXPECT_EQ(prompter.Calls[0].Text,
              "Set up the bounce mailbox first (Settings, Bounce mailbox): the test message is read from it.");
    PrepareRealTest(true, "");
    {
        TQVNTSettings s;
        s.LoadSettings();
        s.BounceUserName = QStringLiteral("bounces"); // not an address
        s.SaveSettings();
    }
    d.btRealTestClick();
    ASSERT_EQ(prompter.Calls.size(), 2);
    // An empty From and a user name that is no address leave no recipient, as in the last row of
    // the RealTestRecipient table.
    EXPECT_TRUE(prompter.Calls[1].Text.startsWith("Set a From address first"));
    EXPECT_TRUE(GetSendJobsByStatus(QStringLiteral("queued")).isEmpty());

    // A sender that does not start: the queued job is marked failed.
    PrepareRealTest(true, "me@ex.test");
    // The starter reports failure by returning false and explains it through the reference; the
    // dialog puts that text into its warning.
    SetDomainTestSenderStarter([](QString &error) {
        error = QStringLiteral("no sender here");
        return false;
    });
    d.btRealTestClick();
    ASSERT_EQ(prompter.Calls.size(), 3);
    EXPECT_EQ(prompter.Calls[2].Kind, TMsgKind::mkWarning);
    EXPECT_EQ(prompter.Calls[2].Text, "The sender could not be started: no sender here");
    // The job must not stay queued, or a sender started later would still send the test message.
    EXPECT_TRUE(GetSendJobsByStatus(QStringLiteral("queued")).isEmpty());
    const TSendJobList failed = GetSendJobsByStatus(QStringLiteral("failed"));
    ASSERT_EQ(failed.size(), 1);
    EXPECT_TRUE(failed[0].Subject.startsWith("Quorvant authentication check QVR-"));
    EXPECT_FALSE(d.TestRunning());
}

TEST_F(DomainDialogs, RealTestReportsTheMailboxErrorAndAClosedDialogWaitsForNothing) {
    // Bound before PrepareRealTest, which copies the port into the settings.
    ASSERT_TRUE(dead.bind(QHostAddress::LocalHost, 0));
    PrepareRealTest(true, "me@ex.test");
    // Claims success but starts nothing, so the job stays queued and can be inspected.
    SetDomainTestSenderStarter([](QString &) { return true; });
    {
        TfmDomainCheck d;
        // Short times, so that the mailbox error comes well within the ten seconds allowed below.
        d.SetTiming({50, 50, 300, 10});
        QSignalSpy finished(&d, &TfmDomainCheck::RealTestFinished);
        d.btRealTestClick();
        ASSERT_TRUE(d.TestRunning());
        EXPECT_FALSE(d.findChild<QPushButton *>("btRealTest")->isEnabled());
        EXPECT_TRUE(d.findChild<QLabel *>("lblRealTest")->text().startsWith("Sent to me@ex.test through \"Office\"."));
        const TSendJobList queued = GetSendJobsByStatus(QStringLiteral("queued"));
        ASSERT_EQ(queued.size(), 1);
        EXPECT_EQ(queued[0].Recipient, "me@ex.test");
        // Waiting runs the event loop, which the dialog needs to receive the result of its thread.
        ASSERT_TRUE(finished.wait(10000));
        EXPECT_TRUE(d.findChild<QLabel *>("lblRealTest")->text().startsWith("Could not read the bounce mailbox: "));
        EXPECT_TRUE(d.findChild<QPlainTextEdit *>("mmReport")->toPlainText().contains("Test message: Could not read"));
        EXPECT_TRUE(d.findChild<QPushButton *>("btRealTest")->isEnabled());
    }
    // Closing in the middle of a test: the thread ends at once and shows nothing.
    TfmDomainCheck d;
    // Long times keep the test in its wait, so reject() has to interrupt it: sleeping out 5000 ms
    // would break the limit of 1000.
    d.SetTiming({5000, 5000, 180000, 200});
    QSignalSpy finished(&d, &TfmDomainCheck::RealTestFinished);
    d.btRealTestClick();
    ASSERT_TRUE(d.TestRunning());
    QElapsedTimer clock;
    clock.start();
    d.reject();
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_FALSE(d.TestRunning());
    // Gives a signal still in the event queue the chance to arrive, so that a count of 0 means
    // something.
    QTest::qWait(100);
    EXPECT_EQ(finished.count(), 0);
}

TEST_F(DomainDialogs, ComesBackAtTheSizeItWasClosedWith) {
    {
        TfmDomainCheck d;
        d.resize(700, 610);
        // Closing stores the size, and the next dialog takes it up when it is constructed. The
        // block destroys the first dialog, so nothing can be carried over in the object itself.
        d.reject();
    }
    TfmDomainCheck again;
    EXPECT_EQ(again.size(), QSize(700, 610));
}
