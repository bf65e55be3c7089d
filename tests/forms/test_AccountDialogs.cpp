// The account dialogs: their rules by tables of cases (what the SMTP dialog
// fills in as a service is chosen or a host typed, the sending limits and
// warm-up plan, the services offered, the API account's checks and how it
// is written), then a few drives of the real dialogs on the offscreen platform.
#include "sending/forms/AccountDialogs.h"

#include "sending/Mailgun.h"
#include "support/GuiTestMain.h"
#include "support/UiFakes.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <gtest/gtest.h>

using namespace qvnt;

namespace {

// Checks the account dialogs in two layers: first the rules, as plain functions on form structs,
// then the real widgets that apply them. A form is filled from an account, changed as the user
// types or chooses, checked for a problem, and only then written back to the account. The dialog
// tests follow the same path through Load, accept and Save, finding widgets by object name and
// catching messages with a fake prompter. The standard providers are registered by a static object
// before the first test runs, since the provider list and the editors are looked up among them.
struct TProvidersOnce {
    TProvidersOnce() { RegisterStandardProviders(); }
};
// Constructed before main() starts the tests, so they can run alone or in any order and still find
// the providers.
const TProvidersOnce kProviders;

TSmtpForm NewForm() { return SmtpFormFor(TSendingAccount{}, true); }

// Does what typing does in the dialog: sets the field, then runs its change rule. Any field but
// Host goes to the user name rule, so pass only Host or User. Assigning a field directly, as some
// tests do, skips the rule.
void Type(TSmtpForm &f, QString TSmtpForm::*field, const QString &text) {
    f.*field = text;
    if (field == &TSmtpForm::Host) SmtpHostChanged(f);
    else SmtpUserChanged(f);
}

} // namespace

TEST(SmtpAccountRules, ChoosingAServiceFillsItInAndTakesBackOnlyWhatItFilled) {
    TSmtpForm f = NewForm();
    EXPECT_EQ(f.Service, ssOther);
    EXPECT_EQ(f.TlsMode, 1);
    SmtpServiceChosen(f, ssSendGrid);
    EXPECT_EQ(f.Host, "smtp.sendgrid.net");
    EXPECT_EQ(f.Port, "587");
    EXPECT_EQ(f.TlsMode, 1);
    EXPECT_EQ(f.User, "apikey");
    EXPECT_EQ(f.Name, "SendGrid");
    EXPECT_EQ(f.Hint, SmtpServiceHint(ssSendGrid));
    // Another service renames the automatic name; "Other" takes "apikey" back.
    SmtpServiceChosen(f, ssBrevo);
    EXPECT_EQ(f.Name, "Brevo");
    // "apikey" already goes when SendGrid is left for Brevo, which has no fixed user name, and not
    // only on the way to "Other".
    EXPECT_EQ(f.User, "");
    SmtpServiceChosen(f, ssSendGrid);
    SmtpServiceChosen(f, ssOther);
    EXPECT_EQ(f.User, "");
    EXPECT_TRUE(f.Regions.isEmpty());

    // What the user typed stays.
    TSmtpForm g = NewForm();
    g.Name = QStringLiteral("Office relay");
    // "bob" is not a name that a service filled in, so neither choosing Microsoft 365 nor going
    // back to "Other" may clear it.
    g.User = QStringLiteral("bob");
    SmtpServiceChosen(g, ssMicrosoft365);
    EXPECT_EQ(g.Name, "Office relay");
    EXPECT_EQ(g.User, "bob");
    SmtpServiceChosen(g, ssOther);
    EXPECT_EQ(g.User, "bob");
}

