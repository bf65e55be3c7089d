/*
 * Builds the modal dialogs that add and edit a sending account: the SMTP settings, the sending
 * limits, the choice of account kind and the settings of an API service. The SMTP and limits
 * dialogs keep their state in FForm: Pull reads the widgets into it, a rule function works on it,
 * and Push writes it back. The API dialog has no such copy and reads its widgets when asked. The
 * Edit functions run Load, exec and, after acceptance, copy the result into the account, so a
 * cancelled dialog leaves the account as it was. A language change while a dialog is open rewrites
 * its texts and keeps the input.
 */
#include "sending/forms/AccountDialogs.h"

#include "ui/DialogButtons.h"
#include "ui/Guarded.h"
#include "ui/Prompter.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace qvnt {

namespace {

// The label is made without text. Its buddy is the field it belongs to, which is also how
// UpdatePlan finds the label of a field later.
QLabel *Label(QWidget *parent, QWidget *buddy, const char *name = nullptr) {
    auto *l = new QLabel(parent);
    if (name) l->setObjectName(QLatin1String(name));
    l->setBuddy(buddy);
    return l;
}

// W needs a constructor that takes the parent alone. The parent owns the widget, so nothing here
// deletes one.
template <class W>
W *Named(QWidget *parent, const char *name) {
    auto *w = new W(parent);
    w->setObjectName(QLatin1String(name));
    return w;
}

QLabel *Note(QWidget *parent, const char *name) {
    auto *l = Named<QLabel>(parent, name);
    l->setWordWrap(true);
    return l;
}

// The range starts at 0, and QSpinBox clamps what setValue gives it: with max 300, a value of 400
// is shown as 300, and the next Pull reads 300 back.
QSpinBox *Spin(QWidget *parent, const char *name, int max, int step) {
    auto *s = Named<QSpinBox>(parent, name);
    s->setRange(0, max);
    s->setSingleStep(step);
    s->setGroupSeparatorShown(true);
    return s;
}

} // namespace

// An open modal dialog comes first, so that a new dialog stacks on top of it and not behind it on
// the main window. The result is null when no window of the application is active.
QWidget *AccountDialogParent() {
    if (QWidget *w = QApplication::activeModalWidget()) return w;
    return QApplication::activeWindow();
}

// The parent is looked up when an editor is opened, not here, because the active window at
// registration says nothing about the one active later.
void RegisterAccountEditors() {
    RegisterAccountEditor(QStringLiteral("smtp"), [](TSendingAccount &account, bool isNew) {
        return EditSmtpAccount(account, isNew, AccountDialogParent());
    });
    // The service is captured by value: the lambda outlives the loop variable.
    for (TApiService s : {TApiService::asSendGrid, TApiService::asMailgun, TApiService::asPostmark})
        RegisterAccountEditor(ApiServiceCode(s), [s](TSendingAccount &account, bool isNew) {
            return EditApiAccount(account, isNew, s, AccountDialogParent());
        });
}

// ---------------------------------------------------------------- SMTP account

