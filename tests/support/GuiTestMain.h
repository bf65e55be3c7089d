#pragma once
// Include in exactly one .cpp of a test that drives widgets: its main runs
// GoogleTest under a QApplication (offscreen, Fusion), which takes the place
// of the QCoreApplication main of the support library. Qt WebEngine can run
// in it: without the sandbox as root, with shared OpenGL contexts.
#include <QApplication>
#include <QStyleFactory>
#include <QThreadPool>
#include "support/TestData.h"
#include <gtest/gtest.h>
#include <unistd.h>

int main(int argc, char **argv) {
#if defined(__SANITIZE_ADDRESS__)
    // Chromium frees some objects through a base of another size, which the
    // address checker would stop at: let that pass (read at start, so the
    // test starts itself once more with it).
    const QByteArray asan = qgetenv("ASAN_OPTIONS");
    if (!asan.contains("new_delete_type_mismatch=0")) {
        qputenv("ASAN_OPTIONS", asan + (asan.isEmpty() ? "" : ":") + "new_delete_type_mismatch=0");
        execv("/proc/self/exe", argv);
    }
#endif
    ::testing::InitGoogleTest(&argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (geteuid() == 0 && !qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").contains("--no-sandbox"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", (qgetenv("QTWEBENGINE_CHROMIUM_FLAGS") + " --no-sandbox").trimmed());
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    int rc = 0;
    {
        QApplication app(argc, argv);
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        rc = RUN_ALL_TESTS();
        // The pool's parked threads end here, before the leak check at exit:
        // each still holds the per-thread state OpenSSL made for the TLS
        // work it ran.
        QThreadPool::globalInstance()->waitForDone();
    }
    qvnt::test::RemoveFoldersMadeAgain();
    return rc;
}
