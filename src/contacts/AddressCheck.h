#pragma once
// The address check without widgets: which domains of a list to ask, the
// parallel run of lookups (its own 8-16 worker threads taking indexes from
// an atomic counter, an atomic done count and cancel flag), and what the
// answers mean once it ends.
#include "deliverability/DnsLookup.h"
#include "platform/DnsResolver.h"
#include "store/Contacts.h"
#include "store/ListHealth.h"
#include "ui/FormTexts.h"

#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qvnt {

// The texts of the address-check dialog ("TfmCheckAddresses." keys).
const TFormTextTable &CheckAddressesTexts();

// The domains of the valid addresses at `emailCol` that `cache` does not
// hold, each once, in ordinal order. None without an e-mail column.
QStringList DomainsToCheck(const TContact_List &contacts, int emailCol, const TDomainMailCache &cache);

// One lookup; called from several threads at once.
using TDomainLookup = std::function<TMailLookup(const QString &domain)>;
// DomainTakesMail through the system's resolver, with a time-out of a few
// seconds per question so that Cancel and long lists stay usable.
TDomainLookup QuickDomainLookup();
// The resolver settings such a lookup uses: the same server, at most two
// seconds a try, two tries.
TDnsServerConfig QuickDnsConfig(TDnsServerConfig config);

class TDomainCheckRun {
public:
    // `threads` 0: between 8 and 16 by the machine, never more than domains.
    TDomainCheckRun(QStringList domains, TDomainLookup lookup, int threads = 0);
    // Leaves the run (below) and never waits: lookups still running end on
    // their own, their threads joined on the application's thread pool.
    ~TDomainCheckRun();
    TDomainCheckRun(const TDomainCheckRun &) = delete;
    TDomainCheckRun &operator=(const TDomainCheckRun &) = delete;

    void Start();
    // No new lookup starts; running ones finish.
    void Cancel() { FShared->Cancelled.store(true); }
    bool Cancelled() const { return FShared->Cancelled.load(); }
    int Done() const { return FShared->Done.load(); }
    int Total() const { return int(FShared->Domains.size()); }
    int Threads() const { return FThreads; }
    // Every worker has stopped.
    bool Finished() const { return FStarted && FShared->Running.load() == 0; }
    void Wait();
    // Keeps the answers received so far and stops waiting for the lookups
    // still running: a lookup can stand for seconds on a silent DNS server,
    // and a cancelled check must not. What those lookups answer later is
    // dropped (their domains count as failed, so they are asked next time).
    void Leave();
    // A lookup threw: the run stopped, its text is here.
    QString Failure() const;
    // One per domain: the answer, or mlFailed where none came. Read only
    // once Finished() or after Leave().
    const std::vector<TMailLookup> &Results() const { return FShared->Results; }
    const QStringList &Domains() const { return FShared->Domains; }

private:
    // What the workers share; it outlives the run while a left lookup ends.
    struct TShared {
        QStringList Domains;
        TDomainLookup Lookup;
        std::mutex Lock; // over Results and Left while workers run
        std::vector<TMailLookup> Results;
        bool Left = false;
        std::atomic<int> Next{0};
        std::atomic<int> Done{0};
        std::atomic<int> Running{0};
        std::atomic<bool> Cancelled{false};
        std::atomic<bool> Stopped{false};
        QString Failure; // written by the one worker that sets Stopped first
    };
    static void Work(const std::shared_ptr<TShared> &shared);

    std::shared_ptr<TShared> FShared;
    int FThreads = 8;
    bool FStarted = false;
    std::vector<std::thread> FWorkers;
};

struct TDomainCheckSummary {
    int Checked = 0; // answered yes or no
    int NoMail = 0;
    int Failed = 0;  // no answer (never stored, so asked again next time)
};
// Stores the yes and no answers in the domain cache (one turn).
TDomainCheckSummary SaveDomainCheckResults(const QStringList &domains, const std::vector<TMailLookup> &results);
// The closing message.
QString DomainCheckDoneText(const TDomainCheckSummary &summary, bool cancelled);
// "Every domain in \"%1\" was checked in the last 60 days."
QString DomainCheckNothingText(const QString &listName);
// "Domains checked: %1 of %2"
QString DomainCheckProgressText(int done, int total);

} // namespace qvnt
