/*
 * Builds the dialog that creates or edits one campaign, and moves its values between a TCampaign
 * record, a TCampaignForm and the widgets. PrepareNew or PrepareEdit comes first: it sets
 * FCampaignID and the remembered schedule, then ShowForm fills the widgets. While the user edits,
 * widget signals run ScheduleChanged, which greys out what does not apply and rewrites the
 * next-run line from ReadForm. OkClicked reads the form once more, checks it, and inserts or
 * updates depending on whether FCampaignID is zero. FFilling keeps ScheduleChanged quiet while
 * ShowForm sets the widgets one after another.
 */
#include "campaigns/CampaignDialog.h"

#include "campaigns/AiDialogs.h"
#include "platform/Clock.h"
#include "store/SendingAccounts.h"
#include "store/Settings.h"
#include "ui/DialogButtons.h"
#include "ui/Guarded.h"
#include "ui/Prompter.h"
#include "ui/WindowSize.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace qvnt {

namespace {

// The middle part of a control's key is its object name, as in btSuggest. Entries such as
// SNewCaption belong to no control and are fetched through T. The day names are one entry split at
// the line breaks, Sunday first; a name's position there is also its row in clbDOW and its index
// in the form's Days, so a translation must keep the order and all seven names.
constexpr TFormText kTexts[] = {
    {"TfmCampaignDetail.Caption", "Campaign details"},
    {"TfmCampaignDetail.EditLabel_edName", "Campaign name"},
    {"TfmCampaignDetail.EditLabel_edSubject", "Subject"},
    {"TfmCampaignDetail.btSuggest.Caption", "Suggest..."},
    {"TfmCampaignDetail.btSuggest.Hint",
     "The AI reads the email template and suggests subjects and preview text (1 credit)"},
    {"TfmCampaignDetail.EditLabel_edPreheader", "Preview text"},
    {"TfmCampaignDetail.edPreheader.Hint",
     "Shown after the subject in the inbox list. Left empty, the inbox shows the first words of the message instead."},
    {"TfmCampaignDetail.Label5.Caption", "Email template"},
    {"TfmCampaignDetail.cbActive.Caption", "Active"},
    {"TfmCampaignDetail.cbTrack.Caption", "Track opens and clicks"},
    {"TfmCampaignDetail.cbTrack.Hint",
     "Counts who opens the message and which links they click. Opens are an estimate; clicks are firmer."},
    {"TfmCampaignDetail.grpSchedule.Title", "Schedule"},
    {"TfmCampaignDetail.rbSchedOff.Caption", "Not scheduled: it goes out only when you click Send Campaign"},
    {"TfmCampaignDetail.rbSchedOnce.Caption", "Once, on"},
    {"TfmCampaignDetail.lblOnceAt.Caption", "at"},
    {"TfmCampaignDetail.rbSchedRepeat.Caption", "Repeat, on"},
    {"TfmCampaignDetail.clbDOW.Items", "Sun\nMon\nTue\nWed\nThu\nFri\nSat"},
    {"TfmCampaignDetail.lblRepeatAt.Caption", "at"},
    {"TfmCampaignDetail.lblFrom.Caption", "from"},
    {"TfmCampaignDetail.cbHasEnd.Caption", "until"},
    {"TfmCampaignDetail.lblAudience.Caption", "Each run goes to:"},
    {"TfmCampaignDetail.rbAudNew.Caption", "Only people it has not reached yet (new contacts)"},
    {"TfmCampaignDetail.rbAudAll.Caption", "Everyone on its lists, every time"},
    {"TfmCampaignDetail.Label1.Caption", "Contact lists"},
    {"TfmCampaignDetail.btOK.Caption", "OK"},
    {"TfmCampaignDetail.btCancel.Caption", "Cancel"},
    {"TfmCampaignDetail.SNewCaption", "New campaign"},
    {"TfmCampaignDetail.SEditCaption", "Edit campaign"},
    {"TfmCampaignDetail.SNotFound", "Campaign not found."},
};
constexpr TFormTextTable kTable{"TfmCampaignDetail", kTexts};

QString T(const char *key) { return kTable.Text(key); }

// Returns the widget with its own type, so that it can be created, named and assigned to a member
// in one expression. The names matter beyond debugging: they match the keys in kTexts, and
// btCancel is looked up by its name.
template <class W>
W *Named(W *w, const char *name) {
    w->setObjectName(QLatin1String(name));
    return w;
}

} // namespace

