#pragma once
// The clock of the process. Everything that reads the time goes through it,
// so tests can move time: the wall clock for stamps and day rules, the
// steady clock for durations and time-outs.
#include <QDateTime>

namespace qvnt {

class IClock {
public:
    virtual ~IClock() = default;
    // The current moment, in UTC.
    virtual QDateTime NowUtc() const = 0;
    // Milliseconds of a monotonic clock (only differences mean anything).
    virtual qint64 SteadyMs() const = 0;
};

// The clock in use: the system clock unless a test installed another.
const IClock &Clock();
// Installs `clock` (not owned); nullptr goes back to the system clock.
void SetClock(const IClock *clock);

// Shorthands over Clock().
QDateTime ClockNowUtc();
QDateTime ClockNowLocal();
qint64 ClockSteadyMs();

// The local date and time of a UTC moment (milliseconds since the epoch), as
// a value whose spec is UTC and whose fields are the local ones: for texts
// and dates, not for arithmetic across a change of daylight-saving time.
// Unlike a conversion to Qt::LocalTime it does not make the C library look
// for a changed zone file (a stat of /etc/localtime) on every call, which
// the send road did a dozen times a message: the zone is looked up again
// when TZ changes, and at least once a minute, so a change of the
// machine's time zone shows within a minute.
QDateTime LocalFieldsOfUtcMs(qint64 utcMs);
// LocalFieldsOfUtcMs of the clock's current moment.
QDateTime ClockNowLocalFields();

} // namespace qvnt