TfmSMTPSettings::TfmSMTPSettings(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TfmSMTPSettings"));
    setMinimumWidth(520);
    auto *v = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    cbService = Named<QComboBox>(this, "cbService");
    for (int i = 0; i < kSmtpServiceCount; ++i) cbService->addItem(SmtpServiceName(i));
    form->addRow(Label(this, cbService), cbService);
    cbRegion = Named<QComboBox>(this, "cbRegion");
    lblRegion = Label(this, cbRegion, "lblRegion");
    form->addRow(lblRegion, cbRegion);
    stServiceHint = Note(this, "stServiceHint");
    stServiceHint->setForegroundRole(QPalette::PlaceholderText);
    // Room for four lines is kept from the start, so the fields below stay in place when a hint of
    // up to that length replaces a shorter one.
    stServiceHint->setMinimumHeight(stServiceHint->fontMetrics().lineSpacing() * 4);
    stServiceHint->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    form->addRow(stServiceHint);
    edAccountName = Named<QLineEdit>(this, "edAccountName");
    form->addRow(Label(this, edAccountName), edAccountName);
    edHost = Named<QLineEdit>(this, "edHost");
    form->addRow(Label(this, edHost), edHost);
    edPort = Named<QLineEdit>(this, "edPort");
    // Five characters are enough for the highest port, 65535. The content stays text here and is
    // judged in accept.
    edPort->setMaxLength(5);
    edPort->setMaximumWidth(edPort->fontMetrics().horizontalAdvance(QStringLiteral("000000")) + 16);
    form->addRow(Label(this, edPort), edPort);
    auto *tls = Named<QGroupBox>(this, "rgTlsMode");
    auto *tlsRow = new QHBoxLayout(tls);
    rgTlsMode = new QButtonGroup(this);
    const char *names[] = {"rbTlsNone", "rbTlsStartTls", "rbTlsSsl"};
    for (int i = 0; i < 3; ++i) {
        auto *rb = Named<QRadioButton>(tls, names[i]);
        // The button's id is the TLS mode itself, numbered as in TSmtpSessionConfig: 0 none, 1
        // STARTTLS, 2 TLS from the first byte. Pull and Push rely on it, so the order of the names
        // must not change.
        rgTlsMode->addButton(rb, i);
        tlsRow->addWidget(rb);
    }
    rgTlsMode->button(1)->setText(QStringLiteral("STARTTLS"));
    rgTlsMode->button(2)->setText(QStringLiteral("SSL"));
    tlsRow->addStretch(1);
    form->addRow(tls);
    edUserName = Named<QLineEdit>(this, "edUserName");
    form->addRow(Label(this, edUserName), edUserName);
    edPassword = Named<QLineEdit>(this, "edPassword");
    edPassword->setEchoMode(QLineEdit::Password);
    form->addRow(Label(this, edPassword), edPassword);
    chkEnabled = Named<QCheckBox>(this, "chkEnabled");
    form->addRow(chkEnabled);
    v->addLayout(form);
    v->addStretch(1);
    v->addWidget(DialogButtons(this));
    ApplyFormTexts(this, SmtpSettingsTexts());

    // The signal activated comes from a choice by the user, not from setCurrentIndex, so Push does
    // not set it off. The box already has the new index by then: Pull stores it in FForm.Service
    // before the rule runs. Pull also has to come first to save what was typed in the other
    // fields, which Push would otherwise overwrite with older values.
    connect(cbService, &QComboBox::activated, this, guard(this, [this](int index) {
                if (FFilling) return;
                Pull();
                SmtpServiceChosen(FForm, index);
                Push();
            }));
    connect(cbRegion, &QComboBox::activated, this, guard(this, [this](int index) {
                if (FFilling) return;
                Pull();
                SmtpRegionChosen(FForm, index);
                Push();
            }));
    // textEdited is sent for typing but not for setText, so a rule that fills in other fields does
    // not start the next rule through Push.
    connect(edHost, &QLineEdit::textEdited, this, guard(this, [this] { Changed(SmtpHostChanged); }));
    connect(edUserName, &QLineEdit::textEdited, this, guard(this, [this] { Changed(SmtpUserChanged); }));
    Push();
}

// Runs one form rule between Pull and Push, so the rule sees the current input and its changes
// show at once.
void TfmSMTPSettings::Changed(void (*rule)(TSmtpForm &)) {
    if (FFilling) return;
    Pull();
    rule(FForm);
    Push();
}

void TfmSMTPSettings::Pull() {
    FForm.Service = cbService->currentIndex();
    // Without regions the index is -1, the same value Qt uses for "nothing selected", so Push can
    // hand it back to the box unchanged.
    FForm.Region = FForm.Regions.isEmpty() ? -1 : cbRegion->currentIndex();
    FForm.Name = edAccountName->text();
    FForm.Host = edHost->text();
    FForm.Port = edPort->text();
    // checkedId is -1 while no button is checked; that counts as mode 0.
    FForm.TlsMode = std::max(0, rgTlsMode->checkedId());
    FForm.User = edUserName->text();
    FForm.Password = edPassword->text();
    FForm.Enabled = chkEnabled->isChecked();
}

