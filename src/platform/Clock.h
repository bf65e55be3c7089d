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

} // namespace qvnt
