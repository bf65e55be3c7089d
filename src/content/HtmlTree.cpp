/*
 * Scans the source once from left to right and appends a node to a flat list for each start tag it
 * can read to its end. For such a tag the reader collects the attributes, closes the open elements
 * the tag ends, adds implied parents where asked, links the node and then either skips raw text or
 * puts the node on the stack of open elements. That stack and its two indexes, by tag name and by
 * implied-close row, decide parents and end tags, so they must change together. The options have
 * to be set before the parse, which appends to the list and is meant to run once per tree.
 */
#include "content/HtmlTree.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringView>

namespace qvnt {

QString AsciiLowered(const QString &s)
{
    // Looks for a capital first, so text that is already lower case is returned as a shared copy
    // with no new buffer.
    qsizetype first = 0;
    const QChar *in = s.constData();
    while (first < s.size() && !(in[first].unicode() >= u'A' && in[first].unicode() <= u'Z')) ++first;
    if (first == s.size()) return s;
    QString r = s;
    // The non-const data() gives r its own buffer here; s, which shared it until now, stays
    // unchanged.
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
    // The length test comes first because the loop uses the index of a for b as well.
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (LowerC(a[i].unicode()) != LowerC(b[i].unicode())) return false;
    return true;
}

QString TrimCtl(const QString &s)
{
    // Text made only of such characters moves b up to e and gives an empty result; two spaces, "a"
    // and one space give mid(2, 1).
    qsizetype b = 0, e = s.size();
    while (b < e && s[b].unicode() <= 0x20) ++b;
    while (e > b && s[e - 1].unicode() <= 0x20) --e;
    return (b == 0 && e == s.size()) ? s : s.mid(b, e - b);
}

// Compares exactly, so the name must be passed in lower case. When an attribute is repeated the
// first one counts; -1 means there is none.
int THtmlNode::AttrIndex(const QString &name) const
{
    for (size_t i = 0; i < Attrs.size(); ++i)
        if (Attrs[i].Name == name) return int(i);
    return -1;
}

QString THtmlNode::AttrValue(const QString &name) const
{
    // A missing attribute and one written without a value both give an empty string; AttrIndex
    // tells them apart.
    const int i = AttrIndex(name);
    return i < 0 ? QString() : Attrs[size_t(i)].Value;
}

namespace {

inline bool IsWs(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f'; }

// Decides where a tag name ends. The colon keeps a name such as v:rect in one piece. Attribute
// names are cut by other rules in Parse.
inline bool IsNameChar(QChar c)
{
    const char16_t u = c.unicode();
    if (u < 0x80)
        return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'-' ||
               u == u'_' || u == u':' || u == u'.';
    return c.isLetterOrNumber();
}

// The trigger, target and stop bits lie five apart (16, 21, 26), so a sixth row would run into the
// next group.
constexpr int kRows = 5;

QHash<QString, unsigned> BuildTagFlags()
{
    using namespace HtmlTag;
    QHash<QString, unsigned> h;
    // Flags are or-ed in, so a tag may stand in several lists: script ends up with RawText,
    // Script, NotInlined and HeadContent.
    auto add = [&h](std::initializer_list<const char *> tags, unsigned f) {
        for (const char *t : tags) h[QString::fromLatin1(t)] |= f;
    };
    add({"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "param", "source", "track", "wbr",
         "basefont"},
        Void);
    add({"script", "style", "textarea", "title", "xmp"}, RawText);
    add({"p", "div", "table", "ul", "ol", "dl", "h1", "h2", "h3", "h4", "h5", "h6", "blockquote", "pre", "hr", "form"},
        ClosesP);
    add({"script"}, Script);
    add({"iframe", "object", "embed", "applet"}, Frame);
    add({"input", "select", "textarea", "button"}, FormField);
    add({"form"}, Form);
    add({"link"}, Link);
    add({"style"}, Style);
    add({"head", "title", "meta", "link", "style", "script", "base"}, NotInlined);
    add({"p"}, P);
    add({"head"}, Head);
    // What a head may hold; any other element ends it, as in a browser.
    add({"title", "style", "meta", "link", "base", "script", "noscript", "template", "basefont", "bgsound", "html",
         "head"},
        HeadContent);
    // The implied-close table: trigger, the targets it closes, where the search stops.
    const struct {
        std::initializer_list<const char *> trigger, target, stop;
    } rows[kRows] = {
        {{"li"}, {"li"}, {"ul", "ol", "table", "td", "th"}},
        {{"td", "th"}, {"td", "th"}, {"tr", "table"}},
        {{"tr"}, {"tr"}, {"table"}},
        {{"tbody", "thead", "tfoot"}, {"tbody", "thead", "tfoot"}, {"table"}},
        {{"option"}, {"option"}, {"select"}},
    };
    // Row r shifts each base bit by r. For tr this gives trigger bit 18 and target bit 23 from row
    // 2, and stop bit 27 from row 1.
    for (int r = 0; r < kRows; ++r) {
        add(rows[r].trigger, RowTrigger << r);
        add(rows[r].target, RowTarget << r);
        add(rows[r].stop, RowStop << r);
    }
    return h;
}

// Each trigger tag stands in one row only, so the first hit is the answer; -1 means the tag closes
// nothing by row.
int TriggerRow(unsigned flags)
{
    for (int r = 0; r < kRows; ++r)
        if (flags & (HtmlTag::RowTrigger << r)) return r;
    return -1;
}
// Collects the rows in which an open element matters, as target or as stopper. A td stops row 0
// and is a target of row 1, so its mask is 3.
unsigned RowMask(unsigned flags)
{
    unsigned m = 0;
    for (int r = 0; r < kRows; ++r)
        if (flags & ((HtmlTag::RowTarget | HtmlTag::RowStop) << r)) m |= 1u << r;
    return m;
}

} // namespace

namespace {
const QHash<QString, unsigned> &TagFlagTable()
{
    static const QHash<QString, unsigned> flags = [] {
        // The flags go in first; or-ing 0 afterwards adds a missing name and leaves the flags of a
        // present one alone.
        QHash<QString, unsigned> h = BuildTagFlags();
        // Common tags without flags are listed too, so their names are shared.
        for (const char *t : {"html", "body", "a", "span", "b", "i", "u", "s", "em", "strong", "small", "font",
                              "center", "img", "br", "td", "th", "tr", "table", "tbody", "div", "p", "li", "ul",
                              "h1", "h2", "h3", "sup", "sub", "v:rect", "v:fill", "v:textbox", "svg", "rect", "text"})
            h[QString::fromLatin1(t)] |= 0;
        return h;
    }();
    return flags;
}

// Names that repeat on every element share one copy instead of one each.
QString SharedName(const QString &lower, const QHash<QString, unsigned> &table)
{
    // Returning the table's key shares its text buffer; a name not in the table keeps its own.
    const auto it = table.constFind(lower);
    return it == table.cend() ? lower : it.key();
}

// Only the keys are used, through SharedName; the zero values carry no meaning.
const QHash<QString, unsigned> &AttrNameTable()
{
    static const QHash<QString, unsigned> names = [] {
        QHash<QString, unsigned> h;
        for (const char *n : {"class", "style", "id", "href", "src", "alt", "width", "height", "align", "valign",
                              "border", "cellpadding", "cellspacing", "bgcolor", "role", "target", "title", "type",
                              "name", "content", "http-equiv", "charset", "lang", "dir", "colspan", "rowspan", "rel",
                              "media", "color", "face", "size", "background", "xmlns", "fill", "stroke"})
            h.insert(QString::fromLatin1(n), 0);
        return h;
    }();
    return names;
}
} // namespace

// Expects a lower-case name. An unknown tag gets 0 and so acts as a plain container, which also
// ends an open head.
unsigned HtmlTagFlags(const QString &lowerTag) { return TagFlagTable().value(lowerTag, 0); }

// The open elements during a parse. OpenByTag and RowStack hold indexes into Stack in rising
// order, so the last entry of a list is the innermost element of that kind. Push and Pop keep all
// three in step; changing Stack directly would leave stale indexes.
struct THtmlTree::TState {
    struct TOpen {
        THtmlNode *Node;
        unsigned Rows;
    };
    std::vector<TOpen> Stack;
    // Last node without a parent, needed to link the siblings at the top level.
    THtmlNode *RootLast = nullptr;
    bool HtmlSeen = false, HeadSeen = false, BodySeen = false;
    QHash<QString, std::vector<int>> OpenByTag;
    std::vector<int> RowStack[kRows];

