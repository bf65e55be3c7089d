// The sender details and bounce mailbox sections driven on the offscreen
// platform: the From check, the unsubscribe service that must answer before
// anything is stored, the POP3 port rules, and "Check now" against Dovecot.
#include "app/SenderSections.h"

#include "platform/SettingsStore.h"
#include "platform/TlsStream.h"
#include "service/ServiceProcess.h"
#include "store/Lang.h"
#include "support/Certs.h"
#include "support/GuiTestMain.h"
#include "support/Pop3Server.h"
#include "support/TestData.h"
#include "support/UiFakes.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace qvnt;

namespace {

using test::TTestShell;

template <class W> W *Child(QWidget *page, const char *name) { return page->findChild<W *>(QLatin1String(name)); }

} // namespace

TEST(SenderSections, FromAddressIsCheckedAndAnUnansweredServiceStoresNothing) {
    test::TTestData data;
    data.OpenDatabase();
    test::TFakePrompter prompter;
    TTestShell shell;
    TSettingsStore store;
    store.PutString(QStringLiteral("CompanyName"), QStringLiteral("Old Co"));
    // Nothing listens on port 1 of this computer.
    store.PutString(QStringLiteral("UnsubServiceURL"), QStringLiteral("http://127.0.0.1:1/u/"));
    TSenderSection page(shell);
    page.show();
    EXPECT_EQ(Child<QLineEdit>(&page, "edSndCompany")->text(), QStringLiteral("Old Co"));
    EXPECT_EQ(Child<QLineEdit>(&page, "edSndUnsubText")->text(), QStringLiteral("Unsubscribe"));

    Child<QLineEdit>(&page, "edSndFromEmail")->setText(QStringLiteral("john@"));
    Child<QLineEdit>(&page, "edSndCompany")->setText(QStringLiteral("New Co"));
    QTest::mouseClick(Child<QPushButton>(&page, "btSenderSave"), Qt::LeftButton);
    ASSERT_EQ(prompter.Calls.size(), 1);
    EXPECT_EQ(prompter.Calls[0].Text, QStringLiteral("The From address does not look like an email address."));
    EXPECT_EQ(store.GetString(QStringLiteral("CompanyName")), QStringLiteral("Old Co"));

    // Switching the one-click service on asks it first; it does not answer.
    Child<QLineEdit>(&page, "edSndFromEmail")->setText(QStringLiteral("john@example.com"));
    Child<QCheckBox>(&page, "chkUnsubService")->setChecked(true);
    EXPECT_FALSE(Child<QLineEdit>(&page, "edSndUnsubURL")->isEnabled());
    QTest::mouseClick(Child<QPushButton>(&page, "btSenderSave"), Qt::LeftButton);
    ASSERT_EQ(prompter.Calls.size(), 2);
    EXPECT_TRUE(prompter.Calls[1].Text.contains(QStringLiteral("did not answer"))) << prompter.Calls[1].Text.toStdString();
    EXPECT_TRUE(prompter.Calls[1].Text.endsWith(QStringLiteral("Nothing was saved.")));
    EXPECT_EQ(store.GetString(QStringLiteral("CompanyName")), QStringLiteral("Old Co"));
    EXPECT_FALSE(store.Has(QStringLiteral("UnsubSecret")));

    // Without the service the details save, trimmed, and the sender is told.
    const qint64 generation = ReadConfigGeneration();
    Child<QCheckBox>(&page, "chkUnsubService")->setChecked(false);
    Child<QLineEdit>(&page, "edSndFromEmail")->setText(QStringLiteral(" john@example.com "));
    QTest::mouseClick(Child<QPushButton>(&page, "btSenderSave"), Qt::LeftButton);
    EXPECT_EQ(prompter.Calls.size(), 2);
    EXPECT_EQ(store.GetString(QStringLiteral("SMTPFromEmail")), QStringLiteral("john@example.com"));
    EXPECT_EQ(store.GetString(QStringLiteral("CompanyName")), QStringLiteral("New Co"));
    EXPECT_GT(ReadConfigGeneration(), generation);
    EXPECT_EQ(shell.Settings().SMTPFromEmail, QStringLiteral("john@example.com"));
}

