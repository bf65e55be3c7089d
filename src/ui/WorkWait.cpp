#include "ui/WorkWait.h"

#include "ui/Product.h"

#include <QDialogButtonBox>
#include <QEventLoop>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>

namespace qvnt {

namespace {
constexpr int kPollMs = 20;
int gWaits = 0; // the window's thread only

struct TWaitCount {
    TWaitCount() { ++gWaits; }
    ~TWaitCount() { --gWaits; }
};
} // namespace

namespace {
std::atomic<int> gBackground{0};
}

bool WorkWaitRunning() { return gWaits > 0 || gBackground.load() > 0; }
TBackgroundWork::TBackgroundWork() { ++gBackground; }
TBackgroundWork::~TBackgroundWork() { --gBackground; }

TfmWorkWait::TfmWorkWait(const QString &text, std::shared_ptr<TWorkState> state, bool cancellable, QWidget *parent,
                         bool hold, std::function<void()> onCancel)
    : QDialog(parent), FState(std::move(state)), FCancellable(cancellable), FHold(hold), FOnCancel(std::move(onCancel)) {
    setObjectName(QStringLiteral("TfmWorkWait"));
    setWindowTitle(QString::fromLatin1(kAppTitle));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    if (!cancellable) setWindowFlag(Qt::WindowCloseButtonHint, false);
    auto *v = new QVBoxLayout(this);
    lblText = new QLabel(text, this);
    lblText->setObjectName(QStringLiteral("lblText"));
    lblText->setWordWrap(true);
    lblText->setMinimumWidth(360);
    v->addWidget(lblText);
    pbWork = new QProgressBar(this);
    pbWork->setObjectName(QStringLiteral("pbWork"));
    pbWork->setRange(0, 0);
    pbWork->setTextVisible(false);
    v->addWidget(pbWork);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    btCancel = buttons->button(QDialogButtonBox::Cancel);
    btCancel->setObjectName(QStringLiteral("btCancel"));
    btCancel->setVisible(cancellable);
    connect(buttons, &QDialogButtonBox::rejected, this, &TfmWorkWait::reject);
    v->addWidget(buttons);
    setModal(true);
    tmrPoll = new QTimer(this);
    tmrPoll->setInterval(kPollMs * 5);
    connect(tmrPoll, &QTimer::timeout, this, &TfmWorkWait::Poll);
    tmrPoll->start();
    // Only the progress here: work that ended while this window was being
    // made is seen by the first poll inside exec(). An accept() before exec()
    // is lost, and the window would then wait for ever.
    ShowProgress();
}

bool TfmWorkWait::CancelOffered() const { return FCancellable; }

void TfmWorkWait::Poll() {
    if (FState->Done.load()) {
        tmrPoll->stop();
        accept();
        return;
    }
    ShowProgress();
}

void TfmWorkWait::ShowProgress() {
    if (FHold && FState->Flag.PastReturn.load()) btCancel->setEnabled(false);
    const int permille = FState->Flag.Permille.load();
    if (permille >= 0) {
        if (pbWork->maximum() != 1000) {
            pbWork->setRange(0, 1000);
            pbWork->setTextVisible(true);
        }
        pbWork->setValue(qBound(0, permille, 1000));
    }
}

void TfmWorkWait::reject() {
    // Escape and the close box count as Cancel only where Cancel is offered.
    if (!FCancellable) return;
    if (FHold) {
        // Asked once; the window goes when the work has ended.
        if (FState->Flag.PastReturn.load() || FState->Flag.Cancelled.exchange(true)) return;
        btCancel->setEnabled(false);
        if (FOnCancel) FOnCancel();
        return;
    }
    FState->Flag.Cancelled.store(true);
    QDialog::reject();
}

bool WaitForWork(QWidget *parent, const QString &text, std::shared_ptr<TWorkState> state, std::function<void()> work,
                 const TWorkWaitOptions &options) {
    const TWaitCount counted;
    QThreadPool::globalInstance()->start([state, work = std::move(work)]() mutable {
        try {
            if (!state->Flag()) work();
        } catch (...) {
            state->Error = std::current_exception();
        }
        work = nullptr; // what the work holds goes on this thread, before the wait is told
        state->Done.store(true);
    });
    {
        // The first moments without a window: timers, painting and queued
        // calls go on, what the user types or clicks waits for the answer.
        QEventLoop loop;
        QTimer poll;
        poll.setInterval(kPollMs);
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (state->Done.load()) loop.quit();
        });
        QTimer::singleShot(qMax(0, options.ShowAfterMs), &loop, &QEventLoop::quit);
        poll.start();
        if (!state->Done.load()) loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    if (!state->Done.load()) {
        TfmWorkWait wait(text, state, options.Cancellable, parent, options.HoldUntilDone, options.OnCancel);
        if (wait.exec() != QDialog::Accepted && (!options.Cancellable || options.HoldUntilDone)) {
            // The application is ending: an uncancellable job still ends first.
            while (!state->Done.load()) QThread::msleep(kPollMs);
        }
        if (state->Flag.Cancelled.load() && !options.HoldUntilDone) return false;
        // Closed some other way (the application quitting): treat as a cancel
        // unless the work is done.
        if (!state->Done.load()) {
            state->Flag.Cancelled.store(true);
            return false;
        }
    }
    if (state->Error) std::rethrow_exception(state->Error);
    return true;
}

} // namespace qvnt
