// The cheap "may have changed" look at a file, and local time without a
// look at the zone file on every conversion.
#include "platform/Clock.h"
#include "platform/FileWatch.h"
#include "support/TestData.h"

#include <QDir>
#include <QFile>
#include <QThread>
#include <QTimeZone>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <gtest/gtest.h>

using namespace qvnt;

namespace {

void Write(const QString &file, const QByteArray &bytes, QIODevice::OpenMode mode = QIODevice::WriteOnly) {
    QFile f(file);
    ASSERT_TRUE(f.open(mode)) << file.toStdString();
    f.write(bytes);
}

// Another writer's way of replacing a file: a new file renamed over it.
void ReplaceByRename(const QString &file, const QByteArray &bytes) {
    Write(file + ".new", bytes);
    ASSERT_EQ(std::rename(QFile::encodeName(file + ".new").constData(), QFile::encodeName(file).constData()), 0);
}

} // namespace

TEST(FileWatch, ReportsWhatHappensToTheNameAndOnlyThat) {
    qvnt::test::TTestData data;
    const QString file = data.WriteFile("w/settings.conf", "a");
    const QString other = data.Path("w/other.conf");
    TFileChangeWatch name(file, TFileChangeWatch::wName, 0);
    TFileChangeWatch both(file, TFileChangeWatch::wName | TFileChangeWatch::wContent, 0);
    ASSERT_TRUE(name.Reporting());
    EXPECT_TRUE(name.MaybeChanged()) << "the first look";
    EXPECT_TRUE(both.MaybeChanged());
    EXPECT_FALSE(name.MaybeChanged());
    EXPECT_FALSE(both.MaybeChanged());

    struct TStep {
        const char *What;
        std::function<void()> Do;
        bool Name, Both;
    } steps[] = {
        {"another file in the folder", [&] { Write(other, "x"); QFile::remove(other); }, false, false},
        {"written in place", [&] { Write(file, "b", QIODevice::Append); }, false, true},
        {"replaced by a rename", [&] { ReplaceByRename(file, "c"); }, true, true},
        {"moved away and back", [&] { QFile::rename(file, other); QFile::rename(other, file); }, true, true},
        {"deleted", [&] { QFile::remove(file); }, true, true},
        {"created", [&] { Write(file, "d"); }, true, true},
        {"nothing", [] {}, false, false},
    };
    for (const TStep &s : steps) {
        s.Do();
        EXPECT_EQ(name.MaybeChanged(), s.Name) << s.What;
        EXPECT_EQ(both.MaybeChanged(), s.Both) << s.What;
        EXPECT_FALSE(name.MaybeChanged()) << s.What << ": told once";
    }
}

// A watch of one folder shared by two files (the database and the log)
// keeps working for one when the other goes; a folder deleted and made
// again is watched again.
TEST(FileWatch, SharedFoldersAndAFolderMadeAgain) {
    qvnt::test::TTestData data;
    const QString a = data.WriteFile("f/a", "1");
    const QString b = data.WriteFile("f/b", "1");
    TFileChangeWatch wa(a, TFileChangeWatch::wName, 0);
    {
        TFileChangeWatch wb(b, TFileChangeWatch::wName, 0);
        wa.MaybeChanged();
        wb.MaybeChanged();
        ReplaceByRename(b, "2");
        EXPECT_FALSE(wa.MaybeChanged());
        EXPECT_TRUE(wb.MaybeChanged());
    }
    ReplaceByRename(a, "2");
    EXPECT_TRUE(wa.MaybeChanged()) << "still reported after the other watch of the folder went";

    ASSERT_TRUE(QDir(data.Path("f")).removeRecursively());
    EXPECT_TRUE(wa.MaybeChanged());
    data.WriteFile("f/a", "3");
    EXPECT_TRUE(wa.MaybeChanged()) << "no report while the folder is missing: every look is a maybe";
    EXPECT_TRUE(wa.Reporting());
    EXPECT_FALSE(wa.MaybeChanged());
    ReplaceByRename(a, "4");
    EXPECT_TRUE(wa.MaybeChanged());
}

TEST(FileWatch, BackstopAnswersMaybeOnTime) {
    qvnt::test::TTestData data;
    const QString file = data.WriteFile("b/x", "1");
    TFileChangeWatch w(file, TFileChangeWatch::wName, 50);
    EXPECT_TRUE(w.MaybeChanged());
    EXPECT_FALSE(w.MaybeChanged());
    QThread::msleep(60);
    EXPECT_TRUE(w.MaybeChanged());
}

// The fields match Qt's own conversion to local time in every zone, across
// daylight-saving changes and before 1970; a change of TZ is followed
// without the caller asking the C library to look again.
TEST(LocalFields, MatchQtsLocalTimeAndFollowTz) {
    const char *old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    const char *zones[] = {"UTC", "America/New_York", "Europe/Berlin", "Asia/Kolkata", "Australia/Lord_Howe", "Pacific/Chatham"};
    const QDateTime moments[] = {
        QDateTime(QDate(2024, 3, 10), QTime(6, 59, 59, 999), QTimeZone::utc()), // New York springs forward at 07:00 UTC
        QDateTime(QDate(2024, 3, 10), QTime(7, 0), QTimeZone::utc()),
        QDateTime(QDate(2024, 10, 27), QTime(0, 30), QTimeZone::utc()), // Berlin's repeated hour
        QDateTime(QDate(2024, 10, 27), QTime(1, 30), QTimeZone::utc()),
        QDateTime(QDate(2024, 12, 31), QTime(23, 59, 59, 500), QTimeZone::utc()),
        QDateTime(QDate(1969, 12, 31), QTime(23, 59, 59, 1), QTimeZone::utc()),
    };
    for (const char *zone : zones) {
        setenv("TZ", zone, 1); // no tzset(): the fields must notice by themselves
        for (const QDateTime &m : moments) {
            const QDateTime fields = LocalFieldsOfUtcMs(m.toMSecsSinceEpoch());
            tzset();
            const QDateTime qt = QDateTime::fromMSecsSinceEpoch(m.toMSecsSinceEpoch(), Qt::LocalTime);
            EXPECT_EQ(fields.date(), qt.date()) << zone << " " << m.toString(Qt::ISODateWithMs).toStdString();
            EXPECT_EQ(fields.time(), qt.time()) << zone << " " << m.toString(Qt::ISODateWithMs).toStdString();
        }
    }
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}
