// The sending accounts section driven on the offscreen platform: the grid's
// rotation column, the commands on the store, and the connection test off
// the window's thread against a real SMTP server with a self-signed
// certificate (refused -> trusted by its pin -> passes) and a wrong password.
#include "app/AccountsSection.h"

#include "sending/MailProvider.h"
#include "sending/forms/AccountDialogs.h"
#include "support/Certs.h"
#include "support/GuiTestMain.h"
#include "support/TestData.h"
#include "support/UiFakes.h"
#include "support/servers/fake_providers.h"
#include "support/servers/smtp_server.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>
#include <gtest/gtest.h>

using namespace qvnt;

namespace {

using test::TTestShell;

// Drives the accounts section against a test store and local servers: accounts are saved, the
// section loads them, its buttons are clicked, and then the grid, the store and the recorded
// prompts are checked. Saving fills in the AccountID by which a test reads an account back. An
// account saved behind the section's back shows only after the next LoadAccounts. Prompts add up
// over a whole test, so each index into Calls depends on the steps before it.
TSendingAccount Smtp(const char *name, quint16 port, const char *password, bool isDefault) {
    TSendingAccount a;
    a.AccountName = QString::fromLatin1(name);
    a.Provider = QStringLiteral("smtp");
    a.ServerHost = QStringLiteral("127.0.0.1");
    a.ServerPort = port;
    a.ServerTlsMode = 1;
    a.AccountUserNm = QStringLiteral("ann");
    a.AccountPasswd = QString::fromLatin1(password);
    a.IsDefault = isDefault;
    a.InRotation = isDefault;
    SaveSendingAccount(a);
    return a;
}

// Runs `f` on the dialog of type T once it is the modal window (the
// section's commands open their dialogs with exec()).
template <class T, class F>
void WhenModal(F f) {
    // The timer has no parent and must outlive this function: it is started before the click that
    // opens the dialog and fires inside that dialog's event loop. It keeps polling while another
    // type of window is modal, so handlers for two dialogs in a row can be set up together.
    auto *timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, f] {
        if (auto *d = qobject_cast<T *>(QApplication::activeModalWidget())) {
            // Stopped before the handler runs, so events processed while it works on the dialog
            // cannot call it a second time.
            timer->stop();
            // Deleted later because this code runs inside the timer's own signal, and the handler
            // is still held by that connection.
            timer->deleteLater();
            f(d);
        }
    });
    timer->start();
}

QStringList Column(QTreeView *view, int column) {
    QStringList out;
    for (int r = 0; r < view->model()->rowCount(); ++r) out << view->model()->index(r, column).data().toString();
    return out;
}

} // namespace

class AccountsSection : public ::testing::Test {
protected:
    void SetUp() override { data.OpenDatabase(); }
    void Select(int row) { view()->setCurrentIndex(view()->model()->index(row, 0)); }
    QTreeView *view() { return page->findChild<QTreeView *>(QStringLiteral("vstAccounts")); }
    QPushButton *button(const char *name) { return page->findChild<QPushButton *>(QLatin1String(name)); }
    void RunTest() {
        // The spy must exist before the click starts the test.
        QSignalSpy done(page.get(), &TAccountsSection::TestFinished);
        QTest::mouseClick(button("btAcctTest"), Qt::LeftButton);
        // A disabled button here shows that the click returned while the test is still running.
        // The wait that follows counts only signals arriving from then on.
        EXPECT_FALSE(button("btAcctTest")->isEnabled());
        // Generous: the SMTP session has its own, longer limits.
        ASSERT_TRUE(done.wait(180000));
        EXPECT_TRUE(button("btAcctTest")->isEnabled());
    }
    test::TTestData data;
    test::TFakePrompter prompter;
    TTestShell shell;
    // Empty until a test creates the section, so view(), button(), Select() and RunTest() may be
    // called only after that. Declared last, it is destroyed first, before the shell it was given
    // and the database.
    std::unique_ptr<TAccountsSection> page;
};

