/*
 * Reads rows from a source through two callbacks and inserts them into a contact list, batch by
 * batch. RunContactImport builds one INSERT for the chosen columns, reads each row's values in
 * that order and hands them to TContactWriter, which checks and writes them once a batch is due.
 * Counts and left-out rows gather in TImportJob, which makes the report and the file of left-out
 * rows from them. Progress goes out through TImportTask, and the finished message must come last.
 * Batches already committed stay in the list when a later one fails or the import is stopped.
 */
#include "contacts/import/ImportEngine.h"

#include "deliverability/ReportCsv.h"
#include "platform/Ascii.h"
#include "platform/Clock.h"
#include "store/Address.h"
#include "store/DbTurn.h"
#include "store/KeySet.h"
#include "store/Lang.h"
#include "store/ListHealth.h"
#include "store/Schema.h"
#include "store/Suppression.h"
#include "store/TimeUtil.h"

#include <vector>

namespace qvnt {

QString SkipReasonText(TSkipReason reason) {
    switch (reason) {
    case TSkipReason::srEmptyRow: return Tr("ImportEngine.SReasonEmptyRow", "Empty row");
    case TSkipReason::srNoAddress: return Tr("ImportEngine.SReasonNoAddress", "No email address");
    case TSkipReason::srInvalidAddress: return Tr("ImportEngine.SReasonInvalid", "Address not valid");
    case TSkipReason::srRepeatedInFile: return Tr("ImportEngine.SReasonRepeated", "Repeated in the file");
    case TSkipReason::srAlreadyInList: return Tr("ImportEngine.SReasonInList", "Already in the list");
    case TSkipReason::srValueTooLong: return Tr("ImportEngine.SReasonTooLong", "A value is longer than 1 MB");
    }
    // Reached only by a value outside the enum.
    return QString();
}

namespace {

QString SkipReportLine(int reason, int count) {
    // Both arrays are indexed by the number of a TSkipReason, as Skipped is, so their order must
    // follow the enum.
    const char *const english[SkipReasonCount] = {"empty rows: %1", "no email address: %1", "address not valid: %1",
                                                  "address repeated in the file: %1",
                                                  "address already in the list: %1", "a value longer than 1 MB: %1"};
    const char *const keys[SkipReasonCount] = {"ImportEngine.SLineEmpty", "ImportEngine.SLineNoAddress",
                                               "ImportEngine.SLineInvalid", "ImportEngine.SLineRepeated",
                                               "ImportEngine.SLineInList", "ImportEngine.SLineTooLong"};
    return Tr(keys[reason], english[reason]).arg(CountText(count));
}

QString ErrorText(const std::exception &e) {
    // Message() is already a QString; other exceptions offer only bytes, read here in the system's
    // local encoding.
    if (const auto *q = dynamic_cast<const EQvntError *>(&e)) return q->Message();
    return QString::fromLocal8Bit(e.what());
}

const QString kIndent = QStringLiteral("      ");

// CleanAddressText without the copy for the common value that it would
// leave as it is: nothing invisible, no odd space, nothing to trim.
// TrimBlanks(text).isEmpty() without the copy.
bool IsBlank(QStringView text) {
    for (const QChar c : text)
        if (c.unicode() > 0x20) return false;
    return true;
}

// Returns the text itself, sharing its data, when there is nothing to clean; WriteRow compares
// data pointers to notice that.
QString CleanValue(const QString &text) {
    const qsizetype n = text.size();
    if (n == 0) return text;
    const QChar *d = text.constData();
    if (d[0].unicode() <= 0x20 || d[n - 1].unicode() <= 0x20) return CleanAddressText(text);
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = d[i].unicode();
        // The test may send too much to CleanAddressText, but that costs only time. The range 0x7F
        // to 0xAD takes in the no-break space and the soft hyphen, and 0x2000 upwards the
        // zero-width characters; a letter such as U+00E9 passes between them.
        if (c < 0x20 || (c >= 0x7F && c <= 0xAD) || c >= 0x2000) return CleanAddressText(text);
    }
    return text;
}

} // namespace

