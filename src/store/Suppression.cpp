#include "store/Suppression.h"

#include "platform/Ascii.h"
#include "store/Lang.h"
#include "store/TimeUtil.h"

#include <QDate>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

namespace qvnt {

namespace {

// Blanks and control characters at both ends, as stored texts are trimmed.
QString TrimLow(const QString &s) {
    qsizetype b = 0, e = s.size();
    while (b < e && s.at(b).unicode() <= 0x20) ++b;
    while (e > b && s.at(e - 1).unicode() <= 0x20) --e;
    return s.mid(b, e - b);
}

bool IsAscii(const QString &s) {
    for (QChar c : s)
        if (c.unicode() > 0x7f) return false;
    return true;
}

bool IsStripFront(QChar c) {
    return c == QLatin1Char('"') || c == QLatin1Char('\'') || c == QLatin1Char('(') || c == QLatin1Char('<');
}
bool IsStripBack(QChar c) {
    return c == QLatin1Char('"') || c == QLatin1Char('\'') || c == QLatin1Char(')') || c == QLatin1Char(',') ||
           c == QLatin1Char('.') || c == QLatin1Char(';') || c == QLatin1Char('>');
}

bool SameCode(const QString &a, const char *code) { return AsciiLower(TrimLow(a)) == QLatin1String(code); }

} // namespace

bool TSuppressEntry::IsOptOut() const {
    return SameCode(Reason, kReasonUnsubscribed) || SameCode(Reason, kReasonComplained);
}

bool IsOptOutEntry(const TSuppressEntry &entry) { return entry.IsOptOut(); }

QString SuppressReasonCaption(const QString &reason) {
    if (SameCode(reason, kReasonUnsubscribed)) return Tr("Suppression.SUnsubscribed", "Unsubscribed");
    if (SameCode(reason, kReasonComplained)) return Tr("Suppression.SComplained", "Complained");
    if (SameCode(reason, kReasonBounced)) return Tr("Suppression.SBounced", "Bounced");
    if (SameCode(reason, kReasonManual)) return Tr("Suppression.SManual", "Added by hand");
    return reason;
}

namespace {

// The caption as it reads inside a sentence; its own text, since lower-casing
// a caption is wrong in languages that capitalise nouns.
QString ReasonInSentence(const QString &reason) {
    if (SameCode(reason, kReasonUnsubscribed)) return Tr("Suppression.SUnsubscribedLower", "unsubscribed");
    if (SameCode(reason, kReasonComplained)) return Tr("Suppression.SComplainedLower", "complained");
    if (SameCode(reason, kReasonBounced)) return Tr("Suppression.SBouncedLower", "bounced");
    if (SameCode(reason, kReasonManual)) return Tr("Suppression.SManualLower", "added by hand");
    return AsciiLower(reason);
}

} // namespace

QString TSuppressEntry::Describe() const {
    const QDate date = ParseIsoDate(AddedAt.left(10));
    QString dateText;
    if (date.isValid())
        dateText = QStringLiteral("%1 %2 %3")
                       .arg(date.day())
                       .arg(QLocale().monthName(date.month(), QLocale::ShortFormat))
                       .arg(date.year());
    const QString reason = ReasonInSentence(Reason);
    if (dateText.isEmpty()) return reason;
    return Tr("Suppression.SOnDate", "%1 on %2").arg(reason, dateText);
}

QString DescribeSuppressEntry(const TSuppressEntry &entry) { return entry.Describe(); }

namespace {

bool IsValidSuppressDomainView(QStringView domain) {
    // One pass (every match of a send run asks it): letters, digits, "-"
    // and "."; a first "." at the second character or later, none doubled
    // and none at the end.
    if (domain.size() < 3) return false;
    qsizetype firstDot = -1;
    char16_t prev = 0;
    for (qsizetype i = 0; i < domain.size(); ++i) {
        const char16_t u = domain[i].unicode();
        if (u == '.') {
            if (prev == '.') return false;
            if (firstDot < 0) firstDot = i;
        } else if (!((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-')) {
            return false;
        }
        prev = u;
    }
    return firstDot >= 1 && prev != '.';
}

// True when NormalizeSuppressKey gives the text back as it is: lower-case
// printable ASCII, one "@" after the first character, nothing to strip and a
// valid ASCII domain. Nearly every address a send run matches is one, and it
// is then looked up without a copy.
bool IsCanonicalAddressKey(QStringView s) {
    if (s.size() < 3 || IsStripFront(s.front()) || IsStripBack(s.back())) return false;
    qsizetype at = -1;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t c = s[i].unicode();
        if (c <= 0x20 || c >= 0x7F || (c >= u'A' && c <= u'Z')) return false;
        if (c == u'@') {
            if (at >= 0) return false;
            at = i;
        }
    }
    return at >= 1 && IsValidSuppressDomainView(s.mid(at + 1));
}

} // namespace

bool IsValidSuppressDomain(const QString &domain) { return IsValidSuppressDomainView(domain); }

QString SuppressKeyDomain(const QString &domain) {
    if (IsAscii(domain)) return domain;
    // IDNA (UTS #46) mapping and Punycode; the result is lower case ASCII.
    const QByteArray ace = QUrl::toAce(domain);
    if (ace.isEmpty()) return QString();
    return AsciiLower(QString::fromLatin1(ace));
}

QString NormalizeSuppressKey(const QString &text) {
    QString s = AsciiLower(TrimLow(text));
    qsizetype b = 0, e = s.size();
    while (b < e && IsStripFront(s.at(b))) ++b;
    while (e > b && IsStripBack(s.at(e - 1))) --e;
    s = s.mid(b, e - b);
    if (s.isEmpty()) return QString();

    if (s.startsWith(QLatin1Char('@'))) {
        const QString domain = SuppressKeyDomain(s.mid(1));
        return IsValidSuppressDomain(domain) ? QLatin1Char('@') + domain : QString();
    }
    const qsizetype at = s.indexOf(QLatin1Char('@'));
    if (at < 1 || s.indexOf(QLatin1Char('@'), at + 1) >= 0) return QString();
    for (QChar c : s)
        if (c.unicode() <= 0x20) return QString();
    const QString domain = SuppressKeyDomain(s.mid(at + 1));
    if (!IsValidSuppressDomain(domain)) return QString();
    return s.left(at + 1) + domain;
}

QStringList ParsePastedAddresses(const QString &text) {
    QStringList keys;
    QSet<QString> seen;
    QString piece;
    auto flush = [&] {
        if (!piece.isEmpty() && piece.contains(QLatin1Char('@'))) {
            const QString key = NormalizeSuppressKey(piece);
            if (!key.isEmpty() && !seen.contains(key)) {
                seen.insert(key);
                keys.append(key);
            }
        }
        piece.clear();
    };
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u == '\r' || u == '\n' || u == '\t' || u == ',' || u == ';' || u == ' ')
            flush();
        else
            piece.append(c);
    }
    flush();
    return keys;
}

