#include "contacts/import/ImportSources.h"

#include "contacts/import/AccessDb.h"
#include "contacts/import/CsvReader.h"
#include "contacts/import/ImportEngine.h"
#include "contacts/import/OdbcDb.h"
#include "contacts/import/Workbook.h"
#include "platform/Ascii.h"
#include "store/Lang.h"

#include <QList>

namespace qvnt {

QString GeneratedColumnName(int index) { return QStringLiteral("COL%1").arg(index + 1); }

namespace {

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
    QList<int> map;
    for (const TDataImportWizard_Col &c : cols) {
        qsizetype at = have.indexOf(c.ColumnName);
        if (at < 0)
            for (qsizetype i = 0; i < have.size() && at < 0; ++i)
                if (AsciiSameText(have[i], c.ColumnName)) at = i;
        if (at < 0 && c.ImportColumn)
            throw EQvntError(Tr("ImportSources.SNoColumn", "The column \"%1\" is not in \"%2\".").arg(c.ColumnName, table));
        map << int(at);
    }
    return map;
}

class TTextSource final : public IImportSource {
public:
    TTextSource(const QString &fileName, QChar delimiter, bool firstRowNames, const TStopCheck &stop)
        : FReader(delimiter, true), FHeader(firstRowNames) {
        FReader.SetFieldCap(kMaxCellChars);
        FReader.Open(fileName);
        QStringList fields;
        if (FHeader) FReader.Next(fields, false);
        qint64 n = 0;
        while (FReader.Next(fields)) {
            if ((++n & 0x3FFF) == 0 && stop && stop())
                throw EImportStopped(Tr("ImportEngine.SStopped", "The import was stopped."));
        }
        FTotal = n;
        FReader.Rewind();
        if (FHeader) FReader.Next(fields, false);
    }
    qint64 Total() const override { return FTotal; }
    bool Next() override { return FReader.Next(FFields); }
    QString Value(int column) override { return column >= 0 && column < FFields.size() ? FFields[column] : QString(); }

private:
    TCsvReader FReader;
    bool FHeader;
    qint64 FTotal = 0;
    QStringList FFields;
};

class TSheetSource final : public IImportSource {
public:
    TSheetSource(TSheet sheet, bool firstRowNames) : FSheet(std::move(sheet)), FSkip(firstRowNames ? 1 : 0) {
        FRow = FSkip - 1;
    }
    qint64 Total() const override { return qMax(0, FSheet.RowCount() - FSkip); }
    bool Next() override { return ++FRow < FSheet.RowCount(); }
    QString Value(int column) override { return FSheet.Cell(FRow, column); }

private:
    TSheet FSheet;
    int FSkip;
    int FRow;
};

class TAccessSource final : public IImportSource {
public:
    TAccessSource(const QString &fileName, const QString &table, const TDataImportWizardColList &cols)
        : FTable(fileName, table), FMap(MapColumns(FTable.Columns(), cols, table)) {}
    qint64 Total() const override { return FTable.RowCount(); }
    bool Next() override { return FTable.Next(); }
    QString Value(int column) override {
        return column >= 0 && column < FMap.size() ? FTable.Value(FMap[column]) : QString();
    }

private:
    TAccessTable FTable;
    QList<int> FMap;
};

class TOdbcSource final : public IImportSource {
public:
    TOdbcSource(const QString &dsn, const QString &table, const TDataImportWizardColList &cols) : FConn(dsn) {
        FTotal = FConn.CountRows(table);
        FConn.OpenTable(table);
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
    names.clear();
    TOdbcConnection conn(dsn);
    names = conn.Tables();
}

void ListOdbcColumns(const QString &dsn, const QString &table, QStringList &names) {
    names.clear();
    TOdbcConnection conn(dsn);
    names = conn.Columns(table);
}

void ListAccessTables(const QString &fileName, QStringList &names) {
    names.clear();
    names = ListAccessTableNames(fileName);
}

void ReadAccessColumns(const QString &fileName, const QString &table, QStringList &names, TAddressSample &sample) {
    sample.Init(0);
    names.clear();
    TAccessTable t(fileName, table);
    const QStringList cols = t.Columns();
    sample.Init(int(cols.size()));
    while (sample.Rows < kSampleRows && t.Next()) {
        for (int i = 0; i < cols.size(); ++i)
            if (t.IsTextColumn(i)) sample.Add(i, t.Value(i));
        ++sample.Rows;
    }
    names = cols;
}

void ReadTextHeader(const QString &fileName, QChar delimiter, bool firstRowNames, QStringList &names,
                    TAddressSample &sample) {
    sample.Init(0);
    names.clear();
    TCsvReader reader(delimiter, true);
    reader.SetFieldCap(kMaxCellChars);
    reader.Open(fileName);
    QStringList first, fields;
    if (!reader.Next(first, false)) return;
    sample.Init(int(first.size()));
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

void ReadExcelHeader(const QString &fileName, bool firstRowNames, QStringList &names, TAddressSample &sample) {
    sample.Init(0);
    names.clear();
    if (!IsExcelFileName(fileName)) return;
    const TSheet sheet = ReadWorkbookSheet(fileName);
    if (sheet.RowCount() == 0) return;
    const int cols = sheet.ColumnCount();
    QStringList first;
    for (int c = 0; c < cols; ++c) first << sheet.Cell(0, c);
    names = NamedColumns(first, cols, firstRowNames);
    sample.Init(cols);
    for (int r = firstRowNames ? 1 : 0; r < sheet.RowCount() && sample.Rows < kSampleRows; ++r) {
        for (int c = 0; c < cols; ++c) sample.Add(c, sheet.Cell(r, c));
        ++sample.Rows;
    }
}

std::unique_ptr<IImportSource> OpenTextSource(const QString &fileName, QChar delimiter, bool firstRowNames,
                                              const TStopCheck &stop) {
    return std::make_unique<TTextSource>(fileName, delimiter, firstRowNames, stop);
}

std::unique_ptr<IImportSource> OpenExcelSource(const QString &fileName, bool firstRowNames) {
    return std::make_unique<TSheetSource>(ReadWorkbookSheet(fileName), firstRowNames);
}

std::unique_ptr<IImportSource> OpenAccessSource(const QString &fileName, const QString &table,
                                                const TDataImportWizardColList &cols) {
    return std::make_unique<TAccessSource>(fileName, table, cols);
}

std::unique_ptr<IImportSource> OpenOdbcSource(const QString &dsn, const QString &table,
                                              const TDataImportWizardColList &cols) {
    return std::make_unique<TOdbcSource>(dsn, table, cols);
}

} // namespace qvnt