// ---- task messages ------------------------------------------------------------

void TImportTask::Post(int msgId, int pct, const QString &text) {
    // Nothing follows the finished message: the window stops listening.
    if (FFinished) return;
    // Set before the message goes out, so a Post made while the sink handles it is already
    // dropped.
    if (msgId == kImportMsgFinished) FFinished = true;
    TDataImportProgressMsg msg;
    msg.SetProgress(pct, text);
    FSink.Post(msgId, msg);
}

void PostImportProgress(TImportTask &task, int msgId, int pct, const QString &text) { task.Post(msgId, pct, text); }

// The order matters: the error, then what was saved, then the finished message, after which Post
// lets nothing through. With nothing saved the middle line is left out.
void ReportImportFailure(TImportTask &task, const QString &error, int saved) {
    task.Post(kImportMsgProgress, 0, Tr("ImportEngine.SImportError", "IMPORT ERROR: %1").arg(error));
    if (saved == 1)
        task.Post(kImportMsgProgress, 0,
                  Tr("ImportEngine.SSavedOne", "1 contact was saved to the list before the import stopped."));
    else if (saved > 1)
        task.Post(kImportMsgProgress, 0,
                  Tr("ImportEngine.SSavedMany", "%1 contacts were saved to the list before the import stopped.")
                      .arg(saved));
    task.Post(kImportMsgFinished, 100, Tr("ImportEngine.SFailed", "Data import failed."));
}

// ---- the job ------------------------------------------------------------------

TImportJob::TImportJob() = default;
TImportJob::~TImportJob() = default;

// Rows that failed to save are counted in Errors and not here.
int TImportJob::SkippedTotal() const {
    int n = 0;
    for (int s : Skipped) n += s;
    return n;
}

// These contacts are part of Imported, not an addition to it; suppression does not keep a row out
// of the list.
int TImportJob::SuppressedTotal() const { return Unsubscribed + Complained + Bounced + SuppressedOther; }

QStringList TImportJob::ReportLines() const {
    // Counts as the rest of the window writes them: "200,000", not "200000".
    QStringList lines;
    // When an import that began with zero counts completes, RowsRead equals Imported plus
    // SkippedTotal() plus Errors: 100 read could be 90 imported, 8 left out and 2 not saved.
    lines << Tr("ImportEngine.SRowsRead", "Rows read: %1").arg(CountText(RowsRead));
    lines << Tr("ImportEngine.SImported", "Imported: %1").arg(CountText(Imported));
    if (SkippedTotal() > 0) {
        lines << Tr("ImportEngine.SLeftOut", "Left out: %1").arg(CountText(SkippedTotal()));
        for (int r = 0; r < SkipReasonCount; ++r)
            if (Skipped[r] > 0) lines << kIndent + SkipReportLine(r, Skipped[r]);
    }
    if (DuplicatesLetIn > 0)
        lines << Tr("ImportEngine.SDupLetIn", "Repeated addresses imported (you allowed duplicates): %1")
                     .arg(CountText(DuplicatesLetIn));
    if (NoValidAddressKept > 0)
        lines << Tr("ImportEngine.SNoValidKept", "Imported without a valid address (cleaning was off): %1")
                     .arg(CountText(NoValidAddressKept));
    if (SuppressedTotal() > 0) {
        lines << Tr("ImportEngine.SSuppressed", "Imported, but on the suppression list, so never sent to: %1")
                     .arg(CountText(SuppressedTotal()));
        const std::pair<int, QString> parts[] = {
            {Unsubscribed, Tr("ImportEngine.SSupUnsub", "unsubscribed: %1")},
            {Complained, Tr("ImportEngine.SSupComplained", "complained: %1")},
            {Bounced, Tr("ImportEngine.SSupBounced", "bounced: %1")},
            {SuppressedOther, Tr("ImportEngine.SSupByHand", "suppressed by hand: %1")}};
        for (const auto &[count, text] : parts)
            if (count > 0) lines << kIndent + text.arg(CountText(count));
    }
    if (Errors > 0) lines << Tr("ImportEngine.SErrors", "Rows that could not be saved: %1").arg(CountText(Errors));
    // Rows that failed to save are in the file too, so they can be mended.
    if (!SkippedRows.isEmpty()) {
        // An empty line sets the hint apart from the counts.
        lines << QString();
        lines << Tr("ImportEngine.SSaveHint",
                    "Save left-out rows writes them to a file with the reason, to correct and import again.");
    }
    return lines;
}

