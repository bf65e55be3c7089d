/*
 * Turns raw cell text into a bare address, tests its syntax and finds the column that holds
 * addresses. Text goes through CleanAddressText and ExtractAddress before the syntax tests, and
 * AddressKey lower-cases the extracted result. CanonicalAt applies the same rules in a single pass
 * without building a string, so a change to extraction or syntax has to be made there too. The
 * throwaway list is the one piece of shared state that changes, guarded by a mutex and filled on
 * first use. For column detection a TAddressSample is set up with Init, fed through Add while the
 * caller counts Rows, and then weighed against the headers by ChooseEmailColumn.
 */
#include "store/Address.h"

#include "platform/Ascii.h"
#include "store/Lang.h"

#include <QFile>
#include <QSet>
#include <mutex>

// The resource library is static: nothing would pull the compiled list in
// unless something names its initialiser, which must be done outside any
// namespace.
static void InitThrowawayResource() { Q_INIT_RESOURCE(disposable); }

namespace qvnt {

namespace {

// The dot is accepted here like any other character, so callers must check for themselves that it
// is not first, last or doubled.
bool IsAtext(char16_t c) {
    if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')) return true;
    switch (c) {
    case u'`': case u'!': case u'#': case u'$': case u'%': case u'&': case u'\'': case u'*': case u'+':
    case u'-': case u'.': case u'/': case u'=': case u'?': case u'^': case u'_': case u'{': case u'|':
    case u'}': case u'~':
        return true;
    default:
        return false;
    }
}

// Letters and decimal digits of any script are judged per code point, so a
// letter outside the Basic Multilingual Plane (a surrogate pair) counts as
// one letter while still adding two to the length.
template <typename Fn> bool AllCodePoints(QStringView s, Fn fn) {
    for (qsizetype i = 0; i < s.size(); ++i) {
        char32_t cp = s[i].unicode();
        // A surrogate without its partner is passed on as it is. It is neither a letter nor a
        // digit, so the label tests refuse it.
        if (QChar::isHighSurrogate(cp) && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(s[i], s[i + 1]);
            ++i;
        }
        if (!fn(cp)) return false;
    }
    return true;
}

bool IsAsciiAlnum(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9'); }

bool IsValidLabel(QStringView label) {
    // The empty test comes first because front() and back() need at least one character. It also
    // refuses doubled, leading and trailing dots in a domain, which reach this point as empty
    // labels.
    if (label.isEmpty() || label.size() > 63) return false;
    if (label.front() == u'-' || label.back() == u'-') return false;
    return AllCodePoints(label, [](char32_t cp) {
        return IsAsciiAlnum(cp) || cp == U'-' || (cp >= 0x80 && (QChar::isLetter(cp) || QChar::isDigit(cp)));
    });
}

bool IsValidLocalView(QStringView local) {
    if (local.isEmpty() || local.size() > 64) return false;
    if (local.front() == u'.' || local.back() == u'.' || local.contains(u"..")) return false;
    for (const QChar ch : local)
        if (!IsAtext(ch.unicode())) return false;
    return true;
}

bool IsValidDomainView(QStringView domain) {
    if (domain.isEmpty() || domain.size() > 253) return false;
    qsizetype start = 0, labels = 0;
    QStringView top;
    // For "mail.example.org" the dots at 4 and 12 move start to 5 and then 13. No dot follows, so
    // the rest, "org", becomes the top label and the count ends at 3.
    for (;;) {
        const qsizetype dot = domain.indexOf(u'.', start);
        const QStringView label = domain.mid(start, dot < 0 ? -1 : dot - start);
        if (!IsValidLabel(label)) return false;
        ++labels;
        if (dot < 0) {
            top = label;
            break;
        }
        start = dot + 1;
    }
    if (labels < 2) return false;
    // A top label may hold digits and hyphens only behind "xn--", in either case. "xn--p1ai"
    // passes, while "c0m" fails the letters test below, as does the last part of a numeric address
    // such as 10.0.0.12.
    const bool ace = top.size() >= 4 && AsciiLowerChar(top[0].unicode()) == u'x' && AsciiLowerChar(top[1].unicode()) == u'n' &&
                     top[2] == u'-' && top[3] == u'-';
    if (ace) return top.size() > 4;
    return top.size() >= 2 && AllCodePoints(top, [](char32_t cp) { return QChar::isLetter(cp); });
}

// Lower-cases A-Z, sharing the text when there is nothing to change.
QString LowerShared(const QString &text, qsizetype from = 0) {
    for (qsizetype i = from; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c >= u'A' && c <= u'Z') return text.left(from) + AsciiLower(text.mid(from));
    }
    return text;
}

// Most cells already hold a bare address: printable ASCII, nothing to strip,
// no brackets, no "mailto:". Those skip the copies of the full rules.
bool IsPlainAddressText(const QString &text) {
    if (text.isEmpty()) return false;
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        if (c <= 0x20 || c >= 0x7F || c == u'<') return false;
    }
    const char16_t first = text.front().unicode(), last = text.back().unicode();
    if (first == u'm' || first == u'M') return false;
    static const QString lead = QStringLiteral("\"'([");
    static const QString trail = QStringLiteral("\"'),.;>]");
    return !lead.contains(QChar(first)) && !trail.contains(QChar(last));
}

// Common free-mail domains, large international ones first; the first entry
// one edit away wins, so the most used spellings come early.
const QStringList kWebmail = {
    QStringLiteral("gmail.com"),      QStringLiteral("yahoo.com"),      QStringLiteral("hotmail.com"),
    QStringLiteral("outlook.com"),    QStringLiteral("live.com"),       QStringLiteral("msn.com"),
    QStringLiteral("aol.com"),        QStringLiteral("icloud.com"),     QStringLiteral("me.com"),
    QStringLiteral("mac.com"),        QStringLiteral("googlemail.com"), QStringLiteral("protonmail.com"),
    QStringLiteral("proton.me"),      QStringLiteral("gmx.com"),        QStringLiteral("gmx.net"),
    QStringLiteral("mail.com"),       QStringLiteral("yandex.com"),     QStringLiteral("zoho.com"),
    // Germany
    QStringLiteral("gmx.de"),         QStringLiteral("web.de"),         QStringLiteral("t-online.de"),
    QStringLiteral("freenet.de"),     QStringLiteral("yahoo.de"),       QStringLiteral("hotmail.de"),
    QStringLiteral("outlook.de"),     QStringLiteral("arcor.de"),       QStringLiteral("posteo.de"),
    // France
    QStringLiteral("orange.fr"),      QStringLiteral("wanadoo.fr"),     QStringLiteral("free.fr"),
    QStringLiteral("sfr.fr"),         QStringLiteral("laposte.net"),    QStringLiteral("yahoo.fr"),
    QStringLiteral("hotmail.fr"),     QStringLiteral("live.fr"),
    // Italy
    QStringLiteral("libero.it"),      QStringLiteral("virgilio.it"),    QStringLiteral("alice.it"),
    QStringLiteral("tiscali.it"),     QStringLiteral("yahoo.it"),       QStringLiteral("hotmail.it"),
    // Spain
    QStringLiteral("yahoo.es"),       QStringLiteral("hotmail.es"),     QStringLiteral("telefonica.net"),
    QStringLiteral("terra.es"),
    // Brazil
    QStringLiteral("uol.com.br"),     QStringLiteral("bol.com.br"),     QStringLiteral("terra.com.br"),
    QStringLiteral("ig.com.br"),      QStringLiteral("yahoo.com.br"),   QStringLiteral("hotmail.com.br"),
    // United Kingdom
    QStringLiteral("yahoo.co.uk"),    QStringLiteral("hotmail.co.uk"),  QStringLiteral("btinternet.com"),
    QStringLiteral("sky.com"),        QStringLiteral("virginmedia.com"),
    // United States
    QStringLiteral("comcast.net"),    QStringLiteral("verizon.net"),    QStringLiteral("att.net"),
    QStringLiteral("sbcglobal.net"),  QStringLiteral("cox.net"),        QStringLiteral("charter.net"),
    QStringLiteral("earthlink.net"),
};

// Lock covers both other fields. Loaded is kept apart from Domains because an empty set can be a
// finished load.
struct TThrowawaySet {
    std::mutex Lock;
    QSet<QString> Domains;
    bool Loaded = false;
};

TThrowawaySet &Throwaway() {
    static TThrowawaySet set;
    return set;
}

// Trimming also removes the carriage return of a CRLF line and lets an indented "#" line count as
// a comment. Entries are lower-cased because lookups are made with lower-cased domains.
QSet<QString> ParseDomainLines(const QString &text) {
    QSet<QString> domains;
    for (const QStringView line : QStringView(text).split(u'\n')) {
        const QString d = TrimBlanks(line.toString());
        if (d.isEmpty() || d.startsWith(u'#')) continue;
        domains.insert(AsciiLower(d));
    }
    return domains;
}

// Walks up through the parents: "a.b.example.org", "b.example.org", "example.org", then stops
// before "org". Listing a domain therefore covers its subdomains as well.
bool ContainsThrowaway(const QSet<QString> &set, QString d) {
    for (;;) {
        if (set.contains(d)) return true;
        const qsizetype dot = d.indexOf(u'.');
        if (dot < 0) return false;
        d = d.mid(dot + 1);
        // A bare top-level label is never looked up.
        if (!d.contains(u'.')) return false;
    }
}

// Compared with the output of NormaliseHeader, so an entry must be lower-case and free of blanks,
// hyphens, dots and underscores or it can't match. Earlier entries win over later ones.
const char *const kHeaderNames[] = {
    "email",          "emailaddress",     "emailaddr",         "mail",           "contactemail",
    "emailadresse",   "mailadresse",      "courriel",          "adressecourriel", "adresseemail",
    "correo",         "correoelectronico", "correoelectrónico", "indirizzoemail", "postaelettronica",
    "enderecodeemail", "endereçodeemail", "emailid",
};
// Looked for inside a header once no full name matched. "correoelectr" stops before the accented
// letter, so it also finds a header in capitals, whose "Ó" the ASCII lower-casing leaves alone.
const char *const kHeaderParts[] = {"email", "courriel", "correoelectr", "postaelettronica"};

} // namespace

