#pragma once
// Finds the modal wait of a long job (TfmWorkWait) from inside the wait, so
// a test can look at it or press its Cancel while the job runs.
#include "ui/WorkWait.h"

#include <QApplication>
#include <QTimer>

#include <functional>
#include <memory>

namespace qvnt::test {

inline TfmWorkWait *ShownWait() {
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<TfmWorkWait *>(w); d && d->isVisible()) return d;
    return nullptr;
}

// Calls `f` once with the wait's window when it shows, for as long as the
// returned watch lives.
inline std::unique_ptr<QTimer> WhenShown(std::function<void(TfmWorkWait *)> f) {
    auto poll = std::make_unique<QTimer>();
    QTimer *p = poll.get();
    QObject::connect(p, &QTimer::timeout, p, [p, f] {
        if (TfmWorkWait *d = ShownWait()) {
            p->stop();
            f(d);
        }
    });
    p->start(5);
    return poll;
}

} // namespace qvnt::test
