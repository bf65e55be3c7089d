/*
 * Turns plain strings (tag chains, style text, file names, body text) into answers and HTML
 * snippets, with no state carried from call to call. The two float functions share one pattern,
 * and the word search runs on a collapsed copy of the text and maps its hit back to the original
 * positions. An index or table size out of range is clamped or answered with empty text.
 */
#include "campaigns/EditorRules.h"

#include "content/MergeTags.h"
#include "platform/Ascii.h"
#include "store/ContactLists.h"

#include <QHash>
#include <QRegularExpression>
#include <algorithm>
#include <vector>

namespace qvnt {

int HeaderLevel(const QStringList &chain) {
    if (chain.isEmpty()) return 0;
    const QString &t = chain.first();
    // Only the nearest block counts: "li" inside "h2" gives 0, and so does "h6". The size test has
    // to come first, as it guards t[1].
    if (t.size() == 2 && t[0] == u'h' && t[1] >= u'1' && t[1] <= u'5') return t[1].unicode() - u'0';
    return 0;
}

bool InsideList(const QStringList &chain) {
    return chain.contains(QStringLiteral("ol")) || chain.contains(QStringLiteral("ul"));
}

bool InsideTable(const QStringList &chain) { return chain.contains(QStringLiteral("table")); }

QString ListStyleValue(int item) {
    static const char *const values[kListStyleCount] = {"decimal", "lower-alpha", "upper-alpha", "lower-roman",
                                                        "upper-roman", "disc", "circle", "square", "none"};
    return item >= 0 && item < kListStyleCount ? QString::fromLatin1(values[item]) : QString();
}

const TTagPiece kTagPieces[7] = {
    {"dl1", "DL", "<dl><dt>&nbsp;</dt></dl>", false},
    {"BLOCKQUOTECITE1", "BLOCKQUOTE:CITE", "<blockquote type=cite>&nbsp;</blockquote>", false},
    {"HR1", "HR", "<hr>&nbsp;", false},
    {"PRE1", "PRE", "<pre> </pre>", false},
    {"Portrait1", "Portrait", "<div style=\"page-break-before: always\" orientation=\"portrait\"></div>", true},
    {"Landscape1", "Landscape", "<div style=\"page-break-before: always\" orientation=\"landscape\"></div>", true},
    {"Default1", "Default", "<div style=\"page-break-before: always\"></div>", true},
};

QString TableHtml(int rows, int columns) {
    // Zero or less still gives one row or column, so 0 by 12 becomes 1 by 8.
    rows = std::clamp(rows, 1, kTableGridMax);
    columns = std::clamp(columns, 1, kTableGridMax);
    QString html = QStringLiteral("<table border=\"1\" cellpadding=\"4\" cellspacing=\"0\" style=\"width: 100%; "
                                  "border-collapse: collapse;\"><tbody>");
    for (int r = 0; r < rows; ++r) {
        html += QStringLiteral("<tr>");
        for (int c = 0; c < columns; ++c) html += QStringLiteral("<td>&nbsp;</td>");
        html += QStringLiteral("</tr>");
    }
    return html + QStringLiteral("</tbody></table>");
}

QString PictureSource(const QString &fileName, const QString &url) {
    if (!fileName.isEmpty()) {
        QString f = fileName;
        // Separators are turned before the prefix test, so a name starting with "file:\\" is also
        // seen as having its prefix.
        f.replace(u'\\', u'/');
        if (AsciiStartsWithI(f, QStringLiteral("file://"))) return f;
        // An absolute path keeps its leading "/": file:///home/u/a.png.
        return QStringLiteral("file://") + f;
    }
    if (AsciiStartsWithI(url, QStringLiteral("http://")) || AsciiStartsWithI(url, QStringLiteral("https://")))
        return url;
    return QStringLiteral("http://") + url;
}

bool PictureDialogComplete(const QString &fileName, const QString &url) {
    return !fileName.trimmed().isEmpty() || !url.trimmed().isEmpty();
}

namespace {
// Group 1 is the start of the style or the semicolon before the declaration, which keeps names
// that merely end in "float" from matching. Group 2 is the value.
const QRegularExpression &FloatRx() {
    static const QRegularExpression rx(QStringLiteral("(^|;)\\s*float\\s*:\\s*([^;]*)(;|$)"),
                                       QRegularExpression::CaseInsensitiveOption);
    return rx;
}
} // namespace

QString PictureFloat(const QString &style) {
    QString found;
    for (auto it = FloatRx().globalMatch(style); it.hasNext();) found = it.next().captured(2).trimmed();
    found = AsciiLower(found);
    // With the case already lowered, "LEFT !Important" loses its last 10 characters, the length of
    // "!important", and ends as "left".
    if (found.endsWith(QLatin1String("!important"))) found = found.chopped(10).trimmed();
    return found == QLatin1String("left") || found == QLatin1String("right") ? found : QString();
}

QString StyleWithFloat(const QString &style, const QString &value) {
    QString out = style;
    // Putting group 1 back keeps the semicolon between the neighbours: "width: 9px; float: left;
    // color: red" becomes "width: 9px; color: red", and with "right" the result ends in "; float:
    // right;".
    out.replace(FloatRx(), QStringLiteral("\\1"));
    out = out.trimmed();
    while (out.startsWith(u';')) out = out.mid(1).trimmed();
    if (!out.isEmpty() && !out.endsWith(u';')) out += u';';
    if (!out.isEmpty()) out += u' ';
    return out + QStringLiteral("float: %1;").arg(value.isEmpty() ? QStringLiteral("none") : value);
}

QList<TMergeFieldChoice> MergeFieldChoices(const QList<TContactList> &lists) {
    QList<TMergeFieldChoice> out;
    QHash<QString, int> byKey; // lower-cased name -> row
    for (const TContactList &list : lists) {
        for (const QString &column : list.ListColsSL) {
            if (column.trimmed().isEmpty()) continue;
            const QString key = column.toLower();
            const auto it = byKey.constFind(key);
            if (it == byKey.constEnd()) {
                // The row number stays valid because rows are only appended while the hash is in
                // use; sorting has to wait until the loops are done.
                byKey.insert(key, int(out.size()));
                out.append({column, list.ListName});
            } else if (!out[*it].Lists.split(QStringLiteral(", ")).contains(list.ListName)) {
                // Whole names were compared, so "News" is added even where "Old News" stands,
                // while a column repeated within one list adds nothing.
                out[*it].Lists += QStringLiteral(", ") + list.ListName;
            }
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const TMergeFieldChoice &a, const TMergeFieldChoice &b) {
        return a.Name.compare(b.Name, Qt::CaseInsensitive) < 0;
    });
    return out;
}

QString MergeFieldHtml(const QString &name) { return QStringLiteral("{{") + HtmlEscape(name) + QStringLiteral("}}"); }

namespace {

// `text` with every run of white space as one blank; `at[i]` is where the
// i-th character came from.
QString CollapsedSpace(const QString &text, std::vector<int> *at) {
    QString out;
    out.reserve(text.size());
    if (at) at->reserve(size_t(text.size()));
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isSpace()) {
            // The first character of a run sets the blank and its position; the rest are left out
            // of both `out` and `at`, which must stay equally long.
            if (!out.isEmpty() && out.back() == u' ') continue;
            out += u' ';
        } else {
            out += c;
        }
        if (at) at->push_back(i);
    }
    return out;
}

} // namespace

// Example: "big world" in "Hi\n  big  World" is found at 3 in the collapsed "Hi big World", and
// `at` turns that into start 5 and end 15. Without a match, start and end are left untouched.
bool FindShownWords(const QString &text, const QString &words, int from, int &start, int &end) {
    const QString needle = CollapsedSpace(words, nullptr).trimmed();
    if (needle.isEmpty()) return false;
    std::vector<int> at;
    const QString hay = CollapsedSpace(text, &at);
    // `at` is ascending, so this finds the first collapsed character at or after `from`; a `from`
    // inside a run of white space moves on to the next word.
    const auto fromIndex = std::lower_bound(at.begin(), at.end(), qMax(0, from)) - at.begin();
    qsizetype hit = hay.indexOf(needle, fromIndex, Qt::CaseInsensitive);
    if (hit < 0 && fromIndex > 0) hit = hay.indexOf(needle, 0, Qt::CaseInsensitive);
    if (hit < 0) return false;
    start = at[size_t(hit)];
    // The end is exclusive. The needle was trimmed, so its last character is never a collapsed run
    // and adding 1 is exact.
    end = at[size_t(hit + needle.size() - 1)] + 1;
    return true;
}

} // namespace qvnt