TEST(SenderSections, TheServiceAddressIsTestedAndOneClickWaitsForIt) {
    test::TTestData data;
    data.OpenDatabase();
    test::TFakePrompter prompter;
    TTestShell shell;
    TSettingsStore store;
    test::TServiceProcess svc;
    ASSERT_TRUE(svc.Running()) << svc.Error().toStdString();
    TSenderSection page(shell);
    page.show();
    auto *address = Child<QLineEdit>(&page, "edSndService");
    auto *oneClick = Child<QCheckBox>(&page, "chkUnsubService");
    auto *need = Child<QLabel>(&page, "lblUnsubServiceNeed");
    auto *test = Child<QPushButton>(&page, "btSndServiceTest");

    // A fresh profile: no service, so one-click is off and cannot be ticked.
    EXPECT_TRUE(address->text().isEmpty());
    EXPECT_FALSE(oneClick->isChecked());
    EXPECT_FALSE(oneClick->isEnabled());
    EXPECT_TRUE(need->isVisible());
    QTest::mouseClick(test, Qt::LeftButton);
    ASSERT_EQ(prompter.Calls.size(), 1);
    EXPECT_EQ(prompter.Calls[0].Text, QStringLiteral("Enter the address of the unsubscribe and tracking service first."));

    // The real service answers the Test.
    address->setText(svc.Root());
    EXPECT_TRUE(oneClick->isEnabled());
    EXPECT_FALSE(need->isVisible());
    QTest::mouseClick(test, Qt::LeftButton);
    ASSERT_EQ(prompter.Calls.size(), 2);
    EXPECT_TRUE(prompter.Calls[1].Text.startsWith(QStringLiteral("The service at ") + svc.Root() + " answered."))
        << prompter.Calls[1].Text.toStdString();

    // Saved on: both bases and a secret are stored.
    oneClick->setChecked(true);
    QTest::mouseClick(Child<QPushButton>(&page, "btSenderSave"), Qt::LeftButton);
    EXPECT_EQ(prompter.Calls.size(), 2);
    EXPECT_EQ(store.GetString("UnsubServiceURL"), svc.Root() + "u/");
    EXPECT_EQ(store.GetString("TrackServiceURL"), svc.Root() + "t/");
    EXPECT_EQ(store.GetInt("UnsubService"), 1);
    EXPECT_FALSE(store.GetString("UnsubSecret").isEmpty());

    // Moved to an address where nothing answers: asked again, nothing stored.
    address->setText(QStringLiteral("http://127.0.0.1:1/"));
    QTest::mouseClick(Child<QPushButton>(&page, "btSenderSave"), Qt::LeftButton);
    ASSERT_EQ(prompter.Calls.size(), 3);
    EXPECT_TRUE(prompter.Calls[2].Text.contains(QStringLiteral("did not answer")));
    EXPECT_EQ(store.GetString("UnsubServiceURL"), svc.Root() + "u/");

    // Plain http to another computer is refused before anything is asked.
    address->setText(QStringLiteral("http://track.example.com/"));
    QTest::mouseClick(Child<QPushButton>(&page, "btSenderSave"), Qt::LeftButton);
    ASSERT_EQ(prompter.Calls.size(), 4);
    EXPECT_TRUE(prompter.Calls[3].Text.startsWith(QStringLiteral("The service address must start with https://")));
    EXPECT_TRUE(address->hasFocus() || !page.isActiveWindow());

    // Emptied: the box goes off with it, and the bases are cleared.
    address->clear();
    EXPECT_FALSE(oneClick->isChecked());
    EXPECT_FALSE(oneClick->isEnabled());
    QTest::mouseClick(Child<QPushButton>(&page, "btSenderSave"), Qt::LeftButton);
    EXPECT_EQ(prompter.Calls.size(), 4);
    EXPECT_EQ(store.GetString("UnsubServiceURL"), QString());
    EXPECT_EQ(store.GetInt("UnsubService"), 0);
}

TEST(SenderSections, ALanguageChangeReadsTheFieldsAgainAndCheckDomainIsThere) {
    test::TTestData data;
    data.OpenDatabase();
    test::TFakePrompter prompter;
    TTestShell shell;
    TSenderSection page(shell);
    page.show();
    EXPECT_TRUE(Child<QPushButton>(&page, "btCheckDomain")->isVisible());
    EXPECT_EQ(Child<QLineEdit>(&page, "edSndUnsubText")->text(), "Unsubscribe");
    TSettingsStore().PutString(QStringLiteral("SMTPFromName"), QStringLiteral("Greta"));
    SetUiLanguage(2);
    QEvent change(QEvent::LanguageChange);
    QCoreApplication::sendEvent(&page, &change);
    // The default link text follows the language; a stored one would stay.
    EXPECT_EQ(Child<QLineEdit>(&page, "edSndUnsubText")->text(), "Abmelden");
    EXPECT_EQ(Child<QLineEdit>(&page, "edSndFromName")->text(), "Greta");
    SetUiLanguage(1);
    QCoreApplication::sendEvent(&page, &change);
    EXPECT_EQ(Child<QLineEdit>(&page, "edSndUnsubText")->text(), "Unsubscribe");
}

