/*
 * Builds the Settings sections for the sender details and the bounce mailbox and ties their fields
 * to the stored settings through the rules in SenderRules. Saving checks the fields, writes them,
 * reads the store again and copies values into the shell's shared settings. One-click unsubscribe
 * is only switched on, or moved to another service, after that service has answered. The bounce
 * check runs on a worker thread: StartBounceCheck launches it, FWatcher reports its end to
 * CheckDone, and closing waits for it up to ten seconds.
 */
#include "app/SenderSections.h"

#include "app/SenderRules.h"
#include "content/Unsubscribe.h"
#include "campaigns/CampaignsPage.h"
#include "contacts/ListsPage.h"
#include "deliverability/forms/DomainDialogs.h"
#include "deliverability/Returns.h"
#include "store/Lang.h"
#include "store/Settings.h"
#include "ui/Guarded.h"
#include "ui/Prompter.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTime>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace qvnt {

namespace {

// The middle part of a widget's key is its object name, so renaming a widget means renaming its
// keys here. The keys starting with S are messages the code fetches through T(); their %1 and %2
// are filled by arg() and must survive translation.
constexpr TFormText kTexts[] = {
    {"TfmMain.lblSndTitle.Caption", "Sender details"},
    {"TfmMain.lblSndIntro.Caption", "Used on every message, whichever account sends it. The postal address and "
                                    "unsubscribe link go into the footer that anti-spam law requires."},
    {"TfmMain.EditLabel_edSndFromName", "From name"},
    {"TfmMain.EditLabel_edSndFromEmail", "From address"},
    {"TfmMain.EditLabel_edSndCompany", "Company name"},
    {"TfmMain.EditLabel_edSndAddress", "Postal address"},
    {"TfmMain.EditLabel_edSndUnsubURL", "Unsubscribe link"},
    {"TfmMain.EditLabel_edSndUnsubText", "Unsubscribe link text"},
    {"TfmMain.EditLabel_edSndService", "Unsubscribe and tracking service"},
    {"TfmMain.edSndService.Hint", "The web address where your unsubscribe and tracking service runs. One-click "
                                  "unsubscribe and the counting of opens and clicks go through it."},
    {"TfmMain.btSndServiceTest.Caption", "Test"},
    {"TfmMain.btSndServiceTest.Hint", "Asks the service at this address whether it is there"},
    {"TfmMain.lblUnsubServiceNeed.Caption",
     "One-click unsubscribe and the counting of opens and clicks need an unsubscribe and tracking service: enter its "
     "address above and press Test."},
    {"TfmMain.SServiceEnterFirst", "Enter the address of the unsubscribe and tracking service first."},
    {"TfmMain.SServiceAnswered", "The service at %1 answered. Tick One-click unsubscribe and save to use it."},
    {"TfmMain.chkUnsubService.Caption", "One-click unsubscribe"},
    {"TfmMain.chkUnsubService.Hint", "Gmail and Yahoo require one-click unsubscribe from bulk senders. Each message "
                                     "gets its own link through our unsubscribe service, which never learns the "
                                     "address."},
    {"TfmMain.edSndUnsubText.Hint", "The words of the unsubscribe link in the footer, in your recipients' language."},
    {"TfmMain.btSenderSave.Caption", "Save details"},
    {"TfmMain.btCheckDomain.Caption", "Check domain..."},
    {"TfmMain.btCheckDomain.Hint", "Whether mail from your domain will be trusted: SPF, DKIM and DMARC"},
    {"TfmMain.SUnsubDefault", "Unsubscribe"},
    {"TfmMain.SFromInvalid", "The From address does not look like an email address."},
    {"TfmMain.SUnsubNoAnswer", "The unsubscribe service at %1 did not answer (%2)."},
    {"TfmMain.SUnsubNothingSaved",
     "It has to be installed on the server before messages can link to it. Nothing was saved."},
    {"TfmMain.SSenderSaved", "Sender details saved. They apply from the next message sent."},
    {"TfmMain.lblBncTitle.Caption", "Bounce mailbox"},
    {"TfmMain.SBncIntro", "Bounces come back to the address mail is sent from (%1). Enter its POP3 details. Mail in "
                          "it is only read, never deleted."},
    {"TfmMain.SBncEachAccount", "each sending account's own address"},
    {"TfmMain.EditLabel_edBncHost", "POP3 server"},
    {"TfmMain.EditLabel_edBncPort", "Port"},
    {"TfmMain.EditLabel_cbBncTls", "Encryption"},
    {"TfmMain.cbBncTls.Items", "None\nSTARTTLS\nSSL"},
    {"TfmMain.EditLabel_edBncUser", "User name"},
    {"TfmMain.EditLabel_edBncPass", "Password"},
    {"TfmMain.chkBncAuto.Caption", "Check every 15 minutes"},
    {"TfmMain.btBncSave.Caption", "Save"},
    {"TfmMain.btBncCheck.Caption", "Check now"},
    {"TfmMain.SBncPort", "Enter the port number: usually 995 with SSL, or 110 otherwise."},
    {"TfmMain.SBncSaved", "Bounce mailbox saved."},
    {"TfmMain.SBncNothing", "Enter the bounce mailbox's server, user name and password, and save them, first."},
    {"TfmMain.SBncChecking", "Checking..."},
};
// Both sections hand this one table to TShellPage, which keeps its address, so it has to be
// static.
constexpr TFormTextTable kTable{"TfmMain", kTexts};

QString T(const char *key) { return kTable.Text(key); }

QLabel *Title(QWidget *parent, const char *name) {
    auto *l = new QLabel(parent);
    l->setObjectName(QLatin1String(name));
    QFont big = l->font();
    big.setPointSizeF(big.pointSizeF() * 1.4);
    big.setBold(true);
    l->setFont(big);
    return l;
}

QLabel *Note(QWidget *parent, const char *name) {
    auto *l = new QLabel(parent);
    l->setObjectName(QLatin1String(name));
    l->setWordWrap(true);
    return l;
}

// A wrapped line in a form row. The form keeps the height of the label's
// size hint, which QLabel works out for a guessed width, not the one it
// gets: two lines stood in the room of four, with empty lines around them.
class TFormNote final : public QLabel {
public:
    using QLabel::QLabel;
    // Keeps the hinted width but takes the height the text needs at the present width. Without a
    // width yet there is nothing to work from, and QLabel's own hint stands.
    QSize sizeHint() const override {
        const QSize hint = QLabel::sizeHint();
        return width() > 0 ? QSize(hint.width(), heightForWidth(width())) : hint;
    }
    QSize minimumSizeHint() const override {
        const QSize least = QLabel::minimumSizeHint();
        return width() > 0 ? QSize(least.width(), heightForWidth(width())) : least;
    }

protected:
    // A new width can wrap the text into more or fewer lines, so the layout is asked to read the
    // hints again. Asking only while the height is wrong ends the cycle: once the row has the
    // right height, the next resize asks for nothing.
    void resizeEvent(QResizeEvent *event) override {
        QLabel::resizeEvent(event);
        if (heightForWidth(width()) != height()) updateGeometry();
    }
};

QLabel *FormNote(QWidget *parent, const char *name) {
    auto *l = new TFormNote(parent);
    l->setObjectName(QLatin1String(name));
    l->setWordWrap(true);
    return l;
}

// Makes a child widget and names it in one expression, so that the constructors can do it in their
// initialiser lists.
template <class W> W *Named(QWidget *parent, const char *name) {
    auto *w = new W(parent);
    w->setObjectName(QLatin1String(name));
    return w;
}

// A form row whose label is the field's buddy, named as the text table expects.
void Row(QFormLayout *form, QWidget *field) {
    // The field must have its object name and its parent before this call, since the label takes
    // both from it. The label gets no text here: that comes from the table under "EditLabel_" plus
    // the field's name.
    auto *label = new QLabel(field->parentWidget());
    label->setObjectName(QStringLiteral("EditLabel_") + field->objectName());
    label->setBuddy(field);
    form->addRow(label, field);
}

// 0 stands for "no usable port": " 995 " gives 995, while "", "abc", "0" and "70000" all give 0.
// The caller only has to test for that one value.
int PortOf(const QLineEdit *edit) {
    bool ok = false;
    const int port = edit->text().trimmed().toInt(&ok);
    return ok && port >= 1 && port <= 65535 ? port : 0;
}

} // namespace

