/*
 * Makes the tokens, links and mail headers a recipient unsubscribes with, and reads the answers
 * that come back by mail or as JSON from the service. The token ties both directions together:
 * NewUnsubToken fixes its length, the link and the mailto subject carry it, and UnsubTokenFromMail
 * looks for exactly that shape. NormalizeServiceUrl and ParseServiceRows also serve the tracking
 * links and their rows. Malformed input gives an empty or false result, while a failing random
 * source throws.
 */
#include "content/Unsubscribe.h"

#include "platform/Ascii.h"
#include "platform/QvntError.h"
#include "store/Address.h"
#include "store/Lang.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QUrl>
#include <gmime/gmime.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <openssl/rand.h>

namespace qvnt {

namespace {

// RAND_bytes reports success with 1 only; throwing otherwise keeps the zero-filled buffer from
// being used as a token or secret.
QByteArray RandomBytes(int count) {
    QByteArray bytes(count, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), count) != 1)
        throw EQvntError(Tr("Unsubscribe.SNoRandom", "The system's random source did not answer."));
    return bytes;
}

// A missing key, a text, a fraction or a number outside int gives 0, so 2147483648 does not wrap
// to a negative id. The parser stores non-negative integers as unsigned, hence the two branches.
int JsonInt(const nlohmann::json &row, const char *key) {
    const auto it = row.find(key);
    if (it == row.end() || !it->is_number_integer()) return 0;
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        return v <= 0x7FFFFFFFu ? int(v) : 0;
    }
    const auto v = it->get<std::int64_t>();
    return v >= INT32_MIN && v <= INT32_MAX ? int(v) : 0;
}

// Numbers and booleans come back as their JSON text, 42 as "42"; arrays and objects give an empty
// string.
QString JsonText(const nlohmann::json &row, const char *key) {
    const auto it = row.find(key);
    if (it == row.end() || it->is_null()) return {};
    if (it->is_string()) return QString::fromStdString(it->get<std::string>());
    if (it->is_number() || it->is_boolean()) return QString::fromStdString(it->dump());
    return {};
}

// The first Subject header of a mail, unfolded and with its RFC 2047 encoded
// words decoded; `found` tells whether there was one.
QString SubjectOf(const QString &text, bool &found) {
    // Only blanks and tabs are skipped after the colon: "\s" would run over the line end of an
    // empty subject into the next header.
    static thread_local const QRegularExpression rx(QStringLiteral("(?im)^Subject:[ \\t]*(.*)$"));
    const auto m = rx.match(text);
    found = m.hasMatch();
    if (!found) return {};
    QString subject = m.captured(1);
    if (subject.endsWith(QLatin1Char('\r'))) subject.chop(1);
    // Continuation lines begin with a blank or tab; unfolding drops the line break only.
    qsizetype pos = m.capturedEnd(1);
    // "Subject: unsubscribe", line break, " abc" becomes "unsubscribe abc". The blank that is kept
    // is the separator the token search needs.
    while (true) {
        const qsizetype lf = text.indexOf(QLatin1Char('\n'), pos);
        if (lf < 0 || lf + 1 >= text.size()) break;
        const QChar first = text[lf + 1];
        if (first != u' ' && first != u'\t') break;
        qsizetype end = text.indexOf(QLatin1Char('\n'), lf + 1);
        if (end < 0) end = text.size();
        QString line = text.mid(lf + 1, end - lf - 1);
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
        subject += line;
        pos = end;
    }
    // GMime must be initialised before its first use, and call_once holds when several threads get
    // here together.
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
    const QByteArray raw = subject.toUtf8();
    // The result is newly allocated and released with g_free; if it is null, the undecoded subject
    // is returned.
    char *decoded = g_mime_utils_header_decode_text(nullptr, raw.constData());
    if (decoded) {
        subject = QString::fromUtf8(decoded);
        g_free(decoded);
    }
    return subject;
}

} // namespace

// 16 bytes make 22 Base64url characters without padding, the length UnsubTokenFromMail demands;
// change both together.
QString NewUnsubToken() { return Base64UrlEncode(RandomBytes(16)); }

QString NewUnsubSecret() { return QString::fromLatin1(RandomBytes(32).toHex()); }

// An empty address stays empty instead of becoming "/". Otherwise exactly one slash ends the
// result, so normalising twice changes nothing.
QString NormalizeServiceUrl(const QString &url) {
    QString s = TrimBlanks(url);
    if (s.isEmpty()) return s;
    while (s.endsWith(QLatin1Char('/'))) s.chop(1);
    return s + QLatin1Char('/');
}

