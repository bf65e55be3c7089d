#pragma once
// The HTML editor of the Messages page as the page and the tools that act on
// it (the AI writing tools among them) see it. The window's editor is a
// WebEngine page in design mode (THtmlEditorView); tests of page logic use a
// fake over a plain string.
//
// Reads are synchronous: the editor keeps the document, the selection and
// the caret's element chain as its page last reported them (after every
// change, on the next turn of the event loop). Edits are asynchronous: they
// reach the document on the next turn and then call OnChanged.
#include <QString>
#include <QStringList>
#include <functional>

class QMenu;
class QToolBar;

namespace qvnt {

class IHtmlEditor {
public:
    virtual ~IHtmlEditor() = default;

    // The document as it is saved, checked, previewed and sent: the loaded
    // source wherever the user did not edit (see TemplateMerge.h).
    virtual QString Html() const = 0;
    // Loads a document; `baseFolder` is where its relative pictures lie.
    // Afterwards the editor is not modified.
    virtual void SetHtml(const QString &html, const QString &baseFolder) = 0;
    virtual bool Modified() const = 0;
    virtual void SetModified(bool modified) = 0;

    // The selection: its text, and its HTML (empty when nothing is selected).
    virtual QString SelectedText() const = 0;
    virtual QString SelectedHtml() const = 0;
    // Replaces the selection with HTML, or inserts it at the caret.
    virtual void InsertHtml(const QString &html) = 0;
    // Selects the next occurrence of words after the caret (from the start
    // when there is none after it), as the text reads on screen (see
    // FindShownWords); false when the document has none.
    virtual bool FindText(const QString &text) = 0;

    // The body's text as shown, in document order: what the positions below
    // count in (UTF-16 code units).
    virtual QString Text() const = 0;
    // The selection's start and end, and the caret (where the selection's
    // moving end is), as positions in Text(); -1 while there is none.
    virtual int SelectionStart() const = 0;
    virtual int SelectionEnd() const = 0;
    virtual int CaretPos() const = 0;
    // The outer HTML of the nearest block round the caret (never the body);
    // empty when there is none.
    virtual QString CaretBlockHtml() const = 0;
    // Selects start..end of Text() (start == end puts the caret there) and
    // scrolls it into view.
    virtual void SetSelection(int start, int end) = 0;
    // Replaces start..end of Text() with `html` when the words there are
    // still `expected` (start == end: inserts at that place, `expected`
    // empty); `done` tells on a later turn whether it did.
    virtual void ReplaceText(int start, int end, const QString &expected, const QString &html,
                             std::function<void(bool done)> done) = 0;
    // Lower-case tags from the nearest block around the caret up to, not
    // including, html; empty without a caret.
    virtual QStringList CaretChain() const = 0;

    // A formatting command of the page ("bold", "insertOrderedList",
    // "formatBlock" with "h2", "foreColor" with "#cc0000", ...).
    virtual void Exec(const QString &command, const QString &value = QString()) = 0;
    // Adds a CSS declaration to the element `up` parents above the caret's
    // nearest block (0: the block itself), or to the nearest element with
    // one of `tags` when given ("ol,ul").
    virtual void AddBlockStyle(int up, const QString &declaration, const QString &tags = QString()) = 0;

    // Read-only while a tool works on the document.
    virtual void SetReadOnly(bool readOnly) = 0;
    virtual bool ReadOnly() const = 0;

    // The caret's font as the page draws it: its font-family list and its
    // size in pixels ("13.5px"); empty without a caret.
    virtual QString CaretFontFamily() const = 0;
    virtual QString CaretFontSize() const = 0;
    // Sets a CSS property ("font-family", "font-size") on the selected text,
    // each run of it in a span of its own; with nothing selected, on the
    // caret's nearest block (never on the body, which the saved message
    // keeps as written).
    virtual void StyleSelection(const QString &property, const QString &value) = 0;
    // A CSS border on the selected picture, else on the caret's nearest
    // block; an empty value takes the borders off.
    virtual void SetBorder(const QString &value) = 0;
    // The table tools at the caret or selection: "border" with its pixels
    // for the nearest table, or a tool of TableEdit.h by its bridge name
    // ("rowAbove", "merge", ...). Nothing happens outside a table, while
    // read-only, or where the tool does not fit the selection.
    virtual void TableCommand(const QString &kind, const QString &value = QString()) = 0;

    // Called after every change of the document, and when the caret moved.
    std::function<void()> OnChanged;
    std::function<void()> OnCaretMoved;
};

} // namespace qvnt