// ---- cleaning and keys -------------------------------------------------------

QString TrimBlanks(const QString &text) {
    qsizetype b = 0, e = text.size();
    while (b < e && text[b].unicode() <= 0x20) ++b;
    while (e > b && text[e - 1].unicode() <= 0x20) --e;
    return (b == 0 && e == text.size()) ? text : text.mid(b, e - b);
}

QString CleanAddressText(const QString &text) {
    QString r;
    r.reserve(text.size());
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        // These become blanks rather than vanish, so the words on either side are not joined into
        // a false address. One left inside an address makes it invalid.
        if (c == 0x09 || c == 0xA0 || c == 0x2007 || c == 0x202F) {
            r += u' ';
            continue;
        }
        // 0x0A and 0x0D are left out of the ranges on purpose of the test: a line break inside the
        // text survives and fails the syntax test, while one at either end goes with the final
        // trim.
        const bool removed = c <= 0x08 || c == 0x0B || c == 0x0C || (c >= 0x0E && c <= 0x1F) || c == 0x7F ||
                             c == 0xAD || (c >= 0x200B && c <= 0x200D) || c == 0x2060 || c == 0xFEFF;
        if (!removed) r += ch;
    }
    return TrimBlanks(r);
}

QString ExtractAddress(const QString &text) {
    // Printable text with nothing to strip needs only its domain lower-cased, and a cell that
    // already has that form is returned without a copy.
    if (IsPlainAddressText(text)) {
        const qsizetype at = text.lastIndexOf(u'@');
        return at < 0 ? text : LowerShared(text, at + 1);
    }
    QString a = CleanAddressText(text);

    const qsizetype lt = a.lastIndexOf(u'<');
    if (lt >= 0) {
        const qsizetype gt = a.indexOf(u'>', lt + 1);
        if (gt >= 0) a = TrimBlanks(a.mid(lt + 1, gt - lt - 1));
    }
    if (AsciiStartsWithI(a, QStringLiteral("mailto:"))) {
        a = TrimBlanks(a.mid(7));
        // The query is cut only behind "mailto:", because "?" is a legal character in a local
        // part.
        const qsizetype q = a.indexOf(u'?');
        if (q >= 0) a.truncate(q);
    }
    static const QString lead = QStringLiteral("\"'(<[");
    static const QString trail = QStringLiteral("\"'),.;>]");
    qsizetype b = 0, e = a.size();
    while (b < e && lead.contains(a[b])) ++b;
    while (e > b && trail.contains(a[e - 1])) --e;
    a = TrimBlanks(a.mid(b, e - b));

    const qsizetype at = a.lastIndexOf(u'@');
    if (at >= 0) a = a.left(at + 1) + AsciiLower(a.mid(at + 1));
    return a;
}