TEST(SenderSections, BouncePortsAndOneCheckAtATimeAgainstDovecot) {
    test::TTestData data;
    data.OpenDatabase();
    test::TFakePrompter prompter;
    TTestShell shell;
    auto page = std::make_unique<TBounceSection>(shell);
    page->show();
    auto *port = Child<QLineEdit>(page.get(), "edBncPort");
    auto *tls = Child<QComboBox>(page.get(), "cbBncTls");
    EXPECT_EQ(Child<QLineEdit>(page.get(), "edBncPass")->echoMode(), QLineEdit::Password);

    port->setText(QStringLiteral("110"));
    tls->setCurrentIndex(2);
    Q_EMIT tls->activated(2);
    EXPECT_EQ(port->text(), QStringLiteral("995"));
    port->setText(QStringLiteral("2110"));
    tls->setCurrentIndex(1);
    Q_EMIT tls->activated(1);
    EXPECT_EQ(port->text(), QStringLiteral("2110"));

    port->setText(QStringLiteral("70000"));
    QTest::mouseClick(Child<QPushButton>(page.get(), "btBncSave"), Qt::LeftButton);
    ASSERT_EQ(prompter.Calls.size(), 1);
    EXPECT_TRUE(prompter.Calls[0].Text.startsWith(QStringLiteral("Enter the port number")));

    // Nothing to check yet.
    auto *check = Child<QPushButton>(page.get(), "btBncCheck");
    QTest::mouseClick(check, Qt::LeftButton);
    ASSERT_EQ(prompter.Calls.size(), 2);
    EXPECT_TRUE(prompter.Calls[1].Text.startsWith(QStringLiteral("Enter the bounce mailbox")));

    if (!test::TPop3Server::Available()) GTEST_SKIP() << "dovecot missing";
    test::TPop3Server server({});
    ASSERT_TRUE(server.Running()) << server.Error().toStdString();
    SetTlsExtraCaFile(test::TestCerts().CaCert);
    Child<QLineEdit>(page.get(), "edBncHost")->setText(QStringLiteral("127.0.0.1"));
    port->setText(QString::number(server.PlainPort()));
    tls->setCurrentIndex(1);
    Child<QLineEdit>(page.get(), "edBncUser")->setText(test::TPop3Server::User());
    Child<QLineEdit>(page.get(), "edBncPass")->setText(test::TPop3Server::Password());
    QTest::mouseClick(Child<QPushButton>(page.get(), "btBncSave"), Qt::LeftButton);
    EXPECT_EQ(shell.Status.value(shell.Status.size() - 1), QStringLiteral("Bounce mailbox saved."));
    EXPECT_TRUE(TSettingsStore().GetString(QStringLiteral("BouncePassword")).startsWith(QStringLiteral("dpapi1:")));

    page->StartBounceCheck(true);
    EXPECT_TRUE(page->CheckRunning());
    EXPECT_FALSE(check->isEnabled());
    page->StartBounceCheck(true); // a second one while it runs does nothing
    EXPECT_EQ(prompter.Calls.size(), 2);
    auto *status = Child<QLabel>(page.get(), "lblBncStatus");
    // A loaded machine may take long: wait for the check's end, not a count of turns.
    const QDeadlineTimer checked(120000);
    while (!check->isEnabled() && !checked.hasExpired()) QTest::qWait(20);
    ASSERT_TRUE(check->isEnabled());
    EXPECT_TRUE(status->text().contains(QStringLiteral(": "))) << status->text().toStdString();
    EXPECT_FALSE(status->text().contains(QStringLiteral("Checking")));
    EXPECT_TRUE(status->text().endsWith(QStringLiteral(": No new messages."))) << status->text().toStdString();

    // Closing while a check runs waits for it, a bounded time: it returns
    // once the check is over, or (only on a slow machine) when the bound is
    // up with the check still running.
    page->StartBounceCheck(true);
    ASSERT_TRUE(page->CheckRunning());
    QElapsedTimer closing;
    closing.start();
    page->WindowClosing();
    const qint64 waited = closing.elapsed();
    if (page->CheckRunning()) {
        EXPECT_GE(waited, 10000) << "closing gave up before its bound";
        // Let it end before the data folder goes.
        const QDeadlineTimer ended(120000);
        while (page->CheckRunning() && !ended.hasExpired()) QTest::qWait(20);
        ASSERT_FALSE(page->CheckRunning());
    }
    EXPECT_LT(waited, 10000 + 5000) << "closing waited past its bound";
    page.reset();
    SetTlsExtraCaFile(QString());
}

// Without a service the line saying what one-click needs stands right under
// the box it explains, with no empty lines around it, in the room the
// section has at the window's opening size.
TEST(SenderSections, TheServiceLineTakesTheRoomOfItsText) {
    test::TTestData data;
    data.OpenDatabase();
    TTestShell shell;
    for (const int language : {1, 2}) {
        ActivateUiLanguage(language);
        TSenderSection page(shell);
        page.resize(800, 540);
        page.show();
        QTest::qWait(20);
        auto *need = Child<QLabel>(&page, "lblUnsubServiceNeed");
        ASSERT_TRUE(need->isVisible());
        EXPECT_LE(need->height(), need->heightForWidth(need->width()) + 2) << language;
        EXPECT_LE(need->geometry().top() - Child<QCheckBox>(&page, "chkUnsubService")->geometry().bottom(), 12)
            << language;
    }
    ActivateUiLanguage(1);
}