    void Push(THtmlNode *n)
    {
        const int idx = int(Stack.size());
        const unsigned rows = RowMask(n->Flags);
        Stack.push_back({n, rows});
        OpenByTag[n->Tag].push_back(idx);
        for (int r = 0; r < kRows; ++r)
            if (rows & (1u << r)) RowStack[r].push_back(idx);
    }
    void Pop()
    {
        // Needs a non-empty stack. The entry is copied because its tag and row mask are still
        // needed after it is removed.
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
        // Works from the innermost element outward. Equal start and end positions are what make
        // HasOwnEndTag() false for these elements.
        while (int(Stack.size()) > i) {
            THtmlNode *n = Stack.back().Node;
            n->CloseStart = n->CloseEnd = pos;
            Pop();
        }
    }
    // Closes what a new start tag ends without an end tag. It must run before the new node is
    // linked, or the node would land inside the element it closes.
    void CloseImplied(unsigned flags, int pos)
    {
        const int row = TriggerRow(flags);
        if (row >= 0 && !RowStack[row].empty()) {
            const int i = RowStack[row].back();
            // The innermost target or stopper decides. In ul, li, a second li finds the first as
            // target and closes it; in ul, li, ul, the inner ul is found first and the outer li
            // stays open.
            if (Stack[size_t(i)].Node->Flags & (HtmlTag::RowTarget << row)) CloseFrom(i, pos);
        }
        // Only a p that is itself the innermost element is closed; with p, b open, a div leaves
        // both open.
        if ((flags & HtmlTag::ClosesP) && !Stack.empty() && (Stack.back().Node->Flags & HtmlTag::P))
            CloseFrom(int(Stack.size()) - 1, pos);
    }
    void CloseHead(int pos)
    {
        static const QString kHead = QStringLiteral("head");
        auto it = OpenByTag.find(kHead);
        if (it != OpenByTag.end() && !it->empty()) CloseFrom(it->back(), pos);
    }
    // An end tag with no open element of its name is ignored. Otherwise the elements inside the
    // match are closed as implied at s, and only the match gets the real range from s to e.
    void CloseByName(const QString &name, int s, int e)
    {
        auto it = OpenByTag.find(name);
        if (it == OpenByTag.end() || it->empty()) return;
        const int i = it->back();
        CloseFrom(i + 1, s);
        // After CloseFrom(i + 1) the match is the top of the stack.
        THtmlNode *n = Stack.back().Node;
        n->CloseStart = s;
        n->CloseEnd = e;
        Pop();
    }
};

THtmlTree::THtmlTree(QString src) : FSrc(std::move(src)), FState(std::make_unique<TState>()) {}
// Defined here because the unique_ptr needs the full TState to delete it.
THtmlTree::~THtmlTree() = default;

void THtmlTree::Parse()
{
    const QChar *d = FSrc.constData();
    const qsizetype L = FSrc.size();
    const QStringView view(FSrc);
    TState &st = *FState;
    // Every branch of the main loop moves b forward or ends the scan.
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
        node->Tag = SharedName(AsciiLowered(FSrc.mid(lt + 1, nameEnd - lt - 1)), TagFlagTable());
        node->Flags = HtmlTagFlags(node->Tag);
        // For "<b>" at the start of the text, lt is 0 and nameEnd 2, giving TagStart 1, NameEnd 3
        // and TagEnd 4; end positions point just after the last character.
        node->TagStart = int(lt + 1);
        node->NameEnd = int(nameEnd + 1);
        qsizetype j = nameEnd;
        bool selfClose = false;
        for (;;) {
            const qsizetype spanStart = j;
            while (j < L && IsWs(d[j].unicode())) ++j;
            // The text ended inside the tag: the node is dropped before it is linked, and the scan
            // stops.
            if (j >= L) return -1;
            const char16_t c = d[j].unicode();
            if (c == u'>') {
                ++j;
                break;
            }
            if (c == u'/') {
                if (j + 1 < L && d[j + 1] == u'>') {
                    // Honoured for every tag, so "<div/>" takes no children. A slash not followed
                    // by ">" is skipped as a separator.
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
            a.Name = SharedName(AsciiLowered(FSrc.mid(ns, j - ns)), AttrNameTable());
            // k looks ahead for "=" while j stays after the name, so without a value the white
            // space seen here belongs to the next attribute's span.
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
                    // A slash is part of an unquoted value: "<a href=x/>" gives "x/" and the
                    // element is not self-closed.
                    const qsizetype vs = k;
                    while (k < L && !IsWs(d[k].unicode()) && d[k] != u'>') ++k;
                    a.Value = FSrc.mid(vs, k - vs);
                    j = k;
                }
            }
            // In "<a b=1>" the span runs from 3 to 7, space included, so cutting it out leaves
            // "<a>".
            a.SpanStart = int(spanStart + 1);
            a.SpanEnd = int(j + 1);
            // The name is empty only when the attribute starts with "="; its value has been read
            // past by then, so the loop still advances.
            if (!a.Name.isEmpty()) node->Attrs.push_back(std::move(a));
        }
        node->TagEnd = int(j + 1);
        // The first id wins, even an empty one, and likewise the first class below.
        for (const THtmlAttr &a : node->Attrs) {
            if (a.Name == u"id") {
                node->Id = a.Value;
                break;
            }
        }
        for (const THtmlAttr &a : node->Attrs) {
            if (a.Name == u"class") {
                const QChar *v = a.Value.constData();
                const qsizetype vn = a.Value.size();
                for (qsizetype i = 0; i < vn;) {
                    while (i < vn && IsWs(v[i].unicode()) && v[i] != u'\f') ++i;
                    const qsizetype w = i;
                    while (i < vn && !(IsWs(v[i].unicode()) && v[i] != u'\f')) ++i;
                    if (i > w) node->Classes << a.Value.mid(w, i - w);
                }
                break;
            }
        }
        // Closing comes before linking and implying, since both take the top of the stack as
        // parent. Everything closed here ends where the new tag starts.
        if (!(node->Flags & HtmlTag::HeadContent)) st.CloseHead(node->TagStart);
        st.CloseImplied(node->Flags, node->TagStart);
        // Appends a node to the list and makes it the last child of the innermost open element.
        // The raw pointers stay valid when Nodes grows, because only the unique_ptrs move.
        auto link = [&](std::unique_ptr<THtmlNode> nn) {
            THtmlNode *n = nn.get();
            if (st.Stack.empty()) {
                n->PrevSibling = st.RootLast;
                st.RootLast = n;
            } else {
                THtmlNode *p = st.Stack.back().Node;
                n->Parent = p;
                n->PrevSibling = p->LastChild;
                p->LastChild = n;
                n->InHead = p->InHead || (p->Flags & HtmlTag::Head);
            }
            // The head itself does not count as being in a head; only what is under it does.
            if (n->Flags & HtmlTag::Head) n->InHead = false;
            n->Index = int(Nodes.size());
            Nodes.push_back(std::move(nn));
            return n;
        };
        // An implied element is pushed like a written one, so it becomes the parent of what
        // follows and takes part in later implied closes.
        auto imply = [&](const char *tag) {
            auto v = std::make_unique<THtmlNode>();
            v->Tag = SharedName(QString::fromLatin1(tag), TagFlagTable());
            v->Flags = HtmlTagFlags(v->Tag);
            v->Virtual = true;
            st.Push(link(std::move(v)));
        };
        if (FImplyTable) {
            // The html, head and body a browser adds where the source has none.
            const QString &t = node->Tag;
            // A leading title brings in html and head; a following p has already closed that head
            // above and now brings in body.
            if (!st.HtmlSeen) {
                st.HtmlSeen = true;
                if (t != u"html") imply("html");
            }
            if (t == u"head") {
                st.HeadSeen = true;
            } else if (t == u"body") {
                st.BodySeen = true;
            } else if (t == u"html") {
            } else if (node->Flags & HtmlTag::HeadContent) {
                // Once a head or body has been seen, such an element stays where it is written and
                // no further head is added.
                if (!st.HeadSeen && !st.BodySeen) {
                    st.HeadSeen = true;
                    imply("head");
                }
            } else if (!st.BodySeen) {
                // HeadSeen is set too, so that a later style or meta does not start a head inside
                // the body.
                st.BodySeen = st.HeadSeen = true;
                imply("body");
            }
        }
        if (FImplyTable && !st.Stack.empty()) {
            const QString &t = node->Tag;
            const bool cell = t == u"td" || t == u"th";
            if (cell || t == u"tr") {
                // The order matters: a td straight in a table first gets a tbody, which the next
                // test then finds on top and puts a tr under.
                if (st.Stack.back().Node->Tag == u"table") imply("tbody");
                if (cell && st.Stack.back().Node->Tag != u"tr" &&
                    (st.Stack.back().Node->Tag == u"tbody" || st.Stack.back().Node->Tag == u"thead" ||
                     st.Stack.back().Node->Tag == u"tfoot"))
                    imply("tr");
            }
        }
        THtmlNode *n = link(std::move(node));

        // Raw-text elements return from this block without being pushed, so they have no children
        // and markup inside them is not read.
        if ((n->Flags & HtmlTag::RawText) && !selfClose) {
            n->ContentStart = int(j + 1);
            const qsizetype nl = n->Tag.size();
            qsizetype q = j;
            for (;;) {
                q = view.indexOf(u"</", q);
                if (q < 0) {
                    // Of the raw-text tags only script and textarea match. Their content is left
                    // empty and the scan goes on right after the start tag; the others take the
                    // rest of the text.
                    if (FReadOn && (n->Flags & (HtmlTag::Script | HtmlTag::FormField))) {
                        n->ContentEnd = n->ContentStart;
                        return j;
                    }
                    n->ContentEnd = int(L + 1);
                    return -1;
                }
                const qsizetype after = q + 2 + nl;
                // The character after the name is checked so that "</scripts>" does not end a
                // script.
                if (after <= L && SameTextAscii(FSrc.mid(q + 2, nl), n->Tag) && (after == L || !IsNameChar(d[after])))
                    break;
                q += 2;
            }
            // For "<style>a</style>" the content runs from 8 to 9 and the end tag from 9 to 17.
            n->ContentEnd = n->CloseStart = int(q + 1);
            const qsizetype gt = view.indexOf(u'>', q);
            n->CloseEnd = gt < 0 ? int(L + 1) : int(gt + 2);
            return gt < 0 ? -1 : gt + 1;
        }
        if (!selfClose && !(n->Flags & HtmlTag::Void)) st.Push(n);
        return j;
    };

    while (b < L) {
        if (d[b] != u'<') {
            b = view.indexOf(u'<', b + 1);
            if (b < 0) break;
            continue;
        }
        // Tested before the general "<!" case, which would end a comment at the first ">" inside
        // it. An unclosed comment ends the scan.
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
            // An end tag without a name, such as "</>", is skipped and closes nothing.
            if (ne > b + 2) st.CloseByName(AsciiLowered(FSrc.mid(b + 2, ne - b - 2)), int(b + 1), int(gt + 2));
            b = gt + 1;
            continue;
        }
        // A "<" before anything but a letter, as in "a < b", is plain text and is stepped over
        // below.
        if (b + 1 < L && d[b + 1].isLetter()) {
            const qsizetype next = readStartTag(b);
            if (next < 0) break;
            b = next;
            continue;
        }
        ++b;
    }
    // Reached from every way out of the loop, so elements still open get a closing position just
    // after the text.
    st.CloseFrom(0, int(L + 1));
}

} // namespace qvnt
