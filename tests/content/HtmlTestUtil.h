#pragma once
// Small helpers for the tests of the HTML and message-check code.
#include <QDir>
#include <QFileInfo>
#include <QString>
#include <ostream>

// Readable QString values in GoogleTest failure messages.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

// The source tree: QVNT_SOURCE_DIR when the test runner sets it, otherwise
// two folders above this header.
inline QString HtmlTestSourceDir()
{
    const QString env = qEnvironmentVariable("QVNT_SOURCE_DIR");
    if (!env.isEmpty()) return env;
    return QFileInfo(QStringLiteral(__FILE__)).absoluteDir().absoluteFilePath(QStringLiteral("../.."));
}
