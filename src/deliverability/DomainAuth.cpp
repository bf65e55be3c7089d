/*
 * Judges from DNS records how mail sent for a domain fares under SPF, DKIM and DMARC, and words
 * the advice for whatever falls short. JudgeDomain gets its answers through the caller's lookup
 * and failure callbacks, fills one report in the order SPF, DKIM, DMARC, and the report then
 * renders itself as a line or a full text. DnsNamesToQuery lists beforehand the names JudgeDomain
 * can ask for, using the same host splitting and selector rules, so the two must change together.
 * ParseAuthResults works separately, reading a receiver's verdict from message headers. The lookup
 * tables here are constant once built.
 */
#include "deliverability/DomainAuth.h"

#include "deliverability/SpfRecord.h"
#include "platform/Ascii.h"
#include "store/Lang.h"

#include <QRegularExpression>
#include <QUrl>

#include <libpsl.h>

namespace qvnt {

namespace {


// Appends a trimmed, lower-cased entry unless it is blank or already there.
void AddUnique(QStringList &list, const QString &entry) {
    // A selector given as " Google " and a provider's "google" become one entry, so the same DKIM
    // name is not asked twice.
    const QString e = AsciiLower(entry.trimmed());
    if (e.isEmpty()) return;
    for (const QString &x : list)
        if (x == e) return;
    list.append(e);
}

// Appends an entry as it is unless one equal ignoring case is there.
void AddDistinct(QStringList &list, const QString &entry) {
    // The first spelling is the one kept. Dropping empty entries matters for providers whose row
    // has no include: they add nothing to the list of required includes.
    if (entry.isEmpty()) return;
    for (const QString &x : list)
        if (AsciiSameText(x, entry)) return;
    list.append(entry);
}

// One known mail provider. A host matches when it is listed in Equal, or when it fits Suffix
// together with Prefix where that is given. An empty Include means no SPF include is demanded for
// this provider, and OwnSelector means its presence alone does not call for trying the default
// selectors.
struct TProviderRow {
    const char *Name;
    QStringList Equal;
    QString Suffix;       // any host ending in it
    QString Prefix;       // with Suffix: a prefix-and-suffix rule
    const char *Include;
    QStringList Selectors;
    bool Free;
    bool OwnSelector;
};

// ProviderForHost takes the first row that matches, so a broader rule belongs below a narrower
// one. The Amazon row needs both ends: "email-smtp.us-east-1.amazonaws.com" matches, while another
// host under ".amazonaws.com" does not.
const QList<TProviderRow> &ProviderTable() {
    static const QList<TProviderRow> rows = {
        {"Google Workspace", {"smtp.gmail.com", "smtp-relay.gmail.com", "smtp.googlemail.com"}, {}, {},
         "include:_spf.google.com", {"google"}, false, false},
        {"Microsoft 365", {"smtp.office365.com"}, ".mail.protection.outlook.com", {},
         "include:spf.protection.outlook.com", {"selector1", "selector2"}, false, false},
        {"Outlook.com", {"smtp-mail.outlook.com", "smtp.live.com"}, {}, {}, "", {}, true, false},
        {"DreamHost", {"smtp.dreamhost.com"}, {}, {}, "include:netblocks.dreamhost.com", {"dreamhost"}, false, false},
        {"Amazon SES", {}, ".amazonaws.com", "email-smtp.", "", {}, false, true},
        {"SendGrid", {"smtp.sendgrid.net"}, {}, {}, "", {"s1", "s2"}, false, false},
        {"Mailgun", {"smtp.mailgun.org", "smtp.eu.mailgun.org"}, {}, {}, "include:mailgun.org",
         {"mx", "pic", "smtp", "krs", "mailo", "k1", "email"}, false, false},
        {"Postmark", {"smtp-broadcasts.postmarkapp.com", "smtp.postmarkapp.com"}, {}, {}, "", {}, false, true},
    };
    return rows;
}

const QStringList &FreeDomains() {
    static const QStringList d = {"gmail.com", "googlemail.com", "outlook.com", "hotmail.com", "live.com",
                                  "msn.com", "yahoo.com", "ymail.com", "aol.com", "icloud.com", "me.com",
                                  "gmx.de", "protonmail.com"};
    return d;
}

// The order is the order of the queries, and the first selector with a key ends the search.
const QStringList &DefaultSelectors() {
    static const QStringList s = {"default", "selector1", "selector2", "google", "dkim", "mail", "k1", "s1", "s2"};
    return s;
}

// "include" as a whole blank-separated term of the record, ignoring case.
bool HasTerm(const QString &record, const QString &term) {
    // The added blanks make the match cover a whole term, even at either end of the record.
    // "include:mailgun.org" is therefore not found inside "include:mailgun.org.example.com".
    return AsciiLower(QLatin1Char(' ') + record + QLatin1Char(' ')).contains(AsciiLower(QLatin1Char(' ') + term + QLatin1Char(' ')));
}

// Callers go by the number of records returned: none is a missing SPF record, one is examined
// further, and more than one is reported as a fault whatever the records say.
QStringList SpfRecords(const QStringList &records) {
    QStringList spf;
    for (const QString &r : records) {
        const QString t = r.trimmed();
        // "v=spf1" must be a whole word: "v=spf10" or "v=spf1mx" is no SPF record.
        if (AsciiLower(t).startsWith(QLatin1String("v=spf1")) && (t.size() == 6 || t.at(6) == QLatin1Char(' '))) spf.append(t);
    }
    return spf;
}

QString TrF(const char *key, const char *english) { return Tr(key, english); }

// Passing both values in one arg call fills the markers in a single pass, so a percent sign inside
// the first value is not taken for a marker.
QString FixAddSpf(const QString &domain, const QString &includes) {
    return TrF("DomainAuth.SFixAddSpf", "Add a TXT record to %1: v=spf1 %2 ~all").arg(domain, includes);
}
QString FixAddInclude(const QString &include, const QString &domain) {
    return TrF("DomainAuth.SFixAddInclude", "Add %1 to the SPF record on %2, before its \"all\".").arg(include, domain);
}
// The count goes in first and fills %1, which leaves %2 for the domain. Being digits only, it
// cannot bring in a marker of its own.
QString FixMerge(int count, const QString &domain) {
    return TrF("DomainAuth.SFixMergeSpf", "Merge the %1 SPF records on %2 into one.").arg(count).arg(domain);
}
// The names argument may hold several providers already joined into one phrase. When it is empty,
// the text speaks of the mail provider in general.
QString FixDkim(const QString &domain, const QString &names) {
    if (names.isEmpty())
        return TrF("DomainAuth.SFixDkim",
                   "Turn on DKIM signing for %1 with your mail provider; they give you the record to add. If it is on already, enter its selector below.")
            .arg(domain);
    return TrF("DomainAuth.SFixDkimProvider",
               "Turn on DKIM signing for %1 in your %2 settings; they give you the record to add. If it is on already, enter its selector below.")
        .arg(domain, names);
}
QString NoteNotEveryProvider() {
    return TrF("DomainAuth.SSpfNotEvery", "The SPF record does not name every provider this campaign sends through.");
}
QString NoteSeveralSpf() {
    return TrF("DomainAuth.SSpfSeveral", "More than one SPF record: receivers treat that as no SPF at all.");
}

// The tag name may be written in either case, its value only as "DMARC1":
// receivers ignore a record that begins "v=dmarc1".
bool IsDmarcRecord(const QString &record) {
    // Only blanks may stand between DMARC1 and the semicolon or the end, so "v=DMARC10; p=none" is
    // not taken for a DMARC record.
    static const QRegularExpression re(QStringLiteral("^\\s*[vV]\\s*=\\s*DMARC1\\s*(?:;|$)"));
    return re.match(record).hasMatch();
}

// A record that would be one if "DMARC1" were in capitals.
bool IsMiscasedDmarcRecord(const QString &record) {
    // The looser pattern also matches correct records, hence the first test, which keeps the two
    // kinds apart.
    static const QRegularExpression re(QStringLiteral("^\\s*v\\s*=\\s*DMARC1\\s*(?:;|$)"), QRegularExpression::CaseInsensitiveOption);
    return !IsDmarcRecord(record) && re.match(record).hasMatch();
}

// A term as a note can show it: control characters as the replacement
// character, and a long one shortened.
QString ShownTerm(const QString &term) {
    // A term of 61 characters becomes its first 57 and three dots, 60 in all; one of exactly 60
    // stays whole.
    QString t = term.size() > 60 ? term.left(57) + QStringLiteral("...") : term;
    for (QChar &c : t)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) c = QChar(0xFFFD);
    return t;
}

// What to write instead, for each way a term can break the record.
struct TSpfFaultFix {
    // Ties a fault to its translation key and English text, in which %1 is the offending term and
    // %2 the domain.
    TSpfFault Fault;
    const char *Key;
    const char *English;
};

// QString::arg replaces only a percent sign followed by a number, so the %{d} and %% in the macro
// advice come out as written. The fault for too many lookups has no row, because it concerns the
// whole record and not one term.
constexpr TSpfFaultFix kSpfFaultFixes[] = {
    {TSpfFault::sfCharacter, "DomainAuth.SFixSpfCharacter",
     "Retype \"%1\" in the SPF record on %2 with plain ASCII letters, digits and punctuation, and single blanks between the terms."},
    {TSpfFault::sfUnknownTerm, "DomainAuth.SFixSpfUnknown",
     "Correct or remove \"%1\" in the SPF record on %2: SPF knows the terms all, include:, a, mx, ptr, ip4:, ip6: and "
     "exists: (each with an optional +, -, ~ or ? before it) and modifiers written as name=value."},
    {TSpfFault::sfModifierName, "DomainAuth.SFixSpfModifierName",
     "Correct \"%1\" in the SPF record on %2: the name before the \"=\" starts with a letter and holds only letters, "
     "digits, \"-\", \"_\" and \".\"."},
    {TSpfFault::sfQualifiedModifier, "DomainAuth.SFixSpfQualifiedModifier",
     "Correct \"%1\" in the SPF record on %2: write it without the +, -, ~ or ? in front, which only mechanisms take."},
    {TSpfFault::sfRepeated, "DomainAuth.SFixSpfRepeated",
     "Remove \"%1\" from the SPF record on %2: a record may hold redirect= and exp= only once each."},
    {TSpfFault::sfAll, "DomainAuth.SFixSpfAll",
     "Correct \"%1\" in the SPF record on %2: \"all\" takes nothing after it; write -all or ~all."},
    {TSpfFault::sfPtr, "DomainAuth.SFixSpfPtr",
     "Correct \"%1\" in the SPF record on %2: ptr takes no prefix length, and is best replaced by ip4: or a terms."},
    {TSpfFault::sfDomain, "DomainAuth.SFixSpfDomain",
     "Correct \"%1\" in the SPF record on %2: write a full domain name after the \":\" or \"=\", such as "
     "include:_spf.example.com, with no empty part between dots and a last part that is not only digits."},
    {TSpfFault::sfMacro, "DomainAuth.SFixSpfMacro",
     "Correct \"%1\" in the SPF record on %2: a macro is written as %{d}, %{i}, %{ir} and the like, with one of the "
     "letters s, l, o, d, i, p, h and v, and a % on its own as %%."},
    {TSpfFault::sfIp4, "DomainAuth.SFixSpfIp4",
     "Correct \"%1\" in the SPF record on %2: ip4: takes a whole IPv4 address, four numbers from 0 to 255 without "
     "leading zeros, such as ip4:192.0.2.10 or ip4:192.0.2.0/24."},
    {TSpfFault::sfIp6, "DomainAuth.SFixSpfIp6",
     "Correct \"%1\" in the SPF record on %2: ip6: takes a whole IPv6 address, such as ip6:2001:db8::10 or ip6:2001:db8::/32."},
    {TSpfFault::sfCidr4, "DomainAuth.SFixSpfCidr4",
     "Correct \"%1\" in the SPF record on %2: the prefix length after the \"/\" is a number from 0 to 32 without "
     "leading zeros, such as ip4:192.0.2.0/24."},
    {TSpfFault::sfCidr6, "DomainAuth.SFixSpfCidr6",
     "Correct \"%1\" in the SPF record on %2: the prefix length after the \"/\" is a number from 0 to 128 without "
     "leading zeros, such as ip6:2001:db8::/32."},
    {TSpfFault::sfDualCidr, "DomainAuth.SFixSpfDualCidr",
     "Correct \"%1\" in the SPF record on %2: a and mx take an IPv4 prefix length from 0 to 32 after one \"/\" and "
     "an IPv6 one from 0 to 128 after \"//\", such as mx/24 or a:mail.example.com/24//64."},
};

QString SpfFaultFix(const TSpfCheck &check, const QString &domain) {
    if (check.Fault == TSpfFault::sfLookups)
        return TrF("DomainAuth.SFixSpfLookups",
                   "Bring the SPF record on %1 down to 10 include, a, mx, ptr, exists and redirect terms at most: write the "
                   "servers that a and mx stand for as ip4: and ip6: terms, and drop includes of services you no longer send through.")
            .arg(domain);
    // Term and domain go in together because an SPF term may itself hold percent signs, which a
    // second arg call could mistake for a marker. A fault without a row gives an empty text.
    for (const TSpfFaultFix &row : kSpfFaultFixes)
        if (row.Fault == check.Fault) return TrF(row.Key, row.English).arg(ShownTerm(check.Term), domain);
    return QString();
}

// A single SPF record that receivers refuse before evaluating it (a syntax
// error, or more lookups than they make): they treat it as no SPF at all.
bool BrokenSpf(const QString &record, const QString &domain, QString &note, QString &fix) {
    // Note and fix are written only when the result is true. The check of sub-senders relies on
    // this: it presets its note and expects to find it unchanged when the record is sound.
    const TSpfCheck check = CheckSpfRecord(record);
    if (check.Fault == TSpfFault::sfNone) return false;
    if (check.Fault == TSpfFault::sfLookups)
        note = TrF("DomainAuth.SSpfLookups",
                   "The SPF record makes %1 DNS lookups of its own (include, a, mx, ptr, exists, redirect), more than the 10 "
                   "receivers allow: they treat it as broken.")
                   .arg(check.Lookups);
    else
        note = TrF("DomainAuth.SSpfBroken", "The SPF record is broken at \"%1\": receivers treat a broken record as no SPF at all.")
                   .arg(ShownTerm(check.Term));
    fix = SpfFaultFix(check, domain);
    return true;
}

// Expects lower case, which TagValue delivers, so "p=Reject" in a record is accepted too.
bool IsDmarcPolicy(const QString &p) {
    return p == QLatin1String("none") || p == QLatin1String("quarantine") || p == QLatin1String("reject");
}

// The policy a receiver applies from a record: for a subdomain that has no
// record of its own, sp= where it is valid. A missing or invalid p= counts
// as none when the record asks for reports (rua=); otherwise the record is
// ignored (empty).
QString DmarcPolicyOf(const QString &record, bool forSubdomain) {
    // For "v=DMARC1; p=reject; sp=none" a subdomain gets none and the domain itself gets reject.
    // An unusable sp= falls through to p=. A record with p=foo and no rua= yields an empty text,
    // which callers treat as no policy.
    if (forSubdomain) {
        const QString sp = TagValue(record, QStringLiteral("sp"));
        if (IsDmarcPolicy(sp)) return sp;
    }
    const QString p = TagValue(record, QStringLiteral("p"));
    if (IsDmarcPolicy(p)) return p;
    return TagValue(record, QStringLiteral("rua")).isEmpty() ? QString() : QStringLiteral("none");
}

// The DMARC records at a name (other TXT records there are no concern);
// the lookup's own answer.
bool LookupDmarc(const TTxtLookup &lookup, const QString &name, QStringList &dmarc, QStringList *miscased = nullptr) {
    QStringList records;
    // The result says nothing about DMARC itself. A name holding only other TXT records gives true
    // with an empty list, which callers take as definitely missing and not as a failed lookup.
    const bool got = lookup(name, records);
    dmarc.clear();
    if (miscased) miscased->clear();
    for (const QString &rec : records) {
        if (IsDmarcRecord(rec)) dmarc.append(rec.trimmed());
        else if (miscased && IsMiscasedDmarcRecord(rec)) miscased->append(rec.trimmed());
    }
    return got;
}

// A good DMARC state is shown by its policy word, such as "quarantine", since a bare "ok" would
// hide whether receivers act on failures.
QString DmarcWord(const TDomainReport &r) { return r.Dmarc == TCheckState::csOk ? r.DmarcPolicy : CheckStateText(r.Dmarc); }

} // namespace