QString AddressKey(const QString &text) { return LowerShared(ExtractAddress(text)); }

namespace {

// Over UTF-16 code units or the bytes of UTF-8 text alike: a byte of a
// multi-byte character is not atext, so such text is never taken here.
template <typename TChar> qsizetype CanonicalAt(const TChar *p, qsizetype n) {
    // One pass with the rules of ExtractAddress, IsValidAddress and the
    // suppression key folded in, for the one shape nearly every cell has.
    if (n < 6 || n >= 255) return -1;
    // The local part: atext without capitals, no dot first, last or doubled;
    // a leading apostrophe would be stripped by the extraction.
    if (p[0] == '.' || p[0] == '\'') return -1;
    qsizetype i = 0;
    for (; i < n && p[i] != '@'; ++i) {
        const char16_t c = char16_t(p[i]);
        // A capital would make the match key differ from the cell, so such text is left to the
        // full rules.
        if (c >= u'A' && c <= u'Z') return -1;
        // Reading p[i - 1] is in bounds, since a dot at position 0 was refused above. "<", "(",
        // the double quote and the colon of "mailto:" are not atext, so text the extraction would
        // rewrite drops out here.
        if (c == u'.' ? p[i - 1] == '.' : !IsAtext(c)) return -1;
    }
    const qsizetype at = i;
    if (at == 0 || at == n || at > 64 || p[at - 1] == '.' || n - at - 1 > 253) return -1;
    // The domain: labels of a-z, 0-9 and inner hyphens, at least two, the
    // last one all letters or an A-label.
    qsizetype labels = 0, start = at + 1;
    bool letters = true;
    for (i = start;; ++i) {
        // A dot is supplied at the end, so the last label gets the same checks as the others and
        // p[n] is not read.
        const char16_t c = i < n ? char16_t(p[i]) : u'.';
        if (c == u'.') {
            const qsizetype len = i - start;
            if (len == 0 || len > 63 || p[start] == '-' || p[i - 1] == '-') return -1;
            ++labels;
            // Leaving before the resets keeps start and letters describing the last label, which
            // the tests after the loop rely on.
            if (i == n) break;
            start = i + 1;
            letters = true;
        } else if (c >= u'a' && c <= u'z') {
        } else if ((c >= u'0' && c <= u'9') || c == u'-') {
            letters = false;
        } else {
            return -1;
        }
    }
    if (labels < 2) return -1;
    const qsizetype top = n - start;
    if (letters) return top >= 2 ? at : -1;
    const bool ace = top > 4 && p[start] == 'x' && p[start + 1] == 'n' && p[start + 2] == '-' && p[start + 3] == '-';
    return ace ? at : -1;
}

} // namespace

