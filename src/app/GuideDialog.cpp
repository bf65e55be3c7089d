/*
 * Leads a new user through the first steps in a dialog with a step list on the left and a stack of
 * pages on the right, both placed by FPage. The buttons and the list leave a page through
 * LeavePage, which saves changed sender details and may refuse, and enter one through GoToPage,
 * which loads what the page needs. RefreshGuideStatus takes the facts from the Dashboard page and
 * redraws ticks and status lines. The Dashboard also carries out the account, domain, import and
 * saving work. A test message goes into the job queue, and a timer follows it until it is sent,
 * failed or gone.
 */
#include "app/GuideDialog.h"

#include "app/DashboardPage.h"
#include "deliverability/DomainCheck.h"
#include "store/Datamod.h"
#include "store/Lang.h"
#include "store/SendJobs.h"
#include "store/SendingAccounts.h"
#include "store/Settings.h"
#include "ui/Guarded.h"
#include "ui/Prompter.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace qvnt {

namespace {

// In STestSending and STestSent %1 is the address; in STestNotSent and SNoSenderStart it is the
// reason. The EditLabel_ keys end in the name of the box they describe.
constexpr TFormText kTexts[] = {
    {"TfmGuide.Caption", "Getting started"},
    {"TfmGuide.SWelcome", "Welcome"},
    {"TfmGuide.lblGWelcomeTitle.Caption", "Welcome to Quorvant"},
    {"TfmGuide.lblGWelcomeText.Caption",
     "Five steps make Quorvant ready for your first campaign: a sending account, your sender details, a check of "
     "your sending domain, a contact list and a test message to yourself. This guide takes you through them one by "
     "one; the Dashboard lists what is left under Getting started."},
    {"TfmGuide.EditLabel_cbGLanguage", "Program language"},
    {"TfmGuide.lblGAccTitle.Caption", "A sending account"},
    {"TfmGuide.lblGAccText.Caption",
     "Quorvant sends through your own mail account or a sending service: Gmail, Google Workspace, Microsoft 365, "
     "Amazon SES, SendGrid, Mailgun, Postmark and others, or any SMTP server. For the services it knows, the server "
     "details and daily limits are filled in for you."},
    {"TfmGuide.btGAccAdd.Caption", "Add a sending account..."},
    {"TfmGuide.lblGSndTitle.Caption", "Your sender details"},
    {"TfmGuide.lblGSndText.Caption",
     "Every message carries your From name and address, and a footer with your postal address and an unsubscribe "
     "link, as the law requires of marketing email."},
    {"TfmGuide.EditLabel_edGFromName", "From name"},
    {"TfmGuide.EditLabel_edGFromEmail", "From address"},
    {"TfmGuide.EditLabel_edGCompany", "Company name"},
    {"TfmGuide.EditLabel_edGAddress", "Postal address"},
    {"TfmGuide.chkGOneClick.Caption",
     "Put a one-click unsubscribe link in every message (Gmail and Yahoo require it of bulk senders)"},
    {"TfmGuide.lblGOneClickNeed.Caption",
     "One-click unsubscribe needs an unsubscribe and tracking service: set its address later in Settings, Sender "
     "details."},
    {"TfmGuide.lblGDomTitle.Caption", "Your sending domain"},
    {"TfmGuide.lblGDomText.Caption",
     "Receiving servers check that mail from your domain may come from your sending account (SPF, DKIM and DMARC). "
     "Check domain says what is missing, and what to publish at your domain's DNS host."},
    {"TfmGuide.btGDomCheck.Caption", "Check domain..."},
    {"TfmGuide.lblGListTitle.Caption", "A contact list"},
    {"TfmGuide.lblGListText.Caption",
     "Import your contacts from a file, such as a CSV or Excel file, or from another program's database. Addresses "
     "that bounced or unsubscribed before are left out of every send."},
    {"TfmGuide.btGListImport.Caption", "Import a list..."},
    {"TfmGuide.lblGTestTitle.Caption", "A test message"},
    {"TfmGuide.lblGTestText.Caption",
     "Send yourself a short message through your sending account, then look for it in your inbox, and in the spam "
     "folder. Where it lands says how receivers see your mail."},
    {"TfmGuide.EditLabel_edGTestTo", "Send to"},
    {"TfmGuide.btGTestSend.Caption", "Send the test"},
    {"TfmGuide.btGBack.Caption", "< Back"},
    {"TfmGuide.btGNext.Caption", "Next >"},
    {"TfmGuide.btGClose.Caption", "Close"},
    {"TfmGuide.SEnterAddress", "Enter the address to send the test to."},
    {"TfmGuide.STestSubject", "Test message from Quorvant"},
    {"TfmGuide.STestBody",
     "This is the test message that Quorvant's Getting started guide sent through your sending account. If it "
     "reached your inbox, the account works. If it landed in spam, Check domain says what to publish at your "
     "domain."},
    {"TfmGuide.STestSending", "Sending to %1..."},
    {"TfmGuide.STestSent", "Sent to %1. Look for it in the inbox, and in the spam folder."},
    {"TfmGuide.STestNotSent", "Not sent: %1"},
    {"TfmGuide.SNoSenderStart", "The sender did not start: %1"},
    {"TfmGuide.STestWasSent", "A test was sent."},
};
constexpr TFormTextTable kTable{"TfmGuide", kTexts};

QLabel *Label(QWidget *parent, const char *name, bool wrap = true) {
    auto *l = new QLabel(parent);
    l->setObjectName(QLatin1String(name));
    l->setWordWrap(wrap);
    return l;
}

QPushButton *Button(QWidget *parent, const char *name) {
    auto *b = new QPushButton(parent);
    b->setObjectName(QLatin1String(name));
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter would then press
    // whichever had the focus. Turning it off leaves Enter to btGNext.
    b->setAutoDefault(false);
    return b;
}

QLineEdit *Edit(QWidget *parent, const char *name) {
    auto *e = new QLineEdit(parent);
    e->setObjectName(QLatin1String(name));
    return e;
}

// A page: bold title, explanation, then what the caller adds; the status
// line goes last.
QVBoxLayout *StepPage(QStackedWidget *book, const char *title, const char *text) {
    auto *page = new QWidget(book);
    auto *box = new QVBoxLayout(page);
    QLabel *t = Label(page, title, false);
    QFont f = t->font();
    f.setBold(true);
    // A 10-point font gives a 13-point title.
    f.setPointSizeF(f.pointSizeF() * 1.3);
    t->setFont(f);
    box->addWidget(t);
    box->addWidget(Label(page, text));
    box->addSpacing(6);
    // A page's index is the number of pages added before it, so the calls in the constructor have
    // to follow the step order. The constructor also fetches the pages by these numbers, 0 for
    // Welcome to 5 for the test.
    book->addWidget(page);
    return box;
}

// The stretch pushes the line to the bottom of the page, so this is called after the page's other
// rows are in. The label's parent is the page, found through the layout.
QLabel *Status(QVBoxLayout *box, const char *name) {
    QLabel *s = Label(box->parentWidget(), name);
    s->setTextInteractionFlags(Qt::TextSelectableByMouse);
    box->addStretch(1);
    box->addWidget(s);
    return s;
}

} // namespace