// The unknown state leaves the switch and shares the final return, so a value outside the
// enumeration also gets a text.
QString CheckStateText(TCheckState state) {
    switch (state) {
    case TCheckState::csOk: return TrF("DomainAuth.SStateOk", "ok");
    case TCheckState::csWarn: return TrF("DomainAuth.SStateWarn", "check");
    case TCheckState::csFail: return TrF("DomainAuth.SStateFail", "missing");
    case TCheckState::csUnknown: break;
    }
    return TrF("DomainAuth.SStateUnknown", "not known");
}

// Gives the part of a name that can be registered: "mail.example.co.uk" becomes "example.co.uk".
// The result is empty for a blank name, for a bare public suffix such as "co.uk", and when no list
// could be loaded. Callers then leave out the parent domain.
QString OrganizationalDomain(const QString &domainText) {
    // The public suffix list as Debian ships it (kept current by its package),
    // else the copy built into the library.
    static const psl_ctx_t *const psl = [] {
        // The list is loaded on the first call and kept for the life of the process;
        // initialisation of a local static is safe across threads.
        const psl_ctx_t *p = psl_latest(nullptr);
        return p ? p : psl_builtin();
    }();
    const QString domain = AsciiLower(domainText.trimmed());
    if (domain.isEmpty() || !psl) return QString();
    const QByteArray ace = QUrl::toAce(domain);
    if (ace.isEmpty()) return QString();
    // The returned pointer points into the buffer of ace, so ace must stay alive until the result
    // has been copied.
    const char *reg = psl_registrable_domain(psl, ace.constData());
    return reg ? QUrl::fromAce(QByteArray(reg)) : QString();
}

