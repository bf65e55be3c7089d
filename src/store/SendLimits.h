#pragma once
// The pacing and limits of one sending account, with the warm-up schedule
// of daily limits, the rules a user must keep when setting them, and the
// one-line summary shown beside the account.
#include <QDate>
#include <QString>

namespace qvnt {

struct TSendLimits {
    int GapMs = 0;           // least pause between two sends; 0 none
    int PerHour = 0;         // most sends in any hour; 0 none
    int PerDay = 0;          // most sends in any day; 0 none
    QDate WarmupStart;       // first warm-up day; null none
    int WarmupFirstDay = 0;  // daily limit on the first warm-up day
    int WarmupGrowthPct = 0; // growth of the daily limit per day, percent

    bool WarmupOn() const;
    // The daily limit on `day` (0: no daily limit).
    int DayLimitOn(const QDate &day) const;
    // The first day the warm-up reaches PerDay (at most start + 5000 days);
    // null without warm-up.
    QDate WarmupEndsOn() const;
    bool IsUnlimited() const;
    QString Describe(const QDate &today) const;
    // True when the limits may be saved; otherwise `problem` says why.
    bool Validate(QString &problem) const;

    bool operator==(const TSendLimits &) const = default;
};

int WarmupCap(const TSendLimits &limits, const QDate &day);
QString DescribeLimits(const TSendLimits &limits, const QDate &today);

} // namespace qvnt
