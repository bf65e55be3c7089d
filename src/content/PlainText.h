#pragma once
// The plain-text companion of a message file: the text the user wrote or
// edited for the plain-text part, kept beside the HTML as "<name>.txt".
//
// File format: the UTF-8 byte-order mark, "qvr-made-from: " and the 40-digit
// made-from hash, CR LF, then the text. The hash is that of the readable text
// the HTML gave when the plain text was saved, so a later change to the
// words of the HTML shows the plain text is outdated, while a change of
// colours, markup or white space does not.
#include <QString>

namespace qvnt {

// The message file's name with its extension replaced by ".txt".
QString PlainPartFileName(const QString &messageFile);
// SHA-1 (lower-case hex) of the HTML's text without links, white space
// squeezed.
QString MadeFromHash(const QString &html);
// Reads the companion; False when there is none. The hash is empty when the
// file has no made-from line. Throws EQvntError when it exists but cannot be
// read.
bool ReadPlainPart(const QString &messageFile, QString &text, QString &hash);
bool ReadPlainText(const QString &messageFile, QString &text);
// Writes the companion for that HTML. The old file is replaced only once the
// new one is complete, so a failed write never loses the text on disk.
// Throws EQvntError when the file cannot be written.
void WritePlainPart(const QString &messageFile, const QString &text, const QString &html);
// Deletes the companion when it exists; throws when it cannot.
void DeletePlainPart(const QString &messageFile);
// True when a companion exists and was made from other words than the HTML's
// (or cannot be read). Never throws: the message check relies on that.
bool PlainPartOutdated(const QString &messageFile, const QString &html);

} // namespace qvnt
