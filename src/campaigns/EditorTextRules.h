#pragma once
// The rules of the HTML editor's text tools, without widgets: the font box
// (the families the message itself names, then the usual e-mail families),
// the size box, the border menu and the special characters.
#include <QList>
#include <QString>
#include <QStringList>

namespace qvnt {

// One entry of the font box: the family shown, and the font-family list
// (the "stack") that is written when it is chosen.
struct TFontChoice {
    QString Name;
    QString Stack;
};

// The families of a font-family value ("'Open Sans', Arial, sans-serif"),
// unquoted, in order; what follows a family that is not one (a stray
// quote, "!important") is left out.
QStringList FontFamiliesOf(const QString &value);
// The families the document's own styles and <font face> name: each list
// once (by its first family, ignoring case), as written.
QList<TFontChoice> DocumentFonts(const QString &html);
// The font box: the document's fonts first, then the usual e-mail families
// that it does not name already.
QList<TFontChoice> FontChoices(const QString &html);
// The entry of the caret's font-family (its first family, ignoring case);
// -1 when the box does not have it.
int FontChoiceAt(const QList<TFontChoice> &choices, const QString &fontFamily);
// What a family typed into the box writes: the entry's stack when the box
// has it, else the family quoted where it needs quotes; empty for nothing
// or a text that is not a family.
QString FontStackFor(const QList<TFontChoice> &choices, const QString &typed);

// The size box's entries (pixels) and what a typed size writes: a number
// alone is pixels ("15" -> "15px"); px, pt, em, rem and % are kept; empty
// for anything else or a size outside 1..400.
QStringList FontSizeItems();
QString FontSizeCss(const QString &typed);
// The caret's computed size ("13.3333px") as the box shows it ("13.3").
QString FontSizeShown(const QString &computed);

// The border menu: item 0 takes the border off (empty), the others are a
// CSS border value.
inline constexpr int kBorderCount = 6;
QString BorderValue(int item);

// The special characters, in groups.
struct TSpecialCharGroup {
    const char *Key;  // text key of the group's name
    const char *Name; // the group's name in English
    QString Chars;    // one character per entry (each a single UTF-16 unit)
};
const QList<TSpecialCharGroup> &SpecialCharGroups();
// A character as HTML to insert: the markup characters and the invisible
// ones as entities, every other as it is.
QString SpecialCharHtml(QChar c);
// "U+00A9".
QString CharCode(QChar c);

} // namespace qvnt
