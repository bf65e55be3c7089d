/*
 * Folds and compares text one UTF-16 unit at a time, touching the ASCII letters and leaving other
 * characters as they are. The comparing functions fold both sides through AsciiLowerChar while
 * they read, so they build no lowered copies.
 */
#include "platform/Ascii.h"

namespace qvnt {

char16_t AsciiLowerChar(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; }

QString AsciiLower(const QString &text) {
    // Most texts folded (keys, addresses, codes) are lower case already:
    // those are shared, not copied.
    const qsizetype n = text.size();
    const QChar *d = text.constData();
    qsizetype i = 0;
    while (i < n && !(d[i].unicode() >= u'A' && d[i].unicode() <= u'Z')) ++i;
    if (i == n) return text;
    QString r = text;
    // A non-const data() detaches r from text, so the caller's string keeps its letters. Writing
    // can start at i, since the units before it need no change.
    QChar *w = r.data();
    for (; i < n; ++i) w[i] = QChar(AsciiLowerChar(w[i].unicode()));
    return r;
}

QString AsciiUpper(const QString &text) {
    QString r = text;
    for (QChar &ch : r) {
        const char16_t c = ch.unicode();
        if (c >= u'a' && c <= u'z') ch = QChar(char16_t(c - 32));
    }
    return r;
}

bool AsciiSameText(const QString &a, const QString &b) {
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (AsciiLowerChar(a[i].unicode()) != AsciiLowerChar(b[i].unicode())) return false;
    return true;
}

bool AsciiStartsWithI(const QString &text, const QString &prefix) {
    if (prefix.size() > text.size()) return false;
    for (qsizetype i = 0; i < prefix.size(); ++i)
        if (AsciiLowerChar(text[i].unicode()) != AsciiLowerChar(prefix[i].unicode())) return false;
    return true;
}

qsizetype AsciiIndexOfI(const QString &text, const QString &needle, qsizetype from) {
    if (from < 0) from = 0;
    // A needle longer than the text makes last negative, so the loop does not run and the result
    // is -1. An empty needle matches at from, if that is within the text.
    const qsizetype last = text.size() - needle.size();
    for (qsizetype i = from; i <= last; ++i) {
        qsizetype k = 0;
        while (k < needle.size() && AsciiLowerChar(text[i + k].unicode()) == AsciiLowerChar(needle[k].unicode())) ++k;
        if (k == needle.size()) return i;
    }
    return -1;
}

} // namespace qvnt
