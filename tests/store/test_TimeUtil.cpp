// Time texts and the sending-limit rules.
#include "store/SendLimits.h"
#include "store/TimeUtil.h"
#include "support/TestData.h"

#include <QLocale>
#include <gtest/gtest.h>

using namespace qvnt;

TEST(TimeUtil, SendStampsRoundTripAndRefuseBadText) {
    const QDateTime t(QDate(2024, 5, 1), QTime(13, 4, 5, 120), QTimeZone::utc());
    EXPECT_EQ(SendStampText(t), "2024-05-01 13:04:05.120");
    // Seconds are required but the fraction is not: a bare dot or an unreadable fraction still
    // parses, with 0 ms. Surrounding spaces are accepted, while 30 February and hour 24 are
    // refused.
    struct {
        const char *Text;
        bool Ok;
        int Ms;
    } cases[] = {
        {"2024-05-01 13:04:05.120", true, 120}, {" 2024-05-01 13:04:05 ", true, 0}, {"2024-05-01 13:04:05.", true, 0},
        {"2024-05-01 13:04", false, 0},         {"2024-02-30 13:04:05", false, 0},  {"2024-05-01 24:00:00", false, 0},
        {"2024-05-01 13:04:xx", false, 0},      {"2024-05-01 13:04:05.abc", true, 0},
    };
    for (const auto &c : cases) {
        QDateTime v;
        EXPECT_EQ(TryParseSendStamp(QString::fromLatin1(c.Text), v), c.Ok) << c.Text;
        if (c.Ok) {
            EXPECT_EQ(v.time().msec(), c.Ms) << c.Text;
            // A zero offset alone would also hold for local time on a machine set to UTC, so the
            // time spec is checked as well.
            EXPECT_EQ(v.offsetFromUtc(), 0);
            EXPECT_NE(v.timeSpec(), Qt::LocalTime);
        }
    }
    // An invalid date becomes empty text, and text with an impossible month becomes a null date,
    // so "no date" survives in both directions.
    EXPECT_EQ(IsoDateText(QDate()), "");
    EXPECT_EQ(ParseIsoDate("2024-13-01"), QDate());
    EXPECT_EQ(LocalStampText(QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5))), "2024-01-02 03:04:05");
}

TEST(TimeUtil, DurationsAndCounts) {
    // Zero and negative durations give no text. Below 1000 the unit is milliseconds; from there it
    // is seconds with trailing zeros dropped, so 1500 gives "1.5 s". Minutes are not used: 61000
    // stays "61 s".
    struct {
        qint64 Ms;
        const char *Text;
    } cases[] = {{0, ""}, {-5, ""}, {250, "250 ms"}, {999, "999 ms"}, {1000, "1 s"}, {1500, "1.5 s"}, {1230, "1.23 s"}, {61000, "61 s"}};
    for (const auto &c : cases) EXPECT_EQ(DurationText(c.Ms), QString::fromLatin1(c.Text)) << c.Ms;
    // The thousands separator comes from the default locale, so it is fixed here rather than left
    // to the machine. The setting is process-wide and outlives this test.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(CountText(1234567), "1,234,567");
    EXPECT_EQ(CountText(12), "12");
}

TEST(TimeUtil, LocalTimeTextUsesTheLocalDay) {
    qputenv("TZ", "America/New_York");
    // Makes the C library read the changed TZ; without the call it may go on using the zone it
    // loaded earlier.
    tzset();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // 02:30 UTC on 10 May is still 9 May, 22:30 in New York.
    qvnt::test::TFakeClock clock(QDateTime(QDate(2024, 5, 10), QTime(12, 0), QTimeZone::utc()));
    // The fake now is 12:00 UTC, or 08:00 on 10 May in New York. A time on that local day is shown
    // as the hour alone, and one on another local day gets its date too, which is why 02:30 UTC
    // reads "Thu 9 May" and 13:01 UTC just "09:01".
    qvnt::test::TClockOverride use(clock);
    EXPECT_EQ(LocalTimeText(QDateTime(QDate(2024, 5, 10), QTime(2, 30), QTimeZone::utc())), "Thu 9 May, 22:30");
    EXPECT_EQ(LocalTimeTextSeconds(QDateTime(QDate(2024, 5, 10), QTime(13, 1, 2), QTimeZone::utc())), "09:01:02");
    EXPECT_EQ(LocalTimeText(QDateTime(QDate(2024, 5, 10), QTime(13, 1, 2), QTimeZone::utc())), "09:01");
    qunsetenv("TZ");
    tzset();
}

