#pragma once
// The send command's sender start for tests that send for real: the real
// qvnt_sender of the build, ending 300 ms after its last job.
#include "platform/SenderLink.h"
#include "support/TestData.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <memory>

namespace qvnt::test {

// True once a sender runs (one already running counts); `sender` holds the
// process this started.
inline bool StartTestSender(std::unique_ptr<QProcess> &sender) {
    if (IsSenderRunning()) return true;
    sender = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QVNT_SENDER_IDLE_MS", "300");
    sender->setProcessEnvironment(env);
    sender->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sender->start(BinDir() + "/qvnt_sender", {});
    if (!sender->waitForStarted(10000)) return false;
    QElapsedTimer t;
    t.start();
    while (!IsSenderRunning()) {
        if (t.elapsed() > 20000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    return true;
}

} // namespace qvnt::test
