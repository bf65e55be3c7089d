// The link between the two programs: instance locks, the control socket and
// starting the sender.
#include "platform/FileLock.h"
#include "platform/Folders.h"
#include "platform/SenderLink.h"
#include "support/TestData.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace qvnt;

namespace {

// Has to give the path the link itself uses for an instance, "sender.lock" in the runtime folder
// for the sender. With any other path the test and the link would lock different files and could
// never refuse each other.
QString LockPath(const char *name) { return RuntimeFolder() + "/" + name + ".lock"; }

} // namespace

TEST(SenderLink, LockIsSeenHeldAndRefusedWhileAnotherDescriptionHoldsIt) {
    test::TTestData data;
    EXPECT_FALSE(IsSenderRunning());
    EXPECT_FALSE(IsMainProgramRunning());

    // Another process's lock: a second open file description behaves alike.
    TFileLock other(LockPath(kSenderInstance));
    ASSERT_TRUE(other.Open());
    ASSERT_TRUE(other.TryLock());
    EXPECT_TRUE(IsSenderRunning());
    EXPECT_FALSE(IsMainProgramRunning());
    EXPECT_EQ(CreateInstanceLock(kSenderInstance), TInstanceResult::irExists);

    other.Unlock();
    EXPECT_FALSE(IsSenderRunning());
    QString error;
    EXPECT_EQ(CreateInstanceLock(kSenderInstance, &error), TInstanceResult::irCreated) << error.toStdString();
    // Our own lock is not "another sender"; a second taker is refused.
    EXPECT_FALSE(IsSenderRunning());
    // Opened once and asked twice: refused while CreateInstanceLock's lock is held, granted after
    // ReleaseInstanceLock without opening the file again.
    TFileLock late(LockPath(kSenderInstance));
    ASSERT_TRUE(late.Open());
    EXPECT_FALSE(late.TryLock());
    ReleaseInstanceLock(kSenderInstance);
    EXPECT_TRUE(late.TryLock());
}

TEST(SenderLink, LockThatCannotBeMadeIsAFailureNotASecondInstance) {
    test::TTestData data;
    ASSERT_TRUE(QDir().mkpath(LockPath(kSenderInstance))); // a folder where the file belongs
    QString error;
    // irFailed has to stay apart from irExists, or an unusable path would look like a sender that
    // is already running.
    EXPECT_EQ(CreateInstanceLock(kSenderInstance, &error), TInstanceResult::irFailed);
    EXPECT_TRUE(error.contains("sender.lock")) << error.toStdString();
    EXPECT_FALSE(CreateInstanceMutex(kSenderInstance));
}

TEST(SenderLink, ControlSocketIsPrivateAndCarriesKnownRequestsOnly) {
    test::TTestData data;
    TControlServer server;
    QString error;
    ASSERT_TRUE(server.Listen(kSenderInstance, &error)) << error.toStdString();
    const QFileInfo info(ControlSocketPath(kSenderInstance));
    EXPECT_EQ(info.permissions() & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther |
                                    QFileDevice::WriteOther),
              QFileDevice::Permissions());
    QStringList got;
    QObject::connect(&server, &TControlServer::Request, [&](const QString &r) { got << r; });

    std::atomic<int> sent{0};
    // The client needs its own thread because the server works from this thread's event loop,
    // which the loop below keeps turning. A request that is taken adds 1 and the end adds 100, so
    // 103 means all three were taken, "reboot" included; `got` shows that the server did not pass
    // that one on.
    std::thread client([&] {
        sent += SendControlRequest(kSenderInstance, "reboot") ? 1 : 0;
        sent += SendControlRequest(kSenderInstance, kRequestClose) ? 1 : 0;
        sent += SendControlRequest(kSenderInstance, kRequestActivate) ? 1 : 0;
        sent += 100;
    });
    // Ends when the client has added its 100, or after 2000 rounds of 5 ms, about 10 s.
    for (int i = 0; i < 2000 && sent < 100; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    client.join();
    // One more pass for a request still queued when the loop ended.
    QCoreApplication::processEvents();
    EXPECT_EQ(sent.load(), 103);
    EXPECT_EQ(got, QStringList({kRequestClose, kRequestActivate}));

    // Nobody listening: the request is not taken.
    EXPECT_FALSE(SendControlRequest(kAppInstance, kRequestActivate, 200));
    EXPECT_FALSE(ActivateRunningInstance());
}

TEST(SenderLink, StartSenderNamesAMissingProgram) {
    test::TTestData data;
    QTemporaryDir empty;
    SetProgramFolderForTest(empty.path());
    QString error;
    EXPECT_FALSE(StartSender(error));
    EXPECT_EQ(error, empty.path() + "/qvnt_sender is missing. Reinstall Quorvant.");
    // The folder override outlives this test while the temporary folder is deleted with `empty`,
    // so it is taken back here. The checks above are EXPECTs, so a failed one still reaches this
    // line.
    SetProgramFolderForTest(QString());
}
