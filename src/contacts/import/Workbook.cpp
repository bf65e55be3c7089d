/*
 * Reads one sheet of an .xls or .xlsx workbook as rows of text, handing each row that holds text
 * to a callback or collecting the rows in a TSheet. The file name's extension picks the path. For
 * .xlsx the sheet's XML is parsed twice: the first pass counts cells and notes which shared
 * strings are used, the second turns raw cells into text with the styles and strings loaded by
 * then. For .xls FreeXL opens the file and the cells are asked for one by one. Both paths report a
 * total before the first row and throw EWorkbookError for a file they refuse.
 */
#include "contacts/import/Workbook.h"

#include "platform/Ascii.h"
#include "contacts/import/ImportEngine.h"
#include "store/Lang.h"

#include <QDate>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QXmlStreamReader>
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <freexl.h>
#include <functional>
#include <zip.h>

namespace qvnt {

namespace {
// Process-wide caps, atomic so that they can be set while another thread reads a workbook. The
// default here is 2048 MB of unpacked data.
std::atomic<qint64> gUnpackLimit{qint64(2) << 30};
std::atomic<qint64> gMaxStrings{kDefaultMaxSharedStrings};
std::atomic<qint64> gMaxCells{kDefaultMaxSheetCells};
} // namespace

qint64 WorkbookUnpackLimit() { return gUnpackLimit.load(); }
void SetWorkbookUnpackLimit(qint64 bytes) { gUnpackLimit = bytes; }
qint64 WorkbookMaxSharedStrings() { return gMaxStrings.load(); }
qint64 WorkbookMaxCells() { return gMaxCells.load(); }
// The two caps are stored one after the other, so a read starting in between may see one new and
// one old value.
void SetWorkbookCaps(qint64 sharedStrings, qint64 cells) {
    gMaxStrings = sharedStrings;
    gMaxCells = cells;
}

// ---- the sheet ----------------------------------------------------------------

QString TSheet::Cell(int row, int column) const {
    // The row is a position among the stored rows, not the row number in the sheet: AppendRow does
    // not keep the index. Anything out of range gives an empty text.
    if (row < 0 || row >= FRows.size()) return QString();
    const TRow &r = FRows[row];
    // The binary search needs Cols in ascending order without duplicates, as both stream functions
    // deliver them. Texts runs parallel to Cols, so the same offset finds the text.
    const auto it = std::lower_bound(r.Cols.begin(), r.Cols.end(), column);
    if (it == r.Cols.end() || *it != column) return QString();
    return r.Texts[it - r.Cols.begin()];
}

void TSheet::AppendRow(const TSheetRow &row) {
    FRows.append({row.Cols, row.Texts});
    // Columns are 0-based and ascending, so the last one gives the width: a row with cells in
    // columns 0 and 4 makes the sheet at least 5 wide.
    if (!row.Cols.isEmpty()) FColumns = std::max(FColumns, row.Cols.last() + 1);
}

// ---- cell texts ---------------------------------------------------------------

QString FormatCellNumber(double value) {
    if (!std::isfinite(value)) return QString();
    // Whole numbers are written without a fraction or exponent, so 42.0 becomes "42". The bound
    // keeps the cast to qint64 well inside its range.
    if (value == std::floor(value) && std::fabs(value) < 1e15) return QString::number(qint64(value));
    char buf[64];
    // Without a precision, to_chars writes the shortest text that reads back as the same double,
    // so 0.1 stays "0.1", and it does not depend on the locale.
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    return QString::fromLatin1(buf, res.ptr - buf);
}

// Turns a day count with the time as its fraction into text. With the 1900 system, 45292.5 as date
// and time gives "2024-01-01 12:00:00". A caller that asks for neither date nor time gets the
// date.
QString ExcelSerialText(double serial, bool date1904, bool date, bool time, bool elapsed) {
    if (!date && !time) date = true;
    // Zero is answered before the calendar arithmetic, which would turn it into a real day just
    // before the first one.
    if (serial == 0.0) {
        if (date && time) return QStringLiteral("0000-00-00 00:00:00");
        return date ? QStringLiteral("0000-00-00") : QStringLiteral("00:00:00");
    }
    // Values outside the range are shown as plain numbers, and the check must come before the
    // casts to integers below.
    if (!std::isfinite(serial) || serial < 0 || serial > 2958466.0) return FormatCellNumber(serial);
    qint64 days = qint64(std::floor(serial));
    qint64 secs = std::llround((serial - double(days)) * 86400.0);
    // Rounding can reach a full day: 45291.999999 leaves 86399.91 seconds, which round to 86400,
    // so the day moves on and the clock shows 00:00:00 rather than 24:00:00.
    if (secs >= 86400) {
        ++days;
        secs -= 86400;
    }
    auto clock = [](qint64 h, qint64 s) {
        return QStringLiteral("%1:%2:%3")
            .arg(h, 2, 10, QLatin1Char('0'))
            .arg((s / 60) % 60, 2, 10, QLatin1Char('0'))
            .arg(s % 60, 2, 10, QLatin1Char('0'));
    };
    // Elapsed time carries whole days over into the hours: 1.5 gives "36:00:00", while as a time
    // of day it gives "12:00:00".
    if (!date) return elapsed ? clock(days * 24 + secs / 3600, secs) : clock(secs / 3600, secs);
    QDate d;
    // In the 1900 system serial 59 is 1900-02-28 and 61 is 1900-03-01; the base moves back a day
    // at 60 to make up for the extra day, so 60 comes out as 1900-02-28 as well.
    if (date1904) d = QDate(1904, 1, 1).addDays(days);
    // The 1900 system counts a 29 February 1900 that never was.
    else d = days < 60 ? QDate(1899, 12, 31).addDays(days) : QDate(1899, 12, 30).addDays(days);
    const QString dt = d.toString(QStringLiteral("yyyy-MM-dd"));
    return time ? dt + QLatin1Char(' ') + clock(secs / 3600, secs) : dt;
}

// Works in two steps: first the literals and bracketed parts are taken out of the code, then the
// remaining letters are looked at. Letters inside quotes must not count, or a quoted word with a
// "d" would make a number a date.
void ClassifyNumberFormat(const QString &code, bool &date, bool &time, bool &elapsed) {
    date = time = elapsed = false;
    QString plain;
    for (qsizetype i = 0; i < code.size(); ++i) {
        const QChar c = code[i];
        if (c == u'"') {
            while (++i < code.size() && code[i] != u'"') {
            }
        } else if (c == u'\\' || c == u'_' || c == u'*') {
            ++i; // the next character is shown or spaced, not a code
        } else if (c == u'[') {
            // A bracket holding only h, m or s, such as [h] or [mm], is an elapsed time. Other
            // brackets are dropped whole, so the "d" in [Red] is not taken for a day. Without a
            // closing bracket the rest of the code is taken as its content and the scan ends.
            const qsizetype end = code.indexOf(u']', i);
            const QString inner = AsciiLower(code.mid(i + 1, end < 0 ? -1 : end - i - 1));
            if (!inner.isEmpty() && (inner.count(u'h') == inner.size() || inner.count(u'm') == inner.size() ||
                                     inner.count(u's') == inner.size())) {
                elapsed = time = true;
                plain += u'#'; // stands for a time code between the others
            }
            if (end < 0) break;
            i = end;
        } else {
            plain += c;
        }
    }
    plain = AsciiLower(plain);
    // The markers are replaced before the scan, since the "m" in them would be taken for a month
    // or minutes. The "#" still marks a time for the look back from an "m".
    plain.replace(QStringLiteral("am/pm"), QStringLiteral("#"));
    plain.replace(QStringLiteral("a/p"), QStringLiteral("#"));
    for (qsizetype i = 0; i < plain.size(); ++i) {
        const QChar c = plain[i];
        if (c == u'y' || c == u'd') date = true;
        else if (c == u'h' || c == u's') time = true;
        else if (c == u'm') {
            // Minutes follow hours or come before seconds; else it is a month.
            qsizetype p = i - 1;
            while (p >= 0 && plain[p] == u'm') --p;
            while (p >= 0 && !plain[p].isLetter() && plain[p] != u'#') --p;
            // In "yyyy-mm-dd" the letter before the m run is "y" and the one after it "d", so it
            // is a month. In "mm:ss" nothing stands before and "s" follows, so it is minutes. In
            // "[h]:mm" the look back meets the "#".
            qsizetype n = i + 1;
            while (n < plain.size() && plain[n] == u'm') ++n;
            while (n < plain.size() && !plain[n].isLetter()) ++n;
            if ((p >= 0 && (plain[p] == u'h' || plain[p] == u'#')) || (n < plain.size() && plain[n] == u's'))
                time = true;
            else
                date = true;
        }
    }
}

bool IsExcelFileName(const QString &fileName) {
    const QString ext = AsciiLower(QFileInfo(fileName).suffix());
    return ext == QLatin1String("xls") || ext == QLatin1String("xlsx");
}

// Only the extension decides, in either case of letters; the content is not probed here. An
// exception from the chosen stream function passes through to the caller.
void StreamWorkbookRows(const QString &fileName, const TSheetRowFunc &row, const TWorkbookTotalFunc &total,
                        const std::function<void()> &tick) {
    const QString ext = AsciiLower(QFileInfo(fileName).suffix());
    if (ext == QLatin1String("xlsx")) return StreamXlsxRows(fileName, row, total, tick);
    if (ext == QLatin1String("xls")) return StreamXlsRows(fileName, row, total, tick);
    throw EWorkbookError(Tr("Workbook.SNotExcel", "%1 is not an Excel workbook (.xls or .xlsx).")
                             .arg(QFileInfo(fileName).fileName()));
}

namespace {

// Runs any of the stream functions to its end and keeps all rows in memory. The callback always
// returns true, since false would stop the stream.
TSheet CollectSheet(const std::function<void(const TSheetRowFunc &)> &stream) {
    TSheet sheet;
    stream([&](const TSheetRow &r) {
        sheet.AppendRow(r);
        return true;
    });
    return sheet;
}

} // namespace

TSheet ReadWorkbookSheet(const QString &fileName) {
    return CollectSheet([&](const TSheetRowFunc &f) { StreamWorkbookRows(fileName, f); });
}
TSheet ReadXlsxSheet(const QString &fileName) {
    return CollectSheet([&](const TSheetRowFunc &f) { StreamXlsxRows(fileName, f); });
}
TSheet ReadXlsSheet(const QString &fileName) {
    return CollectSheet([&](const TSheetRowFunc &f) { StreamXlsRows(fileName, f); });
}

// ---- .xlsx --------------------------------------------------------------------

namespace {

EWorkbookError Damaged(const QString &fileName) {
    return EWorkbookError(Tr("Workbook.SDamaged",
                             "%1 cannot be read as a workbook: it is damaged, or protected with a password.")
                              .arg(QFileInfo(fileName).fileName()));
}

// Owns the open zip archive for one read. The unpacked size and the token count run on over all
// parts parsed through the same object, so a sheet parsed twice counts twice towards the unpack
// cap.
class TXlsxPackage {
public:
    explicit TXlsxPackage(const QString &fileName, std::function<void()> tick = {})
        : FFileName(fileName), FTick(std::move(tick)) {
        int err = 0;
        FZip = zip_open(QFile::encodeName(fileName).constData(), ZIP_RDONLY, &err);
        if (!FZip) {
            // Only a failure to open or read the file itself is told as such; other errors mean
            // that it is not a usable zip archive.
            if (err == ZIP_ER_OPEN || err == ZIP_ER_READ)
                throw EWorkbookError(Tr("Workbook.SCannotOpen", "%1 cannot be opened.").arg(fileName));
            throw Damaged(fileName);
        }
    }
    ~TXlsxPackage() {
        // Closes the archive without writing anything back.
        if (FZip) zip_discard(FZip);
    }
    TXlsxPackage(const TXlsxPackage &) = delete;
    TXlsxPackage &operator=(const TXlsxPackage &) = delete;

