/*
 * Builds throttles from limits and past send times, then compares the earliest permitted time and
 * the reason for waiting with values worked out by hand. The tests pass the current time in as an
 * argument, so nothing here sleeps. A throttle's state comes from the list given to its
 * constructor and from Attempted, Accepted, RetryLater and CarryOver; NextSlot turns that state
 * into a slot. PickThrottle and the finish estimates are checked over several throttles together.
 * The warm-up tests also depend on the process time zone, which they set for their own duration.
 */
#include "sending/AccountThrottle.h"

#include <QDateTime>
#include <QTimeZone>
#include <gtest/gtest.h>
#include <cstdlib>
#include <ctime>

using namespace qvnt;

namespace {

// Noon UTC, given as UTC so that the value is the same whatever zone the machine runs in.
const qint64 T0 = QDateTime(QDate(2024, 5, 1), QTime(12, 0), QTimeZone::utc()).toMSecsSinceEpoch();

// A zero switches that limit off: the "no limits" case passes with 1000 sends just behind it. The
// warm-up fields keep their defaults, and the warm-up tests fill them in afterwards.
TSendLimits Limits(int gap, int perHour, int perDay)
{
    TSendLimits l;
    l.GapMs = gap;
    l.PerHour = perHour;
    l.PerDay = perDay;
    return l;
}

// Oldest first, with `from` included, so the last entry is from + (n - 1) * step. The product is
// 64-bit because step is.
QList<qint64> Spread(qint64 from, qint64 step, int n)
{
    QList<qint64> out;
    for (int i = 0; i < n; ++i) out << from + i * step;
    return out;
}

// Sets TZ for one test so local midnight and DST are known.
class TZone {
public:
    explicit TZone(const char *tz) {
        const char *old = getenv("TZ");
        FHad = old != nullptr;
        // Copied before setenv, which may invalidate the pointer getenv returned.
        if (old) FOld = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~TZone() {
        if (FHad) setenv("TZ", FOld.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    // Tells an unset TZ from one set to an empty string, so that the destructor can restore
    // either.
    bool FHad = false;
    std::string FOld;
};

} // namespace

TEST(AccountThrottle, HourDayAndGapLimits)
{
    struct Case {
        const char *name;
        TSendLimits limits;
        QList<qint64> sends;
        qint64 expectSlot;
        TThrottleWait expectWhy;
    };
    const qint64 hourAgo = T0 - kMsPerHour;
    // A send blocks its window until it is exactly one window old. In "hour full" the oldest of
    // the 100 is 3599 s old, so the slot is T0 + 1000; with 99 there is still room at T0. In "day
    // full" the older send leaves the window 5 s from now, while one exactly a day old has already
    // left.
    const Case cases[] = {
        // 100 sends in the last hour, the oldest 59 min 59.9 s... spread from hourAgo+1000 every 30 s
        {"hour full", Limits(0, 100, 0), Spread(hourAgo + 1000, 30000, 100), hourAgo + 1000 + kMsPerHour,
         TThrottleWait::twHour},
        {"hour one short", Limits(0, 100, 0), Spread(hourAgo + 1000, 30000, 99), T0, TThrottleWait::twNone},
        {"send exactly a day ago no longer counts", Limits(0, 0, 2), {T0 - kMsPerDay, T0 - 1000}, T0,
         TThrottleWait::twNone},
        {"day full", Limits(0, 0, 2), {T0 - kMsPerDay + 5000, T0 - 1000}, T0 + 5000, TThrottleWait::twDay},
        {"no limits", Limits(0, 0, 0), Spread(T0 - 5000, 1, 1000), T0, TThrottleWait::twNone},
    };
    for (const Case &c : cases) {
        TAccountThrottle t(c.limits, c.sends);
        TThrottleWait why;
        EXPECT_EQ(t.NextSlot(T0, why), c.expectSlot) << c.name;
        EXPECT_EQ(why, c.expectWhy) << c.name;
    }

    TAccountThrottle gap(Limits(1000, 0, 0), {});
    TThrottleWait why;
    EXPECT_EQ(gap.NextSlot(T0, why), T0) << "no attempt yet: no gap";
    EXPECT_EQ(why, TThrottleWait::twNone);
    // The gap runs from the last attempt, whether or not it was accepted: 400 ms of the 1000 have
    // passed, so 600 remain.
    gap.Attempted(T0 - 400);
    EXPECT_EQ(gap.NextSlot(T0, why), T0 + 600);
    EXPECT_EQ(why, TThrottleWait::twGap);
}

TEST(AccountThrottle, BackoffSequenceAndClearing)
{
    TAccountThrottle t(Limits(0, 0, 0), {});
    // The delays double up to two minutes, then go to five and stay there. The 0 passed to
    // RetryLater means the server named no delay.
    const int expected[] = {15000, 30000, 60000, 120000, 300000, 300000};
    for (int ms : expected) EXPECT_EQ(t.RetryLater(T0, 0), ms);
    EXPECT_EQ(t.RetryStreak(), 6);
    EXPECT_EQ(t.RetryLater(T0, 90000), 90000) << "a server-named delay wins";
    TThrottleWait why;
    EXPECT_EQ(t.NextSlot(T0, why), T0 + 90000);
    EXPECT_EQ(why, TThrottleWait::twBackoff);
    // An accepted send ends the back-off at once, although it had until T0 + 90000 to run, and
    // counts as a send in the hour.
    t.Accepted(T0 + 1);
    EXPECT_EQ(t.RetryStreak(), 0);
    EXPECT_EQ(t.NextSlot(T0 + 2, why), T0 + 2);
    EXPECT_EQ(why, TThrottleWait::twNone);
    EXPECT_EQ(t.SentInLastHour(T0 + 2), 1);
}

TEST(AccountThrottle, ManyStaleSendsAreCompactedAndCountsStayRight)
{
    // 10,000 sends spread over 30 hours: counts must only see the last 24.
    QList<qint64> sends = Spread(T0 - 30 * kMsPerHour, 30 * kMsPerHour / 10000, 10000);
    TAccountThrottle t(Limits(0, 0, 0), sends);
    // The sends are 10.8 s apart, the newest 10.8 s before T0. The one exactly 24 hours old is
    // left out, which gives 7999 for the day and 333 for the hour. The strict comparison matches
    // the window edge in the limit cases above.
    int expectDay = 0, expectHour = 0;
    for (qint64 s : sends) {
        if (s > T0 - kMsPerDay) ++expectDay;
        if (s > T0 - kMsPerHour) ++expectHour;
    }
    EXPECT_EQ(t.SentInLastDay(T0), expectDay);
    EXPECT_EQ(t.SentInLastHour(T0), expectHour);
    // An out-of-order accepted send is still counted.
    t.Accepted(T0 - 10);
    EXPECT_EQ(t.SentInLastHour(T0), expectHour + 1);
}

TEST(AccountThrottle, WarmupFreesSendingAtLocalMidnight)
{
    TZone zone("Europe/Berlin");
    TSendLimits l = Limits(0, 0, 1000);
    l.WarmupStart = QDate(2024, 5, 1);
    l.WarmupFirstDay = 50;
    l.WarmupGrowthPct = 20; // 50, 60, 72 ...
    // 50 sends on 1 May local time, 20:00 to 20:49 (18:00 UTC on).
    const qint64 evening = QDateTime(QDate(2024, 5, 1), QTime(18, 0), QTimeZone::utc()).toMSecsSinceEpoch();
    TAccountThrottle t(l, Spread(evening, 60000, 50));
    TThrottleWait why;
    // 18:50 UTC, a minute after the 50th send. The daily limit of 1000 is far off, so the first
    // day's warm-up cap of 50 is what holds the account.
    const qint64 now = evening + 50 * 60000;
    const qint64 slot = t.NextSlot(now, why);
    EXPECT_EQ(why, TThrottleWait::twDay);
    EXPECT_EQ(slot, QDateTime(QDate(2024, 5, 1), QTime(22, 0), QTimeZone::utc()).toMSecsSinceEpoch())
        << "local midnight of 2 May in Berlin (summer time), not 24 h after the 50th send";
}

TEST(AccountThrottle, WarmupAcrossDaylightSavingChange)
{
    TZone zone("Europe/Berlin");
    TSendLimits l = Limits(0, 0, 1000);
    l.WarmupStart = QDate(2024, 3, 30);
    l.WarmupFirstDay = 10;
    l.WarmupGrowthPct = 100;
    // 30 March: cap 10. Clocks go forward on 31 March; its midnight is still
    // 23:00 UTC on 30 March (winter time, UTC+1).
    const qint64 morning = QDateTime(QDate(2024, 3, 30), QTime(9, 0), QTimeZone::utc()).toMSecsSinceEpoch();
    TAccountThrottle t(l, Spread(morning, 1000, 10));
    TThrottleWait why;
    EXPECT_EQ(t.NextSlot(morning + 20000, why),
              QDateTime(QDate(2024, 3, 30), QTime(23, 0), QTimeZone::utc()).toMSecsSinceEpoch());
    EXPECT_EQ(why, TThrottleWait::twDay);
    // On 31 March (cap 20) the next midnight, 1 April, is 22:00 UTC (summer time).
    const qint64 day2 = QDateTime(QDate(2024, 3, 31), QTime(8, 0), QTimeZone::utc()).toMSecsSinceEpoch();
    // A second throttle holding just the 20 sends of 31 March, which fill that day's doubled cap.
    // The question comes at 30 s, after the last send at 19 s.
    TAccountThrottle t2(l, Spread(day2, 1000, 20));
    EXPECT_EQ(t2.NextSlot(day2 + 30000, why),
              QDateTime(QDate(2024, 3, 31), QTime(22, 0), QTimeZone::utc()).toMSecsSinceEpoch());
}

TEST(AccountThrottle, PickThrottleOrder)
{
    TAccountThrottle dayFull(Limits(0, 0, 1), {T0 - 1000});
    TAccountThrottle free(Limits(0, 0, 0), {});
    int idx;
    qint64 slot;
    TThrottleWait why;
    // A full day passes the turn to the next account, unlike the pacing gap below.
    EXPECT_TRUE(PickThrottle({&dayFull, &free}, T0, idx, slot, why));
    EXPECT_EQ(idx, 1);

    // The first account that is only paced is kept, though the second is free.
    TAccountThrottle paced(Limits(5000, 0, 0), {});
    paced.Attempted(T0);
    // True here does not mean "send now": the slot is 5 s ahead, and the caller has to wait for
    // it.
    EXPECT_TRUE(PickThrottle({&paced, &free}, T0, idx, slot, why));
    EXPECT_EQ(idx, 0);
    EXPECT_EQ(why, TThrottleWait::twGap);
    EXPECT_EQ(slot, T0 + 5000);

    // All held: the earliest slot, the earlier throttle on a tie.
    TAccountThrottle b1(Limits(0, 0, 0), {}), b2(Limits(0, 0, 0), {});
    b1.RetryLater(T0, 20000);
    b2.RetryLater(T0, 10000);
    // False means that no account is usable or merely paced, yet idx, slot and why are still
    // filled in, so the caller knows how long to wait and for what.
    EXPECT_FALSE(PickThrottle({&b1, &b2}, T0, idx, slot, why));
    EXPECT_EQ(idx, 1);
    EXPECT_EQ(slot, T0 + 10000);
    EXPECT_EQ(why, TThrottleWait::twBackoff);
}

TEST(AccountThrottle, EstimateFinish)
{
    TAccountThrottle a(Limits(1000, 0, 0), {});
    // With the back-off kept, the first send could not come before T0 + 60000, and the T0 + 10000
    // expected below would be out of reach.
    a.RetryLater(T0, 60000); // clones carry no back-off
    EXPECT_EQ(EstimateFinishForAccounts({}, T0, 10), T0);
    EXPECT_EQ(EstimateFinishForAccounts({&a}, T0, 0), T0);
    // One account, a 1 s gap after its last attempt at T0: the 10th send is at T0 + 10 s.
    EXPECT_EQ(EstimateFinishForAccounts({&a}, T0, 10), T0 + 10000);
    EXPECT_EQ(a.RetryStreak(), 1) << "the original is untouched";
    EXPECT_EQ(a.SentInLastDay(T0), 0);
    // Hourly limit 2 over two accounts: 4 sends now, the 5th an hour later.
    TAccountThrottle h1(Limits(0, 2, 0), {}), h2(Limits(0, 2, 0), {});
    EXPECT_EQ(EstimateFinishForAccounts({&h1, &h2}, T0, 4), T0);
    EXPECT_EQ(EstimateFinishForAccounts({&h1, &h2}, T0, 5), T0 + kMsPerHour);
    TAccountThrottle unlimited(Limits(0, 0, 0), {});
    EXPECT_EQ(unlimited.EstimateFinish(T0, 1000000), T0);
}

TEST(AccountThrottle, CarryOverKeepsGapAndBackoff)
{
    TAccountThrottle old(Limits(2000, 0, 0), {});
    old.RetryLater(T0, 900000);
    TAccountThrottle rebuilt(Limits(2000, 0, 0), {});
    // The gap would end at T0 + 2000 and the back-off at T0 + 900000; the later one decides the
    // slot and names the reason.
    rebuilt.CarryOver(old.LastAttempt(), old.NotBefore(), old.RetryStreak());
    TThrottleWait why;
    EXPECT_EQ(rebuilt.NextSlot(T0 + 1000, why), T0 + 900000);
    EXPECT_EQ(why, TThrottleWait::twBackoff);
    EXPECT_EQ(rebuilt.RetryStreak(), 1);
}