const TFormTextTable &SenderSectionsTexts() { return kTable; }

// ---------------------------------------------------------------- sender

TSenderSection::TSenderSection(IShell &shell, QWidget *parent)
    : TShellPage(shell, &kTable, parent), edSndFromName(Named<QLineEdit>(this, "edSndFromName")),
      edSndFromEmail(Named<QLineEdit>(this, "edSndFromEmail")), edSndCompany(Named<QLineEdit>(this, "edSndCompany")),
      edSndAddress(Named<QLineEdit>(this, "edSndAddress")), edSndUnsubURL(Named<QLineEdit>(this, "edSndUnsubURL")),
      edSndUnsubText(Named<QLineEdit>(this, "edSndUnsubText")),
      edSndService(Named<QLineEdit>(this, "edSndService")),
      btSndServiceTest(Named<QPushButton>(this, "btSndServiceTest")),
      lblUnsubServiceNeed(FormNote(this, "lblUnsubServiceNeed")),
      chkUnsubService(Named<QCheckBox>(this, "chkUnsubService")),
      btSenderSave(Named<QPushButton>(this, "btSenderSave")), btCheckDomain(Named<QPushButton>(this, "btCheckDomain")) {
    // The fields already exist at this point, made by the initialiser list; the body only arranges
    // them, fills them and connects them.
    setObjectName(QStringLiteral("tsSetSender"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(Title(this, "lblSndTitle"));
    layout->addWidget(Note(this, "lblSndIntro"));
    layout->addSpacing(8);
    auto *form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    for (QLineEdit *e : {edSndFromName, edSndFromEmail, edSndCompany, edSndAddress}) {
        e->setMaximumWidth(520);
        Row(form, e);
    }
    // The service first: the one-click box below needs it.
    edSndService->setMaximumWidth(520);
    edSndService->setPlaceholderText(QStringLiteral("https://track.example.com/"));
    edSndService->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase);
    auto *serviceRow = new QHBoxLayout;
    serviceRow->setContentsMargins(0, 0, 0, 0);
    serviceRow->addWidget(edSndService, 1);
    serviceRow->addWidget(btSndServiceTest);
    serviceRow->addStretch(0);
    // Row() takes a single widget, but this row is a layout with the field and its Test button, so
    // the label is built by hand under the same naming rule.
    auto *serviceLabel = new QLabel(this);
    serviceLabel->setObjectName(QStringLiteral("EditLabel_edSndService"));
    serviceLabel->setBuddy(edSndService);
    form->addRow(serviceLabel, serviceRow);
    form->addRow(QString(), chkUnsubService);
    form->addRow(QString(), lblUnsubServiceNeed);
    for (QLineEdit *e : {edSndUnsubURL, edSndUnsubText}) {
        e->setMaximumWidth(520);
        Row(form, e);
    }
    layout->addLayout(form);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(btSenderSave);
    buttons->addWidget(btCheckDomain);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    layout->addStretch(1);

    // Fills the texts and the fields before any signal is connected, so loading does not run the
    // handlers below. ShowSenderDetails calls ServiceAddressChanged itself to set the dependent
    // widgets.
    Retranslate();
    // Tab order follows the order of creation, in which the two unsubscribe fields come before the
    // service. These calls put the service, its button and the box right after the postal address,
    // as they stand on the form.
    setTabOrder(edSndAddress, edSndService);
    setTabOrder(edSndService, btSndServiceTest);
    setTabOrder(btSndServiceTest, chkUnsubService);
    // toggled also fires when code changes the box, as ServiceAddressChanged does, so the link
    // field follows in that case too.
    connect(chkUnsubService, &QCheckBox::toggled, this, guard(this, [this](bool) { chkUnsubServiceClick(); }));
    connect(edSndService, &QLineEdit::textChanged, this, guard(this, [this] { ServiceAddressChanged(); }));
    connect(btSndServiceTest, &QPushButton::clicked, this, guard(this, [this] { btSndServiceTestClick(); }));
    connect(btSenderSave, &QPushButton::clicked, this, guard(this, [this] { btSenderSaveClick(); }));
    connect(btCheckDomain, &QPushButton::clicked, this,
            guard(this, [this] { ShowDomainCheck(Shell().ShellWindow()); }));
}

void TSenderSection::Retranslate() {
    TShellPage::Retranslate();
    // Read again: the link text's default is in the language just chosen.
    ShowSenderDetails();
}

// Reads the store afresh, not the shell's copy, and then brings both the shell's sender values and
// the fields up to date. Text typed but not saved is replaced. It runs at construction, on a
// language change and after each successful save.
void TSenderSection::ShowSenderDetails() {
    TQVNTSettings s;
    s.LoadSettings();
    TQVNTSettings &w = Shell().Settings();
    w.SMTPFromName = s.SMTPFromName;
    w.SMTPFromEmail = s.SMTPFromEmail;
    w.CompanyName = s.CompanyName;
    w.CompanyAddress = s.CompanyAddress;
    w.UnsubscribeURL = s.UnsubscribeURL;
    w.UnsubService = s.UnsubService;
    w.UnsubLinkText = s.UnsubLinkText;
    w.UnsubSecret = s.UnsubSecret;
    edSndFromName->setText(s.SMTPFromName);
    edSndFromEmail->setText(s.SMTPFromEmail);
    edSndCompany->setText(s.CompanyName);
    edSndAddress->setText(s.CompanyAddress);
    // An empty stored text is shown as the default word in the current language. The field then
    // really holds that word, so the next save stores it.
    edSndUnsubText->setText(s.UnsubLinkText.isEmpty() ? T("TfmMain.SUnsubDefault") : s.UnsubLinkText);
    edSndUnsubURL->setText(s.UnsubscribeURL);
    {
        // Without the blocker, the new text would run ServiceAddressChanged while the box still
        // shows its old state.
        const QSignalBlocker block(edSndService);
        edSndService->setText(ServiceAddressOf(s));
    }
    {
        const QSignalBlocker block(chkUnsubService);
        // The box needs an address as well as the stored flag, so a stored "on" without a service
        // shows as off. The address field must therefore be filled first.
        chkUnsubService->setChecked(s.UnsubService && !edSndService->text().trimmed().isEmpty());
    }
    // Both signals were blocked above, so the enabled and visible states are worked out here,
    // once, from the final values.
    ServiceAddressChanged();
    // The bounce section's intro names the From address, which may just have changed. The cast
    // gives null when that section is not there or is another kind of page, and then nothing is
    // refreshed.
    if (auto *bounce = qobject_cast<TBounceSection *>(Shell().SettingsSection(ssBounceMailbox)))
        bounce->ShowBounceSettings();
}

// While one-click unsubscribe is on, the link typed by hand cannot be edited. Its text stays in
// the field and is still saved.
void TSenderSection::chkUnsubServiceClick() { edSndUnsubURL->setEnabled(!chkUnsubService->isChecked()); }

void TSenderSection::ServiceAddressChanged() {
    // One-click unsubscribe links to the service: without an address there
    // is nothing to switch on, and the line under the box says what it needs.
    const bool service = !edSndService->text().trimmed().isEmpty();
    // Unticking comes before disabling; otherwise a ticked box could be left that the user cannot
    // change.
    if (!service && chkUnsubService->isChecked()) chkUnsubService->setChecked(false);
    chkUnsubService->setEnabled(service);
    lblUnsubServiceNeed->setVisible(!service);
    // Called directly because toggled is silent when the box keeps its state, and is not connected
    // yet during construction.
    chkUnsubServiceClick();
}

// Runs the ping on the calling thread, so the window does not respond until it returns. On failure
// `error` holds the reason that the callers put into their warning.
bool TSenderSection::PingWithHourglass(const QString &base, QString &error) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Override cursors are stacked, so each one set needs one restore. The destructor does it
    // after the ping has returned, and also when it throws.
    struct Restore {
        ~Restore() { QApplication::restoreOverrideCursor(); }
    } restore;
    return PingUnsubService(base, error);
}