    bool Has(const QString &name) const { return zip_name_locate(FZip, name.toUtf8().constData(), 0) >= 0; }

    // Streams one part through the XML reader, calling `token` for each
    // token. Counts the unpacked bytes against the cap, whatever the zip
    // directory claims, so a zip bomb stops at the cap.
    void Parse(const QString &name, const std::function<void(QXmlStreamReader &)> &token) {
        zip_file_t *f = zip_fopen(FZip, name.toUtf8().constData(), 0);
        if (!f) throw Damaged(FFileName);
        QXmlStreamReader xml;
        QByteArray chunk(1 << 16, Qt::Uninitialized);
        bool eof = false;
        try {
            while (true) {
                if (!eof) {
                    const zip_int64_t n = zip_fread(f, chunk.data(), zip_uint64_t(chunk.size()));
                    if (n < 0) throw Damaged(FFileName);
                    if (n == 0) eof = true;
                    else {
                        // The count is raised and checked before the chunk goes to the XML reader,
                        // so data past the cap is never parsed.
                        FUnpacked += n;
                        if (FUnpacked > WorkbookUnpackLimit())
                            throw EWorkbookError(Tr("Workbook.STooLarge",
                                                    "%1 unpacks to more than %2 MB; it is not read.")
                                                     .arg(QFileInfo(FFileName).fileName())
                                                     .arg(WorkbookUnpackLimit() >> 20));
                        xml.addData(chunk.left(int(n)));
                    }
                }
                // Takes all tokens the data so far allows. A long text may come as several
                // character tokens, so the callbacks must append to what they hold and not replace
                // it.
                while (!xml.atEnd()) {
                    xml.readNext();
                    if (xml.hasError()) break;
                    token(xml);
                    // Called once in 65536 tokens, counted across parts. What it throws leaves
                    // through the catch below, which closes the part.
                    if (FTick && (++FTokens & 0xFFFF) == 0) FTick();
                }
                if (xml.hasError()) {
                    // Running out of data in mid-document is normal while chunks are still to
                    // come: the reader picks up where it stopped after the next addData. The same
                    // error at the end of the part means it was cut short.
                    if (xml.error() == QXmlStreamReader::PrematureEndOfDocumentError && !eof) continue;
                    throw Damaged(FFileName);
                }
                if (xml.atEnd() && eof) break;
                if (eof) break;
            }
        } catch (...) {
            zip_fclose(f);
            throw;
        }
        zip_fclose(f);
    }

private:
    QString FFileName;
    std::function<void()> FTick; // now and then through a long part
    zip_t *FZip = nullptr;
    qint64 FUnpacked = 0;
    qint64 FTokens = 0;
};

bool XmlTrue(QStringView v) { return v == u"1" || v == u"true"; }

// "AB12" -> column 27 (0-based) and row 11; -1 where a part is missing.
void CellRef(QStringView ref, int &col, int &row) {
    col = -1;
    row = -1;
    qsizetype i = 0;
    qint64 c = 0;
    for (; i < ref.size() && ref[i].isLetter(); ++i) {
        // Letters are digits 1 to 26 in base 26: "AB" is 1 * 26 + 2 = 28, which the subtraction
        // below makes column 27. The check in the loop stops a long run of letters before the sum
        // can overflow.
        c = c * 26 + (AsciiLowerChar(ref[i].unicode()) - u'a' + 1);
        if (c > kMaxSheetColumns) return;
    }
    if (i > 0) col = int(c - 1);
    qint64 r = 0;
    bool any = false;
    for (; i < ref.size() && ref[i].isDigit(); ++i) {
        r = r * 10 + (ref[i].unicode() - u'0');
        any = true;
        // Leaves row at -1 for a number past the limit; a column already found stays set.
        if (r > kMaxSheetRows) return;
    }
    if (any) row = int(r - 1);
}

// Sorts the number format ids that need no format code of their own in the file. An id that is in
// none of the ranges leaves all three flags false and returns false.
bool BuiltInDateFormat(int id, bool &date, bool &time, bool &elapsed) {
    date = time = elapsed = false;
    if ((id >= 14 && id <= 17) || (id >= 27 && id <= 36) || (id >= 50 && id <= 58)) date = true;
    else if ((id >= 18 && id <= 21) || id == 45 || id == 47) time = true;
    else if (id == 22) date = time = true;
    else if (id == 46) time = elapsed = true;
    return date || time;
}

} // namespace

namespace {

// Appends up to one character past the cell limit: a longer text still
// shows it was longer, and no more of it is kept.
void AppendCapped(QString &to, QStringView text) {
    // Text comes in pieces, so the room is worked out anew each time. With two characters to go to
    // the limit, a piece of ten adds three, and later pieces add nothing.
    const qsizetype room = kMaxCellChars + 1 - to.size();
    if (room > 0) to.append(text.left(room));
}

EWorkbookError TooMany(const QString &fileName, const char *key, const char *english, qint64 cap) {
    return EWorkbookError(Tr(key, english).arg(QFileInfo(fileName).fileName()).arg(cap));
}

// One pass over the sheet's XML, cell by cell: `cell` hears each cell's
// sheet row and column, type, style and raw value or inline text.
struct TRawCell {
    // One object is reused for all cells of a pass, so a callback must copy what it wants to keep.
    int Row = -1, Col = -1, Style = 0;
    QString Type, Value, Inline;
};

void ParseSheet(TXlsxPackage &pkg, const QString &fileName, const QString &part,
                const std::function<void(const TRawCell &)> &cell) {
    TRawCell c;
    int row = -1, col = -1;
    bool inV = false, inIs = false, inT = false, inCell = false;
    int inPh = 0;
    pkg.Parse(part, [&](QXmlStreamReader &x) {
        if (x.isStartElement()) {
            const auto n = x.name();
            if (n == u"row") {
                const auto ra = x.attributes().value(QStringLiteral("r"));
                // The row number is optional; a row without one follows the row before it. With
                // r="5" the row is 4, counted from 0.
                int r = row + 1;
                if (!ra.isEmpty()) {
                    bool ok = false;
                    r = ra.toInt(&ok) - 1;
                    // Text that is no number and numbers below 1 are both refused here, since a
                    // negative row would break the callers' order and indexing.
                    if (!ok || r < 0) throw Damaged(fileName);
                }
                if (r >= kMaxSheetRows) throw Damaged(fileName);
                row = r;
                col = -1;
            } else if (n == u"c") {
                inCell = true;
                int cc = -1, r = -1;
                CellRef(x.attributes().value(QStringLiteral("r")), cc, r);
                // A row number in the cell's own reference wins over that of the row element. A
                // cell without a column goes right after the previous one, and the first in a row
                // lands in column 0.
                if (r >= 0) row = r;
                col = cc >= 0 ? cc : col + 1;
                if (col >= kMaxSheetColumns || row < 0) throw Damaged(fileName);
                c.Row = row;
                c.Col = col;
                c.Type = x.attributes().value(QStringLiteral("t")).toString();
                // A missing style attribute reads as 0, so such a cell takes the first cell
                // format.
                c.Style = x.attributes().value(QStringLiteral("s")).toInt();
                c.Value.clear();
                c.Inline.clear();
            } else if (inCell && n == u"v") {
                inV = true;
            } else if (inCell && n == u"is") {
                inIs = true;
            } else if (inIs && n == u"rPh") {
                // Phonetic runs hold their own "t" elements; the counter keeps those out of the
                // text while they are open.
                ++inPh;
            } else if (inIs && n == u"t") {
                inT = true;
            }
        } else if (x.isEndElement()) {
            const auto n = x.name();
            if (n == u"v") inV = false;
            else if (n == u"t") inT = false;
            else if (n == u"rPh") --inPh;
            else if (n == u"is") inIs = false;
            else if (n == u"c" && inCell) {
                inCell = false;
                // Handed over at the end tag, since the value and the inline text arrive after the
                // start tag.
                cell(c);
            }
        } else if (x.isCharacters()) {
            if (inV) AppendCapped(c.Value, x.text());
            else if (inT && inPh == 0) AppendCapped(c.Inline, x.text());
        }
    });
}

} // namespace

void StreamXlsxRows(const QString &fileName, const TSheetRowFunc &emit, const TWorkbookTotalFunc &total,
                    const std::function<void()> &tick) {
    if (!QFileInfo::exists(fileName))
        throw EWorkbookError(Tr("Workbook.SCannotOpen", "%1 cannot be opened.").arg(fileName));
    // One package serves all the parts below, so they share one unpack count and one tick.
    TXlsxPackage pkg(fileName, tick);
    if (!pkg.Has(QStringLiteral("xl/workbook.xml"))) throw Damaged(fileName);

    // The workbook: date system, active tab, sheets in order.
    bool date1904 = false;
    int activeTab = 0;
    QStringList sheetRels;
    pkg.Parse(QStringLiteral("xl/workbook.xml"), [&](QXmlStreamReader &x) {
        if (!x.isStartElement()) return;
        const auto n = x.name();
        if (n == u"workbookPr") date1904 = XmlTrue(x.attributes().value(QStringLiteral("date1904")));
        else if (n == u"workbookView") activeTab = x.attributes().value(QStringLiteral("activeTab")).toInt();
        else if (n == u"sheet") {
            QString rid;
            for (const auto &a : x.attributes())
                if (a.name() == u"id") rid = a.value().toString();
            // Added even when no id was found, so that positions in the list keep matching the tab
            // numbers.
            sheetRels << rid;
        }
    });
    if (sheetRels.isEmpty()) {
        // A workbook without sheets is an empty read, not an error.
        if (total) total(0);
        return;
    }
    // A tab number outside the list falls back to the first sheet.
    if (activeTab < 0 || activeTab >= sheetRels.size()) activeTab = 0;

    QHash<QString, QString> targets;
    if (pkg.Has(QStringLiteral("xl/_rels/workbook.xml.rels")))
        pkg.Parse(QStringLiteral("xl/_rels/workbook.xml.rels"), [&](QXmlStreamReader &x) {
            if (x.isStartElement() && x.name() == u"Relationship")
                targets.insert(x.attributes().value(QStringLiteral("Id")).toString(),
                               x.attributes().value(QStringLiteral("Target")).toString());
        });
    QString sheetPart = targets.value(sheetRels[activeTab]);
    // A target with a leading slash counts from the root of the package, others from xl/:
    // "worksheets/sheet2.xml" becomes "xl/worksheets/sheet2.xml". If that leads nowhere, the usual
    // name made from the tab's position is tried before giving up.
    if (sheetPart.startsWith(u'/')) sheetPart = sheetPart.mid(1);
    else if (!sheetPart.isEmpty()) sheetPart = QStringLiteral("xl/") + sheetPart;
    if (sheetPart.isEmpty() || !pkg.Has(sheetPart)) sheetPart = QStringLiteral("xl/worksheets/sheet%1.xml").arg(activeTab + 1);
    if (!pkg.Has(sheetPart)) throw Damaged(fileName);

    // Styles: which cell formats show dates or times.
    struct TFmt {
        bool Date = false, Time = false, Elapsed = false;
    };
    // Indexed by the style number of a cell: s="3" picks the fourth xf inside cellXfs. Other xf
    // lists in the part must stay out, or the positions would shift.
    QList<TFmt> xfs;
    if (pkg.Has(QStringLiteral("xl/styles.xml"))) {
        QHash<int, QString> custom;
        bool inCellXfs = false;
        QList<int> xfIds;
        pkg.Parse(QStringLiteral("xl/styles.xml"), [&](QXmlStreamReader &x) {
            if (x.isStartElement()) {
                if (x.name() == u"numFmt")
                    custom.insert(x.attributes().value(QStringLiteral("numFmtId")).toInt(),
                                  x.attributes().value(QStringLiteral("formatCode")).toString());
                else if (x.name() == u"cellXfs") inCellXfs = true;
                else if (x.name() == u"xf" && inCellXfs) xfIds << x.attributes().value(QStringLiteral("numFmtId")).toInt();
            } else if (x.isEndElement() && x.name() == u"cellXfs") {
                inCellXfs = false;
            }
        });
        // Resolved only after the whole part is parsed, when all custom codes are known. A code
        // given in the file takes precedence over the built-in meaning of the same id.
        for (int id : xfIds) {
            TFmt f;
            if (custom.contains(id)) ClassifyNumberFormat(custom.value(id), f.Date, f.Time, f.Elapsed);
            else BuiltInDateFormat(id, f.Date, f.Time, f.Elapsed);
            xfs << f;
        }
    }

    // First pass: which shared texts the sheet uses, and how many rows and
    // cells it holds, so that only the texts used are kept and a sheet over
    // the caps is refused before anything of it is held.
    const qint64 maxStrings = WorkbookMaxSharedStrings(), maxCells = WorkbookMaxCells();
    QSet<int> used;
    qint64 cells = 0, rows = 0;
    int lastRow = -1;
    ParseSheet(pkg, fileName, sheetPart, [&](const TRawCell &c) {
        // Cells that carry only a style count neither as cells nor as rows.
        if (c.Value.isEmpty() && c.Inline.isEmpty()) return;
        if (++cells > maxCells)
            throw TooMany(fileName, "Workbook.STooManyCells", "%1 holds more than %2 cells; it is not read.", maxCells);
        // Counts changes of row, which needs no list of the rows seen.
        if (c.Row != lastRow) {
            ++rows;
            lastRow = c.Row;
        }
        if (c.Type == u"s") {
            bool ok = false;
            const qint64 i = c.Value.trimmed().toLongLong(&ok);
            if (ok && i >= 0 && i < maxStrings) used.insert(int(i));
        }
    });
    // Reported before any row is emitted. A counted row whose cells come to no text, such as one
    // pointing at an empty shared string, is not emitted later, so the total can be higher than
    // the rows delivered.
    if (total) total(rows);

    // Shared strings: the runs of each item, phonetic hints left out; only
    // the items the sheet uses are kept.
    QHash<int, QString> shared;
    if (!used.isEmpty() && pkg.Has(QStringLiteral("xl/sharedStrings.xml"))) {
        QString cur;
        qint64 index = -1;
        bool inT = false;
        int inPh = 0;
        pkg.Parse(QStringLiteral("xl/sharedStrings.xml"), [&](QXmlStreamReader &x) {
            if (x.isStartElement()) {
                if (x.name() == u"si") {
                    cur.clear();
                    // The position of an item is its index, so unused items are counted too,
                    // though their text is not gathered.
                    if (++index >= maxStrings)
                        throw TooMany(fileName, "Workbook.STooManyStrings",
                                      "%1 holds more than %2 different texts; it is not read.", maxStrings);
                } else if (x.name() == u"rPh") ++inPh;
                else if (x.name() == u"t") inT = true;
            } else if (x.isEndElement()) {
                if (x.name() == u"si") {
                    if (used.contains(int(index))) shared.insert(int(index), cur);
                } else if (x.name() == u"rPh") --inPh;
                else if (x.name() == u"t") inT = false;
            } else if (x.isCharacters() && inT && inPh == 0 && used.contains(int(index))) {
                AppendCapped(cur, x.text());
            }
        });
    }
    // Gives the set's memory back before the rows are built.
    used = QSet<int>();

    // Second pass: the rows that hold any text, in order. Blank rows are no
    // rows at all, so a sheet whose one cell is far down is one row.
    TSheetRow row;
    // Parse has no way to end early, so after emit returns false the rest of the sheet is still
    // parsed but its cells are ignored.
    bool stopped = false;
    const auto flush = [&] {
        if (!row.Cols.isEmpty() && !stopped && !emit(row)) stopped = true;
        row.Cols.clear();
        row.Texts.clear();
    };
    ParseSheet(pkg, fileName, sheetPart, [&](const TRawCell &c) {
        if (stopped) return;
        // A row is complete only when a cell of another row turns up. The flush comes before the
        // new index is set, so the row goes out under its own number.
        if (c.Row != row.Index) {
            flush();
            row.Index = c.Row;
        }
        QString text;
        const QString &value = c.Value;
        if (c.Type == u"s") {
            bool ok = false;
            const int i = value.trimmed().toInt(&ok);
            // An index that was not kept gives an empty text, and the cell is then left out.
            if (ok) text = shared.value(i);
        } else if (c.Type == u"inlineStr") {
            text = c.Inline;
        } else if (c.Type == u"str" || c.Type == u"e") {
            text = value;
        } else if (c.Type == u"b") {
            text = value.trimmed() == u"1" ? QStringLiteral("1") : QStringLiteral("0");
        } else if (c.Type == u"d") {
            // ISO 8601 text: the date, and the time when there is one.
            QString v = value.trimmed();
            // For example "2024-05-06T07:08:09.5Z" becomes "2024-05-06 07:08:09": the cut at the
            // dot takes the zone letter with it, and the check for "Z" serves values without a
            // fraction.
            v.replace(u'T', u' ');
            const qsizetype dot = v.indexOf(u'.');
            if (dot > 0) v.truncate(dot);
            if (v.endsWith(u'Z')) v.chop(1);
            text = v;
        } else if (!value.trimmed().isEmpty()) {
            bool ok = false;
            // Numbers, and dates stored as numbers, end up here; only the style tells them apart.
            // A value that is no number is kept as it stands, and a style outside the list counts
            // as a plain number.
            const double d = value.trimmed().toDouble(&ok);
            const int style = c.Style;
            if (!ok) text = value;
            else if (style >= 0 && style < xfs.size() && (xfs[style].Date || xfs[style].Time))
                text = ExcelSerialText(d, date1904, xfs[style].Date, xfs[style].Time, xfs[style].Elapsed);
            else text = FormatCellNumber(d);
        }
        // Leaving here means that an empty cell given again for the same column does not wipe the
        // text already held.
        if (text.isEmpty()) return;
        // Cells of a row come left to right; one given twice keeps the last.
        const auto it = std::lower_bound(row.Cols.begin(), row.Cols.end(), c.Col);
        // Kept as an index, not an iterator, because it is needed for both lists and must still
        // hold after the insert into Cols.
        const qsizetype at = it - row.Cols.begin();
        if (it != row.Cols.end() && *it == c.Col) {
            row.Texts[at] = text;
        } else {
            row.Cols.insert(at, c.Col);
            row.Texts.insert(at, text);
        }
    });
    // The last row has no following row to push it out.
    flush();
}

// ---- .xls ---------------------------------------------------------------------

void StreamXlsRows(const QString &fileName, const TSheetRowFunc &emit, const TWorkbookTotalFunc &total,
                   const std::function<void()> &tick) {
    const void *h = nullptr;
    const int rc = freexl_open(QFile::encodeName(fileName).constData(), &h);
    // Declared before the checks, so the handle is closed on each return and throw below, also
    // when emit or tick throws.
    struct TClose {
        const void *H;
        ~TClose() {
            if (H) freexl_close(H);
        }
    } closer{h}; // FreeXL hands back its handle on a failed open too
    if (rc == FREEXL_FILE_NOT_FOUND)
        throw EWorkbookError(Tr("Workbook.SCannotOpen", "%1 cannot be opened.").arg(fileName));
    if (rc != FREEXL_OK) throw Damaged(fileName);
    unsigned int info = 0;
    // A protected file gets the same message as a damaged one, which names both causes.
    if (freexl_get_info(h, FREEXL_BIFF_PASSWORD, &info) == FREEXL_OK && info == FREEXL_BIFF_OBFUSCATED) throw Damaged(fileName);
    unsigned int sheets = 0;
    if (freexl_get_info(h, FREEXL_BIFF_SHEET_COUNT, &sheets) != FREEXL_OK) throw Damaged(fileName);
    if (sheets == 0) {
        if (total) total(0);
        return;
    }
    // This path reads the first sheet, while the .xlsx path follows the active tab.
    if (freexl_select_active_worksheet(h, 0) != FREEXL_OK) throw Damaged(fileName);
    unsigned int rows = 0;
    unsigned short cols = 0;
    if (freexl_worksheet_dimensions(h, &rows, &cols) != FREEXL_OK) throw Damaged(fileName);
    if (rows > unsigned(kMaxSheetRows)) throw Damaged(fileName);
    // Measures the whole rectangle, filled or not: 1000 rows by 200 columns count as 200000 cells.
    // The cast makes the product 64 bits wide, so it cannot wrap.
    if (qint64(rows) * cols > WorkbookMaxCells())
        throw TooMany(fileName, "Workbook.STooManyCells", "%1 holds more than %2 cells; it is not read.",
                      WorkbookMaxCells());
    // The total here is the sheet's full height, blank rows included, though these are not emitted
    // below.
    if (total) total(rows);
    for (unsigned int r = 0; r < rows; ++r) {
        // Runs at row 0 and then at each 1024th row.
        if (tick && (r & 0x3FF) == 0) tick();
        TSheetRow row;
        row.Index = int(r);
        for (unsigned short c = 0; c < cols; ++c) {
            FreeXL_CellValue v;
            if (freexl_get_cell_value(h, r, c, &v) != FREEXL_OK) throw Damaged(fileName);
            QString text;
            // FreeXL hands dates and times over as finished text, so they need no serial
            // conversion here. Types not listed, such as empty cells, leave the text empty.
            switch (v.type) {
            case FREEXL_CELL_INT: text = QString::number(v.value.int_value); break;
            case FREEXL_CELL_DOUBLE: text = FormatCellNumber(v.value.double_value); break;
            case FREEXL_CELL_TEXT:
            case FREEXL_CELL_SST_TEXT:
            case FREEXL_CELL_DATE:
            case FREEXL_CELL_DATETIME:
            case FREEXL_CELL_TIME: AppendCapped(text, QString::fromUtf8(v.value.text_value)); break;
            default: break;
            }
            if (text.isEmpty()) continue;
            // The column loop runs upwards, which gives the ascending order that TSheet::Cell
            // relies on.
            row.Cols << int(c);
            row.Texts << text;
        }
        // Unlike the .xlsx path, a false from emit ends the read at once.
        if (!row.Cols.isEmpty() && !emit(row)) return;
    }
}

} // namespace qvnt