TEST(SmtpAccountRules, TypedHostsAndUsersSelectTheirServiceAndRegion) {
    TSmtpForm f = NewForm();
    Type(f, &TSmtpForm::Host, QStringLiteral("smtp.eu.mailgun.org"));
    EXPECT_EQ(f.Service, ssMailgun);
    EXPECT_EQ(f.RegionText(), "EU");
    EXPECT_EQ(f.Name, "Mailgun");
    // The reverse direction: choosing a region rewrites the host. The US host has no region part,
    // so "smtp.eu.mailgun.org" becomes "smtp.mailgun.org".
    SmtpRegionChosen(f, f.Regions.indexOf(QStringLiteral("US")));
    EXPECT_EQ(f.Host, "smtp.mailgun.org");

    TSmtpForm ses = NewForm();
    Type(ses, &TSmtpForm::Host, QStringLiteral("email-smtp.eu-west-2.amazonaws.com"));
    EXPECT_EQ(ses.Service, ssAmazonSes);
    // The region is read out of the host name, here the part between "email-smtp." and
    // ".amazonaws.com".
    EXPECT_EQ(ses.RegionText(), "eu-west-2");
    EXPECT_EQ(ses.Regions.size(), 22);
    // A region Amazon opened since is added, not lost.
    Type(ses, &TSmtpForm::Host, QStringLiteral("email-smtp.mx-central-1.amazonaws.com"));
    EXPECT_EQ(ses.Regions.size(), 23);
    EXPECT_EQ(ses.RegionText(), "mx-central-1");

    TSmtpForm g = NewForm();
    // Assigned without the change rule, so the host typed next is the first event and finds an
    // address already there.
    g.User = QStringLiteral("ann@company.example");
    Type(g, &TSmtpForm::Host, QStringLiteral("smtp.gmail.com"));
    EXPECT_EQ(g.Service, ssGoogleWorkspace);
    EXPECT_EQ(g.Name, "Google Workspace");
    // Both services share smtp.gmail.com, so the address decides: a company domain means Google
    // Workspace, gmail.com means Gmail. The account name follows because it was still the
    // automatic one.
    Type(g, &TSmtpForm::User, QStringLiteral("ann@gmail.com"));
    EXPECT_EQ(g.Service, ssGmail);
    EXPECT_EQ(g.Name, "Gmail");

    // A fixed user name is filled in only into a blank field.
    TSmtpForm sg = NewForm();
    Type(sg, &TSmtpForm::Host, QStringLiteral("smtp.sendgrid.net"));
    EXPECT_EQ(sg.User, "apikey");
    TSmtpForm own = NewForm();
    own.User = QStringLiteral("mine");
    Type(own, &TSmtpForm::Host, QStringLiteral("smtp.sendgrid.net"));
    EXPECT_EQ(own.User, "mine");

    TSmtpForm outlook = NewForm();
    Type(outlook, &TSmtpForm::Host, QStringLiteral("smtp-mail.outlook.com"));
    // The consumer Outlook host is not taken for Microsoft 365. The service stays "Other", and the
    // hint shows the notice instead.
    EXPECT_EQ(outlook.Service, ssOther);
    EXPECT_EQ(outlook.Hint, OutlookConsumerNotice());
}

TEST(SmtpAccountRules, OkChecksAndWhatIsSaved) {
    struct Case {
        const char *host, *port;
        TSmtpProblem problem;
    };
    // The host is blank if only spaces are left. The port has to be a whole number from 1 to 65535
    // once outer spaces are gone: " 465 " passes, while "25a", 0 and 70000 do not.
    const Case cases[] = {{"", "587", TSmtpProblem::spHost},      {"  ", "587", TSmtpProblem::spHost},
                          {"mx.example.com", "0", TSmtpProblem::spPort}, {"mx.example.com", "70000", TSmtpProblem::spPort},
                          {"mx.example.com", "25a", TSmtpProblem::spPort}, {"mx.example.com", " 465 ", TSmtpProblem::spNone},
                          {"mx.example.com", "65535", TSmtpProblem::spNone}};
    for (const Case &c : cases) {
        TSmtpForm f = NewForm();
        f.Host = QString::fromLatin1(c.host);
        f.Port = QString::fromLatin1(c.port);
        EXPECT_EQ(SmtpFormProblem(f), c.problem) << c.host << " " << c.port;
    }

    // A new Microsoft 365 account starts on the published limits.
    TSmtpForm f = NewForm();
    // Set directly, so f.Service is still "Other". The Microsoft 365 limits expected below
    // therefore have to come from the host name, not from the chosen service.
    f.Host = QStringLiteral(" smtp.office365.com ");
    f.User = QStringLiteral(" ann@company.example ");
    f.Password = QStringLiteral(" secret ");
    f.TlsMode = 2;
    TSendingAccount a;
    ApplySmtpForm(f, a, true);
    EXPECT_EQ(a.Provider, "smtp");
    EXPECT_EQ(a.ServerHost, "smtp.office365.com");
    EXPECT_EQ(a.AccountName, "smtp.office365.com"); // no name: the host
    EXPECT_EQ(a.AccountUserNm, "ann@company.example");
    // Host and user name lose their outer spaces, but the password keeps them, since a space can
    // be part of it.
    EXPECT_EQ(a.AccountPasswd, " secret ");
    EXPECT_EQ(a.ServerTlsMode, 2);
    EXPECT_EQ(a.Limits.GapMs, 2000);
    EXPECT_EQ(a.Limits.PerDay, 10000);

    // Editing never touches the limits; nor does a new account with limits of its own.
    TSendingAccount old;
    old.Limits.PerHour = 40;
    ApplySmtpForm(f, old, false);
    EXPECT_EQ(old.Limits.PerDay, 0);
    TSendingAccount own;
    own.Limits.PerHour = 40;
    ApplySmtpForm(f, own, true);
    // One limit of its own is enough to keep all the published ones away: the gap stays 0 and does
    // not become 2000.
    EXPECT_EQ(own.Limits.GapMs, 0);

    // An existing account opens as it is stored.
    old.ServerTlsMode = 0;
    old.ServerPort = 0;
    old.Enabled = false;
    const TSmtpForm back = SmtpFormFor(old, false);
    EXPECT_EQ(back.TlsMode, 0);
    EXPECT_EQ(back.Port, "587");
    EXPECT_FALSE(back.Enabled);
    // The service is not stored; it is recognised again from the host that ApplySmtpForm wrote
    // into this account above.
    EXPECT_EQ(back.Service, ssMicrosoft365);
}

