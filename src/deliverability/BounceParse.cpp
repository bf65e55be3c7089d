#include "deliverability/BounceParse.h"

#include "platform/Ascii.h"
#include "store/Suppression.h"

#include <QRegularExpression>

namespace qvnt {

namespace {

bool StartsWithNoCase(const QString &s, const char *prefix) { return s.startsWith(QLatin1String(prefix), Qt::CaseInsensitive); }

QString RestAfter(const QString &line, int len) { return line.mid(len); }

QString RecipientKey(const QString &value) {
    QString v = value;
    const int semi = v.indexOf(QLatin1Char(';'));
    if (semi >= 0) v = v.mid(semi + 1);
    return NormalizeSuppressKey(v);
}

QString AddressFromHeader(const QString &value) {
    QString v = value.trimmed();
    const int lt = v.indexOf(QLatin1Char('<'));
    const int gt = v.indexOf(QLatin1Char('>'));
    if (lt >= 0 && gt > lt) v = v.mid(lt + 1, gt - lt - 1);
    return RecipientKey(v);
}

bool IsRedactedAddress(const QString &address) {
    const int at = address.indexOf(QLatin1Char('@'));
    const QString local = at < 0 ? QString() : AsciiLower(address.left(at));
    static const QRegularExpression xs(QStringLiteral("^x{3,}$"));
    return local.isEmpty() || local.contains(QLatin1Char('*')) || local.contains(QLatin1String("redacted")) || xs.match(local).hasMatch();
}

QString HeaderBlock(const QString &text) {
    int end = text.indexOf(QStringLiteral("\r\n\r\n"));
    if (end < 0) end = text.indexOf(QStringLiteral("\n\n"));
    return end < 0 ? text : text.left(end);
}

bool ContainsAny(const QString &hay, const QStringList &needles) {
    for (const QString &n : needles)
        if (hay.contains(n)) return true;
    return false;
}

} // namespace

QStringList UnfoldHeaderLines(const QString &text) {
    QString t = text;
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList lines;
    for (const QString &piece : t.split(QLatin1Char('\n'))) {
        if (!piece.isEmpty() && (piece[0] == QLatin1Char(' ') || piece[0] == QLatin1Char('\t')) && !lines.isEmpty())
            lines.last() += QLatin1Char(' ') + piece.trimmed();
        else
            lines << piece;
    }
    return lines;
}

QString HeaderValue(const QStringList &lines, const QString &name) {
    for (const QString &l : lines)
        if (l.size() > name.size() && l[name.size()] == QLatin1Char(':') && l.startsWith(name, Qt::CaseInsensitive))
            return l.mid(name.size() + 1).trimmed();
    return QString();
}

QString ExtractStatusCode(const QString &text) {
    static const QRegularExpression re(QStringLiteral("(?<![\\d.])([245]\\.\\d{1,3}\\.\\d{1,3})(?![\\d.])"));
    const auto m = re.match(text);
    return m.hasMatch() ? m.captured(1) : QString();
}

int CampaignIdFromText(const QString &text) {
    static const QRegularExpression re(QStringLiteral("^X-QVR-Campaign:\\s*(\\d+)"),
                                       QRegularExpression::CaseInsensitiveOption | QRegularExpression::MultilineOption);
    const auto m = re.match(text);
    if (!m.hasMatch()) return 0;
    bool ok = false;
    const int id = m.captured(1).toInt(&ok);
    return ok ? id : 0;
}

bool IsBounceMessage(const QString &headers) {
    const QStringList lines = UnfoldHeaderLines(headers);
    const QString ct = AsciiLower(HeaderValue(lines, QStringLiteral("Content-Type")));
    if (ct.contains(QLatin1String("multipart/report")) && ct.contains(QLatin1String("delivery-status"))) return true;
    if (HeaderValue(lines, QStringLiteral("Return-Path")) == QLatin1String("<>")) return true;
    const QString from = AsciiLower(HeaderValue(lines, QStringLiteral("From")));
    if (ContainsAny(from, {QStringLiteral("mailer-daemon"), QStringLiteral("postmaster"), QStringLiteral("mail delivery")})) return true;
    const QString subject = AsciiLower(HeaderValue(lines, QStringLiteral("Subject")));
    static const QStringList phrases = {"undeliver", "delivery status notification", "mail delivery failed", "returned mail",
                                        "delivery failure", "failure notice", "delivery has failed", "could not be delivered",
                                        "mail delivery subsystem"};
    return ContainsAny(subject, phrases);
}

bool IsComplaintMessage(const QString &headers) {
    const QStringList lines = UnfoldHeaderLines(headers);
    const QString ct = AsciiLower(HeaderValue(lines, QStringLiteral("Content-Type")));
    if (ct.contains(QLatin1String("multipart/report")) && ct.contains(QLatin1String("feedback-report"))) return true;
    const QString from = AsciiLower(HeaderValue(lines, QStringLiteral("From")));
    // Feedback-loop senders of Hotmail/Outlook, Yahoo, AOL and Amazon SES.
    static const QStringList senders = {"staff@hotmail.com", "arf.mail.yahoo.com", "scomp@aol.net", "email-abuse.amazonses.com",
                                        "feedbackloop", "fbl@"};
    if (ContainsAny(from, senders)) return true;
    const QString subject = AsciiLower(HeaderValue(lines, QStringLiteral("Subject")));
    return ContainsAny(subject, {QStringLiteral("complaint about message"), QStringLiteral("abuse report"), QStringLiteral("feedback report"),
                                 QStringLiteral("spam report")});
}

bool TBounceRecipient::IsHard() const {
    const QString action = AsciiLower(Action);
    if (!action.isEmpty() && action != QLatin1String("failed")) return false;
    if (Status.startsWith(QLatin1String("5.7."))) return false;
    if (Status == QLatin1String("5.1.1") || Status == QLatin1String("5.1.10") || Status == QLatin1String("5.1.2") ||
        Status == QLatin1String("5.2.1"))
        return true;
    if (Diagnostic.isEmpty()) return false;
    if (IsHardBounceText(Diagnostic)) return true;
    if (Status.startsWith(QLatin1String("5."))) return IsHardBounceText(QStringLiteral("550 ") + Diagnostic);
    return false;
}

TBounceReport ParseBounceReport(const QString &text) {
    TBounceReport rep;
    rep.IsBounce = IsBounceMessage(HeaderBlock(text));
    if (!rep.IsBounce) return rep;
    rep.CampaignID = CampaignIdFromText(text);

    TBounceRecipient open;
    bool isOpen = false;
    bool openedByOriginal = false;
    auto close = [&] {
        if (isOpen && !open.Address.isEmpty()) {
            if (open.Status.isEmpty()) open.Status = ExtractStatusCode(open.Diagnostic);
            rep.Recipients << open;
        }
        open = TBounceRecipient();
        isOpen = false;
        openedByOriginal = false;
    };
    for (const QString &line : UnfoldHeaderLines(text)) {
        if (StartsWithNoCase(line, "Final-Recipient:")) {
            if (isOpen && openedByOriginal) {
                open.Address = RecipientKey(RestAfter(line, 16));
                openedByOriginal = false;
            } else {
                close();
                isOpen = true;
                open.Address = RecipientKey(RestAfter(line, 16));
            }
        } else if (StartsWithNoCase(line, "Original-Recipient:")) {
            if (isOpen) continue;
            isOpen = true;
            openedByOriginal = true;
            open.Address = RecipientKey(RestAfter(line, 19));
        } else if (isOpen && StartsWithNoCase(line, "Action:")) {
            open.Action = AsciiLower(RestAfter(line, 7).trimmed());
        } else if (isOpen && StartsWithNoCase(line, "Status:")) {
            open.Status = ExtractStatusCode(RestAfter(line, 7));
        } else if (isOpen && StartsWithNoCase(line, "Diagnostic-Code:")) {
            QString d = RestAfter(line, 16).trimmed();
            const int semi = d.indexOf(QLatin1Char(';'));
            if (semi >= 0) d = d.mid(semi + 1).trimmed();
            open.Diagnostic = d;
        }
    }
    close();
    if (!rep.Recipients.isEmpty()) return rep;

    static const QRegularExpression reAlone(QStringLiteral("^<([^<>\\s]+@[^<>\\s]+)>:?$"));
    static const QRegularExpression reInline(QStringLiteral("<?([^<>\\s:()]+@[^<>\\s:()]+)>?[:\\s(]+((5\\d\\d)[\\s-].*)$"));
    QString t = text;
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    const QStringList lines = t.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        const auto m = reAlone.match(line);
        if (m.hasMatch()) {
            TBounceRecipient r;
            r.Address = NormalizeSuppressKey(m.captured(1));
            QString diag = i + 1 < lines.size() ? lines[i + 1].trimmed() : QString();
            if (i + 2 < lines.size()) {
                const QString more = lines[i + 2].trimmed();
                if (!more.isEmpty() && !more.startsWith(QLatin1Char('<'))) diag += QLatin1Char(' ') + more;
            }
            if (!r.Address.isEmpty()) {
                r.Diagnostic = diag.trimmed();
                r.Status = ExtractStatusCode(r.Diagnostic);
                rep.Recipients << r;
            }
            continue;
        }
        const auto m2 = reInline.match(line);
        if (m2.hasMatch()) {
            TBounceRecipient r;
            r.Address = NormalizeSuppressKey(m2.captured(1));
            if (r.Address.isEmpty()) continue;
            QString diag = m2.captured(2);
            while (diag.endsWith(QLatin1Char(')'))) diag.chop(1);
            r.Diagnostic = diag.trimmed();
            r.Status = ExtractStatusCode(r.Diagnostic);
            rep.Recipients << r;
        }
    }
    return rep;
}