bool IsValidDomainName(const QString &domainText) {
    const QString domain = domainText.trimmed();
    if (domain.isEmpty()) return false;
    // The limits are those of DNS, 253 bytes for the name and 63 for each label, and they apply to
    // the encoded form. An international name can therefore be too long although it looks short as
    // typed.
    const QByteArray ace = QUrl::toAce(domain, QUrl::AceTransitionalProcessing);
    if (ace.isEmpty() || ace.size() > 253) return false;
    const QList<QByteArray> labels = ace.split('.');
    // A single label such as "localhost" is refused, since a sending domain needs at least a name
    // and a top-level part.
    if (labels.size() < 2) return false;
    for (const QByteArray &l : labels) {
        if (l.isEmpty() || l.size() > 63 || l.startsWith('-') || l.endsWith('-')) return false;
        for (char c : l)
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) return false;
    }
    return true;
}

// The tag must stand at the start or after a semicolon, so asking for "p" does not pick up "sp=".
// From "v=DMARC1; p=None ; sp=reject" it returns "none". A missing tag and an empty one both give
// an empty text. Because the value is lower-cased, it is unfit for data where case counts, such as
// the key itself.
QString TagValue(const QString &record, const QString &tag) {
    const QRegularExpression re(QStringLiteral("(?i)(?:^|;)\\s*") + QRegularExpression::escape(tag) + QStringLiteral("\\s*=\\s*([^;]*)"));
    const auto m = re.match(record);
    return m.hasMatch() ? AsciiLower(m.captured(1).trimmed()) : QString();
}