const TFormTextTable &GuideDialogTexts() { return kTable; }

// ---- TGuideStepDelegate ------------------------------------------------------

TGuideStepDelegate::TGuideStepDelegate(int itemHeight, QObject *parent)
    : QStyledItemDelegate(parent), FHeight(itemHeight) {}

// A step too long for the list's width (French, in the Dashboard's card)
// takes a second line rather than an ellipsis.
static int StepTextWidth(const QStyleOptionViewItem &option) {
    // Measures the list's viewport when there is one, so the size hint and the visible width
    // agree. The 34 pixels are what paint keeps free beside the text, 30 on the left and 4 on the
    // right: a viewport of 232 leaves 198. The floor of 40 keeps the wrapping width positive in a
    // very narrow list.
    const auto *view = qobject_cast<const QAbstractItemView *>(option.widget);
    const int room = view ? view->viewport()->width() : option.rect.width();
    return std::max(40, room - 34);
}

// In a viewport of 232 a text of 120 pixels asks for a width of 160, while one of 300 would ask
// for 340 and is held to 232.
QSize TGuideStepDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const {
    const QString text = index.data().toString();
    // Never wider than the list: a long step wraps instead of pushing every
    // step past a horizontal scroll bar.
    const int w = std::min(option.fontMetrics.horizontalAdvance(text) + 40, StepTextWidth(option) + 34);
    // Measured at the width paint wraps at, with 10000 as ample height. With FHeight at 30, one
    // line of 16 pixels gives 24 and so 30, and two lines of 32 give 40.
    const int h = option.fontMetrics.boundingRect(QRect(0, 0, StepTextWidth(option), 10000), Qt::TextWordWrap, text).height();
    return {w, qMax(FHeight, h + 8)};
}

