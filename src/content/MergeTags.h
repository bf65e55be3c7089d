#pragma once
// Merge tags, HTML escaping, character references and HTML to plain text.
//
// A merge tag is "{{" name "}}"; blanks around the name do not count and the
// name is matched against the merge names ignoring the case of A-Z only. For
// a campaign the names are the list's columns and the values one contact's
// cells, in the same order.
#include <QString>
#include <QStringList>
#include <functional>

class QRegularExpression;

namespace qvnt {

// Replaces every known tag by its value (HTML-escaped when `escape`). Unknown
// tags stay as written and values are never scanned again.
//
// With `escape` (HTML bodies) the template is read as a browser reads it and
// each value is escaped for where it lands, so it can never add an attribute
// or close a tag: a value that would stand in a tag outside any attribute
// value is dropped, and an href or src value that a merge filled is emptied
// when it ends up with a scheme the cleaner refuses (IsSafeUrlValue). Contact
// data comes from imported files.
QString MergeTags(const QString &text, const QStringList &names, const QStringList &values, bool escape);
// For HTML bodies: values escaped.
QString MergeTagsHtml(const QString &html, const QStringList &names, const QStringList &values);
// For subjects and plain-text bodies: values as they are.
QString MergeTagsText(const QString &text, const QStringList &names, const QStringList &values);
// The first name equal to `name` ignoring A-Z case, or -1.
int IndexOfMergeName(const QStringList &names, const QString &name);

// "&", "<", ">", the double quote and the apostrophe as character references,
// so an escaped value is safe in text and in attribute values of either quote.
QString HtmlEscape(const QString &text);

// Replaces the named (case-sensitive), decimal and hexadecimal references
// this system knows; a no-break space becomes a blank, invisible characters
// disappear and anything else unknown stays as written. One level only.
QString DecodeEntities(const QString &text);
// The code point of a reference body ("amp", "#38", "#x26"), or -1.
int EntityCodePoint(const QString &body);
// The character of a code point (a surrogate pair above U+FFFF), or a null
// text for 0, surrogates and anything beyond U+10FFFF.
QString CodePointText(int codePoint);
// Replaces each match of `rx` (group 1: the reference's body) by what
// `replace` gives for the body; a null text keeps the reference as written.
QString ReplaceReferences(const QString &text, const QRegularExpression &rx,
                          const std::function<QString(const QString &body)> &replace);

// Readable plain text of an HTML message: what no reader sees left out
// (scripts, styles, the head and its title, what only Outlook's conditional
// comments show), the source's own line breaks read as blanks, paragraphs,
// headings, lists and tables apart by an empty line, a line break for br
// and for each division, list item and table row, other tags removed,
// references decoded, each line trimmed, never two empty lines in a row.
// With `withLinks`, each link's target follows its text unless the text
// shows it.
QString HtmlToText(const QString &html, bool withLinks);
// The text the "qvr-made-from" hash of a stored plain part is made from:
// every text of the HTML, hidden or not, as the first releases read it.
// It must not change, or every stored plain part would seem out of date.
QString HtmlTextForHash(const QString &html);
// Writes each anchor's target after it (the step HtmlToText uses).
QString AppendLinkTargets(const QString &html);
// The usable target of an anchor's attribute text: a web address, a merge
// tag, or the address of a mailto link; empty for anything else.
QString AnchorHref(const QString &attributes);
// The form in which a target and an anchor's text are compared.
QString LinkKey(const QString &text);

} // namespace qvnt