void TImportJob::SaveSkippedRows(const QString &fileName) const {
    const QChar sep = CsvSeparator();
    QStringList lines;
    // One more than the rows, for the header.
    lines.reserve(SkippedRows.size() + 1);
    // The rows as the file had them, formulas defused like every export of contacts.
    lines << CsvTextRow(QStringList{Tr("ImportEngine.SReasonHeader", "Reason")} + SkippedHeader, sep);
    // Each row already begins with its reason, put there when it was left out, so its cells line
    // up under the reason header and SkippedHeader.
    for (const QStringList &row : SkippedRows) lines << CsvTextRow(row, sep);
    SaveCsvFile(fileName, lines);
}

// ---- column list --------------------------------------------------------------

QString TargetColumnName(const TDataImportWizard_Col &col) {
    // Trimmed, as the list's column is made: the e-mail column chosen by
    // this name must be the column the list has.
    const QString renamed = TrimBlanks(col.ColumnNewName);
    // A new name of nothing but blanks counts as none, so the source's own name is used.
    return renamed.isEmpty() ? TrimBlanks(col.ColumnName) : renamed;
}

// The order of cols is kept, and RunContactImport builds its selection by the same test, so name i
// here belongs to value i of each row.
QStringList GetSelectedCols(const TDataImportWizardColList &cols) {
    QStringList names;
    for (const TDataImportWizard_Col &c : cols)
        if (c.ImportColumn) names << TargetColumnName(c);
    return names;
}

// Returns the number of names, which is also the number of parameters the INSERT needs; 0 means
// that no column is chosen.
int GetSelectedColsAsCommaList(const TDataImportWizardColList &cols, QString &text) {
    QStringList quoted;
    for (const QString &n : GetSelectedCols(cols)) quoted << QuoteColumnName(n);
    text = quoted.join(QStringLiteral(", "));
    return int(quoted.size());
}

// ---- the writer ---------------------------------------------------------------

namespace {

// Waits unchecked until its batch is written. RowNo counts the rows read from 1 and serves the
// error message.
struct TPendingRow {
    int RowNo = 0;
    QStringList Raw; // the selected columns' values as read
    bool TooLong = false; // a value was over kMaxCellChars (and is cut there)
};

// Holds the rows read since the last commit and writes them in one turn.
// Each row is checked (clean, address, repeat) only as it is written, in
// read order, so a row whose insert fails never makes a later copy of its
// address a "repeat": the key enters the seen set only once the row is in.
class TContactWriter {
public:
    TContactWriter(TImportTask &task, TImportJob &job, const QString &listId, const QString &sql, int emailPos)
        : FTask(task), FJob(job), FListId(listId), FSql(sql), FEmailPos(emailPos) {
        FPending.reserve(kImportBatchRows);
        // A first guess that saves regrowth: 40,000 keys in the list reserve 40,000 / 4 + 1024 =
        // 11,024 places.
        if (FJob.ExistingKeys) FSeen.Reserve(FJob.ExistingKeys->size() / 4 + 1024);
    }

