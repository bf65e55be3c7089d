/*
 * Turns style sheet text into rules, declarations and selectors, and tells whether a selector
 * matches an element of an HTML tree. ParseStyleSheet drops the comments and walks the top level:
 * at-rules and nested blocks stay as raw text, while plain blocks go through SplitCssList,
 * ParseSelector and ParseDeclarations into `rules`. What ParseSelector refuses is kept as text and
 * tried once more with its pseudo-classes taken out, as are the rules inside conditional groups.
 * Matching is a separate step: TSelectorMatcher works from the last compound leftwards and
 * remembers its answers by part and node index. Positions here are offsets into the text without
 * comments, never into the sheet as it came in.
 */
#include "content/Css.h"

#include <QRegularExpression>
#include <algorithm>

namespace qvnt {

namespace {
// Narrower than the trimming elsewhere in this code, which takes off everything up to U+0020.
inline bool IsCssWs(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f'; }
// Letters and digits of any script count. There are no backslash escapes: a name such as "sm\:x"
// ends at the backslash, and ParseSelector then refuses the selector.
inline bool IsIdentChar(QChar c) { return c == u'-' || c == u'_' || c.isLetterOrNumber(); }
} // namespace

QString StripCssComments(const QString &css)
{
    QString out;
    out.reserve(css.size());
    qsizetype i = 0;
    const QStringView v(css);
    while (i < css.size()) {
        const qsizetype c = v.indexOf(u"/*", i);
        if (c < 0) {
            out += v.mid(i);
            break;
        }
        out += v.mid(i, c - i);
        const qsizetype e = v.indexOf(u"*/", c + 2);
        // An unclosed comment runs to the end of the sheet, so nothing after it is kept.
        if (e < 0) break;
        i = e + 2;
    }
    // The marks that once hid a sheet from old browsers become spaces. Left in place, "-->" would
    // become the start of the next selector, which ParseSelector would then refuse.
    out.replace(QStringLiteral("<!--"), QStringLiteral(" "));
    out.replace(QStringLiteral("-->"), QStringLiteral(" "));
    return out;
}

// Splits at `sep` outside quotes, round and square brackets: "a,b(c,d)" at "," gives "a" and
// "b(c,d)". Pieces are neither trimmed nor dropped when empty, and an empty text gives one empty
// piece, so callers trim and skip for themselves.
QStringList SplitCssList(const QString &text, QChar sep)
{
    QStringList out;
    QChar quote;
    int depth = 0;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (!quote.isNull()) {
            // The same kind of quote must close the string: the apostrophe in "it's" within double
            // quotes does not.
            if (c == quote) quote = QChar();
            continue;
        }
        if (c == u'"' || c == u'\'') quote = c;
        else if (c == u'(' || c == u'[') ++depth;
        else if (c == u')' || c == u']') depth = depth > 0 ? depth - 1 : 0;
        else if (c == sep && depth == 0) {
            out << text.mid(start, i - start);
            start = i + 1;
        }
    }
    // What follows the last separator; after an unclosed quote or bracket this is the whole rest.
    out << text.mid(start);
    return out;
}

// Hands `take` the declarations of text[from, to) in source order, with the position in `text`
// just behind the value and before any "!important". For "color: red !important; top:0" it hears
// color = red, important, end 10, and then top = 0, end 28. Working on positions instead of split
// copies is what makes those ends available.
void ForEachDeclaration(const QString &text, qsizetype from, qsizetype to,
                        const std::function<void(TDecl &&, qsizetype valueEnd)> &take)
{
    // The pieces SplitCssList would give at ";", with their positions.
    auto piece = [&](qsizetype b, qsizetype e) {
        const QStringView v = QStringView(text).mid(b, e - b);
        // The first colon parts name from value, so an address with colons of its own stays whole
        // in the value.
        const qsizetype colon = v.indexOf(u':');
        if (colon < 0) return;
        TDecl d;
        d.Prop = AsciiLowered(TrimCtl(v.left(colon).toString()));
        qsizetype vb = b + colon + 1, ve = e;
        while (vb < ve && text[vb].unicode() <= 0x20) ++vb;
        while (ve > vb && text[ve - 1].unicode() <= 0x20) --ve;
        // The last "!" is a flag just when "important" follows it, in any case and with blanks
        // around; otherwise it belongs to the value, as in a quoted text.
        const qsizetype bang = QStringView(text).mid(vb, ve - vb).lastIndexOf(u'!');
        if (bang >= 0 &&
            SameTextAscii(TrimCtl(text.mid(vb + bang + 1, ve - vb - bang - 1)), QStringLiteral("important"))) {
            d.Important = true;
            ve = vb + bang;
            while (ve > vb && text[ve - 1].unicode() <= 0x20) --ve;
        }
        d.Value = text.mid(vb, ve - vb);
        // Pieces without a name or a value, such as "color:" or ": red", are passed over.
        if (!d.Prop.isEmpty() && !d.Value.isEmpty()) take(std::move(d), ve);
    };
    QChar quote;
    int depth = 0;
    qsizetype start = from;
    for (qsizetype i = from; i < to; ++i) {
        const QChar c = text[i];
        if (!quote.isNull()) {
            if (c == quote) quote = QChar();
            continue;
        }
        if (c == u'"' || c == u'\'') quote = c;
        else if (c == u'(' || c == u'[') ++depth;
        else if (c == u')' || c == u']') depth = depth > 0 ? depth - 1 : 0;
        else if (c == u';' && depth == 0) {
            piece(start, i);
            start = i + 1;
        }
    }
    // The last declaration needs no ";" behind it.
    piece(start, to);
}

std::vector<TDecl> ParseDeclarations(const QString &text)
{
    std::vector<TDecl> out;
    // Repeated properties are all kept, in source order, so a caller can let the later one win.
    ForEachDeclaration(text, 0, text.size(), [&out](TDecl &&d, qsizetype) { out.push_back(std::move(d)); });
    return out;
}

QString DeclText(const TDecl &d, bool withImportant)
{
    // The text goes inside a double-quoted attribute, where a browser reads
    // character references: a quote written as one keeps a value that holds
    // both kinds (an SVG in a data: address) whole, and "<" and ">" written
    // as ones keep tools that look for tags from ending the tag early.
    auto attr = [](const QString &t) {
        qsizetype i = 0;
        const qsizetype n = t.size();
        const QChar *d = t.constData();
        while (i < n && d[i] != u'&' && d[i] != u'"' && d[i] != u'<' && d[i] != u'>') ++i;
        // A text with nothing to escape goes back as it is, without being built anew.
        if (i == n) return t;
        QString r = t.left(i);
        r.reserve(n + 16);
        for (; i < n; ++i) {
            switch (d[i].unicode()) {
            // "&" has to be escaped along with the rest: a value that holds the literal text
            // "&quot;" becomes "&amp;quot;" and so reads back unchanged, not as a quote.
            case u'&': r += QLatin1String("&amp;"); break;
            case u'"': r += QLatin1String("&quot;"); break;
            case u'<': r += QLatin1String("&lt;"); break;
            case u'>': r += QLatin1String("&gt;"); break;
            default: r += d[i];
            }
        }
        return r;
    };
    const QString p = attr(d.Prop), v = attr(d.Value);
    QString r;
    // 13 is the 2 characters of ": " and the 11 of " !important".
    r.reserve(p.size() + v.size() + 13);
    r += p;
    r += QLatin1String(": ");
    r += v;
    if (withImportant && d.Important) r += QLatin1String(" !important");
    return r;
}

// Collects one compound at a time in `cur`; Joins[k] says how Parts[k] hangs on Parts[k-1], and
// Joins[0] is cbNone. "table > td.a" gives the parts table and td.a, the joins cbNone and cbChild,
// and the specificity 102. Pseudo-classes, commas and anything else not handled here make it
// return false, and `sel` may then be half filled and must not be used.
bool ParseSelector(const QString &text, TSelector &sel)
{
    sel = TSelector();
    const QString s = TrimCtl(text);
    const qsizetype n = s.size();
    TCompound cur;
    // `content`: the current compound holds something, if only "*". `pending`: white space came
    // since, which may yet turn out to be a descendant combinator.
    bool content = false, pending = false;
    TCombinator join = TCombinator::cbNone;
    int ids = 0, classes = 0, types = 0;
    qsizetype i = 0;

    // Can return an empty text without moving on; the callers take that as a bad selector.
    auto ident = [&](qsizetype &p) {
        const qsizetype b = p;
        while (p < n && IsIdentChar(s[p])) ++p;
        return s.mid(b, p - b);
    };
    auto skipWs = [&](qsizetype &p) {
        while (p < n && IsCssWs(s[p].unicode())) ++p;
    };
    // Stores the compound with the combinator that stands before it, so `join` may be set to the
    // next one only after this call.
    auto close = [&]() {
        sel.Parts.push_back(std::move(cur));
        sel.Joins.push_back(join);
        cur = TCompound();
        content = false;
    };

    while (i < n) {
        const QChar c = s[i];
        if (IsCssWs(c.unicode())) {
            // Just noted, since the blanks in "a > b" mean nothing next to the ">".
            pending = true;
            ++i;
            continue;
        }
        if (c == u'>' || c == u'+' || c == u'~') {
            // Refuses a combinator with no compound before it, as in "> a" or "a > > b".
            if (!content) return false;
            close();
            join = c == u'>' ? TCombinator::cbChild : c == u'+' ? TCombinator::cbAdjacent : TCombinator::cbSibling;
            pending = false;
            ++i;
            continue;
        }
        // White space between two compounds is the descendant combinator. After ">" `content` is
        // still false, so the blank there is ignored.
        if (pending && content) {
            close();
            join = TCombinator::cbDescendant;
        }
        pending = false;
        // Bounds the number of parts, and with it the matcher's tables and the depth of its
        // recursion, which goes one level down for each part.
        if (int(sel.Parts.size()) >= kMaxSelectorParts) return false;
        if (c == u'#') {
            ++i;
            const QString id = ident(i);
            if (id.isEmpty()) return false;
            cur.Id = id;
            ++ids;
            content = true;
        } else if (c == u'*') {
            ++i;
            content = true;
        } else if (c == u'.') {
            ++i;
            const QString cl = ident(i);
            if (cl.isEmpty()) return false;
            cur.Classes << cl;
            ++classes;
            content = true;
        } else if (c == u'[') {
            ++i;
            skipWs(i);
            TAttrTest t;
            // Attribute and tag names are lowered here but compared exactly when matching, so the
            // tree has to hold them in lower case.
            t.Name = AsciiLowered(ident(i));
            if (t.Name.isEmpty()) return false;
            skipWs(i);
            if (i >= n) return false;
            if (s[i] == u']') {
                t.Op = TAttrOp::aoExists;
                ++i;
            } else {
                if (s[i] == u'=') {
                    t.Op = TAttrOp::aoEquals;
                    ++i;
                } else if (i + 1 < n && s[i + 1] == u'=') {
                    switch (s[i].unicode()) {
                    case u'~': t.Op = TAttrOp::aoWord; break;
                    case u'^': t.Op = TAttrOp::aoPrefix; break;
                    case u'$': t.Op = TAttrOp::aoSuffix; break;
                    case u'*': t.Op = TAttrOp::aoContains; break;
                    case u'|': t.Op = TAttrOp::aoDash; break;
                    default: return false;
                    }
                    i += 2;
                } else {
                    return false;
                }
                skipWs(i);
                if (i >= n) return false;
                // A quoted value may be empty or hold anything but its own quote. An unquoted one
                // must be a plain name or number: 600 passes, 50% is refused at the "%".
                if (s[i] == u'"' || s[i] == u'\'') {
                    const qsizetype e = s.indexOf(s[i], i + 1);
                    if (e < 0) return false;
                    t.Value = s.mid(i + 1, e - i - 1);
                    i = e + 1;
                } else {
                    t.Value = ident(i);
                    if (t.Value.isEmpty()) return false;
                }
                skipWs(i);
                // Anything more before the "]", such as the "i" flag of [type="a" i], makes the
                // selector one that cannot be read.
                if (i >= n || s[i] != u']') return false;
                ++i;
            }
            cur.Tests.push_back(std::move(t));
            ++classes;
            content = true;
        } else if (c.isLetter()) {
            // A tag name has to open its compound; "*a" and "[x]a" are refused.
            if (content) return false;
            cur.Tag = AsciiLowered(ident(i));
            ++types;
            content = true;
        } else {
            return false;
        }
    }
    // Catches an empty text and a combinator with nothing after it, as in "a >".
    if (!content) return false;
    close();
    // "#a td.b" gives 10000 + 100 + 1 = 10101. One number orders selectors rightly while each
    // count stays below 100.
    sel.Specificity = 10000 * ids + 100 * classes + types;
    return true;
}

// An element without the attribute fails each operator. Values are compared with their case.
bool MatchAttrCondition(const TAttrTest &t, const THtmlNode &e)
{
    const int idx = e.AttrIndex(t.Name);
    if (idx < 0) return false;
    const QString &v = e.Attrs[size_t(idx)].Value;
    switch (t.Op) {
    case TAttrOp::aoExists: return true;
    case TAttrOp::aoEquals: return v == t.Value;
    case TAttrOp::aoWord: {
        if (t.Value.isEmpty()) return false;
        static const QRegularExpression kWs(QStringLiteral("[ \\t\\n\\r]+"));
        return v.split(kWs, Qt::SkipEmptyParts).contains(t.Value);
    }
    // Every text starts with, ends with and contains the empty one, so an empty test value is
    // ruled out first; CSS lets it match nothing.
    case TAttrOp::aoPrefix: return !t.Value.isEmpty() && v.startsWith(t.Value);
    case TAttrOp::aoSuffix: return !t.Value.isEmpty() && v.endsWith(t.Value);
    case TAttrOp::aoContains: return !t.Value.isEmpty() && v.contains(t.Value);
    // "en" takes "en" and "en-US" but not "english".
    case TAttrOp::aoDash: return v == t.Value || v.startsWith(t.Value + u'-');
    }
    return false;
}

// All conditions must hold; a compound with none, which is what "*" leaves, matches any element.
bool MatchCompound(const TCompound &c, const THtmlNode &e)
{
    if (!c.Tag.isEmpty() && c.Tag != e.Tag) return false;
    if (!c.Id.isEmpty() && c.Id != e.Id) return false;
    for (const QString &cl : c.Classes)
        if (!e.Classes.contains(cl)) return false;
    for (const TAttrTest &t : c.Tests)
        if (!MatchAttrCondition(t, e)) return false;
    return true;
}

// Three tables with a row for each part and a slot for each node: FF for F(), FAbove and FBefore
// for "some ancestor" and "some earlier sibling matches up to this part". The answers hold for one
// selector and one tree, so the tree must not change while a matcher is in use.
TSelectorMatcher::TSelectorMatcher(const TSelector &sel, int nodeCount)
    : FSel(sel), FCount(nodeCount)
{
    // Multiplied as size_t, so that a large tree cannot overflow an int.
    const size_t n = sel.Parts.size() * size_t(nodeCount);
    FF.assign(n, kUnknown);
    FAbove.assign(n, kUnknown);
    FBefore.assign(n, kUnknown);
}

bool TSelectorMatcher::Matches(const THtmlNode &e)
{
    // A node numbered past the tables has no slot and counts as no match. Its ancestors and
    // earlier siblings are not checked, so they must have lower numbers than the count.
    if (FSel.Parts.empty() || e.Index >= FCount) return false;
    return F(int(FSel.Parts.size()) - 1, e);
}

// Whether the parts 0 to `part` match with `part` on e itself. For ".a > p", F(1, e) tests e
// against p and then asks F(0, parent).
bool TSelectorMatcher::F(int part, const THtmlNode &e)
{
    // The reference stays good through the recursion below, because the tables get their size in
    // the constructor and are not resized after it.
    int8_t &m = FF[size_t(part) * size_t(FCount) + size_t(e.Index)];
    if (m != kUnknown) return m == 1;
    bool r = MatchCompound(FSel.Parts[size_t(part)], e);
    if (r && part > 0) {
        switch (FSel.Joins[size_t(part)]) {
        case TCombinator::cbChild: r = e.Parent && F(part - 1, *e.Parent); break;
        case TCombinator::cbAdjacent: r = e.PrevSibling && F(part - 1, *e.PrevSibling); break;
        case TCombinator::cbSibling: r = Before(part - 1, e); break;
        // The descendant combinator; cbNone stands at part 0 alone, which does not get here.
        default: r = Above(part - 1, e); break;
        }
    }
    m = r ? 1 : 0;
    return r;
}

// Above(p, e) = F(p, parent) || Above(p, parent), resolved from the top of the
// unknown stretch down, without recursion along the chain.
bool TSelectorMatcher::Above(int part, const THtmlNode &e)
{
    const size_t base = size_t(part) * size_t(FCount);
    std::vector<const THtmlNode *> chain;
    // Climbs until an ancestor whose answer is known, or past the root. Elements below the same
    // ancestors thus share the work.
    for (const THtmlNode *n = &e; n && FAbove[base + size_t(n->Index)] == kUnknown; n = n->Parent) chain.push_back(n);
    // From the top down, so that a parent's slot is filled before its child reads it. If only the
    // root body matches in body > div > e, the slots become 0 for body, 1 for div and 1 for e,
    // which takes it over from div.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const THtmlNode *p = (*it)->Parent;
        const bool v = p && (F(part, *p) || FAbove[base + size_t(p->Index)] == 1);
        FAbove[base + size_t((*it)->Index)] = v ? 1 : 0;
    }
    return FAbove[base + size_t(e.Index)] == 1;
}