TEST(SendLimitsRules, GapPresetsAndWarmupPlan) {
    struct GapCase {
        const char *text;
        bool ok;
        int ms;
    };
    // The gap is typed in seconds and kept in milliseconds, so "1,5" with a decimal comma gives
    // 1500. Blank means no gap, and 3600 is the highest value allowed. A refused text leaves the
    // fresh limits at 0.
    for (const GapCase &c : {GapCase{"1,5", true, 1500}, {"", true, 0}, {" 2 ", true, 2000}, {"3600", true, 3600000},
                             {"3601", false, 0}, {"abc", false, 0}, {"-1", false, 0}}) {
        TLimitsForm f;
        f.Gap = QString::fromLatin1(c.text);
        TSendLimits l;
        EXPECT_EQ(LimitsFromForm(f, l), c.ok) << c.text;
        EXPECT_EQ(l.GapMs, c.ms) << c.text;
        // Tells the dialog whether the gap field is the one at fault, so it has to be true for
        // each refused text and false otherwise.
        bool gapField = false;
        EXPECT_EQ(LimitsProblem(f, gapField).isEmpty(), c.ok) << c.text;
        EXPECT_EQ(gapField, !c.ok);
    }
    const QDate today(2026, 3, 2);
    TSendLimits l;
    l.GapMs = 2500;
    // Back from milliseconds to seconds, without needless decimals: 2500 gives "2.5" and 3000
    // gives "3".
    EXPECT_EQ(LimitsFormFor(l, today).Gap, "2.5");
    l.GapMs = 3000;
    EXPECT_EQ(LimitsFormFor(l, today).Gap, "3");
    EXPECT_FALSE(LimitsFormFor(l, today).Warmup);
    // Without a stored warm-up the form proposes the day passed in, so the rule does not depend on
    // the clock.
    EXPECT_EQ(LimitsFormFor(l, today).WarmStart, today);

    TLimitsForm f;
    // Set first to show that a preset replaces the whole set of limits: Gmail has no hourly limit,
    // so the 100 has to go back to 0.
    f.PerHour = 100;
    LimitsPresetChosen(f, 2); // Gmail
    EXPECT_EQ(f.Gap, "1");
    EXPECT_EQ(f.PerDay, 500);
    EXPECT_EQ(f.PerHour, 0);
    EXPECT_EQ(f.Preset, 2);
    LimitsPresetChosen(f, 0); // the prompt entry changes nothing
    EXPECT_EQ(f.PerDay, 500);
    // After an edit by hand the values need no longer match the preset, so the list returns to its
    // prompt entry.
    LimitsEdited(f);
    EXPECT_EQ(f.Preset, 0);
    LimitsPresetChosen(f, 1); // no limits
    EXPECT_EQ(f.Gap, "0");
    EXPECT_EQ(f.PerDay, 0);

    // The form's own first day and growth are used here. The plan starts at 50, and tomorrow's 65
    // is 30 percent more, climbing until the daily limit of 1000 is reached.
    TLimitsForm w;
    w.PerDay = 1000;
    w.Warmup = true;
    w.WarmStart = today;
    TSendLimits plan;
    LimitsFromForm(w, plan);
    const QString text = WarmPlanText(w, today);
    EXPECT_TRUE(text.startsWith("Today: up to 50. Tomorrow: 65. Full volume, 1,000 a day, from ")) << text.toStdString();
    // The end date is worked out from the plan and formatted with the same locale, so the test
    // does not depend on the language of the day names.
    EXPECT_TRUE(text.endsWith(QLocale().toString(plan.WarmupEndsOn(), QStringLiteral("ddd d MMM")) + ".")) << text.toStdString();
    // 1000 equals the daily limit, and the first day has to be lower. The plan text then shows the
    // message of Validate, so the user reads the same words there as on OK.
    w.WarmFirst = 1000; // not below the daily limit: the check's message
    QString problem;
    LimitsFromForm(w, plan);
    plan.Validate(problem);
    EXPECT_EQ(WarmPlanText(w, today), problem);
    // Starts as true to prove that LimitsProblem clears it when the fault lies outside the gap
    // field.
    bool gapField = true;
    EXPECT_EQ(LimitsProblem(w, gapField), problem);
    EXPECT_FALSE(gapField);

    // Unticking the warm-up clears all three of its fields.
    w.Warmup = false;
    LimitsFromForm(w, plan);
    EXPECT_FALSE(plan.WarmupStart.isValid());
    EXPECT_EQ(plan.WarmupFirstDay, 0);
    EXPECT_EQ(plan.WarmupGrowthPct, 0);
    // WarmFirst still holds the refused 1000, but with the warm-up off it is not checked and no
    // text is shown.
    EXPECT_EQ(WarmPlanText(w, today), "");
}