// An empty Name in the result is the sign that the host is not known, and JudgeDomain tests for
// it.
TProviderInfo ProviderForHost(const QString &hostText) {
    const QString host = AsciiLower(hostText.trimmed());
    TProviderInfo info;
    if (host.isEmpty()) return info;
    for (const TProviderRow &row : ProviderTable()) {
        bool match = row.Equal.contains(host);
        if (!match && !row.Suffix.isEmpty()) {
            match = row.Prefix.isEmpty() ? host.endsWith(row.Suffix)
                                         : (host.startsWith(row.Prefix) && host.endsWith(row.Suffix));
        }
        if (!match) continue;
        info.Name = QString::fromUtf8(row.Name);
        info.SpfInclude = QString::fromUtf8(row.Include);
        info.DkimSelectors = row.Selectors;
        info.Free = row.Free;
        info.OwnSelector = row.OwnSelector;
        return info;
    }
    return info;
}

// Only the exact domain counts: "gmail.com" is a free mailbox domain, "mail.gmail.com" is not.
bool IsFreeMailboxDomain(const QString &domain) { return FreeDomains().contains(AsciiLower(domain.trimmed())); }

QString DomainOfAddress(const QString &address) {
    const int at = address.lastIndexOf(QLatin1Char('@'));
    if (at < 0) return QString();
    QString d = address.mid(at + 1).trimmed();
    while (!d.isEmpty() && (d.endsWith(QLatin1Char('>')) || d.endsWith(QLatin1Char(' ')) || d.endsWith(QLatin1Char('.'))))
        d.chop(1);
    return AsciiLower(d.trimmed());
}

// Separates hosts that send under a subdomain of the From domain from those that send as the
// domain itself, since each subdomain needs records of its own. The two input lists are matched by
// position, and sendingDomains may be shorter. Each host lands in exactly one of the results, in
// its original order.
void SplitSendingDomains(const QString &domainText, const QStringList &hosts, const QStringList &sendingDomains,
                         QStringList &plainHosts, QList<TSubSender> &subSenders) {
    plainHosts.clear();
    subSenders.clear();
    const QString domain = AsciiLower(domainText.trimmed());
    for (int i = 0; i < hosts.size(); ++i) {
        const QString s = i < sendingDomains.size() ? AsciiLower(sendingDomains[i].trimmed()) : QString();
        // The dot in the comparison keeps "badexample.com" from passing as a subdomain of
        // "example.com". A sending domain that is blank, the same, or unrelated leaves the host
        // among the plain ones.
        if (!s.isEmpty() && s != domain && !domain.isEmpty() && s.endsWith(QLatin1Char('.') + domain))
            subSenders.append({s, hosts[i]});
        else
            plainHosts.append(hosts[i]);
    }
}

// The caller's selectors come first, then the providers', then the defaults, so the likeliest
// names are asked first. "Foo" with smtp.sendgrid.net gives foo, s1, s2, default, selector1,
// selector2, google, dkim, mail, k1.
QStringList SelectorsFor(const QStringList &hosts, const QStringList &selectors) {
    QStringList result;
    for (const QString &s : selectors) AddUnique(result, s);
    // Starts false when there are no hosts, so that the defaults are still tried when nothing is
    // known about the sender.
    bool allOwn = !hosts.isEmpty();
    for (const QString &h : hosts) {
        const TProviderInfo p = ProviderForHost(h);
        for (const QString &s : p.DkimSelectors) AddUnique(result, s);
        if (!p.OwnSelector) allOwn = false;
    }
    // If every host has its own kind of selector and the caller gave none, the list stays empty.
    // CheckDkim then returns csFail without any lookup.
    if (!allOwn)
        for (const QString &s : DefaultSelectors()) AddUnique(result, s);
    return result;
}

