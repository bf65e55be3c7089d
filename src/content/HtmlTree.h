#pragma once
// The element tree of a mail template.
//
// A deliberately simple, forgiving reader: fixed element sets instead of the
// HTML5 tree builder, so the structure follows the source exactly (no implied
// html/head/body, no reparenting) and every node keeps the positions of its
// start tag, attributes and end tag. Nothing is ever rewritten here: callers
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

    int AttrIndex(const QString &name) const;
    QString AttrValue(const QString &name) const;
    // True when the element ended with an end tag of its own (not implied,
    // not left open at the end of the text).
    bool HasOwnEndTag() const { return CloseEnd > CloseStart; }
};

class THtmlTree {
public:
    explicit THtmlTree(QString src);
    ~THtmlTree();
    THtmlTree(const THtmlTree &) = delete;
    THtmlTree &operator=(const THtmlTree &) = delete;

    void Parse();
    const QString &Source() const { return FSrc; }

    std::vector<std::unique_ptr<THtmlNode>> Nodes; // document order

private:
    struct TState;
    QString FSrc;
    std::unique_ptr<TState> FState;
};

// Lower-cases A-Z only; everything else stays as it is.
QString AsciiLowered(const QString &s);
bool SameTextAscii(const QString &a, const QString &b);
// Removes characters <= U+0020 at both ends (never U+00A0 and the like).
QString TrimCtl(const QString &s);

} // namespace qvnt