bool NamesSenderSide(const QString &text) {
    // "Sender address rejected: Domain not found", "Domain of sender address
    // news@x does not exist", "sender verify failed", a refusal after MAIL FROM
    // (Exim's "after MAIL FROM", Postfix's "in reply to MAIL FROM command"),
    // or the enhanced codes of the sender's mailbox and system.
    static const QRegularExpression re(
        QStringLiteral("\\bsender(?:'s)?[ \\t]+(?:address|domain|verif|rejected|mailbox|system)|\\bdomain of (?:the )?sender\\b|"
                       "\\b(?:after|in reply to) mail from\\b|(?<![\\d.])[45]\\.1\\.[78](?![\\d.])"),
        QRegularExpression::CaseInsensitiveOption);
    return re.match(text).hasMatch();
}

bool IsHardBounceText(const QString &answer) {
    const QString a = AsciiLower(answer);
    if (!a.startsWith(QLatin1String("55")) && !a.startsWith(QLatin1String("5."))) return false;
    if (NamesSenderSide(a)) return false;
    // Policy refusals ("5.7.x") say nothing about whether the mailbox exists.
    if (a.contains(QLatin1String("5.7."))) return false;
    // A full mailbox or a passing failure is soft whatever else the answer says.
    static const QRegularExpression soft(QStringLiteral("mailbox (?:is )?full|over ?quota|quota exceeded|exceeded (?:the )?(?:storage|quota)|"
                                                        "insufficient (?:storage|space)|temporar"));
    if (soft.match(a).hasMatch()) return false;
    const QString padded = QLatin1Char(' ') + a + QLatin1Char(' ');
    for (const char *code : {"5.1.1", "5.1.10", "5.1.2", "5.2.1"})
        if (padded.contains(QLatin1Char(' ') + QLatin1String(code) + QLatin1Char(' '))) return true;
    // The mailbox, the recipient or its whole domain does not exist, in the
    // wordings servers use.
    static const QRegularExpression missing(QStringLiteral(
        "\\b(?:user|recipient|address|mailbox|account|addressee)s? (?:name )?(?:unknown|not found|does ?n[o'\\x{2019}]t exist)|"
        "\\bunknown (?:user|recipient|address|mailbox|local[ -]part|e-?mail address)|\\bno such (?:user|recipient|address|mailbox|domain|account)|"
        "does ?n[o'\\x{2019}]t exist|does ?n[o'\\x{2019}]t have an? (?:[\\w.-]+ )?account|\\binvalid (?:recipient|address|mailbox|e-?mail address)|\\bno mailbox\\b|"
        "\\bnot a valid (?:recipient|address|mailbox|user)|\\bname is not recognized|\\bnot listed in (?:the )?(?:domino|public|address|name|directory)|"
        "could ?n[o'\\x{2019}]t be found|\\bwas ?n[o'\\x{2019}]t found at\\b|\\b(?:account|mailbox) (?:is |has been )?disabled|"
        "\\bunroute?able\\b|\\b(?:host|domain) (?:name )?(?:unknown|not found)|\\bunknown (?:host|domain)\\b|"
        "\\bno (?:mail exchanger|mx records?|mx for|valid mx)\\b|\\bmailbox (?:is )?(?:unavailable|not available)|\\bundeliverable address|"
        "\\b(?:account|mailbox|user|address) (?:is |has been )?(?:inactive|deactivated)|\\bno longer (?:valid|active|exists|in use|available)|"
        "\\bbad (?:recipient|address|destination mailbox)"));
    return missing.match(a).hasMatch();
}

