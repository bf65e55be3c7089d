#pragma once
// Work that grows with the user's data (a walk over a campaign's lists, an
// export, a list read in full) runs on a pool thread while the window stays
// live. The caller waits for its answer as if it were an ordinary call:
//
//     const auto count = RunWithWait<TRecipientCount>(this, text,
//         [c](const TCancelFlag &) { return CountCampaignRecipients(c); });
//     if (!count) return; // cancelled: nothing happened
//
// A short job shows nothing (user input waits until it is done); one that
// takes longer than `showAfterMs` shows a small modal window with the text,
// a busy bar (or a percentage, when the work reports one) and Cancel.
// Cancel ends the wait at once: the work is told through its flag, its
// result is dropped, and what it still does must be harmless (a read, or a
// write it rolls back when it sees the flag). An exception of the work comes
// out of the wait on the window's thread, as if the work had run there.
#include <QDialog>
#include <QString>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace qvnt {

// What the work sees of the wait: whether the user cancelled, and where it
// reports its share done (0..1000; -1 while it cannot tell).
struct TCancelFlag {
    std::atomic<bool> Cancelled{false};
    mutable std::atomic<int> Permille{-1}; // the work reports through its const flag
    // Held work (below) sets this once it can no longer stop: Cancel goes grey.
    std::atomic<bool> PastReturn{false};
    bool operator()() const { return Cancelled.load(); }
};

struct TWorkWaitOptions {
    int ShowAfterMs = 300;
    // False for work that must not be left half-way: no Cancel is offered.
    bool Cancellable = true;
    // For work during which nothing else may be done (a restore replacing
    // the data under the window): Cancel only asks the work to stop (the flag
    // and OnCancel), and the window stays until the work has ended, however
    // it ends. The wait then returns true; the work's result says whether it
    // stopped.
    bool HoldUntilDone = false;
    std::function<void()> OnCancel{}; // on the window's thread, at Cancel
};

// The shared state of one wait: the work's thread and the window both hold
// it, so a cancelled wait can return while the work still runs.
struct TWorkState {
    TCancelFlag Flag;
    std::atomic<bool> Done{false};
    std::exception_ptr Error;
};

// True while a wait runs. The work usually holds the database for long
// stretches, so the window's periodic reads (progress, monitor, Dashboard)
// skip their turn rather than stand in line behind it: the next tick after
// the wait catches up, and the window answers meanwhile.
// Also true while a TBackgroundWork lives on any thread: a worker that
// holds the database for long (a list read in one turn) without a wait.
bool WorkWaitRunning();
class TBackgroundWork {
public:
    TBackgroundWork();
    ~TBackgroundWork();
    TBackgroundWork(const TBackgroundWork &) = delete;
    TBackgroundWork &operator=(const TBackgroundWork &) = delete;
};

// Runs `work` on the application's thread pool and waits for it as above;
// true when it finished (false: cancelled). Rethrows the work's exception.
bool WaitForWork(QWidget *parent, const QString &text, std::shared_ptr<TWorkState> state,
                 std::function<void()> work, const TWorkWaitOptions &options = {});

template <class T, class F>
std::optional<T> RunWithWait(QWidget *parent, const QString &text, F work, const TWorkWaitOptions &options = {}) {
    auto state = std::make_shared<TWorkState>();
    auto result = std::make_shared<std::optional<T>>();
    const bool done = WaitForWork(
        parent, text, state,
        [flag = std::shared_ptr<const TCancelFlag>(state, &state->Flag), result, work = std::move(work)]() mutable {
            *result = work(*flag);
        },
        options);
    if (!done) return std::nullopt;
    return std::move(*result);
}

// Work without a result: true when it finished.
template <class F>
bool RunWithWaitVoid(QWidget *parent, const QString &text, F work, const TWorkWaitOptions &options = {}) {
    return RunWithWait<bool>(
               parent, text,
               [work = std::move(work)](const TCancelFlag &flag) mutable {
                   work(flag);
                   return true;
               },
               options)
        .has_value();
}

// The window of a wait that took long enough to be seen; tests find it by
// its object name "TfmWorkWait" among the top-level widgets.
class TfmWorkWait final : public QDialog {
    Q_OBJECT
public:
    TfmWorkWait(const QString &text, std::shared_ptr<TWorkState> state, bool cancellable, QWidget *parent = nullptr,
                bool hold = false, std::function<void()> onCancel = {});
    bool CancelOffered() const;

protected:
    void reject() override;

private:
    void Poll();
    void ShowProgress();
    std::shared_ptr<TWorkState> FState;
    bool FCancellable;
    bool FHold;
    std::function<void()> FOnCancel;
    QLabel *lblText;
    QProgressBar *pbWork;
    QPushButton *btCancel;
    QTimer *tmrPoll;
};

} // namespace qvnt
