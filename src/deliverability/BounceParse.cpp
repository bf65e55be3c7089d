#include "deliverability/BounceParse.h"

#include "platform/Ascii.h"
#include "store/Suppression.h"

#include <QRegularExpression>
#include <QStringDecoder>

#include <cstdlib>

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

// The text of a part as the bytes it was sent as: characters read as Latin-1
// give their byte back, anything else (text already read as UTF-8) its UTF-8.
QByteArray MailBytes(const QString &text) {
    QByteArray out;
    out.reserve(text.size());
    for (QChar c : text) {
        if (c.unicode() < 0x100)
            out.append(char(c.unicode()));
        else
            out.append(QString(c).toUtf8());
    }
    return out;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

QByteArray QuotedPrintableDecode(const QByteArray &in) {
    QByteArray out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        const char c = in[i];
        if (c != '=') {
            out.append(c);
            continue;
        }
        // A soft line break: "=" with nothing but blanks before the line end.
        qsizetype j = i + 1;
        while (j < in.size() && (in[j] == ' ' || in[j] == '\t')) ++j;
        if (j < in.size() && (in[j] == '\r' || in[j] == '\n')) {
            if (in[j] == '\r' && j + 1 < in.size() && in[j + 1] == '\n') ++j;
            i = j;
            continue;
        }
        if (j == in.size()) break;
        const int hi = i + 2 < in.size() ? HexValue(in[i + 1]) : -1;
        const int lo = hi >= 0 ? HexValue(in[i + 2]) : -1;
        if (lo >= 0) {
            out.append(char(hi * 16 + lo));
            i += 2;
        } else {
            out.append(c); // not an escape: kept as written
        }
    }
    return out;
}

QString DecodeCharset(const QByteArray &bytes, const QString &charset) {
    const QString cs = AsciiLower(charset);
    if (cs == QLatin1String("utf-8") || cs == QLatin1String("utf8")) {
        const QString utf8 = QString::fromUtf8(bytes);
        if (!utf8.contains(QChar::ReplacementCharacter)) return utf8;
    } else if (!cs.isEmpty() && cs != QLatin1String("us-ascii")) {
        QStringDecoder decoder(cs.toLatin1().constData());
        if (decoder.isValid()) {
            const QString text = decoder.decode(bytes);
            if (!decoder.hasError()) return text;
        }
    }
    // Unnamed, unknown or wrongly named: UTF-8 when it reads as such, else Latin-1.
    const QString utf8 = QString::fromUtf8(bytes);
    return utf8.contains(QChar::ReplacementCharacter) ? QString::fromLatin1(bytes) : utf8;
}

// One parameter of a Content-Type value ("boundary", "charset"), unquoted.
QString HeaderParam(const QString &value, const char *name) {
    const QRegularExpression re(QStringLiteral("(?:^|;)\\s*%1\\s*=\\s*(?:\"([^\"]*)\"|([^;\\s]*))").arg(QLatin1String(name)),
                                QRegularExpression::CaseInsensitiveOption);
    const auto m = re.match(value);
    if (!m.hasMatch()) return QString();
    return m.capturedStart(1) >= 0 ? m.captured(1) : m.captured(2);
}

// The readable text of a text part: the body after its transfer encoding and
// charset are undone.
QString DecodeBody(const QString &body, const QString &encoding, const QString &charset) {
    const QString enc = AsciiLower(encoding.trimmed());
    if (enc == QLatin1String("quoted-printable")) return DecodeCharset(QuotedPrintableDecode(MailBytes(body)), charset);
    if (enc == QLatin1String("base64")) return DecodeCharset(QByteArray::fromBase64(MailBytes(body)), charset);
    // Already text as the mailbox gave it; a named charset only matters for
    // bytes read as Latin-1 that are really that charset's.
    if (!charset.isEmpty() && AsciiLower(charset) != QLatin1String("utf-8")) {
        bool wide = false;
        for (QChar c : body)
            if (c.unicode() >= 0x100) wide = true;
        if (!wide) return DecodeCharset(MailBytes(body), charset);
    }
    return body;
}

// Lines a person quoted from the original ("> ...") are not the report.
QString DropQuotedLines(const QString &text) {
    QStringList keep;
    for (const QString &line : text.split(QLatin1Char('\n')))
        if (!line.startsWith(QLatin1Char('>'))) keep << line;
    return keep.join(QLatin1Char('\n'));
}

