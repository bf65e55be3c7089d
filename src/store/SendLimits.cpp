/*
 * Works out how many messages an account may send on a given day, and checks and describes its
 * limits. The daily limit grows by a fixed percentage from the warm-up start until it reaches the
 * normal one. The end date and the summary are both derived from that same daily calculation, so a
 * change to its rounding moves them too.
 */
#include "store/SendLimits.h"

#include "store/Lang.h"
#include "store/TimeUtil.h"

#include <QLocale>
#include <QStringList>
#include <cmath>

namespace qvnt {

namespace {
// Only a backstop: even at 1% growth from one message a day, the largest int is reached after
// about 2,160 days.
constexpr int kWarmupSearchDays = 5000;
constexpr int kMaxGapMs = 3600000;
} // namespace

bool TSendLimits::WarmupOn() const {
    return WarmupStart.isValid() && WarmupFirstDay > 0 && WarmupGrowthPct > 0 && PerDay > 0;
}

// With 50 on the first day, 20% growth and 200 a day, the limits run 50, 60, 72, 86, 104, 124,
// 149, 179 and then 200.
int TSendLimits::DayLimitOn(const QDate &day) const {
    if (!WarmupOn()) return PerDay;
    // Days before the start count as day 0 and get the first day's limit.
    const qint64 n = qMax<qint64>(0, WarmupStart.daysTo(day));
    const double v = WarmupFirstDay * std::pow(1.0 + WarmupGrowthPct / 100.0, double(n));
    // Tested before the conversion below, because the growing value would in time no longer fit an
    // int.
    if (v >= PerDay) return PerDay;
    // Never 0, which would mean no daily limit.
    return qMax(1, int(std::floor(v + 0.5)));
}

// Tries one day after another against the rounded limit; in the 50, 20%, 200 case it stops at
// start + 8 days.
QDate TSendLimits::WarmupEndsOn() const {
    if (!WarmupOn()) return QDate();
    int i = 0;
    while (i < kWarmupSearchDays && DayLimitOn(WarmupStart.addDays(i)) < PerDay) ++i;
    return WarmupStart.addDays(i);
}

// Warm-up needs no test here, since it is off without a daily limit.
bool TSendLimits::IsUnlimited() const { return GapMs <= 0 && PerHour <= 0 && PerDay <= 0; }

QString TSendLimits::Describe(const QDate &today) const {
    QStringList parts;
    if (WarmupOn() && today < WarmupEndsOn()) {
        parts << Tr("SendLimits.SWarmingUp", "warming up: %1 today, %2 a day from %3")
                     .arg(CountText(DayLimitOn(today)), CountText(PerDay),
                          QLocale().toString(WarmupEndsOn(), QStringLiteral("d MMM")));
    } else if (PerDay > 0) {
        parts << Tr("SendLimits.SPerDay", "%1 a day").arg(CountText(PerDay));
    }
    if (PerHour > 0) parts << Tr("SendLimits.SPerHour", "%1 an hour").arg(CountText(PerHour));
    if (GapMs > 0) parts << Tr("SendLimits.SApart", "%1 apart").arg(DurationText(GapMs));
    if (parts.isEmpty()) return Tr("SendLimits.SNoLimits", "No limits");
    return parts.join(QStringLiteral(", "));
}

// The first broken rule gives the message. Negatives are ruled out first, so the later tests for 0
// are enough. Without a start date the other warm-up fields may hold leftover values, as they have
// no effect then.
bool TSendLimits::Validate(QString &problem) const {
    problem.clear();
    if (GapMs < 0 || PerHour < 0 || PerDay < 0 || WarmupFirstDay < 0 || WarmupGrowthPct < 0)
        problem = Tr("SendLimits.SNegative", "Limits cannot be negative.");
    else if (GapMs > kMaxGapMs)
        problem = Tr("SendLimits.SGapTooLong", "The pause between messages can be at most an hour.");
    else if (!WarmupStart.isValid())
        return true;
    else if (PerDay == 0)
        problem = Tr("SendLimits.SWarmupNeedsDay", "A warm-up needs a daily limit to build up to. Set the messages per day.");
    else if (WarmupFirstDay == 0)
        problem = Tr("SendLimits.SWarmupFirstDay", "Set how many messages the warm-up allows on its first day.");
    else if (WarmupFirstDay >= PerDay)
        problem = Tr("SendLimits.SWarmupFirstBelow", "The first day of the warm-up should allow fewer messages than the daily limit.");
    else if (WarmupGrowthPct < 1 || WarmupGrowthPct > 300)
        problem = Tr("SendLimits.SWarmupGrowth", "The daily increase should be between 1% and 300%.");
    return problem.isEmpty();
}

int WarmupCap(const TSendLimits &limits, const QDate &day) { return limits.DayLimitOn(day); }

QString DescribeLimits(const TSendLimits &limits, const QDate &today) { return limits.Describe(today); }

} // namespace qvnt
