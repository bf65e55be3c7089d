#pragma once
// Time helpers. Pacing works in UTC so a change of daylight-saving time or
// time zone neither frees nor blocks sends; stored texts always use '-' and
// ':' whatever the user's regional settings.
//
// A QDateTime handed to the *Text routines is formatted by its own date and
// time fields; callers pass UTC or local time as the column demands.
#include <QDate>
#include <QDateTime>
#include <QString>

namespace qvnt {

// The current moment in UTC (through the process clock, so tests move it).
QDateTime NowUtc();
// The local time of a UTC moment. The value's date and time fields are read
// as UTC whatever its time spec says, as a stored stamp means.
QDateTime UtcToLocal(const QDateTime &utc);

// "yyyy-mm-dd hh:nn:ss.zzz", the send-history stamp.
QString SendStampText(const QDateTime &value);
// Reads a send stamp, with or without ".zzz"; the result is in UTC.
// Fewer than 19 characters or an impossible date or time give false.
bool TryParseSendStamp(const QString &text, QDateTime &value);

// "yyyy-mm-dd"; empty for a null or invalid date.
QString IsoDateText(const QDate &date);
// Reads "yyyy-mm-dd"; a null date when it does not parse.
QDate ParseIsoDate(const QString &text);

// "yyyy-mm-dd hh:nn:ss", the stored form of date-times.
QString LocalStampText(const QDateTime &value);
// The current local time as "yyyy-mm-dd hh:nn:ss".
QString NowLocalStampText();

// "" for 0 or less, "250 ms", "1.5 s", "3 s".
QString DurationText(qint64 ms);
// A UTC moment for display in local time: "hh:nn:ss" when it falls on
// today's local date, else "ddd d mmm, hh:nn".
QString LocalTimeTextSeconds(const QDateTime &utc);
// As LocalTimeTextSeconds, with "hh:nn" for today.
QString LocalTimeText(const QDateTime &utc);
// A count with the user's thousands separator.
QString CountText(qint64 count);

} // namespace qvnt