// The same as Above along PrevSibling: the first of the siblings gets 0, and each later one builds
// on the one before it. A long row of siblings is so walked once for each part, not once for each
// element.
bool TSelectorMatcher::Before(int part, const THtmlNode &e)
{
    const size_t base = size_t(part) * size_t(FCount);
    std::vector<const THtmlNode *> chain;
    for (const THtmlNode *n = &e; n && FBefore[base + size_t(n->Index)] == kUnknown; n = n->PrevSibling)
        chain.push_back(n);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const THtmlNode *p = (*it)->PrevSibling;
        const bool v = p && (F(part, *p) || FBefore[base + size_t(p->Index)] == 1);
        FBefore[base + size_t((*it)->Index)] = v ? 1 : 0;
    }
    return FBefore[base + size_t(e.Index)] == 1;
}

bool MatchSelector(const TSelector &sel, const THtmlNode &e)
{
    // Every element the match can look at (ancestors, earlier siblings)
    // comes before e in document order, so e.Index + 1 slots suffice.
    TSelectorMatcher m(sel, e.Index + 1);
    // The tables live for this one call; to test many elements against a selector, keep one
    // TSelectorMatcher instead.
    return m.Matches(e);
}

namespace {

// The first "{" or "}" at or after `from` outside quotes, or -1.
qsizetype NextBrace(const QString &css, qsizetype from)
{
    // Keeps a brace in a string, as in content: "}", from being taken for the end of a block.
    QChar quote;
    for (qsizetype i = from; i < css.size(); ++i) {
        const QChar c = css[i];
        if (!quote.isNull()) {
            if (c == quote || c == u'\n') quote = QChar(); // a string ends at its line's end
        } else if (c == u'"' || c == u'\'') {
            quote = c;
        } else if (c == u'{' || c == u'}') {
            return i;
        }
    }
    return -1;
}

// The "}" that closes the "{" at `open`, or the end of the text.
qsizetype ClosingBrace(const QString &css, qsizetype open)
{
    int depth = 0;
    // Starting afresh behind each brace is right because NextBrace returns braces outside quotes
    // only. For "{a{}b}" the depth runs 1, 2, 1, 0 and the result is 5.
    for (qsizetype i = open; (i = NextBrace(css, i)) >= 0; ++i) {
        if (css[i] == u'{') ++depth;
        else if (--depth == 0) return i;
    }
    // One past the last character, so callers must check before they step over the brace.
    return css.size();
}

// `name` must be in lower case already. The condition itself is not evaluated: true means the
// rules inside may apply at some time. Groups such as @font-face and @keyframes give false, since
// they hold no rules for elements.
bool IsConditionalGroup(const QString &name, QStringView prelude)
{
    if (name == u"supports") return true;
    if (name != u"media") return false;
    // Rules for paper never compete with the screen.
    const QString q = AsciiLowered(prelude.trimmed().toString());
    return !(q.startsWith(u"print") || q.startsWith(u"only print"));
}

void AddCondRule(std::vector<TCondRule> &out, const QString &sel, const std::vector<TCondDecl> &decls)
{
    TCondRule r;
    // Drops selectors that cannot be read even so, such as those for pseudo-elements.
    if (!ParseSelectorWithoutPseudoClasses(sel, r.Sel, r.Specificity)) return;
    r.Decls = decls;
    out.push_back(std::move(r));
}

std::vector<TCondDecl> CondDecls(const QString &css, qsizetype from, qsizetype to, qsizetype base)
{
    std::vector<TCondDecl> out;
    ForEachDeclaration(css, from, to, [&](TDecl &&d, qsizetype end) {
        // out.size() is taken before the push, so the declarations are numbered from 0. The end
        // counts from `base`, the start of the block item's trimmed text, and so points just
        // behind the value in that text.
        out.push_back({std::move(d), int(out.size()), end - base});
    });
    return out;
}

// The rules inside css[from, to) of a conditional group, with positions
// relative to `base`; nested groups are read too, other at-rules skipped.
void CollectCondRules(const QString &css, qsizetype from, qsizetype to, qsizetype base, std::vector<TCondRule> &out)
{
    qsizetype i = from;
    while (i < to) {
        while (i < to && IsCssWs(css[i].unicode())) ++i;
        if (i >= to) break;
        const qsizetype brace = NextBrace(css, i);
        if (brace < 0 || brace >= to) break;
        if (css[brace] == u'}') { // a stray "}" or a statement at-rule before it
            i = brace + 1;
            continue;
        }
        // An unclosed block would reach to the end of the sheet; it is cut off at the end of the
        // group.
        const qsizetype close = std::min(ClosingBrace(css, brace), to);
        if (css[i] == u'@') {
            qsizetype p = i + 1;
            while (p < brace && IsIdentChar(css[p])) ++p;
            const qsizetype semi = QStringView(css).mid(i, brace - i).indexOf(u';');
            if (semi >= 0) { // a statement at-rule: go on after it
                i = i + semi + 1;
                continue;
            }
            // The same `base` goes down through nested groups, so all positions stay relative to
            // the outermost one.
            if (IsConditionalGroup(AsciiLowered(css.mid(i + 1, p - i - 1)), QStringView(css).mid(p, brace - p)))
                CollectCondRules(css, brace + 1, close, base, out);
        } else if (const qsizetype inner = NextBrace(css, brace + 1); inner >= 0 && inner < close && css[inner] == u'{') {
            // nested rules: nothing of it can be read
        } else {
            // Read once and copied for each selector of the list.
            const std::vector<TCondDecl> decls = CondDecls(css, brace + 1, close, base);
            if (!decls.empty())
                for (const QString &sel : SplitCssList(css.mid(i, brace - i), u','))
                    if (!TrimCtl(sel).isEmpty()) AddCondRule(out, TrimCtl(sel), decls);
        }
        i = close + 1;
    }
}

} // namespace