TEST(AccountKindRules, OffersTheApiServicesByName) {
    QStringList codes;
    for (TMailProviderClass p : AccountKindProviders()) codes << p->Code();
    // SMTP is registered too but is not an API service, so it is left out. The order matters: the
    // dialog test below picks SendGrid by its row, 2.
    EXPECT_EQ(codes, (QStringList{"mailgun", "postmark", "sendgrid"}));
}

TEST(ApiAccountRules, ChecksAndSaving) {
    // A stream id starts with a letter, goes on with letters, digits, "_" or "-", and has at most
    // 30 characters. The last good value is exactly 30 long, and the long one among the bad values
    // is 31.
    for (const char *good : {"broadcast", "b", "Promo_2026-news", "a23456789012345678901234567890"})
        EXPECT_TRUE(IsValidStreamId(QString::fromLatin1(good))) << good;
    for (const char *bad : {"", "1st", "a234567890123456789012345678901", "two words", "_x"})
        EXPECT_FALSE(IsValidStreamId(QString::fromLatin1(bad))) << bad;

    struct Case {
        TApiService service;
        // The domain field serves two purposes: Mailgun's sending domain and Postmark's message
        // stream. SendGrid uses neither, so there it may be blank.
        const char *key, *domain;
        TApiProblem problem;
    };
    const Case cases[] = {
        {TApiService::asSendGrid, " ", "", TApiProblem::apKey},
        {TApiService::asSendGrid, "SG.x", "", TApiProblem::apNone},
        {TApiService::asMailgun, "key", "nodot", TApiProblem::apDomain},
        {TApiService::asMailgun, "key", "mg.example.com/path", TApiProblem::apDomain},
        {TApiService::asMailgun, "key", "https://MG.Example.com/", TApiProblem::apNone},
        {TApiService::asPostmark, "tok", "9lives", TApiProblem::apStream},
        {TApiService::asPostmark, "tok", "broadcast", TApiProblem::apNone},
    };
    for (const Case &c : cases) {
        TApiForm f;
        f.Key = QString::fromLatin1(c.key);
        f.Domain = QString::fromLatin1(c.domain);
        EXPECT_EQ(ApiFormProblem(f, c.service), c.problem) << c.key << " " << c.domain;
    }

    TSendingAccount sg;
    TApiForm f = ApiFormFor(sg, true, TApiService::asSendGrid);
    EXPECT_TRUE(f.Enabled);
    f.Key = QStringLiteral(" SG.key ");
    ApplyApiForm(f, TApiService::asSendGrid, sg);
    EXPECT_EQ(sg.AccountName, "SendGrid");
    EXPECT_EQ(sg.Provider, "sendgrid");
    // The key is not in Config: it goes to Secret, with its outer spaces removed.
    EXPECT_EQ(sg.Config, R"({"region":"us"})");
    EXPECT_EQ(GetConfigString(sg.Secret, "api_key"), "SG.key");

    TSendingAccount mg;
    // "api_base" has no field in the form. It has to survive the save, while "domain" is replaced.
    mg.Config = R"({"api_base":"https://mg.test","domain":"old.example.com"})";
    f = ApiFormFor(mg, false, TApiService::asMailgun);
    EXPECT_EQ(f.Domain, "old.example.com");
    f.Key = QStringLiteral("key");
    f.Domain = QStringLiteral("https://MG.Example.com/");
    f.Eu = true;
    ApplyApiForm(f, TApiService::asMailgun, mg);
    // With no name typed, the account is named after the service and the cleaned domain, so the
    // scheme, the slash and the capitals are gone here too.
    EXPECT_EQ(mg.AccountName, "Mailgun (mg.example.com)");
    EXPECT_EQ(GetConfigString(mg.Config, "api_base"), "https://mg.test");
    EXPECT_EQ(GetConfigString(mg.Config, "domain"), "mg.example.com");
    EXPECT_EQ(GetConfigString(mg.Config, "region"), "eu");

    TSendingAccount pm;
    pm.Enabled = false;
    // "region" and "domain" do not belong to a Postmark account, while "trust_cert" is not shown
    // in the form but has to be kept.
    pm.Config = R"({"region":"eu","domain":"x.example.com","trust_cert":"h|AB"})";
    f = ApiFormFor(pm, false, TApiService::asPostmark);
    // No stream is stored, so the form offers "broadcast"; the stored "domain" must not turn up in
    // the shared field.
    EXPECT_EQ(f.Domain, "broadcast");
    EXPECT_TRUE(f.Eu);
    EXPECT_FALSE(f.Enabled);
    f.Key = QStringLiteral("tok");
    ApplyApiForm(f, TApiService::asPostmark, pm);
    // Saving drops the two keys that Postmark does not use, keeps the certificate entry and adds
    // the stream. The text is compared whole, so a leftover key would fail the test.
    EXPECT_EQ(pm.Config, R"({"trust_cert":"h|AB","stream":"broadcast"})");
    EXPECT_FALSE(pm.Enabled);
}