void TfmSMTPSettings::Push() {
    FFilling = true;
    cbService->setCurrentIndex(FForm.Service);
    // The regions can differ from one service to the next, so the list is rebuilt on each Push.
    // Clearing it loses the selection, which is why the index is set after the items are in.
    cbRegion->clear();
    cbRegion->addItems(FForm.Regions);
    cbRegion->setCurrentIndex(FForm.Region);
    cbRegion->setVisible(!FForm.Regions.isEmpty());
    lblRegion->setVisible(!FForm.Regions.isEmpty());
    stServiceHint->setText(FForm.Hint);
    // Only what changed is written, so the cursor stays where the user types.
    const auto set = [](QLineEdit *e, const QString &t) {
        if (e->text() != t) e->setText(t);
    };
    set(edAccountName, FForm.Name);
    set(edHost, FForm.Host);
    set(edPort, FForm.Port);
    set(edUserName, FForm.User);
    set(edPassword, FForm.Password);
    // A mode outside 0 to 2 has no button; the one checked before then stays checked. The group is
    // exclusive, so checking one button releases the other.
    if (QAbstractButton *b = rgTlsMode->button(FForm.TlsMode)) b->setChecked(true);
    chkEnabled->setChecked(FForm.Enabled);
    FFilling = false;
}

// Has to run before the dialog is shown. FIsNew is kept because Save and a later language change
// need it too.
void TfmSMTPSettings::Load(const TSendingAccount &account, bool isNew) {
    FIsNew = isNew;
    FForm = SmtpFormFor(account, isNew);
    setWindowTitle(SmtpSettingsTexts().Text(isNew ? "TfmSMTPSettings.SAddCaption" : "TfmSMTPSettings.SEditCaption"));
    Push();
}

// Works from FForm, not from the widgets, so it relies on the Pull that accept has done.
void TfmSMTPSettings::Save(TSendingAccount &account) const { ApplySmtpForm(FForm, account, FIsNew); }

void TfmSMTPSettings::accept() {
    // Name, port, password, TLS mode and the enabled box have no handler of their own; without
    // this Pull their last edits would be missing from both the check and Save.
    Pull();
    const TSmtpProblem problem = SmtpFormProblem(FForm);
    // With a problem the base accept is not reached, so the dialog stays open with the input
    // intact. The focus goes to the host for spHost and to the port for the other problems.
    if (problem != TSmtpProblem::spNone) {
        Prompter().Info(this, SmtpProblemText(problem));
        (problem == TSmtpProblem::spHost ? edHost : edPort)->setFocus();
        return;
    }
    QDialog::accept();
}

void TfmSMTPSettings::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) {
        guarded(this, [this] {
            // Input not yet in FForm is fetched first, as the Push at the end would replace it
            // with the older state.
            Pull();
            ApplyFormTexts(this, SmtpSettingsTexts());
            // The items are renamed in place; refilling the box would lose the selected service.
            for (int i = 0; i < kSmtpServiceCount; ++i) cbService->setItemText(i, SmtpServiceName(i));
            setWindowTitle(
                SmtpSettingsTexts().Text(FIsNew ? "TfmSMTPSettings.SAddCaption" : "TfmSMTPSettings.SEditCaption"));
            // The hint is stored in the form as finished text, so it must be made anew or Push
            // would show it in the former language.
            FForm.Hint = SmtpDialogHint(FForm.Service, FForm.Host);
            Push();
        });
    }
    QDialog::changeEvent(event);
}

bool EditSmtpAccount(TSendingAccount &account, bool isNew, QWidget *parent) {
    TfmSMTPSettings dialog(parent);
    dialog.Load(account, isNew);
    if (dialog.exec() != QDialog::Accepted) return false;
    dialog.Save(account);
    return true;
}

