/*
 * Runs the sending-domain check behind a waiting window, shows its report, and sends a real test
 * message that a worker thread looks for in the bounce mailbox. WaitForDomainReport takes a cached
 * report or starts a check, and the waiting window polls from a timer until the report is there.
 * The real test queues a send job, starts the sender and searches for the job's marker. Worker and
 * dialog share two atomic flags, one asking it to stop and one saying it has ended; its text
 * returns through the main thread's event queue. StopTest has to run before the dialog goes.
 */
#include "deliverability/forms/DomainDialogs.h"

#include "deliverability/BounceCheck.h"
#include "deliverability/DomainCheck.h"
#include "platform/SenderLink.h"
#include "platform/SettingsStore.h"
#include "store/Log.h"
#include "store/SendJobs.h"
#include "store/SendingAccounts.h"
#include "store/Settings.h"
#include "ui/Guarded.h"
#include "ui/Prompter.h"
#include "ui/WindowSize.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QIcon>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <mutex>

namespace qvnt {

namespace {

std::mutex gStarterLock;
TSenderStarter gStarter;

bool StartTheSender(QString &error) {
    TSenderStarter starter;
    {
        // The starter is copied under the lock and called after it is released, so a slow start
        // does not block SetDomainTestSenderStarter, and a starter may itself set another without
        // a deadlock.
        std::lock_guard lock(gStarterLock);
        starter = gStarter;
    }
    return starter ? starter(error) : StartSender(error);
}

QString W(const char *key) { return DomainWaitTexts().Text(key); }
QString C(const char *key) { return DomainCheckTexts().Text(key); }

} // namespace

void SetDomainTestSenderStarter(TSenderStarter starter) {
    std::lock_guard lock(gStarterLock);
    gStarter = std::move(starter);
}

// ---------------------------------------------------------------- waiting window

TfmDomainWait::TfmDomainWait(int freshSeq, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), FFreshSeq(freshSeq), tmrTick(new QTimer(this)) {
    setObjectName(QStringLiteral("TfmDomainWait"));
    setFixedSize(440, 168);
    // The window is shown at once but fully transparent; Tick raises the opacity after 250 ms, so
    // where opacity works a quick check ends without a visible flash.
    setWindowOpacity(0.0);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *pnlFrame = new QFrame(this);
    pnlFrame->setObjectName(QStringLiteral("pnlFrame"));
    pnlFrame->setFrameShape(QFrame::StyledPanel);
    outer->addWidget(pnlFrame);
    auto *v = new QVBoxLayout(pnlFrame);
    v->setContentsMargins(16, 12, 16, 12);
    auto *top = new QHBoxLayout;
    auto *imgIcon = new QLabel(pnlFrame);
    imgIcon->setObjectName(QStringLiteral("imgIcon"));
    // The program's icon where the desktop gave it one; no empty square otherwise.
    const QIcon icon = parent ? parent->window()->windowIcon() : QApplication::windowIcon();
    imgIcon->setPixmap(icon.pixmap(32, 32));
    imgIcon->setFixedSize(32, 32);
    imgIcon->setVisible(!icon.isNull() && !icon.availableSizes().isEmpty());
    top->addWidget(imgIcon, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    auto *lblTitle = new QLabel(pnlFrame);
    lblTitle->setObjectName(QStringLiteral("lblTitle"));
    QFont bold = lblTitle->font();
    bold.setBold(true);
    bold.setPixelSize(16);
    lblTitle->setFont(bold);
    texts->addWidget(lblTitle);
    lblDetail = new QLabel(pnlFrame);
    lblDetail->setObjectName(QStringLiteral("lblDetail"));
    lblDetail->setWordWrap(true);
    texts->addWidget(lblDetail);
    top->addLayout(texts, 1);
    v->addLayout(top);
    pnlTrack = new QProgressBar(pnlFrame);
    pnlTrack->setObjectName(QStringLiteral("pnlTrack"));
    pnlTrack->setRange(0, 1000);
    pnlTrack->setTextVisible(false);
    pnlTrack->setFixedHeight(8);
    v->addWidget(pnlTrack);
    auto *bottom = new QHBoxLayout;
    lblStep = new QLabel(pnlFrame);
    lblStep->setObjectName(QStringLiteral("lblStep"));
    lblStep->setForegroundRole(QPalette::PlaceholderText);
    lblStep->setMinimumWidth(1);
    bottom->addWidget(lblStep, 1);
    auto *btCancel = new QPushButton(pnlFrame);
    btCancel->setObjectName(QStringLiteral("btCancel"));
    connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
    bottom->addWidget(btCancel);
    v->addLayout(bottom);
    ApplyFormTexts(this, DomainWaitTexts());
    const QString domain = CurrentCheckDomain();
    if (!domain.isEmpty()) lblDetail->setText(W("TfmDomainWait.SDetailFor").arg(domain));
    lblStep->setText(W("TfmDomainWait.SStepSpf"));
    tmrTick->setInterval(40);
    connect(tmrTick, &QTimer::timeout, this, guard(this, [this] { Tick(); }));
}

void TfmDomainWait::SetProgress(int value) { pnlTrack->setValue(std::clamp(value, 0, 1000)); }
int TfmDomainWait::Progress() const { return pnlTrack->value(); }

void TfmDomainWait::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    // Time counts from the first show, not from construction. A later show event must not restart
    // the clock, or the fade and the bar would jump back.
    if (!FStarted.isValid()) {
        FStarted.start();
        tmrTick->start();
    }
}

void TfmDomainWait::Tick() {
    const qint64 t = ElapsedMs();
    ++FTicks;
    // Opacity needs a compositor; without one the window simply shows.
    if (t > 250) setWindowOpacity(DomainWaitAlpha(t) / 255.0);
    // Once the report is in, the rest of the tick just decides whether to close. Returning here
    // keeps the "Done." text and the full bar from being overwritten.
    if (FDoneAt >= 0) {
        if (DomainWaitCloses(t, FDoneAt)) {
            tmrTick->stop();
            accept();
        }
        return;
    }
    SetProgress(DomainWaitProgress(t));
    const QString step = DomainWaitStepText(t);
    if (lblStep->text() != step) lblStep->setText(step);
    if (!DomainWaitPolls(t, FTicks)) return;
    TDomainReport report;
    // A recheck waits for the report of its own number, so an older report still in the cache
    // cannot end the wait. With number 0 the cached report will do.
    const bool found = FFreshSeq > 0 ? GetReportForSeq(FFreshSeq, report) : GetCachedDomainReport(report);
    if (found) {
        FReport = report;
        FDoneAt = t;
        SetProgress(1000);
        lblStep->setText(W("TfmDomainWait.SDone"));
        // A result within the first 250 ms closes the window in this same tick. Otherwise t -
        // FDoneAt is 0 here, below 300, and a later tick closes it: a report found at 1000 ms
        // closes at the first tick from 1300 ms.
        if (DomainWaitCloses(t, FDoneAt)) {
            tmrTick->stop();
            accept();
        }
    } else if (FFreshSeq == 0 && !IsCheckRunning()) {
        // A check lost in the meantime starts again.
        StartDomainCheckIfNeeded(false);
    }
}

void TfmDomainWait::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) guarded(this, [this] { ApplyFormTexts(this, DomainWaitTexts()); });
    QDialog::changeEvent(event);
}