void TGuideStepDelegate::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const {
    // The view uses the same painter for the other rows, so pen, font and render hint have to be
    // put back at the end.
    p->save();
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette &pal = option.palette;
    p->fillRect(option.rect, selected ? pal.highlight() : pal.base());
    const QColor ink = selected ? pal.highlightedText().color() : pal.text().color();
    const QRect r = option.rect;
    // The Welcome row carries false here and gets no box.
    if (index.data(kStepIsStepRole).toBool()) {
        // Centered in the row: at a height of 30 it starts 8 pixels from the top.
        const QRect box(r.left() + 8, r.top() + (r.height() - 14) / 2, 14, 14);
        p->setPen(QPen(ink, 1));
        p->setBrush(Qt::NoBrush);
        // A one-pixel pen draws drawRect one pixel wider and taller than its rectangle; taking
        // that off keeps the outline within the 14 pixels.
        p->drawRect(box.adjusted(0, 0, -1, -1));
        if (index.data(kStepDoneRole).toBool()) {
            // Switched on only now, so the slanted tick is smooth while the straight box lines
            // stay sharp.
            p->setRenderHint(QPainter::Antialiasing);
            p->setPen(QPen(ink, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            const QPoint o = box.topLeft();
            const QPoint tick[] = {o + QPoint(3, 7), o + QPoint(6, 10), o + QPoint(11, 3)};
            p->drawPolyline(tick, 3);
        }
    }
    p->setPen(ink);
    p->setFont(option.font);
    // The text starts after 8 pixels of margin, 14 of box and 8 of gap, also in the row without a
    // box, so the captions line up. The 34 has to match StepTextWidth, or the measured height
    // would not fit the wrapped text.
    const QRect text(r.left() + 30, r.top(), r.width() - 34, r.height());
    p->drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, index.data().toString());
    p->restore();
}

// ---- TfmGuide ------------------------------------------------------------------

TfmGuide::TfmGuide(TDashboardPage &dashboard, QWidget *parent)
    : QDialog(parent), FDashboard(dashboard), lbGSteps(new QListWidget(this)), nbGuide(new QStackedWidget(this)) {
    setObjectName(QStringLiteral("TfmGuide"));
    setWindowModality(Qt::WindowModal);
    resize(728, 412);
    lbGSteps->setObjectName(QStringLiteral("lbGSteps"));
    // The list is the delegate's parent and deletes it; setItemDelegate itself takes no ownership.
    lbGSteps->setItemDelegate(new TGuideStepDelegate(30, lbGSteps));
    lbGSteps->setFixedWidth(236);
    nbGuide->setObjectName(QStringLiteral("nbGuide"));

    // Welcome
    QVBoxLayout *welcome = StepPage(nbGuide, "lblGWelcomeTitle", "lblGWelcomeText");
    cbGLanguage = new QComboBox(nbGuide->widget(0));
    cbGLanguage->setObjectName(QStringLiteral("cbGLanguage"));
    QLabel *langLabel = Label(nbGuide->widget(0), "lblGLanguage", false);
    langLabel->setBuddy(cbGLanguage);
    auto *langRow = new QHBoxLayout;
    langRow->addWidget(langLabel);
    langRow->addWidget(cbGLanguage);
    langRow->addStretch();
    welcome->addLayout(langRow);
    welcome->addStretch(1);

    // Sending account
    QVBoxLayout *acc = StepPage(nbGuide, "lblGAccTitle", "lblGAccText");
    btGAccAdd = Button(nbGuide->widget(1), "btGAccAdd");
    auto *accRow = new QHBoxLayout;
    accRow->addWidget(btGAccAdd);
    accRow->addStretch();
    acc->addLayout(accRow);
    stGAccStatus = Status(acc, "stGAccStatus");

    // Sender details
    QVBoxLayout *snd = StepPage(nbGuide, "lblGSndTitle", "lblGSndText");
    QWidget *sndPage = nbGuide->widget(2);
    auto *form = new QFormLayout;
    edGFromName = Edit(sndPage, "edGFromName");
    edGFromEmail = Edit(sndPage, "edGFromEmail");
    edGCompany = Edit(sndPage, "edGCompany");
    edGAddress = Edit(sndPage, "edGAddress");
    for (QLineEdit *e : {edGFromName, edGFromEmail, edGCompany, edGAddress}) {
        QLabel *l = Label(sndPage, "", false);
        // Replaces the empty name given a line above with one made from the box's, such as
        // lbledGFromName.
        l->setObjectName(QStringLiteral("lbl") + e->objectName());
        l->setBuddy(e);
        form->addRow(l, e);
    }
    snd->addLayout(form);
    // The status follows what is typed, not only what Next saved.
    for (QLineEdit *e : {edGFromEmail, edGAddress})
        connect(e, &QLineEdit::textEdited, this, guard(this, [this] {
                    // textEdited fires for typing but not for setText, so LoadSenderPage does not
                    // set off this line. The status label is made further down, which is fine
                    // because nothing can be typed before the constructor ends.
                    stGSndStatus->setText(GuideTypedSenderStatus(edGFromEmail->text(), edGAddress->text()));
                }));
    // The box's long caption wraps in a label beside it (a check box's own
    // text never wraps and would widen the dialog, in German the most).
    chkGOneClick = new QCheckBox(sndPage);
    chkGOneClick->setObjectName(QStringLiteral("chkGOneClick"));
    lblGOneClick = Label(sndPage, "lblGOneClick");
    // A label has no click signal; eventFilter makes a click on this one act on the check box.
    lblGOneClick->installEventFilter(this);
    auto *oneClickRow = new QHBoxLayout;
    oneClickRow->addWidget(chkGOneClick, 0, Qt::AlignTop);
    oneClickRow->addWidget(lblGOneClick, 1);
    snd->addLayout(oneClickRow);
    lblGOneClickNeed = Label(sndPage, "lblGOneClickNeed");
    snd->addWidget(lblGOneClickNeed);
    stGSndStatus = Status(snd, "stGSndStatus");

    // Sending domain
    QVBoxLayout *dom = StepPage(nbGuide, "lblGDomTitle", "lblGDomText");
    btGDomCheck = Button(nbGuide->widget(3), "btGDomCheck");
    auto *domRow = new QHBoxLayout;
    domRow->addWidget(btGDomCheck);
    domRow->addStretch();
    dom->addLayout(domRow);
    stGDomStatus = Status(dom, "stGDomStatus");

    // Contact list
    QVBoxLayout *list = StepPage(nbGuide, "lblGListTitle", "lblGListText");
    btGListImport = Button(nbGuide->widget(4), "btGListImport");
    auto *listRow = new QHBoxLayout;
    listRow->addWidget(btGListImport);
    listRow->addStretch();
    list->addLayout(listRow);
    stGListStatus = Status(list, "stGListStatus");

    // Test message
    QVBoxLayout *test = StepPage(nbGuide, "lblGTestTitle", "lblGTestText");
    QWidget *testPage = nbGuide->widget(5);
    edGTestTo = Edit(testPage, "edGTestTo");
    QLabel *toLabel = Label(testPage, "lblGTestTo", false);
    toLabel->setBuddy(edGTestTo);
    btGTestSend = Button(testPage, "btGTestSend");
    auto *testRow = new QHBoxLayout;
    testRow->addWidget(toLabel);
    testRow->addWidget(edGTestTo, 1);
    testRow->addWidget(btGTestSend);
    test->addLayout(testRow);
    stGTestStatus = Status(test, "stGTestStatus");

    btGBack = Button(this, "btGBack");
    btGNext = Button(this, "btGNext");
    // Enter moves the guide on from a page.
    btGNext->setDefault(true);
    btGClose = Button(this, "btGClose");
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btGBack);
    buttons->addWidget(btGNext);
    buttons->addSpacing(12);
    buttons->addWidget(btGClose);

    auto *top = new QHBoxLayout;
    top->addWidget(lbGSteps);
    top->addWidget(nbGuide, 1);
    auto *outer = new QVBoxLayout(this);
    outer->addLayout(top, 1);
    outer->addLayout(buttons);

    tmrGTest = new QTimer(this);
    tmrGTest->setObjectName(QStringLiteral("tmrGTest"));
    // Looks at the job every two seconds. The timer is started only once a test has been queued.
    tmrGTest->setInterval(2000);

    for (const QString &name : UiLanguageNames()) cbGLanguage->addItem(name);
    // Languages are numbered from 1 and the rows of the box from 0. The box is connected to
    // activated, which fires only for a user's choice, so setting the row changes no language.
    cbGLanguage->setCurrentIndex(CurrentUiLanguage() - 1);
    // Gives the captions and the step rows their first text, but enters no page; that is left to
    // GoToPage.
    Retranslate();

    connect(btGBack, &QPushButton::clicked, this, guard(this, [this] { btGBackClick(); }));
    connect(btGNext, &QPushButton::clicked, this, guard(this, [this] { btGNextClick(); }));
    connect(btGClose, &QPushButton::clicked, this, guard(this, [this] { btGCloseClick(); }));
    connect(lbGSteps, &QListWidget::itemClicked, this,
            guard(this, [this](QListWidgetItem *item) { lbGStepsClick(lbGSteps->row(item)); }));
    connect(cbGLanguage, &QComboBox::activated, this, guard(this, [this](int i) { cbGLanguageChange(i); }));
    // The Dashboard does the work, and the facts are read again when it returns, so the tick and
    // the status line show what changed. The domain and import buttons follow the same pattern.
    connect(btGAccAdd, &QPushButton::clicked, this, guard(this, [this] {
                FDashboard.GuideAddAccount();
                RefreshGuideStatus();
            }));
    connect(btGDomCheck, &QPushButton::clicked, this, guard(this, [this] {
                FDashboard.ShowDomainCheck();
                RefreshGuideStatus();
            }));
    connect(btGListImport, &QPushButton::clicked, this, guard(this, [this] {
                FDashboard.GuideImportList();
                RefreshGuideStatus();
            }));
    connect(btGTestSend, &QPushButton::clicked, this, guard(this, [this] { btGTestSendClick(); }));
    connect(tmrGTest, &QTimer::timeout, this, guard(this, [this] { tmrGTestTimer(); }));
}