// ---------------------------------------------------------------- sending limits

TfmSendLimits::TfmSendLimits(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TfmSendLimits"));
    setMinimumWidth(540);
    auto *v = new QVBoxLayout(this);
    v->addWidget(Note(this, "lblIntro"));
    auto *top = new QFormLayout;
    cbPreset = Named<QComboBox>(this, "cbPreset");
    // The entries start without text; the index is what FForm.Preset and LimitsPresetChosen work
    // with.
    for (int i = 0; i < 5; ++i) cbPreset->addItem(QString());
    top->addRow(Label(this, cbPreset), cbPreset);
    v->addLayout(top);
    lblHint = Note(this, "lblHint");
    lblHint->setForegroundRole(QPalette::PlaceholderText);
    v->addWidget(lblHint);

    auto *pace = Named<QGroupBox>(this, "gbPace");
    auto *pf = new QFormLayout(pace);
    edGap = Named<QLineEdit>(pace, "edGap");
    edGap->setMaximumWidth(edGap->fontMetrics().horizontalAdvance(QStringLiteral("0000.000")) + 16);
    pf->addRow(Label(pace, edGap), edGap);
    sePerHour = Spin(pace, "sePerHour", 1000000, 10);
    pf->addRow(Label(pace, sePerHour), sePerHour);
    sePerDay = Spin(pace, "sePerDay", 10000000, 50);
    pf->addRow(Label(pace, sePerDay), sePerDay);
    auto *paceNote = Note(pace, "lblPaceNote");
    paceNote->setForegroundRole(QPalette::PlaceholderText);
    pf->addRow(paceNote);
    v->addWidget(pace);

    auto *warm = Named<QGroupBox>(this, "gbWarmup");
    auto *wf = new QFormLayout(warm);
    auto *warmNote = Note(warm, "lblWarmNote");
    warmNote->setForegroundRole(QPalette::PlaceholderText);
    wf->addRow(warmNote);
    chkWarmup = Named<QCheckBox>(warm, "chkWarmup");
    wf->addRow(chkWarmup);
    dtpWarmStart = Named<QDateEdit>(warm, "dtpWarmStart");
    dtpWarmStart->setCalendarPopup(true);
    wf->addRow(Label(warm, dtpWarmStart), dtpWarmStart);
    seWarmFirst = Spin(warm, "seWarmFirst", 1000000, 10);
    wf->addRow(Label(warm, seWarmFirst), seWarmFirst);
    seWarmGrowth = Spin(warm, "seWarmGrowth", 300, 5);
    wf->addRow(Label(warm, seWarmGrowth), seWarmGrowth);
    lblWarmPlan = Note(warm, "lblWarmPlan");
    lblWarmPlan->setMinimumHeight(lblWarmPlan->fontMetrics().lineSpacing() * 2);
    wf->addRow(lblWarmPlan);
    v->addWidget(warm);
    v->addStretch(1);
    v->addWidget(DialogButtons(this));
    ApplyFormTexts(this, SendLimitsTexts());

    connect(cbPreset, &QComboBox::activated, this, guard(this, [this](int entry) {
                if (FLoading) return;
                Pull();
                LimitsPresetChosen(FForm, entry);
                Push();
            }));
    // Shared by the gap and the two limits. The Push at the end shows what LimitsEdited made of
    // the form, such as another preset.
    const auto edited = [this] {
        if (FLoading) return;
        Pull();
        LimitsEdited(FForm);
        Push();
    };
    connect(edGap, &QLineEdit::textEdited, this, guard(this, edited));
    connect(sePerHour, &QSpinBox::valueChanged, this, guard(this, edited));
    connect(sePerDay, &QSpinBox::valueChanged, this, guard(this, edited));
    // The warm-up fields have no rule that changes other fields, so it is enough to read them and
    // renew the plan; no Push is needed.
    const auto warmChanged = [this] {
        if (FLoading) return;
        Pull();
        UpdatePlan();
    };
    connect(chkWarmup, &QCheckBox::toggled, this, guard(this, warmChanged));
    connect(dtpWarmStart, &QDateEdit::dateChanged, this, guard(this, warmChanged));
    connect(seWarmFirst, &QSpinBox::valueChanged, this, guard(this, warmChanged));
    connect(seWarmGrowth, &QSpinBox::valueChanged, this, guard(this, warmChanged));
    // Gives the fields a consistent state from default limits until Load brings those of the
    // account.
    FForm = LimitsFormFor(TSendLimits{}, QDate::currentDate());
    Push();
}