// ---------------------------------------------------------------- the dialogs

TEST(AccountDialogs, SmtpDialogFollowsTheServiceAndRefusesABadPort) {
    // Catches the message that accept() raises, so no real box waits for a click and the test can
    // read its text.
    test::TFakePrompter prompter;
    TfmSMTPSettings d;
    d.Load(TSendingAccount{}, true);
    auto *service = d.findChild<QComboBox *>("cbService");
    auto *user = d.findChild<QLineEdit *>("edUserName");
    auto *host = d.findChild<QLineEdit *>("edHost");
    auto *port = d.findChild<QLineEdit *>("edPort");
    EXPECT_EQ(d.windowTitle(), "Add SMTP Account");
    EXPECT_EQ(d.findChild<QLineEdit *>("edPassword")->echoMode(), QLineEdit::Password);
    service->setCurrentIndex(ssSendGrid);
    // setCurrentIndex does not emit activated, which Qt sends only for a choice by the user, so
    // the test emits it. The position in the list is the same number as the service value.
    Q_EMIT service->activated(ssSendGrid);
    EXPECT_EQ(user->text(), "apikey");
    EXPECT_EQ(d.findChild<QLineEdit *>("edAccountName")->text(), "SendGrid");
    // A child widget counts as visible only once its window is shown, so this has to come before
    // the isVisible check on the region list.
    d.show();
    host->clear();
    // Typed key by key, so the host rule also runs on each unfinished name; only the complete one
    // has to end at Mailgun with region EU.
    QTest::keyClicks(host, "smtp.eu.mailgun.org");
    EXPECT_EQ(service->currentIndex(), ssMailgun);
    EXPECT_TRUE(d.findChild<QComboBox *>("cbRegion")->isVisible());
    EXPECT_EQ(d.findChild<QComboBox *>("cbRegion")->currentText(), "EU");

    port->setText(QStringLiteral("70000"));
    d.accept();
    // Rejected is also the result of a dialog that was never closed, so the recorded message below
    // is the real proof that OK was refused.
    EXPECT_EQ(d.result(), QDialog::Rejected);
    ASSERT_EQ(prompter.Calls.size(), 1);
    EXPECT_EQ(prompter.Calls[0].Text, "Enter the port number: usually 587 with STARTTLS, or 465 with SSL.");
    EXPECT_EQ(d.focusWidget(), port);
    port->setText(QStringLiteral("465"));
    d.accept();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    TSendingAccount a;
    d.Save(a);
    EXPECT_EQ(a.ServerHost, "smtp.eu.mailgun.org");
    EXPECT_EQ(a.ServerPort, 465);
}

