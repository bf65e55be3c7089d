/*
 * Picks the domains of a contact list that the cache does not know, asks a lookup about them on
 * worker threads, and turns the answers into cache entries and message texts. DomainsToCheck makes
 * the list a TDomainCheckRun is built on; Start launches the workers, which draw indexes from one
 * shared counter and write each answer to the slot of its domain. Results may be read once the run
 * has finished or been left, and SaveDomainCheckResults then takes them with the same domain list,
 * since the two are matched by index alone.
 */
#include "contacts/AddressCheck.h"

#include "platform/DnsResolver.h"
#include "store/Address.h"
#include "store/DbTurn.h"
#include "ui/Guarded.h"

#include <QSet>
#include <QThreadPool>
#include <algorithm>

namespace qvnt {

namespace {

constexpr TFormText kTexts[] = {
    {"TfmCheckAddresses.Caption", "Check addresses"},
    {"TfmCheckAddresses.lblIntro.Caption",
     "Looking up whether each domain in the list takes mail. Nothing is sent to anyone."},
    {"TfmCheckAddresses.btCancel.Caption", "Cancel"},
    {"TfmCheckAddresses.SProgress", "Domains checked: %1 of %2"},
    {"TfmCheckAddresses.SNothing", "Every domain in \"%1\" was checked in the last 60 days."},
    {"TfmCheckAddresses.SDone", "Domains checked: %1. Taking no mail: %2."},
    {"TfmCheckAddresses.SFailed", "Could not be looked up (try again later): %1."},
    {"TfmCheckAddresses.SStopped", "Stopped. The domains checked so far are kept."},
};
constexpr TFormTextTable kTable{"TfmCheckAddresses", kTexts};

QString T(const char *key) { return kTable.Text(key); }

// Two tries of two seconds per question: a silent server costs a worker
// seconds, not the ten of the default, so Cancel ends the run soon.
constexpr int kQuickTimeoutMs = 2000;
constexpr int kQuickRetries = 2;

} // namespace

const TFormTextTable &CheckAddressesTexts() { return kTable; }

QStringList DomainsToCheck(const TContact_List &contacts, int emailCol, const TDomainMailCache &cache) {
    QStringList domains;
    if (emailCol < 0) return domains;
    // Duplicates are caught by the exact string AddressDomain returns; the set answers that
    // quickly while the list collects the output.
    QSet<QString> seen;
    for (const TContact &c : contacts) {
        if (emailCol >= c.ContactDataSL.size()) continue;
        const QString address = ExtractAddress(c.ContactDataSL[emailCol]);
        if (!IsValidAddress(address)) continue;
        const QString domain = AddressDomain(address);
        // A cached domain is skipped whatever its answer was, yes or no.
        if (domain.isEmpty() || cache.contains(domain) || seen.contains(domain)) continue;
        seen.insert(domain);
        domains << domain;
    }
    std::sort(domains.begin(), domains.end()); // QString's operator< is ordinal (code units)
    return domains;
}

TDnsServerConfig QuickDnsConfig(TDnsServerConfig config) {
    // Only shortens the time-out: 10000 becomes 2000, 500 stays, and 0 or less becomes 1.
    config.TimeoutMs = std::clamp(config.TimeoutMs, 1, kQuickTimeoutMs);
    config.Retries = kQuickRetries;
    return config;
}

TDomainLookup QuickDomainLookup() {
    std::shared_ptr<IDnsResolver> resolver = SystemDnsResolver();
    // A resolver a test put in place is used as it is.
    if (const auto *ldns = dynamic_cast<const TLdnsResolver *>(resolver.get()))
        resolver = std::make_shared<TLdnsResolver>(QuickDnsConfig(ldns->Config()));
    // The lambda holds the resolver by shared pointer, so it lives as long as some copy of the
    // lookup does. The error text is dropped; callers see only the TMailLookup value.
    return [resolver](const QString &domain) {
        QString error;
        return DomainTakesMail(domain, error, *resolver);
    };
}

TDomainCheckRun::TDomainCheckRun(QStringList domains, TDomainLookup lookup, int threads)
    : FShared(std::make_shared<TShared>()) {
    FShared->Domains = std::move(domains);
    FShared->Lookup = std::move(lookup);
    // Each slot starts as failed, so a domain that is never reached needs no handling later.
    FShared->Results.assign(size_t(FShared->Domains.size()), TMailLookup::mlFailed);
    // A machine reporting 4 cores, or 0 for unknown, gets 8 threads, 12 gives 12 and 32 gives 16.
    // The next line then cuts that to the number of domains, so 3 domains get 3 threads; an empty
    // list still gets one, which ends at once and lets Finished() turn true.
    if (threads <= 0) threads = std::clamp(int(std::thread::hardware_concurrency()), 8, 16);
    FThreads = std::max(1, std::min(threads, int(FShared->Domains.size())));
}

TDomainCheckRun::~TDomainCheckRun() {
    Cancel();
    // Here joining costs next to nothing, because the workers are past their last lookup or were
    // never started.
    if (Finished() || FWorkers.empty()) {
        Wait();
        return;
    }
    Leave();
    // Joined where the program's end waits for its background work.
    auto workers = std::make_shared<std::vector<std::thread>>(std::move(FWorkers));
    // Destroying a std::thread that is still joinable ends the program, so the threads must go
    // somewhere that joins them. They sit behind a shared pointer because std::thread cannot be
    // copied and the lambda should stay copyable.
    QThreadPool::globalInstance()->start([workers] {
        for (std::thread &t : *workers) t.join();
    });
}

void TDomainCheckRun::Start() {
    if (FStarted) return;
    FStarted = true;
    // Set before the first thread exists: a fast worker would otherwise count below zero, or
    // Finished() could see 0 while threads are still being made.
    FShared->Running.store(FThreads);
    FWorkers.reserve(size_t(FThreads));
    for (int i = 0; i < FThreads; ++i) FWorkers.emplace_back([shared = FShared] { Work(shared); });
}

void TDomainCheckRun::Work(const std::shared_ptr<TShared> &s) {
    const int n = int(s->Domains.size());
    for (;;) {
        // Both flags are read before an index is drawn, so a stopped run starts no further lookup,
        // while one already begun goes on to its end.
        if (s->Cancelled.load() || s->Stopped.load()) break;
        // fetch_add gives each index to one worker only. The counter runs past n at the end, as
        // each worker draws one index too many before it leaves.
        const int i = s->Next.fetch_add(1);
        if (i >= n) break;
        try {
            // at(), not [], so the workers never detach the list they share.
            const TMailLookup answer = s->Lookup(s->Domains.at(i));
            const std::lock_guard<std::mutex> lock(s->Lock);
            if (!s->Left) s->Results[size_t(i)] = answer;
        } catch (...) {
            // The run ends as finished; domains without an answer count as
            // failed, so they are asked again next time.
            if (!s->Stopped.exchange(true)) s->Failure = CurrentExceptionText();
        }
        // Counts lookups that ended, including failed ones and those that threw, so it measures
        // progress and not success.
        s->Done.fetch_add(1);
    }
    s->Running.fetch_sub(1);
}

void TDomainCheckRun::Wait() {
    for (std::thread &t : FWorkers)
        if (t.joinable()) t.join();
    FWorkers.clear();
}

// Taking the lock waits out a worker that is just storing its answer. Afterwards no worker writes
// to Results, so the caller can read them without the lock.
void TDomainCheckRun::Leave() {
    const std::lock_guard<std::mutex> lock(FShared->Lock);
    FShared->Left = true;
}

// Empty until all workers have stopped, so the string is never read while a worker may be writing
// it.
QString TDomainCheckRun::Failure() const { return Finished() ? FShared->Failure : QString(); }

TDomainCheckSummary SaveDomainCheckResults(const QStringList &domains, const std::vector<TMailLookup> &results) {
    TDomainCheckSummary s;
    // One commit for all: a commit per domain held the window for seconds
    // once a few hundred answers had come.
    TDbTurn turn;
    // Declared after the turn and therefore destroyed before it. An exception from a save leaves
    // the function without reaching Commit.
    TDbTransaction tx;
    for (int i = 0; i < domains.size(); ++i) {
        // A results vector shorter than the domain list counts as failed for the rest. With
        // answers yes, no, failed, yes the summary is Checked 3, NoMail 1, Failed 1.
        const TMailLookup r = size_t(i) < results.size() ? results[size_t(i)] : TMailLookup::mlFailed;
        if (r == TMailLookup::mlFailed) {
            ++s.Failed;
            continue;
        }
        SaveDomainMail(domains[i], r == TMailLookup::mlYes);
        ++s.Checked;
        if (r == TMailLookup::mlNo) ++s.NoMail;
    }
    tx.Commit();
    return s;
}

QString DomainCheckDoneText(const TDomainCheckSummary &summary, bool cancelled) {
    // Cancelling wins over the counts, even when some lookups were answered.
    if (cancelled) return T("TfmCheckAddresses.SStopped");
    QString text = T("TfmCheckAddresses.SDone").arg(summary.Checked).arg(summary.NoMail);
    if (summary.Failed > 0) text += QLatin1Char('\n') + T("TfmCheckAddresses.SFailed").arg(summary.Failed);
    return text;
}

QString DomainCheckNothingText(const QString &listName) { return T("TfmCheckAddresses.SNothing").arg(listName); }

QString DomainCheckProgressText(int done, int total) {
    return T("TfmCheckAddresses.SProgress").arg(done).arg(total);
}

} // namespace qvnt
