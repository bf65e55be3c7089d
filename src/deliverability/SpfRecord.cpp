#include "deliverability/SpfRecord.h"

#include "platform/Ascii.h"

#include <QStringList>

namespace qvnt {

namespace {

bool IsAlpha(QChar c) { return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')); }
bool IsDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }
bool IsAlnum(QChar c) { return IsAlpha(c) || IsDigit(c); }
bool IsHex(QChar c) { return IsDigit(c) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) || (c >= QLatin1Char('A') && c <= QLatin1Char('F')); }

// Where a macro may stand: c, r and t expand only in explanation texts, so
// a mechanism or redirect= that uses them is an error; exp= and unknown
// modifiers take every letter the grammar lists.
enum class TMacroUse { muQuery, muAny };

struct TMacroToken {
    bool Macro = false;
    QString Text;
};

// Splits a macro-string into literals and macro-expands; false for a "%"
// that starts none ("%{z}", "%(d)", a lone "%", "%{d0}").
bool SplitMacroString(const QString &s, TMacroUse use, QList<TMacroToken> &tokens) {
    tokens.clear();
    auto literal = [&](QChar c) {
        if (tokens.isEmpty() || tokens.last().Macro) tokens.append({false, QString()});
        tokens.last().Text += c;
    };
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        if (c != QLatin1Char('%')) {
            literal(c);
            continue;
        }
        if (i + 1 >= s.size()) return false;
        const QChar n = s[i + 1];
        if (n == QLatin1Char('%') || n == QLatin1Char('_') || n == QLatin1Char('-')) {
            tokens.append({true, s.mid(i, 2)});
            ++i;
            continue;
        }
        if (n != QLatin1Char('{')) return false;
        qsizetype j = i + 2;
        if (j >= s.size()) return false;
        const char16_t letter = AsciiLowerChar(s[j].unicode());
        static const QString kQueryLetters = QStringLiteral("slodiphv");
        static const QString kExpLetters = QStringLiteral("crt");
        const bool known = kQueryLetters.contains(QChar(letter)) || kExpLetters.contains(QChar(letter));
        if (!known || (use == TMacroUse::muQuery && kExpLetters.contains(QChar(letter)))) return false;
        ++j;
        // The number of parts to keep must not be zero when it is given.
        const qsizetype digits = j;
        bool nonZero = false;
        while (j < s.size() && IsDigit(s[j])) {
            if (s[j] != QLatin1Char('0')) nonZero = true;
            ++j;
        }
        if (j > digits && !nonZero) return false;
        if (j < s.size() && (s[j] == QLatin1Char('r') || s[j] == QLatin1Char('R'))) ++j;
        static const QString kDelimiters = QStringLiteral(".-+,/_=");
        while (j < s.size() && kDelimiters.contains(s[j])) ++j;
        if (j >= s.size() || s[j] != QLatin1Char('}')) return false;
        tokens.append({true, s.mid(i, j - i + 1)});
        i = j;
    }
    return true;
}

// toplabel: letters, digits and hyphens with at least one letter, or a
// hyphenated name that starts and ends with a letter or digit. A top label
// of digits alone would make the name an address.
bool IsTopLabel(const QString &l) {
    if (l.isEmpty()) return false;
    bool letter = false, hyphen = false;
    for (QChar c : l) {
        if (c == QLatin1Char('-')) hyphen = true;
        else if (IsAlpha(c)) letter = true;
        else if (!IsDigit(c)) return false;
    }
    if (hyphen) return IsAlnum(l.front()) && IsAlnum(l.back());
    return letter;
}

// domain-spec = macro-string domain-end, where domain-end is "." toplabel
// with an optional final "." or a macro-expand. Empty labels in the written
// part ("a..example", ".example") are refused too: no receiver can look
// such a name up, and many answer them with an error.
TSpfFault DomainSpecFault(const QString &spec, TMacroUse use) {
    if (spec.isEmpty()) return TSpfFault::sfDomain;
    QList<TMacroToken> tokens;
    if (!SplitMacroString(spec, use, tokens)) return TSpfFault::sfMacro;
    for (int i = 0; i < tokens.size(); ++i) {
        const TMacroToken &t = tokens[i];
        if (t.Macro) continue;
        if (t.Text.contains(QLatin1String(".."))) return TSpfFault::sfDomain;
        if (i == 0 && t.Text.startsWith(QLatin1Char('.'))) return TSpfFault::sfDomain;
    }
    const TMacroToken &last = tokens.last();
    if (last.Macro) return TSpfFault::sfNone;
    QString tail = last.Text;
    if (tail.endsWith(QLatin1Char('.'))) tail.chop(1);
    const qsizetype dot = tail.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) return TSpfFault::sfDomain;
    return IsTopLabel(tail.mid(dot + 1)) ? TSpfFault::sfNone : TSpfFault::sfDomain;
}

