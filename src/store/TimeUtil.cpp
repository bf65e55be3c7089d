/*
 * Builds and reads the stored date texts, and makes the texts the user sees. Stored forms are put
 * together from padded numbers and read back digit by digit, so no locale enters into them;
 * display texts go through QLocale instead. The stamp routines format a value's own fields and
 * convert nothing, while both LocalTimeText routines go through LocalDisplay, which converts from
 * UTC first. The current time comes from the process clock alone.
 */
#include "store/TimeUtil.h"

#include "platform/Clock.h"
#include "store/Lang.h"

#include <QLocale>
#include <QTimeZone>

namespace qvnt {

namespace {

// Reads `len` ASCII digits at `pos`; -1 when any is not a digit.
int Digits(const QString &text, qsizetype pos, int len) {
    // No bounds are checked here: the caller makes sure that `pos + len` lies within the text.
    int v = 0;
    for (int i = 0; i < len; ++i) {
        const char16_t c = text[pos + i].unicode();
        if (c < u'0' || c > u'9') return -1;
        v = v * 10 + (c - u'0');
    }
    return v;
}

QString Pad(int v, int width) { return QString::number(v).rightJustified(width, QLatin1Char('0')); }

QString LocalDisplay(const QDateTime &utc, bool seconds) {
    const QDateTime local = UtcToLocal(utc);
    // Both dates are local, so "today" changes at the user's midnight and not at midnight UTC.
    const QDate today = ClockNowLocal().date();
    const QLocale loc;
    if (local.date() == today) return loc.toString(local.time(), seconds ? QStringLiteral("HH:mm:ss") : QStringLiteral("HH:mm"));
    return loc.toString(local, QStringLiteral("ddd d MMM, HH:mm"));
}

} // namespace

QDateTime NowUtc() { return ClockNowUtc(); }

QDateTime UtcToLocal(const QDateTime &utc) {
    // Rebuilding the value from its fields drops its time spec. A stamp marked as local time would
    // otherwise come back unconverted.
    return QDateTime(utc.date(), utc.time(), QTimeZone::utc()).toLocalTime();
}

QString SendStampText(const QDateTime &value) {
    const QDate d = value.date();
    const QTime t = value.time();
    return Pad(d.year(), 4) + u'-' + Pad(d.month(), 2) + u'-' + Pad(d.day(), 2) + u' ' + Pad(t.hour(), 2) + u':' +
           Pad(t.minute(), 2) + u':' + Pad(t.second(), 2) + u'.' + Pad(t.msec(), 3);
}

bool TryParseSendStamp(const QString &text, QDateTime &value) {
    const QString s = text.trimmed();
    if (s.size() < 19) return false;
    // Only the digit positions count. The characters between them are not checked, so a space or a
    // "T" before the hour reads alike.
    const int y = Digits(s, 0, 4), mo = Digits(s, 5, 2), d = Digits(s, 8, 2);
    const int h = Digits(s, 11, 2), mi = Digits(s, 14, 2), sec = Digits(s, 17, 2);
    if (y < 0 || mo < 0 || d < 0 || h < 0 || mi < 0 || sec < 0) return false;
    int ms = 0;
    // More than 22 characters means that positions 20 to 22 exist. A fraction that is not three
    // digits counts as 0 and does not fail the stamp.
    if (s.size() > 22 && s[19] == u'.') ms = qMax(0, Digits(s, 20, 3));
    const QDate date(y, mo, d);
    const QTime time(h, mi, sec, ms);
    if (!date.isValid() || !time.isValid()) return false;
    // `value` is written only here, so a failed parse leaves the caller's value as it was.
    value = QDateTime(date, time, QTimeZone::utc());
    return true;
}

QString IsoDateText(const QDate &date) {
    if (!date.isValid() || date.year() < 1) return QString();
    return Pad(date.year(), 4) + u'-' + Pad(date.month(), 2) + u'-' + Pad(date.day(), 2);
}

QDate ParseIsoDate(const QString &text) {
    const QString s = text.trimmed();
    if (s.size() < 10) return QDate();
    const int y = Digits(s, 0, 4), m = Digits(s, 5, 2), d = Digits(s, 8, 2);
    if (y < 0 || m < 0 || d < 0) return QDate();
    const QDate date(y, m, d);
    return date.isValid() ? date : QDate();
}

QString LocalStampText(const QDateTime &value) {
    const QTime t = value.time();
    return IsoDateText(value.date()) + u' ' + Pad(t.hour(), 2) + u':' + Pad(t.minute(), 2) + u':' + Pad(t.second(), 2);
}

QString NowLocalStampText() { return LocalStampText(ClockNowLocalFields()); }

QString DurationText(qint64 ms) {
    if (ms <= 0) return QString();
    if (ms < 1000) return Tr("TimeUtil.SMilliseconds", "%1 ms").arg(ms);
    if (ms % 1000 == 0) return Tr("TimeUtil.SSeconds", "%1 s").arg(ms / 1000);
    // "0.0#": one decimal at least, two at most, always a point.
    const qint64 hundredths = (ms + 5) / 10;
    // 1500 ms is 150 hundredths and gives "1.5"; 1050 ms gives 105 and "1.05", where the padding
    // keeps the zero; 1999 ms rounds to 200 and gives "2.0".
    const qint64 frac = hundredths % 100;
    QString secs = QString::number(hundredths / 100) + u'.';
    secs += (frac % 10 == 0) ? QString::number(frac / 10) : Pad(int(frac), 2);
    return Tr("TimeUtil.SSeconds", "%1 s").arg(secs);
}

QString LocalTimeTextSeconds(const QDateTime &utc) { return LocalDisplay(utc, true); }

QString LocalTimeText(const QDateTime &utc) { return LocalDisplay(utc, false); }

QString CountText(qint64 count) {
    QLocale loc;
    // Some locales, the C locale among them, leave the group separator out by default; clearing
    // the option brings it back.
    loc.setNumberOptions(loc.numberOptions() & ~QLocale::OmitGroupSeparator);
    return loc.toString(count);
}

} // namespace qvnt