// The first usable key decides, even if an earlier selector's lookup failed. Without a key, a
// single failed lookup makes the result csUnknown, because the key may sit under that very name.
// Only when no lookup failed is the key reported missing.
TCheckState CheckDkim(const QString &domain, const QStringList &selectors, const TTxtLookup &lookup,
                      const TLookupFailed &failed, QString &selector) {
    selector.clear();
    bool someFailed = false;
    for (const QString &sel : selectors) {
        const QString name = sel + QStringLiteral("._domainkey.") + domain;
        QStringList records;
        if (lookup(name, records)) {
            for (const QString &r : records) {
                // An empty p= is a revoked key: no key.
                if (AsciiLower(r).contains(QLatin1String("p=")) && !TagValue(r, QStringLiteral("p")).isEmpty()) {
                    selector = sel;
                    return TCheckState::csOk;
                }
            }
        } else if (failed(name)) {
            someFailed = true;
        }
    }
    return someFailed ? TCheckState::csUnknown : TCheckState::csFail;
}

QStringList DnsNamesToQuery(const QString &domainText, const QStringList &hosts, const QStringList &selectors,
                            const QStringList &sendingDomains) {
    QStringList names;
    const QString domain = AsciiLower(domainText.trimmed());
    // No names are returned in the cases where JudgeDomain finishes without a lookup, which avoids
    // needless queries.
    if (domain.isEmpty() || IsFreeMailboxDomain(domain) || !IsValidDomainName(domain)) return names;
    QStringList plain;
    QList<TSubSender> subs;
    SplitSendingDomains(domain, hosts, sendingDomains, plain, subs);
    AddDistinct(names, domain);
    // The domain's own keys are left out only when all hosts are sub-senders. With no hosts both
    // lists are empty, and the domain is still checked. JudgeDomain uses the same condition.
    if (!plain.isEmpty() || subs.isEmpty())
        for (const QString &s : SelectorsFor(plain, selectors)) AddDistinct(names, s + QStringLiteral("._domainkey.") + domain);
    for (const TSubSender &sub : subs) {
        AddDistinct(names, sub.Domain);
        for (const QString &s : SelectorsFor({sub.Host}, selectors))
            AddDistinct(names, s + QStringLiteral("._domainkey.") + sub.Domain);
    }
    AddDistinct(names, QStringLiteral("_dmarc.") + domain);
    const QString org = OrganizationalDomain(domain);
    // JudgeDomain needs the parent's record only if the domain has no usable one, but that is not
    // known yet, so the name is listed in any case.
    if (!org.isEmpty() && org != domain) AddDistinct(names, QStringLiteral("_dmarc.") + org);
    return names;
}

