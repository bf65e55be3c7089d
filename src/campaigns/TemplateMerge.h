#pragma once
// Keeps a template's own markup when the visual editor saves it. A browser
// re-serialises what it parsed: quotes, entities, white space and the
// spelling of tags change even where the user typed nothing. So the text
// saved is the original source wherever the document is untouched:
// everything up to and including the body's start tag (doctype, head, style
// blocks, conditional comments) and from the body's end tag on, and every
// top-level piece of the body the edit did not reach. Only the pieces the
// user changed come from the browser.
//
// A body is cut into pieces as the browser sees it: the run of nodes before
// its first element child, that element, the run after it up to the next
// element, ..., the run after the last: 2n+1 pieces for n element children.
#include <QString>
#include <QStringList>

namespace qvnt {

// The original's body as the same pieces (by source positions), and the
// text before and after the body's content. False when the source has no
// body start tag of its own, or its pieces cannot be told.
struct TSourceBody {
    QString Before;       // up to and including <body ...>
    QStringList Pieces;   // as written
    QStringList Tags;     // the element children's tags, lower case
    QString After;        // from </body> on (or empty when it has none)
};
bool SplitSourceBody(const QString &source, TSourceBody &body);

// The text to save. `loaded` are the browser's pieces right after loading
// `source`, `current` its pieces now, `currentTags` its element children's
// tags, and `serialised` the whole document as the browser writes it now
// (doctype included). An untouched document is `source` itself.
QString MergeEditedHtml(const QString &source, const QStringList &loaded, const QStringList &current,
                        const QString &serialised);

// The document the editor's browser opens from a file (a page given to the
// browser as text may be at most 2 MB): the source with a <base> that makes
// its relative pictures resolve in `baseUrl`, put first after the doctype
// (and the comments before it) so the page keeps its mode. A source with a
// base of its own keeps it. What the body holds is untouched, and the head
// is saved as the source has it, so the extra element is never saved.
QString EditorDocument(const QString &source, const QString &baseUrl);
// The attribute that marks that base, and the browser's serialisation of
// the document without it (a source without a body of its own is saved as
// the browser writes it).
inline constexpr char kEditorBaseMark[] = "data-qvnt-editor-base";
QString WithoutEditorBase(const QString &serialised);

} // namespace qvnt