TEST(AccountDialogs, LimitsDialogPresetsAndEdits) {
    test::TFakePrompter prompter;
    TSendingAccount a;
    a.AccountName = QStringLiteral("Office");
    a.Provider = QStringLiteral("smtp");
    a.ServerHost = QStringLiteral("smtp.gmail.com");
    a.Limits.PerHour = 100;
    TfmSendLimits d;
    d.Load(a);
    EXPECT_EQ(d.windowTitle(), "Sending limits - Office");
    EXPECT_EQ(d.findChild<QLabel *>("lblHint")->text(), SmtpLimitsHint(a.ServerHost));
    auto *preset = d.findChild<QComboBox *>("cbPreset");
    preset->setCurrentIndex(2);
    Q_EMIT preset->activated(2);
    EXPECT_EQ(d.findChild<QLineEdit *>("edGap")->text(), "1");
    EXPECT_EQ(d.findChild<QSpinBox *>("sePerDay")->value(), 500);
    EXPECT_EQ(d.findChild<QSpinBox *>("sePerHour")->value(), 0);
    // The preset has just changed the gap and spin boxes from code. Those changes must not count
    // as edits by hand, or the list would have jumped back to 0.
    EXPECT_EQ(preset->currentIndex(), 2);
    // A single changed value, by contrast, ends the preset, as LimitsEdited does in the rules.
    d.findChild<QSpinBox *>("sePerDay")->setValue(800);
    EXPECT_EQ(preset->currentIndex(), 0);
    EXPECT_FALSE(d.findChild<QSpinBox *>("seWarmFirst")->isEnabled());
    d.findChild<QCheckBox *>("chkWarmup")->setChecked(true);
    EXPECT_TRUE(d.findChild<QSpinBox *>("seWarmFirst")->isEnabled());
    EXPECT_TRUE(d.findChild<QLabel *>("lblWarmPlan")->text().startsWith("Today: up to 50."));
    // Not a number, so OK has to keep the dialog open with one message. The corrected "1,5" is
    // then accepted and read as 1500.
    d.findChild<QLineEdit *>("edGap")->setText(QStringLiteral("abc"));
    d.accept();
    EXPECT_EQ(d.result(), QDialog::Rejected);
    ASSERT_EQ(prompter.Calls.size(), 1);
    d.findChild<QLineEdit *>("edGap")->setText(QStringLiteral("1,5"));
    d.accept();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(d.Limits().GapMs, 1500);
    EXPECT_EQ(d.Limits().PerDay, 800);
    EXPECT_EQ(d.Limits().WarmupFirstDay, 50);
}

TEST(AccountDialogs, AccountKindStepsAndChoices) {
    {
        TfmAccountKind d;
        EXPECT_EQ(d.Step(), 0);
        EXPECT_FALSE(d.findChild<QPushButton *>("btBack")->isEnabled());
        d.findChild<QRadioButton *>("rbApi")->setChecked(true);
        QTest::mouseClick(d.findChild<QPushButton *>("btNext"), Qt::LeftButton);
        EXPECT_EQ(d.Step(), 1);
        auto *list = d.findChild<QListWidget *>("lbProviders");
        EXPECT_EQ(list->item(0)->text(), "Mailgun");
        EXPECT_EQ(list->currentRow(), 0);
        QTest::mouseClick(d.findChild<QPushButton *>("btBack"), Qt::LeftButton);
        EXPECT_EQ(d.Step(), 0);
        d.findChild<QRadioButton *>("rbSmtp")->setChecked(true);
        // SMTP has no second step, so Next accepts at once. With the API choice it leads to the
        // provider list first.
        d.Next();
        EXPECT_EQ(d.result(), QDialog::Accepted);
        EXPECT_EQ(d.Chosen(), "smtp");
    }
    TfmAccountKind d;
    d.findChild<QRadioButton *>("rbApi")->setChecked(true);
    d.Next();
    // Row 2 is SendGrid, after Mailgun and Postmark. Next on the second step takes the selected
    // row and closes the dialog.
    d.findChild<QListWidget *>("lbProviders")->setCurrentRow(2);
    d.Next();
    EXPECT_EQ(d.Chosen(), "sendgrid");
}

