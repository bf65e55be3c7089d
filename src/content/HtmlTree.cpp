#include "content/HtmlTree.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringView>

namespace qvnt {

QString AsciiLowered(const QString &s)
{
    QString r = s;
    QChar *d = r.data();
    for (qsizetype i = 0, n = r.size(); i < n; ++i) {
        const char16_t c = d[i].unicode();
        if (c >= u'A' && c <= u'Z') d[i] = QChar(char16_t(c + 32));
    }
    return r;
}

static inline char16_t LowerC(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; }

bool SameTextAscii(const QString &a, const QString &b)
{
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (LowerC(a[i].unicode()) != LowerC(b[i].unicode())) return false;
    return true;
}

QString TrimCtl(const QString &s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && s[b].unicode() <= 0x20) ++b;
    while (e > b && s[e - 1].unicode() <= 0x20) --e;
    return (b == 0 && e == s.size()) ? s : s.mid(b, e - b);
}

int THtmlNode::AttrIndex(const QString &name) const
{
    for (size_t i = 0; i < Attrs.size(); ++i)
        if (Attrs[i].Name == name) return int(i);
    return -1;
}

QString THtmlNode::AttrValue(const QString &name) const
{
    const int i = AttrIndex(name);
    return i < 0 ? QString() : Attrs[size_t(i)].Value;
}

namespace {

inline bool IsWs(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f'; }

inline bool IsNameChar(QChar c)
{
    const char16_t u = c.unicode();
    if (u < 0x80)
        return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'-' ||
               u == u'_' || u == u':' || u == u'.';
    return c.isLetterOrNumber();
}

bool InSet(const QString &tag, std::initializer_list<const char16_t *> set)
{
    for (const char16_t *s : set)
        if (tag == QStringView(s)) return true;
    return false;
}

bool IsVoid(const QString &t)
{
    return InSet(t, {u"area", u"base", u"br", u"col", u"embed", u"hr", u"img", u"input", u"link", u"meta", u"param",
                     u"source", u"track", u"wbr", u"basefont"});
}
bool IsRawText(const QString &t) { return InSet(t, {u"script", u"style", u"textarea", u"title", u"xmp"}); }
bool ClosesP(const QString &t)
{
    return InSet(t, {u"p", u"div", u"table", u"ul", u"ol", u"dl", u"h1", u"h2", u"h3", u"h4", u"h5", u"h6",
                     u"blockquote", u"pre", u"hr", u"form"});
}

// The implied-close table. Each row has its own stack of the open elements
// that row cares about (targets and stoppers), so the innermost relevant one
// is found at once even under 100,000 levels of nesting.
constexpr int kRows = 5;
int TriggerRow(const QString &t)
{
    if (t == u"li") return 0;
    if (t == u"td" || t == u"th") return 1;
    if (t == u"tr") return 2;
    if (t == u"tbody" || t == u"thead" || t == u"tfoot") return 3;
    if (t == u"option") return 4;
    return -1;
}
bool IsTarget(int row, const QString &t)
{
    switch (row) {
    case 0: return t == u"li";
    case 1: return t == u"td" || t == u"th";
    case 2: return t == u"tr";
    case 3: return t == u"tbody" || t == u"thead" || t == u"tfoot";
    default: return t == u"option";
    }
}
bool IsStop(int row, const QString &t)
{
    switch (row) {
    case 0: return InSet(t, {u"ul", u"ol", u"table", u"td", u"th"});
    case 1: return t == u"tr" || t == u"table";
    case 2:
    case 3: return t == u"table";
    default: return t == u"select";
    }
}
unsigned RowMask(const QString &t)
{
    unsigned m = 0;
    for (int r = 0; r < kRows; ++r)
        if (IsTarget(r, t) || IsStop(r, t)) m |= 1u << r;
    return m;
}

} // namespace

struct THtmlTree::TState {
    struct TOpen {
        THtmlNode *Node;
        unsigned Rows;
    };
    std::vector<TOpen> Stack;
    THtmlNode *RootLast = nullptr;
    QHash<QString, std::vector<int>> OpenByTag;
    std::vector<int> RowStack[kRows];