// Takes the pseudo-classes out and parses the rest, so `sel` finds the elements the rule could
// reach in some state, while `specificity` still counts what was taken out. "a:hover" becomes "a"
// with 1 + 100 = 101. `specificity` is set on success only.
bool ParseSelectorWithoutPseudoClasses(const QString &text, TSelector &sel, int &specificity)
{
    // Pseudo-elements that CSS also allows with a single colon. They style a part of an element or
    // a box beside its content, so the rule says nothing about the element itself.
    static const QStringList kLegacyElements = {QStringLiteral("before"), QStringLiteral("after"),
                                                QStringLiteral("first-line"), QStringLiteral("first-letter")};
    QString out;
    int extra = 0;
    const qsizetype n = text.size();
    QChar quote;
    int bracket = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (!quote.isNull()) {
            if (c == quote) quote = QChar();
            out += c;
            continue;
        }
        if (c == u'"' || c == u'\'') quote = c;
        else if (c == u'[') ++bracket;
        else if (c == u']') bracket = std::max(0, bracket - 1);
        // A colon inside square brackets, as in [href^="http:"], is part of an attribute test and
        // is copied.
        if (c != u':' || bracket > 0) {
            out += c;
            continue;
        }
        if (i + 1 < n && text[i + 1] == u':') return false; // a pseudo-element
        qsizetype e = i + 1;
        while (e < n && IsIdentChar(text[e])) ++e;
        const QString name = AsciiLowered(text.mid(i + 1, e - i - 1));
        if (name.isEmpty() || kLegacyElements.contains(name)) return false;
        qsizetype argB = -1, argE = -1;
        if (e < n && text[e] == u'(') {
            int depth = 0;
            argB = e + 1;
            // Starts on the "(" itself, so depth begins at 1 and brackets within, as in
            // :not(:nth-child(2)), are passed over.
            for (; e < n; ++e) {
                if (text[e] == u'(') ++depth;
                else if (text[e] == u')' && --depth == 0) break;
            }
            if (e >= n) return false;
            argE = e++;
        }
        // :where() adds nothing; :is(), :not() and :has() add their
        // argument's (the most specific of a list); every other one a class.
        if (name == u"is" || name == u"not" || name == u"has" || name == u"matches") {
            int best = 0;
            // :not(.a, #b) adds the greater of 100 and 10000. An argument that cannot be read adds
            // nothing.
            for (const QString &arg : SplitCssList(text.mid(argB, argE - argB), u',')) {
                TSelector s;
                int sp = 0;
                if (ParseSelectorWithoutPseudoClasses(TrimCtl(arg), s, sp)) best = std::max(best, sp);
            }
            extra += best;
        } else if (name != u"where") {
            extra += 100;
        }
        // What the pseudo-class stood for alone (":hover", "a :first-child")
        // is any element.
        const QChar prev = out.isEmpty() ? QChar(u' ') : out.back();
        // "ul > :first-child" becomes "ul > *"; without the star ParseSelector would refuse the
        // open combinator. In ":hover:focus" the first one leaves "*", so the second adds no
        // other.
        if (IsCssWs(prev.unicode()) || prev == u'>' || prev == u'+' || prev == u'~') out += u'*';
        // The loop's own ++i then lands on e, the first character after the pseudo-class.
        i = e - 1;
    }
    if (!ParseSelector(out, sel)) return false;
    specificity = sel.Specificity + extra;
    return true;
}

