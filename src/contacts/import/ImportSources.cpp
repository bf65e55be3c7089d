/*
 * Gives the import one row-at-a-time view of text files, workbooks, Access tables and ODBC tables,
 * and fills the column lists and address samples used before an import. Text and ODBC are read
 * directly, while workbooks and Access files go through a TReaderProcess whose tagged frames must
 * be taken in the order they arrive. A source finds its total and passes any header row in its
 * constructor, so Total() is ready before the first Next(), and Value() answers for the row the
 * last Next() fetched. Text and sheet sources take a column by its position, Access and ODBC
 * sources by its name through MapColumns.
 */
#include "contacts/import/ImportSources.h"

#include "contacts/import/AccessDb.h"
#include "contacts/import/CsvReader.h"
#include "contacts/import/ImportEngine.h"
#include "contacts/import/OdbcDb.h"
#include "contacts/import/ReaderProcess.h"
#include "contacts/import/Workbook.h"
#include "platform/Ascii.h"
#include "store/Lang.h"

#include <QFileInfo>
#include <QList>
#include <algorithm>

namespace qvnt {

// The index counts from 0 and the name from 1, so index 0 gives COL1.
QString GeneratedColumnName(int index) { return QStringLiteral("COL%1").arg(index + 1); }

namespace {

// The result has exactly `count` names. A blank name, or a position past the end of `raw`, gets
// the generated one: {"Email", " "} with a count of 3 gives Email, COL2, COL3.
QStringList NamedColumns(const QStringList &raw, int count, bool firstRowNames) {
    QStringList names;
    for (int i = 0; i < count; ++i) {
        const QString n = firstRowNames && i < raw.size() ? TrimBlanks(raw[i]) : QString();
        names << (n.isEmpty() ? GeneratedColumnName(i) : n);
    }
    return names;
}

// The index of each column of the list in the table's own columns: the
// exact spelling first, else the same name ignoring case.
QList<int> MapColumns(const QStringList &have, const TDataImportWizardColList &cols, const QString &table) {
    // Unselected columns get an entry too, so that position i here stays position i of `cols`,
    // which is what Value() is called with.
    QList<int> map;
    for (const TDataImportWizard_Col &c : cols) {
        qsizetype at = have.indexOf(c.ColumnName);
        // Runs only when no exact match was found, so a table holding both "Email" and "EMAIL"
        // still yields the one that was asked for.
        if (at < 0)
            for (qsizetype i = 0; i < have.size() && at < 0; ++i)
                if (AsciiSameText(have[i], c.ColumnName)) at = i;
        // Only a selected column has to exist; a missing one that is not imported stays in the map
        // as -1.
        if (at < 0 && c.ImportColumn)
            throw EQvntError(Tr("ImportSources.SNoColumn", "The column \"%1\" is not in \"%2\".").arg(c.ColumnName, table));
        map << int(at);
    }
    return map;
}

// Reads the file twice: once through to count the rows, then again from the start to deliver them.
class TTextSource final : public IImportSource {
public:
    TTextSource(const QString &fileName, QChar delimiter, bool firstRowNames, const TStopCheck &stop)
        : FReader(delimiter, true), FHeader(firstRowNames) {
        // Set before the counting pass, so that an overlong field is already capped there.
        FReader.SetFieldCap(kMaxCellChars);
        FReader.Open(fileName);
        QStringList fields;
        if (FHeader) FReader.Next(fields, false);
        qint64 n = 0;
        while (FReader.Next(fields)) {
            // Asks for a stop once in 16384 rows, which keeps the check cheap on large files;
            // `stop` may be empty.
            if ((++n & 0x3FFF) == 0 && stop && stop())
                throw EImportStopped(Tr("ImportEngine.SStopped", "The import was stopped."));
        }
        FTotal = n;
        FReader.Rewind();
        // Rewind() goes back before the header, so it has to be passed a second time or it would
        // be imported as a contact.
        if (FHeader) FReader.Next(fields, false);
    }
    qint64 Total() const override { return FTotal; }
    bool Next() override { return FReader.Next(FFields); }
    // A row with fewer fields than there are columns gives an empty value for the missing ones.
    QString Value(int column) override { return column >= 0 && column < FFields.size() ? FFields[column] : QString(); }

private:
    TCsvReader FReader;
    bool FHeader;
    qint64 FTotal = 0;
    QStringList FFields;
};

// The arguments every workbook read passes on, so the reader keeps the
// limits this process was given.
QStringList SheetArguments(const char *command, const QString &fileName) {
    return {QStringLiteral("--unpack"), QString::number(WorkbookUnpackLimit()), QStringLiteral("--strings"),
            QString::number(WorkbookMaxSharedStrings()), QStringLiteral("--cells"), QString::number(WorkbookMaxCells()),
            QString::fromLatin1(command), fileName};
}

// A sheet row from the reader: column number and text, in pairs.
TSheetRow SheetRowOf(const TReaderFrame &f) {
    TSheetRow row;
    // Steps by whole pairs, so a column number without a text at the end is dropped.
    for (qsizetype i = 0; i + 1 < f.Fields.size(); i += 2) {
        const int col = f.Fields[i].toInt();
        // Columns must rise strictly, because SheetCell searches them by halves. Columns 0, 2, 1
        // keep 0 and 2 and drop the late 1; a repeated column keeps its first text.
        if (col < 0 || col >= kMaxSheetColumns || (!row.Cols.isEmpty() && col <= row.Cols.last())) continue;
        row.Cols << col;
        row.Texts << QString::fromUtf8(f.Fields[i + 1]);
    }
    return row;
}

// Rows hold only the cells that were sent, with Cols and Texts in step. For Cols {0, 2}, asking
// for column 1 lands on 2, does not match and gives an empty string.
QString SheetCell(const TSheetRow &row, int column) {
    const auto it = std::lower_bound(row.Cols.begin(), row.Cols.end(), column);
    return it != row.Cols.end() && *it == column ? row.Texts[it - row.Cols.begin()] : QString();
}

// The frame the reader must send next; anything else is out of protocol.
TReaderFrame Expect(TReaderProcess &reader, char kind) {
    // The end of the stream counts as a failure too, so a caller gets the frame it asked for or an
    // exception.
    TReaderFrame f;
    if (!reader.Next(f) || f.Kind != kind)
        throw EReaderFailed(Tr("ReaderProcess.SCannotRead", "The file cannot be read: %1")
                                .arg(Tr("ReaderProcess.SOutput",
                                        "the reader answered with more than it can hold, or out of order, so it is damaged.")));
    return f;
}

// The rows of the active sheet as the reader streams them: only the row in
// hand is held, whatever the sheet's size.
class TSheetSource final : public IImportSource {
public:
    TSheetSource(const QString &fileName, bool firstRowNames, const TStopCheck &stop)
        : FReader(SheetArguments("sheet", fileName), stop) {
        // The row count comes ahead of the rows and must be taken first, or it would be read as a
        // row.
        FTotal = Expect(FReader, 'T').Text(0).toLongLong();
        if (firstRowNames) {
            TReaderFrame f;
            // The count includes the header, so 10 becomes 9; the lower bound keeps a reported 0
            // from turning into -1. With no row to take, the total stays as it was.
            if (FReader.Next(f)) FTotal = std::max<qint64>(0, FTotal - 1); // the header row
        }
    }
    qint64 Total() const override { return FTotal; }
    bool Next() override {
        TReaderFrame f;
        if (!FReader.Next(f)) return false;
        FRow = SheetRowOf(f);
        return true;
    }
    QString Value(int column) override { return SheetCell(FRow, column); }

private:
    TReaderProcess FReader;
    qint64 FTotal = 0;
    TSheetRow FRow;
};

// The reader sends the column names, then the total, then the rows, and the constructor takes the
// first two in that order. A missing selected column therefore ends the import before a row is
// read.
class TAccessSource final : public IImportSource {
public:
    TAccessSource(const QString &fileName, const QString &table, const TDataImportWizardColList &cols,
                  const TStopCheck &stop)
        : FReader({QStringLiteral("access"), fileName, table}, stop) {
        FMap = MapColumns(Expect(FReader, 'N').Texts(), cols, table);
        FTotal = Expect(FReader, 'T').Text(0).toLongLong();
    }
    qint64 Total() const override { return FTotal; }
    bool Next() override { return FReader.Next(FRow); }
    QString Value(int column) override {
        // `column` is a position in the wizard's list; FMap turns it into the position in the
        // table's row.
        return column >= 0 && column < FMap.size() ? FRow.Text(FMap[column]) : QString();
    }

private:
    TReaderProcess FReader;
    QList<int> FMap;
    qint64 FTotal = 0;
    TReaderFrame FRow;
};

class TOdbcSource final : public IImportSource {
public:
    TOdbcSource(const QString &dsn, const QString &table, const TDataImportWizardColList &cols) : FConn(dsn) {
        FTotal = FConn.CountRows(table);
        FConn.OpenTable(table);
        // Mapped against the columns of the opened table, since FConn.Value() takes positions in
        // that same set.
        FMap = MapColumns(FConn.OpenColumns(), cols, table);
    }
    qint64 Total() const override { return FTotal; }
    bool Next() override { return FConn.Next(); }
    QString Value(int column) override {
        return column >= 0 && column < FMap.size() ? FConn.Value(FMap[column]) : QString();
    }

private:
    TOdbcConnection FConn;
    qint64 FTotal = 0;
    QList<int> FMap;
};

} // namespace

void ListOdbcDataSources(QStringList &names) {
    names.clear();
    names = ListOdbcDataSourceNames();
}

void ListOdbcTables(const QString &dsn, QStringList &names) {
    // Cleared before connecting, so a failed connection leaves an empty list and not the tables of
    // an earlier source.
    names.clear();
    TOdbcConnection conn(dsn);
    names = conn.Tables();
}

void ListOdbcColumns(const QString &dsn, const QString &table, QStringList &names) {
    names.clear();
    TOdbcConnection conn(dsn);
    names = conn.Columns(table);
}

void ListAccessTables(const QString &fileName, QStringList &names, const TStopCheck &stop) {
    names.clear();
    TReaderProcess reader({QStringLiteral("tables"), fileName}, stop);
    const QStringList found = Expect(reader, 'N').Texts();
    TReaderFrame more;
    // Reads on to the end of the stream before the names are handed over; if the reader throws on
    // the way, `names` stays empty.
    while (reader.Next(more)) {
    }
    names = found;
}

void ReadAccessColumns(const QString &fileName, const QString &table, QStringList &names, TAddressSample &sample,
                       const TStopCheck &stop) {
    sample.Init(0);
    names.clear();
    TReaderProcess reader({QStringLiteral("access-head"), fileName, table}, stop);
    const QStringList cols = Expect(reader, 'N').Texts();
    // One flag for each column, "1" where its values belong in the sample. A list shorter than the
    // names reads as empty text, which leaves those columns out.
    const QStringList text = Expect(reader, 'K').Texts();
    TAddressSample s;
    s.Init(int(cols.size()));
    TReaderFrame row;
    while (reader.Next(row)) {
        // Once the sample is full, rows are still read but ignored, so that the reader runs to its
        // end.
        if (s.Rows >= kSampleRows) continue;
        for (int i = 0; i < cols.size(); ++i)
            if (text.value(i) == u"1") s.Add(i, row.Text(i));
        ++s.Rows;
    }
    // Both results are set only here, so a failure above leaves them empty together.
    names = cols;
    sample = s;
}

void ReadTextHeader(const QString &fileName, QChar delimiter, bool firstRowNames, QStringList &names,
                    TAddressSample &sample) {
    sample.Init(0);
    names.clear();
    TCsvReader reader(delimiter, true);
    reader.SetFieldCap(kMaxCellChars);
    reader.Open(fileName);
    QStringList first, fields;
    // A file without a row leaves no names and an empty sample.
    if (!reader.Next(first, false)) return;
    sample.Init(int(first.size()));
    // Without a header the first row is data, so it goes into the sample and counts towards
    // kSampleRows.
    if (!firstRowNames) {
        for (int i = 0; i < first.size(); ++i) sample.Add(i, first[i]);
        ++sample.Rows;
    }
    while (sample.Rows < kSampleRows && reader.Next(fields)) {
        for (int i = 0; i < fields.size(); ++i) sample.Add(i, fields[i]);
        ++sample.Rows;
    }
    names = NamedColumns(first, int(first.size()), firstRowNames);
}

void ReadExcelHeader(const QString &fileName, bool firstRowNames, QStringList &names, TAddressSample &sample,
                     const TStopCheck &stop) {
    sample.Init(0);
    names.clear();
    // Another file type gives an empty result here, whereas OpenExcelSource throws for it.
    if (!IsExcelFileName(fileName)) return;
    TReaderProcess reader(SheetArguments("sheet-head", fileName), stop);
    QList<TSheetRow> rows; // the first row and the sample's
    TReaderFrame f;
    int width = 0;
    while (reader.Next(f)) {
        // Rows and the width are collected first and used after the loop, so it does not matter
        // which of them comes first.
        if (f.Kind == 'R') rows << SheetRowOf(f);
        else if (f.Kind == 'W') width = std::clamp(f.Text(0).toInt(), 0, kMaxSheetColumns);
    }
    if (rows.isEmpty()) return;
    QStringList first;
    // Spreads the sparse first row over the full width, so gaps in the header become empty and get
    // generated names.
    for (int c = 0; c < width; ++c) first << SheetCell(rows[0], c);
    TAddressSample s;
    s.Init(width);
    for (qsizetype r = firstRowNames ? 1 : 0; r < rows.size() && s.Rows < kSampleRows; ++r) {
        for (qsizetype i = 0; i < rows[r].Cols.size(); ++i) s.Add(rows[r].Cols[i], rows[r].Texts[i]);
        ++s.Rows;
    }
    names = NamedColumns(first, width, firstRowNames);
    sample = s;
}

// The whole file is counted before this returns, so it can take a while, and a stop request during
// that pass ends it with EImportStopped.
std::unique_ptr<IImportSource> OpenTextSource(const QString &fileName, QChar delimiter, bool firstRowNames,
                                              const TStopCheck &stop) {
    return std::make_unique<TTextSource>(fileName, delimiter, firstRowNames, stop);
}

std::unique_ptr<IImportSource> OpenExcelSource(const QString &fileName, bool firstRowNames, const TStopCheck &stop) {
    // Checked before a reader process is set up for the file.
    if (!IsExcelFileName(fileName))
        throw EWorkbookError(Tr("Workbook.SNotExcel", "%1 is not an Excel workbook (.xls or .xlsx).")
                                 .arg(QFileInfo(fileName).fileName()));
    return std::make_unique<TSheetSource>(fileName, firstRowNames, stop);
}

std::unique_ptr<IImportSource> OpenAccessSource(const QString &fileName, const QString &table,
                                                const TDataImportWizardColList &cols, const TStopCheck &stop) {
    return std::make_unique<TAccessSource>(fileName, table, cols, stop);
}

std::unique_ptr<IImportSource> OpenOdbcSource(const QString &dsn, const QString &table,
                                              const TDataImportWizardColList &cols) {
    return std::make_unique<TOdbcSource>(dsn, table, cols);
}

} // namespace qvnt