TEST_F(AccountsSection, RotationColumnAndCommands) {
    const TSendingAccount first = Smtp("First", 25, "x", true);
    const TSendingAccount second = Smtp("Second", 25, "x", false);
    TSendingAccount test;
    test.AccountName = QStringLiteral("Dry run");
    test.Provider = QStringLiteral("test");
    SaveSendingAccount(test);
    page = std::make_unique<TAccountsSection>(shell);
    page->show();
    page->LoadAccounts(0);
    EXPECT_EQ(Column(view(), 0), (QStringList{"First", "Second"})); // the test account is not shown
    EXPECT_EQ(Column(view(), 4), (QStringList{"1st - default", ""}));
    EXPECT_EQ(view()->currentIndex().row(), 0);
    // Row 0 is the default account, and that one cannot be deleted.
    EXPECT_FALSE(button("btAcctDelete")->isEnabled());

    Select(1);
    EXPECT_EQ(button("btAcctRotation")->text(), QStringLiteral("Use for campaigns"));
    // Read before the click, so the check below asks only for a rise and not for a certain number.
    const qint64 generation = ReadConfigGeneration();
    QTest::mouseClick(button("btAcctRotation"), Qt::LeftButton);
    EXPECT_EQ(Column(view(), 4), (QStringList{"1st - default", "2nd"}));
    EXPECT_EQ(button("btAcctRotation")->text(), QStringLiteral("Stop using for campaigns"));
    EXPECT_GT(ReadConfigGeneration(), generation);

    // Deleting asks (No is the default), then selects the default account.
    QTest::mouseClick(button("btAcctDelete"), Qt::LeftButton);
    // No answer was queued, so the question gets its default and both rows stay.
    ASSERT_EQ(prompter.Calls.size(), 1);
    EXPECT_EQ(prompter.Calls[0].Text, QStringLiteral("Delete the sending account \"Second\"?"));
    EXPECT_EQ(view()->model()->rowCount(), 2);
    // A queued answer is used up by the next question, here the one from the second click on
    // Delete.
    prompter.Answers.push_back(QMessageBox::Yes);
    QTest::mouseClick(button("btAcctDelete"), Qt::LeftButton);
    EXPECT_EQ(Column(view(), 0), (QStringList{"First"}));
    EXPECT_EQ(view()->currentIndex().row(), 0);
    // Only receives the record; what counts is whether the lookup by ID succeeds.
    TSendingAccount gone;
    EXPECT_FALSE(GetSendingAccount(second.AccountID, gone));
    EXPECT_TRUE(GetSendingAccount(first.AccountID, gone));
}