bool WaitForDomainReport(TDomainReport &report, bool recheck, QWidget *parent) {
    int seq = 0;
    if (recheck) {
        seq = RecheckDomain();
    } else {
        if (GetCachedDomainReport(report)) return true;
        StartDomainCheckIfNeeded(false);
    }
    TfmDomainWait wait(seq, parent);
    if (wait.exec() != QDialog::Accepted) return false; // the check goes on and fills the cache
    report = wait.Report();
    return true;
}

// ---------------------------------------------------------------- domain dialog

TfmDomainCheck::TfmDomainCheck(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TfmDomainCheck"));
    setMinimumSize(480, 400);
    RestoreDialogSize(this, QStringLiteral("DomainCheck"), QSize(620, 560));
    auto *v = new QVBoxLayout(this);
    auto *lblIntro = new QLabel(this);
    lblIntro->setObjectName(QStringLiteral("lblIntro"));
    lblIntro->setWordWrap(true);
    v->addWidget(lblIntro);
    mmReport = new QPlainTextEdit(this);
    mmReport->setObjectName(QStringLiteral("mmReport"));
    mmReport->setReadOnly(true);
    mmReport->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    mmReport->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setPixelSize(12);
    mmReport->setFont(fixed);
    v->addWidget(mmReport, 1);
    edSelectors = new QLineEdit(this);
    edSelectors->setObjectName(QStringLiteral("edSelectors"));
    auto *lblSelectors = new QLabel(this);
    lblSelectors->setBuddy(edSelectors);
    v->addWidget(lblSelectors);
    auto *row = new QHBoxLayout;
    row->addWidget(edSelectors, 1);
    btRecheck = new QPushButton(this);
    btRecheck->setObjectName(QStringLiteral("btRecheck"));
    row->addWidget(btRecheck);
    v->addLayout(row);
    auto *testRow = new QHBoxLayout;
    btRealTest = new QPushButton(this);
    btRealTest->setObjectName(QStringLiteral("btRealTest"));
    testRow->addWidget(btRealTest, 0, Qt::AlignTop);
    lblRealTest = new QLabel(this);
    lblRealTest->setObjectName(QStringLiteral("lblRealTest"));
    lblRealTest->setWordWrap(true);
    testRow->addWidget(lblRealTest, 1);
    v->addLayout(testRow);
    auto *buttons = new QDialogButtonBox(this);
    QPushButton *btClose = buttons->addButton(QString(), QDialogButtonBox::RejectRole);
    btClose->setObjectName(QStringLiteral("btClose"));
    v->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(btRecheck, &QPushButton::clicked, this, guard(this, [this] { btRecheckClick(); }));
    connect(btRealTest, &QPushButton::clicked, this, guard(this, [this] { btRealTestClick(); }));
    ApplyFormTexts(this, DomainCheckTexts());
    TQVNTSettings settings;
    settings.LoadSettings();
    edSelectors->setText(settings.DkimSelectors);
}

