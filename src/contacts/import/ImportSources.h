#pragma once
// The four kinds of import source, each behind one interface: the wizard
// browses and samples them on its thread (the List/Read routines, which keep
// no state), and the import task reads them row by row (IImportSource).
#include "store/Address.h"
#include "store/ImportTypes.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace qvnt {

// Rows sampled for the e-mail column proposal.
inline constexpr int kSampleRows = 200;

// "COL" + the 1-based position.
QString GeneratedColumnName(int index);

void ListOdbcDataSources(QStringList &names);
void ListOdbcTables(const QString &dsn, QStringList &names);
void ListOdbcColumns(const QString &dsn, const QString &table, QStringList &names);
// True when the import should stop opening (a long counting pass looks).
using TStopCheck = std::function<bool()>;

// Access files and workbooks are read by the reader program (see
// ReaderProcess.h); `stop` ends it early. A file that makes the reader fail
// gives EReaderFailed ("The file cannot be read: ..."), the reader's own
// errors EReaderError with their texts.
void ListAccessTables(const QString &fileName, QStringList &names, const TStopCheck &stop = {});
// Only text and memo fields are sampled.
void ReadAccessColumns(const QString &fileName, const QString &table, QStringList &names, TAddressSample &sample,
                       const TStopCheck &stop = {});
// The same reader as the import itself: what is shown is what is imported.
void ReadTextHeader(const QString &fileName, QChar delimiter, bool firstRowNames, QStringList &names,
                    TAddressSample &sample);
// Any extension but .xls and .xlsx gives an empty list. Rows that hold no
// text are no rows: the first row is the first that holds any.
void ReadExcelHeader(const QString &fileName, bool firstRowNames, QStringList &names, TAddressSample &sample,
                     const TStopCheck &stop = {});

// One source opened for the import. Value(i) is the current row's value of
// column i of the wizard's column list.
class IImportSource {
public:
    virtual ~IImportSource() = default;
    // The rows the source expects to deliver (0 when it cannot tell).
    virtual qint64 Total() const = 0;
    virtual bool Next() = 0;
    virtual QString Value(int column) = 0;
};

// A text file is counted in one streaming pass (the header line never
// counts, even when blank), then streamed again row by row.
std::unique_ptr<IImportSource> OpenTextSource(const QString &fileName, QChar delimiter, bool firstRowNames,
                                              const TStopCheck &stop = {});
std::unique_ptr<IImportSource> OpenExcelSource(const QString &fileName, bool firstRowNames,
                                               const TStopCheck &stop = {});
// Tables are read by the columns' source names (a rename in the wizard only
// changes the name written).
std::unique_ptr<IImportSource> OpenAccessSource(const QString &fileName, const QString &table,
                                                const TDataImportWizardColList &cols, const TStopCheck &stop = {});
std::unique_ptr<IImportSource> OpenOdbcSource(const QString &dsn, const QString &table,
                                              const TDataImportWizardColList &cols);

} // namespace qvnt
