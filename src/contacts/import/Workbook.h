#pragma once
// The active sheet of an Excel workbook as text: .xlsx through libzip and
// QXmlStreamReader, .xls through FreeXL. Cell texts never depend on the
// locale: numbers with "." and whole numbers without a point, dates
// "yyyy-mm-dd", times "hh:mm:ss", Booleans "1"/"0".
#include "platform/QvntError.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

namespace qvnt {

// A workbook that cannot be read: damaged, protected with a password, too
// large once unpacked, or not a workbook at all.
class EWorkbookError : public EQvntError {
public:
    using EQvntError::EQvntError;
};

// One row of a sheet that holds any text: its 0-based row number in the
// sheet, and its cells that hold text, by ascending column.
struct TSheetRow {
    int Index = -1;
    QList<int> Cols;
    QStringList Texts;
};
// Hears each row; false stops the reading.
using TSheetRowFunc = std::function<bool(const TSheetRow &)>;
// Hears, before the first row, how many rows there are (0 when unknown).
using TWorkbookTotalFunc = std::function<void(qint64 rows)>;

// The sheet's rows that hold any text, one after the other (blank rows are
// no rows), sparse: each row keeps only the cells that hold text, by
// column, so a hostile sheet with one cell far to the right or far down
// costs one cell.
class TSheet {
public:
    int RowCount() const { return int(FRows.size()); }
    // The number of columns of the widest row.
    int ColumnCount() const { return FColumns; }
    QString Cell(int row, int column) const;
    // The next row (its number in the sheet is not kept).
    void AppendRow(const TSheetRow &row);

private:
    struct TRow {
        QList<int> Cols; // ascending
        QStringList Texts;
    };
    QList<TRow> FRows;
    int FColumns = 0;
};

// The upper bounds a workbook is read within.
inline constexpr int kMaxSheetRows = 1048576;   // Excel's own
inline constexpr int kMaxSheetColumns = 16384;  // Excel's own
// All parts read, unpacked, at most (2 GiB; tests lower it). The count is
// of the bytes actually unpacked, whatever the zip's directory claims.
qint64 WorkbookUnpackLimit();
void SetWorkbookUnpackLimit(qint64 bytes);
// A workbook with more shared texts or more cells that hold something is
// refused, in words: what a contact list needs stays far below.
inline constexpr qint64 kDefaultMaxSharedStrings = 8000000;
inline constexpr qint64 kDefaultMaxSheetCells = 50000000;
qint64 WorkbookMaxSharedStrings();
qint64 WorkbookMaxCells();
void SetWorkbookCaps(qint64 sharedStrings, qint64 cells);

// Doubles without the locale: shortest text that reads back the same, and
// whole values below 1e15 without a point.
QString FormatCellNumber(double value);
// An Excel date serial as text; `date`, `time` say which parts the cell's
// format shows, `elapsed` an [h] format (hours beyond 24 kept).
QString ExcelSerialText(double serial, bool date1904, bool date, bool time, bool elapsed = false);
// Whether a number format code shows a date and/or a time (quoted text and
// [colour] sections ignored; "m" next to h or s is minutes).
void ClassifyNumberFormat(const QString &code, bool &date, bool &time, bool &elapsed);

// The rows of the active sheet (.xlsx: the workbook view's active tab;
// .xls: the first worksheet, since FreeXL cannot tell which one was active)
// as they are read. An .xlsx is read in passes and keeps only the shared
// texts its sheet uses; no text is kept longer than kMaxCellChars + 1.
// `tick` (when set) is called now and then through a long read.
void StreamXlsxRows(const QString &fileName, const TSheetRowFunc &row, const TWorkbookTotalFunc &total = {},
                    const std::function<void()> &tick = {});
void StreamXlsRows(const QString &fileName, const TSheetRowFunc &row, const TWorkbookTotalFunc &total = {},
                   const std::function<void()> &tick = {});
// By extension, as ReadWorkbookSheet.
void StreamWorkbookRows(const QString &fileName, const TSheetRowFunc &row, const TWorkbookTotalFunc &total = {},
                        const std::function<void()> &tick = {});
// The same rows held in a TSheet.
TSheet ReadXlsxSheet(const QString &fileName);
TSheet ReadXlsSheet(const QString &fileName);
// By extension, ignoring case; EWorkbookError "%1 is not an Excel workbook
// (.xls or .xlsx)." for any other.
TSheet ReadWorkbookSheet(const QString &fileName);
// True for ".xls" and ".xlsx", ignoring case.
bool IsExcelFileName(const QString &fileName);

} // namespace qvnt
