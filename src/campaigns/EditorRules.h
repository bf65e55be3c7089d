#pragma once
// The rules of the HTML editor's toolbar and its two helper dialogs, without
// widgets: what the caret's element chain enables, the list-style values,
// the Insert menu's pieces, a picture's source and the merge-field choices.
#include <QList>
#include <QString>
#include <QStringList>

namespace qvnt {

struct TContactList;

// The caret's element chain: lower-case tags from the nearest block around
// the caret up to, not including, "html" ("td", "tr", "tbody", "table",
// "body").
// The header button's kind: 1..5 for "h1".."h5" as the nearest block, else 0.
int HeaderLevel(const QStringList &chain);
// Inside "ol" or "ul" (the list-style box), inside "table" (the border box).
bool InsideList(const QStringList &chain);
bool InsideTable(const QStringList &chain);

// The CSS values of the list-style box's items 0..8; empty outside.
QString ListStyleValue(int item);
inline constexpr int kListStyleCount = 9;

// The Insert menu's pieces: object name, caption, the HTML put at the caret.
struct TTagPiece {
    const char *Name;
    const char *Caption;
    const char *Html;
    bool PageBreak; // under "Page break"
};
extern const TTagPiece kTagPieces[7];

// The editor's add-table drop-down: rows by columns, at most 8 by 8.
inline constexpr int kTableGridMax = 8;
// A table of that size, each cell holding a no-break space, 100% wide.
QString TableHtml(int rows, int columns);

// The picture source of the add-picture dialog: a file name as a "file://"
// address ("/" separators; "file:///home/u/a.png" for an absolute Linux
// path), else the URL with "http://" unless it has "http://" or "https://".
QString PictureSource(const QString &fileName, const QString &url);
// OK closes the dialog only with a file name or a URL.
bool PictureDialogComplete(const QString &fileName, const QString &url);
// The float of a picture's style attribute: "left", "right" or "" (inline).
QString PictureFloat(const QString &style);
// The style with its float set ("float: left;"), other declarations kept.
QString StyleWithFloat(const QString &style, const QString &value);

// The merge-field dialog's rows: every list column, blanks skipped, sorted
// ignoring case with the first spelling met kept, each with the names of
// the lists that have it ("A, B").
struct TMergeFieldChoice {
    QString Name;
    QString Lists;
};
QList<TMergeFieldChoice> MergeFieldChoices(const QList<TContactList> &lists);
// "{{name}}".
QString MergeFieldHtml(const QString &name);

// Finding words in the editor's text as it is shown: `text` is the body's
// text in document order (what the editor's positions count in), `words`
// what the user or the AI quotes. Runs of white space (no-break spaces,
// the line breaks of the source) match one blank, and case does not count,
// so words over "&nbsp;", "&amp;" or inline tags are found as they read.
// The first match at or after `from` (a position in `text`), else the
// first from the start: its start and end in `text`; false for none.
bool FindShownWords(const QString &text, const QString &words, int from, int &start, int &end);

} // namespace qvnt