TfmGuide::~TfmGuide() { tmrGTest->stop(); }

// Makes the label act like the check box's own caption. The event is passed on to the base class
// and not swallowed, and a greyed box is left as it is.
bool TfmGuide::eventFilter(QObject *watched, QEvent *event) {
    if (watched == lblGOneClick && event->type() == QEvent::MouseButtonRelease && chkGOneClick->isEnabled())
        chkGOneClick->toggle();
    return QDialog::eventFilter(watched, event);
}

// ApplyFormTexts puts the caption on the check box each time, so each time it has to be moved to
// the label. The label copies it before the box is emptied, and the accessible name keeps it there
// for screen readers.
void TfmGuide::Retranslate() {
    ApplyFormTexts(this, kTable);
    lblGOneClick->setText(chkGOneClick->text());
    chkGOneClick->setText(QString());
    chkGOneClick->setAccessibleName(lblGOneClick->text());
    FillSteps();
}

// The status lines are put together in code and not held in the form's table, so they need a
// refresh of their own after the captions.
void TfmGuide::changeEvent(QEvent *event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) guarded(this, [this] {
            Retranslate();
            RefreshGuideStatus();
        });
}

// Rebuilds the rows from the remembered FDone, so the ticks survive a change of language without
// reading the facts again.
void TfmGuide::FillSteps() {
    const int keep = lbGSteps->currentRow();
    lbGSteps->clear();
    auto *welcome = new QListWidgetItem(kTable.Text("TfmGuide.SWelcome"), lbGSteps);
    welcome->setData(kStepIsStepRole, false);
    for (TGuideStep s : kGuideSteps) {
        auto *item = new QListWidgetItem(GuideStepCaption(s), lbGSteps);
        item->setData(kStepIsStepRole, true);
        item->setData(kStepDoneRole, FDone[int(s)]);
    }
    // clear() has dropped the current row, so it is put back. On the first fill there was none and
    // keep is -1; FPage is used then, but never less than 0.
    lbGSteps->setCurrentRow(keep >= 0 ? keep : qMax(FPage, 0));
}

