#include "deliverability/BounceParse.h"

#include "platform/Ascii.h"
#include "store/Suppression.h"

#include <QRegularExpression>
#include <QStringDecoder>

#include <nlohmann/json.hpp>

#include <QHash>
#include <QSet>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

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
                       "(?:the )?returned message|message headers follow|original message headers|forwarded message)\\b|"
                       // Exchange and others head the copy with a line of its own.
                       "^[ \\t]*(?:original message headers|message headers follow|headers of the original message|"
                       "the original message headers (?:were|are)(?: as follows)?)[ \\t]*:?[ \\t]*$"),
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

// Walks one MIME entity (LF line ends). depth 0 is the message itself;
// inReport: the entity is a part of a multipart/report.
void CollectText(const QString &entity, int depth, bool inReport, TMimeText &out) {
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
                const bool report = type == QLatin1String("multipart/report");
                for (const QString &p : std::as_const(parts)) CollectText(p, depth + 1, report, out);
                return;
            }
        }
        // A multipart without its delimiters: its body is all there is.
        out.Report += DecodeBody(body, encoding, charset) + QStringLiteral("\n\n");
        return;
    }
    if (type == QLatin1String("message/rfc822") || type == QLatin1String("message/global")) {
        // A bounce forwarded as a whole message, or attached to a mail that
        // forwards it, is read as that bounce. What a report returns (the
        // original, even when that was itself a report) and any attached
        // message that is not a bounce are never part of the report.
        const QString inner = DecodeBody(body, encoding, QString());
        if (!nested && (depth == 0 || (!inReport && IsBounceMessage(HeaderBlock(inner)))))
            CollectText(inner, depth + 1, false, out);
        else
            out.Original += inner + QStringLiteral("\n\n");
        return;
    }
    if (type == QLatin1String("text/rfc822-headers") || type == QLatin1String("message/rfc822-headers") ||
        type == QLatin1String("message/global-headers")) {
        out.Original += DecodeBody(body, encoding, charset) + QStringLiteral("\n\n");
        return;
    }
    const bool report = type.startsWith(QLatin1String("message/")) && type.contains(QLatin1String("delivery-status"));
    // Sending services' notifications may come as a JSON part.
    if (!report && !type.startsWith(QLatin1String("text/")) && type != QLatin1String("application/json")) return; // pictures, attachments
    QString text = DecodeBody(body, encoding, charset);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (type == QLatin1String("text/html")) {
        static const QRegularExpression breaks(QStringLiteral("<(?:br|/p|/div|/tr|/li)\\b[^>]*>"), QRegularExpression::CaseInsensitiveOption);
        static const QRegularExpression tags(QStringLiteral("<[^>]*>"));
        text.replace(breaks, QStringLiteral("\n"));
        text.remove(tags);
        text.replace(QStringLiteral("&lt;"), QStringLiteral("<")).replace(QStringLiteral("&gt;"), QStringLiteral(">"));
        text.replace(QStringLiteral("&nbsp;"), QStringLiteral(" ")).replace(QStringLiteral("&quot;"), QStringLiteral("\""));
        // Numeric character references ("couldn&#8217;t", "&#39;550 ...'").
        static const QRegularExpression numeric(QStringLiteral("&#(?:([0-9]{1,7})|[xX]([0-9A-Fa-f]{1,6}));"));
        QString decoded;
        qsizetype last = 0;
        for (auto it = numeric.globalMatch(text); it.hasNext();) {
            const auto m = it.next();
            bool ok = false;
            const uint code = m.capturedStart(1) >= 0 ? m.captured(1).toUInt(&ok) : m.captured(2).toUInt(&ok, 16);
            decoded += QStringView(text).mid(last, m.capturedStart(0) - last);
            if (ok && code > 0 && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF))
                decoded += QString::fromUcs4(std::array<char32_t, 1>{char32_t(code)}.data(), 1);
            else
                decoded += m.captured(0);
            last = m.capturedEnd(0);
        }
        if (last > 0) {
            decoded += QStringView(text).mid(last);
            text = decoded;
        }
        text.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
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
    CollectText(t, 0, false, out);
    return out;
}

// ---- Status codes -------------------------------------------------------

// "5.0.0", "4.0.0" and the like, and the "delivery time expired" of 4.4.7 /
// 5.4.7, say only that something failed; a code next to them that names the
// cause tells more.
bool IsGenericStatus(const QString &code) {
    const QStringList parts = code.split(QLatin1Char('.'));
    if (parts.size() != 3) return false;
    return parts[2] == QLatin1String("0") || (parts[1] == QLatin1String("4") && parts[2] == QLatin1String("7"));
}

const QRegularExpression &StatusPattern() {
    static const QRegularExpression re(QStringLiteral("(?<![\\d.])([245]\\.\\d{1,3}\\.\\d{1,3})(?![\\d.])"));
    return re;
}

// The most telling enhanced code in a text: the first that is not generic,
// else the first.
QString SpecificStatus(const QString &text) {
    QString first;
    for (auto it = StatusPattern().globalMatch(text); it.hasNext();) {
        const QString code = it.next().captured(1);
        if (!IsGenericStatus(code)) return code;
        if (first.isEmpty()) first = code;
    }
    return first;
}

// A DSN's generic Status gives way to a more specific code in the same
// recipient's diagnostic.
void SettleStatus(TBounceRecipient &r) {
    if (r.Status.isEmpty() || IsGenericStatus(r.Status)) {
        const QString inDiagnostic = SpecificStatus(r.Diagnostic);
        if (!inDiagnostic.isEmpty() && (r.Status.isEmpty() || !IsGenericStatus(inDiagnostic))) r.Status = inDiagnostic;
    }
}

// An SMTP reply code where it starts a server's answer: after a blank,
// a colon, a quote, "#", "(" or "<", or at the start. The second digit of a
// reply is 0-5, which keeps port numbers such as 465 or 587 out.
const QRegularExpression &ReplyPattern() {
    static const QRegularExpression re(QStringLiteral("(?:^|(?<=[\\s:#'\"(<;\\[=]))([45][0-5]\\d)(?=[ \\t-]|$|[,.;:'\")>\\]])"),
                                       QRegularExpression::MultilineOption);
    return re;
}