bool IsSafeServiceUrl(const QString &url) {
    const QUrl u(NormalizeServiceUrl(url), QUrl::StrictMode);
    if (!u.isValid() || u.host().isEmpty()) return false;
    const QString scheme = u.scheme(); // QUrl lower-cases the scheme
    if (scheme == QLatin1String("https")) return true;
    if (scheme != QLatin1String("http")) return false;
    if (u.host() == QLatin1String("localhost")) return true;
    // A host name gives a null address, as nothing is looked up; a name that resolves to loopback
    // is therefore refused.
    const QHostAddress host(u.host());
    return !host.isNull() && host.isLoopback();
}

QString UnsubscribeUrl(const QString &base, const QString &install, const QString &token) {
    return NormalizeServiceUrl(base) + QLatin1String("?i=") + install + QLatin1String("&t=") + token;
}

// The Post line announces one-click unsubscribing, where the mail program posts to the link
// itself. The mailto part is left out without an address; its subject is "unsubscribe", a blank
// and the token.
QStringList ListUnsubscribeHeaders(const QString &base, const QString &install, const QString &token,
                                   const QString &mailto) {
    QString first = QLatin1String("List-Unsubscribe: <") + UnsubscribeUrl(base, install, token) + QLatin1Char('>');
    const QString addr = TrimBlanks(mailto);
    if (!addr.isEmpty())
        first += QLatin1String(", <mailto:") + addr + QLatin1String("?subject=unsubscribe%20") + token +
                 QLatin1Char('>');
    return {first, QStringLiteral("List-Unsubscribe-Post: List-Unsubscribe=One-Click")};
}

QString UnsubTokenFromMail(const QString &text) {
    // Accepts "%20" as well, for a mailto subject that arrives undecoded. The lookahead rejects
    // longer runs instead of cutting 22 characters out of them.
    static thread_local const QRegularExpression tokenRx(
        QStringLiteral("(?i)\\bunsubscribe(?:%20|[ \\t:])+([A-Za-z0-9_-]{22})(?![A-Za-z0-9_-])"));
    bool hasSubject = false;
    const QString subject = SubjectOf(text, hasSubject);
    // The whole text is searched only when no Subject line exists; a subject without a token gives
    // an empty result.
    const auto m = tokenRx.match(hasSubject ? subject : text);
    return m.hasMatch() ? m.captured(1) : QString();
}

bool ParseServiceRows(const QString &text, QList<TServiceRow> &rows, bool &more) {
    rows.clear();
    more = false;
    // The last argument turns parse exceptions off; broken JSON comes back as a discarded value.
    const auto doc = nlohmann::json::parse(text.toStdString(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return false;
    const auto list = doc.find("rows");
    if (list == doc.end() || !list->is_array()) return false;
    const auto m = doc.find("more");
    // A missing or non-boolean "more" counts as false.
    more = m != doc.end() && m->is_boolean() && m->get<bool>();
    for (const auto &r : *list) {
        if (!r.is_object()) continue;
        TServiceRow row;
        row.Id = JsonInt(r, "id");
        row.At = JsonText(r, "at");
        row.Kind = JsonText(r, "kind");
        row.Token = JsonText(r, "token");
        row.LinkNo = JsonInt(r, "n");
        // Since JsonInt gives 0 for an unusable id, this drops such rows singly while the others
        // are kept.
        if (row.Id > 0 && !row.Token.isEmpty()) rows.append(row);
    }
    return true;
}

bool ParseUnsubRows(const QString &text, QList<TUnsubRow> &rows) {
    rows.clear();
    QList<TServiceRow> all;
    bool more = false;
    if (!ParseServiceRows(text, all, more)) return false;
    for (const TServiceRow &r : all) rows.append(TUnsubRow{r.Id, r.At, r.Kind, r.Token});
    return true;
}

// An unknown kind is returned as it came, in its own letter case.
QString UnsubKindCaption(const QString &kind) {
    const QString k = AsciiLower(kind);
    if (k == QLatin1String("one-click")) return Tr("Unsubscribe.SKindOneClick", "One-click unsubscribe");
    if (k == QLatin1String("link")) return Tr("Unsubscribe.SKindLink", "Unsubscribe link");
    if (k == QLatin1String("mailto")) return Tr("Unsubscribe.SKindMailto", "Unsubscribe email");
    return kind;
}

} // namespace qvnt
