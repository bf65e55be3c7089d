#include "content/HtmlForMail.h"

#include "content/Css.h"
#include "content/HtmlTree.h"
#include "store/Lang.h"

#include <QHash>
#include <QRegularExpression>
#include <algorithm>
#include <climits>
#include <map>
#include <unordered_map>

namespace qvnt {

QString CountText(long long count, const QString &singular, const QString &plural)
{
    return IsSingularCount(count) ? singular : QString(plural).arg(count);
}

namespace {

struct TEdit {
    int StartPos = 0, EndPos = 0; // 1-based, EndPos exclusive
    QString Text;
};

// Where a declaration stands in the cascade: importance first, then the
// element's own style over the sheets, then specificity, then source order.
struct TRank {
    bool Important = false;
    bool Inline = false;
    int Specificity = 0;
    qint64 Seq = 0;
    bool operator>(const TRank &o) const
    {
        if (Important != o.Important) return Important;
        if (Inline != o.Inline) return Inline;
        if (Specificity != o.Specificity) return Specificity > o.Specificity;
        return Seq > o.Seq;
    }
};

// Source order over every style element: rule blocks by their number, an
// at-rule just before the rule block that follows it, declarations in a block
// by their place.
qint64 SheetSeq(int order, bool ruleBlock, int index)
{
    return ((qint64(order) * 2 + (ruleBlock ? 1 : 0)) << 32) | qint64(unsigned(index));
}

// The longhands each property sets, as numbers. A property the table does
// not know sets only itself. Listing too much is harmless (a declaration is
// written that could have been left out); too little would drop one that
// still sets something. Prefixed aliases stay apart on purpose: mail
// programs that know only one of the two spellings need both written.
class TLonghands {
public:
    size_t Size() const { return FOf.size(); }
    // The reference stays valid while the table lives (node-based map).
    const std::vector<int> &Of(const QString &prop)
    {
        auto it = FOf.find(prop);
        if (it != FOf.end()) return it->second;
        std::vector<int> atoms;
        Expand(prop, atoms);
        std::sort(atoms.begin(), atoms.end());
        atoms.erase(std::unique(atoms.begin(), atoms.end()), atoms.end());
        return FOf.emplace(prop, std::move(atoms)).first->second;
    }

private:
    static const QHash<QString, QStringList> &Table()
    {
        static const QHash<QString, QStringList> t = [] {
            QHash<QString, QStringList> h;
            auto add = [&h](const QString &p, const QString &parts) { h.insert(p, parts.split(u' ')); };
            const char *sides[] = {"top", "right", "bottom", "left"};
            for (const char *box : {"margin", "padding"})
                add(box, QStringLiteral("%1-top %1-right %1-bottom %1-left").arg(QLatin1String(box)));
            for (const char *side : sides)
                add(QStringLiteral("border-%1").arg(QLatin1String(side)),
                    QStringLiteral("border-%1-width border-%1-style border-%1-color").arg(QLatin1String(side)));
            for (const char *kind : {"width", "style", "color"})
                add(QStringLiteral("border-%1").arg(QLatin1String(kind)),
                    QStringLiteral("border-top-%1 border-right-%1 border-bottom-%1 border-left-%1")
                        .arg(QLatin1String(kind)));
            add("border", "border-top border-right border-bottom border-left border-image");
            add("border-image",
                "border-image-source border-image-slice border-image-width border-image-outset border-image-repeat");
            add("border-radius", "border-top-left-radius border-top-right-radius border-bottom-right-radius "
                                 "border-bottom-left-radius");
            add("background", "background-color background-image background-repeat background-position "
                              "background-size background-attachment background-origin background-clip");
            add("background-position", "background-position-x background-position-y");
            add("font", "font-style font-variant font-weight font-stretch font-size line-height font-family "
                        "font-size-adjust font-kerning font-optical-sizing font-feature-settings "
                        "font-variation-settings font-language-override");
            add("font-variant", "font-variant-caps font-variant-ligatures font-variant-numeric "
                                "font-variant-east-asian font-variant-alternates font-variant-position");
            add("list-style", "list-style-type list-style-position list-style-image");
            add("outline", "outline-color outline-style outline-width");
            add("text-decoration", "text-decoration-line text-decoration-style text-decoration-color "
                                   "text-decoration-thickness");
            add("flex", "flex-grow flex-shrink flex-basis");
            add("flex-flow", "flex-direction flex-wrap");
            add("overflow", "overflow-x overflow-y");
            add("transition", "transition-property transition-duration transition-timing-function transition-delay");
            add("animation", "animation-name animation-duration animation-timing-function animation-delay "
                             "animation-iteration-count animation-direction animation-fill-mode animation-play-state");
            add("columns", "column-width column-count");
            add("column-rule", "column-rule-width column-rule-style column-rule-color");
            add("gap", "row-gap column-gap");
            add("grid-gap", "row-gap column-gap");
            add("inset", "top right bottom left");
            add("place-items", "align-items justify-items");
            add("place-content", "align-content justify-content");
            add("place-self", "align-self justify-self");
            add("grid-row", "grid-row-start grid-row-end");
            add("grid-column", "grid-column-start grid-column-end");
            add("grid-area", "grid-row-start grid-column-start grid-row-end grid-column-end");
            add("grid-template", "grid-template-rows grid-template-columns grid-template-areas");
            add("grid", "grid-template-rows grid-template-columns grid-template-areas grid-auto-rows "
                        "grid-auto-columns grid-auto-flow");
            add("text-emphasis", "text-emphasis-style text-emphasis-color");
            return h;
        }();
        return t;
    }
    void Expand(const QString &prop, std::vector<int> &atoms)
    {
        const auto it = Table().constFind(prop);
        if (it == Table().cend()) {
            atoms.push_back(FAtoms.insert(prop, FAtoms.value(prop, int(FAtoms.size()))).value());
            return;
        }
        for (const QString &part : *it) Expand(part, atoms);
    }
    QHash<QString, int> FAtoms;
    std::unordered_map<QString, std::vector<int>> FOf;
};

bool ShareAtom(const std::vector<int> &a, const std::vector<int> &b)
{
    // Both sorted.
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i] == b[j]) return true;
        if (a[i] < b[j]) ++i;
        else ++j;
    }
    return false;
}