void TSuppressionSet::Add(const TSuppressEntry &entry) { Add(TSuppressEntry(entry)); }

void TSuppressionSet::Add(TSuppressEntry &&entry) {
    // Stored entries are keys already; only others are cleaned.
    const QStringView stored = entry.Address;
    const bool clean = IsCanonicalAddressKey(stored) ||
                       (stored.startsWith(QLatin1Char('@')) && IsValidSuppressDomainView(stored.mid(1)));
    if (!clean) {
        entry.Address = NormalizeSuppressKey(entry.Address);
        if (entry.Address.isEmpty()) return;
    }
    // A send run loads every entry: each key is hashed and placed once, and
    // looked up again only in the rare case that it is there already.
    const std::uint32_t hash = TKeySet::Hash(entry.Address);
    if (FKeys.Insert(entry.Address, hash)) {
        FEntries.push_back(std::move(entry));
        if (FEntries.size() > FFilter.size() * 4) SizeFilter(FEntries.size() * 2);
        // Also after a rebuild: past its largest size the filter is not rebuilt.
        FFilter[FilterWord(hash)] |= FilterBits(hash);
        return;
    }
    FEntries[size_t(FKeys.IndexOf(entry.Address, hash))] = std::move(entry);
}

void TSuppressionSet::SizeFilter(std::size_t keys) {
    // Past a million words the filter stays as it is and only lets more
    // through.
    std::size_t words = 1;
    while (words * 4 < keys && words < (std::size_t(1) << 20)) words *= 2;
    if (words <= FFilter.size()) return;
    FFilter.assign(words, 0);
    FFilterShift = 32;
    for (std::size_t n = 1; n < words; n *= 2) --FFilterShift;
    for (const TSuppressEntry &e : FEntries) {
        const std::uint32_t hash = TKeySet::Hash(e.Address);
        FFilter[FilterWord(hash)] |= FilterBits(hash);
    }
}

const TSuppressEntry *TSuppressionSet::Find(const QString &recipient) const {
    if (FEntries.empty()) return nullptr;
    QString made;
    QStringView key = recipient;
    if (!IsCanonicalAddressKey(key)) {
        made = NormalizeSuppressKey(recipient);
        if (made.isEmpty()) made = AsciiLower(TrimLow(recipient));
        key = made;
    }
    const std::uint32_t hash = TKeySet::Hash(key);
    qsizetype i = MayHold(hash) ? FKeys.IndexOf(key, hash) : -1;
    if (i < 0) {
        const qsizetype at = key.lastIndexOf(QLatin1Char('@'));
        if (at >= 0) {
            const QStringView domain = key.mid(at);
            const std::uint32_t domainHash = TKeySet::Hash(domain);
            if (MayHold(domainHash)) i = FKeys.IndexOf(domain, domainHash);
        }
    }
    return i < 0 ? nullptr : &FEntries[size_t(i)];
}

bool TSuppressionSet::Match(const QString &recipient, TSuppressEntry &entry) const {
    entry = TSuppressEntry();
    const TSuppressEntry *found = Find(recipient);
    if (!found) return false;
    entry = *found;
    return true;
}

bool TSuppressionSet::Match(const QString &recipient) const { return Find(recipient) != nullptr; }

bool TSuppressionSet::IsKey(QStringView key) { return IsCanonicalAddressKey(key); }

void TSuppressionSet::KeyHashes(QStringView key, std::uint32_t &hash, std::uint32_t &domainHash) {
    KeyHashes(key, key.lastIndexOf(QLatin1Char('@')), hash, domainHash);
}

template <typename TView>
const TSuppressEntry *TSuppressionSet::FindKeyView(TView key, qsizetype at, std::uint32_t hash,
                                                   std::uint32_t domainHash) const {
    if (FEntries.empty()) return nullptr;
    qsizetype i = MayHold(hash) ? FKeys.IndexOf(key, hash) : -1;
    if (i < 0 && MayHold(domainHash)) i = FKeys.IndexOf(key.mid(at), domainHash);
    return i < 0 ? nullptr : &FEntries[size_t(i)];
}

const TSuppressEntry *TSuppressionSet::FindKey(QStringView key, qsizetype at, std::uint32_t hash,
                                               std::uint32_t domainHash) const {
    return FindKeyView(key, at, hash, domainHash);
}

const TSuppressEntry *TSuppressionSet::FindKey(QLatin1StringView key, qsizetype at, std::uint32_t hash,
                                               std::uint32_t domainHash) const {
    return FindKeyView(key, at, hash, domainHash);
}

void TSuppressionSet::Prefetch(QStringView recipient) const {
    if (FEntries.empty() || !IsCanonicalAddressKey(recipient)) return;
    PrefetchKey(TKeySet::Hash(recipient), TKeySet::Hash(recipient.mid(recipient.lastIndexOf(QLatin1Char('@')))));
}

} // namespace qvnt