// Destroying a joinable std::thread ends the program, so the destructor stops the test too. When
// done() has already run, this second call finds no joinable thread and returns.
TfmDomainCheck::~TfmDomainCheck() { StopTest(); }

bool TfmDomainCheck::RefreshReport() {
    TDomainReport report;
    if (!WaitForDomainReport(report, true, this)) return false;
    QString text = report.FullText();
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    mmReport->setPlainText(text);
    return true;
}

void TfmDomainCheck::btRecheckClick() {
    // Only this value is written: the rest of the settings file stays as other windows left it.
    TSettingsStore().PutString(QStringLiteral("DkimSelectors"), edSelectors->text().trimmed());
    // RefreshReport takes no selector, so the typed one has to be in the settings before the check
    // starts.
    RefreshReport();
}

void TfmDomainCheck::btRealTestClick() {
    // The thread stays joinable until TestDone or StopTest has dealt with it, so this allows one
    // test at a time; assigning to a joinable std::thread would end the program.
    if (FThread.joinable()) return;
    TQVNTSettings settings;
    settings.LoadSettings();
    const TBounceMailbox mailbox = BounceMailboxFromSettings(settings);
    if (!mailbox.IsSet()) {
        Prompter().Info(this, C("TfmDomainCheck.SNoMailbox"));
        return;
    }
    const QString to = RealTestRecipient(settings.SMTPFromEmail, mailbox.UserName);
    if (to.isEmpty()) {
        Prompter().Info(this, C("TfmDomainCheck.SNoFrom"));
        return;
    }
    TSendingAccount account;
    if (!GetDefaultSendingAccount(account) || !account.Enabled) {
        Prompter().Info(this, SendingAccountProblem());
        return;
    }
    // The marker goes into the subject and is what the worker searches the mailbox for, so a new
    // id per test keeps an earlier test message from being mistaken for this one.
    const QString marker = RealTestMarker(QUuid::createUuid());
    const int job = EnqueueSendJob(QStringLiteral("message"), 0, to, QStringLiteral("Quorvant authentication check ") + marker,
                                   C("TfmDomainCheck.SBody"), false, QString());
    QString error;
    if (!StartTheSender(error)) {
        SetSendJobStatus(job, QStringLiteral("failed"), error);
        Prompter().Warn(this, C("TfmDomainCheck.SSenderFailed").arg(error));
        return;
    }
    btRealTest->setEnabled(false);
    lblRealTest->setText(C("TfmDomainCheck.SSent").arg(to, account.AccountName).arg(FTiming.LimitMs / 60000));
    // Fresh flags per test: a thread given up at close keeps its own.
    FClosing = std::make_shared<std::atomic<bool>>(false);
    FEnded = std::make_shared<std::atomic<bool>>(false);
    QPointer<TfmDomainCheck> self(this);
    // The captures are copies and shared pointers, not the dialog itself, so the thread can
    // outlive it. The worker just carries self along; it is tested and used on the main thread, in
    // the queued call below.
    FThread = std::thread([self, closing = FClosing, ended = FEnded, mailbox, marker, timing = FTiming] {
        // The destructor sets the flag on every way out of the lambda: an early return, an
        // exception caught below or the normal end. Declared first, it is destroyed last, after
        // the queued call has been posted.
        struct TEnd {
            std::atomic<bool> &Flag;
            ~TEnd() { Flag.store(true); }
        } end{*ended};
        QString text;
        try {
            bool found = false;
            QString headers, lastError;
            int slept = 0;
            int wait = timing.FirstMs;
            while (!closing->load() && slept < timing.LimitMs) {
                // Sleeping in steps of StepMs lets a close be noticed within one step, 200 ms by
                // default. The slept counter adds up the sleeping alone, without the time the
                // mailbox reads take.
                for (int waited = 0; waited < wait && !closing->load(); waited += timing.StepMs) {
                    QThread::msleep(timing.StepMs);
                    slept += timing.StepMs;
                }
                if (closing->load()) break;
                QString error;
                found = FindMailboxMessage(mailbox, marker, headers, error);
                if (found) break;
                lastError = error;
                wait = timing.EveryMs;
            }
            if (closing->load()) return;
            text = RealTestOutcome(found, headers, lastError);
            Log(QStringLiteral("Authentication check: ") + text);
        } catch (...) {
            // An exception leaving a thread's function ends the program, so it becomes the text
            // shown in place of a verdict.
            text = CurrentExceptionText();
        }
        if (closing->load()) return;
        // Widgets may be touched on the main thread alone, so the text travels through the event
        // queue of qApp. By the time the call runs the dialog may be closing or gone, so both are
        // tested again there.
        QMetaObject::invokeMethod(
            qApp,
            [self, closing, text] {
                if (self && !closing->load()) self->TestDone(text);
            },
            Qt::QueuedConnection);
    });
}