    void Push(THtmlNode *n)
    {
        const int idx = int(Stack.size());
        const unsigned rows = RowMask(n->Tag);
        Stack.push_back({n, rows});
        OpenByTag[n->Tag].push_back(idx);
        for (int r = 0; r < kRows; ++r)
            if (rows & (1u << r)) RowStack[r].push_back(idx);
    }
    void Pop()
    {
        const TOpen top = Stack.back();
        Stack.pop_back();
        auto it = OpenByTag.find(top.Node->Tag);
        if (it != OpenByTag.end() && !it->empty()) it->pop_back();
        for (int r = 0; r < kRows; ++r)
            if (top.Rows & (1u << r)) RowStack[r].pop_back();
    }
    // Closes every element from stack index i inward at position pos.
    void CloseFrom(int i, int pos)
    {
        while (int(Stack.size()) > i) {
            THtmlNode *n = Stack.back().Node;
            n->CloseStart = n->CloseEnd = pos;
            Pop();
        }
    }
    void CloseImplied(const QString &tag, int pos)
    {
        const int row = TriggerRow(tag);
        if (row >= 0 && !RowStack[row].empty()) {
            const int i = RowStack[row].back();
            if (IsTarget(row, Stack[size_t(i)].Node->Tag)) CloseFrom(i, pos);
        }
        if (ClosesP(tag) && !Stack.empty() && Stack.back().Node->Tag == u"p") CloseFrom(int(Stack.size()) - 1, pos);
    }
    void CloseByName(const QString &name, int s, int e)
    {
        auto it = OpenByTag.find(name);
        if (it == OpenByTag.end() || it->empty()) return;
        const int i = it->back();
        CloseFrom(i + 1, s);
        THtmlNode *n = Stack.back().Node;
        n->CloseStart = s;
        n->CloseEnd = e;
        Pop();
    }
};

THtmlTree::THtmlTree(QString src) : FSrc(std::move(src)), FState(std::make_unique<TState>()) {}
THtmlTree::~THtmlTree() = default;

void THtmlTree::Parse()
{
    const QChar *d = FSrc.constData();
    const qsizetype L = FSrc.size();
    const QStringView view(FSrc);
    TState &st = *FState;
    qsizetype b = 0; // 0-based here; stored positions are b + 1

    auto readName = [&](qsizetype from) {
        qsizetype e = from;
        while (e < L && IsNameChar(d[e])) ++e;
        return e;
    };

    // Reads a start tag at the "<" at b; returns where the scan goes on, or -1
    // when the tag (or its raw-text content) ends the scan.
    auto readStartTag = [&](qsizetype lt) -> qsizetype {
        auto node = std::make_unique<THtmlNode>();
        const qsizetype nameEnd = readName(lt + 1);
        node->Tag = AsciiLowered(FSrc.mid(lt + 1, nameEnd - lt - 1));
        node->TagStart = int(lt + 1);
        node->NameEnd = int(nameEnd + 1);
        qsizetype j = nameEnd;
        bool selfClose = false;
        for (;;) {
            const qsizetype spanStart = j;
            while (j < L && IsWs(d[j].unicode())) ++j;
            if (j >= L) return -1;
            const char16_t c = d[j].unicode();
            if (c == u'>') {
                ++j;
                break;
            }
            if (c == u'/') {
                if (j + 1 < L && d[j + 1] == u'>') {
                    selfClose = true;
                    j += 2;
                    break;
                }
                ++j;
                continue;
            }
            const qsizetype ns = j;
            while (j < L) {
                const char16_t x = d[j].unicode();
                if (IsWs(x) || x == u'=' || x == u'>' || (x == u'/' && j + 1 < L && d[j + 1] == u'>')) break;
                ++j;
            }
            THtmlAttr a;
            a.Name = AsciiLowered(FSrc.mid(ns, j - ns));
            qsizetype k = j;
            while (k < L && IsWs(d[k].unicode())) ++k;
            if (k < L && d[k] == u'=') {
                ++k;
                while (k < L && IsWs(d[k].unicode())) ++k;
                if (k < L && (d[k] == u'"' || d[k] == u'\'')) {
                    const qsizetype close = view.indexOf(d[k], k + 1);
                    if (close < 0) return -1;
                    a.Value = FSrc.mid(k + 1, close - k - 1);
                    j = close + 1;
                } else {
                    const qsizetype vs = k;
                    while (k < L && !IsWs(d[k].unicode()) && d[k] != u'>') ++k;
                    a.Value = FSrc.mid(vs, k - vs);
                    j = k;
                }
            }
            a.SpanStart = int(spanStart + 1);
            a.SpanEnd = int(j + 1);
            if (!a.Name.isEmpty()) node->Attrs.push_back(std::move(a));
        }
        node->TagEnd = int(j + 1);
        for (const THtmlAttr &a : node->Attrs) {
            if (a.Name == u"id") {
                node->Id = a.Value;
                break;
            }
        }
        for (const THtmlAttr &a : node->Attrs) {
            if (a.Name == u"class") {
                static const QRegularExpression kWs(QStringLiteral("[ \\t\\n\\r]+"));
                node->Classes = a.Value.split(kWs, Qt::SkipEmptyParts);
                break;
            }
        }
        st.CloseImplied(node->Tag, node->TagStart);
        THtmlNode *n = node.get();
        if (st.Stack.empty()) {
            n->PrevSibling = st.RootLast;
            st.RootLast = n;
        } else {
            THtmlNode *p = st.Stack.back().Node;
            n->Parent = p;
            n->PrevSibling = p->LastChild;
            p->LastChild = n;
            n->InHead = p->InHead || p->Tag == u"head";
        }
        if (n->Tag == u"head") n->InHead = false;
        n->Index = int(Nodes.size());
        Nodes.push_back(std::move(node));

        if (IsRawText(n->Tag) && !selfClose) {
            n->ContentStart = int(j + 1);
            const qsizetype nl = n->Tag.size();
            qsizetype q = j;
            for (;;) {
                q = view.indexOf(u"</", q);
                if (q < 0) {
                    n->ContentEnd = int(L + 1);
                    return -1;
                }
                const qsizetype after = q + 2 + nl;
                if (after <= L && SameTextAscii(FSrc.mid(q + 2, nl), n->Tag) && (after == L || !IsNameChar(d[after])))
                    break;
                q += 2;
            }
            n->ContentEnd = n->CloseStart = int(q + 1);
            const qsizetype gt = view.indexOf(u'>', q);
            n->CloseEnd = gt < 0 ? int(L + 1) : int(gt + 2);
            return gt < 0 ? -1 : gt + 1;
        }
        if (!selfClose && !IsVoid(n->Tag)) st.Push(n);
        return j;
    };

    while (b < L) {
        if (d[b] != u'<') {
            b = view.indexOf(u'<', b + 1);
            if (b < 0) break;
            continue;
        }
        if (view.mid(b, 4) == u"<!--") {
            const qsizetype e = view.indexOf(u"-->", b + 4);
            if (e < 0) break;
            b = e + 3;
            continue;
        }
        if (b + 1 < L && (d[b + 1] == u'!' || d[b + 1] == u'?')) {
            const qsizetype e = view.indexOf(u'>', b);
            if (e < 0) break;
            b = e + 1;
            continue;
        }
        if (b + 1 < L && d[b + 1] == u'/') {
            const qsizetype ne = readName(b + 2);
            const qsizetype gt = view.indexOf(u'>', ne);
            if (gt < 0) break;
            if (ne > b + 2) st.CloseByName(AsciiLowered(FSrc.mid(b + 2, ne - b - 2)), int(b + 1), int(gt + 2));
            b = gt + 1;
            continue;
        }
        if (b + 1 < L && d[b + 1].isLetter()) {
            const qsizetype next = readStartTag(b);
            if (next < 0) break;
            b = next;
            continue;
        }
        ++b;
    }
    st.CloseFrom(0, int(L + 1));
}

} // namespace qvnt