void TfmSendLimits::Pull() {
    FForm.Preset = cbPreset->currentIndex();
    FForm.Gap = edGap->text();
    FForm.PerHour = sePerHour->value();
    FForm.PerDay = sePerDay->value();
    FForm.Warmup = chkWarmup->isChecked();
    FForm.WarmStart = dtpWarmStart->date();
    FForm.WarmFirst = seWarmFirst->value();
    FForm.WarmGrowth = seWarmGrowth->value();
}

void TfmSendLimits::Push() {
    // QSpinBox, QDateEdit and QCheckBox send their change signals for changes made by code too.
    // Without the flag, a Push of 200 per hour and 1000 per day over 100 and 500 would go wrong:
    // setting 200 would call Pull, which would read the old 500 back into FForm before the 1000
    // was written.
    FLoading = true;
    cbPreset->setCurrentIndex(FForm.Preset);
    // Writing the same text again would move the cursor to the end while the user types in the
    // middle.
    if (edGap->text() != FForm.Gap) edGap->setText(FForm.Gap);
    sePerHour->setValue(FForm.PerHour);
    sePerDay->setValue(FForm.PerDay);
    chkWarmup->setChecked(FForm.Warmup);
    dtpWarmStart->setDate(FForm.WarmStart);
    seWarmFirst->setValue(FForm.WarmFirst);
    seWarmGrowth->setValue(FForm.WarmGrowth);
    FLoading = false;
    // The handlers returned early while the flag was set, so the plan has to be renewed here.
    UpdatePlan();
}

// Reads FForm, not the widgets, so a Pull or a filled form must come before it. With the warm-up
// off the three fields are greyed but keep their values.
void TfmSendLimits::UpdatePlan() {
    for (QWidget *w : std::initializer_list<QWidget *>{dtpWarmStart, seWarmFirst, seWarmGrowth}) {
        w->setEnabled(FForm.Warmup);
        // The labels of these fields are not kept as members; each is recognised by its buddy.
        for (QLabel *l : findChildren<QLabel *>())
            if (l->buddy() == w) l->setEnabled(FForm.Warmup);
    }
    lblWarmPlan->setText(WarmPlanText(FForm, QDate::currentDate()));
}

// Needs FAccountName, FSmtp and FHost, so Load sets them first. For an account that is not SMTP
// the hint is left as it stands.
void TfmSendLimits::FillTexts() {
    setWindowTitle(SendLimitsTexts().Text("TfmSendLimits.SCaption").arg(FAccountName));
    if (FSmtp) lblHint->setText(SmtpLimitsHint(FHost));
}

void TfmSendLimits::Load(const TSendingAccount &account) {
    FAccountName = account.AccountName;
    FHost = account.ServerHost;
    // Blanks around the provider and its case do not matter: " SMTP " counts as smtp.
    FSmtp = account.Provider.trimmed().compare(QLatin1String("smtp"), Qt::CaseInsensitive) == 0;
    FillTexts();
    FForm = LimitsFormFor(account.Limits, QDate::currentDate());
    Push();
}

// Gives the state of the last Pull, which after an accepted dialog is the one that passed the
// check.
TSendLimits TfmSendLimits::Limits() const {
    TSendLimits limits;
    LimitsFromForm(FForm, limits);
    return limits;
}