// Plain-text reports append the returned message after a line like these;
// what follows it is the original, not the report.
qsizetype OriginalCopyStart(const QString &text) {
    static const QRegularExpression re(
        QStringLiteral("^[ \\t]*-{2,}[ \\t]*(?:below this line is a copy of the message|this is a copy of the message|"
                       "(?:the )?original message(?: follows)?|(?:a )?copy of (?:the )?original message|"
                       "(?:the )?returned message|message headers follow|original message headers)\\b"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::MultilineOption);
    const auto m = re.match(text);
    return m.hasMatch() ? m.capturedStart(0) : -1;
}

struct TMimeText {
    QString Report;   // the report parts, decoded, one after another
    QString Original; // the returned message's parts, decoded (read for the campaign id only)
};

void SplitHeaderBody(const QString &entity, QString &head, QString &body) {
    qsizetype end = entity.indexOf(QStringLiteral("\n\n"));
    if (end < 0) {
        // A part with no blank line: all headers when it starts with one, else all body.
        static const QRegularExpression field(QStringLiteral("^[!-9;-~]+:"));
        if (field.match(entity).hasMatch()) {
            head = entity;
            body.clear();
        } else {
            head.clear();
            body = entity;
        }
        return;
    }
    head = entity.left(end);
    body = entity.mid(end + 2);
}

// Walks one MIME entity (LF line ends). depth 0 is the message itself.
void CollectText(const QString &entity, int depth, TMimeText &out) {
    QString head, body;
    SplitHeaderBody(entity, head, body);
    const QStringList lines = UnfoldHeaderLines(head);
    const QString ctValue = HeaderValue(lines, QStringLiteral("Content-Type"));
    QString type = AsciiLower(ctValue.section(QLatin1Char(';'), 0, 0).trimmed());
    if (type.isEmpty()) type = QStringLiteral("text/plain");
    const QString encoding = HeaderValue(lines, QStringLiteral("Content-Transfer-Encoding"));
    const QString charset = HeaderParam(ctValue, "charset");
    const bool nested = depth >= 12; // hostile nesting: read as text, go no deeper

    if (type.startsWith(QLatin1String("multipart/")) && !nested) {
        const QString boundary = HeaderParam(ctValue, "boundary");
        if (!boundary.isEmpty()) {
            const QString dash = QStringLiteral("--") + boundary;
            QStringList parts;
            bool inPart = false, any = false;
            QString current;
            for (const QString &line : body.split(QLatin1Char('\n'))) {
                if (line.startsWith(dash)) {
                    const QString rest = line.mid(dash.size()).trimmed();
                    if (rest.isEmpty() || rest == QLatin1String("--")) {
                        if (inPart) parts << current;
                        current.clear();
                        any = true;
                        inPart = rest.isEmpty();
                        if (!inPart) break;
                        continue;
                    }
                }
                if (inPart) current += line + QLatin1Char('\n');
            }
            if (inPart) parts << current;
            if (any) {
                for (const QString &p : std::as_const(parts)) CollectText(p, depth + 1, out);
                return;
            }
        }
        // A multipart without its delimiters: its body is all there is.
        out.Report += DecodeBody(body, encoding, charset) + QStringLiteral("\n\n");
        return;
    }
    if (type == QLatin1String("message/rfc822") || type == QLatin1String("message/global")) {
        // A bounce forwarded as a whole message is read as that bounce; a
        // returned original inside a report is never part of the report.
        if (depth == 0 && !nested)
            CollectText(body, depth + 1, out);
        else
            out.Original += DecodeBody(body, encoding, QString()) + QStringLiteral("\n\n");
        return;
    }
    if (type == QLatin1String("text/rfc822-headers") || type == QLatin1String("message/rfc822-headers") ||
        type == QLatin1String("message/global-headers")) {
        out.Original += DecodeBody(body, encoding, charset) + QStringLiteral("\n\n");
        return;
    }
    const bool report = type.startsWith(QLatin1String("message/")) && type.contains(QLatin1String("delivery-status"));
    if (!report && !type.startsWith(QLatin1String("text/"))) return; // pictures, attachments
    QString text = DecodeBody(body, encoding, charset);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (type == QLatin1String("text/html")) {
        static const QRegularExpression breaks(QStringLiteral("<(?:br|/p|/div|/tr|/li)\\b[^>]*>"), QRegularExpression::CaseInsensitiveOption);
        static const QRegularExpression tags(QStringLiteral("<[^>]*>"));
        text.replace(breaks, QStringLiteral("\n"));
        text.remove(tags);
        text.replace(QStringLiteral("&lt;"), QStringLiteral("<")).replace(QStringLiteral("&gt;"), QStringLiteral(">"));
        text.replace(QStringLiteral("&nbsp;"), QStringLiteral(" ")).replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    }
    if (!report) {
        text = DropQuotedLines(text);
        const qsizetype copy = OriginalCopyStart(text);
        if (copy >= 0) {
            out.Original += text.mid(copy) + QStringLiteral("\n\n");
            text.truncate(copy);
        }
    }
    out.Report += text + QStringLiteral("\n\n");
}

TMimeText MimeText(const QString &message) {
    QString t = message;
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    TMimeText out;
    CollectText(t, 0, out);
    return out;
}

// The failure reply that belongs to the address at `at` of the report text:
// the first in the address's own paragraph, else the nearest anywhere. The
// reply code and the rest of its paragraph; empty when the text holds none.
QString NearestReply(const QString &text, qsizetype at) {
    static const QRegularExpression reply(QStringLiteral("(?:^|(?<=[\\s:]))[45]\\d\\d(?=[ -])"), QRegularExpression::MultilineOption);
    qsizetype paragraphEnd = text.indexOf(QStringLiteral("\n\n"), at);
    if (paragraphEnd < 0) paragraphEnd = text.size();
    qsizetype best = -1;
    for (auto it = reply.globalMatch(text); it.hasNext();) {
        const qsizetype pos = it.next().capturedStart(0);
        if (pos >= at && pos < paragraphEnd) {
            best = pos;
            break;
        }
        if (best < 0 || std::abs(pos - at) < std::abs(best - at)) best = pos;
        if (pos >= paragraphEnd) break; // later ones are only further away
    }
    if (best < 0) return QString();
    qsizetype end = text.indexOf(QStringLiteral("\n\n"), best);
    if (end < 0) end = text.size();
    return text.mid(best, end - best).simplified();
}

// X-Failed-Recipients (a header of the message itself, never of a quoted
// original) names the failed addresses; the reason is prose near each.
QList<TBounceRecipient> FailedRecipientsHeader(const QString &headerBlock, const QString &report) {
    QList<TBounceRecipient> out;
    const QStringList lines = UnfoldHeaderLines(headerBlock);
    QStringList values;
    for (const QString &l : lines)
        if (l.startsWith(QLatin1String("X-Failed-Recipients:"), Qt::CaseInsensitive)) values << l.mid(20);
    const QString lower = AsciiLower(report);
    for (const QString &v : std::as_const(values)) {
        for (const QString &one : v.split(QLatin1Char(','))) {
            TBounceRecipient r;
            r.Address = AddressFromHeader(one);
            if (r.Address.isEmpty()) continue;
            bool dup = false;
            for (const TBounceRecipient &o : std::as_const(out))
                if (o.Address == r.Address) dup = true;
            if (dup) continue;
            const qsizetype at = lower.indexOf(r.Address);
            r.Diagnostic = NearestReply(report, at < 0 ? 0 : at);
            if (r.Diagnostic.isEmpty() && at >= 0) {
                // No reply code ("Unrouteable address"): the lines below the address.
                const qsizetype lineEnd = report.indexOf(QLatin1Char('\n'), at);
                if (lineEnd >= 0) {
                    qsizetype end = report.indexOf(QStringLiteral("\n\n"), lineEnd);
                    if (end < 0) end = report.size();
                    r.Diagnostic = report.mid(lineEnd, end - lineEnd).simplified();
                }
            }
            r.Status = ExtractStatusCode(r.Diagnostic);
            out << r;
        }
    }
    return out;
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
    // A refusal of our own sending address or domain says nothing about the recipient.
    if (Status == QLatin1String("5.1.7") || Status == QLatin1String("5.1.8") || NamesSenderSide(Diagnostic)) return false;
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
    const QString headerBlock = HeaderBlock(text);
    rep.IsBounce = IsBounceMessage(headerBlock);
    if (!rep.IsBounce) return rep;
    // Every rule below reads the report parts only, decoded; the returned
    // original (attached, as headers, or quoted) is read for its campaign only.
    const TMimeText mime = MimeText(text);
    rep.CampaignID = CampaignIdFromText(text);
    if (rep.CampaignID == 0) rep.CampaignID = CampaignIdFromText(mime.Original);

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
    for (const QString &line : UnfoldHeaderLines(mime.Report)) {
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
    rep.Recipients = FailedRecipientsHeader(headerBlock, mime.Report);
    if (!rep.Recipients.isEmpty()) return rep;

    static const QRegularExpression reAlone(QStringLiteral("^<([^<>\\s]+@[^<>\\s]+)>:?$"));
    static const QRegularExpression reInline(QStringLiteral("<?([^<>\\s:()]+@[^<>\\s:()]+)>?[:\\s(]+((5\\d\\d)[\\s-].*)$"));
    const QStringList lines = mime.Report.split(QLatin1Char('\n'));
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
    // A recipient's report of unwanted mail ("abuse", or "fraud" for phishing)
    // is a complaint; "not-spam", "auth-failure" (a DMARC failure report
    // about our own signing), "virus" and "other" say nothing about the
    // recipient's wish.
    rep.IsComplaint = rep.FeedbackType == QLatin1String("abuse") || rep.FeedbackType == QLatin1String("fraud");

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