TEST(AccountDialogs, ApiDialogLayoutAndChecks) {
    test::TFakePrompter prompter;
    TSendingAccount pm;
    pm.Provider = QStringLiteral("postmark");
    pm.Config = R"({"api_base":"https://pm.test"})";
    TfmApiAccount d(TApiService::asPostmark);
    d.Load(pm, false);
    d.show();
    EXPECT_EQ(d.windowTitle(), "Edit Postmark account");
    EXPECT_TRUE(d.findChild<QLineEdit *>("edDomain")->isVisible());
    // Postmark has no region to choose, so the group is hidden and the domain field shows the
    // stream. The SendGrid dialog at the end is the other way round.
    EXPECT_FALSE(d.findChild<QGroupBox *>("rgRegion")->isVisible());
    EXPECT_EQ(d.findChild<QLabel *>("lblApiKey")->text(), "Server API token");
    EXPECT_EQ(d.findChild<QLineEdit *>("edDomain")->text(), "broadcast");
    EXPECT_EQ(d.findChild<QLineEdit *>("edApiKey")->echoMode(), QLineEdit::Password);
    // The key is still blank, so this is refused first, and the focus moves to the field that
    // needs attention.
    d.accept();
    EXPECT_EQ(prompter.Calls.value(0).Text, "Enter the API key.");
    EXPECT_EQ(d.focusWidget(), d.findChild<QLineEdit *>("edApiKey"));
    d.findChild<QLineEdit *>("edApiKey")->setText(QStringLiteral("tok"));
    // A stream id may not start with a digit, so with the key now filled in the refusal moves on
    // to this field.
    d.findChild<QLineEdit *>("edDomain")->setText(QStringLiteral("2nd"));
    d.accept();
    EXPECT_EQ(d.result(), QDialog::Rejected);
    EXPECT_EQ(d.focusWidget(), d.findChild<QLineEdit *>("edDomain"));
    d.findChild<QLineEdit *>("edDomain")->setText(QStringLiteral("promo"));
    d.accept();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    d.Save(pm);
    EXPECT_EQ(pm.Config, R"({"api_base":"https://pm.test","stream":"promo"})");

    TfmApiAccount sg(TApiService::asSendGrid);
    sg.Load(TSendingAccount{}, true);
    sg.show();
    EXPECT_EQ(sg.windowTitle(), "Add SendGrid account");
    EXPECT_FALSE(sg.findChild<QLineEdit *>("edDomain")->isVisible());
    EXPECT_TRUE(sg.findChild<QGroupBox *>("rgRegion")->isVisible());
    EXPECT_TRUE(sg.findChild<QCheckBox *>("chkEnabled")->isChecked());
}

TEST(AccountDialogs, ProvidersOpenTheirRegisteredEditors) {
    // Connects the dialogs to the providers; the EditAccount calls below open them through it.
    RegisterAccountEditors();
    // The editor of a provider runs modally; Cancel leaves the account alone.
    TSendingAccount a;
    a.AccountName = QStringLiteral("Keep");
    // EditAccount does not return until its dialog closes, so the timer has to be set before the
    // call. It fires inside the dialog's own event loop and works on the active modal window.
    QTimer::singleShot(50, [] {
        if (auto *d = qobject_cast<TfmApiAccount *>(QApplication::activeModalWidget())) d->reject();
    });
    EXPECT_FALSE(FindProvider("mailgun")->EditAccount(a, false));
    EXPECT_EQ(a.AccountName, "Keep");
    QTimer::singleShot(50, [] {
        if (auto *d = qobject_cast<TfmSMTPSettings *>(QApplication::activeModalWidget())) {
            d->findChild<QLineEdit *>("edHost")->setText(QStringLiteral("mx.example.com"));
            d->accept();
        }
    });
    // After OK the same call returns true, and only then is the typed host in the account.
    EXPECT_TRUE(FindProvider("smtp")->EditAccount(a, false));
    EXPECT_EQ(a.ServerHost, "mx.example.com");
}