    void Add(int rowNo, QStringList raw, bool tooLong) {
        // The age of a batch counts from its first row.
        if (FPending.empty()) FSince = ClockSteadyMs();
        FPending.push_back({rowNo, std::move(raw), tooLong});
    }
    // A batch is due when it is full or when its first row has waited kImportBatchMs. The caller
    // asks only after reading a row, so a source that blocks also holds back the pending rows.
    bool Due() const {
        return int(FPending.size()) >= kImportBatchRows ||
               (!FPending.empty() && ClockSteadyMs() - FSince >= kImportBatchMs);
    }
    // Counts committed rows only, so it is right to report even after a batch has failed.
    int Saved() const { return FSaved; }

    // Writes and commits the pending rows; EImportStopped when the batch
    // cannot be committed (nothing of it is then kept).
    void Flush(int pct) {
        if (FPending.empty()) return;
        std::vector<TPendingRow> rows;
        // The rows leave FPending before they are written, so a batch that fails is not tried
        // again by a later Flush.
        rows.swap(FPending);
        FPending.reserve(kImportBatchRows);
        try {
            WriteBatch(rows, pct);
        } catch (const EImportStopped &) {
            // Passed on as it is, since its message is already worded; the handler below would
            // wrap it a second time.
            throw;
        } catch (const std::exception &e) {
            throw EImportStopped(Tr("ImportEngine.SNotSaved", "The contacts could not be saved: %1").arg(ErrorText(e)));
        }
    }

private:
    // What one batch adds to the job's totals. It is held apart until the commit, so rows that are
    // rolled back are not counted as imported.
    struct TCounts {
        int Inserted = 0, DupLetIn = 0, NoValidKept = 0, Unsub = 0, Complained = 0, Bounced = 0, Other = 0;
    };

    // Goes straight into the job without waiting for the commit, as the row stays out of the list
    // whichever way the batch ends.
    void LeaveOut(const TPendingRow &row, TSkipReason reason) {
        ++FJob.Skipped[int(reason)];
        FJob.SkippedRows << (QStringList{SkipReasonText(reason)} + row.Raw);
    }

    // Needs at least one row, which Flush sees to. Either the whole batch is committed and its
    // counts are added to the job, or it is undone and the exception passes on.
    void WriteBatch(const std::vector<TPendingRow> &rows, int pct) {
        TDbTurn turn;
        TDbConnection &conn = turn.Connection();
        DBBegin();
        bool committed = false;
        try {
            TCounts counts;
            {
                // Kept prepared from batch to batch, its parameters found once.
                auto q = turn.Cached(FSql);
                // The first row speaks for all, because every row was read with the same selection
                // of columns.
                const int n = int(rows.front().Raw.size());
                std::vector<int> params;
                // params[i] is the index of the parameter P(i + 1), which takes value i of a row.
                for (int i = 1; i <= n; ++i) params.push_back(q.ParamIndex(("P" + QByteArray::number(i)).constData()));
                for (const TPendingRow &row : rows) WriteRow(conn, q, params, row, counts, pct);
            }
            committed = true; // from here the transaction is DBCommit's
            try {
                DBCommit();
            } catch (const EQvntError &e) {
                // The handler at the end no longer rolls back once committed is set, so a
                // transaction that a failed commit left open is ended here.
                if (conn.InTransaction()) conn.ExecScript(QStringLiteral("ROLLBACK"));
                throw EImportStopped(
                    Tr("ImportEngine.SNotSaved", "The contacts could not be saved: %1").arg(e.Message()));
            }
            // Only now are the rows certain to be in the list.
            FSaved += counts.Inserted;
            FJob.DuplicatesLetIn += counts.DupLetIn;
            FJob.NoValidAddressKept += counts.NoValidKept;
            FJob.Unsubscribed += counts.Unsub;
            FJob.Complained += counts.Complained;
            FJob.Bounced += counts.Bounced;
            FJob.SuppressedOther += counts.Other;
            if (counts.Inserted > 0) NoteListRowsChanged(FListId);
        } catch (...) {
            // For failures before the commit, such as an EImportStopped thrown by WriteRow.
            if (!committed) DBRollback();
            throw;
        }
    }