// One declaration competing for one element.
struct TCand {
    TDecl Decl;
    TRank Rank;
    int Base = 0; // where the write-out puts it when nothing forces another order
    const std::vector<int> *Atoms = nullptr;
    bool Wins = false;
};

// Puts " !important" after each marked declaration of a kept text.
QString WithImportant(QString text, std::vector<qsizetype> at)
{
    std::sort(at.begin(), at.end());
    at.erase(std::unique(at.begin(), at.end()), at.end());
    for (auto it = at.rbegin(); it != at.rend(); ++it) text.insert(*it, QStringLiteral(" !important"));
    return text;
}

// Numeric character references and the named ones in `named` decoded, the
// rest as written.
QString DecodeReferences(const QString &v, const QHash<QString, QChar> &named)
{
    if (!v.contains(u'&')) return v;
    static const QRegularExpression kRef(QStringLiteral("&(#[xX][0-9a-fA-F]+|#[0-9]+|[a-zA-Z]+);?"));
    QString out;
    qsizetype last = 0;
    auto it = kRef.globalMatch(v);
    while (it.hasNext()) {
        const auto m = it.next();
        out += QStringView(v).mid(last, m.capturedStart() - last);
        const QString body = m.captured(1);
        if (body.startsWith(u'#')) {
            bool ok = false;
            const uint cp = (body.size() > 1 && (body[1] == u'x' || body[1] == u'X')) ? body.mid(2).toUInt(&ok, 16)
                                                                                        : body.mid(1).toUInt(&ok, 10);
            if (ok && cp > 0 && cp <= 0x10FFFF) out += QString::fromUcs4(reinterpret_cast<const char32_t *>(&cp), 1);
        } else {
            const auto n = named.constFind(AsciiLowered(body));
            out += n != named.cend() ? QString(*n) : m.captured(0);
        }
        last = m.capturedEnd();
    }
    out += QStringView(v).mid(last);
    return out;
}