// Enters a page without asking whether the old one may be left; callers ask LeavePage first. The
// number is held to the pages there are, so -1 gives 0 and 6 gives 5.
void TfmGuide::GoToPage(int page) {
    FPage = qBound(0, page, kGuidePageCount - 1);
    nbGuide->setCurrentIndex(FPage);
    {
        const QSignalBlocker block(lbGSteps);
        lbGSteps->setCurrentRow(FPage);
    }
    btGBack->setEnabled(FPage > 0);
    btGNext->setVisible(FPage < kGuidePageCount - 1);
    // Loaded again at each entry, so the page shows what is stored now, even if it was changed
    // elsewhere.
    if (FPage == GuideStepPage(TGuideStep::gsSender)) LoadSenderPage();
    // Only an empty box is filled, so an address typed earlier survives going back and forth.
    if (FPage == GuideStepPage(TGuideStep::gsTest) && edGTestTo->text().trimmed().isEmpty())
        edGTestTo->setText(GetSenderSettings().FromEmail);
    RefreshGuideStatus();
}

TGuideSenderTexts TfmGuide::SenderEdits() const {
    return {edGFromName->text(), edGFromEmail->text(), edGCompany->text(), edGAddress->text()};
}

// Shows the stored details and keeps a copy in FLoaded, against which SenderPageChanged compares.
void TfmGuide::LoadSenderPage() {
    TQVNTSettings s;
    s.LoadSettings();
    FLoaded = {s.SMTPFromName, s.SMTPFromEmail, s.CompanyName, s.CompanyAddress};
    edGFromName->setText(FLoaded.FromName);
    edGFromEmail->setText(FLoaded.FromEmail);
    edGCompany->setText(FLoaded.Company);
    edGAddress->setText(FLoaded.Address);
    // Without a service address the box can do nothing: off, greyed, and a
    // line that says what it needs (and the page can be left as it came).
    const bool service = !s.UnsubServiceURL.trimmed().isEmpty();
    // Holds what is in force, not what the box will show. On a fresh installation with a service
    // this is false while the box starts ticked, so the page counts as changed and Next saves it
    // even if nothing was typed. Without a service both are false, whatever is stored.
    FLoadedOneClick = s.UnsubService && service;
    chkGOneClick->setChecked(GuideInitialOneClick(FLoaded, s.UnsubService, service));
    chkGOneClick->setEnabled(service);
    lblGOneClick->setEnabled(service);
    lblGOneClickNeed->setVisible(!service);
    // Until this is set SenderPageChanged answers false, so boxes that were never filled cannot be
    // saved over the stored details.
    FSenderLoaded = true;
}

