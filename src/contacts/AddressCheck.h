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
    // Sets the cancel flag and waits for the running lookups.
    ~TDomainCheckRun();
    TDomainCheckRun(const TDomainCheckRun &) = delete;
    TDomainCheckRun &operator=(const TDomainCheckRun &) = delete;

    void Start();
    // No new lookup starts; running ones finish.
    void Cancel() { FCancelled.store(true); }
    bool Cancelled() const { return FCancelled.load(); }
    int Done() const { return FDone.load(); }
    int Total() const { return int(FDomains.size()); }
    int Threads() const { return FThreads; }
    // Every worker has stopped.
    bool Finished() const { return FStarted && FRunning.load() == 0; }
    void Wait();
    // A lookup threw: the run stopped, its text is here.
    QString Failure() const;
    // One per domain: the answer, or mlFailed where none came. Read only
    // once Finished().
    const std::vector<TMailLookup> &Results() const { return FResults; }
    const QStringList &Domains() const { return FDomains; }

private:
    void Work();

    QStringList FDomains;
    TDomainLookup FLookup;
    int FThreads = 8;
    bool FStarted = false;
    std::vector<TMailLookup> FResults;
    std::vector<std::thread> FWorkers;
    std::atomic<int> FNext{0};
    std::atomic<int> FDone{0};
    std::atomic<int> FRunning{0};
    std::atomic<bool> FCancelled{false};
    std::atomic<bool> FStopped{false};
    QString FFailure; // written by the one worker that sets FStopped first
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
