#pragma once
// Include in exactly one .cpp of a test that drives widgets: its main runs
// GoogleTest under a QApplication (offscreen, Fusion), which takes the place
// of the QCoreApplication main of the support library.
#include <QApplication>
#include <QStyleFactory>
#include <gtest/gtest.h>

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    return RUN_ALL_TESTS();
}