qsizetype CanonicalAddressAt(QStringView cell) { return CanonicalAt(cell.utf16(), cell.size()); }

qsizetype CanonicalAddressAt(const char *utf8, qsizetype bytes) {
    return utf8 ? CanonicalAt(reinterpret_cast<const unsigned char *>(utf8), bytes) : -1;
}

QString AddressDomain(const QString &address) {
    const qsizetype at = address.lastIndexOf(u'@');
    return at < 0 ? QString() : AsciiLower(address.mid(at + 1));
}

// ---- syntax ------------------------------------------------------------------

bool IsValidAddress(const QString &address) {
    const qsizetype p = address.indexOf(u'@');
    // p < 1 covers both a missing "@" and an empty local part. The total needs its own limit
    // because the limits of the two parts, 64 and 253, add up to more than 254.
    if (p < 1 || p != address.lastIndexOf(u'@') || address.size() >= 255) return false;
    return IsValidLocalView(QStringView(address).left(p)) && IsValidDomainView(QStringView(address).mid(p + 1));
}

bool IsValidLocalPart(const QString &local) { return IsValidLocalView(local); }

bool IsValidDomain(const QString &domain) { return IsValidDomainView(domain); }

// ---- doubts ------------------------------------------------------------------

bool IsOneEditApart(const QString &x, const QString &y) {
    const qsizetype nx = x.size(), ny = y.size();
    if (nx - ny >= 2 || ny - nx >= 2) return false;
    if (nx != ny) {
        const QString &longer = nx > ny ? x : y;
        const QString &shorter = nx > ny ? y : x;
        qsizetype i = 0;
        while (i < shorter.size() && shorter[i] == longer[i]) ++i;
        // Skips the extra character and compares the rest: "gmal.com" and "gmail.com" part at 3,
        // and both leave "l.com". When the shorter text is a prefix of the longer, both rests are
        // empty and match.
        return QStringView(longer).mid(i + 1) == QStringView(shorter).mid(i);
    }
    // Must come before the loop below, which has no bound and relies on finding a difference.
    if (x == y) return true;
    qsizetype i = 0;
    while (x[i] == y[i]) ++i;
    if (QStringView(x).mid(i + 1) == QStringView(y).mid(i + 1)) return true;
    // Two neighbours swapped: "gmial.com" and "gmail.com" part at 2, the pairs mirror each other
    // and "l.com" is left in both.
    return i + 1 < nx && x[i] == y[i + 1] && x[i + 1] == y[i] && QStringView(x).mid(i + 2) == QStringView(y).mid(i + 2);
}