// A false result from lookup may mean no record or no answer, and failed(name) tells which; it is
// asked only after such a false. Hosts and sendingDomains correspond by position. An empty,
// malformed or free mailbox domain returns early, before any lookup.
TDomainReport JudgeDomain(const QString &domainText, const QStringList &hosts, const QStringList &selectors,
                          const TTxtLookup &lookup, const TLookupFailed &failed, const QStringList &sendingDomains) {
    TDomainReport r;
    r.Domain = AsciiLower(domainText.trimmed());
    // Refers to the field inside the report, which must therefore not be changed further down.
    const QString &domain = r.Domain;
    if (domain.isEmpty()) {
        r.Spf = r.Dkim = r.Dmarc = TCheckState::csUnknown;
        r.Fixes << TrF("DomainAuth.SFixNoFrom", "Set a From address under Settings, Sender details: its domain is the one checked.");
        return r;
    }
    if (!IsValidDomainName(domain)) {
        r.Spf = r.Dkim = r.Dmarc = TCheckState::csUnknown;
        r.Malformed = true;
        r.Fixes << TrF("DomainAuth.SFixMalformed",
                       "\"%1\" is not a valid domain name. Correct the From address under Settings, Sender details.")
                       .arg(domain);
        return r;
    }
    QStringList plain;
    QList<TSubSender> subs;
    SplitSendingDomains(domain, hosts, sendingDomains, plain, subs);
    QList<TProviderInfo> providers;
    bool unknownHost = false;
    // Only plain hosts count towards the domain's own SPF record. Hosts with a subdomain of their
    // own are compared with that subdomain's record later.
    for (const QString &h : plain) {
        const TProviderInfo p = ProviderForHost(h);
        if (p.Name.isEmpty()) unknownHost = true;
        else providers.append(p);
    }
    if (IsFreeMailboxDomain(domain)) {
        r.FreeMailbox = true;
        r.Spf = r.Dkim = r.Dmarc = TCheckState::csWarn;
        r.SpfNote = TrF("DomainAuth.SFreeNote", "%1 is a free mailbox service: its records are not yours to set.").arg(domain);
        r.Fixes << TrF("DomainAuth.SFixFree",
                       "Send from an address at your own domain, not %1. Free mailbox providers do not allow bulk mail from their addresses, and Gmail and Yahoo filter or reject it.")
                       .arg(domain);
        return r;
    }
    QStringList includes;
    for (const TProviderInfo &p : providers) AddDistinct(includes, p.SpfInclude);

    // SPF of the domain.
    {
        QStringList records;
        const bool got = lookup(domain, records);
        // A failed lookup brings no note and no fix: a passing network fault must not lead someone
        // to add a second SPF record.
        if (!got && failed(domain)) {
            r.Spf = TCheckState::csUnknown;
        } else {
            const QStringList spf = SpfRecords(records);
            if (spf.isEmpty()) {
                r.Spf = TCheckState::csFail;
                r.SpfNote = TrF("DomainAuth.SNoSpf", "No SPF record.");
                // Without a known include there is nothing definite to propose, so the advice
                // holds a placeholder for the reader to fill in.
                if (includes.isEmpty())
                    r.Fixes << TrF("DomainAuth.SFixAddSpfGeneric",
                                   "Add a TXT record to %1: v=spf1 include:<your mail provider's SPF domain> ~all (your provider's help pages give the include).")
                                   .arg(domain);
                else
                    r.Fixes << FixAddSpf(domain, includes.join(QLatin1Char(' ')));
            } else if (spf.size() > 1) {
                r.Spf = TCheckState::csFail;
                r.SpfRecord = spf.join(QStringLiteral(" | "));
                r.SpfNote = NoteSeveralSpf();
                r.Fixes << FixMerge(int(spf.size()), domain);
            } else if (QString note, fix; BrokenSpf(spf.first(), domain, note, fix)) {
                r.Spf = TCheckState::csFail;
                r.SpfRecord = spf.first();
                r.SpfNote = note;
                r.Fixes << fix;
            } else {
                r.SpfRecord = spf.first();
                // Providers whose include the record lacks. A record with
                // "include:_spf.google.com" used with Google and Mailgun hosts leaves
                // "include:mailgun.org" here.
                QStringList missing;
                for (const QString &inc : includes)
                    if (!HasTerm(r.SpfRecord, inc)) missing.append(inc);
                // "all" without a qualifier is "+all"; once an "all" term is
                // there, a redirect= is never followed.
                bool plusAll = false, anyAll = false;
                static const QRegularExpression allTerm(QStringLiteral("^[-+~?]?all$"));
                for (const QString &term : r.SpfRecord.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
                    const QString t = AsciiLower(term);
                    if (t == QLatin1String("all") || t == QLatin1String("+all")) plusAll = true;
                    if (allTerm.match(t).hasMatch()) anyAll = true;
                }
                const bool redirects = !anyAll && AsciiLower(r.SpfRecord).contains(QLatin1String("redirect="));
                // The open "all" is tested first because it outweighs a missing include; the
                // missing ones are still added to the fixes.
                if (plusAll) {
                    r.Spf = TCheckState::csWarn;
                    r.SpfNote = TrF("DomainAuth.SSpfPlusAll", "The SPF record ends in +all, which lets anyone send as you.");
                    r.Fixes << TrF("DomainAuth.SFixPlusAll", "End the SPF record with ~all or -all, not +all.");
                    for (const QString &inc : missing) r.Fixes << FixAddInclude(inc, domain);
                } else if (!missing.isEmpty() && redirects) {
                    r.Spf = TCheckState::csWarn;
                    r.SpfNote = TrF("DomainAuth.SSpfRedirect",
                                    "The SPF record hands over to another (redirect=); check that one names every provider this campaign sends through.");
                } else if (!missing.isEmpty()) {
                    r.Spf = TCheckState::csWarn;
                    r.SpfNote = NoteNotEveryProvider();
                    for (const QString &inc : missing) r.Fixes << FixAddInclude(inc, domain);
                } else {
                    r.Spf = TCheckState::csOk;
                    // The state stays ok, but with no known provider among the hosts nothing was
                    // compared, and the note says so.
                    if (unknownHost && providers.isEmpty())
                        r.SpfNote = TrF("DomainAuth.SSpfCheckProvider", "SPF record found. Check it names your mail provider.");
                }
            }
        }
    }

    // SPF of the sub-senders.
    for (const TSubSender &sub : subs) {
        const TProviderInfo p = ProviderForHost(sub.Host);
        // Without an include to look for, the subdomain's SPF record is not examined, and no
        // lookup is made.
        if (p.SpfInclude.isEmpty()) continue;
        QStringList records;
        const bool got = lookup(sub.Domain, records);
        if (!got && failed(sub.Domain)) {
            if (r.Spf == TCheckState::csOk) r.Spf = TCheckState::csUnknown;
            continue;
        }
        const QStringList spf = SpfRecords(records);
        QString note = NoteNotEveryProvider();
        QString brokenFix;
        // The order matters: a broken record is reported as broken even if it names the provider,
        // and only a sound one that names it leaves the report untouched.
        if (spf.size() == 1 && BrokenSpf(spf.first(), sub.Domain, note, brokenFix)) {
            r.Fixes << brokenFix;
        } else if (spf.size() == 1 && HasTerm(spf.first(), p.SpfInclude)) {
            continue;
        } else if (spf.size() == 1) {
            r.Fixes << FixAddInclude(p.SpfInclude, sub.Domain);
        } else if (spf.size() > 1) {
            note = NoteSeveralSpf();
            r.Fixes << FixMerge(int(spf.size()), sub.Domain);
        } else {
            r.Fixes << FixAddSpf(sub.Domain, p.SpfInclude);
        }
        // Every sub-sender fault has added its fix by now, but the state is only lowered from ok.
        // A worse result of the main domain keeps its state and note, and among several
        // sub-senders the first fault gives the note.
        if (r.Spf == TCheckState::csOk) {
            r.Spf = TCheckState::csWarn;
            r.SpfNote = note;
        }
    }

    // DKIM.
    r.Dkim = TCheckState::csOk;
    // From here on the worst result wins: missing outranks unknown, and unknown outranks ok. The
    // state therefore starts at ok and is only ever lowered.
    if (!plain.isEmpty() || subs.isEmpty()) {
        QString sel;
        const TCheckState st = CheckDkim(domain, SelectorsFor(plain, selectors), lookup, failed, sel);
        if (st == TCheckState::csOk) {
            r.DkimSelector = sel;
        } else if (st == TCheckState::csUnknown) {
            r.Dkim = TCheckState::csUnknown;
        } else {
            r.Dkim = TCheckState::csFail;
            QStringList names;
            for (const TProviderInfo &p : providers) AddDistinct(names, p.Name);
            QString joined;
            for (int i = 0; i < names.size(); ++i) {
                if (i > 0) joined += TrF("DomainAuth.SAnd", " and ");
                joined += names[i];
            }
            r.Fixes << FixDkim(domain, joined);
        }
    }
    for (const TSubSender &sub : subs) {
        QString sel;
        const TCheckState st = CheckDkim(sub.Domain, SelectorsFor({sub.Host}, selectors), lookup, failed, sel);
        if (st == TCheckState::csOk) {
            // The report names one selector, the domain's own where it has one, otherwise the
            // first found among the sub-senders.
            if (r.DkimSelector.isEmpty()) r.DkimSelector = sel;
        } else if (st == TCheckState::csUnknown) {
            // A lookup that failed must not soften a key already known to be missing.
            if (r.Dkim == TCheckState::csOk) r.Dkim = TCheckState::csUnknown;
        } else {
            // One sub-sender without a key makes the whole result csFail, since mail through that
            // host would go out without a key that can be found.
            r.Dkim = TCheckState::csFail;
            r.Fixes << FixDkim(sub.Domain, ProviderForHost(sub.Host).Name);
        }
    }
    if (r.Dkim == TCheckState::csOk)
        r.DkimNote = TrF("DomainAuth.SDkimFound", "DKIM key found (selector \"%1\").").arg(r.DkimSelector);
    else if (r.Dkim == TCheckState::csFail)
        r.DkimNote = TrF("DomainAuth.SDkimMissing", "No DKIM key found under the usual selectors.");

    // DMARC.
    {
        // Missing is the assumption until a usable record turns up. The flags ignored and miscase
        // record why a record that is there does not count, which decides the advice further down.
        r.Dmarc = TCheckState::csFail;
        const QString name = QStringLiteral("_dmarc.") + domain;
        QStringList dmarc, miscased;
        const bool got = LookupDmarc(lookup, name, dmarc, &miscased);
        bool ignored = false, miscase = false;
        if (dmarc.size() > 1) {
            // Receivers ignore a domain's DMARC policy when it publishes
            // more than one record, exactly as if it had none.
            r.DmarcRecord = dmarc.join(QStringLiteral(" | "));
            r.DmarcNote = TrF("DomainAuth.SDmarcSeveral", "More than one DMARC record: receivers treat that as no DMARC at all.");
            r.Fixes << TrF("DomainAuth.SFixMergeDmarc", "Keep only one DMARC record at _dmarc.%1.").arg(domain);
        } else if (dmarc.size() == 1 && !DmarcPolicyOf(dmarc.first(), false).isEmpty()) {
            r.DmarcRecord = dmarc.first();
            r.DmarcPolicy = DmarcPolicyOf(dmarc.first(), false);
            r.Dmarc = TCheckState::csOk;
        } else if (!got && failed(name)) {
            r.Dmarc = TCheckState::csUnknown;
        } else {
            ignored = dmarc.size() == 1;
            if (ignored) r.DmarcRecord = dmarc.first();
            // Meant as a DMARC record, but receivers pass over it.
            miscase = dmarc.isEmpty() && !miscased.isEmpty();
            if (miscase) r.DmarcRecord = miscased.first();
        }
        // No usable record of its own: receivers apply the organisational
        // domain's (sp= where it sets one), so the report does too, and never
        // asks for a weaker record under it.
        const QString org = r.Dmarc == TCheckState::csFail && dmarc.size() <= 1 ? OrganizationalDomain(domain) : QString();
        if (!org.isEmpty() && org != domain) {
            const QString orgName = QStringLiteral("_dmarc.") + org;
            QStringList orgDmarc;
            const bool orgGot = LookupDmarc(lookup, orgName, orgDmarc);
            // For "p=reject; sp=quarantine" at the parent, the subdomain is reported with
            // quarantine. Several records at the parent give no policy, just as they would at the
            // domain itself.
            const QString policy = orgDmarc.size() == 1 ? DmarcPolicyOf(orgDmarc.first(), true) : QString();
            if (!policy.isEmpty()) {
                r.Dmarc = TCheckState::csOk;
                r.DmarcRecord = orgDmarc.first();
                r.DmarcPolicy = policy;
                r.DmarcNote = TrF("DomainAuth.SDmarcInherited", "No DMARC record of its own: the record of %1 applies, policy %2.").arg(org, policy);
            } else if (!orgGot && failed(orgName) && !ignored && !miscase) {
                r.Dmarc = TCheckState::csUnknown;
            }
        }
        // Turns the outcome into a note and a fix. Several records match none of the branches,
        // because their texts are already set.
        if (r.Dmarc == TCheckState::csFail && ignored) {
            r.DmarcNote = TrF("DomainAuth.SDmarcNoPolicy", "The DMARC record has no valid policy (p=): receivers ignore it.");
            r.Fixes << TrF("DomainAuth.SFixDmarcPolicy", "Set p=none in the DMARC record at _dmarc.%1 - and once SPF and DKIM pass, raise it to quarantine.")
                           .arg(domain);
        } else if (r.Dmarc == TCheckState::csFail && miscase) {
            r.DmarcNote = TrF("DomainAuth.SDmarcVersionCase",
                              "The DMARC record starts with \"%1\", but receivers read only \"v=DMARC1\", in capitals: they ignore it.")
                              .arg(ShownTerm(r.DmarcRecord.section(QLatin1Char(';'), 0, 0).trimmed()));
            r.Fixes << TrF("DomainAuth.SFixDmarcVersion", "Write v=DMARC1, in capitals, at the start of the record at _dmarc.%1.").arg(domain);
        } else if (r.Dmarc == TCheckState::csFail && dmarc.isEmpty()) {
            r.DmarcNote = TrF("DomainAuth.SNoDmarc", "No DMARC record. Gmail and Yahoo require one of bulk senders.");
            r.Fixes << TrF("DomainAuth.SFixDmarc",
                           "Add a TXT record at _dmarc.%1: v=DMARC1; p=none - and once SPF and DKIM pass, raise p to quarantine.")
                           .arg(domain);
        } else if (r.Dmarc == TCheckState::csOk && !r.DmarcNote.isEmpty()) {
            // inherited: said above
        } else if (r.Dmarc == TCheckState::csOk && r.DmarcPolicy == QLatin1String("none")) {
            r.DmarcNote = TrF("DomainAuth.SDmarcNone", "DMARC record found, policy none: receivers report but do not act.");
        } else if (r.Dmarc == TCheckState::csOk) {
            r.DmarcNote = TrF("DomainAuth.SDmarcPolicy", "DMARC record found, policy %1.").arg(r.DmarcPolicy);
        }
    }
    return r;
}