void TfmSendLimits::accept() {
    Pull();
    bool gapField = false;
    // An empty text means no problem. gapField tells whether the gap is at fault; otherwise the
    // focus stays where it is.
    const QString problem = LimitsProblem(FForm, gapField);
    if (!problem.isEmpty()) {
        Prompter().Info(this, problem);
        if (gapField) edGap->setFocus();
        return;
    }
    QDialog::accept();
}

void TfmSendLimits::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) {
        guarded(this, [this] {
            Pull();
            ApplyFormTexts(this, SendLimitsTexts());
            // Comes after ApplyFormTexts so that the title with the account name and the SMTP hint
            // have the last word. The Push that follows also renews the plan text, through
            // UpdatePlan.
            FillTexts();
            Push();
        });
    }
    QDialog::changeEvent(event);
}

bool EditSendLimits(TSendingAccount &account, QWidget *parent) {
    TfmSendLimits dialog(parent);
    dialog.Load(account);
    if (dialog.exec() != QDialog::Accepted) return false;
    account.Limits = dialog.Limits();
    return true;
}

// ---------------------------------------------------------------- account kind

TfmAccountKind::TfmAccountKind(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TfmAccountKind"));
    setMinimumWidth(480);
    auto *v = new QVBoxLayout(this);
    FSteps = new QStackedWidget(this);
    auto *pnlKind = Named<QWidget>(FSteps, "pnlKind");
    auto *kv = new QVBoxLayout(pnlKind);
    kv->setContentsMargins(0, 0, 0, 0);
    auto *rgKind = Named<QGroupBox>(pnlKind, "rgKind");
    auto *rv = new QVBoxLayout(rgKind);
    rbSmtp = Named<QRadioButton>(rgKind, "rbSmtp");
    rbApi = Named<QRadioButton>(rgKind, "rbApi");
    rv->addWidget(rbSmtp);
    rv->addWidget(rbApi);
    kv->addWidget(rgKind);
    kv->addWidget(Note(pnlKind, "stKindNote"));
    kv->addStretch(1);
    auto *pnlApi = Named<QWidget>(FSteps, "pnlApi");
    auto *av = new QVBoxLayout(pnlApi);
    av->setContentsMargins(0, 0, 0, 0);
    lbProviders = Named<QListWidget>(pnlApi, "lbProviders");
    av->addWidget(Label(pnlApi, lbProviders, "lblApi"));
    av->addWidget(lbProviders, 1);
    av->addWidget(Note(pnlApi, "stApiNote"));
    // The order of adding sets the page numbers that ShowStep and Next use: 0 for the kind, 1 for
    // the list of providers.
    FSteps->addWidget(pnlKind);
    FSteps->addWidget(pnlApi);
    v->addWidget(FSteps, 1);

    auto *buttons = new QDialogButtonBox(this);
    btBack = Named<QPushButton>(this, "btBack");
    btNext = Named<QPushButton>(this, "btNext");
    auto *btCancel = Named<QPushButton>(this, "btCancel");
    // Back and Next have the action role, so the button box does not treat them as an answer to
    // the dialog; Next decides itself when to accept.
    buttons->addButton(btBack, QDialogButtonBox::ActionRole);
    buttons->addButton(btNext, QDialogButtonBox::ActionRole);
    buttons->addButton(btCancel, QDialogButtonBox::RejectRole);
    btNext->setDefault(true);
    btNext->setAutoDefault(true);
    v->addWidget(buttons);
    connect(btBack, &QPushButton::clicked, this, guard(this, [this] { ShowStep(0); }));
    connect(btNext, &QPushButton::clicked, this, guard(this, [this] { Next(); }));
    connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(lbProviders, &QListWidget::itemDoubleClicked, this, guard(this, [this] { Next(); }));

    // Row i of the list and FCodes[i] belong to the same provider. Next and changeEvent depend on
    // this, so the list must not be sorted or filtered by itself.
    for (TMailProviderClass p : AccountKindProviders()) {
        lbProviders->addItem(p->DisplayName());
        FCodes << p->Code();
    }
    rbSmtp->setChecked(true);
    // Without providers the API choice is disabled and SMTP stays checked, so Next does not lead
    // to an empty list.
    rbApi->setEnabled(!FCodes.isEmpty());
    ApplyFormTexts(this, AccountKindTexts());
    ShowStep(0);
}