// Tests the address as typed, without saving anything or ticking the box. An empty address is
// caught first, because ServiceAddressProblem accepts it as "no service".
void TSenderSection::btSndServiceTestClick() {
    const QString address = edSndService->text().trimmed();
    if (address.isEmpty()) {
        Prompter().Info(Shell().ShellWindow(), T("TfmMain.SServiceEnterFirst"));
        edSndService->setFocus();
        return;
    }
    const QString problem = ServiceAddressProblem(address);
    if (!problem.isEmpty()) {
        Prompter().Info(Shell().ShellWindow(), problem);
        edSndService->setFocus();
        return;
    }
    const QString base = ServiceBasesFor(address).Unsub;
    QString error;
    if (PingWithHourglass(base, error))
        Prompter().Info(Shell().ShellWindow(), T("TfmMain.SServiceAnswered").arg(NormalizeServiceUrl(address)));
    else
        Prompter().Warn(Shell().ShellWindow(), T("TfmMain.SUnsubNoAnswer").arg(base, error));
}

// SaveSenderDetails has already told the user what is wrong; the branches below only find the
// field to go to. They test in the same order as the save does, so the focus lands on the field
// the message was about. If the service did not answer, both tests pass and the focus stays where
// it is.
void TSenderSection::btSenderSaveClick() {
    if (SaveSenderDetails(edSndFromName->text(), edSndFromEmail->text(), edSndCompany->text(), edSndAddress->text(),
                          edSndUnsubText->text(), edSndUnsubURL->text(), chkUnsubService->isChecked(),
                          edSndService->text())) {
        Shell().ShowStatus(T("TfmMain.SSenderSaved"));
    } else if (!IsAcceptableFromAddress(edSndFromEmail->text())) {
        edSndFromEmail->setFocus();
    } else if (!ServiceAddressProblem(edSndService->text()).isEmpty()) {
        edSndService->setFocus();
    }
}

