#pragma once
// Campaign schedules: once at a set time, or repeating on chosen weekdays at a
// time of day between a start and an optional end date. All schedule times are
// local civil times; a null QDate / QDateTime stands for "none".
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTime>

namespace qvnt {

enum class TScheduleKind { skOff, skOnce, skRepeat };
enum class TScheduleAudience { saUnset, saNew, saAll };

// Day masks: seven "0"/"1", Sunday first.
inline constexpr const char *kEveryDayMask = "1111111";
inline constexpr const char *kWeekdaysMask = "0111110";
inline constexpr const char *kWeekendsMask = "1000001";

struct TCampaignSchedule {
    TScheduleKind Kind = TScheduleKind::skOff;
    QString Days;    // day mask
    QTime TimeOfDay; // seconds ignored; null reads as 00:00
    QDate StartDate; // the day of a one-time run; the first day of a repeating one
    QDate EndDate;   // last day of a repeating schedule; null = no end
    TScheduleAudience Audience = TScheduleAudience::saUnset;

    // The first problem of a repeating schedule, else empty.
    QString Problem() const;
    bool IsActive() const { return Kind != TScheduleKind::skOff && Problem().isEmpty(); }
    bool operator==(const TCampaignSchedule &) const = default;
};

QString ValidateSchedule(const TCampaignSchedule &schedule);

// The first run strictly after `after` (taken as local time); null when none.
// Repeating schedules look at most 400 days ahead.
QDateTime NextScheduledRun(const TCampaignSchedule &schedule, const QDateTime &after);

bool IsDayChosen(const QString &mask, const QDate &day);
QTime TimeOfDayOnly(const QTime &time);

// "5 Jan 2025" with the program's own (translated) month names.
QString ScheduleDateText(const QDate &date);
// "Sun 5 Jan 2025 at 09:00".
QString DayDateTimeText(const QDateTime &dateTime);
// "every day", "weekdays", "weekends", "Mon, Wed and Fri", or "no days".
QString DaysText(const QString &mask);
QString JoinWithAnd(const QStringList &items);
QString DescribeSchedule(const TCampaignSchedule &schedule);
QString AudienceText(TScheduleAudience audience);
// The program's short weekday (1 = Monday ... 7 = Sunday) and month names.
QString ShortDayName(int isoDay);
QString ShortMonthName(int month);

QString ScheduleKindCode(TScheduleKind kind);
TScheduleKind ParseScheduleKind(const QString &text);
QString AudienceCode(TScheduleAudience audience);
TScheduleAudience ParseAudience(const QString &text);
// "hh:nn"; parsing gives 09:00 for anything that is not a time.
QString TimeOfDayText(const QTime &time);
QTime ParseTimeOfDay(const QString &text);
// "yyyy-mm-dd hh:nn:ss" local, empty for none; parsing gives null when the
// text does not read.
QString ScheduleStampText(const QDateTime &dateTime);
QDateTime ParseScheduleStamp(const QString &text);

} // namespace qvnt
