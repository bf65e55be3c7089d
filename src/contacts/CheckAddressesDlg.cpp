/*
 * Runs a domain check behind a modal-style progress dialog: the first show starts the workers, and
 * a timer reads their counters on the GUI thread, so no worker touches a widget. Every way out
 * leads to Poll, which settles the run, sets FEnded and only then closes the dialog. It ends
 * accepted when the run came to its end and rejected when it was cancelled; the answers can be
 * read from the run in both cases.
 */
#include "contacts/CheckAddressesDlg.h"

#include "ui/Guarded.h"
#include "ui/WindowSize.h"

#include <QCloseEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace qvnt {

TfmCheckAddresses::TfmCheckAddresses(QWidget *parent, const QStringList &domains, TDomainLookup lookup)
    : QDialog(parent), FRun(std::make_unique<TDomainCheckRun>(domains, std::move(lookup))) {
    setObjectName(QStringLiteral("TfmCheckAddresses"));
    auto *v = new QVBoxLayout(this);
    auto *lblIntro = new QLabel(this);
    lblIntro->setObjectName(QStringLiteral("lblIntro"));
    lblIntro->setWordWrap(true);
    v->addWidget(lblIntro);
    stProgress = new QLabel(this);
    stProgress->setObjectName(QStringLiteral("stProgress"));
    v->addWidget(stProgress);
    pbProgress = new QProgressBar(this);
    pbProgress->setObjectName(QStringLiteral("pbProgress"));
    pbProgress->setTextVisible(false);
    // A QProgressBar whose minimum and maximum are both 0 shows a busy animation, so an empty list
    // gets a maximum of 1.
    pbProgress->setMaximum(qMax(1, FRun->Total()));
    v->addWidget(pbProgress);
    auto *bar = new QHBoxLayout;
    bar->addStretch(1);
    btCancel = new QPushButton(this);
    btCancel->setObjectName(QStringLiteral("btCancel"));
    bar->addWidget(btCancel);
    v->addLayout(bar);
    connect(btCancel, &QPushButton::clicked, this, guard(this, [this] { Cancel(); }));
    tmrPoll = new QTimer(this);
    tmrPoll->setObjectName(QStringLiteral("tmrPoll"));
    tmrPoll->setInterval(200);
    connect(tmrPoll, &QTimer::timeout, this, guard(this, [this] { Poll(); }));
    ApplyFormTexts(this, CheckAddressesTexts());
    ShowCheckProgress();
    RestoreDialogSize(this, QStringLiteral("CheckAddresses"), QSize(qMax(420, sizeHint().width()), qMax(150, sizeHint().height())));
}

TfmCheckAddresses::~TfmCheckAddresses() {
    // The run's destructor cancels and waits for the lookups still running.
    tmrPoll->stop();
}

void TfmCheckAddresses::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) {
        ApplyFormTexts(this, CheckAddressesTexts());
        // The progress line is built from live counts, so it has to be composed again after the
        // fixed texts change.
        ShowCheckProgress();
    }
    QDialog::changeEvent(event);
}

void TfmCheckAddresses::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    guarded(this, [this] {
        // A dialog can be shown more than once; an active timer or an ended run means there is
        // nothing to start.
        if (FEnded || tmrPoll->isActive()) return;
        FRun->Start();
        tmrPoll->start();
    });
}

void TfmCheckAddresses::ShowCheckProgress() {
    stProgress->setText(DomainCheckProgressText(FRun->Done(), FRun->Total()));
    pbProgress->setValue(qMin(FRun->Done(), pbProgress->maximum()));
}

void TfmCheckAddresses::Poll() {
    // The timer and the call posted by Cancel can both arrive; whichever comes second finds the
    // run settled and does nothing.
    if (FEnded) return;
    ShowCheckProgress();
    // Read once, so a cancel decides both how the run is settled and how the dialog ends, even if
    // the last lookup finished meanwhile.
    const bool cancelled = FRun->Cancelled();
    if (!cancelled && !FRun->Finished()) return;
    tmrPoll->stop();
    // A cancelled run keeps what has come and waits for no lookup still
    // asking a slow server.
    if (cancelled) FRun->Leave();
    else FRun->Wait();
    // Must be set before the dialog closes, because reject and closeEvent turn a close into a
    // cancel while it is false. The base class methods are called directly for the same reason.
    FEnded = true;
    if (cancelled) QDialog::reject();
    else QDialog::accept();
}

void TfmCheckAddresses::Cancel() {
    FRun->Cancel();
    btCancel->setEnabled(false);
    // Closes on the next turn, not from inside the close request that asked.
    QTimer::singleShot(0, this, guard(this, [this] { Poll(); }));
}

void TfmCheckAddresses::done(int result) {
    // Stored before the base class hides the dialog, and reached on both accept and reject, since
    // QDialog ends both through done.
    guarded(this, [this] { StoreDialogSize(this, QStringLiteral("CheckAddresses")); });
    QDialog::done(result);
}

void TfmCheckAddresses::reject() {
    // Esc and the close box act as Cancel while lookups run; the dialog
    // closes on the next turn.
    if (!FEnded) {
        Cancel();
        return;
    }
    QDialog::reject();
}

void TfmCheckAddresses::closeEvent(QCloseEvent *event) {
    if (!FEnded) {
        Cancel();
        // Without ignore() the window would close now, before Poll has settled the run.
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

} // namespace qvnt