int TfmAccountKind::Step() const { return FSteps->currentIndex(); }

// A step other than 1 shows the first page.
void TfmAccountKind::ShowStep(int step) {
    FSteps->setCurrentIndex(step == 1 ? 1 : 0);
    btBack->setEnabled(step == 1);
    if (step == 1) {
        // The first row is selected only when there is no selection yet, so a provider picked
        // earlier survives going back and forth.
        if (lbProviders->currentRow() < 0 && lbProviders->count() > 0) lbProviders->setCurrentRow(0);
        lbProviders->setFocus();
    } else {
        (rbSmtp->isChecked() ? rbSmtp : rbApi)->setFocus();
    }
}

// On the first page SMTP ends the dialog at once, while API leads on to the list. On the second
// page the selected row gives the code. FChosen is set before accept, so it is ready when exec
// returns.
void TfmAccountKind::Next() {
    if (Step() == 0) {
        if (rbSmtp->isChecked()) {
            FChosen = QStringLiteral("smtp");
            accept();
        } else {
            ShowStep(1);
        }
        return;
    }
    const int row = lbProviders->currentRow();
    // Without a selected row, currentRow is -1 and the dialog simply stays open.
    if (row < 0 || row >= FCodes.size()) return;
    FChosen = FCodes[row];
    accept();
}

void TfmAccountKind::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) {
        guarded(this, [this] {
            ApplyFormTexts(this, AccountKindTexts());
            // The codes do not depend on the language and lead back to each provider for its new
            // name. A code that finds no provider keeps the name it had.
            for (int i = 0; i < FCodes.size(); ++i)
                if (TMailProviderClass p = FindProvider(FCodes[i])) lbProviders->item(i)->setText(p->DisplayName());
        });
    }
    QDialog::changeEvent(event);
}

// Returns an empty string on cancel, else "smtp" or the code of the chosen provider. "smtp" is
// also the key under which RegisterAccountEditors enters the SMTP editor.
QString AskAccountKind(QWidget *parent) {
    TfmAccountKind dialog(parent);
    return dialog.exec() == QDialog::Accepted ? dialog.Chosen() : QString();
}

// ---------------------------------------------------------------- API account

TfmApiAccount::TfmApiAccount(TApiService service, QWidget *parent) : QDialog(parent), FService(service) {
    setObjectName(QStringLiteral("TfmApiAccount"));
    setMinimumWidth(460);
    auto *v = new QVBoxLayout(this);
    stHint = Note(this, "stHint");
    stHint->setForegroundRole(QPalette::PlaceholderText);
    v->addWidget(stHint);
    v->addSpacing(8);
    edAccountName = Named<QLineEdit>(this, "edAccountName");
    v->addWidget(Label(this, edAccountName));
    v->addWidget(edAccountName);
    edApiKey = Named<QLineEdit>(this, "edApiKey");
    edApiKey->setEchoMode(QLineEdit::Password);
    lblApiKey = Label(this, edApiKey, "lblApiKey");
    v->addWidget(lblApiKey);
    v->addWidget(edApiKey);
    edDomain = Named<QLineEdit>(this, "edDomain");
    lblDomain = Label(this, edDomain, "lblDomain");
    v->addWidget(lblDomain);
    v->addWidget(edDomain);
    rgRegion = Named<QGroupBox>(this, "rgRegion");
    auto *rr = new QHBoxLayout(rgRegion);
    rbUs = Named<QRadioButton>(rgRegion, "rbUs");
    rbEu = Named<QRadioButton>(rgRegion, "rbEu");
    rbUs->setText(QStringLiteral("US"));
    rbEu->setText(QStringLiteral("EU"));
    rbUs->setChecked(true);
    rr->addWidget(rbUs);
    rr->addWidget(rbEu);
    rr->addStretch(1);
    v->addWidget(rgRegion);
    chkEnabled = Named<QCheckBox>(this, "chkEnabled");
    chkEnabled->setChecked(true);
    v->addWidget(chkEnabled);
    v->addStretch(1);
    v->addWidget(DialogButtons(this));
    // SendGrid shows the region without the domain field, Mailgun shows both, and Postmark shows
    // the domain field without the region. Hidden fields still exist, and Form reads them as well.
    const bool domain = service != TApiService::asSendGrid;
    lblDomain->setVisible(domain);
    edDomain->setVisible(domain);
    rgRegion->setVisible(service != TApiService::asPostmark);
    ApplyFormTexts(this, ApiAccountTexts());
    // Must follow ApplyFormTexts, as it replaces two labels for Postmark. FIsNew is not known yet;
    // Load calls it again for the right title.
    FillTexts();
}

