/*
 * Reads font families out of CSS text and page HTML, builds the choices and CSS values for fonts,
 * sizes and borders, and supplies special characters with their HTML and code. Font text goes
 * through one parser, FontFamiliesOf, and SafeFamily checks the names before StackText writes them
 * back as CSS. FontChoices puts the document's fonts ahead of the built-in ones, and FontStackFor
 * looks a typed name up in such a list. Text that cannot be used gives an empty result or -1.
 */
#include "campaigns/EditorTextRules.h"

#include "platform/Ascii.h"

#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <cmath>

namespace qvnt {

namespace {

bool IsCssWideKeyword(const QString &lower) {
    return lower == QLatin1String("inherit") || lower == QLatin1String("initial") || lower == QLatin1String("unset") ||
           lower == QLatin1String("revert") || lower == QLatin1String("default");
}

// A family may be written in a style attribute: nothing in it may end the
// declaration, the rule or the attribute.
bool SafeFamily(const QString &f) {
    if (f.isEmpty()) return false;
    for (QChar c : f)
        if (c < u' ' || QStringView(u";{}<>\"'\\()").contains(c)) return false;
    return true;
}

QString StackText(const QStringList &families) {
    static const QRegularExpression ident(QStringLiteral("^[A-Za-z][A-Za-z0-9-]*$"));
    QStringList out;
    for (const QString &f : families) {
        if (!SafeFamily(f)) continue;
        // Generic names such as sans-serif must stay bare, since in quotes CSS takes them for the
        // name of a font. "Segoe UI" has a blank and is quoted; names that hold a quote themselves
        // were skipped above.
        out << (ident.match(f).hasMatch() ? f : u'\'' + f + u'\'');
    }
    return out.join(QStringLiteral(", "));
}

// Stack is handed out unchanged, so it must already be quoted the way StackText would do it.
struct TSafeFont {
    const char *Name;
    const char *Stack;
};
// The families nearly every reader's computer has, each with the ones that
// stand in for it elsewhere.
constexpr TSafeFont kSafeFonts[] = {
    {"Arial", "Arial, Helvetica, sans-serif"},
    {"Helvetica", "Helvetica, Arial, sans-serif"},
    {"Verdana", "Verdana, Geneva, sans-serif"},
    {"Tahoma", "Tahoma, Geneva, sans-serif"},
    {"Trebuchet MS", "'Trebuchet MS', Helvetica, sans-serif"},
    {"Segoe UI", "'Segoe UI', Tahoma, Arial, sans-serif"},
    {"Georgia", "Georgia, 'Times New Roman', serif"},
    {"Times New Roman", "'Times New Roman', Times, serif"},
    {"Palatino Linotype", "'Palatino Linotype', Palatino, serif"},
    {"Courier New", "'Courier New', Courier, monospace"},
    {"Lucida Console", "'Lucida Console', Monaco, monospace"},
};

} // namespace

// Walks the value one family at a time and keeps what it has when it meets something it cannot
// read. "'Segoe UI', Arial !important" gives Segoe UI, then Arial, where the "!" sets `last`;
// "inherit" and "var(--x)" give an empty list.
QStringList FontFamiliesOf(const QString &value) {
    QStringList out;
    const int n = int(value.size());
    int i = 0;
    while (i < n) {
        while (i < n && value[i].isSpace()) ++i;
        if (i >= n) break;
        QString family;
        bool last = false;
        if (value[i] == u'\'' || value[i] == u'"') {
            const int close = int(value.indexOf(value[i], i + 1));
            if (close < 0) break;
            family = value.mid(i + 1, close - i - 1).simplified();
            i = close + 1;
        } else {
            const int start = i;
            while (i < n && (value[i].isLetterOrNumber() || value[i] == u' ' || value[i] == u'-' || value[i] == u'_')) ++i;
            if (i < n && value[i] == u'(') break; // a function (var(), ...), not a family
            family = value.mid(start, i - start).simplified();
            last = i < n && value[i] != u',';
        }
        // An empty name ends the list too, so "Arial,,Verdana" yields only Arial.
        if (family.isEmpty() || IsCssWideKeyword(AsciiLower(family))) break;
        out << family;
        if (last) break;
        while (i < n && value[i].isSpace()) ++i;
        if (i >= n || value[i] != u',') break;
        ++i;
    }
    return out;
}

QList<TFontChoice> DocumentFonts(const QString &html) {
    QString h = html;
    // Entities are decoded first because their own semicolon would end the value in the pattern
    // below: "&quot;Segoe UI&quot;, Arial" would be cut after "&quot".
    h.replace(QLatin1String("&quot;"), QLatin1String("\"")).replace(QLatin1String("&#34;"), QLatin1String("\""));
    h.replace(QLatin1String("&#39;"), QLatin1String("'")).replace(QLatin1String("&apos;"), QLatin1String("'"));
    // The CSS branch can also capture the closing quote of the style attribute; FontFamiliesOf
    // stops at it.
    static const QRegularExpression rx(
        QStringLiteral("font-family\\s*:\\s*([^;{}<>\\r\\n]*)|<font\\b[^>]*?\\bface\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)'|([^\\s>]+))"),
        QRegularExpression::CaseInsensitiveOption);
    QList<TFontChoice> out;
    QSet<QString> seen;
    for (auto it = rx.globalMatch(h); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        QString value;
        // At most one group is filled: 1 for CSS, 2 to 4 for a face in double quotes, single
        // quotes or none.
        for (int g = 1; g <= 4 && value.isEmpty(); ++g) value = m.captured(g);
        QStringList families = FontFamiliesOf(value);
        families.erase(std::remove_if(families.begin(), families.end(), [](const QString &f) { return !SafeFamily(f); }),
                       families.end());
        if (families.isEmpty()) continue;
        // The first usable family identifies a row regardless of case, so a later "arial, serif"
        // adds nothing once "Arial" is there, and the earlier stack stays.
        const QString key = families.first().toCaseFolded();
        if (seen.contains(key)) continue;
        seen.insert(key);
        out.append({families.first(), StackText(families)});
    }
    return out;
}

QList<TFontChoice> FontChoices(const QString &html) {
    QList<TFontChoice> out = DocumentFonts(html);
    for (const TSafeFont &f : kSafeFonts) {
        const QString name = QString::fromLatin1(f.Name);
        // A family the document already uses keeps the document's stack and gets no second row.
        if (FontChoiceAt(out, name) < 0) out.append({name, QString::fromLatin1(f.Stack)});
    }
    return out;
}

int FontChoiceAt(const QList<TFontChoice> &choices, const QString &fontFamily) {
    // Only the first family is compared, so "Arial, serif" finds the row named Arial whatever its
    // stack.
    const QString first = FontFamiliesOf(fontFamily).value(0);
    if (first.isEmpty()) return -1;
    for (int i = 0; i < choices.size(); ++i)
        if (choices[i].Name.compare(first, Qt::CaseInsensitive) == 0) return i;
    return -1;
}

QString FontStackFor(const QList<TFontChoice> &choices, const QString &typed) {
    const QStringList families = FontFamiliesOf(typed);
    if (families.isEmpty()) return QString();
    // A family with a character a style may not hold makes the whole list doubtful.
    for (const QString &f : families)
        if (!SafeFamily(f)) return QString();
    // A lone known name expands to its row's whole stack, as "georgia" does to "Georgia, 'Times
    // New Roman', serif" from the built-in row. A longer list keeps its families and is only
    // requoted.
    if (families.size() == 1) {
        const int i = FontChoiceAt(choices, families.first());
        if (i >= 0) return choices[i].Stack;
    }
    return StackText(families);
}

QStringList FontSizeItems() {
    return {"8", "9", "10", "11", "12", "13", "14", "15", "16", "18", "20", "22", "24", "26", "28", "32", "36", "48"};
}

QString FontSizeCss(const QString &typed) {
    static const QRegularExpression rx(QStringLiteral("^\\s*(\\d{1,3}(?:\\.\\d{1,2})?)\\s*(px|pt|em|rem|%)?\\s*$"),
                                       QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = rx.match(typed);
    if (!m.hasMatch()) return QString();
    const double v = m.captured(1).toDouble();
    // The limit applies to the number whatever its unit: "400%" passes, "401" and "0" do not. "14"
    // becomes "14px" and "1.5 EM" becomes "1.5em".
    if (v <= 0 || v > 400) return QString();
    const QString unit = m.captured(2).isEmpty() ? QStringLiteral("px") : AsciiLower(m.captured(2));
    return m.captured(1) + unit;
}

QString FontSizeShown(const QString &computed) {
    static const QRegularExpression rx(QStringLiteral("^\\s*(\\d+(?:\\.\\d+)?)\\s*px\\s*$"));
    const QRegularExpressionMatch m = rx.match(computed);
    if (!m.hasMatch()) return QString();
    // One decimal is kept: 13.3333 becomes 133 and then 13.3, while 16 is printed as "16.0" and
    // cut to "16", like the entries of FontSizeItems.
    const double v = std::round(m.captured(1).toDouble() * 10) / 10;
    QString s = QString::number(v, 'f', 1);
    if (s.endsWith(QLatin1String(".0"))) s.chop(2);
    return s;
}

QString BorderValue(int item) {
    static const char *const values[kBorderCount] = {"", "1px solid #000000", "2px solid #000000",
                                                     "1px dashed #000000", "1px dotted #000000", "3px double #000000"};
    return item >= 0 && item < kBorderCount ? QString::fromLatin1(values[item]) : QString();
}

const QList<TSpecialCharGroup> &SpecialCharGroups() {
    // Built on the first call and kept, so the returned reference stays valid. Each character must
    // fit one QChar, because SpecialCharHtml and CharCode take just one.
    static const QList<TSpecialCharGroup> groups = {
        {"TfmSpecialChar.SCurrency", "Currency", QString::fromUtf8("€£¥¢$₹₽₩₺₪₫¤")},
        {"TfmSpecialChar.SQuotes", "Quotes", QString::fromUtf8("“”‘’„‚«»‹›")},
        {"TfmSpecialChar.SDashes", "Dashes, dots and spaces", QString::fromUtf8("–—‑…·•\u00a0")},
        {"TfmSpecialChar.SArrows", "Arrows", QString::fromUtf8("←→↑↓↔↕⇐⇒⇔▲▼◀▶")},
        {"TfmSpecialChar.SSigns", "Signs", QString::fromUtf8("©®™§¶°±×÷½¼¾‰†‡№✓✔★☆♥♦♣♠¹²³µ¿¡")},
        {"TfmSpecialChar.SLetters", "Accented letters",
         QString::fromUtf8("àáâãäåæçèéêëìíîïñòóôõöøœùúûüýÿßšžčłÀÁÂÃÄÅÆÇÈÉÊËÌÍÎÏÑÒÓÔÕÖØŒÙÚÛÜÝŸŠŽČŁ")},
    };
    return groups;
}

// The first four have a meaning in markup; the no-break space and the soft hyphen are hard to see
// in the source, and as entities they stay recognisable.
QString SpecialCharHtml(QChar c) {
    switch (c.unicode()) {
    case u'&': return QStringLiteral("&amp;");
    case u'<': return QStringLiteral("&lt;");
    case u'>': return QStringLiteral("&gt;");
    case u'"': return QStringLiteral("&quot;");
    case 0x00a0: return QStringLiteral("&nbsp;");
    case 0x00ad: return QStringLiteral("&shy;");
    default: return QString(c);
    }
}

// Padding to four hex digits gives "U+0024" for the dollar sign; toUpper is needed because the
// digits come out in lower case, as in "20ac" for the euro.
QString CharCode(QChar c) { return QStringLiteral("U+%1").arg(c.unicode(), 4, 16, QLatin1Char('0')).toUpper(); }

} // namespace qvnt