// A prefix length: "0", or a number without a leading zero up to `max`.
bool IsCidrNumber(const QString &n, int max) {
    if (n.isEmpty() || n.size() > 3) return false;
    for (QChar c : n)
        if (!IsDigit(c)) return false;
    if (n.size() > 1 && n.front() == QLatin1Char('0')) return false;
    return n.toInt() <= max;
}

// dual-cidr-length = [ "/" ip4-length ] [ "//" ip6-length ], possibly empty.
bool IsDualCidr(const QString &text) {
    if (text.isEmpty()) return true;
    if (!text.startsWith(QLatin1Char('/'))) return false;
    const qsizetype dbl = text.indexOf(QLatin1String("//"));
    const QString v4 = dbl < 0 ? text.mid(1) : text.mid(1, dbl - 1);
    const QString v6 = dbl < 0 ? QString() : text.mid(dbl + 2);
    if (dbl != 0 && !IsCidrNumber(v4, 32)) return false;
    return dbl < 0 || IsCidrNumber(v6, 128);
}

// Four numbers 0-255 without leading zeros.
bool IsIp4(const QString &s) {
    const QStringList parts = s.split(QLatin1Char('.'));
    if (parts.size() != 4) return false;
    for (const QString &p : parts)
        if (!IsCidrNumber(p, 255)) return false;
    return true;
}

// The text forms of an IPv6 address: eight groups of one to four hex
// digits, "::" once for a run of zero groups, a dotted quad for the last 32
// bits.
bool IsIp6(const QString &s) {
    if (s.isEmpty()) return false;
    const qsizetype gap = s.indexOf(QLatin1String("::"));
    if (gap >= 0 && s.indexOf(QLatin1String("::"), gap + 1) >= 0) return false;
    auto groups = [](const QString &part, bool quadAllowed, int &count) {
        count = 0;
        if (part.isEmpty()) return true;
        const QStringList gs = part.split(QLatin1Char(':'));
        for (int i = 0; i < gs.size(); ++i) {
            const QString &g = gs[i];
            if (quadAllowed && i == gs.size() - 1 && g.contains(QLatin1Char('.'))) {
                if (!IsIp4(g)) return false;
                count += 2;
                continue;
            }
            if (g.isEmpty() || g.size() > 4) return false;
            for (QChar c : g)
                if (!IsHex(c)) return false;
            ++count;
        }
        return true;
    };
    int head = 0, tail = 0;
    if (gap < 0) return groups(s, true, head) && head == 8;
    const QString after = s.mid(gap + 2);
    if (!groups(s.left(gap), false, head) || !groups(after, true, tail)) return false;
    return head + tail <= 7;
}

bool IsModifierName(const QString &name) {
    if (name.isEmpty() || !IsAlpha(name.front())) return false;
    for (QChar c : name)
        if (!IsAlnum(c) && c != QLatin1Char('-') && c != QLatin1Char('_') && c != QLatin1Char('.')) return false;
    return true;
}

// a and mx: [":" domain-spec] [dual-cidr-length]. The grammar lets a
// domain-spec hold a "/", so every "/" outside a macro is tried as the
// start of the lengths before the record is called broken.
TSpfFault AddressMechanismFault(const QString &arg) {
    if (!arg.startsWith(QLatin1Char(':'))) return IsDualCidr(arg) ? TSpfFault::sfNone : TSpfFault::sfDualCidr;
    const QString body = arg.mid(1);
    if (DomainSpecFault(body, TMacroUse::muQuery) == TSpfFault::sfNone) return TSpfFault::sfNone;
    qsizetype firstSlash = -1;
    bool inMacro = false;
    for (qsizetype i = 0; i < body.size(); ++i) {
        const QChar c = body[i];
        if (c == QLatin1Char('{') && i > 0 && body[i - 1] == QLatin1Char('%')) inMacro = true;
        else if (c == QLatin1Char('}')) inMacro = false;
        else if (c == QLatin1Char('/') && !inMacro) {
            if (firstSlash < 0) firstSlash = i;
            if (IsDualCidr(body.mid(i)) && DomainSpecFault(body.left(i), TMacroUse::muQuery) == TSpfFault::sfNone)
                return TSpfFault::sfNone;
        }
    }
    if (firstSlash < 0) return DomainSpecFault(body, TMacroUse::muQuery);
    const TSpfFault domain = DomainSpecFault(body.left(firstSlash), TMacroUse::muQuery);
    return domain != TSpfFault::sfNone ? domain : TSpfFault::sfDualCidr;
}