// Requires a definite failure of both checks. A warning or an unknown result is not enough to
// foretell a rejection. The policy may be one inherited from the parent domain.
bool TDomainReport::WillBeRejected() const {
    return DmarcPolicy == QLatin1String("reject") && Spf == TCheckState::csFail && Dkim == TCheckState::csFail;
}

// The special cases come first because their three states say nothing useful about the domain's
// records.
QString TDomainReport::OneLine() const {
    QString s;
    if (Domain.isEmpty())
        s = TrF("DomainAuth.SNoDomain", "No From address set, so no domain to check.");
    else if (Malformed)
        s = TrF("DomainAuth.SMalformedLine", "%1 is not a valid domain name").arg(Domain);
    else if (FreeMailbox)
        s = TrF("DomainAuth.SFreeLine", "%1 is a free mailbox service: bulk mail from it is filtered or rejected.").arg(Domain);
    else
        s = TrF("DomainAuth.SOneLine", "%1: SPF %2, DKIM %3, DMARC %4")
                .arg(Domain, CheckStateText(Spf), CheckStateText(Dkim), DmarcWord(*this));
    while (s.endsWith(QLatin1Char(' '))) s.chop(1);
    // Some of the texts end in a full stop and others do not; removing it makes the line uniform
    // for use inside other text.
    if (s.endsWith(QLatin1Char('.'))) s.chop(1);
    return s;
}