bool HasAnyCode(const QString &text) {
    return ReplyPattern().match(text).hasMatch() || StatusPattern().match(text).hasMatch();
}

// ---- Addresses in running text -----------------------------------------

struct TAddressHit {
    qsizetype Start = 0, End = 0; // [Start, End) in the line
    QString Key;
};

bool IsLocalChar(QChar c) {
    const char16_t u = c.unicode();
    if (u >= 0x80) return c.isLetterOrNumber();
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')) return true;
    return u && std::strchr("!#$%&*+/=?^_{|}~.-", char(u)) != nullptr;
}

bool IsDomainChar(QChar c) {
    const char16_t u = c.unicode();
    if (u >= 0x80) return c.isLetterOrNumber();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.' || u == '-';
}

// Every address in one line, found from its "@" outwards (linear in the
// line, whatever it holds), each with its suppression key.
QList<TAddressHit> AddressesIn(const QString &line) {
    QList<TAddressHit> out;
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = line.indexOf(QLatin1Char('@'), from);
        if (at < 0) break;
        from = at + 1;
        qsizetype b = at, e = at + 1;
        while (b > 0 && IsLocalChar(line.at(b - 1))) --b;
        while (e < line.size() && IsDomainChar(line.at(e))) ++e;
        while (b < at && line.at(b) == QLatin1Char('.')) ++b;
        while (e > at + 1 && (line.at(e - 1) == QLatin1Char('.') || line.at(e - 1) == QLatin1Char('-'))) --e;
        if (b == at || e == at + 1) continue;
        const QString domain = line.mid(at + 1, e - at - 1);
        if (!domain.contains(QLatin1Char('.'))) continue;
        const QString key = NormalizeSuppressKey(line.mid(b, e - b));
        if (key.isEmpty()) continue;
        out << TAddressHit{b, e, key};
    }
    return out;
}

// The bounce daemons' own names are never a failed recipient.
bool IsDaemonAddress(const QString &key) {
    static const QRegularExpression re(QStringLiteral("^(?:mailer[-_]?daemon|mail-daemon|mdaemon)@"));
    return re.match(key).hasMatch();
}

// Text just before an address that makes it ours or the reporter's, not the
// recipient's: "MAIL FROM:<", "Sender address rejected: <", "From: ".
bool SenderBefore(const QString &before) {
    static const QRegularExpression re(
        QStringLiteral("(?:mail\\s+from\\s*:?|\\bsender(?:'s)?(?:\\s+(?:address|e-?mail|mailbox))?(?:\\s+rejected)?\\s*:?|"
                       "domain\\s+of\\s+(?:the\\s+)?sender(?:\\s+address)?|^\\s*(?:from|sender|reply-to|return-path|"
                       "envelope[- ]from|x-sender)\\s*:|\\bsent\\s+by|\\bfrom)\\s*[<\"'(\\[]?$"),
        QRegularExpression::CaseInsensitiveOption);
    return re.match(before.right(60)).hasMatch();
}

