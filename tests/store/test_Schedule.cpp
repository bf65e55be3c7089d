/*
 * Checks the calculation of the next run, the rules for a usable schedule, and the texts and
 * stored codes made from one. The tests of the next run take a time zone as parameter and go
 * through the whole table once per zone, because runs are wall-clock times. The other tests run in
 * the zone of the machine and compare only local values. Schedules are mostly built by one helper,
 * whose day mask is a string of seven digits starting with Sunday.
 */
#include "store/Schedule.h"

#include <QTimeZone>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace qvnt;

namespace {

// Runs the body under a time zone of its own (schedules are local civil
// time, so the answers must not depend on where the test machine is).
class ScheduleZone : public ::testing::TestWithParam<const char *> {
protected:
    // The zone belongs to the whole process, so the old value is kept for TearDown. The string is
    // copied because the pointer from getenv may no longer hold after setenv.
    void SetUp() override {
        const char *old = getenv("TZ");
        FHadTz = old != nullptr;
        if (old) FOldTz = old;
        setenv("TZ", GetParam(), 1);
        // Makes the C library take up the new TZ value before any local time is worked out.
        tzset();
    }
    // Puts back the former zone so that later tests in the same process are not affected.
    void TearDown() override {
        if (FHadTz)
            setenv("TZ", FOldTz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    // Keeps an unset TZ apart from one set to an empty string, since the two are restored
    // differently.
    bool FHadTz = false;
    std::string FOldTz;
};

// The value is bound to the zone in force, so it must be built inside a test body, after SetUp has
// switched zones.
QDateTime L(int y, int mo, int d, int h, int mi, int s = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::LocalTime);
}

// Fills in an audience because a repeating schedule without one counts as a problem. A null start
// or end date leaves that side open. The mask "0100100" has ones at places 1 and 4, counted from
// Sunday as 0, and so means Monday and Thursday.
TCampaignSchedule Repeat(const char *days, QTime at, QDate start = QDate(), QDate end = QDate()) {
    TCampaignSchedule s;
    s.Kind = TScheduleKind::skRepeat;
    s.Days = QString::fromLatin1(days);
    s.TimeOfDay = at;
    s.StartDate = start;
    s.EndDate = end;
    s.Audience = TScheduleAudience::saAll;
    return s;
}

} // namespace

TEST_P(ScheduleZone, NextRunTable) {
    TCampaignSchedule once;
    once.Kind = TScheduleKind::skOnce;
    once.StartDate = QDate(2024, 5, 3);
    once.TimeOfDay = QTime(9, 0, 45); // seconds are ignored
    // One row of the table. The mask of eight digits has its only 1 behind the seven weekdays, so
    // it is not all zeros and yet no day can match; the search must end by itself.
    struct Case {
        const char *name;
        TCampaignSchedule schedule;
        QDateTime after, expected; // null: no run
    } cases[] = {
        // 3 May 2024 is a Friday.
        {"weekdays after Friday's run", Repeat(kWeekdaysMask, QTime(9, 0)), L(2024, 5, 3, 10, 0), L(2024, 5, 6, 9, 0)},
        {"weekdays before Friday's run", Repeat(kWeekdaysMask, QTime(9, 0)), L(2024, 5, 3, 8, 59), L(2024, 5, 3, 9, 0)},
        {"strictly after: at the run itself", Repeat(kEveryDayMask, QTime(9, 0)), L(2024, 5, 3, 9, 0),
         L(2024, 5, 4, 9, 0)},
        {"end date passed", Repeat(kEveryDayMask, QTime(9, 0), QDate(2024, 1, 1), QDate(2024, 4, 30)),
         L(2024, 5, 3, 8, 0), QDateTime()},
        {"run on the end date", Repeat(kEveryDayMask, QTime(9, 0), QDate(2024, 1, 1), QDate(2024, 5, 3)),
         L(2024, 5, 3, 8, 0), L(2024, 5, 3, 9, 0)},
        {"future start, first chosen day", Repeat("0100100", QTime(18, 30), QDate(2024, 6, 5)), L(2024, 5, 3, 8, 0),
         L(2024, 6, 6, 18, 30)}, // Wed 5 June start, Mondays and Thursdays
        {"weekends", Repeat(kWeekendsMask, QTime(7, 15)), L(2024, 5, 3, 8, 0), L(2024, 5, 4, 7, 15)},
        {"no day chosen", Repeat("0000000", QTime(9, 0)), L(2024, 5, 3, 8, 0), QDateTime()},
        {"no chosen weekday: gives up after 400 days", Repeat("00000001", QTime(9, 0)), L(2024, 5, 3, 8, 0),
         QDateTime()},
        {"once, one minute before", once, L(2024, 5, 3, 8, 59), L(2024, 5, 3, 9, 0)},
        {"once, one minute after", once, L(2024, 5, 3, 9, 1), QDateTime()},
        {"off", TCampaignSchedule(), L(2024, 5, 3, 8, 0), QDateTime()},
        // Daylight saving (Europe and North America both change in these weeks).
        {"across spring forward", Repeat(kEveryDayMask, QTime(9, 0)), L(2024, 3, 30, 10, 0), L(2024, 3, 31, 9, 0)},
        {"across fall back", Repeat(kEveryDayMask, QTime(9, 0)), L(2024, 10, 26, 10, 0), L(2024, 10, 27, 9, 0)},
        {"US spring forward", Repeat(kEveryDayMask, QTime(9, 0)), L(2024, 3, 9, 10, 0), L(2024, 3, 10, 9, 0)},
    };
    for (const Case &c : cases) {
        const QDateTime got = NextScheduledRun(c.schedule, c.after);
        // A null expected time means that there must be no run, and the message then prints the
        // one that was found.
        if (c.expected.isNull()) {
            EXPECT_FALSE(got.isValid()) << c.name << ": " << got.toString(Qt::ISODate).toStdString();
        } else {
            // Stops the test at the first missing run, as the comparisons below need a valid time.
            ASSERT_TRUE(got.isValid()) << c.name;
            // Wall-clock time, whatever the UTC offset of that day.
            EXPECT_EQ(got.toLocalTime().date(), c.expected.date()) << c.name;
            EXPECT_EQ(got.toLocalTime().time(), c.expected.time()) << c.name;
        }
    }
    // The search starts at the start date, however far away it is.
    const QDateTime far = NextScheduledRun(Repeat("0000010", QTime(9, 0), QDate(2025, 1, 1)), L(2024, 5, 3, 10, 0));
    // 1 January 2025 is a Wednesday and the mask has its 1 at place 5, Friday, which gives 3
    // January.
    EXPECT_EQ(far.date(), QDate(2025, 1, 3)); // the first Friday
}

TEST_P(ScheduleZone, RunInsideTheSkippedHourGoesAfterTheJump) {
    // At 02:30 on the day the clocks jump from 02:00 to 03:00 there is no
    // such time: the run is at the first moment after the jump, once.
    const bool berlin = QByteArray(GetParam()) == "Europe/Berlin";
    // The two zones change their clocks three weeks apart, so each needs its own day for 02:30 to
    // be missing.
    const QDate day = berlin ? QDate(2024, 3, 31) : QDate(2024, 3, 10);
    const TCampaignSchedule s = Repeat(kEveryDayMask, QTime(2, 30));
    // The search starts at 00:30, which exists in both zones and lies before the jump.
    const QDateTime got = NextScheduledRun(s, QDateTime(day, QTime(0, 30), Qt::LocalTime));
    ASSERT_TRUE(got.isValid());
    EXPECT_EQ(got.toLocalTime().date(), day);
    EXPECT_GE(got.toLocalTime().time(), QTime(2, 30));
    // The bounds leave room for 03:00 as well as 03:30, so the test does not depend on how the
    // missing time is moved, only on its landing shortly after the jump.
    EXPECT_LE(got.toLocalTime().time(), QTime(4, 0));
    // And the next one is the following day at 02:30 as usual.
    const QDateTime next = NextScheduledRun(s, got);
    // The result is fed back as the starting point; getting the next day proves that the moved run
    // is not found twice.
    EXPECT_EQ(next.toLocalTime().date(), day.addDays(1));
    EXPECT_EQ(next.toLocalTime().time(), QTime(2, 30));
}

// Runs each TEST_P above once under each zone.
INSTANTIATE_TEST_SUITE_P(Zones, ScheduleZone, ::testing::Values("Europe/Berlin", "America/New_York"));

TEST(Schedule, ProblemsAndActive) {
    TCampaignSchedule s = Repeat("0000000", QTime(9, 0));
    EXPECT_EQ(s.Problem(), "No days of the week are chosen.");
    EXPECT_FALSE(s.IsActive());
    s.Days = kWeekdaysMask;
    // The days are in order now, so the missing audience is the problem that is reported.
    s.Audience = TScheduleAudience::saUnset;
    EXPECT_TRUE(s.Problem().startsWith("Choose who each run goes to"));
    s.Audience = TScheduleAudience::saNew;
    s.StartDate = QDate(2024, 5, 2);
    s.EndDate = QDate(2024, 5, 1);
    EXPECT_EQ(s.Problem(), "The end date is before the start date.");
    // The same start and end date is allowed and describes a schedule of a single day.
    s.EndDate = QDate(2024, 5, 2);
    EXPECT_TRUE(s.IsActive());
    TCampaignSchedule once;
    once.Kind = TScheduleKind::skOnce; // no audience needed
    EXPECT_TRUE(once.IsActive());
    // A default schedule is off, and off is not active.
    EXPECT_FALSE(TCampaignSchedule().IsActive());
}

TEST(Schedule, Texts) {
    EXPECT_EQ(DaysText(kEveryDayMask), "every day");
    EXPECT_EQ(DaysText(kWeekdaysMask), "weekdays");
    EXPECT_EQ(DaysText(kWeekendsMask), "weekends");
    EXPECT_EQ(DaysText("0100100"), "Mon and Thu");
    // Commas stand between the days except before the last one, which is joined with "and".
    EXPECT_EQ(DaysText("0101010"), "Mon, Wed and Fri");
    EXPECT_EQ(DaysText("1000000"), "Sun");
    EXPECT_EQ(DaysText("1100000"), "Mon and Sun"); // Monday first, Sunday last
    EXPECT_EQ(DaysText("0000000"), "no days");
    EXPECT_EQ(ScheduleDateText(QDate(2025, 1, 5)), "5 Jan 2025");
    EXPECT_EQ(DayDateTimeText(QDateTime(QDate(2025, 1, 5), QTime(9, 5), Qt::LocalTime)), "Sun 5 Jan 2025 at 09:05");

    TCampaignSchedule s = Repeat(kWeekdaysMask, QTime(9, 0), QDate(2025, 1, 6));
    EXPECT_EQ(DescribeSchedule(s), "Every weekday at 09:00 from 6 Jan 2025");
    s.Days = "0100100";
    s.EndDate = QDate(2025, 2, 28);
    EXPECT_EQ(DescribeSchedule(s), "Repeats Mon and Thu at 09:00 from 6 Jan 2025 to 28 Feb 2025");
    // The days and the end date are still set from above, but a single run is described by its
    // start date and time alone.
    s.Kind = TScheduleKind::skOnce;
    EXPECT_EQ(DescribeSchedule(s), "Once, Mon 6 Jan 2025 at 09:00");
    s.Kind = TScheduleKind::skOff;
    EXPECT_EQ(DescribeSchedule(s), "Not scheduled");
    EXPECT_EQ(AudienceText(TScheduleAudience::saNew), "only people it has not reached yet");
}

TEST(Schedule, CodesAndParsers) {
    EXPECT_EQ(ParseScheduleKind(" Repeat "), TScheduleKind::skRepeat);
    EXPECT_EQ(ParseScheduleKind("ONCE"), TScheduleKind::skOnce);
    // An unknown word gives the off state, so a damaged value does not start any sending.
    EXPECT_EQ(ParseScheduleKind("weekly"), TScheduleKind::skOff);
    EXPECT_EQ(ScheduleKindCode(TScheduleKind::skOff), "off");
    EXPECT_EQ(ParseAudience("ALL"), TScheduleAudience::saAll);
    // An unknown audience becomes unset and not "all"; a repeating schedule with it then counts as
    // a problem.
    EXPECT_EQ(ParseAudience("everyone"), TScheduleAudience::saUnset);
    EXPECT_EQ(AudienceCode(TScheduleAudience::saUnset), "");

    // Hours need two digits and both parts must be in range, otherwise the result is 09:00. So
    // "9:30" becomes 09:00 and not 09:30, while "07:05:59" keeps its time and loses the seconds.
    struct TimeCase {
        const char *text;
        QTime time;
    } times[] = {{"18:45", QTime(18, 45)}, {"07:05:59", QTime(7, 5)}, {"9:30", QTime(9, 0)},
                 {"24:00", QTime(9, 0)},  {"ab:cd", QTime(9, 0)},     {"", QTime(9, 0)},
                 {"23:60", QTime(9, 0)}};
    for (const TimeCase &c : times) EXPECT_EQ(ParseTimeOfDay(c.text), c.time) << c.text;
    EXPECT_EQ(TimeOfDayText(QTime(7, 5, 30)), "07:05");

    EXPECT_EQ(ParseScheduleStamp("2024-05-03 09:15:30"), L(2024, 5, 3, 9, 15, 30));
    EXPECT_EQ(ParseScheduleStamp("2024-05-03 09:15"), L(2024, 5, 3, 9, 15)); // cut after the minutes
    EXPECT_FALSE(ParseScheduleStamp("2024-05-03 09:1").isValid());            // 15 characters
    // The shape is right but 30 February does not exist, so the date itself is checked too.
    EXPECT_FALSE(ParseScheduleStamp("2024-02-30 09:15:00").isValid());
    EXPECT_FALSE(ParseScheduleStamp("garbage garbage garbage").isValid());
    EXPECT_EQ(ScheduleStampText(L(2024, 5, 3, 9, 15, 30)), "2024-05-03 09:15:30");
    // A null time becomes an empty text, not a made-up date.
    EXPECT_EQ(ScheduleStampText(QDateTime()), "");
}
