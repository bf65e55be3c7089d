#pragma once
// The element tree of a mail template.
//
// A deliberately simple, forgiving reader: fixed element sets instead of the
// HTML5 tree builder, so the structure follows the source (no reparenting) and
// every node keeps the positions of its start tag, attributes and end tag.
// Like a browser, it ends an open head at the first element that belongs to
// the body, and on request adds the elements a browser implies (html, head,
// body, table sections and rows) as virtual nodes, so selectors match the
// tree a browser builds. Nothing is ever rewritten here: callers
// edit the source by those positions, so text they leave alone survives byte
// for byte. Only elements are stored; text, comments and references are not.
//
// Positions are 1-based indexes of UTF-16 code units in the source; 0 = unset.
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

namespace qvnt {

struct THtmlAttr {
    QString Name;      // lower-cased (ASCII)
    QString Value;     // as written: no quotes, no reference decoded
    int SpanStart = 0; // where the white space before the attribute begins
    int SpanEnd = 0;   // just after the attribute
};

// What the reader and its callers need to know of a tag, looked up once.
namespace HtmlTag {
enum : unsigned {
    Void = 1u << 0,
    RawText = 1u << 1,
    ClosesP = 1u << 2,
    Script = 1u << 3,
    Frame = 1u << 4,     // iframe, object, embed, applet
    FormField = 1u << 5, // input, select, textarea, button
    Form = 1u << 6,
    Link = 1u << 7,
    Style = 1u << 8,
    NotInlined = 1u << 9, // head, title, meta, link, style, script, base
    P = 1u << 10,
    Head = 1u << 11,
    HeadContent = 1u << 12, // may stand in a head without ending it
    // implied-close rows: bit 16 + row for the tag that triggers the row,
    // bit 21 + row for a target, bit 26 + row for a stopper
    RowTrigger = 1u << 16,
    RowTarget = 1u << 21,
    RowStop = 1u << 26,
};
}
unsigned HtmlTagFlags(const QString &lowerTag);

class THtmlNode {
public:
    QString Tag; // lower-cased (ASCII)
    std::vector<THtmlAttr> Attrs;
    int TagStart = 0, TagEnd = 0, NameEnd = 0;
    // End tag; for an implied close both hold the closing position; both stay
    // 0 for void, self-closed and raw-text elements without an end tag.
    int CloseStart = 0, CloseEnd = 0;
    THtmlNode *Parent = nullptr;
    THtmlNode *PrevSibling = nullptr;
    THtmlNode *LastChild = nullptr;
    QString Id;
    QStringList Classes;
    bool InHead = false;
    int ContentStart = 0, ContentEnd = 0; // raw-text elements only
    int Index = 0;                        // place in THtmlTree::Nodes
    unsigned Flags = 0;                   // HtmlTag bits of Tag
    // Implied by the tree, not written in the source (every position is 0):
    // html, head or body left out, the tbody of rows written straight into a
    // table, the tr of cells.
    bool Virtual = false;

    int AttrIndex(const QString &name) const;
    QString AttrValue(const QString &name) const;
    // True when the element ended with an end tag of its own (not implied,
    // not left open at the end of the text).
    bool HasOwnEndTag() const { return CloseEnd > CloseStart; }
};

class THtmlTree {
public:
    explicit THtmlTree(QString src);
    // A script or textarea that never ends normally takes the rest of the
    // text as its content. The mail cleaner, which removes such an element's
    // start tag only, asks instead for the text after it to be read as
    // markup, so whatever hides there is cleaned in the same pass.
    void ReadOnAfterUnclosedScripts() { FReadOn = true; }
    // Adds the elements the HTML tree builder implies as virtual nodes: html,
    // head and body where the source has none, a tbody above rows written
    // directly in a table and a tr above cells written directly in a table or
    // section.
    void ImplyOmittedElements() { FImplyTable = true; }
    ~THtmlTree();
    THtmlTree(const THtmlTree &) = delete;
    THtmlTree &operator=(const THtmlTree &) = delete;

    void Parse();
    const QString &Source() const { return FSrc; }

    std::vector<std::unique_ptr<THtmlNode>> Nodes; // document order

private:
    struct TState;
    QString FSrc;
    bool FReadOn = false;
    bool FImplyTable = false;
    std::unique_ptr<TState> FState;
};

// Lower-cases A-Z only; everything else stays as it is.
QString AsciiLowered(const QString &s);
bool SameTextAscii(const QString &a, const QString &b);
// Removes characters <= U+0020 at both ends (never U+00A0 and the like).
QString TrimCtl(const QString &s);

} // namespace qvnt
