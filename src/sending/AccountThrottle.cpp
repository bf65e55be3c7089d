/*
 * Works out when an account may send next under rolling hour and day limits, a gap between
 * attempts and a back-off. NextSlot records no send: the caller reports what happened through
 * Attempted, Accepted or RetryLater, and those times shape the next slot. FSends stays ascending
 * and FHead marks where the live entries begin, so counting is a binary search. PickThrottle
 * chooses among accounts, and the estimate repeats pick and accept on clones.
 */
#include "sending/AccountThrottle.h"

#include "platform/Clock.h"

#include <QDateTime>
#include <algorithm>

namespace qvnt {

namespace {

constexpr int kBackoffMs[] = {15000, 30000, 60000, 120000, 300000};
constexpr int kCompactAfter = 4096;
constexpr int kMaxPasses = 9;
constexpr int kMaxSimulated = 200000;

} // namespace

QDate LocalDateOfUtc(qint64 utcMs)
{
    return LocalFieldsOfUtcMs(utcMs).date();
}

qint64 UtcOfLocalMidnight(const QDate &localDate)
{
    // Where a daylight-saving change skips midnight, Qt moves to the first
    // local time that exists, which is when the new day begins.
    return QDateTime(localDate, QTime(0, 0), Qt::LocalTime).toMSecsSinceEpoch();
}

TAccountThrottle::TAccountThrottle(const TSendLimits &limits, const QList<qint64> &recentSendsUtc)
    : FLimits(limits), FSends(recentSendsUtc.begin(), recentSendsUtc.end())
{
    std::sort(FSends.begin(), FSends.end());
}

void TAccountThrottle::Prune(qint64 nowUtc)
{
    // A send exactly 24 hours old no longer counts, which matches the strict comparison in
    // CountLaterThan.
    const qint64 dayAgo = nowUtc - kMsPerDay;
    while (FHead < int(FSends.size()) && FSends[size_t(FHead)] <= dayAgo) ++FHead;
    // Erasing moves all the remaining entries, so dead ones are only skipped until more than 4096
    // have gathered.
    if (FHead > kCompactAfter) {
        FSends.erase(FSends.begin(), FSends.begin() + FHead);
        FHead = 0;
    }
}

int TAccountThrottle::CountLaterThan(qint64 t) const
{
    auto it = std::upper_bound(FSends.begin() + FHead, FSends.end(), t);
    return int(FSends.end() - it);
}

qint64 TAccountThrottle::NextSlot(qint64 nowUtc, TThrottleWait &why)
{
    Prune(nowUtc);
    qint64 t = nowUtc;
    why = TThrottleWait::twNone;
    if (FNotBefore > t) {
        t = FNotBefore;
        why = TThrottleWait::twBackoff;
    }
    // A last attempt of 0 means there was none, so no gap applies.
    if (FLimits.GapMs > 0 && FLastAttempt != 0 && FLastAttempt + FLimits.GapMs > t) {
        t = FLastAttempt + FLimits.GapMs;
        why = TThrottleWait::twGap;
    }
    // Moving t for one limit can bring it under another or into a new local day with its own cap,
    // so both are checked again until neither moves it, at most 9 times.
    for (int pass = 0; pass < kMaxPasses; ++pass) {
        bool moved = false;
        const int count = LiveCount();
        if (FLimits.PerHour > 0 && CountLaterThan(t - kMsPerHour) >= FLimits.PerHour) {
            // The slot opens when the send that is PerHour places from the end turns an hour old.
            // With a limit of 3 and sends at minutes 0, 10, 20 and 50, that is index 4 - 3 = 1, so
            // minute 70. The index cannot be negative, as at least PerHour live sends were just
            // counted.
            const qint64 h = LiveAt(count - FLimits.PerHour) + kMsPerHour;
            if (h > t) {
                t = h;
                why = TThrottleWait::twHour;
                moved = true;
            }
        }
        const QDate day = LocalDateOfUtc(t);
        const int cap = FLimits.DayLimitOn(day);
        if (cap > 0 && CountLaterThan(t - kMsPerDay) >= cap) {
            qint64 d = LiveAt(count - cap) + kMsPerDay;
            if (FLimits.WarmupOn()) {
                // Tomorrow's larger warm-up limit lets sending go on at local midnight.
                const QDate next = day.addDays(1);
                const qint64 midnight = UtcOfLocalMidnight(next);
                // Midnight helps only if the last 24 hours, counted from there, are below the new
                // day's limit. With 50 sent at 15:00 and limits of 50 today and 100 tomorrow,
                // sending resumes at midnight instead of 15:00 tomorrow.
                if (midnight > t && midnight < d && CountLaterThan(midnight - kMsPerDay) < FLimits.DayLimitOn(next))
                    d = midnight;
            }
            if (d > t) {
                t = d;
                why = TThrottleWait::twDay;
                moved = true;
            }
        }
        if (!moved) break;
    }
    return t;
}

void TAccountThrottle::Attempted(qint64 atUtc)
{
    FLastAttempt = atUtc;
}

void TAccountThrottle::Accepted(qint64 atUtc)
{
    FLastAttempt = atUtc;
    FRetryStreak = 0;
    FNotBefore = 0;
    if (FSends.empty() || atUtc >= FSends.back()) {
        FSends.push_back(atUtc);
    } else {
        // A time older than the newest send goes to its sorted place, since the binary searches
        // rely on the order.
        FSends.insert(std::upper_bound(FSends.begin() + FHead, FSends.end(), atUtc), atUtc);
    }
}

int TAccountThrottle::RetryLater(qint64 atUtc, int retryAfterMs)
{
    FLastAttempt = atUtc;
    // The streak grows even when the server names its own delay: after one such answer, the next
    // without a delay waits 30 s, not 15 s.
    const int backoff = retryAfterMs > 0 ? retryAfterMs : kBackoffMs[std::min(FRetryStreak, 4)];
    ++FRetryStreak;
    FNotBefore = atUtc + backoff;
    return backoff;
}

int TAccountThrottle::SentInLastHour(qint64 nowUtc)
{
    Prune(nowUtc);
    return CountLaterThan(nowUtc - kMsPerHour);
}

int TAccountThrottle::SentInLastDay(qint64 nowUtc)
{
    Prune(nowUtc);
    return CountLaterThan(nowUtc - kMsPerDay);
}

qint64 TAccountThrottle::EstimateFinish(qint64 nowUtc, int count)
{
    if (count <= 0 || FLimits.IsUnlimited()) return nowUtc;
    Prune(nowUtc);
    return EstimateFinishForAccounts({this}, nowUtc, count);
}

TAccountThrottle TAccountThrottle::Clone() const
{
    TAccountThrottle c(FLimits, {});
    c.FSends.assign(FSends.begin() + FHead, FSends.end());
    c.FLastAttempt = FLastAttempt;
    return c;
}

void TAccountThrottle::CarryOver(qint64 lastAttempt, qint64 notBefore, int retryStreak)
{
    // Taking the later time and the longer streak means the carried values can only lengthen a
    // wait.
    FLastAttempt = std::max(FLastAttempt, lastAttempt);
    FNotBefore = std::max(FNotBefore, notBefore);
    FRetryStreak = std::max(FRetryStreak, retryStreak);
}

bool PickThrottle(const QList<TAccountThrottle *> &throttles, qint64 nowUtc, int &index, qint64 &slotUtc,
                  TThrottleWait &why)
{
    index = -1;
    slotUtc = nowUtc;
    why = TThrottleWait::twNone;
    for (int i = 0; i < throttles.size(); ++i) {
        TThrottleWait w;
        const qint64 slot = throttles[i]->NextSlot(nowUtc, w);
        // A gap counts as usable, so the first account in the list wins even if a later one could
        // send at once. The list order is therefore the order of preference.
        if (w == TThrottleWait::twNone || w == TThrottleWait::twGap) {
            index = i;
            slotUtc = slot;
            why = w;
            return true;
        }
        if (index < 0 || slot < slotUtc) {
            index = i;
            slotUtc = slot;
            why = w;
        }
    }
    return false;
}

qint64 EstimateFinishForAccounts(const QList<const TAccountThrottle *> &throttles, qint64 nowUtc, int count)
{
    if (count <= 0 || throttles.isEmpty()) return nowUtc;
    std::vector<TAccountThrottle> clones;
    clones.reserve(size_t(throttles.size()));
    for (const TAccountThrottle *t : throttles) clones.push_back(t->Clone());
    QList<TAccountThrottle *> ptrs;
    // Pointers are taken only after the last push_back, as a growing vector would move its
    // elements.
    for (auto &c : clones) ptrs << &c;
    qint64 t = nowUtc;
    const int target = std::min(count, kMaxSimulated);
    int sent = 0;
    while (sent < target) {
        int idx;
        qint64 slot;
        TThrottleWait why;
        if (PickThrottle(ptrs, t, idx, slot, why)) {
            ptrs[idx]->Accepted(slot);
            ++sent;
        }
        // If no account was usable, this only jumps to the earliest slot and the pick is repeated
        // there, without counting a send.
        t = slot;
    }
    return t;
}

} // namespace qvnt
