/*
 * Lets a template keep its author's markup after a visual edit by putting the browser's text back
 * only where the edit changed it. EditorDocument prepares the page the browser opens, adding a
 * marked base element, and WithoutEditorBase takes that element out of a serialisation again.
 * MergeEditedHtml does the saving: it has SplitSourceBody cut the source body into pieces,
 * compares the browser's pieces from before and after the edit, and joins source and browser
 * pieces into one text. The functions share no state, so what links them is the piece layout, with
 * text runs at even indexes and elements at odd ones.
 */
#include "campaigns/TemplateMerge.h"

#include "content/HtmlTree.h"
#include "content/MergeTags.h"

#include <QRegularExpression>

namespace qvnt {

bool SplitSourceBody(const QString &source, TSourceBody &body) {
    body = {};
    THtmlTree tree(source);
    tree.Parse();
    const THtmlNode *b = nullptr;
    for (const auto &n : tree.Nodes)
        if (n->Tag == QLatin1String("body") && !n->Virtual) {
            b = n.get();
            break;
        }
    // A virtual node has no tag in the source, so a body the parser merely implied gives no
    // position to cut at.
    if (!b || b->TagEnd <= 0) return false;
    // Positions are 1-based; TagEnd and CloseEnd are just after the tag.
    const int contentStart = b->TagEnd - 1;
    // A body that is never closed runs to the end of the source, which leaves After empty.
    const int contentEnd = b->CloseStart > 0 ? b->CloseStart - 1 : int(source.size());
    if (contentEnd < contentStart) return false;
    body.Before = source.left(contentStart);
    body.After = source.mid(contentEnd);
    int pos = contentStart;
    for (const auto &n : tree.Nodes) {
        if (n->Parent != b) continue;
        if (n->Virtual) return false; // an implied table part: the pieces would not match
        const int start = n->TagStart - 1;
        int end = n->CloseEnd > 0 ? n->CloseEnd - 1 : n->TagEnd - 1;
        // An element without an end tag of its own stops where the parser saw its content end.
        // Without this it would be cut right after its start tag and its content would land in the
        // next text run.
        if (n->ContentEnd > 0 && n->CloseEnd == 0) end = n->ContentEnd - 1;
        // Children must follow one another inside the body. An overlap, a step backwards or a
        // missing start position would make the cuts below lose or repeat text.
        if (start < pos || end > contentEnd) return false;
        // Two pieces go in per child, the text before it and the child itself. For
        // <body>a<p>b</p>c</body> the content starts at 6 and the p spans 7 to 15, so the pieces
        // become "a", "<p>b</p>" and, after the loop, "c".
        body.Pieces << source.mid(pos, start - pos) << source.mid(start, end - start);
        body.Tags << n->Tag;
        pos = end;
    }
    body.Pieces << source.mid(pos, contentEnd - pos);
    return true;
}

QString MergeEditedHtml(const QString &source, const QStringList &loaded, const QStringList &current,
                        const QString &serialised) {
    if (loaded == current) return source;
    TSourceBody body;
    if (!SplitSourceBody(source, body)) return serialised;
    QString out = body.Before;
    // The pieces the browser read must be the source's, element for element;
    // otherwise (markup the browser rebuilt) only the head and the text after
    // the body can be kept.
    if (body.Pieces.size() != loaded.size() || loaded.size() % 2 != 1 || current.size() % 2 != 1) {
        out += current.join(QString());
        return out + body.After;
    }
    qsizetype prefix = 0;
    while (prefix < loaded.size() && prefix < current.size() && loaded[prefix] == current[prefix]) ++prefix;
    qsizetype suffix = 0;
    // The limits subtract the prefix so that no piece counts twice. If loaded is "", P, "" and the
    // user duplicates P, the prefix takes 3 pieces and the suffix 0, and the last two pieces of
    // current are written as new.
    while (suffix < loaded.size() - prefix && suffix < current.size() - prefix &&
           loaded[loaded.size() - 1 - suffix] == current[current.size() - 1 - suffix])
        ++suffix;
    for (qsizetype i = 0; i < prefix; ++i) out += body.Pieces[i];
    for (qsizetype i = prefix; i < current.size() - suffix; ++i) out += current[i];
    // The suffix is counted from the end because an insertion or removal shifts the indexes. The
    // size check above makes a loaded index valid for the source pieces too.
    for (qsizetype i = body.Pieces.size() - suffix; i < body.Pieces.size(); ++i) out += body.Pieces[i];
    return out + body.After;
}

QString EditorDocument(const QString &source, const QString &baseUrl) {
    static const QRegularExpression ownBase(QStringLiteral("<base\\b[^>]*\\bhref\\s*="),
                                            QRegularExpression::CaseInsensitiveOption);
    if (ownBase.match(source).hasMatch()) return source;
    // A byte order mark, white space and comments may come before the doctype, and a comment may
    // span lines. Without a match the base goes in at position 0.
    static const QRegularExpression doctype(QStringLiteral("^\\x{feff}?\\s*(?:<!--.*?-->\\s*)*<!doctype[^>]*>"),
                                            QRegularExpression::CaseInsensitiveOption |
                                                QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch m = doctype.match(source);
    const qsizetype at = m.hasMatch() ? m.capturedEnd() : 0;
    QString out = source;
    // Both values are filled in by one arg call, so a percent sequence in the address, such as
    // %20, is not taken for a place marker.
    out.insert(at, QStringLiteral("<base href=\"%1\" %2>").arg(HtmlEscape(baseUrl), QLatin1String(kEditorBaseMark)));
    return out;
}

QString WithoutEditorBase(const QString &serialised) {
    const qsizetype mark = serialised.indexOf(QLatin1String(kEditorBaseMark));
    if (mark < 0) return serialised;
    const qsizetype start = serialised.lastIndexOf(QLatin1String("<base"), mark);
    // The search for the closing bracket starts at the mark, which follows the href, so a '>'
    // within the address does not end the element early.
    const qsizetype end = serialised.indexOf(u'>', mark);
    if (start < 0 || end < 0) return serialised;
    QString out = serialised;
    return out.remove(start, end - start + 1);
}

} // namespace qvnt
