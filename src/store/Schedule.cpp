/*
 * Finds when a campaign runs next and turns schedules into text, both for people and for storage.
 * NextScheduledRun walks day by day from a given moment, tests each date against the Sunday-first
 * mask and compares on local wall-clock date and time; a date that passes becomes a real moment
 * through LocalAt. The describing functions cut the time to the minute in the same way, so the
 * text and the run agree. Codes and stamps are written untranslated, and their parsers answer
 * unreadable text with a fallback value instead of an error. Nothing here keeps state between
 * calls.
 */
#include "store/Schedule.h"

#include "platform/Ascii.h"
#include "store/Lang.h"

namespace qvnt {

namespace {

// Digits only; -1 when any character is not one.
int Digits(const QString &s, int from, int count) {
    // Callers pass fixed positions without measuring the text first, so this test is what keeps
    // at() inside the string.
    if (from + count > s.size()) return -1;
    int v = 0;
    for (int i = from; i < from + count; ++i) {
        const char16_t u = s.at(i).unicode();
        // Only ASCII digits pass; digits of other scripts give -1, which no real result can equal.
        if (u < '0' || u > '9') return -1;
        v = v * 10 + (u - '0');
    }
    return v;
}

// Schedules are kept in naive local civil time: a run "at 09:00" is at 09:00
// on the wall clock whatever daylight saving does. Where the clock jumps over
// that time, the run is at the first moment after the jump.
QDateTime LocalAt(const QDate &day, const QTime &time) {
    QDateTime dt(day, time, Qt::LocalTime);
    // Tries 30, 60, 90 and 120 minutes later while Qt reports the wall time as invalid. A null day
    // stays invalid through the four tries and comes back invalid, which callers read as "none".
    for (int shift = 1; !dt.isValid() && shift <= 4; ++shift)
        dt = QDateTime(day, time.addSecs(shift * 1800), Qt::LocalTime);
    return dt;
}

// Naive local comparison: (date, time) of `after` before (day, time).
bool NaiveBefore(const QDateTime &after, const QDate &day, const QTime &time) {
    const QDateTime local = after.toLocalTime();
    // The date decides first, and the time counts only on the same day. The test is strict: with a
    // run at 09:00, an `after` of 08:59:59 is before it and 09:00:00 is not, so a run passed back
    // in as `after` does not return itself.
    if (local.date() != day) return local.date() < day;
    return local.time() < time;
}

} // namespace

// Kinds other than skRepeat leave before the checks. The order of the tests decides which message
// shows when several things are wrong. Equal start and end dates are accepted as a one-day range,
// and a null date on either side skips the comparison. IsActive relies on the empty result.
QString TCampaignSchedule::Problem() const {
    if (Kind != TScheduleKind::skRepeat) return QString();
    if (!Days.contains(QLatin1Char('1'))) return Tr("Schedule.SNoDaysChosen", "No days of the week are chosen.");
    if (Audience == TScheduleAudience::saUnset)
        return Tr("Schedule.SNoAudience",
                  "Choose who each run goes to: only people it has not reached yet, or everyone.");
    if (EndDate.isValid() && StartDate.isValid() && StartDate > EndDate)
        return Tr("Schedule.SEndBeforeStart", "The end date is before the start date.");
    return QString();
}

QString ValidateSchedule(const TCampaignSchedule &schedule) { return schedule.Problem(); }

bool IsDayChosen(const QString &mask, const QDate &day) {
    if (!day.isValid()) return false;
    // Qt counts Monday 1 to Sunday 7. Wednesday gives 3 % 7 + 1 = 4, read at index 3; Sunday gives
    // 7 % 7 + 1 = 1, read at index 0. A mask too short to hold the day counts as not chosen.
    const int n = day.dayOfWeek() % 7 + 1; // Sunday 1 ... Saturday 7
    return mask.size() >= n && mask.at(n - 1) == QLatin1Char('1');
}

// The result is valid for null input too, so the comparisons and formatting that use it need no
// null check of their own.
QTime TimeOfDayOnly(const QTime &time) {
    if (!time.isValid()) return QTime(0, 0);
    return QTime(time.hour(), time.minute());
}

// Audience is not looked at here; that check belongs to Problem(). Passing each result back in as
// `after` steps through the runs one by one.
QDateTime NextScheduledRun(const TCampaignSchedule &schedule, const QDateTime &after) {
    if (!after.isValid()) return QDateTime();
    const QTime tod = TimeOfDayOnly(schedule.TimeOfDay);
    if (schedule.Kind == TScheduleKind::skOnce) {
        if (!schedule.StartDate.isValid()) return QDateTime();
        if (NaiveBefore(after, schedule.StartDate, tod)) return LocalAt(schedule.StartDate, tod);
        return QDateTime(); // a one-time run in the past never runs again
    }
    if (schedule.Kind != TScheduleKind::skRepeat || !schedule.Days.contains(QLatin1Char('1'))) return QDateTime();
    // Starts on the day of `after` itself, because today's run may still lie ahead. A later
    // StartDate moves the start forward; an earlier one changes nothing.
    QDate d0 = after.toLocalTime().date();
    if (schedule.StartDate.isValid() && schedule.StartDate > d0) d0 = schedule.StartDate;
    // A chosen weekday turns up by i = 7 at the latest: with only Wednesday chosen at 09:00 and
    // `after` on Wednesday 10:00, i = 0 fails on the time and i = 7 is returned. The limit ends
    // the search for a mask whose "1" stands beyond the seventh place.
    for (int i = 0; i <= 400; ++i) {
        const QDate day = d0.addDays(i);
        // The end date itself can still have a run. Days only grow from here, so the search can
        // stop.
        if (schedule.EndDate.isValid() && day > schedule.EndDate) break;
        if (IsDayChosen(schedule.Days, day) && NaiveBefore(after, day, tod)) return LocalAt(day, tod);
    }
    return QDateTime();
}

QString ShortDayName(int isoDay) {
    switch (isoDay) {
    case 1: return Tr("Schedule.SMon", "Mon");
    case 2: return Tr("Schedule.STue", "Tue");
    case 3: return Tr("Schedule.SWed", "Wed");
    case 4: return Tr("Schedule.SThu", "Thu");
    case 5: return Tr("Schedule.SFri", "Fri");
    case 6: return Tr("Schedule.SSat", "Sat");
    case 7: return Tr("Schedule.SSun", "Sun");
    default: return QString();
    }
}

QString ShortMonthName(int month) {
    switch (month) {
    case 1: return Tr("Schedule.SJan", "Jan");
    case 2: return Tr("Schedule.SFeb", "Feb");
    case 3: return Tr("Schedule.SMar", "Mar");
    case 4: return Tr("Schedule.SApr", "Apr");
    case 5: return Tr("Schedule.SMay", "May");
    case 6: return Tr("Schedule.SJun", "Jun");
    case 7: return Tr("Schedule.SJul", "Jul");
    case 8: return Tr("Schedule.SAug", "Aug");
    case 9: return Tr("Schedule.SSep", "Sep");
    case 10: return Tr("Schedule.SOct", "Oct");
    case 11: return Tr("Schedule.SNov", "Nov");
    case 12: return Tr("Schedule.SDec", "Dec");
    default: return QString();
    }
}

QString ScheduleDateText(const QDate &date) {
    if (!date.isValid()) return QString();
    return Tr("Schedule.SDate", "%1 %2 %3").arg(date.day()).arg(ShortMonthName(date.month())).arg(date.year());
}

QString DayDateTimeText(const QDateTime &dateTime) {
    if (!dateTime.isValid()) return QString();
    const QDateTime local = dateTime.toLocalTime();
    // A single arg() call fills the three places at once, so a percent sign inside a translated
    // name is not taken for a place marker.
    return Tr("Schedule.SDayDateTime", "%1 %2 at %3")
        .arg(ShortDayName(local.date().dayOfWeek()), ScheduleDateText(local.date()),
             local.time().toString(QStringLiteral("HH:mm")));
}

QString JoinWithAnd(const QStringList &items) {
    if (items.isEmpty()) return QString();
    QString out = items.first();
    for (qsizetype i = 1; i < items.size(); ++i) {
        // The last item joins through a translated pattern, the others with a comma: "Mon", then
        // "Mon, Wed", then "Mon, Wed and Fri". With two items the first pass is already the last.
        if (i == items.size() - 1)
            out = Tr("Schedule.SAnd", "%1 and %2").arg(out, items.at(i));
        else
            out += QStringLiteral(", ") + items.at(i);
    }
    return out;
}

QString DaysText(const QString &mask) {
    if (mask == QLatin1String(kEveryDayMask)) return Tr("Schedule.SEveryDay", "every day");
    if (mask == QLatin1String(kWeekdaysMask)) return Tr("Schedule.SWeekdays", "weekdays");
    if (mask == QLatin1String(kWeekendsMask)) return Tr("Schedule.SWeekends", "weekends");
    QStringList names;
    for (int isoDay = 1; isoDay <= 7; ++isoDay) { // Monday first, Sunday last
        // Sunday, isoDay 7, gives 0 and so is read from the front of the mask but listed last:
        // "1010100" becomes "Tue, Thu and Sun".
        const int pos = isoDay % 7;                 // index in the Sunday-first mask
        if (mask.size() > pos && mask.at(pos) == QLatin1Char('1')) names.append(ShortDayName(isoDay));
    }
    if (names.isEmpty()) return Tr("Schedule.SNoDays", "no days");
    return JoinWithAnd(names);
}

QString DescribeSchedule(const TCampaignSchedule &s) {
    const QTime tod = TimeOfDayOnly(s.TimeOfDay);
    // Goes through LocalAt as the run itself does, so a time moved by a clock change is shown as
    // it will happen.
    if (s.Kind == TScheduleKind::skOnce)
        return Tr("Schedule.SOnce", "Once, %1").arg(DayDateTimeText(LocalAt(s.StartDate, tod)));
    if (s.Kind != TScheduleKind::skRepeat) return Tr("Schedule.SNotScheduled", "Not scheduled");
    const QString time = tod.toString(QStringLiteral("HH:mm"));
    const QString from = ScheduleDateText(s.StartDate);
    const bool hasEnd = s.EndDate.isValid();
    const QString to = ScheduleDateText(s.EndDate);
    // The named masks read as whole phrases of their own ("Every day at ...",
    // "Weekdays at ..."), so no language gets "every" twice.
    if (s.Days == QLatin1String(kEveryDayMask))
        return hasEnd ? Tr("Schedule.SEveryDayFromTo", "Every day at %1 from %2 to %3").arg(time, from, to)
                      : Tr("Schedule.SEveryDayFrom", "Every day at %1 from %2").arg(time, from);
    if (s.Days == QLatin1String(kWeekdaysMask))
        return hasEnd ? Tr("Schedule.SWeekdaysFromTo", "Every weekday at %1 from %2 to %3").arg(time, from, to)
                      : Tr("Schedule.SWeekdaysFrom", "Every weekday at %1 from %2").arg(time, from);
    if (s.Days == QLatin1String(kWeekendsMask))
        return hasEnd ? Tr("Schedule.SWeekendsFromTo", "Every weekend day at %1 from %2 to %3").arg(time, from, to)
                      : Tr("Schedule.SWeekendsFrom", "Every weekend day at %1 from %2").arg(time, from);
    const QString days = DaysText(s.Days);
    return hasEnd ? Tr("Schedule.SRepeatsFromTo", "Repeats %1 at %2 from %3 to %4").arg(days, time, from, to)
                  : Tr("Schedule.SRepeatsFrom", "Repeats %1 at %2 from %3").arg(days, time, from);
}

QString AudienceText(TScheduleAudience audience) {
    switch (audience) {
    case TScheduleAudience::saNew: return Tr("Schedule.SAudienceNew", "only people it has not reached yet");
    case TScheduleAudience::saAll: return Tr("Schedule.SAudienceAll", "everyone on its lists");
    default: return Tr("Schedule.SAudienceUnset", "not chosen");
    }
}

// These codes are not translated, and the schema upgrade writes "repeat" and "off" in SQL, so a
// change here must be made there too.
QString ScheduleKindCode(TScheduleKind kind) {
    switch (kind) {
    case TScheduleKind::skOnce: return QStringLiteral("once");
    case TScheduleKind::skRepeat: return QStringLiteral("repeat");
    default: return QStringLiteral("off");
    }
}

TScheduleKind ParseScheduleKind(const QString &text) {
    const QString t = text.trimmed();
    if (AsciiSameText(t, QStringLiteral("once"))) return TScheduleKind::skOnce;
    if (AsciiSameText(t, QStringLiteral("repeat"))) return TScheduleKind::skRepeat;
    // Unknown or empty text turns the schedule off, so it cannot start runs.
    return TScheduleKind::skOff;
}

QString AudienceCode(TScheduleAudience audience) {
    switch (audience) {
    case TScheduleAudience::saNew: return QStringLiteral("new");
    case TScheduleAudience::saAll: return QStringLiteral("all");
    // Unset is written as empty text, which ParseAudience reads back as unset; Problem() then asks
    // for a choice.
    default: return QString();
    }
}

TScheduleAudience ParseAudience(const QString &text) {
    const QString t = text.trimmed();
    if (AsciiSameText(t, QStringLiteral("new"))) return TScheduleAudience::saNew;
    if (AsciiSameText(t, QStringLiteral("all"))) return TScheduleAudience::saAll;
    return TScheduleAudience::saUnset;
}

QString TimeOfDayText(const QTime &time) { return TimeOfDayOnly(time).toString(QStringLiteral("HH:mm")); }

QTime ParseTimeOfDay(const QString &text) {
    // Needs two digits for the hour: "9:30" has four characters and gives 09:00. The character
    // between hour and minute is not checked, and text after the minutes is ignored, so "14:45:59"
    // gives 14:45.
    if (text.size() > 4) {
        const int h = Digits(text, 0, 2), m = Digits(text, 3, 2);
        if (h >= 0 && h <= 23 && m >= 0 && m <= 59) return QTime(h, m);
    }
    return QTime(9, 0);
}

QString ScheduleStampText(const QDateTime &dateTime) {
    if (!dateTime.isValid()) return QString();
    return dateTime.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QDateTime ParseScheduleStamp(const QString &text) {
    // The shortest text accepted is 16 characters, date and time to the minute. Separators are
    // skipped unchecked, so a "T" between date and time reads as well as a blank.
    if (text.size() <= 15) return QDateTime();
    const int y = Digits(text, 0, 4), mo = Digits(text, 5, 2), d = Digits(text, 8, 2);
    const int h = Digits(text, 11, 2), mi = Digits(text, 14, 2);
    // Must come before the range tests below: they have no lower bound, and QDate takes -1 as a
    // real year.
    if (y < 0 || mo < 0 || d < 0 || h < 0 || mi < 0) return QDateTime();
    // Seconds are optional, and unreadable ones count as 0, while a readable 60 or more makes the
    // whole stamp null.
    int sec = text.size() >= 19 ? Digits(text, 17, 2) : 0;
    if (sec < 0) sec = 0;
    const QDate date(y, mo, d);
    if (!date.isValid() || h > 23 || mi > 59 || sec > 59) return QDateTime();
    return LocalAt(date, QTime(h, mi, sec));
}

} // namespace qvnt
