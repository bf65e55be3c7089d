#pragma once
// The translation store and its readable source.
//
// Source (resources/lang/*.txt, one file per area):
//
//     # comment
//     [Module.Name]
//     en="English text"
//     de="..."   (then fr, es, it, pt, in this order)
//
// Values are double-quoted with C escapes (\" \\ \n \t \r). The build
// turns every source file into one store: a zlib stream (with header) of
// a UTF-8 text with byte-order mark, an [Options] section naming the
// delimiter "~!@#" and the six language names, and a [Strings] section of
// key=value lines whose value is the six texts in language order, each
// followed by the delimiter (texts escaped so each stays on its line).
//
// This file uses Qt Core and zlib only: the build tool compiles it too.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace qvnt {

inline constexpr int kUiLanguageCount = 6;
inline const char *const kStoreDelimiter = "~!@#";

struct TTranslationEntry {
    QString Key;
    QStringList Texts; // kUiLanguageCount texts, index 0 English
    QString Where;     // "file:line" of the key, for messages
};

// Reads one source file. Problems (syntax, a language missing or out of
// order, placeholders that differ from the English text) go to `problems`;
// entries are returned as far as they could be read, missing languages
// filled with the English text.
QList<TTranslationEntry> ParseTranslationSource(const QByteArray &text, const QString &fileName, QStringList &problems);

// The store text (uncompressed) of the entries; later keys replace earlier.
QByteArray BuildStoreText(const QList<TTranslationEntry> &entries);
// Reads a store text back: key -> six texts.
QHash<QString, QStringList> ParseStoreText(const QByteArray &text);

QByteArray ZlibCompress(const QByteArray &data);
// Empty and ok false when the stream is damaged.
QByteArray ZlibDecompress(const QByteArray &data, bool &ok);

} // namespace qvnt