const QStringList &WebmailDomains() { return kWebmail; }

QString SuggestDomainFix(const QString &domain) {
    const QString d = AsciiLower(domain);
    // Short domains lie too close together: "he.com" is one edit from "me.com". A listed domain is
    // exempt because entries can be neighbours themselves, as "mail.com" and "gmail.com" are.
    if (d.size() < 8 || kWebmail.contains(d)) return QString();
    for (const QString &entry : kWebmail)
        if (IsOneEditApart(d, entry)) return entry;
    return QString();
}

void SetThrowawayDomains(const QString &text) {
    // Parsed before the lock is taken, so other threads wait only for the swap. The old set is
    // freed after the lock is released.
    QSet<QString> domains = ParseDomainLines(text);
    TThrowawaySet &set = Throwaway();
    const std::lock_guard guard(set.Lock);
    set.Domains.swap(domains);
    // Keeps a later IsThrowawayDomain from replacing this list with the one in the resource.
    set.Loaded = true;
}

namespace {
QString ThrowawayResourceText() {
    InitThrowawayResource();
    QFile f(QStringLiteral(":/DISPOSABLE_DOMAINS"));
    // A missing resource gives an empty list, which is not loaded again.
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}
} // namespace

void LoadThrowawayDomains() { SetThrowawayDomains(ThrowawayResourceText()); }

bool IsThrowawayDomain(const QString &domain) {
    const QString d = AsciiLower(TrimBlanks(domain));
    if (d.isEmpty()) return false;
    TThrowawaySet &set = Throwaway();
    const std::lock_guard guard(set.Lock);
    // Loaded under the lock, so the first check on any thread loads it once.
    if (!set.Loaded) {
        // LoadThrowawayDomains can't be called here: it takes the same lock, and std::mutex must
        // not be locked twice by one thread.
        set.Domains = ParseDomainLines(ThrowawayResourceText());
        set.Loaded = true;
    }
    return ContainsThrowaway(set.Domains, d);
}

// ---- status ------------------------------------------------------------------