    // Takes one row through the checks in a fixed order: length, cleaning, emptiness, address,
    // repeat, suppression, and then the insert. A row that fails a check goes to LeaveOut. With
    // Clean off, blank rows and rows without a valid address are inserted as well.
    void WriteRow(TDbConnection &conn, TDbStatement &q, const std::vector<int> &params, const TPendingRow &row,
                  TCounts &counts, int pct) {
        // Tested first, so a value that was cut short is neither cleaned nor stored.
        if (row.TooLong) return LeaveOut(row, TSkipReason::srValueTooLong);
        // Shared with the row as read until a value changes.
        QStringList written = row.Raw;
        bool empty = true;
        for (qsizetype i = 0; i < written.size(); ++i) {
            if (FJob.Clean) {
                const QString &v = std::as_const(written)[i];
                QString cleaned = CleanValue(v);
                // Writing through written[i] would copy the shared list, so it is done only for a
                // value that changed. The reads go through std::as_const for the same reason.
                if (cleaned.constData() != v.constData() || cleaned.size() != v.size()) written[i] = std::move(cleaned);
            }
            if (!IsBlank(std::as_const(written)[i])) empty = false;
        }
        // With Clean off a blank row goes on to the insert.
        if (empty && FJob.Clean) return LeaveOut(row, TSkipReason::srEmptyRow);
        QString key, reason;
        bool dupLetIn = false, noValidKept = false;
        // Without an e-mail column there is no address to judge, so the row skips the repeat and
        // suppression checks too.
        if (FEmailPos >= 0) {
            // With Clean the list stores the extracted address. Without it the text stays as it
            // was read, and the address found on the next line serves the checks only.
            if (FJob.Clean) written[FEmailPos] = ExtractAddress(written[FEmailPos]);
            const QString address = ExtractAddress(written[FEmailPos]);
            if (!address.isEmpty() && IsValidAddress(address)) {
                key = AsciiLower(address);
                const bool inFile = FSeen.Contains(key);
                // The file is looked at first, so an address both repeated in the file and in the
                // list counts as repeated in the file.
                const bool inList = !inFile && FJob.ExistingKeys && FJob.ExistingKeys->contains(key);
                if (inFile || inList) {
                    if (!FJob.AllowDuplicates)
                        return LeaveOut(row, inFile ? TSkipReason::srRepeatedInFile : TSkipReason::srAlreadyInList);
                    dupLetIn = true;
                }
                TSuppressEntry entry;
                // A match does not stop the insert; it only decides under which heading the
                // contact is counted.
                if (FJob.Suppression && FJob.Suppression->Match(address, entry)) {
                    // An entry without a reason becomes "manual", which falls to Other below; an
                    // empty reason has to go on meaning no match.
                    reason = entry.Reason.isEmpty() ? QStringLiteral("manual") : AsciiLower(entry.Reason);
                }
            } else if (FJob.Clean) {
                return LeaveOut(row, address.isEmpty() ? TSkipReason::srNoAddress : TSkipReason::srInvalidAddress);
            } else {
                noValidKept = true;
            }
        }
        // SQLite refuses new values for a statement that has run and not been reset, and this one
        // serves every row.
        q.Reset();
        for (int i = 0; i < int(params.size()); ++i) q.BindAt(params[size_t(i)], i < written.size() ? written[i] : QString());
        try {
            q.Exec();
        } catch (const EDatabaseError &e) {
            // SQLite ends the whole transaction on some errors (a full disk):
            // then this batch is gone and the import cannot go on honestly.
            if (!conn.InTransaction())
                throw EImportStopped(
                    Tr("ImportEngine.SNotSaved", "The contacts could not be saved: %1").arg(e.Message()));
            // The transaction is still open, so only this row is lost and the batch goes on with
            // the next.
            ++FJob.Errors;
            // The row number fills %1 first; the message and an empty string then fill %2 and %3
            // together.
            FTask.Post(kImportMsgProgress, pct,
                       Tr("ImportEngine.SRowError", "Error: Row %1 %2 %3").arg(row.RowNo).arg(e.Message(), QString()));
            FJob.SkippedRows << (QStringList{Tr("ImportEngine.SReasonNotSaved", "Could not be saved: %1").arg(e.Message())} +
                                 row.Raw);
            return;
        }
        ++counts.Inserted;
        // The key goes in before the batch is committed and is not taken out by a rollback. That
        // does no harm, since a batch that fails ends the import.
        if (!key.isEmpty()) FSeen.Insert(key);
        if (dupLetIn) ++counts.DupLetIn;
        if (noValidKept) ++counts.NoValidKept;
        // The reason was lowered above, so plain comparison is enough; any other reason counts as
        // Other.
        if (reason == QLatin1String("unsubscribed")) ++counts.Unsub;
        else if (reason == QLatin1String("complained")) ++counts.Complained;
        else if (reason == QLatin1String("bounced")) ++counts.Bounced;
        else if (!reason.isEmpty()) ++counts.Other;
    }

