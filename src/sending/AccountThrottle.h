#pragma once
// Pacing of one sending account: its limits, the times of its accepted sends
// of the last 24 hours, its last attempt and its back-off after "try again
// later" answers. It answers one question: when may this account send next,
// and what holds it back.
//
// Times are UTC milliseconds since the Unix epoch. Pacing works in UTC so a
// daylight-saving change neither frees nor blocks sends; only the warm-up
// counts local calendar days.
#include "store/SendLimits.h"

#include <QList>
#include <vector>

namespace qvnt {

enum class TThrottleWait { twNone, twGap, twHour, twDay, twBackoff };

inline constexpr qint64 kMsPerHour = 3600000;
inline constexpr qint64 kMsPerDay = 86400000;

class TAccountThrottle {
public:
    // recentSendsUtc: the account's accepted sends of the last day, any order.
    TAccountThrottle(const TSendLimits &limits, const QList<qint64> &recentSendsUtc);

    // The earliest time at or after now at which the account may send, and
    // the last reason that moved it.
    qint64 NextSlot(qint64 nowUtc, TThrottleWait &why);
    // After a rejected or broken send.
    void Attempted(qint64 atUtc);
    // Clears the streak and the back-off and counts the send.
    void Accepted(qint64 atUtc);
    // Backs off by retryAfterMs when above 0, else by the streak (15 s, 30 s,
    // 60 s, 120 s, then 300 s); returns the back-off in milliseconds.
    int RetryLater(qint64 atUtc, int retryAfterMs);
    void SetLimits(const TSendLimits &limits) { FLimits = limits; }

    int SentInLastHour(qint64 nowUtc);
    int SentInLastDay(qint64 nowUtc);
    // The time of the last of `count` sends through this account alone.
    qint64 EstimateFinish(qint64 nowUtc, int count);
    // Same limits, live sends and last attempt; no back-off and no streak.
    TAccountThrottle Clone() const;

    int RetryStreak() const { return FRetryStreak; }
    const TSendLimits &Limits() const { return FLimits; }
    qint64 LastAttempt() const { return FLastAttempt; }
    qint64 NotBefore() const { return FNotBefore; }
    // Carries an account's gap and back-off over to a throttle rebuilt after
    // its settings changed, so a reload never skips a gap or a server's
    // "retry after".
    void CarryOver(qint64 lastAttempt, qint64 notBefore, int retryStreak);
    // The newest counted send, 0 when none.
    qint64 NewestSend() const { return FSends.empty() ? 0 : FSends.back(); }

private:
    void Prune(qint64 nowUtc);
    int CountLaterThan(qint64 t) const;
    qint64 LiveAt(int position) const { return FSends[size_t(FHead + position)]; }
    int LiveCount() const { return int(FSends.size()) - FHead; }

    TSendLimits FLimits;
    std::vector<qint64> FSends; // ascending
    int FHead = 0;              // first entry that still counts
    qint64 FLastAttempt = 0;
    qint64 FNotBefore = 0;
    int FRetryStreak = 0;
};

// The first throttle held by nothing or only by its gap (true), else the one
// with the earliest slot (false; the earlier throttle wins a tie). index is
// -1 only for an empty list.
bool PickThrottle(const QList<TAccountThrottle *> &throttles, qint64 nowUtc, int &index, qint64 &slotUtc,
                  TThrottleWait &why);

// The time of the last of `count` sends spread over the throttles the way the
// worker would (at most 200,000 simulated); the throttles are not changed.
qint64 EstimateFinishForAccounts(const QList<const TAccountThrottle *> &throttles, qint64 nowUtc, int count);

// The local calendar date of a UTC time, and the UTC time of a local midnight.
QDate LocalDateOfUtc(qint64 utcMs);
qint64 UtcOfLocalMidnight(const QDate &localDate);

} // namespace qvnt