bool SenderAfter(const QString &after) {
    static const QRegularExpression re(QStringLiteral("^[>\"')\\]]?\\s*[:.,]*\\s*(?:\\.\\.\\.\\s*)?sender\\b"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re.match(after.left(40)).hasMatch();
}

// Addresses that stand for the sender's side: in the bounce's own address
// headers (the bounce mailbox, the reporting daemon), in the returned
// original's From, Sender and Return-Path, and named as the sender in the
// report's text.
QSet<QString> OwnAddresses(const QString &headerBlock, const QString &report, const QString &original) {
    QSet<QString> own;
    static const QRegularExpression ownHeader(
        QStringLiteral("^(?:to|cc|from|sender|reply-to|return-path|delivered-to|x-original-to|envelope-to|x-envelope-to|errors-to):"),
        QRegularExpression::CaseInsensitiveOption);
    for (const QString &l : UnfoldHeaderLines(headerBlock))
        if (ownHeader.match(l).hasMatch())
            for (const TAddressHit &h : AddressesIn(l)) own.insert(h.Key);
    static const QRegularExpression sentBy(QStringLiteral("^(?:from|sender|return-path|reply-to):"), QRegularExpression::CaseInsensitiveOption);
    for (const QString &l : UnfoldHeaderLines(original))
        if (sentBy.match(l).hasMatch())
            for (const TAddressHit &h : AddressesIn(l)) own.insert(h.Key);
    for (const QString &l : report.split(QLatin1Char('\n'))) {
        if (!l.contains(QLatin1Char('@'))) continue;
        for (const TAddressHit &h : AddressesIn(l))
            if (SenderBefore(l.left(h.Start)) || SenderAfter(l.mid(h.End))) own.insert(h.Key);
    }
    return own;
}

// ---- Plain-text reports -------------------------------------------------

int IndentOf(const QString &line) {
    int n = 0;
    for (QChar c : line) {
        if (c == QLatin1Char(' '))
            ++n;
        else if (c == QLatin1Char('\t'))
            n += 8;
        else
            break;
    }
    return n;
}

// What may stand on a line before the failed address that opens it: a reply
// code ("554 <a@b>... 550 Host unknown"), a label ("Recipient: ",
// "RCPT TO:"), an opening bracket or quote.
const QRegularExpression &LeadPattern() {
    static const QRegularExpression re(
        QStringLiteral("^\\s*((?:[45][0-5]\\d[ -](?:[245]\\.\\d{1,3}\\.\\d{1,3}\\s+)?|#?[245]\\.\\d{1,3}\\.\\d{1,3}\\s+)?)"
                       "(?:(?:final-|original-|failed\\s+|invalid\\s+|unknown\\s+|bad\\s+)?recipients?(?:\\s+address(?:es)?)?\\s*:\\s*"
                       "(?:rfc822\\s*;\\s*)?|rcpt\\s+to\\s*:\\s*)?[<\"'(\\[]?$"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

// Words that say what went wrong, when they follow an address on its line.
bool ReadsAsReason(const QString &rest) {
    static const QRegularExpression re(
        QStringLiteral("^(?:[:;,(\\[\\-\\x{2013}\\x{2014}]|\\.\\.\\.|on\\s|[45][0-5]\\d\\b|#?[245]\\.\\d)|n't\\b|"
                       "\\b(?:invalid|unknown|not|no|such|denied|unavailable|full|quota|found|refused|disabled|[45][0-5]\\d)\\b|"
                       "\\b(?:reject|error|fail|exist|block|bounce|undeliver|unrout|timed?\\s*out)"),
        QRegularExpression::CaseInsensitiveOption);
    return re.match(rest).hasMatch();
}

// Sentences that name the failed address in running text.
bool TriggerBefore(const QString &before) {
    static const QRegularExpression re(
        QStringLiteral("(?:(?:error|problem|failure)s?\\s+(?:while\\s+)?delivering\\s+(?:your\\s+|the\\s+|this\\s+)?(?:mail|message|e-?mail)\\s+to|"
                       "(?:your|the|this)\\s+(?:message|mail|e-?mail)\\s+(?:sent\\s+)?(?:to|for)|"
                       "(?:wasn't|was\\s+not|couldn't|could\\s+not|can't|cannot|can\\s+not|not|isn't)\\s+(?:be\\s+|been\\s+|be\\s+been\\s+)?delivered\\s+to|"
                       "undeliverable\\s+to|(?:unable|failed|failure)\\s+to\\s+deliver(?:\\s+(?:your\\s+|the\\s+|this\\s+)?(?:mail|message|e-?mail))?\\s+to|"
                       "delivery\\s+to(?:\\s+the\\s+following\\s+(?:recipient|address)(?:e?s)?)?(?:\\s+(?:has\\s+)?(?:failed|been\\s+delayed|is\\s+delayed|"
                       "was\\s+delayed)(?:\\s+permanently)?)?\\s*:?|(?:\\brcpt\\s+to|\\brecipient(?:\\s+address)?)\\s*:)"
                       "\\s*[<\"'(\\[]?$"),
        QRegularExpression::CaseInsensitiveOption);
    const QString tail = before.right(120).replace(QChar(0x2019), QLatin1Char('\''));
    return re.match(tail).hasMatch();
}

// The report says the message is only delayed and will be tried again.
bool ReadsAsDelay(const QString &text) {
    static const QRegularExpression delay(
        QStringLiteral("warning only|this is a warning|(?:do not|don't|no) need to resend|not yet been delivered|will be retried|"
                       "will (?:continue to |keep )?(?:retry|trying)|will continue to be attempted|(?:has|have)n't been delivered yet|"
                       "not been delivered yet|still (?:being )?retr|(?:has|have) been delayed|delivery (?:is |has been )?delayed|"
                       "delayed mail|\\(delay\\)|could not send message for past|message delayed|delivery delayed"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression fatal(QStringLiteral("permanent(?:ly)?\\b|fatal error|gave up|giving up|given up|will not be retried"),
                                          QRegularExpression::CaseInsensitiveOption);
    return delay.match(text).hasMatch() && !fatal.match(text).hasMatch();
}

// Words of a reason as a line gives them: without the separators before
// them and without the date of Exchange's "a@b on 1/12/2026 10:00 AM".
QString CleanWords(const QString &text) {
    static const QRegularExpression lead(QStringLiteral("^[\\s:;,.>\\-\\x{2013}\\x{2014}'\"\\])]+"));
    static const QRegularExpression date(
        QStringLiteral("^on\\s+(?:[A-Za-z]{3,9},?\\s+)?[\\d/.\\-]+(?:\\s+[A-Za-z]{3,9})?(?:\\s+\\d{2,4})?(?:,?\\s+\\d{1,2}:\\d{2}(?::\\d{2})?)?"
                       "(?:\\s*[AaPp]\\.?[Mm]\\.?)?(?:\\s*(?:[+-]\\d{4}|[A-Z]{3,4}))?\\s*"));
    QString s = text.simplified();
    s.remove(lead);
    s.remove(date);
    s.remove(lead);
    return s.left(500).trimmed();
}

// A server's answer as the report prints it: continuation lines ("550-5.1.1
// ...", then "550 5.1.1 ...") joined into one answer, the quotes and
// brackets of the layout around it taken off.
QString CleanReply(const QString &reply) {
    const QStringList lines = reply.left(4000).split(QLatin1Char('\n'));
    QString code;
    QStringList kept;
    static const QRegularExpression prefix(QStringLiteral("^([45][0-5]\\d)[ -]((?:[245]\\.\\d{1,3}\\.\\d{1,3}\\s+)?)"));
    for (const QString &raw : lines) {
        QString l = raw.trimmed();
        if (kept.isEmpty()) {
            const auto m = prefix.match(l);
            if (m.hasMatch()) {
                code = m.captured(1);
                l = code + QLatin1Char(' ') + l.mid(code.size() + 1);
            }
        } else if (!code.isEmpty()) {
            const auto m = prefix.match(l);
            if (m.hasMatch() && m.captured(1) == code) l = l.mid(m.capturedLength(0));
        }
        if (!l.isEmpty()) kept << l;
    }
    QString s = kept.join(QLatin1Char(' ')).simplified();
    for (;;) {
        const qsizetype n = s.size();
        while (s.endsWith(QLatin1Char('#'))) s.chop(1);
        s = s.trimmed();
        if (s.endsWith(QLatin1Char(')')) && s.count(QLatin1Char(')')) > s.count(QLatin1Char('('))) s.chop(1);
        if (s.endsWith(QLatin1Char('>')) && s.count(QLatin1Char('>')) > s.count(QLatin1Char('<'))) s.chop(1);
        if (s.endsWith(QLatin1Char('\'')) && s.count(QLatin1Char('\'')) % 2 == 1) s.chop(1);
        if (s.endsWith(QLatin1Char('"')) && s.count(QLatin1Char('"')) % 2 == 1) s.chop(1);
        if (s.size() == n) break;
    }
    return s.left(1000);
}

// Where a server's answer starts in a text: its reply code, else (Exchange's
// "#5.1.1 smtp;550 ...", a bare "5.1.1 ...") its enhanced code.
qsizetype ReplyStart(const QString &text) {
    const auto m = ReplyPattern().match(text);
    if (m.hasMatch()) return m.capturedStart(1);
    static const QRegularExpression status(QStringLiteral("(?:^|(?<=[\\s:#'\"(<;\\[]))[245]\\.\\d{1,3}\\.\\d{1,3}(?![\\d.])"),
                                           QRegularExpression::MultilineOption);
    const auto s = status.match(text);
    return s.hasMatch() ? s.capturedStart(0) : -1;
}

struct TProseBlock {
    QString Key;
    int Line = 0;   // the line that names the address
    int Indent = 0;
    QString Text;   // the rest of that line and the lines under it
    bool HasCode = false;
    QString Diagnostic;
};

// The answer that starts at `at`: quoted ("returned '550 ...' to the
// sender", in any language) it ends at its closing quote.
QString ReplyAt(const QString &text, qsizetype at) {
    QString reply = text.mid(at);
    if (at > 0 && text.at(at - 1) == QLatin1Char('\'')) {
        const qsizetype close = reply.lastIndexOf(QLatin1Char('\''));
        if (close > 0) reply.truncate(close);
    }
    return CleanReply(reply);
}

// The reason of one block: the server's answer with its continuation lines,
// keeping what stands before it when that says our sender was refused;
// the reason in words when there is no answer.
void JudgeBlock(TProseBlock &b) {
    const qsizetype at = ReplyStart(b.Text);
    if (at < 0) {
        b.Diagnostic = CleanWords(b.Text);
        return;
    }
    b.HasCode = true;
    const QString before = b.Text.left(at);
    QString reply = ReplyAt(b.Text, at);
    static const QRegularExpression bareCode(QStringLiteral("^([45][0-5]\\d|[245]\\.\\d{1,3}\\.\\d{1,3})\\W*$"));
    const auto onlyCode = bareCode.match(reply);
    if (onlyCode.hasMatch()) {
        // "a@b Invalid Address, ERROR_CODE :550", qmail's "No mailbox here by
        // that name. (#5.1.1)": the words before the code are the answer.
        QString words = CleanWords(before);
        while (!words.isEmpty() && QStringLiteral(":#( ").contains(words.back())) words.chop(1);
        reply = onlyCode.captured(1) + QLatin1Char(' ') + words;
    } else if (NamesSenderSide(before)) {
        // "after MAIL FROM:<news@...>: 550 5.1.1 ...": the refusal is of the
        // sender, whatever the answer's words say.
        reply = CleanWords(before) + QLatin1Char(' ') + reply;
    }
    b.Diagnostic = reply.trimmed();
}

// The first server answer of the report that no address's block holds (Gmail
// and others print it in a paragraph of its own): the answer and the lines
// that continue it.
QString FreeReply(const QStringList &lines, const QVector<bool> &inBlock) {
    static const QRegularExpression start(QStringLiteral("(?:^|\\s)(?:[45][0-5]\\d[ -]|#?[245]\\.\\d{1,3}\\.\\d{1,3}\\s|'[45][0-5]\\d\\s)"));
    for (int i = 0; i < lines.size(); ++i) {
        if (inBlock[i]) continue;
        const QString t = lines[i].trimmed();
        const auto m = start.match(t);
        if (!m.hasMatch()) continue;
        // An answer that opens its line, follows "said:"/"was:", or is
        // quoted ("Remote Server returned '550 ...'", in any language).
        if (m.capturedStart(0) > 0 && !t.left(m.capturedStart(0)).endsWith(QLatin1Char(':')) && !m.captured(0).trimmed().startsWith(QLatin1Char('\'')))
            continue;
        QString text = t;
        for (int j = i + 1; j < lines.size() && !lines[j].trimmed().isEmpty() && !inBlock[j] && j < i + 12; ++j)
            text += QLatin1Char('\n') + lines[j];
        const qsizetype at = ReplyStart(text);
        if (at >= 0) return ReplyAt(text, at);
    }
    return QString();
}

// The reasons a report gives for addresses in paragraphs of their own that
// name them again ("because: User vera (vera@x) not listed in ..."): the
// first such mention of each address.
QHash<QString, QString> MentionReasons(const QStringList &lines, const QVector<bool> &inBlock, const QSet<QString> &wanted) {
    QHash<QString, QString> out;
    if (wanted.isEmpty()) return out;
    for (int i = 0; i < lines.size() && out.size() < wanted.size(); ++i) {
        if (inBlock[i] || !lines[i].contains(QLatin1Char('@'))) continue;
        for (const TAddressHit &h : AddressesIn(lines[i])) {
            if (!wanted.contains(h.Key) || out.contains(h.Key)) continue;
            TProseBlock b;
            b.Text = lines[i].trimmed();
            for (int j = i + 1; j < lines.size() && j < i + 8 && !lines[j].trimmed().isEmpty() && !inBlock[j]; ++j)
                b.Text += QLatin1Char('\n') + lines[j].trimmed();
            JudgeBlock(b);
            out.insert(h.Key, b.Diagnostic);
        }
    }
    return out;
}

// Failed addresses of a plain-text report, each with its own answer: a line
// that opens with the address (bare, indented, in brackets, after a reply
// code or a label), or a sentence that names it ("Your message to a@b
// couldn't be delivered"). Lines indented under such a line, up to the next
// blank line or the next address line, are its reason.
QList<TBounceRecipient> ProseRecipients(const QString &report, const QSet<QString> &own, bool delayed) {
    const QStringList lines = report.split(QLatin1Char('\n'));
    QList<TProseBlock> blocks;
    QVector<bool> inBlock(lines.size(), false);
    int open = -1; // index in blocks of the block being read
    for (int i = 0; i < lines.size(); ++i) {
        const QString &line = lines[i];
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty()) {
            open = -1;
            continue;
        }
        const int indent = IndentOf(line);
        if (open >= 0 && indent > blocks[open].Indent && blocks[open].Line != i) {
            blocks[open].Text += QLatin1Char('\n') + trimmed;
            inBlock[i] = true;
            if (i - blocks[open].Line > 14) open = -1;
            continue;
        }
        bool opened = false;
        if (line.contains(QLatin1Char('@'))) {
            const QList<TAddressHit> hits = AddressesIn(line);
            for (int h = 0; h < hits.size() && !opened; ++h) {
                const TAddressHit &hit = hits[h];
                if (own.contains(hit.Key) || IsDaemonAddress(hit.Key)) continue;
                const QString before = line.left(hit.Start);
                QString after = line.mid(hit.End);
                while (!after.isEmpty() && QStringLiteral(">\"')]").contains(after.at(0))) after.remove(0, 1);
                const auto lead = h == 0 ? LeadPattern().match(before) : QRegularExpressionMatch();
                bool take = false;
                QString text = after;
                if (lead.hasMatch()) {
                    const QString rest = after.trimmed();
                    static const QRegularExpression bare(QStringLiteral("^[:;,.]*$"));
                    const bool plain = bare.match(rest).hasMatch() || ReadsAsReason(rest);
                    // A line that only continues a sentence wrapped above it
                    // ("... please write to\nhelp@x.com for help") is no list
                    // of failed addresses.
                    const QString prev = i > 0 ? lines[i - 1].trimmed() : QString();
                    static const QRegularExpression wraps(QStringLiteral("[\\w,]$"));
                    const bool continues = !prev.isEmpty() && open < 0 && !inBlock[i - 1] && wraps.match(prev).hasMatch() &&
                                           indent == IndentOf(lines[i - 1]);
                    take = plain && !continues;
                    // "554 <a@b>... 550 Host unknown": the answer begins before the address.
                    if (take && !lead.captured(1).isEmpty()) text = trimmed;
                } else {
                    take = TriggerBefore(before);
                }
                if (!take) continue;
                TProseBlock b;
                b.Key = hit.Key;
                b.Line = i;
                b.Indent = indent;
                b.Text = text;
                blocks << b;
                open = int(blocks.size()) - 1;
                inBlock[i] = true;
                opened = true;
            }
        }
        if (opened) continue;
        if (open >= 0) {
            blocks[open].Text += QLatin1Char('\n') + trimmed;
            inBlock[i] = true;
            if (i - blocks[open].Line > 14) open = -1;
        }
    }

    QList<TBounceRecipient> out;
    QList<bool> coded;
    QHash<QString, qsizetype> index;
    for (TProseBlock &b : blocks) {
        JudgeBlock(b);
        const qsizetype seen = index.value(b.Key, -1);
        if (seen >= 0) {
            // The same address named twice (a summary, then the details): the
            // mention with the server's answer tells more.
            if (!coded[seen] && (b.HasCode || out[seen].Diagnostic.isEmpty())) {
                out[seen].Diagnostic = b.Diagnostic;
                coded[seen] = b.HasCode;
            }
            continue;
        }
        TBounceRecipient r;
        r.Address = b.Key;
        r.Diagnostic = b.Diagnostic;
        index.insert(b.Key, out.size());
        out << r;
        coded << b.HasCode;
    }
    if (out.size() == 1 && !coded[0]) {
        const QString reply = FreeReply(lines, inBlock);
        if (!reply.isEmpty()) out[0].Diagnostic = reply;
    }
    QSet<QString> silent;
    for (const TBounceRecipient &r : std::as_const(out))
        if (r.Diagnostic.isEmpty()) silent.insert(r.Address);
    const QHash<QString, QString> mentioned = MentionReasons(lines, inBlock, silent);
    for (TBounceRecipient &r : out)
        if (r.Diagnostic.isEmpty()) r.Diagnostic = mentioned.value(r.Address);
    for (TBounceRecipient &r : out) {
        r.Status = SpecificStatus(r.Diagnostic);
        if (delayed) r.Action = QStringLiteral("delayed");
    }
    return out;
}

// X-Failed-Recipients (a header of the message itself, never of a quoted
// original) names the failed addresses; each takes the answer of its own
// block in the report's text.
QList<TBounceRecipient> FailedRecipientsHeader(const QString &headerBlock, const QString &report, const QSet<QString> &own, bool delayed) {
    QList<TBounceRecipient> out;
    QStringList values;
    for (const QString &l : UnfoldHeaderLines(headerBlock))
        if (l.startsWith(QLatin1String("X-Failed-Recipients:"), Qt::CaseInsensitive)) values << l.mid(20);
    if (values.isEmpty()) return out;
    QSet<QString> named;
    for (const QString &v : std::as_const(values))
        for (const QString &one : v.split(QLatin1Char(','))) {
            const QString key = AddressFromHeader(one);
            if (!key.isEmpty()) named.insert(key);
        }
    QSet<QString> others = own;
    for (const QString &k : std::as_const(named)) others.remove(k);
    QHash<QString, TBounceRecipient> prose;
    for (const TBounceRecipient &p : ProseRecipients(report, others, delayed)) prose.insert(p.Address, p);
    QSet<QString> taken;
    for (const QString &v : std::as_const(values)) {
        for (const QString &one : v.split(QLatin1Char(','))) {
            TBounceRecipient r;
            r.Address = AddressFromHeader(one);
            if (r.Address.isEmpty() || taken.contains(r.Address)) continue;
            taken.insert(r.Address);
            r = prose.value(r.Address, r);
            if (r.Diagnostic.isEmpty() && named.size() == 1) {
                const QStringList lines = report.split(QLatin1Char('\n'));
                r.Diagnostic = FreeReply(lines, QVector<bool>(lines.size(), false));
                r.Status = SpecificStatus(r.Diagnostic);
            }
            if (delayed) r.Action = QStringLiteral("delayed");
            out << r;
        }
    }
    return out;
}

// ---- Sending services' notifications in JSON ----------------------------

using Json = nlohmann::json;

struct TJsonFinds {
    bool Notification = false; // a service's event or notification object at all
    QList<TBounceRecipient> Bounced;
    QStringList Complained;
    QString FeedbackType;
    int CampaignID = 0;
};

QString JsonText(const Json &o, const char *key) {
    if (!o.is_object()) return QString();
    const auto it = o.find(key);
    if (it == o.end()) return QString();
    if (it->is_string()) return QString::fromStdString(it->get<std::string>());
    if (it->is_number_integer()) return QString::number(it->get<long long>());
    return QString();
}

QString DiagnosticOf(const QString &value) {
    QString d = value.trimmed();
    // "smtp; 550 5.1.1 ..." as in a DSN's Diagnostic-Code.
    static const QRegularExpression type(QStringLiteral("^[A-Za-z][A-Za-z0-9-]*\\s*;\\s*"));
    d.remove(type);
    return d.left(1000);
}

void WalkJson(const Json &v, int depth, TJsonFinds &out);

// A string value that holds JSON itself (the "Message" of a notification
// wrapped for delivery as mail).
void WalkJsonText(const std::string &text, int depth, TJsonFinds &out);

void WalkJsonObject(const Json &o, int depth, TJsonFinds &out) {
    // Amazon SES: a bounce object with its bounced recipients.
    if (o.contains("notificationType") || o.contains("eventType") || o.contains("RecordType") ||
        (o.contains("event") && o["event"].is_string()))
        out.Notification = true;
    const auto bounced = o.find("bouncedRecipients");
    if (bounced != o.end() && bounced->is_array()) {
        const QString type = AsciiLower(JsonText(o, "bounceType"));
        const QString subType = AsciiLower(JsonText(o, "bounceSubType"));
        for (const Json &r : *bounced) {
            TBounceRecipient b;
            b.Address = NormalizeSuppressKey(JsonText(r, "emailAddress"));
            if (b.Address.isEmpty()) continue;
            b.Action = AsciiLower(JsonText(r, "action").trimmed());
            b.Status = ExtractStatusCode(JsonText(r, "status"));
            b.Diagnostic = DiagnosticOf(JsonText(r, "diagnosticCode"));
            SettleStatus(b);
            if (type == QLatin1String("permanent")) {
                // The service says the address does not exist or is on its
                // own list of addresses that bounced for good.
                if (b.Status.isEmpty() && (subType == QLatin1String("noemail") || subType == QLatin1String("suppressed") ||
                                           subType == QLatin1String("onaccountsuppressionlist")))
                    b.Status = QStringLiteral("5.1.1");
                if (b.Action.isEmpty()) b.Action = QStringLiteral("failed");
            } else {
                // Transient or undetermined: not a bounce to act on.
                b.Action = type.isEmpty() ? QStringLiteral("undetermined") : type;
            }
            out.Bounced << b;
        }
    }
    const auto complained = o.find("complainedRecipients");
    if (complained != o.end() && complained->is_array()) {
        for (const Json &r : *complained) out.Complained << JsonText(r, "emailAddress");
        if (out.FeedbackType.isEmpty()) out.FeedbackType = AsciiLower(JsonText(o, "complaintFeedbackType"));
    }
    // SendGrid's event: "email", "event", "type", "status", "reason".
    const QString event = AsciiLower(JsonText(o, "event"));
    const QString email = JsonText(o, "email");
    if (!event.isEmpty() && !email.isEmpty()) {
        TBounceRecipient b;
        b.Address = NormalizeSuppressKey(email);
        b.Status = ExtractStatusCode(JsonText(o, "status"));
        b.Diagnostic = DiagnosticOf(JsonText(o, "reason"));
        SettleStatus(b);
        const QString type = AsciiLower(JsonText(o, "type"));
        if (event == QLatin1String("bounce")) b.Action = type.isEmpty() || type == QLatin1String("bounce") ? QStringLiteral("failed") : type;
        if (event == QLatin1String("deferred")) b.Action = QStringLiteral("delayed");
        if (event == QLatin1String("blocked")) b.Action = QStringLiteral("blocked");
        if (!b.Address.isEmpty() && !b.Action.isEmpty()) out.Bounced << b;
        if (event == QLatin1String("spamreport")) out.Complained << email;
    }
    // Mailgun's event: "event": "failed" with "severity", "recipient" and
    // "delivery-status" (code, message, description).
    const QString recipient = JsonText(o, "recipient");
    if (!event.isEmpty() && !recipient.isEmpty()) {
        if (event == QLatin1String("failed")) {
            TBounceRecipient b;
            b.Address = NormalizeSuppressKey(recipient);
            const Json status = o.contains("delivery-status") ? o["delivery-status"] : Json();
            QString message = JsonText(status, "message");
            if (message.isEmpty()) message = JsonText(status, "description");
            const QString code = JsonText(status, "code");
            b.Diagnostic = DiagnosticOf(code.isEmpty() || message.startsWith(code) ? message : code + QLatin1Char(' ') + message);
            b.Status = ExtractStatusCode(JsonText(status, "enhanced-code"));
            SettleStatus(b);
            b.Action = AsciiLower(JsonText(o, "severity")) == QLatin1String("permanent") ? QStringLiteral("failed") : QStringLiteral("delayed");
            if (!b.Address.isEmpty()) out.Bounced << b;
        } else if (event == QLatin1String("complained")) {
            out.Complained << recipient;
        }
    }
    // Postmark: "RecordType": "Bounce" with "Type", "Email", "Details".
    const QString record = AsciiLower(JsonText(o, "RecordType"));
    const QString pmEmail = JsonText(o, "Email");
    if (record == QLatin1String("bounce") && !pmEmail.isEmpty()) {
        TBounceRecipient b;
        b.Address = NormalizeSuppressKey(pmEmail);
        QString details = JsonText(o, "Details");
        if (details.isEmpty()) details = JsonText(o, "Description");
        b.Diagnostic = DiagnosticOf(details);
        b.Status = SpecificStatus(b.Diagnostic);
        const QString type = AsciiLower(JsonText(o, "Type"));
        b.Action = type == QLatin1String("hardbounce") ? QStringLiteral("failed") : (type.isEmpty() ? QStringLiteral("undetermined") : type);
        if (!b.Address.isEmpty()) out.Bounced << b;
    } else if (record == QLatin1String("spamcomplaint") && !pmEmail.isEmpty()) {
        out.Complained << pmEmail;
    }
    // The sent message's headers as name/value pairs.
    const auto headers = o.find("headers");
    if (headers != o.end() && headers->is_array() && out.CampaignID == 0) {
        for (const Json &h : *headers) {
            if (AsciiLower(JsonText(h, "name")) != QLatin1String("x-qvr-campaign")) continue;
            out.CampaignID = CampaignIdFromText(QStringLiteral("X-QVR-Campaign: ") + JsonText(h, "value"));
        }
    }
    for (const auto &item : o.items()) {
        if (item.key() == "headers") continue;
        WalkJson(item.value(), depth + 1, out);
    }
}

void WalkJson(const Json &v, int depth, TJsonFinds &out) {
    if (depth > 16) return;
    if (v.is_object()) {
        WalkJsonObject(v, depth, out);
    } else if (v.is_array()) {
        for (const Json &item : v) WalkJson(item, depth + 1, out);
    } else if (v.is_string()) {
        const std::string &s = v.get_ref<const std::string &>();
        const auto first = s.find_first_not_of(" \t\r\n");
        if (first != std::string::npos && (s[first] == '{' || s[first] == '[')) WalkJsonText(s, depth + 1, out);
    }
}

// The end of the JSON value that starts at `start` (a "{" or "["), or -1;
// values nested deeper than the walk goes are not read at all.
qsizetype JsonEnd(const std::string &text, std::size_t start) {
    int level = 0, deepest = 0;
    bool inString = false;
    for (std::size_t i = start; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            deepest = std::max(deepest, ++level);
            if (deepest > 64) return -1;
        } else if (c == '}' || c == ']') {
            if (--level == 0) return qsizetype(i + 1);
        }
    }
    return -1;
}

void WalkJsonText(const std::string &text, int depth, TJsonFinds &out) {
    if (depth > 16) return;
    int tries = 0;
    for (std::size_t pos = 0; pos < text.size() && tries < 8;) {
        pos = text.find_first_of("{[", pos);
        if (pos == std::string::npos) break;
        // A value that opens a line (or the text): not a brace inside prose.
        const auto lineStart = text.find_last_of('\n', pos == 0 ? 0 : pos - 1);
        const std::size_t from = lineStart == std::string::npos || pos == 0 ? 0 : lineStart + 1;
        if (pos > 0 && text.find_first_not_of(" \t\r", from) != pos) {
            ++pos;
            continue;
        }
        ++tries;
        const qsizetype end = JsonEnd(text, pos);
        if (end < 0) {
            ++pos;
            continue;
        }
        const Json v = Json::parse(text.begin() + qsizetype(pos), text.begin() + end, nullptr, false);
        if (!v.is_discarded()) WalkJson(v, depth, out);
        pos = std::size_t(end);
    }
}

TJsonFinds JsonFinds(const QString &text) {
    TJsonFinds out;
    if (!text.contains(QLatin1Char('{')) || text.size() > 4 * 1024 * 1024) return out;
    WalkJsonText(text.toStdString(), 0, out);
    return out;
}

// A report that names no address in its text: the one recipient of the
// returned original it carries (a campaign's message has one), with the
// report's answer.
QList<TBounceRecipient> ReturnedTo(const TMimeText &mime, const QSet<QString> &own, bool delayed) {
    // The copy may open with the line that announces it.
    static const QRegularExpression field(QStringLiteral("^[!-9;-~]+:"), QRegularExpression::MultilineOption);
    const auto first = field.match(mime.Original);
    if (!first.hasMatch()) return {};
    const QString to = HeaderValue(UnfoldHeaderLines(HeaderBlock(mime.Original.mid(first.capturedStart(0)))), QStringLiteral("To"));
    const QList<TAddressHit> hits = AddressesIn(to);
    if (hits.size() != 1 || own.contains(hits[0].Key) || IsDaemonAddress(hits[0].Key)) return {};
    TBounceRecipient r;
    r.Address = hits[0].Key;
    const QStringList lines = mime.Report.split(QLatin1Char('\n'));
    r.Diagnostic = FreeReply(lines, QVector<bool>(lines.size(), false));
    r.Status = SpecificStatus(r.Diagnostic);
    if (delayed) r.Action = QStringLiteral("delayed");
    return {r};
}

// ---- Replies and auto-replies ------------------------------------------

// "Re:", "AW:", "SV:" ...: a person answering, perhaps quoting a bounce.
bool IsReplySubject(const QString &subject) {
    static const QRegularExpression re(QStringLiteral("^\\s*(?:re|aw|sv|vs|antw|antwort|rif|ref|res|odp|atb|vá|r)\\s*(?:\\[\\d+\\])?\\s*:"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re.match(subject).hasMatch();
}

// Auto-replies (RFC 3834), out-of-office notes and challenge-response
// requests are sent with an empty return path too, but they bounce nothing.
bool HasAutoReplySubject(const QStringList &lines);

bool IsAutoReply(const QStringList &lines) {
    const QString autoSubmitted = AsciiLower(HeaderValue(lines, QStringLiteral("Auto-Submitted")));
    if (autoSubmitted.startsWith(QLatin1String("auto-replied"))) return true;
    if (!HeaderValue(lines, QStringLiteral("X-Autoreply")).isEmpty() || !HeaderValue(lines, QStringLiteral("X-Autorespond")).isEmpty())
        return true;
    if (AsciiLower(HeaderValue(lines, QStringLiteral("Precedence"))).contains(QLatin1String("auto_reply"))) return true;
    return HasAutoReplySubject(lines);
}

bool HasAutoReplySubject(const QStringList &lines) {
    static const QRegularExpression subject(
        QStringLiteral("out of (?:the )?office|out-of-office|\\bauto(?:matic)?[- ]?(?:reply|response|antwort|r[eé]ponse|respuesta|risposta|resposta)|"
                       "autoreply|abwesen|vacation|away from|on leave|\\babsen|fuera de la oficina|respuesta autom|r[eé]ponse automatique|"
                       "risposta automatica|resposta autom|ausente|verif|confirm|challenge|approv|spam ?arrest|awaiting|authori[sz]ation request"),
        QRegularExpression::CaseInsensitiveOption);
    return subject.match(HeaderValue(lines, QStringLiteral("Subject"))).hasMatch();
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
    if (!HeaderValue(lines, QStringLiteral("X-Failed-Recipients")).isEmpty()) return true;
    const QString from = AsciiLower(HeaderValue(lines, QStringLiteral("From")));
    // Bounce daemons, and the notification sender that brings a sending
    // service's bounce notifications as mail.
    static const QStringList senders = {"mailer-daemon", "mailer_daemon", "mailerdaemon", "mail-daemon", "mdaemon@", "postmaster",
                                        "mail delivery", "no-reply@sns.amazonaws.com"};
    const QString subject = AsciiLower(HeaderValue(lines, QStringLiteral("Subject")));
    static const QStringList phrases = {"undeliver", "delivery status notification", "mail delivery failed", "returned mail",
                                        "delivery failure", "failure notice", "delivery has failed", "could not be delivered",
                                        "mail delivery subsystem",
                                        // Further wordings of servers, in the languages the program speaks.
                                        "non-deliver", "nondeliver", "non deliver", "not delivered", "delivery failed", "failed delivery",
                                        "delivery problem", "mail failure", "delivery notification", "delivery report", "delayed mail",
                                        "delivery delayed", "warning: could not send", "returned to sender", "mail system error",
                                        "unzustellbar", "nicht zustellbar", "non remis", "non distribu", "no entregado",
                                        "no se puede entregar", "non recapitabile", "non consegnato", "n\u00e3o entregue",
                                        "n\u00e3o \u00e9 poss\u00edvel entregar"};
    if (ContainsAny(subject, phrases)) return true;
    // An auto-reply is no report, even from a postmaster's address; an empty
    // return path marks a report unless the message says it is an
    // auto-reply (they are sent with one too, RFC 3834).
    if (HasAutoReplySubject(lines)) return false;
    if (ContainsAny(from, senders)) return true;
    return HeaderValue(lines, QStringLiteral("Return-Path")) == QLatin1String("<>") && !IsAutoReply(lines);
}

bool IsComplaintMessage(const QString &headers) {
    const QStringList lines = UnfoldHeaderLines(headers);
    const QString ct = AsciiLower(HeaderValue(lines, QStringLiteral("Content-Type")));
    if (ct.contains(QLatin1String("multipart/report")) && ct.contains(QLatin1String("feedback-report"))) return true;
    const QString from = AsciiLower(HeaderValue(lines, QStringLiteral("From")));
    // Feedback-loop senders of Hotmail/Outlook, Yahoo, AOL and Amazon SES.
    // The notification sender of Amazon SES brings its complaints (and
    // bounces, which the complaint reader hands on) as JSON.
    static const QStringList senders = {"staff@hotmail.com", "arf.mail.yahoo.com", "scomp@aol.net", "email-abuse.amazonses.com",
                                        "feedbackloop", "fbl@", "no-reply@sns.amazonaws.com"};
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
    // A reason in words only, with no reply code or status anywhere ("Unrouteable
    // address", "a@b: Domain does not exist"), is judged by its words as the
    // failure a report of this kind announces.
    if (Status.isEmpty() && !HasAnyCode(Diagnostic)) return IsHardBounceText(QStringLiteral("550 ") + Diagnostic);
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

    const QStringList headerLines = UnfoldHeaderLines(headerBlock);
    const QString subject = HeaderValue(headerLines, QStringLiteral("Subject"));
    // A person's answer, even one that quotes a report without marks, never
    // names a bounced recipient; only a report's own structure outweighs
    // the subject.
    if (IsReplySubject(subject) && !AsciiLower(HeaderValue(headerLines, QStringLiteral("Content-Type"))).contains(QLatin1String("multipart/report")))
        return rep;

    TBounceRecipient open;
    bool isOpen = false;
    bool openedByOriginal = false;
    auto close = [&] {
        if (isOpen && !open.Address.isEmpty()) {
            SettleStatus(open);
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

    const TJsonFinds json = JsonFinds(mime.Report);
    if (!json.Bounced.isEmpty() || json.Notification) {
        if (rep.CampaignID == 0) rep.CampaignID = json.CampaignID;
        QSet<QString> taken;
        for (const TBounceRecipient &b : json.Bounced)
            if (!taken.contains(b.Address)) {
                taken.insert(b.Address);
                rep.Recipients << b;
            }
        if (rep.Recipients.isEmpty()) {
            // A service's notification of a delivery, a complaint or an open.
            rep.IsBounce = false;
            rep.CampaignID = 0;
        }
        return rep;
    }

    const QSet<QString> own = OwnAddresses(headerBlock, mime.Report, mime.Original);
    const bool delayed = ReadsAsDelay(subject + QLatin1Char('\n') + mime.Report);
    rep.Recipients = FailedRecipientsHeader(headerBlock, mime.Report, own, delayed);
    if (!rep.Recipients.isEmpty()) return rep;
    rep.Recipients = ProseRecipients(mime.Report, own, delayed);
    if (rep.Recipients.isEmpty() && !HasAutoReplySubject(headerLines)) rep.Recipients = ReturnedTo(mime, own, delayed);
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
    TJsonFinds json;
    if (!mt.hasMatch()) {
        // A sending service's complaint notification in JSON.
        json = JsonFinds(MimeText(text).Report);
        if (json.Complained.isEmpty()) return rep;
        rep.FeedbackType = json.FeedbackType.isEmpty() ? QStringLiteral("abuse") : json.FeedbackType;
        static const QRegularExpression word(QStringLiteral("^[a-z-]+$"));
        if (!word.match(rep.FeedbackType).hasMatch()) rep.FeedbackType = QStringLiteral("other");
    } else {
        rep.FeedbackType = AsciiLower(mt.captured(1));
    }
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

    const QString part = mt.hasMatch() ? decoded.mid(mt.capturedStart(0)) : decoded;
    if (mt.hasMatch()) {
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
    } else {
        for (const QString &one : std::as_const(json.Complained)) {
            const QString a = NormalizeSuppressKey(one);
            if (!a.isEmpty() && !IsRedactedAddress(a)) {
                rep.Address = a;
                break;
            }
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
    if (rep.CampaignID == 0) rep.CampaignID = json.CampaignID;
    return rep;
}

} // namespace qvnt