TEST_F(AccountsSection, RefusedCertificateIsTrustedByItsPinThenTheRetestPasses) {
    const auto &c = test::TestCerts();
    // The server knows one user, ann, with one password. Smtp() gives every account that user
    // name, so the two accounts below differ only in whether their password fits.
    test::TSmtpTestServer server(QJsonObject{{"cert", c.SelfSignedCert},
                                             {"key", c.SelfSignedKey},
                                             {"users", QJsonObject{{"ann", "good-pw"}}}});
    ASSERT_TRUE(server.Running()) << server.Error().toStdString();
    const TSendingAccount good = Smtp("Office", server.PlainPort(), "good-pw", true);
    Smtp("Wrong password", server.PlainPort(), "bad-pw", false);
    page = std::make_unique<TAccountsSection>(shell);
    page->show();
    page->LoadAccounts(good.AccountID);

    // Refused: only the trust question, a warning whose default is No.
    RunTest();
    ASSERT_EQ(prompter.Calls.size(), 1);
    EXPECT_EQ(prompter.Calls[0].Kind, TMsgKind::mkWarning);
    EXPECT_TRUE(prompter.Calls[0].Text.startsWith(
        QStringLiteral("\"Office\" could not connect: the server's certificate is not trusted, because ")));
    EXPECT_TRUE(prompter.Calls[0].Text.contains(QStringLiteral("SHA-256 fingerprint: ")));
    // Three blank-line breaks mean the question has four paragraphs.
    EXPECT_EQ(prompter.Calls[0].Text.count(QStringLiteral("\r\n\r\n")), 3);
    TSendingAccount stored;
    ASSERT_TRUE(GetSendingAccount(good.AccountID, stored));
    // The question was not answered with Yes, so no pin may have been stored.
    EXPECT_TRUE(TrustedCertSha256(stored).isEmpty());

    // Trusted: stored as the SHA-256 pin; the retest passes.
    prompter.Answers.push_back(QMessageBox::Yes);
    RunTest();
    // The count goes from 1 to 3: this run asks the trust question again as Calls[1], and the Yes
    // leads to the confirmation in Calls[2].
    ASSERT_EQ(prompter.Calls.size(), 3);
    EXPECT_TRUE(prompter.Calls[2].Text.startsWith(QStringLiteral("This certificate is now trusted for \"Office\".")));
    ASSERT_TRUE(GetSendingAccount(good.AccountID, stored));
    // A SHA-256 digest has 32 bytes, which makes 64 characters in hexadecimal.
    EXPECT_EQ(TrustedCertSha256(stored).size(), 64);
    RunTest();
    // With the pin stored there is no trust question any more, only the one message with the
    // result.
    ASSERT_EQ(prompter.Calls.size(), 4);
    EXPECT_EQ(prompter.Calls[3].Kind, TMsgKind::mkInformation);
    EXPECT_TRUE(prompter.Calls[3].Text.startsWith(QStringLiteral("\"Office\" works."))) << prompter.Calls[3].Text.toStdString();

    // The wrong password (its own account, no pin) is refused on the certificate
    // first; with the pin it fails on the sign-in, as a plain warning.
    Select(1);
    // Copied from the model, so it carries its AccountID and the save below changes this account
    // instead of adding another.
    TSendingAccount bad = page->findChild<TAccountsModel *>()->Accounts()[1];
    // Both accounts use the same server, so the pin of the first fits here too. It gets the
    // connection past the certificate, and the password becomes the thing that fails.
    SetTrustedCert(bad, TrustedCertSha256(stored));
    SaveSendingAccount(bad);
    page->LoadAccounts(bad.AccountID);
    RunTest();
    ASSERT_EQ(prompter.Calls.size(), 5);
    EXPECT_EQ(prompter.Calls[4].Kind, TMsgKind::mkWarning);
    EXPECT_TRUE(prompter.Calls[4].Text.startsWith(QStringLiteral("\"Wrong password\" could not connect.")))
        << prompter.Calls[4].Text.toStdString();
    page->WindowClosing();
}

TEST_F(AccountsSection, AddEditAndLimitsGoThroughTheDialogs) {
    page = std::make_unique<TAccountsSection>(shell);
    page->show();
    page->LoadAccounts(0);
    EXPECT_TRUE(button("btAcctAdd")->isVisible());
    // The store is still empty, so there is no account to edit.
    EXPECT_FALSE(button("btAcctEdit")->isEnabled());

    // Add: the kind, then the SMTP dialog; the first account becomes the default.
    WhenModal<TfmAccountKind>([](TfmAccountKind *d) { d->Next(); });
    // Both handlers must be ready before the click, because the click returns only when the kind
    // dialog and the SMTP dialog have closed. This one waits until its own dialog is the modal
    // window.
    WhenModal<TfmSMTPSettings>([](TfmSMTPSettings *d) {
        d->findChild<QLineEdit *>("edHost")->setText(QStringLiteral("smtp.office365.com"));
        d->accept();
    });
    QTest::mouseClick(button("btAcctAdd"), Qt::LeftButton);
    ASSERT_EQ(view()->model()->rowCount(), 1);
    TSendingAccount a = page->findChild<TAccountsModel *>()->Accounts()[0];
    // No name was typed in, so the account is named after its host.
    EXPECT_EQ(a.AccountName, "smtp.office365.com");
    EXPECT_TRUE(a.IsDefault);
    // No limit was typed in either; 10000 a day is what a new account for this host starts with.
    EXPECT_EQ(a.Limits.PerDay, 10000);
    EXPECT_TRUE(button("btAcctEdit")->isEnabled());

    // Edit: the default cannot be switched off; the rest of the change is kept.
    WhenModal<TfmSMTPSettings>([](TfmSMTPSettings *d) {
        d->findChild<QLineEdit *>("edAccountName")->setText(QStringLiteral("Office"));
        d->findChild<QCheckBox *>("chkEnabled")->setChecked(false);
        d->accept();
    });
    QTest::mouseClick(button("btAcctEdit"), Qt::LeftButton);
    // Adding the account asked nothing, so this message about the default account is the first
    // prompt.
    ASSERT_EQ(prompter.Calls.size(), 1);
    EXPECT_TRUE(prompter.Calls[0].Text.startsWith("Your other changes are saved, but the default account stays"));
    // Read again from the store: the new name was kept while Enabled stayed on, although both came
    // from the same dialog.
    ASSERT_TRUE(GetSendingAccount(a.AccountID, a));
    EXPECT_EQ(a.AccountName, "Office");
    EXPECT_TRUE(a.Enabled);

    // Limits; Cancel stores nothing.
    WhenModal<TfmSendLimits>([](TfmSendLimits *d) {
        d->findChild<QSpinBox *>("sePerDay")->setValue(300);
        d->accept();
    });
    QTest::mouseClick(button("btAcctLimits"), Qt::LeftButton);
    ASSERT_TRUE(GetSendingAccount(a.AccountID, a));
    EXPECT_EQ(a.Limits.PerDay, 300);
    // The spin box is changed to 5 before the dialog is rejected, so a limit still at 300 shows
    // that Cancel dropped the value.
    WhenModal<TfmSendLimits>([](TfmSendLimits *d) {
        d->findChild<QSpinBox *>("sePerDay")->setValue(5);
        d->reject();
    });
    QTest::mouseClick(button("btAcctLimits"), Qt::LeftButton);
    ASSERT_TRUE(GetSendingAccount(a.AccountID, a));
    EXPECT_EQ(a.Limits.PerDay, 300);

    // An account of a provider this build does not know is not opened.
    TSendingAccount odd;
    odd.AccountName = QStringLiteral("Later");
    odd.Provider = QStringLiteral("futuremail");
    SaveSendingAccount(odd);
    page->LoadAccounts(odd.AccountID);
    // The double click below acts on the current row, so the test stops here if loading did not
    // select this account.
    ASSERT_EQ(view()->currentIndex().data().toString(), "Later");
    // No dialog handler is waiting here: an edit dialog, if one opened, would block this call. The
    // refusal has to come as a message.
    Q_EMIT view()->doubleClicked(view()->currentIndex());
    ASSERT_EQ(prompter.Calls.size(), 2);
    EXPECT_EQ(prompter.Calls[1].Text, "This version of Quorvant cannot edit \"futuremail\" accounts.");
}