// ip4 and ip6: ":" address ["/" length].
TSpfFault NetworkFault(const QString &arg, bool six) {
    const TSpfFault bad = six ? TSpfFault::sfIp6 : TSpfFault::sfIp4;
    if (!arg.startsWith(QLatin1Char(':'))) return bad;
    const qsizetype slash = arg.indexOf(QLatin1Char('/'));
    const QString address = slash < 0 ? arg.mid(1) : arg.mid(1, slash - 1);
    if (!(six ? IsIp6(address) : IsIp4(address))) return bad;
    if (slash < 0) return TSpfFault::sfNone;
    return IsCidrNumber(arg.mid(slash + 1), six ? 128 : 32) ? TSpfFault::sfNone
                                                             : (six ? TSpfFault::sfCidr6 : TSpfFault::sfCidr4);
}

} // namespace

TSpfCheck CheckSpfRecord(const QString &record) {
    TSpfCheck check;
    const QStringList terms = record.mid(6).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    bool seenRedirect = false, seenExp = false, seenAll = false;
    int lookups = 0;
    auto fail = [&](TSpfFault fault, const QString &term) {
        check.Fault = fault;
        check.Term = term;
        return check;
    };
    for (const QString &term : terms) {
        for (QChar c : term)
            if (c.unicode() < 0x21 || c.unicode() > 0x7E) return fail(TSpfFault::sfCharacter, term);
        const bool qualified = QStringLiteral("+-~?").contains(term.front());
        const QString rest = qualified ? term.mid(1) : term;
        qsizetype nameEnd = 0;
        while (nameEnd < rest.size() && rest[nameEnd] != QLatin1Char(':') && rest[nameEnd] != QLatin1Char('/') &&
               rest[nameEnd] != QLatin1Char('='))
            ++nameEnd;
        const QString name = AsciiLower(rest.left(nameEnd));
        const QString arg = rest.mid(nameEnd);
        TSpfFault fault = TSpfFault::sfNone;
        if (arg.startsWith(QLatin1Char('='))) {
            if (qualified) return fail(TSpfFault::sfQualifiedModifier, term);
            if (!IsModifierName(name)) return fail(TSpfFault::sfModifierName, term);
            const QString value = arg.mid(1);
            if (name == QLatin1String("redirect") || name == QLatin1String("exp")) {
                bool &seen = name == QLatin1String("redirect") ? seenRedirect : seenExp;
                if (seen) return fail(TSpfFault::sfRepeated, term);
                seen = true;
                fault = DomainSpecFault(value, name == QLatin1String("exp") ? TMacroUse::muAny : TMacroUse::muQuery);
            } else {
                QList<TMacroToken> tokens;
                if (!SplitMacroString(value, TMacroUse::muAny, tokens)) fault = TSpfFault::sfMacro;
            }
        } else if (name == QLatin1String("all")) {
            if (!arg.isEmpty()) fault = TSpfFault::sfAll;
            seenAll = true;
        } else if (name == QLatin1String("include") || name == QLatin1String("exists")) {
            fault = arg.startsWith(QLatin1Char(':')) ? DomainSpecFault(arg.mid(1), TMacroUse::muQuery) : TSpfFault::sfDomain;
            if (!seenAll) ++lookups;
        } else if (name == QLatin1String("a") || name == QLatin1String("mx")) {
            fault = AddressMechanismFault(arg);
            if (!seenAll) ++lookups;
        } else if (name == QLatin1String("ptr")) {
            if (arg.startsWith(QLatin1Char(':'))) fault = DomainSpecFault(arg.mid(1), TMacroUse::muQuery);
            else if (!arg.isEmpty()) fault = TSpfFault::sfPtr;
            if (!seenAll) ++lookups;
        } else if (name == QLatin1String("ip4") || name == QLatin1String("ip6")) {
            fault = NetworkFault(arg, name == QLatin1String("ip6"));
        } else {
            fault = TSpfFault::sfUnknownTerm;
        }
        if (fault != TSpfFault::sfNone) return fail(fault, term);
    }
    // Mechanisms after "all" are never reached, and with an "all" anywhere
    // the redirect is never followed.
    if (seenRedirect && !seenAll) ++lookups;
    check.Lookups = lookups;
    if (lookups > 10) check.Fault = TSpfFault::sfLookups;
    return check;
}

} // namespace qvnt
