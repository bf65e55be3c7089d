#pragma once
// The background import tasks: one thread per import, which opens its
// source, runs the row loop and posts every message to the sink in order.
// Exactly one finished message goes out on every path, also when the task
// fails before its first row.
#include "contacts/import/ImportEngine.h"

#include <QObject>
#include <QPointer>
#include <memory>
#include <thread>

namespace qvnt {

// The control object of one running import. Destroying it asks the task to
// stop and waits for its thread.
class TImportRun {
public:
    TImportRun(std::shared_ptr<IImportSink> sink, std::shared_ptr<TImportJob> job);
    ~TImportRun();
    TImportRun(const TImportRun &) = delete;
    TImportRun &operator=(const TImportRun &) = delete;

    // Stops between rows; what was committed stays.
    void Stop() { FTask.RequestStop(); }
    void Wait();
    bool Finished() const { return FDone.load(); }
    TImportJob &Job() { return *FJob; }

    // Starts `body` on the run's thread (once).
    void Start(std::function<void(TImportTask &)> body);

private:
    std::shared_ptr<IImportSink> FSink;
    std::shared_ptr<TImportJob> FJob;
    TImportTask FTask;
    std::thread FThread;
    std::atomic<bool> FDone{false};
};

// Hands each message to `handler` on the thread of `receiver` (queued, in
// order); nothing arrives once the receiver is gone.
class TQueuedImportSink final : public IImportSink {
public:
    using THandler = std::function<void(int msgId, const TDataImportProgressMsg &msg)>;
    TQueuedImportSink(QObject *receiver, THandler handler) : FReceiver(receiver), FHandler(std::move(handler)) {}
    void Post(int msgId, const TDataImportProgressMsg &msg) override;

private:
    QPointer<QObject> FReceiver;
    THandler FHandler;
};

std::unique_ptr<TImportRun> insertContactsToList_Text(const QString &listId, const QString &fileName, QChar delimiter,
                                                      bool firstRowNames, const TDataImportWizardColList &cols,
                                                      std::shared_ptr<TImportJob> job,
                                                      std::shared_ptr<IImportSink> sink);
std::unique_ptr<TImportRun> insertContactsToList_Excel(const QString &listId, const QString &fileName,
                                                       bool firstRowNames, const TDataImportWizardColList &cols,
                                                       std::shared_ptr<TImportJob> job,
                                                       std::shared_ptr<IImportSink> sink);
std::unique_ptr<TImportRun> insertContactsToList_Access(const QString &listId, const QString &fileName,
                                                        const QString &table, const TDataImportWizardColList &cols,
                                                        std::shared_ptr<TImportJob> job,
                                                        std::shared_ptr<IImportSink> sink);
std::unique_ptr<TImportRun> insertContactsToList_ODBC(const QString &listId, const QString &dsn, const QString &table,
                                                      const TDataImportWizardColList &cols,
                                                      std::shared_ptr<TImportJob> job,
                                                      std::shared_ptr<IImportSink> sink);

} // namespace qvnt
