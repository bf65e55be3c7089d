// The shared log file: line form, encodings, rotation and two writers.
#include "store/Log.h"
#include "support/TestData.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace qvnt;
using qvnt::test::TTestData;

namespace {

// A file that cannot be opened reads as an empty array, the same as an empty file, so tests that
// need a file to be absent ask QFileInfo::exists instead.
QByteArray ReadAll(const QString &file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Writes the mark and then stretches the file to the wanted size, so no test has to log ten
// mebibytes of lines. An existing file is cut and refilled in place, not replaced. A failed ASSERT
// here leaves only this helper; the calling test carries on.
void MakeSized(const QString &file, qint64 size) {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("\xEF\xBB\xBF");
    ASSERT_TRUE(f.resize(size));
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override { SetLogFileName(data.LogFile()); }
    TTestData data;
    // Built from local 09:05:03 and turned into UTC, so the stamps in the expected lines are the
    // same in whatever zone the test runs. It must stay declared before the override that uses it,
    // so that it is destroyed after it.
    qvnt::test::TFakeClock clock{QDateTime(QDate(2024, 7, 4), QTime(9, 5, 3), Qt::LocalTime).toUTC()};
    qvnt::test::TClockOverride use{clock};
};

} // namespace

TEST_F(LogTest, NoFileNameWritesNothing) {
    SetLogFileName(QString());
    Log("nothing");
    EXPECT_FALSE(QFileInfo::exists(data.LogFile()));
}

TEST_F(LogTest, LinesCarryLocalStampAndCrLfInUtf8WithMark) {
    Log(QString::fromUtf8("Sent to Zoë"));
    Log("second");
    // The whole file is compared, which also proves that the mark stands once at the start and is
    // not repeated before the second line.
    EXPECT_EQ(ReadAll(data.LogFile()),
              QByteArray("\xEF\xBB\xBF") + QString::fromUtf8("04-07-2024_09:05:03 Sent to Zoë\r\n04-07-2024_09:05:03 second\r\n").toUtf8());
}

TEST_F(LogTest, OlderFileWithoutMarkStaysInItsCodePageAndEmptyFileGetsTheMark) {
    data.WriteFile("data/email.log", "old line\r\n");
    Log(QString::fromUtf8("Zoë"));
    // The letter ë is the single byte EB here, where UTF-8 would need two. The missing mark at the
    // start of the file is what selects the code page.
    EXPECT_EQ(ReadAll(data.LogFile()), QByteArray("old line\r\n04-07-2024_09:05:03 Zo\xEB\r\n"));
    data.WriteFile("data/email.log", "");
    Log("x");
    EXPECT_EQ(ReadAll(data.LogFile()), QByteArray("\xEF\xBB\xBF" "04-07-2024_09:05:03 x\r\n"));
}

TEST_F(LogTest, RotatesAtTenMebibytes) {
    // The size is checked before a line is written: one byte under the limit still takes the line,
    // even though the line carries the file past it.
    MakeSized(data.LogFile(), kLogRotateSize - 1);
    Log("still here");
    EXPECT_FALSE(QFileInfo::exists(data.DataDir() + "/email.old.log"));
    MakeSized(data.LogFile(), kLogRotateSize);
    clock.Advance(1000);
    Log("fresh");
    // Exactly the limit is enough to rotate, and the unchanged size shows that "fresh" was not
    // added before the rename.
    EXPECT_EQ(QFileInfo(data.DataDir() + "/email.old.log").size(), kLogRotateSize);
    EXPECT_EQ(ReadAll(data.LogFile()), QByteArray("\xEF\xBB\xBF"
                                                  "04-07-2024_09:05:04 Log continued; earlier lines are in email.old.log\r\n"
                                                  "04-07-2024_09:05:04 fresh\r\n"));
    // Only a dot in the file name counts as the start of an extension; the one in the folder y.z
    // must not be split.
    EXPECT_EQ(OldLogName("/x/y.z/email"), "/x/y.z/email.old");
    EXPECT_EQ(OldLogName("/x/email.log"), "/x/email.old.log");
}

TEST_F(LogTest, FailedRenameWaitsAMinuteBeforeTryingAgain) {
    MakeSized(data.LogFile(), kLogRotateSize);
    // A non-empty folder in the way makes the rename fail.
    data.WriteFile("data/email.old.log/keep", "x");
    // This attempt to rotate fails and starts the wait.
    Log("one");
    // With the obstacle gone, only the wait can hold back the next rename.
    ASSERT_TRUE(QDir(data.DataDir() + "/email.old.log").removeRecursively());
    clock.Advance(59999);
    Log("two");
    EXPECT_FALSE(QFileInfo::exists(data.DataDir() + "/email.old.log"));
    // While the rename is on hold, lines still go into the oversized file, so none is lost.
    EXPECT_TRUE(ReadAll(data.LogFile()).endsWith(" two\r\n"));
    // 59999 + 1 makes 60000 ms since the failure, the first moment at which a new attempt is due.
    clock.Advance(1);
    Log("three");
    EXPECT_TRUE(QFileInfo(data.DataDir() + "/email.old.log").isFile());
    EXPECT_TRUE(ReadAll(data.LogFile()).endsWith(" three\r\n"));
}

TEST_F(LogTest, TwoProcessesNeverInterleaveALine) {
    constexpr int kLines = 400;
    QProcess a, b;
    const QString tool = qvnt::test::BinDir() + "/tool_store_dbturn";
    a.start(tool, {"log", data.LogFile(), QString::number(kLines), "A"});
    // Both writers are started before either is waited for, so that their lines compete for the
    // file.
    b.start(tool, {"log", data.LogFile(), QString::number(kLines), "B"});
    ASSERT_TRUE(a.waitForFinished(60000));
    ASSERT_TRUE(b.waitForFinished(60000));
    // Skips the three bytes of the UTF-8 mark, which would otherwise spoil the match of the first
    // line.
    const QString text = QString::fromUtf8(ReadAll(data.LogFile()).mid(3));
    const QStringList lines = text.split("\r\n", Qt::SkipEmptyParts);
    EXPECT_EQ(lines.size(), 2 * kLines);
    // The long run of x makes a torn or mixed line easy to catch: both the exact count of 300 and
    // the closing word must fit.
    static const QRegularExpression line("^\\d\\d-\\d\\d-\\d{4}_\\d\\d:\\d\\d:\\d\\d [AB] \\d+ x{300} end$");
    for (const QString &l : lines) ASSERT_TRUE(line.match(l).hasMatch()) << l.toStdString();
}

// The log stays open between lines; a rotation by the other program (or a
// file deleted by hand) sends the next line into the new file.
TEST_F(LogTest, AnOpenLogFollowsARotationByAnotherProgramAndADeletedFile) {
    // Makes this process open the log, so that the later lines test a file it already holds.
    Log("before");
    MakeSized(data.LogFile(), kLogRotateSize);
    QProcess other;
    other.start(qvnt::test::BinDir() + "/tool_store_dbturn", {"log", data.LogFile(), "1", "B"});
    ASSERT_TRUE(other.waitForFinished(60000));
    ASSERT_EQ(QFileInfo(data.DataDir() + "/email.old.log").size(), kLogRotateSize);
    Log("after");
    const QByteArray fresh = ReadAll(data.LogFile());
    // The other process wrote this line with its own clock, not the fake one, so only the text
    // after the stamp can be compared.
    EXPECT_TRUE(fresh.contains("Log continued; earlier lines are in email.old.log\r\n")) << fresh.left(200).constData();
    EXPECT_TRUE(fresh.endsWith(" after\r\n")) << fresh.constData();
    EXPECT_EQ(QFileInfo(data.DataDir() + "/email.old.log").size(), kLogRotateSize) << "nothing went into the old file";

    ASSERT_TRUE(QFile::remove(data.LogFile()));
    Log("again");
    // The exact match shows that the new file begins with a mark of its own and holds nothing from
    // the deleted one.
    EXPECT_EQ(ReadAll(data.LogFile()), QByteArray("\xEF\xBB\xBF" "04-07-2024_09:05:03 again\r\n"));
}