TComplaintReport ParseComplaintReport(const QString &text) {
    TComplaintReport rep;
    QString decoded = text;
    decoded.remove(QStringLiteral("=\r\n"));
    decoded.remove(QStringLiteral("=\n"));
    static const QRegularExpression reType(QStringLiteral("^Feedback-Type:[ \\t]*([A-Za-z-]+)"),
                                           QRegularExpression::CaseInsensitiveOption | QRegularExpression::MultilineOption);
    const auto mt = reType.match(decoded);
    if (!mt.hasMatch()) return rep;
    rep.FeedbackType = AsciiLower(mt.captured(1));
    rep.IsComplaint = rep.FeedbackType != QLatin1String("not-spam");

    QString lf = decoded;
    lf.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    const int end = lf.indexOf(QStringLiteral("\n\n"));
    const QString head = end < 0 ? QString() : lf.left(end);
    const QString from = AddressFromHeader(HeaderValue(UnfoldHeaderLines(head), QStringLiteral("From")));
    const int at = from.indexOf(QLatin1Char('@'));
    if (at >= 0) rep.Reporter = from.mid(at + 1);

    const QString part = decoded.mid(mt.capturedStart(0));
    static const QRegularExpression reRcpt(QStringLiteral("^Original-Rcpt-To:[ \\t]*(.+)$"),
                                           QRegularExpression::CaseInsensitiveOption | QRegularExpression::MultilineOption);
    static const QRegularExpression reTo(QStringLiteral("^To:[ \\t]*(.+)$"),
                                         QRegularExpression::CaseInsensitiveOption | QRegularExpression::MultilineOption);
    const auto mr = reRcpt.match(part);
    if (mr.hasMatch()) rep.Address = AddressFromHeader(mr.captured(1).trimmed());
    if (rep.Address.isEmpty() || IsRedactedAddress(rep.Address)) {
        rep.Address.clear();
        const auto mto = reTo.match(part);
        if (mto.hasMatch()) {
            const QString a = AddressFromHeader(mto.captured(1).trimmed());
            if (!a.isEmpty() && !IsRedactedAddress(a)) rep.Address = a;
        }
    }
    static const QRegularExpression reToken(QStringLiteral("[?&](?:amp;)?t=(?:3D)?([A-Za-z0-9_-]{22})(?![A-Za-z0-9_-])"));
    static const QRegularExpression reMailto(QStringLiteral("subject=unsubscribe(?:%20|\\+|[ \\t])([A-Za-z0-9_-]{22})(?![A-Za-z0-9_-])"),
                                             QRegularExpression::CaseInsensitiveOption);
    const auto mk = reToken.match(part);
    if (mk.hasMatch()) {
        rep.Token = mk.captured(1);
    } else {
        const auto mm = reMailto.match(part);
        if (mm.hasMatch()) rep.Token = mm.captured(1);
    }
    rep.CampaignID = CampaignIdFromText(part);
    return rep;
}

} // namespace qvnt
