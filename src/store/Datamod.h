#pragma once
// The data module of each program. Both programs create one first at
// start, before any window: it chooses the UI language, finds or creates
// the data folder and the database, claims the database for this session,
// upgrades the schema and, in the sender only, creates the send worker.
// No step throws out of the constructor: a failure leaves FCreated false
// and the reason in FStartError (also written to the log).
#include "platform/SettingsStore.h"
#include "store/SenderSettings.h"

#include <QString>
#include <functional>
#include <memory>

namespace qvnt {

// Set by qvnt_sender before it creates the data module: the module then
// creates the send worker and leaves the preview folder alone.
extern bool SendsInThisProcess;
// The same flag under the name the programs' own code uses.
inline bool &SendingInThisProcess = SendsInThisProcess;

// What the data module needs of the send worker. The sending library
// implements it; the data module cannot link that library, so the sender's
// main installs a factory (SetSendWorkerFactory) before creating the module.
class ISendWorker {
public:
    virtual ~ISendWorker() = default;
    virtual void UpdateSettings(const TSenderSettings &sender) = 0;
    virtual void InvalidateAccounts() = 0;
};
using TSendWorkerFactory = std::function<std::unique_ptr<ISendWorker>(const TSenderSettings &sender)>;
void SetSendWorkerFactory(TSendWorkerFactory factory);

// The seed database the first start copies (tests point it elsewhere;
// empty goes back to the one shipped beside the program).
void SetSeedDatabaseForTest(const QString &fileName);
QString SeedDatabaseFile();

// The built-in base of the unsubscribe service (ends in "/u/").
QString DefaultUnsubBase();

// The sender details for outgoing mail, from the stored settings.
TSenderSettings GetSenderSettings();

class Tdatamod {
public:
    Tdatamod();
    ~Tdatamod();
    Tdatamod(const Tdatamod &) = delete;
    Tdatamod &operator=(const Tdatamod &) = delete;

    bool FCreated = false;
    QString FStartError;
    QString FEmailLogFile;
    std::unique_ptr<ISendWorker> FEmailQueue; // the sender's worker; null in qvnt
    // Window placement and other values of the program shell.
    TSettingsStore jars1;

    QString DataFolder() const { return FDataFolder; }
    QString DatabaseFile() const { return FDatabaseFile; }
    QString WebHome() const { return FWebHome; }

    TSenderSettings GetSenderSettings() const { return qvnt::GetSenderSettings(); }
    // With a send worker: new sender details to it and its accounts
    // reloaded; without one (qvnt): the change counter for the sender.
    void UpdateEmailServerFromSettings();
    void CreateEmailQueue();
    void SetStartError(const QString &text);

private:
    void DataModuleCreate();
    bool CreateDatabaseFromSeed();

    QString FDataFolder;
    QString FDatabaseFile;
    QString FWebHome;
};

// The one data module of the process (null before it is made and after).
extern Tdatamod *datamod;

} // namespace qvnt
