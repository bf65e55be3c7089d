/*
 * Takes the domain out of a sender address, puts it into the first Message-ID header and builds
 * the mailer name; an address that fails the checks gives an empty domain, which leaves the
 * headers untouched.
 */
#include "sending/MessageId.h"

#include "platform/Ascii.h"

namespace qvnt {

QString MessageIdDomain(const QString &address)
{
    const qsizetype at = address.lastIndexOf(u'@');
    if (at < 0) return {};
    const QString d = AsciiLower(address.mid(at + 1).trimmed());
    if (d.isEmpty() || !d.contains(u'.') || d.startsWith(u'.') || d.endsWith(u'.')) return {};
    for (QChar c : d) {
        const char16_t u = c.unicode();
        if (!((u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'.' || u == u'-')) return {};
    }
    return d;
}

void RewriteMessageIdDomain(QStringList &headerLines, const QString &domain)
{
    if (domain.isEmpty()) return;
    for (QString &line : headerLines) {
        if (!AsciiStartsWithI(line, QStringLiteral("Message-ID:"))) continue;
        const qsizetype a = line.indexOf(u'<');
        const qsizetype b = line.lastIndexOf(u'@');
        const qsizetype c = line.lastIndexOf(u'>');
        if (a >= 0 && a < b && b < c) line = line.left(b + 1) + domain + line.mid(c);
        return;
    }
}

QString MailerName(quint32 version)
{
    if (version == 0 || version == 0xFFFFFFFFu) return QStringLiteral("Quorvant");
    // Version 0x00020001 gives 2.1.
    return QStringLiteral("Quorvant %1.%2").arg(version >> 16).arg(version & 0xFFFFu);
}

} // namespace qvnt