bool TfmGuide::SenderPageChanged() const {
    return FSenderLoaded && GuideSenderChanged(FLoaded, FLoadedOneClick, SenderEdits(), chkGOneClick->isChecked());
}

// The unsubscribe link text and address are not on this page, but SaveSenderDetails takes them
// too. They are read fresh and handed back as they were, since blanks would go in their place
// otherwise.
bool TfmGuide::SaveSenderPage() {
    TQVNTSettings s;
    s.LoadSettings();
    const TGuideSenderTexts e = SenderEdits();
    const bool saved = FDashboard.SaveSenderDetails(e.FromName, e.FromEmail, e.Company, e.Address, s.UnsubLinkText,
                                                    s.UnsubscribeURL, chkGOneClick->isChecked());
    // Makes the saved values the new basis for comparing, so the page no longer counts as changed.
    // After a refusal the typed text stays in the boxes.
    if (saved) LoadSenderPage();
    RefreshGuideStatus();
    return saved;
}

// False means stay: the sender page had changes and they could not be saved. The other pages have
// nothing to save and can be left at once.
bool TfmGuide::LeavePage() {
    if (FPage == GuideStepPage(TGuideStep::gsSender) && SenderPageChanged()) return SaveSenderPage();
    return true;
}

void TfmGuide::btGBackClick() {
    if (LeavePage()) GoToPage(FPage - 1);
}

