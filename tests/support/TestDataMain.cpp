// The main of every test executable that does not bring its own: GoogleTest
// under a QCoreApplication, so Qt's event loop, timers and sockets work.
// A test file that needs widgets defines its own main with a QApplication;
// the linker then leaves this one out of the archive.
#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
