/*
 * Runs a contact import on a thread of its own and turns each way it can end into a finished
 * message. The four insertContactsToList functions differ just in how they open their source; each
 * packs that into a function for StartImport. StartImport creates the TImportRun and gives Start a
 * body that opens the source, then hands its Next and Value to RunContactImport. Start catches
 * what the body lets through and reports it. The job is shared between the caller, the run and the
 * body, so it lives as long as any of them needs it.
 */
#include "contacts/import/ImportTasks.h"

#include "contacts/import/ImportSources.h"
#include "store/Lang.h"

#include <QMetaObject>

namespace qvnt {

// FTask is built on the sink that FSink holds, so FSink must stay declared before FTask in the
// class.
TImportRun::TImportRun(std::shared_ptr<IImportSink> sink, std::shared_ptr<TImportJob> job)
    : FSink(std::move(sink)), FJob(std::move(job)), FTask(*FSink) {}

// The thread's body uses FTask, FJob and FDone through this object, so it has to end before they
// are destroyed. A std::thread destroyed while still joinable would also terminate the program.
TImportRun::~TImportRun() {
    Stop();
    Wait();
}

void TImportRun::Wait() {
    if (FThread.joinable()) FThread.join();
}

// Call it once per run: assigning over a thread that is still joinable terminates the program. No
// exception may leave the lambda either, for the same reason, hence the catch-all. A handler
// reports only when no finished message went out before the throw, and passes FJob->Imported so
// that the rows already imported are still told.
void TImportRun::Start(std::function<void(TImportTask &)> body) {
    FThread = std::thread([this, body = std::move(body)] {
        try {
            body(FTask);
        } catch (const EQvntError &e) {
            if (!FTask.FinishedSent()) ReportImportFailure(FTask, e.Message(), FJob->Imported);
        } catch (const std::exception &e) {
            if (!FTask.FinishedSent()) ReportImportFailure(FTask, QString::fromLocal8Bit(e.what()), FJob->Imported);
        } catch (...) {
            if (!FTask.FinishedSent())
                ReportImportFailure(FTask, Tr("ImportEngine.SUnknownError", "an unknown error"), FJob->Imported);
        }
        // A body that returned without its finished message still ends the import.
        if (!FTask.FinishedSent()) ReportImportFailure(FTask, Tr("ImportEngine.SUnknownError", "an unknown error"), FJob->Imported);
        // Set last, so once Finished() is true the finished message has already been posted to the
        // sink.
        FDone = true;
    });
}

void TQueuedImportSink::Post(int msgId, const TDataImportProgressMsg &msg) {
    QObject *r = FReceiver.data();
    if (!r) return;
    // The handler and the message are copied into the call, because it runs later on the
    // receiver's thread, when this sink and the caller's message may be gone.
    QMetaObject::invokeMethod(r, [h = FHandler, msgId, msg] { h(msgId, msg); }, Qt::QueuedConnection);
}

namespace {

using TOpen = std::function<std::unique_ptr<IImportSource>(TImportTask &)>;

// The source is opened inside the body, on the run's thread, so a slow file or server does not
// hold up the caller. The job is copied into the run, not moved, because the body needs it too.
std::unique_ptr<TImportRun> StartImport(const QString &listId, const TDataImportWizardColList &cols,
                                        std::shared_ptr<TImportJob> job, std::shared_ptr<IImportSink> sink,
                                        TOpen open) {
    auto run = std::make_unique<TImportRun>(std::move(sink), job);
    run->Start([listId, cols, job, open = std::move(open)](TImportTask &task) {
        task.Post(kImportMsgProgress, 0, Tr("ImportTasks.SPreparing", "Preparing the data import..."));
        std::unique_ptr<IImportSource> source;
        try {
            source = open(task);
        } catch (const EQvntError &e) {
            // No row has been read yet, so the count is 0. Exceptions of other types pass on to
            // the handlers in Start.
            ReportImportFailure(task, e.Message(), 0);
            return;
        }
        // A plain reference is enough for the two lambdas: source outlives the RunContactImport
        // call that uses them.
        IImportSource &src = *source;
        RunContactImport(task, listId, cols, *job, src.Total(), [&src] { return src.Next(); },
                         [&src](int i) { return src.Value(i); });
    });
    return run;
}

} // namespace

std::unique_ptr<TImportRun> insertContactsToList_Text(const QString &listId, const QString &fileName, QChar delimiter,
                                                      bool firstRowNames, const TDataImportWizardColList &cols,
                                                      std::shared_ptr<TImportJob> job,
                                                      std::shared_ptr<IImportSink> sink) {
    // [=] copies the strings themselves although the parameters are references, so the caller's
    // may go while the thread runs. The task is taken by reference because the run that owns it
    // joins the thread first.
    return StartImport(listId, cols, std::move(job), std::move(sink), [=](TImportTask &task) {
        return OpenTextSource(fileName, delimiter, firstRowNames, [&task] { return task.StopRequested(); });
    });
}

std::unique_ptr<TImportRun> insertContactsToList_Excel(const QString &listId, const QString &fileName,
                                                       bool firstRowNames, const TDataImportWizardColList &cols,
                                                       std::shared_ptr<TImportJob> job,
                                                       std::shared_ptr<IImportSink> sink) {
    return StartImport(listId, cols, std::move(job), std::move(sink),
                       [=](TImportTask &task) { return OpenExcelSource(fileName, firstRowNames, [&task] { return task.StopRequested(); }); });
}

std::unique_ptr<TImportRun> insertContactsToList_Access(const QString &listId, const QString &fileName,
                                                        const QString &table, const TDataImportWizardColList &cols,
                                                        std::shared_ptr<TImportJob> job,
                                                        std::shared_ptr<IImportSink> sink) {
    return StartImport(listId, cols, std::move(job), std::move(sink),
                       [=](TImportTask &task) { return OpenAccessSource(fileName, table, cols, [&task] { return task.StopRequested(); }); });
}

std::unique_ptr<TImportRun> insertContactsToList_ODBC(const QString &listId, const QString &dsn, const QString &table,
                                                      const TDataImportWizardColList &cols,
                                                      std::shared_ptr<TImportJob> job,
                                                      std::shared_ptr<IImportSink> sink) {
    // The ODBC opener takes no stop check, so the task goes unused here.
    return StartImport(listId, cols, std::move(job), std::move(sink),
                       [=](TImportTask &) { return OpenOdbcSource(dsn, table, cols); });
}

} // namespace qvnt