    TImportTask &FTask;
    TImportJob &FJob;
    QString FListId;
    QString FSql;
    int FEmailPos;
    std::vector<TPendingRow> FPending;
    qint64 FSince = 0;
    int FSaved = 0;
    TKeySet FSeen; // keys of the rows written so far
};

// Marks a failure of the source as distinct from one of the writer. It does not derive from
// std::exception, so it passes the general handlers and reaches its own in RunContactImport.
struct TSourceFailed {
    QString Message;
};

} // namespace

// ---- the row loop -------------------------------------------------------------

void RunContactImport(TImportTask &task, const QString &listId, const TDataImportWizardColList &cols, TImportJob &job,
                      qint64 total, const TNextRowFunc &nextRow, const TValueFunc &value) {
    // Exceptions from the work below end in one of the handlers and are posted as a failure, so
    // the window still gets its finished message.
    try {
        QString colText;
        const int n = GetSelectedColsAsCommaList(cols, colText);
        if (n == 0) throw EQvntError(Tr("ImportEngine.SNoColumns", "No column is chosen for the import."));
        QStringList params;
        // Three columns give :P1, :P2 and :P3, the names WriteBatch looks up.
        for (int i = 1; i <= n; ++i) params << QStringLiteral(":P%1").arg(i);
        // The three parts are filled in one pass, so a column name that contains %3 stays as it
        // is.
        const QString sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                .arg(ListTableName(listId), colText, params.join(QStringLiteral(", ")));
        QList<int> selection;
        int emailPos = -1;
        job.SkippedHeader.clear();
        for (int i = 0; i < cols.size(); ++i) {
            if (!cols[i].ImportColumn) continue;
            // emailPos counts within the selection and not within cols: with Name left out and
            // Email and City chosen, selection is 1, 2 and emailPos is 0. It stays -1 when no
            // chosen column has the name.
            if (!job.EmailColumn.isEmpty() && AsciiSameText(TargetColumnName(cols[i]), job.EmailColumn))
                emailPos = int(selection.size());
            selection << i;
            // The source's own column name, not the new one, so the file of left-out rows has the
            // headings of the file that was read.
            job.SkippedHeader << cols[i].ColumnName;
        }

        // Declared outside the inner try, so the handlers can still ask it how many rows were
        // saved.
        TContactWriter writer(task, job, listId, sql, emailPos);
        task.Post(kImportMsgProgress, 0, Tr("ImportEngine.SStarted", "Data import has started."));
        int pct = 0, posted = 0;
        try {
            bool stopped = false;
            for (;;) {
                // Asked before each row, so a stop takes effect between rows and not within one.
                if (task.StopRequested()) {
                    stopped = true;
                    break;
                }
                bool more = false;
                try {
                    more = nextRow();
                } catch (const std::exception &e) {
                    // A source waiting on its reader ends when asked to.
                    if (task.StopRequested()) {
                        stopped = true;
                        break;
                    }
                    // Turned into its own type so that the handler below can still save the rows
                    // read so far.
                    throw TSourceFailed{ErrorText(e)};
                } catch (...) {
                    throw TSourceFailed{Tr("ImportEngine.SUnknownError", "an unknown error")};
                }
                if (!more) break;
                // Counted before the values are read, so a row that cannot be read has its number
                // in the message too.
                ++job.RowsRead;
                QStringList raw;
                raw.reserve(selection.size());
                try {
                    // The callback takes the column's place in cols, while raw is filled in the
                    // order of the selection.
                    for (int i : selection) raw << value(i);
                } catch (const std::exception &e) {
                    ++job.Errors;
                    task.Post(kImportMsgProgress, pct,
                              Tr("ImportEngine.SRowError", "Error: Row %1 %2 %3").arg(job.RowsRead).arg(ErrorText(e), QString()));
                    // Discards the values read before the failure, so half a row is not handed to
                    // the writer.
                    raw.clear();
                }
                // A row with a value over the limit is left out whole; the
                // file of left-out rows keeps the first megabyte of it.
                bool tooLong = false;
                for (QString &v : raw)
                    if (v.size() > kMaxCellChars) {
                        v.truncate(kMaxCellChars);
                        tooLong = true;
                    }
                if (!raw.isEmpty()) writer.Add(job.RowsRead, std::move(raw), tooLong);
                if (writer.Due()) writer.Flush(pct);
                if (total > 0) {
                    // 45 of 60 rows give 75. The last row would give 100 but is held at 99,
                    // because the final batch is still to be written. The product is 64-bit, as 30
                    // million rows times 100 is beyond an int.
                    pct = int(qMin<qint64>(99, qint64(job.RowsRead) * 100 / total));
                    // Posted only on a change, so a large file does not flood the window with one
                    // message a row.
                    if (pct != posted) {
                        task.Post(kImportMsgProgress, pct, QString());
                        posted = pct;
                    }
                }
            }
            // Writes the rest also after a stop: rows read before the user stopped are kept.
            writer.Flush(pct);
            // Must come before ReportLines(), which prints Imported.
            job.Imported = writer.Saved();
            if (stopped) {
                ReportImportFailure(task, Tr("ImportEngine.SStopped", "The import was stopped."), job.Imported);
                return;
            }
            task.Post(kImportMsgProgress, 100, QString());
            for (const QString &line : job.ReportLines()) task.Post(kImportMsgProgress, 100, line);
            task.Post(kImportMsgFinished, 100, Tr("ImportEngine.SComplete", "Data import complete."));
        } catch (const EImportStopped &e) {
            // The batch that failed is gone, but Saved() still holds the rows of those before it.
            job.Imported = writer.Saved();
            ReportImportFailure(task, e.Message(), job.Imported);
        } catch (const TSourceFailed &f) {
            // What was read before the source failed is still good.
            try {
                // The source's error is the one to report, so a failure of this last write is not
                // passed on; Saved() then leaves the batch out.
                writer.Flush(pct);
            } catch (...) {
            }
            job.Imported = writer.Saved();
            ReportImportFailure(task, f.Message, job.Imported);
        }
    } catch (const std::exception &e) {
        // After the finished message there is nobody left to tell, so nothing more is reported.
        if (!task.FinishedSent()) ReportImportFailure(task, ErrorText(e), job.Imported);
    } catch (...) {
        if (!task.FinishedSent())
            ReportImportFailure(task, Tr("ImportEngine.SUnknownError", "an unknown error"), job.Imported);
    }
}

} // namespace qvnt