// For callers that do not deal with the service: it passes the stored address on, so that saving
// the other values does not clear or move the service.
bool TSenderSection::SaveSenderDetails(const QString &fromName, const QString &fromEmail, const QString &company,
                                       const QString &address, const QString &unsubText, const QString &unsubUrl,
                                       bool unsubService) {
    TQVNTSettings s;
    s.LoadSettings();
    return SaveSenderDetails(fromName, fromEmail, company, address, unsubText, unsubUrl, unsubService,
                             ServiceAddressOf(s));
}

bool TSenderSection::SaveSenderDetails(const QString &fromName, const QString &fromEmail, const QString &company,
                                       const QString &address, const QString &unsubText, const QString &unsubUrl,
                                       bool unsubService, const QString &serviceAddress) {
    // Both checks come before the ping and the write, so a refused value costs no network call and
    // changes nothing in the store.
    if (!IsAcceptableFromAddress(fromEmail)) {
        Prompter().Info(Shell().ShellWindow(), T("TfmMain.SFromInvalid"));
        return false;
    }
    const QString problem = ServiceAddressProblem(serviceAddress);
    if (!problem.isEmpty()) {
        Prompter().Info(Shell().ShellWindow(), problem);
        return false;
    }
    const TServiceBases bases = ServiceBasesFor(serviceAddress);
    // Nothing to link to without an address: the box cannot be on.
    if (bases.Unsub.isEmpty()) unsubService = false;
    // The stored state before the save is needed to tell whether one-click is being switched on or
    // moved. Saving other details while it stays on at the same address sends no ping.
    TQVNTSettings s;
    s.LoadSettings();
    QString newSecret;
    // Asked before it is switched on, and again when it moves to another address.
    if (unsubService && (!s.UnsubService || NormalizeServiceUrl(s.UnsubServiceURL) != bases.Unsub)) {
        const QString base = bases.Unsub;
        QString error;
        const bool answered = PingWithHourglass(base, error);
        if (!answered) {
            Prompter().Warn(Shell().ShellWindow(), T("TfmMain.SUnsubNoAnswer").arg(base, error) +
                                                       QStringLiteral("\n\n") + T("TfmMain.SUnsubNothingSaved"));
            return false;
        }
        // Only a first activation makes a secret. An existing one is kept even when the service
        // moves, since the installation's id is worked out from it.
        if (s.UnsubSecret.isEmpty()) newSecret = NewUnsubSecret();
    }
    // The values follow the order of TSenderDetails' fields. Most of them are strings, so the
    // compiler would not notice two that were swapped.
    TSenderDetails d{fromName, fromEmail, company, address, unsubText, unsubUrl, unsubService, serviceAddress};
    SaveSenderValues(d, newSecret);
    BumpConfigGeneration();
    // Comes after the write because it reads the store: the fields then show the trimmed texts and
    // the normalised address, and the shell's copy gets the new values, a new secret included.
    ShowSenderDetails();
    return true;
}

