/*
 * Tests the plain-text companion kept beside a message file: how its name is formed, what stands
 * in it and when it counts as outdated. WritePlainPart puts a made-from line with a hash of the
 * HTML's words ahead of the text, ReadPlainPart takes the two apart again, and PlainPartOutdated
 * compares the stored hash with that of the HTML it is given. Tests that write files use a
 * temporary folder each, so counting the files there shows whether a write left something behind.
 */
#include "content/PlainText.h"

#include "platform/QvntError.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <csignal>
#include <sys/resource.h>

using namespace qvnt;

namespace {

QByteArray ReadAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void Write(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace

TEST(PlainText, CompanionNameReplacesTheExtension) {
    EXPECT_EQ(PlainPartFileName("/m/news.html"), "/m/news.txt");
    EXPECT_EQ(PlainPartFileName("/m/news.v2.htm"), "/m/news.v2.txt");
    // The dot in the folder name m.d must not be taken for the start of an extension.
    EXPECT_EQ(PlainPartFileName("/m.d/news"), "/m.d/news.txt");
}

TEST(PlainText, FileIsWrittenByteForByteAndReadBack) {
    QTemporaryDir dir;
    const QString msg = dir.filePath("news.html");
    WritePlainPart(msg, "abc", "<p>abc</p>");
    // The hash is the SHA-1 of the word abc alone. The p tags are not part of it, which is why
    // restyling a message does not outdate its text.
    EXPECT_EQ(ReadAll(dir.filePath("news.txt")),
              QByteArray("\xEF\xBB\xBF" "qvr-made-from: a9993e364706816aba3e25717850c26c9cd0d89d\r\nabc"));

    const QString text = QString::fromUtf8("Hallo \xC3\xA4\r\nZeile 2\r\n");
    WritePlainPart(msg, text, "<p>x</p>");
    QString readText, hash;
    ASSERT_TRUE(ReadPlainPart(msg, readText, hash));
    EXPECT_EQ(readText, text);
    EXPECT_EQ(hash, MadeFromHash("<p>x</p>"));
    // No temporary file is left beside it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);

    DeletePlainPart(msg);
    EXPECT_FALSE(QFile::exists(dir.filePath("news.txt")));
    EXPECT_FALSE(ReadPlainText(msg, readText));
    DeletePlainPart(msg); // nothing there: no error
}

TEST(PlainText, HandWrittenAndHeaderOnlyCompanions) {
    QTemporaryDir dir;
    const QString msg = dir.filePath("m.html");
    QString text, hash;

    Write(dir.filePath("m.txt"), "just my text\nline 2");
    ASSERT_TRUE(ReadPlainPart(msg, text, hash));
    EXPECT_EQ(text, "just my text\nline 2");
    EXPECT_EQ(hash, "");
    // Hand-written text has no hash to compare, and that counts as outdated. A message with no
    // companion at all, as at the end of this test, does not.
    EXPECT_TRUE(PlainPartOutdated(msg, "<p>just my text</p>"));

    Write(dir.filePath("m.txt"), "\xEF\xBB\xBFqvr-made-from: 0123456789012345678901234567890123456789");
    ASSERT_TRUE(ReadPlainPart(msg, text, hash));
    EXPECT_EQ(hash, "0123456789012345678901234567890123456789");
    EXPECT_EQ(text, "");

    // The name of the made-from line is case-sensitive.
    Write(dir.filePath("m.txt"), "QVR-made-from: x\r\nbody");
    ASSERT_TRUE(ReadPlainPart(msg, text, hash));
    EXPECT_EQ(text, "QVR-made-from: x\r\nbody");

    EXPECT_FALSE(ReadPlainText("", text));
    EXPECT_FALSE(PlainPartOutdated(dir.filePath("none.html"), "<p>x</p>"));
}

TEST(PlainText, OnlyChangedWordsMakeTheTextOutdated) {
    QTemporaryDir dir;
    const QString msg = dir.filePath("m.html");
    const QString html = "<p style=\"color:red\">Spring sale</p><p>Ends&nbsp;Friday</p>";
    WritePlainPart(msg, "mine", html);
    struct Case {
        const char *html;
        bool outdated;
    } cases[] = {
        {"<p style=\"color:blue\">Spring sale</p><p>Ends&nbsp;Friday</p>", false},
        {"<div>Spring   sale</div>\r\n\r\n\r\n<p>Ends Friday</p>", false},
        {"<p>Spring sale</p><p>Ends\xC2\xA0" "Friday</p>", false},
        {"<p>Spring sale</p><p>Ends Monday</p>", true},
        {"<p>Springsale</p><p>Ends Friday</p>", true},
    };
    for (const Case &c : cases) EXPECT_EQ(PlainPartOutdated(msg, QString::fromUtf8(c.html)), c.outdated) << c.html;
}

TEST(PlainText, AFailedWriteKeepsTheOldCompanion) {
    QTemporaryDir dir;
    const QString msg = dir.filePath("m.html");
    WritePlainPart(msg, "old text", "<p>a</p>");
    // A file-size limit makes the write fail part way, as a full disk would.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process. Ignored, it leaves the oversized write to fail with an
    // error, which WritePlainPart reports as an exception.
    const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Just the soft limit drops, so it can be raised again afterwards. The 100,000 characters
    // cannot fit into 4096 bytes.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool threw = false;
    try {
        WritePlainPart(msg, QString(100000, QChar('x')), "<p>a</p>");
    } catch (const EQvntError &) {
        threw = true;
    }
    // Restored before the first check that could leave the test early, as the limit holds for the
    // whole process.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, oldHandler);
    EXPECT_TRUE(threw);
    QString text;
    ASSERT_TRUE(ReadPlainText(msg, text));
    EXPECT_EQ(text, "old text");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}