const TFormTextTable &CampaignDetailTexts() { return kTable; }

TfmCampaignDetail::TfmCampaignDetail(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TfmCampaignDetail"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    edName = Named(new QLineEdit(this), "edName");
    edSubject = Named(new QLineEdit(this), "edSubject");
    btSuggest = Named(new QPushButton(this), "btSuggest");
    edPreheader = Named(new QLineEdit(this), "edPreheader");
    cbTemplate = Named(new QComboBox(this), "cbTemplate");
    // The width comes from the 20 characters set below and not from the longest template name, so
    // one long name cannot stretch the whole dialog.
    cbTemplate->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    cbTemplate->setMinimumContentsLength(20);
    cbActive = Named(new QCheckBox(this), "cbActive");
    cbTrack = Named(new QCheckBox(this), "cbTrack");

    auto *left = new QFormLayout;
    // The buddy lets a shortcut letter in the label's text move the focus to the field beside it.
    auto label = [this](const char *name, QWidget *buddy) {
        auto *l = Named(new QLabel(this), name);
        l->setBuddy(buddy);
        return l;
    };
    left->addRow(label("lblName", edName), edName);
    auto *subjectRow = new QHBoxLayout;
    subjectRow->addWidget(edSubject, 1);
    subjectRow->addWidget(btSuggest);
    left->addRow(label("lblSubject", edSubject), subjectRow);
    left->addRow(label("lblPreheader", edPreheader), edPreheader);
    left->addRow(label("Label5", cbTemplate), cbTemplate);
    auto *checks = new QHBoxLayout;
    checks->addWidget(cbActive);
    checks->addWidget(cbTrack);
    checks->addStretch(1);
    // The empty label keeps the two check boxes in line with the fields above instead of letting
    // them span both columns.
    left->addRow(QString(), checks);

    auto *grpSchedule = Named(new QGroupBox(this), "grpSchedule");
    rbSchedOff = Named(new QRadioButton(grpSchedule), "rbSchedOff");
    rbSchedOnce = Named(new QRadioButton(grpSchedule), "rbSchedOnce");
    rbSchedRepeat = Named(new QRadioButton(grpSchedule), "rbSchedRepeat");
    dpOnceDate = Named(new QDateEdit(grpSchedule), "dpOnceDate");
    dpOnceDate->setCalendarPopup(true);
    lblOnceAt = Named(new QLabel(grpSchedule), "lblOnceAt");
    dtOnceTime = Named(new QTimeEdit(grpSchedule), "dtOnceTime");
    dtOnceTime->setDisplayFormat(QStringLiteral("HH:mm"));
    clbDOW = Named(new QListWidget(grpSchedule), "clbDOW");
    clbDOW->setFlow(QListView::LeftToRight);
    // One row where the days fit, a second where a longer language needs it;
    // never a scroll bar that hides Saturday.
    clbDOW->setWrapping(true);
    // Lays the days out again whenever the width changes; without it the rows would stay as first
    // arranged.
    clbDOW->setResizeMode(QListView::Adjust);
    clbDOW->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    clbDOW->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Room for two rows of days, each the font's height plus 8, and 6 more for the frame. With a
    // font 16 pixels high that is (16 + 8) * 2 + 6 = 54.
    clbDOW->setFixedHeight((clbDOW->fontMetrics().height() + 8) * 2 + 6);
    lblRepeatAt = Named(new QLabel(grpSchedule), "lblRepeatAt");
    dtRepeatTime = Named(new QTimeEdit(grpSchedule), "dtRepeatTime");
    dtRepeatTime->setDisplayFormat(QStringLiteral("HH:mm"));
    lblFrom = Named(new QLabel(grpSchedule), "lblFrom");
    dpStart = Named(new QDateEdit(grpSchedule), "dpStart");
    dpStart->setCalendarPopup(true);
    cbHasEnd = Named(new QCheckBox(grpSchedule), "cbHasEnd");
    dpEnd = Named(new QDateEdit(grpSchedule), "dpEnd");
    dpEnd->setCalendarPopup(true);
    pnlAudience = Named(new QWidget(grpSchedule), "pnlAudience");
    lblAudience = Named(new QLabel(pnlAudience), "lblAudience");
    rbAudNew = Named(new QRadioButton(pnlAudience), "rbAudNew");
    rbAudAll = Named(new QRadioButton(pnlAudience), "rbAudAll");
    lblNextRun = Named(new QLabel(grpSchedule), "lblNextRun");
    lblNextRun->setWordWrap(true);
    auto *kinds = new QButtonGroup(this);
    kinds->addButton(rbSchedOff);
    kinds->addButton(rbSchedOnce);
    kinds->addButton(rbSchedRepeat);
    auto *audience = new QButtonGroup(this);
    audience->setExclusive(false); // "neither" is a state of its own
    audience->addButton(rbAudNew);
    audience->addButton(rbAudAll);
    // Radio buttons under one parent exclude each other by default, and such a set cannot go back
    // to none checked. ShowForm has to be able to leave both off.
    rbAudNew->setAutoExclusive(false);
    rbAudAll->setAutoExclusive(false);
    // Does by hand what an exclusive group would do, but only for clicks: buttonClicked is not
    // emitted by setChecked, so ShowForm can still leave both off. Clicking a button that is
    // already on first toggles it off, and the second line puts it back; a user can therefore swap
    // the two answers but not return to neither.
    connect(audience, &QButtonGroup::buttonClicked, this, guard(this, [this](QAbstractButton *b) {
                (b == rbAudNew ? rbAudAll : rbAudNew)->setChecked(false);
                b->setChecked(true);
            }));

    auto *sg = new QGridLayout(grpSchedule);
    sg->addWidget(rbSchedOff, 0, 0, 1, 5);
    sg->addWidget(rbSchedOnce, 1, 0);
    sg->addWidget(dpOnceDate, 1, 1);
    sg->addWidget(lblOnceAt, 1, 2);
    sg->addWidget(dtOnceTime, 1, 3);
    sg->addWidget(rbSchedRepeat, 2, 0);
    sg->addWidget(clbDOW, 2, 1, 1, 4);
    sg->addWidget(lblRepeatAt, 3, 0, Qt::AlignRight);
    sg->addWidget(dtRepeatTime, 3, 1);
    sg->addWidget(lblFrom, 3, 2);
    sg->addWidget(dpStart, 3, 3);
    sg->addWidget(cbHasEnd, 4, 2);
    sg->addWidget(dpEnd, 4, 3);
    auto *av = new QVBoxLayout(pnlAudience);
    av->setContentsMargins(0, 0, 0, 0);
    av->addWidget(lblAudience);
    av->addWidget(rbAudNew);
    av->addWidget(rbAudAll);
    sg->addWidget(pnlAudience, 5, 0, 1, 5);
    sg->addWidget(lblNextRun, 6, 0, 1, 5);
    sg->setColumnStretch(4, 1);

    clbContactLists = Named(new QListWidget(this), "clbContactLists");
    clbContactLists->setMinimumWidth(270); // "Newsletter sign-ups  [1250 contacts]" whole
    auto *lists = new QVBoxLayout;
    lists->addWidget(label("Label1", clbContactLists));
    lists->addWidget(clbContactLists, 1);

    auto *top = new QHBoxLayout;
    auto *lv = new QVBoxLayout;
    lv->addLayout(left);
    lv->addWidget(grpSchedule, 1);
    top->addLayout(lv, 3);
    top->addLayout(lists, 2);

    QDialogButtonBox *buttons = DialogButtons(this, [this] { OkClicked(); });
    btOK = DialogOkButton(buttons);
    btCancel = buttons->findChild<QPushButton *>(QStringLiteral("btCancel"));
    auto *v = new QVBoxLayout(this);
    v->addLayout(top, 1);
    v->addWidget(buttons);

    // toggled also fires when code changes a button, which is why ShowForm needs FFilling. Going
    // from one schedule kind to another emits it twice, once for each button; ScheduleChanged
    // works everything out afresh from the widgets, so the second run simply settles the result.
    for (QAbstractButton *b : std::initializer_list<QAbstractButton *>{rbSchedOff, rbSchedOnce, rbSchedRepeat, cbActive,
                                                                     cbHasEnd, rbAudNew, rbAudAll})
        connect(b, &QAbstractButton::toggled, this, guard(this, [this] { ScheduleChanged(); }));
    // The date boxes write dates as the regional settings do, like every
    // page and report, with the whole year.
    for (QDateEdit *d : {dpOnceDate, dpStart, dpEnd}) d->setDisplayFormat(DateBoxFormat(d->locale()));
    for (QDateEdit *d : {dpOnceDate, dpStart, dpEnd})
        connect(d, &QDateEdit::dateChanged, this, guard(this, [this] { ScheduleChanged(); }));
    for (QTimeEdit *t : {dtOnceTime, dtRepeatTime})
        connect(t, &QTimeEdit::timeChanged, this, guard(this, [this] { ScheduleChanged(); }));
    // itemChanged reports new texts and flags as well as ticks, so adding the days below and
    // renaming them in changeEvent end up in ScheduleChanged too.
    connect(clbDOW, &QListWidget::itemChanged, this, guard(this, [this] { ScheduleChanged(); }));
    // With no template chosen the index is -1 and value() gives an empty path. When
    // SuggestSubjects returns false both fields stay as they are; when it returns true, an empty
    // answer leaves its own field alone, so a user may take a subject and keep the old preview
    // text.
    connect(btSuggest, &QPushButton::clicked, this, guard(this, [this] {
                QString subject, preview;
                if (!SuggestSubjects(this, FTemplatePaths.value(cbTemplate->currentIndex()), edSubject->text(),
                                     edPreheader->text(), subject, preview))
                    return;
                if (!subject.isEmpty()) edSubject->setText(subject);
                if (!preview.isEmpty()) edPreheader->setText(preview);
            }));

    ApplyFormTexts(this, kTable);
    // The rows are made without text, which changeEvent fills in. They can be ticked but not
    // selected, so a click leaves no highlighted day. Seven rows must exist before ReadForm runs,
    // since it reads them by index.
    for (int i = 0; i < 7; ++i) {
        auto *item = new QListWidgetItem(clbDOW);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    // A null event means "set the texts now": it passes both checks at the top of changeEvent and
    // so shares the code of a language switch.
    changeEvent(nullptr);
    QWidget *const order[] = {edName, edSubject, btSuggest, edPreheader, cbTemplate, cbActive, cbTrack, rbSchedOff, rbSchedOnce,
                 dpOnceDate, dtOnceTime, rbSchedRepeat, clbDOW, dtRepeatTime, dpStart, cbHasEnd, dpEnd, rbAudNew,
                 rbAudAll, clbContactLists, btOK, btCancel};
    // Starts at 1 because each step links a widget to the one before it.
    for (size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);
    RememberDialogSize(this, QStringLiteral("CampaignDetail"), QSize(800, 540));
}

// Handles a language switch, and the constructor's call with no event. Other event types get only
// the base class's handling, so one that arrives while the constructor is still creating widgets
// does not touch members that are not set yet.
void TfmCampaignDetail::changeEvent(QEvent *event) {
    if (event) QDialog::changeEvent(event);
    if (event && event->type() != QEvent::LanguageChange) return;
    guarded(this, [&] {
        // Read before the texts are applied, to know whether the window already had a title. The
        // New or Edit title is set afterwards so that it has the last word over the table's
        // general caption.
        const QString caption = windowTitle();
        ApplyFormTexts(this, kTable);
        const QStringList days = T("TfmCampaignDetail.clbDOW.Items").split(u'\n');
        // value() gives an empty text, not an invalid access, if a translation has fewer than
        // seven names.
        for (int i = 0; i < clbDOW->count(); ++i) clbDOW->item(i)->setText(days.value(i));
        if (FCampaignID != 0 || !caption.isEmpty())
            setWindowTitle(FCampaignID ? T("TfmCampaignDetail.SEditCaption") : T("TfmCampaignDetail.SNewCaption"));
        ScheduleChanged();
    });
}

// An ID of 0 makes OkClicked insert instead of update. The remembered schedule and last due time
// are cleared as well, so that nothing from a campaign edited earlier in the same dialog reaches
// the new one.
void TfmCampaignDetail::PrepareNew() {
    FCampaignID = 0;
    FLoadedSchedule = {};
    FLoadedLastDue = {};
    ShowForm(NewCampaignForm(ClockNowLocal().date()));
    setWindowTitle(T("TfmCampaignDetail.SNewCaption"));
}

// The campaign is loaded before any member changes, so a false return leaves the dialog as it was.
// The stored schedule and last due time have no widgets of their own; they are kept here for
// CampaignFromForm, which gets them beside the edited form on saving.
bool TfmCampaignDetail::PrepareEdit(int campaignId) {
    TCampaign c;
    if (!GetCampaign(campaignId, c)) return false;
    FCampaignID = campaignId;
    FLoadedSchedule = c.Schedule();
    FLoadedLastDue = c.ScheduleLastDue;
    ShowForm(CampaignFormFrom(c, ClockNowLocal().date()));
    setWindowTitle(T("TfmCampaignDetail.SEditCaption"));
    return true;
}

bool TfmCampaignDetail::ExecNew() {
    PrepareNew();
    return exec() == QDialog::Accepted;
}

// The message is shown over the parent window, because the dialog itself has not been opened at
// that point.
bool TfmCampaignDetail::ExecEdit(int campaignId) {
    if (!PrepareEdit(campaignId)) {
        Prompter().Info(parentWidget(), T("TfmCampaignDetail.SNotFound"));
        return false;
    }
    return exec() == QDialog::Accepted;
}

// Every setter below may emit a signal whose handler would read a half-filled form. FFilling holds
// those back, and the single ScheduleChanged at the end does the work once the values agree.
void TfmCampaignDetail::ShowForm(const TCampaignForm &f) {
    FFilling = true;
    edName->setText(f.Name);
    edSubject->setText(f.Subject);
    edPreheader->setText(f.Preheader);
    FillTemplateChoices(f.TemplatePath);
    cbActive->setChecked(f.Active);
    cbTrack->setChecked(f.Track);
    (f.Kind == TScheduleKind::skOnce ? rbSchedOnce : f.Kind == TScheduleKind::skRepeat ? rbSchedRepeat : rbSchedOff)
        ->setChecked(true);
    dpOnceDate->setDate(f.OnceDate);
    dtOnceTime->setTime(f.OnceTime);
    dtRepeatTime->setTime(f.RepeatTime);
    dpStart->setDate(f.Start);
    cbHasEnd->setChecked(f.HasEnd);
    dpEnd->setDate(f.End);
    // Days missing from a shorter or empty list count as not ticked.
    for (int i = 0; i < 7; ++i) clbDOW->item(i)->setCheckState(f.Days.value(i) ? Qt::Checked : Qt::Unchecked);
    // Set one by one because neither may apply: for saUnset both end up off, and ReadForm turns
    // that back into saUnset.
    rbAudNew->setChecked(f.Audience == TScheduleAudience::saNew);
    rbAudAll->setChecked(f.Audience == TScheduleAudience::saAll);
    FillListChoices(f.ListRefs);
    FFilling = false;
    ScheduleChanged();
}

// FTemplatePaths runs parallel to the combo box, row for row, so the two must be cleared and
// filled together. Paths are compared without regard to case. If the campaign's file is not among
// the choices, the index stays -1, nothing is shown as chosen, and ReadForm returns an empty path.
void TfmCampaignDetail::FillTemplateChoices(const QString &file) {
    cbTemplate->clear();
    FTemplatePaths.clear();
    for (const TTemplateChoice &t : TemplateChoices(TemplatesFolder())) {
        cbTemplate->addItem(t.Name);
        FTemplatePaths << t.Path;
    }
    int chosen = -1;
    for (int i = 0; i < FTemplatePaths.size(); ++i)
        if (FTemplatePaths[i].compare(file, Qt::CaseInsensitive) == 0) chosen = i;
    cbTemplate->setCurrentIndex(chosen);
}

// FListIDs holds the reference for each row, in the same order as the list. A ticked reference
// that ListChoices does not offer gets no row, so it is also absent from what ReadForm returns.
void TfmCampaignDetail::FillListChoices(const QStringList &ticked) {
    clbContactLists->clear();
    FListIDs.clear();
    for (const TListChoice &c : ListChoices()) {
        auto *item = new QListWidgetItem(c.Text, clbContactLists);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
        item->setCheckState(ticked.contains(c.Ref) ? Qt::Checked : Qt::Unchecked);
        FListIDs << c.Ref;
    }
}

// Reads the widgets as they stand, without checking them; OkClicked leaves that to
// CampaignFormError. Disabled fields are read too, so with Kind skOff the form still carries the
// dates and days last shown, and Kind tells which of them count.
TCampaignForm TfmCampaignDetail::ReadForm() const {
    TCampaignForm f;
    f.Name = edName->text();
    f.Subject = edSubject->text();
    f.Preheader = edPreheader->text();
    f.TemplatePath = FTemplatePaths.value(cbTemplate->currentIndex());
    f.Active = cbActive->isChecked();
    f.Track = cbTrack->isChecked();
    f.Kind = rbSchedOnce->isChecked()     ? TScheduleKind::skOnce
             : rbSchedRepeat->isChecked() ? TScheduleKind::skRepeat
                                          : TScheduleKind::skOff;
    f.OnceDate = dpOnceDate->date();
    f.OnceTime = dtOnceTime->time();
    f.RepeatTime = dtRepeatTime->time();
    f.Start = dpStart->date();
    f.HasEnd = cbHasEnd->isChecked();
    f.End = dpEnd->date();
    for (int i = 0; i < 7; ++i) f.Days << (clbDOW->item(i)->checkState() == Qt::Checked);
    f.Audience = rbAudNew->isChecked()   ? TScheduleAudience::saNew
                 : rbAudAll->isChecked() ? TScheduleAudience::saAll
                                         : TScheduleAudience::saUnset;
    for (int i = 0; i < clbContactLists->count(); ++i)
        if (clbContactLists->item(i)->checkState() == Qt::Checked) f.ListRefs << FListIDs.value(i);
    return f;
}

// Returns early while ShowForm is filling, and while the constructor is still adding days, because
// ReadForm needs all seven rows.
void TfmCampaignDetail::ScheduleChanged() {
    if (FFilling || clbDOW->count() < 7) return;
    const bool once = rbSchedOnce->isChecked(), repeat = rbSchedRepeat->isChecked();
    for (QWidget *w : std::initializer_list<QWidget *>{dpOnceDate, dtOnceTime, lblOnceAt}) w->setEnabled(once);
    for (QWidget *w : std::initializer_list<QWidget *>{clbDOW, dtRepeatTime, lblRepeatAt, lblFrom, dpStart, cbHasEnd,
                                                      pnlAudience, lblAudience, rbAudNew, rbAudAll})
        w->setEnabled(repeat);
    // The end date needs both conditions: with Repeat chosen but "until" not ticked it stays grey,
    // and ticking the box comes back here through its toggled signal.
    dpEnd->setEnabled(repeat && cbHasEnd->isChecked());
    lblNextRun->setText(NextRunLine(ReadForm(), ClockNowLocal()));
}

// One reading of the form and one of the clock serve both the check and the save, so what is
// stored is what was checked. An error moves the focus to the name or the template where that is
// the cause, and leaves the dialog open.
void TfmCampaignDetail::OkClicked() {
    const TCampaignForm f = ReadForm();
    const QDateTime now = ClockNowLocal();
    TFormFocus focus;
    const QString error = CampaignFormError(f, now, focus);
    if (!error.isEmpty()) {
        Prompter().Info(this, error);
        if (focus == TFormFocus::ffName) edName->setFocus();
        else if (focus == TFormFocus::ffTemplate) cbTemplate->setFocus();
        return;
    }
    // The account and sender checks are asked for only when there is a schedule; an unscheduled
    // campaign passes empty texts instead.
    const QString warning = ScheduledSaveWarning(f, f.Kind == TScheduleKind::skOff ? QString() : SendingAccountProblem(),
                                                 f.Kind == TScheduleKind::skOff ? QString() : SenderAddressWarning());
    // A warning only informs: the campaign is saved after it is dismissed.
    if (!warning.isEmpty()) Prompter().Warn(this, warning);
    TCampaign c = CampaignFromForm(f, FCampaignID, FLoadedSchedule, FLoadedLastDue, now);
    // The new ID is kept, so the dialog now stands for the stored campaign.
    if (FCampaignID != 0) UpdateCampaign(c);
    else FCampaignID = InsertCampaign(c);
    BumpConfigGeneration();
    // Comes last, so ExecNew and ExecEdit return true only after the campaign has been written.
    accept();
}

} // namespace qvnt