TEST(SendLimits, WarmupDailyLimits) {
    TSendLimits l;
    l.PerDay = 1000;
    l.WarmupStart = QDate(2024, 3, 1);
    l.WarmupFirstDay = 50;
    l.WarmupGrowthPct = 20;
    // Days before the start get the first day's limit, not zero and not the full one. From the
    // start on it grows by 20 % a day: 50, 60, 72, until PerDay caps it.
    EXPECT_EQ(l.DayLimitOn(QDate(2024, 2, 20)), 50);
    EXPECT_EQ(l.DayLimitOn(QDate(2024, 3, 1)), 50);
    EXPECT_EQ(l.DayLimitOn(QDate(2024, 3, 2)), 60);
    EXPECT_EQ(l.DayLimitOn(QDate(2024, 3, 3)), 72);
    EXPECT_EQ(l.DayLimitOn(QDate(2025, 3, 3)), 1000);
    EXPECT_EQ(l.WarmupEndsOn(), QDate(2024, 3, 18)); // 50 * 1.2^17 = 1109 >= 1000
    EXPECT_EQ(l.DayLimitOn(QDate(2024, 3, 17)), 924); // 50 * 1.2^16

    // The slowest warm-up there is: 1 a day growing 1 % towards 2e9.
    TSendLimits slow = l;
    // Growth has to be computed from the number of days, or at least without losing fractions: 1
    // raised by 1 % is 1.01, and rounding that down to 1 day after day would never reach the
    // target. Compounded, 1.01 passes 2e9 after roughly 2,150 days, well inside the 5000 checked
    // below.
    slow.PerDay = 2000000000;
    slow.WarmupFirstDay = 1;
    slow.WarmupGrowthPct = 1;
    const QDate end = slow.WarmupEndsOn();
    // The end date is the first day with the full limit, so the day before must still be below it.
    EXPECT_EQ(slow.DayLimitOn(end), slow.PerDay);
    EXPECT_LT(slow.DayLimitOn(end.addDays(-1)), slow.PerDay);
    EXPECT_LE(slow.WarmupStart.daysTo(end), 5000);

    // With default values a limit of 0 means "no limit", and without a start date there is no
    // warm-up end to report.
    TSendLimits none;
    EXPECT_EQ(none.DayLimitOn(QDate(2024, 1, 1)), 0);
    EXPECT_TRUE(none.IsUnlimited());
    EXPECT_FALSE(none.WarmupEndsOn().isValid());
}

TEST(SendLimits, Describe) {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    TSendLimits l;
    EXPECT_EQ(l.Describe(QDate(2024, 3, 1)), "No limits");
    l.GapMs = 1500;
    EXPECT_EQ(l.Describe(QDate(2024, 3, 1)), "1.5 s apart");
    l.PerDay = 1000;
    l.PerHour = 100;
    l.WarmupStart = QDate(2024, 3, 1);
    l.WarmupFirstDay = 50;
    l.WarmupGrowthPct = 20;
    // The second day allows 50 * 1.2 = 60. On 18 March, the day the full limit is reached, the
    // warm-up wording disappears and the plain daily limit takes its place.
    EXPECT_EQ(l.Describe(QDate(2024, 3, 2)), "warming up: 60 today, 1,000 a day from 18 Mar, 100 an hour, 1.5 s apart");
    EXPECT_EQ(l.Describe(QDate(2024, 3, 18)), "1,000 a day, 100 an hour, 1.5 s apart");
}

TEST(SendLimits, ValidateTable) {
    auto make = [](int gap, int hour, int day, QDate start, int first, int growth) {
        TSendLimits l;
        l.GapMs = gap;
        l.PerHour = hour;
        l.PerDay = day;
        l.WarmupStart = start;
        l.WarmupFirstDay = first;
        l.WarmupGrowthPct = growth;
        return l;
    };
    const QDate d(2024, 1, 1);
    // Values sit on both sides of each bound: 3600000 ms is exactly an hour and passes, one more
    // fails; 300 % passes, 301 % fails. A first day equal to the daily limit is refused too. With
    // a null start date the zero warm-up fields are not complained about.
    struct {
        TSendLimits L;
        const char *Problem;
    } cases[] = {
        {make(3600000, 0, 0, {}, 0, 0), ""},
        {make(3600001, 0, 0, {}, 0, 0), "The pause between messages can be at most an hour."},
        {make(0, -1, 0, {}, 0, 0), "Limits cannot be negative."},
        {make(0, 0, 0, d, 10, 10), "A warm-up needs a daily limit to build up to. Set the messages per day."},
        {make(0, 0, 100, d, 0, 10), "Set how many messages the warm-up allows on its first day."},
        {make(0, 0, 100, d, 100, 10), "The first day of the warm-up should allow fewer messages than the daily limit."},
        {make(0, 0, 100, d, 10, 300), ""},
        {make(0, 0, 100, d, 10, 301), "The daily increase should be between 1% and 300%."},
        {make(0, 0, 100, d, 10, 0), "The daily increase should be between 1% and 300%."},
    };
    for (const auto &c : cases) {
        QString problem;
        const bool ok = c.L.Validate(problem);
        EXPECT_EQ(problem, QString::fromLatin1(c.Problem));
        // The return value and the text must agree: true goes with an empty problem, false with a
        // message.
        EXPECT_EQ(ok, problem.isEmpty());
    }
}