TEST_F(AccountsSection, TestConnectionAsksTheApiService) {
    using test::Json;
    // The fake service accepts a single key with two permissions; any other key is refused.
    test::TFakeProviders fake(Json{{"sendgrid", {{"keys", {{"SG.good", {"mail.send", "suppression.read"}}}}}}});
    ASSERT_TRUE(fake.Ok());
    // Points the account at the fake service through its Config, so the connection test stays on
    // this machine. The key goes into Secret, apart from the ordinary settings.
    const auto api = [&](const char *name, const char *key, bool isDefault) {
        TSendingAccount a;
        a.AccountName = QString::fromLatin1(name);
        a.Provider = QStringLiteral("sendgrid");
        SetConfigString(a.Config, QStringLiteral("api_base"), fake.Base());
        SetConfigString(a.Secret, QStringLiteral("api_key"), QString::fromLatin1(key));
        a.IsDefault = isDefault;
        SaveSendingAccount(a);
        return a;
    };
    const TSendingAccount good = api("Service", "SG.good", true);
    // Becomes row 1 of the grid, which is selected below, so its ID is not needed.
    api("Revoked", "SG.revoked", false);
    page = std::make_unique<TAccountsSection>(shell);
    page->show();
    page->LoadAccounts(good.AccountID);
    RunTest();
    ASSERT_EQ(prompter.Calls.size(), 1);
    EXPECT_EQ(prompter.Calls[0].Kind, TMsgKind::mkInformation);
    EXPECT_TRUE(prompter.Calls[0].Text.startsWith("\"Service\" works.")) << prompter.Calls[0].Text.toStdString();
    Select(1);
    RunTest();
    ASSERT_EQ(prompter.Calls.size(), 2);
    EXPECT_EQ(prompter.Calls[1].Kind, TMsgKind::mkWarning);
    EXPECT_TRUE(prompter.Calls[1].Text.startsWith("\"Revoked\" could not connect.")) << prompter.Calls[1].Text.toStdString();
    // The key was used for a connection test that passed, and it must not have reached the log on
    // the way.
    EXPECT_FALSE(data.LogText().contains("SG.good"));
    page->WindowClosing();
}