// ---------------------------------------------------------------- bounce

TBounceSection::TBounceSection(IShell &shell, QWidget *parent)
    : TShellPage(shell, &kTable, parent), lblBncIntro(Note(this, "lblBncIntro")),
      lblBncStatus(Note(this, "lblBncStatus")), edBncHost(Named<QLineEdit>(this, "edBncHost")),
      edBncPort(Named<QLineEdit>(this, "edBncPort")), edBncUser(Named<QLineEdit>(this, "edBncUser")),
      edBncPass(Named<QLineEdit>(this, "edBncPass")), cbBncTls(Named<QComboBox>(this, "cbBncTls")),
      chkBncAuto(Named<QCheckBox>(this, "chkBncAuto")), btBncSave(Named<QPushButton>(this, "btBncSave")),
      btBncCheck(Named<QPushButton>(this, "btBncCheck")), FWatcher(new QFutureWatcher<TInboundResult>(this)) {
    setObjectName(QStringLiteral("tsSetBounce"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(Title(this, "lblBncTitle"));
    layout->addWidget(lblBncIntro);
    layout->addSpacing(8);
    auto *form = new QFormLayout;
    edBncHost->setMaximumWidth(520);
    edBncPort->setMaximumWidth(90);
    edBncUser->setMaximumWidth(520);
    edBncPass->setMaximumWidth(520);
    edBncPass->setEchoMode(QLineEdit::Password);
    cbBncTls->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    cbBncTls->setMinimumWidth(160);
    // The order matters: an item's index is the stored TlsMode (0, 1, 2). The items must be there
    // before ShowBounceSettings selects one, and "TfmMain.cbBncTls.Items" must list them in the
    // same order.
    cbBncTls->addItems({QStringLiteral("None"), QStringLiteral("STARTTLS"), QStringLiteral("SSL")});
    for (QWidget *w : std::initializer_list<QWidget *>{edBncHost, edBncPort, cbBncTls, edBncUser, edBncPass})
        Row(form, w);
    form->addRow(QString(), chkBncAuto);
    layout->addLayout(form);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(btBncSave);
    buttons->addWidget(btBncCheck);
    buttons->addWidget(lblBncStatus, 1);
    layout->addLayout(buttons);
    layout->addStretch(1);

    // Before Retranslate, which keeps whichever encryption is selected when it starts.
    ShowBounceSettings();
    Retranslate();
    // activated fires only for a choice made by the user. Loading a stored port with its
    // encryption therefore does not replace the port with a default.
    connect(cbBncTls, &QComboBox::activated, this, guard(this, [this](int) { cbBncTlsChange(); }));
    connect(btBncSave, &QPushButton::clicked, this, guard(this, [this] { btBncSaveClick(); }));
    connect(btBncCheck, &QPushButton::clicked, this, guard(this, [this] { StartBounceCheck(true); }));
    // The watcher lives on this widget's thread, so CheckDone runs there and may touch the widgets
    // although the check itself ran on a worker.
    connect(FWatcher, &QFutureWatcher<TInboundResult>::finished, this, guard(this, [this] { CheckDone(); }));
}

// Gives a running check time to finish before the members and the watcher go. The wait is limited,
// so a stuck connection cannot hold up the exit for longer than ten seconds.
TBounceSection::~TBounceSection() { WaitForCheck(10000); }

void TBounceSection::Retranslate() {
    // The selection is put back afterwards because translating may replace the items. Unlike the
    // sender section, this one does not read its fields again, so what the user has typed survives
    // a language change.
    const int tls = cbBncTls->currentIndex();
    TShellPage::Retranslate();
    cbBncTls->setCurrentIndex(tls);
    // Taken from the shell's copy, which ShowSenderDetails keeps up to date; ShowBounceSettings
    // reads the same address from the store.
    const QString from = Shell().Settings().SMTPFromEmail.trimmed();
    lblBncIntro->setText(T("TfmMain.SBncIntro").arg(from.isEmpty() ? T("TfmMain.SBncEachAccount") : from));
}

void TBounceSection::WindowClosing() { WaitForCheck(10000); }

// Replaces all the fields with the stored values, unsaved typing included. The sender section
// calls it as well, after it has loaded or saved its own values.
void TBounceSection::ShowBounceSettings() {
    TQVNTSettings s;
    s.LoadSettings();
    edBncHost->setText(s.BounceHost);
    edBncPort->setText(QString::number(s.BouncePort));
    // A stored value outside the list is moved to its nearest end, -1 to None and 7 to SSL, so
    // that the box does not end up without a selection.
    cbBncTls->setCurrentIndex(std::clamp(s.BounceTlsMode, 0, 2));
    edBncUser->setText(s.BounceUserName);
    edBncPass->setText(s.BouncePassword);
    chkBncAuto->setChecked(s.BounceAuto);
    const QString from = s.SMTPFromEmail.trimmed();
    lblBncIntro->setText(T("TfmMain.SBncIntro").arg(from.isEmpty() ? T("TfmMain.SBncEachAccount") : from));
}

void TBounceSection::cbBncTlsChange() {
    edBncPort->setText(BounceDefaultPortText(edBncPort->text(), cbBncTls->currentIndex()));
}

void TBounceSection::btBncSaveClick() {
    // The port is the only field that can refuse a save. An empty server or user name is stored as
    // it is, which lets the user switch the mailbox off.
    const int port = PortOf(edBncPort);
    if (port == 0) {
        Prompter().Info(Shell().ShellWindow(), T("TfmMain.SBncPort"));
        edBncPort->setFocus();
        return;
    }
    // An index of -1, no selection, is saved as 0. The order of the values is that of
    // TBounceDetails' fields.
    TBounceDetails d{edBncHost->text(), port,           std::clamp(cbBncTls->currentIndex(), 0, 2),
                     edBncUser->text(), edBncPass->text(), chkBncAuto->isChecked()};
    SaveBounceValues(d);
    // Read back instead of copied from `d`, because SaveBounceValues trims the texts and may have
    // kept a stored password that could not be unwrapped.
    TQVNTSettings saved;
    saved.LoadSettings();
    TQVNTSettings &w = Shell().Settings();
    w.BounceHost = saved.BounceHost;
    w.BouncePort = saved.BouncePort;
    w.BounceTlsMode = saved.BounceTlsMode;
    w.BounceUserName = saved.BounceUserName;
    w.BouncePassword = saved.BouncePassword;
    w.BounceAuto = saved.BounceAuto;
    Shell().ShowStatus(T("TfmMain.SBncSaved"));
}

bool TBounceSection::CheckRunning() const { return FWatcher->isRunning(); }

// `asked` tells whether the user pressed the button: only then does a check with nothing to do
// show a message. A call with false returns silently in that case.
void TBounceSection::StartBounceCheck(bool asked) {
    // One check at a time: a new future set on the watcher would take the place of the running
    // one, whose result CheckDone would then miss.
    if (CheckRunning()) return;
    // The decision rests on the stored settings, so details that are typed but not saved do not
    // count. The message for an empty set-up asks the user to save first for that reason.
    TQVNTSettings s;
    s.LoadSettings();
    if (!InboundCheckWorthRunning(s, HasProviderReturnAccounts())) {
        if (asked) Prompter().Info(Shell().ShellWindow(), T("TfmMain.SBncNothing"));
        return;
    }
    // Stays disabled until CheckDone enables it again.
    btBncCheck->setEnabled(false);
    lblBncStatus->setText(T("TfmMain.SBncChecking"));
    // RunInboundCheck never throws and opens its own database turns.
    FWatcher->setFuture(QtConcurrent::run([] { return RunInboundCheck(true); }));
}

// Blocks the calling thread and looks every 20 ms. No events are handled meanwhile, so CheckDone
// cannot run inside this loop, even if the check ends during it. Returns true when no check is
// running any more, false when the time ran out first.
bool TBounceSection::WaitForCheck(int ms) {
    const QDeadlineTimer deadline(ms);
    while (FWatcher->isRunning() && !deadline.hasExpired()) QThread::msleep(20);
    return !FWatcher->isRunning();
}

void TBounceSection::CheckDone() {
    // While the window closes, the other pages looked up below may be on their way out, so the
    // result is not shown.
    if (Shell().Closing()) return;
    btBncCheck->setEnabled(true);
    const TInboundResult r = FWatcher->result();
    // Gives a line such as "14:05: " followed by the summary; it stays until the next check
    // starts.
    lblBncStatus->setText(QTime::currentTime().toString(QStringLiteral("hh:mm")) + QStringLiteral(": ") + r.Summary);
    // New suppressions and counts show at once where the user is looking at them.
    if (r.Changed) {
        // Each step may find nothing: no such page, no tab widget of that name, or no current tab.
        // The suppression list is reloaded only while its tab is in front, and the others are left
        // as they are.
        if (auto *lists = qobject_cast<TListsPage *>(Shell().Page(TPageId::Lists))) {
            const auto *tabs = lists->findChild<QTabWidget *>(QStringLiteral("pcLists"));
            if (tabs && tabs->currentWidget() && tabs->currentWidget()->objectName() == QLatin1String("tabSuppression"))
                lists->LoadSuppressionList();
        }
    }
    // Counted opens and clicks alter the delivery report without changing the suppressions, so
    // Tracked is enough by itself here. The report is redrawn only if a campaign is selected.
    if (r.Changed || r.Tracked > 0) {
        if (auto *campaigns = qobject_cast<TCampaignsPage *>(Shell().Page(TPageId::Campaigns)))
            if (campaigns->SelectedCampaign()) campaigns->ShowDeliveryReport();
    }
}

} // namespace qvnt
