#pragma once
// The contact import: the row loop that takes any source's rows, cleans and
// checks them, leaves out empty rows and repeats, counts suppressed
// addresses and writes the rest into one list table.
//
// Rows are read in batches of up to 500 (or 250 ms' worth) outside the
// database turn; each batch is then checked, written and committed in one
// short turn, so a slow source never holds the database away from the
// sender or the window. Everything the user sees arrives as messages on an
// IImportSink: id 1 is progress, id 2 the finished message, sent exactly once
// and last on every path.
#include "platform/QvntError.h"
#include "store/ImportTypes.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <array>
#include <atomic>
#include <functional>
#include <memory>

namespace qvnt {

class TSuppressionSet;

enum class TSkipReason { srEmptyRow, srNoAddress, srInvalidAddress, srRepeatedInFile, srAlreadyInList, srValueTooLong };
inline constexpr int SkipReasonCount = 6;
// The longest value a contact takes (in UTF-16 units, 1 MB of text): a row
// with a longer one is left out, and readers keep no more of a value than
// one unit past it.
inline constexpr qsizetype kMaxCellChars = 1024 * 1024;
// "Empty row", "No email address", ...; empty for a value out of range.
QString SkipReasonText(TSkipReason reason);

// A batch that could not be committed: the import ends.
class EImportStopped : public EQvntError {
public:
    using EQvntError::EQvntError;
};

inline constexpr int kImportMsgProgress = 1;
inline constexpr int kImportMsgFinished = 2;

// Where an import's messages go, in the order they are posted. Called on the
// import's own thread.
class IImportSink {
public:
    virtual ~IImportSink() = default;
    virtual void Post(int msgId, const TDataImportProgressMsg &msg) = 0;
};

// One running import as its body sees it: the sink, the stop request and
// whether the finished message has gone out.
class TImportTask {
public:
    explicit TImportTask(IImportSink &sink) : FSink(sink) {}
    void Post(int msgId, int pct, const QString &text);
    bool FinishedSent() const { return FFinished; }
    void RequestStop() { FStop = true; }
    bool StopRequested() const { return FStop.load(); }

private:
    IImportSink &FSink;
    bool FFinished = false;
    std::atomic<bool> FStop{false};
};

void PostImportProgress(TImportTask &task, int msgId, int pct, const QString &text);
// "IMPORT ERROR: %s", the saved-before line when rows were saved, then the
// finished message "Data import failed.".
void ReportImportFailure(TImportTask &task, const QString &error, int saved);

// Options and counters of one import: filled by the wizard, written only by
// the task while it runs, read after the finished message.
struct TImportJob {
    TImportJob();
    ~TImportJob();

    bool Clean = true;
    bool AllowDuplicates = false;
    QString EmailColumn;                           // target name; empty for none
    std::unique_ptr<TSuppressionSet> Suppression;  // may be null
    std::unique_ptr<QSet<QString>> ExistingKeys;   // the list's keys; null for a new list

    int RowsRead = 0;
    int Imported = 0;
    int Errors = 0;
    std::array<int, SkipReasonCount> Skipped{};
    int DuplicatesLetIn = 0;
    int NoValidAddressKept = 0;
    int Unsubscribed = 0;
    int Complained = 0;
    int Bounced = 0;
    int SuppressedOther = 0;
    QStringList SkippedHeader;        // source names of the imported columns
    QList<QStringList> SkippedRows;   // reason text, then the raw values

    int SkippedTotal() const;
    int SuppressedTotal() const;
    QStringList ReportLines() const;
    // The left-out rows as CSV (CsvSeparator, UTF-8 with BOM, CR LF); throws
    // on file errors.
    void SaveSkippedRows(const QString &fileName) const;
};

// The target name: the rename when it is not blank, else the source name,
// trimmed as the list names its columns.
QString TargetColumnName(const TDataImportWizard_Col &col);
QStringList GetSelectedCols(const TDataImportWizardColList &cols);
// The number of selected columns; `text` gets their quoted target names
// joined by ", ".
int GetSelectedColsAsCommaList(const TDataImportWizardColList &cols, QString &text);

// Batch limits of the writer.
inline constexpr int kImportBatchRows = 500;
inline constexpr qint64 kImportBatchMs = 250;

using TNextRowFunc = std::function<bool()>;
using TValueFunc = std::function<QString(int column)>;

// The row loop. `total` is the number of rows the source expects (0 when it
// cannot tell); `nextRow` moves to the next row (called once before the
// first) and returns false at the end; `value(i)` is the current row's value
// of column i of `cols`. Posts every message itself, including the finished
// one; never throws.
void RunContactImport(TImportTask &task, const QString &listId, const TDataImportWizardColList &cols, TImportJob &job,
                      qint64 total, const TNextRowFunc &nextRow, const TValueFunc &value);

} // namespace qvnt
