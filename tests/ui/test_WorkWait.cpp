// Work on a worker while the window waits: the answer comes back as from an
// ordinary call, the window goes on (timers fire) while the work runs, a long
// job shows its window, and Cancel ends the wait at once with nothing kept.
#include "support/GuiTestMain.h"
#include "support/WorkWaitWatch.h"
#include "ui/WorkWait.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <stdexcept>

using namespace qvnt;

using test::ShownWait;
using test::WhenShown;

TEST(WorkWait, AnswersLikeACallAndKeepsTheWindowGoing) {
    // Short work: its answer, no window.
    bool shown = false;
    auto watch = WhenShown([&](TfmWorkWait *) { shown = true; });
    EXPECT_EQ(RunWithWait<int>(nullptr, "quick", [](const TCancelFlag &) { return 42; }), 42);
    EXPECT_FALSE(shown);
    watch.reset();

    // Long work: the window's timers fire while it runs, the wait's window
    // shows with Cancel, reports the share done, and closes by itself.
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start(10);
    int permilleShown = -1;
    bool cancelOffered = false;
    auto watch1 = WhenShown([&](TfmWorkWait *d) {
        cancelOffered = d->CancelOffered() && d->findChild<QPushButton *>("btCancel")->isVisibleTo(d);
        QTimer::singleShot(150, d, [&, d] { permilleShown = d->findChild<QProgressBar *>("pbWork")->value(); });
    });
    const std::optional<QString> r = RunWithWait<QString>(
        nullptr, "long",
        [](const TCancelFlag &flag) {
            const_cast<TCancelFlag &>(flag).Permille = 250;
            QThread::msleep(600);
            return QString("done");
        },
        {100, true});
    EXPECT_EQ(r, QString("done"));
    EXPECT_GE(ticks, 10) << "the event loop ran during the work";
    EXPECT_TRUE(cancelOffered);
    EXPECT_EQ(permilleShown, 250);
    EXPECT_EQ(ShownWait(), nullptr);
}

TEST(WorkWait, CancelEndsTheWaitAtOnceAndTellsTheWork) {
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto sawCancel = std::make_shared<std::atomic<bool>>(false);
    auto watch2 = WhenShown([](TfmWorkWait *d) { QTest::mouseClick(d->findChild<QPushButton *>("btCancel"), Qt::LeftButton); });
    QElapsedTimer t;
    t.start();
    const std::optional<int> r = RunWithWait<int>(
        nullptr, "count",
        [release, sawCancel](const TCancelFlag &flag) {
            while (!release->load()) {
                if (flag()) sawCancel->store(true);
                QThread::msleep(5);
            }
            return 7;
        },
        {50, true});
    EXPECT_FALSE(r.has_value());
    EXPECT_LT(t.elapsed(), 5000) << "the wait did not end with Cancel";
    for (int i = 0; i < 200 && !sawCancel->load(); ++i) QThread::msleep(5);
    EXPECT_TRUE(sawCancel->load());
    release->store(true);

    // Escape cancels too; work that must not be cut short offers no Cancel
    // and ignores Escape.
    auto released = std::make_shared<std::atomic<bool>>(false);
    auto watch3 = WhenShown([](TfmWorkWait *d) { QTest::keyClick(d, Qt::Key_Escape); });
    EXPECT_FALSE(RunWithWaitVoid(nullptr, "x", [released](const TCancelFlag &f) {
        while (!f() && !released->load()) QThread::msleep(5);
    }, {20, true}));
    bool offered = true;
    auto watch4 = WhenShown([&](TfmWorkWait *d) {
        offered = d->findChild<QPushButton *>("btCancel")->isVisibleTo(d);
        QTest::keyClick(d, Qt::Key_Escape);
    });
    EXPECT_TRUE(RunWithWaitVoid(nullptr, "write", [](const TCancelFlag &) { QThread::msleep(400); }, {20, false}));
    EXPECT_FALSE(offered);
}

// Work that ends while its window is being made: the window still closes
// once it runs (a window that took the end before it was shown waited for
// ever, with no Cancel where none is offered).
TEST(WorkWait, WorkThatEndedAsItsWindowWasMadeStillClosesIt) {
    for (const bool cancellable : {false, true}) {
        auto state = std::make_shared<TWorkState>();
        state->Done.store(true);
        TfmWorkWait wait(QStringLiteral("done already"), state, cancellable);
        QTimer::singleShot(10000, &wait, [&wait] { wait.done(42); }); // the fault ends here, not never
        EXPECT_EQ(wait.exec(), QDialog::Accepted) << cancellable;
    }
}

TEST(WorkWait, TheWorksExceptionComesOutOfTheWait) {
    EXPECT_THROW(RunWithWait<int>(nullptr, "x", [](const TCancelFlag &) -> int { throw std::runtime_error("disk"); }),
                 std::runtime_error);
    auto watch5 = WhenShown([](TfmWorkWait *) {});
    EXPECT_THROW(RunWithWaitVoid(
                     nullptr, "x",
                     [](const TCancelFlag &) {
                         QThread::msleep(200);
                         throw std::runtime_error("late");
                     },
                     {20, true}),
                 std::runtime_error);
}

// Held work: Cancel only asks (once, through the flag and OnCancel), the
// window stays until the work has ended, and the wait gives the work's own
// end; once the work is past its point of return Cancel goes grey.
TEST(WorkWait, HeldWorkKeepsTheWindowUntilItHasEndedWhateverCancelSays) {
    auto state = std::make_shared<TWorkState>();
    int asked = 0;
    bool shownAfterCancel = false, greyAtTheEnd = false;
    auto watch = WhenShown([&](TfmWorkWait *d) {
        auto *cancel = d->findChild<QPushButton *>("btCancel");
        QTest::mouseClick(cancel, Qt::LeftButton);
        QTest::keyClick(d, Qt::Key_Escape);
        QTimer::singleShot(100, d, [&, d, cancel] {
            shownAfterCancel = d->isVisible();
            state->Flag.PastReturn.store(true);
            QTimer::singleShot(150, d, [&, cancel] { greyAtTheEnd = !cancel->isEnabled(); });
        });
    });
    auto stoppedAt = std::make_shared<std::atomic<int>>(0);
    TWorkWaitOptions options;
    options.ShowAfterMs = 0;
    options.HoldUntilDone = true;
    options.OnCancel = [&] { ++asked; };
    QElapsedTimer t;
    t.start();
    EXPECT_TRUE(WaitForWork(nullptr, "restore", state, [state, stoppedAt] {
        while (!state->Flag()) QThread::msleep(5);
        QThread::msleep(400); // the work puts things back before it ends
        stoppedAt->store(1);
    }, options));
    EXPECT_EQ(stoppedAt->load(), 1) << "the wait ended before the work";
    EXPECT_GE(t.elapsed(), 400);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(shownAfterCancel);
    EXPECT_TRUE(greyAtTheEnd);
    EXPECT_EQ(ShownWait(), nullptr);
}
