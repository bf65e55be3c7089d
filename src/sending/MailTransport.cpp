#include "sending/MailTransport.h"

namespace qvnt {

// The campaign run writes a path that holds ";" or a double quote in double
// quotes with inner quotes doubled; every reader goes through here so such a
// path is never cut in two.
QStringList SplitInlineImages(const QString &joined)
{
    QStringList out;
    QString cur;
    bool inQuotes = false;
    bool wasQuoted = false;
    const int n = int(joined.size());
    for (int i = 0; i < n; ++i) {
        const QChar c = joined.at(i);
        if (inQuotes) {
            if (c == u'"') {
                if (i + 1 < n && joined.at(i + 1) == u'"') {
                    cur += u'"';
                    ++i;
                } else {
                    inQuotes = false;
                }
            } else {
                cur += c;
            }
        } else if (c == u';') {
            if (!cur.isEmpty() || wasQuoted) out << cur;
            cur.clear();
            wasQuoted = false;
        } else if (c == u'"' && cur.isEmpty() && !wasQuoted) {
            inQuotes = true;
            wasQuoted = true;
        } else {
            cur += c;
        }
    }
    if (!cur.isEmpty()) out << cur;
    out.removeAll(QString());
    return out;
}

QString JoinInlineImages(const QStringList &paths)
{
    QStringList parts;
    for (const QString &p : paths) {
        if (p.isEmpty()) continue;
        if (p.contains(u';') || p.contains(u'"')) {
            QString q = p;
            q.replace(QStringLiteral("\""), QStringLiteral("\"\""));
            parts << u'"' + q + u'"';
        } else {
            parts << p;
        }
    }
    return parts.join(u';');
}

} // namespace qvnt