void TfmGuide::btGNextClick() {
    if (LeavePage()) GoToPage(FPage + 1);
}

void TfmGuide::btGCloseClick() {
    // Close asks too, so changed sender details are saved or keep the dialog open.
    if (LeavePage()) done(QDialog::Rejected);
}

void TfmGuide::lbGStepsClick(int row) {
    // A click on the current step must not save or reload anything.
    if (row == FPage) return;
    if (LeavePage()) GoToPage(row);
    else {
        // The click has already moved the highlight; it goes back to the page that is still
        // showing.
        const QSignalBlocker block(lbGSteps);
        lbGSteps->setCurrentRow(FPage);
    }
}

void TfmGuide::cbGLanguageChange(int index) {
    // Turns the row into the language number, the reverse of the step in the constructor.
    FDashboard.GuideChooseLanguage(index + 1);
    Retranslate();
    {
        const QSignalBlocker block(lbGSteps);
        lbGSteps->setCurrentRow(FPage);
    }
    RefreshGuideStatus();
}

// Callers use this after anything that may have changed the facts. It does not touch the edit
// boxes, but the sender line goes back to what is stored, even if a typed text had changed it.
void TfmGuide::RefreshGuideStatus() {
    const TGuideFacts facts = FDashboard.GuideFacts();
    for (TGuideStep s : kGuideSteps) FDone[int(s)] = GuideStepDone(facts, s);
    // Row 0 is Welcome, so row 1 takes FDone[0] and row 5 takes FDone[4].
    for (int i = 1; i < lbGSteps->count(); ++i) lbGSteps->item(i)->setData(kStepDoneRole, FDone[i - 1]);
    lbGSteps->viewport()->update();

    stGAccStatus->setText(GuideAccountStatus(facts));
    stGSndStatus->setText(GuideSenderStatus(facts));
    bool startCheck = false;
    stGDomStatus->setText(GuideDomainStatus(facts, startCheck));
    // With a domain but no report at hand the line says it is checking, so a check has to be asked
    // for here.
    if (startCheck) StartDomainCheckIfNeeded(false);
    stGListStatus->setText(GuideListStatus(facts, QLocale()));
    // Only an empty line is filled: a test being watched keeps its progress text, and a failure
    // shown earlier is not covered by the news of an older test.
    if (!tmrGTest->isActive() && stGTestStatus->text().isEmpty() && FDone[int(TGuideStep::gsTest)])
        stGTestStatus->setText(kTable.Text("TfmGuide.STestWasSent"));
}