// Returns the sheet's blocks in source order and appends to `rules`. RuleIdx counts from the start
// of that vector and `order` goes on from the caller's value, so several sheets can be read into
// the same ones. `order` rises with each plain block that is kept, and all selectors of a block
// share its number.
std::vector<TBlockItem> ParseStyleSheet(const QString &cssIn, std::vector<TRule> &rules, int &order,
                                        TMailPrepStats &stats)
{
    std::vector<TBlockItem> items;
    const QString css = StripCssComments(cssIn);
    const QStringView v(css);
    const qsizetype n = css.size();
    // Positions of a trimmed piece of css: where its text starts.
    auto trimmedStart = [&](qsizetype b, qsizetype e) {
        while (b < e && css[b].unicode() <= 0x20) ++b;
        return b;
    };
    auto rawItem = [&](qsizetype from, qsizetype to) {
        TBlockItem it;
        it.Raw = TrimCtl(css.mid(from, to - from));
        // Raw items do not advance `order`; they share the number of the next plain block.
        it.Order = order;
        items.push_back(std::move(it));
        // Good only until the next item is pushed.
        return &items.back();
    };
    qsizetype i = 0;
    for (;;) {
        while (i < n && IsCssWs(css[i].unicode())) ++i;
        if (i >= n) break;
        if (css[i] == u'@') {
            qsizetype p = i + 1;
            while (p < n && IsIdentChar(css[p])) ++p;
            const QString name = AsciiLowered(css.mid(i + 1, p - i - 1));
            const qsizetype brace = v.indexOf(u'{', p);
            const qsizetype semi = v.indexOf(u';', p);
            // A ";" before any "{" ends an at-rule without a block. @import is counted and left
            // out, @charset just left out, and others are kept as text.
            if (semi >= 0 && (brace < 0 || semi < brace)) {
                if (name == u"import") ++stats.LinkedSheets;
                else if (name != u"charset") rawItem(i, semi + 1);
                i = semi + 1;
                continue;
            }
            if (brace < 0) break;
            const qsizetype q = ClosingBrace(css, brace);
            TBlockItem *it = rawItem(i, q < n ? q + 1 : n);
            if (IsConditionalGroup(name, v.mid(p, brace - p)))
                CollectCondRules(css, brace + 1, q, trimmedStart(i, q), it->Cond);
            i = q < n ? q + 1 : n;
            continue;
        }
        const qsizetype brace = v.indexOf(u'{', i);
        // Text with no block after it can hold no rule and is dropped.
        if (brace < 0) break;
        const qsizetype next = NextBrace(css, brace + 1);
        if (next >= 0 && css[next] == u'{') {
            // Nested rules: kept exactly as written, nothing of them inlined.
            const qsizetype q = ClosingBrace(css, brace);
            rawItem(i, q < n ? q + 1 : n);
            i = q < n ? q + 1 : n;
            continue;
        }
        const QString sels = TrimCtl(css.mid(i, brace - i));
        const qsizetype close = next;
        // An unclosed last block reaches to the end of the sheet, and its declarations still
        // count.
        const qsizetype bodyEnd = close < 0 ? n : close;
        const QString body = css.mid(brace + 1, bodyEnd - brace - 1);
        // Has to come before the `continue` below, or a block without declarations would be read
        // again without end.
        i = close < 0 ? n : close + 1;
        std::vector<TDecl> decls = ParseDeclarations(body);
        if (sels.isEmpty() || decls.empty()) continue;
        TBlockItem it;
        it.Body = TrimCtl(body);
        it.Order = order;
        // Selectors are sorted one by one: "a, a:hover" puts a rule for "a" into `rules`, while
        // "a:hover" goes to KeepSels and, with specificity 101, to Cond.
        for (const QString &piece : SplitCssList(sels, u',')) {
            const QString st = TrimCtl(piece);
            if (st.isEmpty()) continue;
            TRule r;
            if (ParseSelector(st, r.Sel)) {
                r.SelText = st;
                r.Decls = decls;
                r.Order = order;
                // The index this rule gets from the push_back that follows.
                it.RuleIdx.push_back(int(rules.size()));
                rules.push_back(std::move(r));
            } else {
                it.KeepSels << st;
                // The base is the trimmed start of the body, so these positions count within
                // it.Body, not within Raw as for at-rules.
                AddCondRule(it.Cond, st, CondDecls(css, brace + 1, bodyEnd, trimmedStart(brace + 1, bodyEnd)));
            }
        }
        ++order;
        items.push_back(std::move(it));
    }
    return items;
}

} // namespace qvnt
