// The main of every test executable that does not bring its own: GoogleTest
// under a QCoreApplication, so Qt's event loop, timers and sockets work.
// A test file that needs widgets defines its own main with a QApplication;
// the linker then leaves this one out of the archive.
#include <QCoreApplication>
#include <QThreadPool>
#include <gtest/gtest.h>

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    const int result = RUN_ALL_TESTS();
    // The pool's threads end before the process does: one that used OpenSSL
    // and ends after exit has run OpenSSL's clean-up frees its thread state
    // a second time, and one still alive at the leak check shows as a leak.
    QThreadPool::globalInstance()->waitForDone(120000);
    return result;
}