void TfmDomainCheck::TestDone(const QString &text) {
    // This call was posted as the worker's last step, so the join is short. It also leaves the
    // thread no longer joinable, which lets btRealTestClick start another test and turns
    // TestRunning false before the signal goes out.
    if (FThread.joinable()) FThread.join();
    btRealTest->setEnabled(true);
    lblRealTest->setText(text);
    mmReport->appendPlainText(QString());
    mmReport->appendPlainText(C("TfmDomainCheck.STestMessage").arg(text));
    Q_EMIT RealTestFinished(text);
}

void TfmDomainCheck::StopTest() {
    FClosing->store(true);
    if (!FThread.joinable()) return;
    // The thread sleeps in short steps and notices at once. A mailbox read in
    // progress ends only at its own time-out: the window does not wait for
    // that. The thread holds nothing of the dialog and shows nothing once
    // closing is set, so it may finish on its own.
    const QDeadlineTimer deadline(2000);
    while (!FEnded->load() && !deadline.hasExpired()) QThread::msleep(10);
    // A set flag means the thread has just its last cleanup left, so the join cannot hang on a
    // mailbox read. Otherwise the thread is let go, and the shared flags live on in its captures.
    if (FEnded->load()) {
        FThread.join();
    } else {
        Log(QStringLiteral("Authentication check: the mailbox read goes on after the dialog closed."));
        FThread.detach();
    }
}

void TfmDomainCheck::done(int result) {
    StopTest();
    StoreDialogSize(this, QStringLiteral("DomainCheck"));
    QDialog::done(result);
}

void TfmDomainCheck::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) guarded(this, [this] { ApplyFormTexts(this, DomainCheckTexts()); });
    QDialog::changeEvent(event);
}

void ShowDomainCheck(QWidget *parent) {
    TfmDomainCheck dialog(parent);
    // The dialog exists but is not shown yet: it serves as parent to the waiting window, and a
    // cancelled wait drops it before it is seen.
    if (!dialog.RefreshReport()) return;
    dialog.exec();
}

} // namespace qvnt
