/*
 * Tests a message against the table from BuildMailRules and turns the rules that hold into
 * findings. CheckMailPrograms splits the list fields of each rule once, parses the prepared
 * message into a tree and passes every body element with its inline declarations to
 * RuleMatchesElement. Rules about style sheets are tested apart, on text cut from the original
 * HTML. Hits are counted per rule id, so several table entries with one id give a single finding.
 * The remaining functions word, test and filter the findings.
 */
#include "content/MailCheck.h"

#include "content/Css.h"
#include "content/HtmlForMail.h"
#include "content/HtmlTree.h"
#include "store/Lang.h"

#include <QHash>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <optional>

namespace qvnt {

namespace {

// Items come out trimmed and in lower case, which the matching functions rely on: they lower the
// message text but not the rule words.
QStringList SplitRuleList(const QString &s)
{
    QStringList out;
    for (const QString &p : s.split(u','))
        if (const QString t = AsciiLowered(TrimCtl(p)); !t.isEmpty()) out << t;
    return out;
}

QStringList ValueWords(const QString &value)
{
    QStringList out;
    const QString v = AsciiLowered(value);
    qsizetype start = -1;
    // Runs one step past the end with c set to 0, which closes a word that reaches the end of the
    // value. "1px solid RED" gives "1px", "solid" and "red".
    for (qsizetype i = 0; i <= v.size(); ++i) {
        const char16_t c = i < v.size() ? v[i].unicode() : 0;
        const bool word = c == u'#' || c == u'%' || c == u'-' || c == u'.' || c == u'_' || (c >= u'0' && c <= u'9') ||
                          (c >= u'a' && c <= u'z');
        if (word && start < 0) start = i;
        else if (!word && start >= 0) {
            out << v.mid(start, i - start);
            start = -1;
        }
    }
    return out;
}

bool ValueHasWord(const QString &value, const QStringList &words)
{
    const QString lower = AsciiLowered(value);
    QStringList vw;
    bool split = false;
    for (const QString &w : words) {
        // ValueWords drops brackets, so a word like "url(" is looked for as plain text. Other
        // words must match whole: "flex" is not found in "inline-flex", because the hyphen belongs
        // to the word.
        if (w.endsWith(u'(')) {
            if (lower.contains(w)) return true;
        } else {
            if (!split) {
                vw = ValueWords(value);
                split = true;
            }
            if (vw.contains(w)) return true;
        }
    }
    return false;
}

bool ValueContainsAny(const QString &text, const QStringList &words)
{
    const QString lower = AsciiLowered(text);
    for (const QString &w : words)
        if (lower.contains(w)) return true;
    return false;
}

// Reads a plain number or a px length: "600" and "600px" both give 600. Text such as "50%", "2em"
// or "auto" gives nothing, which callers take to mean that no fixed size is set.
std::optional<double> ParsePx(const QString &text)
{
    QString t = AsciiLowered(TrimCtl(text));
    if (t.endsWith(QStringLiteral("px"))) t = TrimCtl(t.chopped(2));
    if (t.isEmpty()) return std::nullopt;
    bool ok = false;
    const double v = QLocale::c().toDouble(t, &ok);
    if (!ok) return std::nullopt;
    return v;
}

// The last declaration of a property wins. The pointer refers into decls and is valid only as long
// as that vector is unchanged; null means the property is absent.
const QString *LastDeclValue(const std::vector<TDecl> &decls, const QString &prop)
{
    const QString *v = nullptr;
    for (const TDecl &d : decls)
        if (d.Prop == prop) v = &d.Value;
    return v;
}

std::optional<double> LastPx(const std::vector<TDecl> &decls, const QString &prop)
{
    // The last declaration is picked before it is parsed, so "width:600px;width:100%" gives
    // nothing and does not fall back to 600.
    const QString *v = LastDeclValue(decls, prop);
    return v ? ParsePx(*v) : std::nullopt;
}

std::vector<TDecl> InlineDecls(const THtmlNode &n)
{
    return ParseDeclarations(DecodeStyleAttribute(n.AttrValue(QStringLiteral("style"))));
}

bool IsRealColour(const QString &v)
{
    const QString t = AsciiLowered(TrimCtl(v));
    return !t.isEmpty() && t != u"transparent" && t != u"none" && t != u"inherit" && t != u"initial" && t != u"unset";
}

bool IsWhite(const QString &v)
{
    const QString t = AsciiLowered(TrimCtl(v));
    return t == u"white" || t == u"#fff" || t == u"#ffffff" || t == u"rgb(255,255,255)" || t == u"rgb(255, 255, 255)";
}

// Background-color comes first, then the background shorthand, then the bgcolor attribute; a value
// that is no real colour falls through to the next. A shorthand with a picture is passed over. The
// shorthand is returned whole, not cut down to its colour.
QString BackgroundColour(const THtmlNode &n, const std::vector<TDecl> &decls)
{
    QString c = TrimCtl(n.AttrValue(QStringLiteral("bgcolor")));
    if (const QString *v = LastDeclValue(decls, QStringLiteral("background-color")); v && IsRealColour(*v)) c = *v;
    else if (const QString *b = LastDeclValue(decls, QStringLiteral("background"));
             b && IsRealColour(*b) && !AsciiLowered(*b).contains(QStringLiteral("url(")))
        c = *b;
    return c;
}

bool HasPadding(const std::vector<TDecl> &decls)
{
    for (const TDecl &d : decls) {
        if (!d.Prop.startsWith(QStringLiteral("padding"))) continue;
        for (const QString &w : ValueWords(d.Value)) {
            const auto px = ParsePx(w);
            // "0 12px" counts because of its second word, while "0 0" does not. A size that is not
            // in pixels, such as "1em", cannot be read as 0 and counts as padding.
            if (!px || *px != 0) return true;
        }
    }
    return false;
}

// Collects the contents of style elements and the link tags themselves, so that a font sheet that
// is only linked is found by its address. The result is in lower case, like the rule words.
QString SheetText(const QString &html)
{
    static const QRegularExpression kStyle(QStringLiteral("<style\\b[^>]*>(.*?)</style\\s*>"),
                                           QRegularExpression::CaseInsensitiveOption |
                                               QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression kLink(QStringLiteral("<link\\b[^>]*>"), QRegularExpression::CaseInsensitiveOption);
    QString out;
    for (auto it = kStyle.globalMatch(html); it.hasNext();) out += u' ' + it.next().captured(1);
    for (auto it = kLink.globalMatch(html); it.hasNext();) out += u' ' + it.next().captured(0);
    return AsciiLowered(out);
}

const QSet<QString> &WindowsFonts()
{
    static const QSet<QString> s = {
        "arial", "arial black", "calibri", "cambria", "candara", "comic sans ms", "consolas", "constantia",
        "corbel", "courier", "courier new", "franklin gothic medium", "georgia", "helvetica", "impact",
        "lucida console", "lucida sans unicode", "palatino linotype", "segoe ui", "tahoma", "times",
        "times new roman", "trebuchet ms", "verdana", "microsoft sans serif", "sylfaen"};
    return s;
}

// Holds the tests that the table fields cannot express, chosen by rule id. An id without a branch
// here gives false, so a new mmCustom entry in the table needs its own branch.
bool CustomRuleCheck(const QString &id, const THtmlNode &n, const std::vector<TDecl> &decls)
{
    const QString width = n.AttrValue(QStringLiteral("width"));
    // "max-width:600px;width:100%" holds, because 100% is no pixel size; a width attribute of 600
    // is enough to stop it.
    if (id == u"max-width")
        return LastDeclValue(decls, QStringLiteral("max-width")) && !ParsePx(width) &&
               !LastPx(decls, QStringLiteral("width"));
    // Any width attribute will do here, even a percentage, but a width in the style must be in
    // pixels.
    if (id == u"img-width") return TrimCtl(width).isEmpty() && !LastPx(decls, QStringLiteral("width"));
    if (id == u"font-fallback") {
        const QString *v = LastDeclValue(decls, QStringLiteral("font-family"));
        if (!v) return false;
        QString s = *v;
        // Quotes can still stand in the value as entities; they go first so that the loops below
        // see the bare name.
        s.remove(QStringLiteral("&quot;")).remove(QStringLiteral("&#39;"));
        QString first = AsciiLowered(TrimCtl(s.section(u',', 0, 0)));
        qsizetype b = 0, e = first.size();
        auto strip = [](QChar c) { return c == u'"' || c == u'\'' || c == u' '; };
        while (b < e && strip(first[b])) ++b;
        while (e > b && strip(first[e - 1])) --e;
        first = first.mid(b, e - b);
        static const QSet<QString> generic = {"serif", "sans-serif", "monospace", "cursive", "fantasy", "system-ui"};
        // Only the first name counts: "'Open Sans', Arial" holds, "Arial, 'Open Sans'" does not.
        return !first.isEmpty() && !generic.contains(first) && !WindowsFonts().contains(first);
    }
    if (id == u"link-button") {
        if (!HasPadding(decls) || !IsRealColour(BackgroundColour(n, decls))) return false;
        // A coloured cell within three levels up means the link already sits
        // in a table button.
        int level = 0;
        for (const THtmlNode *a = n.Parent; a && level < 3; a = a->Parent, ++level)
            if ((a->Tag == u"td" || a->Tag == u"th") && IsRealColour(BackgroundColour(*a, InlineDecls(*a))))
                return false;
        return true;
    }
    if (id == u"body-background") {
        const QString c = BackgroundColour(n, decls);
        if (!IsRealColour(c) || IsWhite(c)) return false;
        // Looks at direct children only. One with a colour of its own is taken as the wrapper that
        // carries the background.
        for (const THtmlNode *ch = n.LastChild; ch; ch = ch->PrevSibling)
            if (IsRealColour(BackgroundColour(*ch, InlineDecls(*ch)))) return false;
        return true;
    }
    if (id == u"too-wide") {
        // Exactly 700 is still accepted, and percentages give no value and are passed over.
        for (const auto &px : {ParsePx(width), LastPx(decls, QStringLiteral("width")),
                               LastPx(decls, QStringLiteral("min-width"))})
            if (px && *px > 700) return true;
        return false;
    }
    return false;
}

// Rule points into the rules vector of CheckMailPrograms, which must not grow or go away while
// prepared rules are in use.
struct TPreparedRule {
    const TMailRule *Rule;
    QStringList Props, Words, Tags;
};

bool RuleMatchesElement(const TPreparedRule &pr, const THtmlNode &n, const std::vector<TDecl> &decls)
{
    const TMailRule &r = *pr.Rule;
    // An empty tag list puts no limit on the element.
    if (!pr.Tags.isEmpty() && !pr.Tags.contains(n.Tag)) return false;
    switch (r.Match) {
    case TMailMatch::mmCss:
        for (const TDecl &d : decls)
            if (pr.Props.contains(d.Prop) && ValueHasWord(d.Value, pr.Words)) return true;
        return false;
    case TMailMatch::mmCssAny:
        // Here the words are exceptions, compared with the whole value: with "none" listed,
        // "float:left" holds and "float:none" does not.
        for (const TDecl &d : decls)
            if (pr.Props.contains(d.Prop) && !TrimCtl(d.Value).isEmpty() && !pr.Words.contains(AsciiLowered(TrimCtl(d.Value))))
                return true;
        return false;
    case TMailMatch::mmValue:
        for (const TDecl &d : decls)
            if (ValueContainsAny(d.Value, pr.Words)) return true;
        return false;
    // The tag test above has already decided this kind of rule.
    case TMailMatch::mmTag: return true;
    case TMailMatch::mmAttr:
        // Without words, any value that is not blank is enough.
        for (const THtmlAttr &a : n.Attrs)
            if (pr.Props.contains(a.Name) && !TrimCtl(a.Value).isEmpty() &&
                (pr.Words.isEmpty() || ValueContainsAny(a.Value, pr.Words)))
                return true;
        return false;
    case TMailMatch::mmSheet: return false;
    case TMailMatch::mmCustom: return CustomRuleCheck(r.Id, n, decls);
    }
    return false;
}

} // namespace

bool HasOutlookCode(const QString &html)
{
    static const QRegularExpression kMso(QStringLiteral("<!--\\[if[^\\]]*mso|<v:[a-z]"),
                                         QRegularExpression::CaseInsensitiveOption);
    return kMso.match(html).hasMatch();
}

std::vector<TMailFinding> CheckMailPrograms(const QString &html)
{
    std::vector<TMailFinding> out;
    if (TrimCtl(html).isEmpty()) return out;
    const std::vector<TMailRule> rules = BuildMailRules();
    // Needed because ids repeat; the first entry supplies the problem text, fix and impact of the
    // finding, even if a later entry was the one that matched.
    QHash<QString, int> firstOf; // id -> index of its first entry
    for (int i = 0; i < int(rules.size()); ++i)
        if (!firstOf.contains(rules[size_t(i)].Id)) firstOf.insert(rules[size_t(i)].Id, i);
    // Messages with their own Outlook code are spared the rules marked UnlessMso.
    const bool skipMso = HasOutlookCode(html);
    std::vector<TPreparedRule> active;
    for (const TMailRule &r : rules)
        if (!(skipMso && r.UnlessMso))
            active.push_back({&r, SplitRuleList(r.Props), SplitRuleList(r.Words), SplitRuleList(r.Tags)});

    THtmlTree tree(PrepareHtmlForMail(html));
    tree.Parse();
    QHash<QString, int> counts;
    for (const auto &np : tree.Nodes) {
        const THtmlNode &n = *np;
        const QString &t = n.Tag;
        if (n.InHead || t == u"html" || t == u"head" || t == u"style" || t == u"script" || t == u"title" ||
            t == u"meta" || t == u"link")
            continue;
        const std::vector<TDecl> decls = InlineDecls(n);
        // Counts an element once per id: a cell with both a background attribute and a background
        // picture in its style adds 1, not 2.
        QSet<QString> seen;
        for (const TPreparedRule &pr : active) {
            if (pr.Rule->Match == TMailMatch::mmSheet || seen.contains(pr.Rule->Id)) continue;
            if (RuleMatchesElement(pr, n, decls)) {
                seen.insert(pr.Rule->Id);
                ++counts[pr.Rule->Id];
            }
        }
    }
    const QString sheet = SheetText(html);
    // A sheet rule adds its single count only if no element has already raised the same id.
    for (const TPreparedRule &pr : active)
        if (pr.Rule->Match == TMailMatch::mmSheet && !counts.contains(pr.Rule->Id) && ValueContainsAny(sheet, pr.Words))
            counts[pr.Rule->Id] = 1;
    // One pass per impact puts the breaking findings first and keeps table order within each
    // group.
    for (TMailImpact pass : {TMailImpact::miBreaks, TMailImpact::miLooksDifferent})
        for (int i = 0; i < int(rules.size()); ++i) {
            const TMailRule &r = rules[size_t(i)];
            if (firstOf.value(r.Id) == i && r.Impact == pass && counts.contains(r.Id)) out.push_back({r, counts.value(r.Id)});
        }
    return out;
}

QString MailFindingText(const TMailFinding &f)
{
    const QString programs = MailProgramsText(f.Rule.Programs);
    // The count is filled in after the other two, so a problem text must not contain a place
    // marker of its own.
    QString s = IsSingularCount(f.Count)
                    ? Tr("MailCheck.SFinding1", "%1: %2.").arg(programs, f.Rule.Problem)
                    : Tr("MailCheck.SFindingN", "%1: %2 (%3 places).").arg(programs, f.Rule.Problem).arg(f.Count);
    // Capitalises a plain a to z by its code: "m" is 109 and becomes 77, "M". Other first
    // characters stay as they are.
    if (!s.isEmpty() && s[0] >= u'a' && s[0] <= u'z') s[0] = QChar(char16_t(s[0].unicode() - 32));
    return s;
}

bool AnyFindingBreaks(const std::vector<TMailFinding> &findings)
{
    for (const TMailFinding &f : findings)
        if (f.Rule.Impact == TMailImpact::miBreaks) return true;
    return false;
}

// Keeps the order of the findings. A rule with an empty Fix has no repair to offer and is left
// out.
std::vector<TMailFinding> RepairableFindings(const std::vector<TMailFinding> &findings)
{
    std::vector<TMailFinding> out;
    for (const TMailFinding &f : findings)
        if (!f.Rule.Fix.isEmpty()) out.push_back(f);
    return out;
}

} // namespace qvnt