// The few named references that matter for hiding a scheme; everything
// numeric is decoded too.
QString DecodeForSchemeTest(const QString &v)
{
    static const QHash<QString, QChar> kNamed = {
        {QStringLiteral("tab"), u'\t'},   {QStringLiteral("newline"), u'\n'}, {QStringLiteral("colon"), u':'},
        {QStringLiteral("amp"), u'&'},    {QStringLiteral("sol"), u'/'},      {QStringLiteral("num"), u'#'},
        {QStringLiteral("period"), u'.'}, {QStringLiteral("nbsp"), u' '},
    };
    return DecodeReferences(v, kNamed);
}

} // namespace

QString DecodeStyleAttribute(const QString &v)
{
    static const QHash<QString, QChar> kNamed = {
        {QStringLiteral("quot"), u'"'},   {QStringLiteral("amp"), u'&'},   {QStringLiteral("apos"), u'\''},
        {QStringLiteral("lt"), u'<'},     {QStringLiteral("gt"), u'>'},    {QStringLiteral("nbsp"), QChar(0xA0)},
        {QStringLiteral("semi"), u';'},   {QStringLiteral("colon"), u':'}, {QStringLiteral("num"), u'#'},
        {QStringLiteral("lpar"), u'('},   {QStringLiteral("rpar"), u')'},  {QStringLiteral("comma"), u','},
        {QStringLiteral("period"), u'.'}, {QStringLiteral("sol"), u'/'},   {QStringLiteral("percnt"), u'%'},
    };
    return DecodeReferences(v, kNamed);
}

bool IsSafeUrlValue(const QString &value, bool isSrc)
{
    const QString decoded = DecodeForSchemeTest(value);
    QString s;
    s.reserve(decoded.size());
    for (QChar c : decoded)
        if (c.unicode() > 0x20 && c.unicode() != 0x7F) s += c;
    s = AsciiLowered(s);
    if (s.isEmpty() || s.startsWith(u'#')) return true;
    static const QRegularExpression kScheme(QStringLiteral("^([a-z][a-z0-9+.\\-]*):"));
    const auto m = kScheme.match(s);
    if (!m.hasMatch()) return true; // relative reference (merge tags included)
    const QString scheme = m.captured(1);
    // Only these run or render content of their own; every other scheme (file:
    // included, which the message check reports) opens something elsewhere.
    if (scheme == u"javascript" || scheme == u"vbscript") return false;
    if (scheme == u"data") return isSrc && s.startsWith(QStringLiteral("data:image/"));
    return true;
}