QString ContactStatusText(TContactStatus status) {
    switch (status) {
    case TContactStatus::csOK: return Tr("Address.csOK", "No issues");
    case TContactStatus::csDisposable: return Tr("Address.csDisposable", "Throwaway address");
    case TContactStatus::csPossibleTypo: return Tr("Address.csPossibleTypo", "Possible typo");
    case TContactStatus::csDuplicate: return Tr("Address.csDuplicate", "Duplicate address");
    case TContactStatus::csNoAddress: return Tr("Address.csNoAddress", "No address");
    case TContactStatus::csInvalid: return Tr("Address.csInvalid", "Invalid address");
    case TContactStatus::csNoMailServer: return Tr("Address.csNoMailServer", "Domain takes no mail");
    case TContactStatus::csUnsubscribed: return Tr("Address.csUnsubscribed", "Unsubscribed");
    case TContactStatus::csComplained: return Tr("Address.csComplained", "Complained");
    case TContactStatus::csBounced: return Tr("Address.csBounced", "Bounced");
    case TContactStatus::csSuppressed: return Tr("Address.csSuppressed", "Suppressed");
    }
    return QString();
}

// ---- e-mail column -----------------------------------------------------------

bool LooksLikeAddress(const QString &cell) { return cell.contains(u'@') && IsValidAddress(ExtractAddress(cell)); }

// "E-Mail Address" becomes "emailaddress". Accented letters are kept as they are.
QString NormaliseHeader(const QString &header) {
    QString r = AsciiLower(TrimBlanks(header));
    r.removeIf([](QChar c) { return c == u' ' || c == u'-' || c == u'.' || c == u'_'; });
    return r;
}

int FindEmailHeader(const QStringList &headers) {
    QStringList norm;
    norm.reserve(headers.size());
    for (const QString &h : headers) norm << NormaliseHeader(h);
    // Names form the outer loop, so a better name beats a column further left: with "Mail" and
    // "E-Mail" the result is 1.
    for (const char *name : kHeaderNames) {
        const qsizetype i = norm.indexOf(QString::fromUtf8(name));
        if (i >= 0) return int(i);
    }
    for (const char *part : kHeaderParts) {
        const QString p = QString::fromUtf8(part);
        for (qsizetype i = 0; i < norm.size(); ++i)
            if (norm[i].contains(p)) return int(i);
    }
    return -1;
}

void TAddressSample::Init(int columnCount) {
    Hits.assign(size_t(qMax(0, columnCount)), 0);
    Rows = 0;
}

void TAddressSample::Add(int column, const QString &cell) {
    // The negative test must precede the cast to size_t, and the costly address test runs last.
    if (column >= 0 && size_t(column) < Hits.size() && LooksLikeAddress(cell)) ++Hits[size_t(column)];
}

// Division rounds down: 3 rows need 1 vote, 10 need 2 and 40 need 10.
int TAddressSample::MinHits() const { return Rows > 3 ? Rows / 4 : 1; }

int TAddressSample::BestColumn() const {
    int best = -1;
    for (size_t i = 0; i < Hits.size(); ++i)
        if (Hits[i] > 0 && (best < 0 || Hits[i] > Hits[size_t(best)])) best = int(i);
    // Votes of 0, 3 and 3 give column 1 with 12 rows, but -1 with 16, where 4 votes are needed.
    return (best >= 0 && Hits[size_t(best)] >= MinHits()) ? best : -1;
}

int ChooseEmailColumn(const QStringList &headers, const TAddressSample &sample) {
    const int h = FindEmailHeader(headers);
    if (sample.Rows == 0) return h;
    // Enough votes confirm the header even if another column has more: with 40 rows, 12 votes hold
    // against 30 elsewhere.
    if (h >= 0 && size_t(h) < sample.Hits.size() && sample.Hits[size_t(h)] >= sample.MinHits()) return h;
    const int best = sample.BestColumn();
    // The sample may have been set up with more columns than there are headers, so the index is
    // checked before use. Failing that, the unconfirmed header choice stands.
    if (best >= 0 && best < headers.size()) return best;
    return h;
}

} // namespace qvnt