void TfmGuide::btGTestSendClick() {
    const QString problem = SendingAccountProblem();
    if (!problem.isEmpty()) {
        Prompter().Info(this, problem);
        return;
    }
    const QString address = GuideTestAddress(edGTestTo->text());
    if (address.isEmpty()) {
        Prompter().Info(this, kTable.Text("TfmGuide.SEnterAddress"));
        return;
    }
    // Queued before the sender is started, so the job is already there when the sender comes up.
    const int job = EnqueueSendJob(QString::fromLatin1(kJobMessage), 0, address, kTable.Text("TfmGuide.STestSubject"),
                                   kTable.Text("TfmGuide.STestBody"), false, QString());
    QString error;
    bool started = GuideStartSender(error);
    if (!started) {
        // A sender that came up a moment too late may have taken the job
        // already: then it is watched like any other, never marked failed
        // under the sender's feet.
        TSendJob now;
        if (GetSendJob(job, now) && now.Status.compare(QLatin1String(kJobQueued), Qt::CaseInsensitive) == 0) {
            // Keeps the reason with the job as well as on the page. Returning here leaves the
            // stored test id as it was, so an earlier test that was done still counts.
            SetSendJobStatus(job, QString::fromLatin1(kJobFailed), error);
            stGTestStatus->setText(kTable.Text("TfmGuide.SNoSenderStart").arg(error));
            return;
        }
    }
    // Stored in the settings and not only in the dialog: GuideTestSendDone finds the job by this
    // id, also after the guide was closed.
    SetGuideTestJob(job);
    // The box can be edited while the job runs, so the final message names this copy.
    FTestTo = address;
    stGTestStatus->setText(kTable.Text("TfmGuide.STestSending").arg(address));
    // One test at a time, since only one job id is stored and watched.
    btGTestSend->setEnabled(false);
    tmrGTest->start();
}

// Reads the job afresh at each tick. While it waits, the function returns with the timer still
// running; the other outcomes stop the timer and free the button.
void TfmGuide::tmrGTestTimer() {
    TSendJob job;
    const bool found = GetSendJob(GuideTestJob(), job);
    switch (GuideTestWatch(found, job.Status)) {
    case TGuideTestWatch::gwWaiting: return;
    case TGuideTestWatch::gwGone: break;
    case TGuideTestWatch::gwDone:
        stGTestStatus->setText(kTable.Text("TfmGuide.STestSent").arg(FTestTo));
        tmrGTest->stop();
        btGTestSend->setEnabled(true);
        // Comes after the job is done, so the facts now tick the test step. The status line is no
        // longer empty and keeps the address.
        RefreshGuideStatus();
        return;
    // Shows the reason stored with the job and leaves the switch to the lines below, so the test
    // can be tried again.
    case TGuideTestWatch::gwFailed: stGTestStatus->setText(kTable.Text("TfmGuide.STestNotSent").arg(job.Error)); break;
    }
    tmrGTest->stop();
    btGTestSend->setEnabled(true);
}

} // namespace qvnt