QString PrepareHtmlForMail(const QString &html, TMailPrepStats &stats)
{
    stats = TMailPrepStats();
    THtmlTree tree(html);
    tree.ReadOnAfterUnclosedScripts();
    tree.ImplyOmittedElements();
    tree.Parse();
    const auto &nodes = tree.Nodes;
    const int count = int(nodes.size());
    std::vector<TEdit> removals, replacements;
    std::vector<char> removed(size_t(count), 0);

    // 1. What mail programs remove. Removals in this pass follow document
    // order and never overlap, so "inside one" is "starts before the end of
    // the furthest one so far".
    int reach = 0;
    auto removeElement = [&](const THtmlNode &n) {
        // An element that never got its own end tag loses only its start
        // tag: otherwise one stray <button> would take the rest of the
        // message with it.
        const int end = n.HasOwnEndTag() ? std::max(n.CloseEnd, n.TagEnd) : n.TagEnd;
        removals.push_back({n.TagStart, end, {}});
        reach = std::max(reach, end);
    };
    for (const auto &np : nodes) {
        const THtmlNode &n = *np;
        if (n.Virtual) continue;
        if (n.TagStart < reach) {
            removed[size_t(n.Index)] = 1;
            continue;
        }
        const unsigned f = n.Flags;
        bool gone = true;
        if (f & HtmlTag::Script) {
            ++stats.Scripts;
            removeElement(n);
        } else if (f & HtmlTag::Frame) {
            ++stats.Frames;
            removeElement(n);
        } else if (f & HtmlTag::FormField) {
            ++stats.FormParts;
            removeElement(n);
        } else if (f & HtmlTag::Form) {
            ++stats.FormParts;
            removals.push_back({n.TagStart, n.TagEnd, {}});
            reach = std::max(reach, n.TagEnd);
            if (n.HasOwnEndTag()) removals.push_back({n.CloseStart, n.CloseEnd, {}});
        } else if ((f & HtmlTag::Link) &&
                   (u' ' + AsciiLowered(n.AttrValue(QStringLiteral("rel"))) + u' ').contains(u" stylesheet ")) {
            ++stats.LinkedSheets;
            removeElement(n);
        } else {
            gone = false;
        }
        if (gone) removed[size_t(n.Index)] = 1;
    }

    // 2. Script actions on the elements that stay.
    for (const auto &np : nodes) {
        const THtmlNode &n = *np;
        if (removed[size_t(n.Index)] || n.Virtual) continue;
        for (const THtmlAttr &a : n.Attrs) {
            if (a.Name.size() > 2 && a.Name.startsWith(u"on")) {
                ++stats.EventAttrs;
                removals.push_back({a.SpanStart, a.SpanEnd, {}});
            } else if ((a.Name == u"href" || a.Name == u"src" || a.Name == u"xlink:href") &&
                       !IsSafeUrlValue(a.Value, a.Name == u"src")) {
                ++stats.ScriptUrls;
                removals.push_back({a.SpanStart, a.SpanEnd, {}});
            }
        }
    }

    // 3. Style elements that apply to the screen.
    struct TSheet {
        const THtmlNode *Node;
        std::vector<TBlockItem> Items;
        bool HadImport;
    };
    std::vector<TSheet> sheets;
    std::vector<TRule> rules;
    int order = 0;
    for (const auto &np : nodes) {
        const THtmlNode &n = *np;
        if (!(n.Flags & HtmlTag::Style) || removed[size_t(n.Index)] || n.ContentEnd <= n.ContentStart) continue;
        const QString media = AsciiLowered(TrimCtl(n.AttrValue(QStringLiteral("media"))));
        if (!media.isEmpty() && media != u"all" && media != u"screen") continue;
        const int before = stats.LinkedSheets;
        auto items = ParseStyleSheet(html.mid(n.ContentStart - 1, n.ContentEnd - n.ContentStart), rules, order, stats);
        sheets.push_back({&n, std::move(items), stats.LinkedSheets > before});
    }

    // 4. Inlining. Rules are matched one at a time over all elements, which
    // gives each element its matches in rule order. Virtual table parts take
    // part in matching only: a rule that reaches one stays in the sheet.
    std::vector<const THtmlNode *> targets;
    std::vector<char> ruleOnVirtual(rules.size(), 0);
    for (const auto &np : nodes) {
        const THtmlNode &n = *np;
        if (removed[size_t(n.Index)] || n.InHead || (n.Flags & HtmlTag::NotInlined)) continue;
        targets.push_back(&n);
    }
    std::vector<std::vector<int>> matched(static_cast<size_t>(count));
    for (size_t r = 0; r < rules.size(); ++r) {
        TRule &rule = rules[r];
        const TCompound &last = rule.Sel.Parts.back();
        std::unique_ptr<TSelectorMatcher> m;
        for (const THtmlNode *n : targets) {
            if (!MatchCompound(last, *n)) continue;
            if (rule.Sel.Parts.size() > 1) {
                if (!m) m = std::make_unique<TSelectorMatcher>(rule.Sel, count);
                if (!m->Matches(*n)) continue;
            }
            if (n->Virtual) {
                ruleOnVirtual[r] = 1;
                continue;
            }
            rule.Matched = true;
            matched[size_t(n->Index)].push_back(int(r));
        }
    }
    // Kept rules (pseudo-classes, @media, @supports) that may apply.
    struct TCondRef {
        int Sheet, Item, Rule;
    };
    std::vector<TCondRef> condRefs;
    std::vector<std::vector<int>> condsOf(static_cast<size_t>(count));
    for (size_t si = 0; si < sheets.size(); ++si)
        for (size_t ii = 0; ii < sheets[si].Items.size(); ++ii) {
            const TBlockItem &it = sheets[si].Items[ii];
            for (size_t ci = 0; ci < it.Cond.size(); ++ci) {
                const TSelector &sel = it.Cond[ci].Sel;
                std::unique_ptr<TSelectorMatcher> m;
                const int ref = int(condRefs.size());
                condRefs.push_back({int(si), int(ii), int(ci)});
                for (const THtmlNode *n : targets) {
                    if (n->Virtual || !MatchCompound(sel.Parts.back(), *n)) continue;
                    if (sel.Parts.size() > 1) {
                        if (!m) m = std::make_unique<TSelectorMatcher>(sel, count);
                        if (!m->Matches(*n)) continue;
                    }
                    condsOf[size_t(n->Index)].push_back(ref);
                }
            }
        }
    auto condRule = [&](int ref) -> const TCondRule & {
        const TCondRef &c = condRefs[size_t(ref)];
        return sheets[size_t(c.Sheet)].Items[size_t(c.Item)].Cond[size_t(c.Rule)];
    };
    auto condRank = [&](int ref, const TCondDecl &d, bool important) {
        const TCondRef &c = condRefs[size_t(ref)];
        const TBlockItem &it = sheets[size_t(c.Sheet)].Items[size_t(c.Item)];
        return TRank{important, false, condRule(ref).Specificity, SheetSeq(it.Order, it.Raw.isEmpty(), d.Index)};
    };

    // The cascade of each element: every longhand goes to the declaration
    // that ranks highest among those setting it; the declarations that win
    // at least one are written, each after every weaker one it shares a
    // longhand with, so the style attribute alone gives the same result.
    // Otherwise they keep the order in which their properties first appeared.
    // The table of longhands is the same for every message; one per thread,
    // started afresh only when hostile sheets have filled it with names.
    static thread_local TLonghands longhandsOfThread;
    if (longhandsOfThread.Size() > 20000) longhandsOfThread = TLonghands();
    TLonghands &longhands = longhandsOfThread;
    struct TStyled {
        const THtmlNode *Node;
        std::vector<TCand> Cands;
        std::vector<int> Written; // indexes into Cands, in write-out order
        std::vector<std::pair<int, int>> Winner; // longhand -> index into Cands
        bool FromSheet;
    };
    std::vector<TStyled> styled;
    static const QString kStyle = QStringLiteral("style");
    for (const THtmlNode *n : targets) {
        if (n->Virtual) continue;
        const auto &ms = matched[size_t(n->Index)];
        const int styleIdx = n->AttrIndex(kStyle);
        if (ms.empty() && (condsOf[size_t(n->Index)].empty() || styleIdx < 0)) continue;
        TStyled st{n, {}, {}, {}, !ms.empty()};
        size_t decls = 0;
        for (int r : ms) decls += rules[size_t(r)].Decls.size();
        st.Cands.reserve(decls + 8);
        st.Winner.reserve(decls + 8);
        for (int r : ms) {
            const TRule &rule = rules[size_t(r)];
            for (size_t k = 0; k < rule.Decls.size(); ++k) {
                const TDecl &d = rule.Decls[k];
                int base = int(st.Cands.size());
                for (const TCand &c : st.Cands)
                    if (c.Decl.Prop == d.Prop) {
                        base = c.Base;
                        break;
                    }
                st.Cands.push_back({d, TRank{d.Important, false, rule.Sel.Specificity, SheetSeq(rule.Order, true, int(k))},
                                    base, &longhands.Of(d.Prop), false});
            }
        }
        if (styleIdx >= 0) {
            const auto own = ParseDeclarations(DecodeStyleAttribute(n->Attrs[size_t(styleIdx)].Value));
            for (size_t k = 0; k < own.size(); ++k)
                st.Cands.push_back({own[k], TRank{own[k].Important, true, 0, qint64(k)}, 1000000 + int(k),
                                    &longhands.Of(own[k].Prop), false});
        }
        for (int c = 0; c < int(st.Cands.size()); ++c)
            for (int atom : *st.Cands[size_t(c)].Atoms) {
                auto w = std::find_if(st.Winner.begin(), st.Winner.end(), [atom](const auto &p) { return p.first == atom; });
                if (w == st.Winner.end()) st.Winner.push_back({atom, c});
                else if (st.Cands[size_t(c)].Rank > st.Cands[size_t(w->second)].Rank) w->second = c;
            }
        for (const auto &w : st.Winner) st.Cands[size_t(w.second)].Wins = true;
        // An earlier value of the same property in the same block is the
        // author's fallback for mail programs that drop the later one
        // ("background:#e53; background:linear-gradient(...)"): it is
        // written too, before it, where it changes nothing for the others.
        auto sameBlock = [](const TCand &a, const TCand &b) {
            return a.Rank.Inline == b.Rank.Inline &&
                   (a.Rank.Inline || (a.Rank.Specificity == b.Rank.Specificity && (a.Rank.Seq >> 32) == (b.Rank.Seq >> 32)));
        };
        std::vector<int> left;
        for (int c = 0; c < int(st.Cands.size()); ++c) {
            const TCand &cand = st.Cands[size_t(c)];
            bool fallback = false;
            if (!cand.Wins)
                for (const TCand &w : st.Cands)
                if (!fallback && w.Wins && &w != &cand && w.Decl.Prop == cand.Decl.Prop && sameBlock(w, cand) &&
                    w.Rank > cand.Rank)
                    fallback = true;
            if (cand.Wins || fallback) left.push_back(c);
        }
        std::stable_sort(left.begin(), left.end(),
                         [&](int a, int b) { return st.Cands[size_t(a)].Base < st.Cands[size_t(b)].Base; });
        while (!left.empty()) {
            // The first in base order that no weaker overlapping one must precede.
            size_t pick = 0;
            for (size_t i = 0; i < left.size(); ++i) {
                const TCand &ci = st.Cands[size_t(left[i])];
                bool free = true;
                for (size_t j = 0; j < left.size() && free; ++j) {
                    const TCand &cj = st.Cands[size_t(left[j])];
                    if (j != i && ci.Rank > cj.Rank && ShareAtom(*ci.Atoms, *cj.Atoms)) free = false;
                }
                if (free) {
                    pick = i;
                    break;
                }
            }
            st.Written.push_back(left[pick]);
            left.erase(left.begin() + qsizetype(pick));
        }
        styled.push_back(std::move(st));
    }

    // A kept rule that would have beaten an inlined declaration (a sheet's,
    // now in the style attribute) cannot any more without "!important": it
    // gets one on those declarations, and only those.
    std::vector<std::vector<std::vector<qsizetype>>> marks(sheets.size());
    for (size_t si = 0; si < sheets.size(); ++si) marks[si].resize(sheets[si].Items.size());
    auto isMarked = [&](int ref, const TCondDecl &d) {
        const TCondRef &c = condRefs[size_t(ref)];
        const auto &m = marks[size_t(c.Sheet)][size_t(c.Item)];
        return std::find(m.begin(), m.end(), d.At) != m.end();
    };
    for (const TStyled &st : styled)
        for (int ref : condsOf[size_t(st.Node->Index)])
            for (const TCondDecl &d : condRule(ref).Decls) {
                if (d.Decl.Important || isMarked(ref, d)) continue;
                const TRank rank = condRank(ref, d, false);
                for (int atom : longhands.Of(d.Decl.Prop)) {
                    auto w = std::find_if(st.Winner.begin(), st.Winner.end(),
                                          [atom](const auto &p) { return p.first == atom; });
                    if (w == st.Winner.end()) continue;
                    const TCand &win = st.Cands[size_t(w->second)];
                    const bool same = win.Decl.Prop == d.Decl.Prop && win.Decl.Value == d.Decl.Value;
                    if (!win.Rank.Inline && rank > win.Rank && !same) {
                        const TCondRef &c = condRefs[size_t(ref)];
                        marks[size_t(c.Sheet)][size_t(c.Item)].push_back(d.At);
                        break;
                    }
                }
            }

    for (const TStyled &st : styled) {
        const THtmlNode *n = st.Node;
        // What is written beats, with "!important", every important kept
        // declaration it beat in the cascade; one written after an
        // important one that it overlaps must be important too.
        std::vector<char> important(st.Written.size(), 0);
        bool changed = false;
        for (size_t k = 0; k < st.Written.size(); ++k) {
            const TCand &c = st.Cands[size_t(st.Written[k])];
            bool imp = c.Rank.Inline && c.Decl.Important;
            for (int ref : condsOf[size_t(n->Index)]) {
                for (const TCondDecl &d : condRule(ref).Decls) {
                    if (imp) break;
                    if (!(d.Decl.Important || isMarked(ref, d))) continue;
                    if (c.Rank > condRank(ref, d, d.Decl.Important) && ShareAtom(*c.Atoms, longhands.Of(d.Decl.Prop)))
                        imp = true;
                }
            }
            for (size_t j = 0; j < k && !imp; ++j)
                if (important[j] && ShareAtom(*st.Cands[size_t(st.Written[j])].Atoms, *c.Atoms)) imp = true;
            important[k] = imp;
            if (c.Rank.Inline && imp != c.Decl.Important) changed = true;
        }
        if (!st.FromSheet && !changed) continue;
        QStringList out;
        for (size_t k = 0; k < st.Written.size(); ++k) {
            TDecl d = st.Cands[size_t(st.Written[k])].Decl;
            d.Important = important[k];
            out << DeclText(d, true);
        }
        const QString text = out.join(QStringLiteral("; "));
        const int styleIdx = n->AttrIndex(kStyle);
        if (styleIdx >= 0 && TrimCtl(n->Attrs[size_t(styleIdx)].Value) == text) continue;
        ++stats.ElementsStyled;
        const QString attr = QStringLiteral(" style=\"") + text + u'"';
        if (styleIdx >= 0) {
            const THtmlAttr &a = n->Attrs[size_t(styleIdx)];
            replacements.push_back({a.SpanStart, a.SpanEnd, attr});
        } else {
            const int at = n->Attrs.empty() ? n->NameEnd : n->Attrs.back().SpanEnd;
            replacements.push_back({at, at, attr});
        }
    }

    // 5. Style elements written back with what could not be inlined.
    for (size_t si = 0; si < sheets.size(); ++si) {
        const TSheet &sh = sheets[si];
        QStringList kept;
        bool anyMatched = false, anyMarked = false;
        for (size_t ii = 0; ii < sh.Items.size(); ++ii) {
            const TBlockItem &it = sh.Items[ii];
            const auto &m = marks[si][ii];
            anyMarked = anyMarked || !m.empty();
            if (!it.Raw.isEmpty()) {
                kept << WithImportant(it.Raw, m);
                ++stats.BlocksKept;
                continue;
            }
            QStringList keep = it.KeepSels;
            bool blockMatched = false;
            for (int r : it.RuleIdx) {
                if (rules[size_t(r)].Matched) blockMatched = true;
                if (!rules[size_t(r)].Matched || ruleOnVirtual[size_t(r)]) keep << rules[size_t(r)].SelText;
            }
            if (blockMatched) {
                ++stats.RulesInlined;
                anyMatched = true;
            }
            if (!keep.isEmpty()) {
                kept << keep.join(QStringLiteral(", ")) + QStringLiteral(" { ") + WithImportant(it.Body, m) +
                            QStringLiteral(" }");
                if (!it.KeepSels.isEmpty()) ++stats.BlocksKept;
            }
        }
        if (!anyMatched && !anyMarked && !sh.HadImport) continue;
        const THtmlNode &n = *sh.Node;
        if (!kept.isEmpty()) {
            replacements.push_back({n.ContentStart, n.ContentEnd,
                                    QStringLiteral("\r\n") + kept.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")});
        } else {
            // Without an end tag the element's text runs to its content's end.
            removals.push_back({n.TagStart, n.CloseEnd > 0 ? n.CloseEnd : n.ContentEnd, {}});
        }
    }

    // 6. Apply. Replacements starting inside a range already taken are
    // dropped, except an insertion at a range's very first position.
    std::map<int, int> taken; // start -> end, non-empty ranges, disjoint
    for (const TEdit &e : removals) taken[e.StartPos] = std::max(taken[e.StartPos], e.EndPos);
    auto inside = [&](int pos, bool insertion) {
        auto it = taken.upper_bound(pos);
        if (it == taken.begin()) return false;
        --it;
        if (insertion && it->first == pos) return false;
        return pos < it->second;
    };
    std::vector<TEdit> edits = std::move(removals);
    for (TEdit &r : replacements) {
        const bool insertion = r.StartPos == r.EndPos;
        if (inside(r.StartPos, insertion)) continue;
        if (!insertion) taken[r.StartPos] = std::max(taken[r.StartPos], r.EndPos);
        edits.push_back(std::move(r));
    }
    std::sort(edits.begin(), edits.end(), [](const TEdit &a, const TEdit &b) {
        return a.StartPos != b.StartPos ? a.StartPos > b.StartPos : a.EndPos > b.EndPos;
    });
    std::vector<const TEdit *> applied;
    int lastStart = INT_MAX;
    for (const TEdit &e : edits) {
        if (e.EndPos > lastStart) continue;
        applied.push_back(&e);
        lastStart = e.StartPos;
    }
    QString out;
    out.reserve(html.size() + html.size() / 4);
    qsizetype cur = 0;
    for (auto it = applied.rbegin(); it != applied.rend(); ++it) {
        const TEdit &e = **it;
        const qsizetype s = std::min<qsizetype>(e.StartPos - 1, html.size());
        out += QStringView(html).mid(cur, s - cur);
        out += e.Text;
        cur = std::min<qsizetype>(e.EndPos - 1, html.size());
        // A "<" that was text because a removed tag followed it would open a
        // new tag with whatever comes next ("<<script></script>script>...");
        // an empty comment keeps it text.
        if (e.Text.isEmpty() && e.EndPos > e.StartPos && out.endsWith(u'<') && cur < html.size())
            out += QStringLiteral("<!---->");
    }
    out += QStringView(html).mid(cur);
    return out;
}

QString PrepareHtmlForMail(const QString &html)
{
    TMailPrepStats s;
    return PrepareHtmlForMail(html, s);
}

QStringList DescribeRemovals(const TMailPrepStats &s)
{
    QStringList out;
    auto add = [&](int n, const char *k1, const char *e1, const char *kn, const char *en) {
        if (n > 0) out << CountText(n, Tr(k1, e1), Tr(kn, en));
    };
    add(s.Scripts, "HtmlForMail.SScript1", "a script", "HtmlForMail.SScriptN", "%1 scripts");
    add(s.FormParts, "HtmlForMail.SForm1", "a form or form field", "HtmlForMail.SFormN",
        "%1 forms and form fields");
    add(s.Frames, "HtmlForMail.SFrame1", "an embedded frame or object", "HtmlForMail.SFrameN",
        "%1 embedded frames and objects");
    add(s.LinkedSheets, "HtmlForMail.SSheet1", "a linked style sheet, which mail programs do not load",
        "HtmlForMail.SSheetN", "%1 linked style sheets, which mail programs do not load");
    add(s.EventAttrs + s.ScriptUrls, "HtmlForMail.SAction1", "a script action on a link or picture",
        "HtmlForMail.SActionN", "%1 script actions on links and pictures");
    return out;
}

int RemovalCount(const TMailPrepStats &s)
{
    return s.Scripts + s.FormParts + s.Frames + s.LinkedSheets + s.EventAttrs + s.ScriptUrls;
}

bool PrepStatsChanged(const TMailPrepStats &s) { return s.RulesInlined > 0 || RemovalCount(s) > 0; }

} // namespace qvnt