void TfmApiAccount::FillTexts() {
    const TFormTextTable &t = ApiAccountTexts();
    setWindowTitle(t.Text(FIsNew ? "TfmApiAccount.SAddCaption" : "TfmApiAccount.SEditCaption")
                       .arg(ApiServiceName(FService)));
    stHint->setText(ApiServiceHint(FService));
    // Postmark uses the same two fields for other things: the key field takes the server token and
    // the domain field the stream id. TApiForm::Domain therefore holds a stream id for this
    // service.
    if (FService == TApiService::asPostmark) {
        lblApiKey->setText(t.Text("TfmApiAccount.SServerToken"));
        lblDomain->setText(t.Text("TfmApiAccount.SStreamId"));
    }
}

void TfmApiAccount::Load(const TSendingAccount &account, bool isNew) {
    FIsNew = isNew;
    const TApiForm form = ApiFormFor(account, isNew, FService);
    edAccountName->setText(form.Name);
    edApiKey->setText(form.Key);
    edDomain->setText(form.Domain);
    (form.Eu ? rbEu : rbUs)->setChecked(true);
    chkEnabled->setChecked(form.Enabled);
    FillTexts();
}

// Collects the input afresh on each call, so accept and Save both see what the widgets hold at
// that moment.
TApiForm TfmApiAccount::Form() const {
    TApiForm form;
    form.Name = edAccountName->text();
    form.Key = edApiKey->text();
    form.Domain = edDomain->text();
    form.Eu = rbEu->isChecked();
    form.Enabled = chkEnabled->isChecked();
    return form;
}

void TfmApiAccount::Save(TSendingAccount &account) const { ApplyApiForm(Form(), FService, account); }

void TfmApiAccount::accept() {
    const TApiProblem problem = ApiFormProblem(Form(), FService);
    // The focus goes to the key field for apKey and to the domain field for the other problems.
    if (problem != TApiProblem::apNone) {
        Prompter().Info(this, ApiProblemText(problem));
        (problem == TApiProblem::apKey ? edApiKey : edDomain)->setFocus();
        return;
    }
    QDialog::accept();
}

void TfmApiAccount::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) {
        // Unlike in the other two settings dialogs, no Pull and Push are needed: the input lives
        // in the widgets, and FillTexts writes just the title, the hint and labels.
        guarded(this, [this] {
            ApplyFormTexts(this, ApiAccountTexts());
            FillTexts();
        });
    }
    QDialog::changeEvent(event);
}

// Returns true only after the user accepted and the input was written to the account.
bool EditApiAccount(TSendingAccount &account, bool isNew, TApiService service, QWidget *parent) {
    TfmApiAccount dialog(service, parent);
    dialog.Load(account, isNew);
    if (dialog.exec() != QDialog::Accepted) return false;
    dialog.Save(account);
    return true;
}

} // namespace qvnt