// Empty entries in the list become the blank lines between sections. Record and note lines are
// left out when empty, so an unknown result shows just its state.
QString TDomainReport::FullText() const {
    QStringList lines;
    lines << TrF("DomainAuth.SDomainLine", "Domain: %1").arg(Domain.isEmpty() ? TrF("DomainAuth.SNone", "(none)") : Domain) << QString();
    lines << TrF("DomainAuth.SSpfLine", "SPF: %1").arg(CheckStateText(Spf));
    if (!SpfRecord.isEmpty()) lines << QStringLiteral("  ") + SpfRecord;
    if (!SpfNote.isEmpty()) lines << QStringLiteral("  ") + SpfNote;
    lines << QString();
    lines << TrF("DomainAuth.SDkimLine", "DKIM: %1").arg(CheckStateText(Dkim));
    if (!DkimNote.isEmpty()) lines << QStringLiteral("  ") + DkimNote;
    lines << QString();
    lines << TrF("DomainAuth.SDmarcLine", "DMARC: %1").arg(DmarcWord(*this));
    if (!DmarcRecord.isEmpty()) lines << QStringLiteral("  ") + DmarcRecord;
    if (!DmarcNote.isEmpty()) lines << QStringLiteral("  ") + DmarcNote;
    if (WillBeRejected())
        lines << QString()
              << TrF("DomainAuth.SWillReject", "Receivers will reject this mail: the DMARC policy is reject, and it passes neither SPF nor DKIM.");
    lines << QString();
    if (Fixes.isEmpty()) {
        lines << TrF("DomainAuth.SNothingToFix", "Nothing to fix.");
    } else {
        lines << TrF("DomainAuth.SToFix", "To fix:");
        // The number is filled in first and the fix last, so a percent sign within the fix text is
        // never read as a marker.
        for (int i = 0; i < Fixes.size(); ++i) lines << QStringLiteral("%1. %2").arg(i + 1).arg(Fixes[i]);
    }
    QString text = lines.join(QStringLiteral("\r\n"));
    while (!text.isEmpty() && (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r')) || text.endsWith(QLatin1Char(' '))))
        text.chop(1);
    return text;
}

// Reads the first Authentication-Results header only. Servers add theirs at the top, so the first
// is the one added last on the way. Without such a header, or with a blank one, the verdict comes
// back with Found not set.
TAuthVerdict ParseAuthResults(const QString &headers) {
    TAuthVerdict v;
    QString text = headers;
    // Unified line ends let the blank line that closes the headers appear as an empty string; the
    // body after it is not searched.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    const QStringList lines = text.split(QLatin1Char('\n'));
    QString value;
    bool found = false;
    for (int i = 0; i < lines.size(); ++i) {
        if (lines[i].isEmpty()) break;
        if (!AsciiLower(lines[i]).startsWith(QLatin1String("authentication-results:"))) continue;
        // 23 is the length of "authentication-results:" with its colon.
        value = lines[i].mid(23);
        for (int j = i + 1; j < lines.size(); ++j) {
            const QString &l = lines[j];
            // A header's value continues on lines that start with a blank or a tab; the first
            // other line ends it.
            if (l.isEmpty() || (l[0] != QLatin1Char(' ') && l[0] != QLatin1Char('\t'))) break;
            value += QLatin1Char(' ') + l.trimmed();
        }
        found = true;
        break;
    }
    if (!found || value.trimmed().isEmpty()) return v;
    v.Found = true;
    const int semi = value.indexOf(QLatin1Char(';'));
    // The receiver's name stands before the first semicolon. "mx.example.net; spf=pass; dkim=fail"
    // gives "mx.example.net", "pass" and "fail", and leaves Dmarc empty.
    v.Receiver = (semi < 0 ? value : value.left(semi)).trimmed();
    auto word = [&](const char *re) {
        // Takes the first match, so of several dkim= results, one for each signature, only the
        // first is reported.
        const auto m = QRegularExpression(QString::fromLatin1(re)).match(value);
        return m.hasMatch() ? AsciiLower(m.captured(1)) : QString();
    };
    v.Spf = word("(?i)\\bspf=([a-z]+)");
    v.Dkim = word("(?i)\\bdkim=([a-z]+)");
    v.Dmarc = word("(?i)\\bdmarc=([a-z]+)");
    return v;
}

} // namespace qvnt
