#include "content/HtmlForMail.h"

#include "content/Css.h"
#include "content/HtmlTree.h"
#include "store/Lang.h"

#include <QHash>
#include <QRegularExpression>
#include <algorithm>
#include <climits>
#include <map>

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

struct TApplied {
    const TDecl *Decl = nullptr;
    int Specificity = 0;
    int Order = 0;
};

bool AppliedBeats(const TApplied &n, const TApplied &old)
{
    if (n.Decl->Important != old.Decl->Important) return n.Decl->Important;
    if (n.Specificity != old.Specificity) return n.Specificity > old.Specificity;
    return n.Order > old.Order;
}

const TDecl *FindInlineDecl(const std::vector<TDecl> &own, const QString &prop)
{
    for (const TDecl &d : own)
        if (d.Prop == prop) return &d;
    return nullptr;
}

// The few named references that matter for hiding a scheme; everything
// numeric is decoded too.
QString DecodeForSchemeTest(const QString &v)
{
    static const QRegularExpression kRef(QStringLiteral("&(#[xX][0-9a-fA-F]+|#[0-9]+|[a-zA-Z]+);?"));
    static const QHash<QString, QChar> kNamed = {
        {QStringLiteral("tab"), u'\t'},   {QStringLiteral("newline"), u'\n'}, {QStringLiteral("colon"), u':'},
        {QStringLiteral("amp"), u'&'},    {QStringLiteral("sol"), u'/'},      {QStringLiteral("num"), u'#'},
        {QStringLiteral("period"), u'.'}, {QStringLiteral("nbsp"), u' '},
    };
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
            const auto n = kNamed.constFind(AsciiLowered(body));
            out += n != kNamed.cend() ? QString(*n) : m.captured(0);
        }
        last = m.capturedEnd();
    }
    out += QStringView(v).mid(last);
    return out;
}

} // namespace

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
        if (removed[size_t(n.Index)]) continue;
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
    // gives each element its matches in rule order as the cascade needs.
    if (!rules.empty()) {
        std::vector<const THtmlNode *> targets;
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
                rule.Matched = true;
                matched[size_t(n->Index)].push_back(int(r));
            }
        }
        for (const THtmlNode *n : targets) {
            const auto &ms = matched[size_t(n->Index)];
            if (ms.empty()) continue;
            // Winners in the order their properties first appeared; an
            // element rarely gets more than a few dozen, so a scan beats a hash.
            std::vector<TApplied> winners;
            auto winnerOf = [&winners](const QString &prop) -> TApplied * {
                for (TApplied &w : winners)
                    if (w.Decl->Prop == prop) return &w;
                return nullptr;
            };
            for (int r : ms) {
                const TRule &rule = rules[size_t(r)];
                for (const TDecl &d : rule.Decls) {
                    const TApplied a{&d, rule.Sel.Specificity, rule.Order};
                    if (TApplied *w = winnerOf(d.Prop)) {
                        if (AppliedBeats(a, *w)) *w = a;
                    } else {
                        winners.push_back(a);
                    }
                }
            }
            static const QString kStyle = QStringLiteral("style");
            const int styleIdx = n->AttrIndex(kStyle);
            const QString ownText = styleIdx >= 0 ? n->Attrs[size_t(styleIdx)].Value : QString();
            const std::vector<TDecl> own = ParseDeclarations(ownText);
            QStringList out;
            for (const TApplied &w : winners) {
                const TDecl *o = FindInlineDecl(own, w.Decl->Prop);
                if (o && (o->Important || !w.Decl->Important)) continue;
                out << DeclText(*w.Decl, false);
            }
            for (const TDecl &o : own) {
                const TApplied *w = winnerOf(o.Prop);
                if (w && w->Decl->Important && !o.Important) continue;
                out << DeclText(o, true);
            }
            const QString text = out.join(QStringLiteral("; "));
            if (styleIdx >= 0 && TrimCtl(ownText) == text) continue;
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
    }

    // 5. Style elements written back with what could not be inlined.
    for (const TSheet &sh : sheets) {
        QStringList kept;
        bool anyMatched = false;
        for (const TBlockItem &it : sh.Items) {
            if (!it.Raw.isEmpty()) {
                kept << it.Raw;
                ++stats.BlocksKept;
                continue;
            }
            QStringList keep = it.KeepSels;
            bool blockMatched = false;
            for (int r : it.RuleIdx) {
                if (rules[size_t(r)].Matched) blockMatched = true;
                else keep << rules[size_t(r)].SelText;
            }
            if (blockMatched) {
                ++stats.RulesInlined;
                anyMatched = true;
            }
            if (!keep.isEmpty()) {
                kept << keep.join(QStringLiteral(", ")) + QStringLiteral(" { ") + it.Body + QStringLiteral(" }");
                if (!it.KeepSels.isEmpty()) ++stats.BlocksKept;
            }
        }
        if (!anyMatched && !sh.HadImport) continue;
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
