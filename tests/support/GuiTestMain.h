#pragma once
// Include in exactly one .cpp of a test that drives widgets: its main runs
// GoogleTest under a QApplication (offscreen, Fusion), which takes the place
// of the QCoreApplication main of the support library.
#include <QApplication>
#include <QStyleFactory>
#include <QThreadPool>
#include <gtest/gtest.h>

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    const int rc = RUN_ALL_TESTS();
    // The pool's parked threads end here, before the leak check at exit: each
    // still holds the per-thread state OpenSSL made for the TLS work it ran.
    QThreadPool::globalInstance()->waitForDone();
    return rc;
}
