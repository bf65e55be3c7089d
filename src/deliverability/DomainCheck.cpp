/*
 * Runs DNS checks of a sending domain and keeps the latest result behind one lock. An input
 * carries a key; a background start counts that key as running, takes a sequence number and
 * launches a thread, which looks up the names, has them judged, then stores the report and lowers
 * the count in one locked step. The synchronous path runs the same check on the caller's thread
 * and shares the numbering and the cache. Callers poll by key or by sequence number. CurrentInput
 * and Reap take the lock themselves, so they must be called before locking.
 */
#include "deliverability/DomainCheck.h"

#include "deliverability/DnsLookup.h"
#include "platform/QvntError.h"
#include "store/Lang.h"
#include "store/Log.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <list>
#include <mutex>
#include <thread>

namespace qvnt {

namespace {

// Milliseconds since the first call, from a steady timer, so cache ages do not jump when the
// system time is changed.
qint64 MonotonicMs() {
    static const QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer.elapsed();
}

// All check state lives here, under one lock that is never taken twice by
// one thread. Background checks are joinable threads owned by this object,
// so none of them outlives the state it writes to.
struct TDomainCheckState {
    std::mutex Lock;
    // Checks in flight per input key. A key is erased when its count runs out; RecheckDomain can
    // raise the count above one.
    QHash<QString, int> Running;
    int Seq = 0;
    int StoredSeq = 0;
    bool HasResult = false;
    QString CachedKey;
    qint64 CachedAtMs = 0;
    TDomainReport Cached;
    bool CachedConclusive = false;
    int SyncChecks = 0;
    std::list<std::thread> Threads;
    // Ids of threads whose result is in. A thread cannot join itself, so Reap does it at a later
    // launch.
    std::list<std::thread::id> Done;
    std::function<qint64()> Clock = MonotonicMs;
    std::function<TCheckInput()> InputSource;

    ~TDomainCheckState() { JoinAll(); }

    // The threads are moved out and joined without the lock, because each one needs it to store
    // its result. The loop repeats until the list is empty, which picks up checks launched during
    // the joins.
    void JoinAll() {
        for (;;) {
            std::list<std::thread> threads;
            {
                std::lock_guard<std::mutex> guard(Lock);
                threads.swap(Threads);
                Done.clear();
            }
            if (threads.empty()) return;
            for (std::thread &t : threads)
                if (t.joinable()) t.join();
        }
    }

    // Joins the threads that have finished; called without the lock.
    void Reap() {
        std::list<std::thread> finished;
        {
            std::lock_guard<std::mutex> guard(Lock);
            for (const std::thread::id &id : Done)
                for (auto it = Threads.begin(); it != Threads.end(); ++it)
                    if (it->get_id() == id) {
                        finished.splice(finished.end(), Threads, it);
                        break;
                    }
            Done.clear();
        }
        for (std::thread &t : finished) t.join();
    }

    // Under the lock.
    bool CachedFor(const QString &key, int maxMinutes, TDomainReport &report) const {
        if (!HasResult || CachedKey != key) return false;
        const qint64 ageMs = Clock() - CachedAtMs;
        // A conclusive report lasts for the caller's limit, an inconclusive one for a minute: with
        // maxMinutes 10 that is 600000 ms against 60000 ms. An age equal to the limit is already
        // stale.
        const qint64 limitMs = qint64(CachedConclusive ? maxMinutes : 1) * 60000;
        if (ageMs >= limitMs) return false;
        report = Cached;
        return true;
    }

    // Under the lock.
    void Store(int seq, const QString &key, const TDomainReport &report, bool conclusive) {
        // Numbers follow the order of starting, not of finishing: if check 5 stores first, the
        // late result of check 4 is dropped.
        if (seq < StoredSeq) return;
        StoredSeq = seq;
        HasResult = true;
        CachedKey = key;
        CachedAtMs = Clock();
        Cached = report;
        CachedConclusive = conclusive;
    }

    // Under the lock.
    void CountDown(const QString &key) {
        auto it = Running.find(key);
        if (it == Running.end()) return;
        if (*it > 1) --*it;
        else Running.erase(it);
    }
};

TDomainCheckState &State() {
    static TDomainCheckState state;
    return state;
}

TDomainReport FailedReport(const QString &domain, const QString &message) {
    TDomainReport r;
    r.Domain = domain;
    r.Spf = r.Dkim = r.Dmarc = TCheckState::csUnknown;
    r.Fixes << Tr("DomainCheck.SCheckFailed", "The sending domain could not be checked: %1").arg(message);
    return r;
}

// Turns an exception into an inconclusive report, since one escaping a background thread would end
// the program.
TDomainReport RunCheckSafely(const TCheckInput &input, bool &conclusive) {
    try {
        return RunCheck(input, conclusive);
    } catch (const EQvntError &e) {
        conclusive = false;
        Log(QStringLiteral("Domain check failed: ") + e.Message());
        return FailedReport(input.Domain, e.Message());
    } catch (const std::exception &e) {
        conclusive = false;
        Log(QStringLiteral("Domain check failed: ") + QString::fromUtf8(e.what()));
        return FailedReport(input.Domain, QString::fromUtf8(e.what()));
    }
}

void LaunchCheck(const TCheckInput &input, int seq) {
    TDomainCheckState &st = State();
    // Reap locks the mutex itself, so it must come before the guard.
    st.Reap();
    std::lock_guard<std::mutex> guard(st.Lock);
    // The input and number are copied because the thread can outlive this call. The guard is still
    // held here, so even a check that ends at once cannot post its id before its entry is in
    // Threads.
    st.Threads.emplace_back([input, seq] {
        bool conclusive = false;
        const TDomainReport report = RunCheckSafely(input, conclusive);
        TDomainCheckState &s = State();
        std::lock_guard<std::mutex> g(s.Lock);
        // Storing and counting down under one lock means nobody sees the key idle while its result
        // is still to be stored.
        s.Store(seq, input.Key, report, conclusive);
        s.CountDown(input.Key);
        s.Done.push_back(std::this_thread::get_id());
    });
}

TCheckInput CurrentInput() {
    std::function<TCheckInput()> source;
    {
        std::lock_guard<std::mutex> guard(State().Lock);
        // Copied out and called unlocked, so the source may itself use functions that take the
        // lock.
        source = State().InputSource;
    }
    return source ? source() : CheckInputFromSettings();
}

} // namespace

TCheckInput MakeCheckInput(const QString &fromAddress, const QString &firstAccountUser, const QString &dkimSelectors,
                           const QString &testDnsFile, const QStringList &hosts, const QStringList &sendingDomains) {
    if (!testDnsFile.isEmpty()) LoadDnsAnswerFile(testDnsFile);
    TCheckInput in;
    in.Domain = DomainOfAddress(fromAddress);
    if (in.Domain.isEmpty()) in.Domain = DomainOfAddress(firstAccountUser);
    for (int i = 0; i < hosts.size(); ++i) {
        // The host and its sending domain are skipped together to keep positions matched: hosts a,
        // empty, b with domains x, y, z give a, b and x, z. A missing domain becomes an empty
        // string.
        if (hosts[i].isEmpty()) continue;
        in.Hosts << hosts[i];
        in.SendingDomains << (i < sendingDomains.size() ? sendingDomains[i] : QString());
    }
    in.Selectors = dkimSelectors.split(QRegularExpression(QStringLiteral("[,;\\s]+")), Qt::SkipEmptyParts);
    // The key holds everything that can change the answers, for example
    // "example.com|smtp.example.com||s1|" for one host without a sending domain, selector s1 and
    // no answer file.
    in.Key = in.Domain + QLatin1Char('|') + in.Hosts.join(QLatin1Char(',')) + QLatin1Char('|') +
             in.SendingDomains.join(QLatin1Char(',')) + QLatin1Char('|') + in.Selectors.join(QLatin1Char(',')) +
             QLatin1Char('|') + testDnsFile;
    // An edited answer file makes a new key, so its answers are used at once.
    const QFileInfo fi(testDnsFile);
    if (!testDnsFile.isEmpty() && fi.exists())
        in.Key += QLatin1Char('|') + fi.lastModified().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
    return in;
}

TDomainReport RunCheck(const TCheckInput &input, bool &conclusive) {
    const QStringList names = DnsNamesToQuery(input.Domain, input.Hosts, input.Selectors, input.SendingDomains);
    struct TAnswer {
        QStringList Records;
        bool Ok = false;
        QString Error;
    };
    // Sized before the threads start, so each thread writes to its own element and none of them
    // moves.
    QList<TAnswer> answers(names.size());
    {
        std::vector<std::thread> threads;
        threads.reserve(size_t(names.size()));
        for (int i = 0; i < names.size(); ++i)
            threads.emplace_back([&answers, &names, i] {
                TAnswer &a = answers[i];
                // An exception leaving a thread function would terminate the program, so it
                // becomes this name's error.
                try {
                    a.Ok = LookupTxt(names[i], a.Records, a.Error);
                } catch (const EQvntError &e) {
                    a.Ok = false;
                    a.Error = e.Message();
                } catch (const std::exception &e) {
                    a.Ok = false;
                    a.Error = QString::fromUtf8(e.what());
                }
            });
        for (std::thread &t : threads) t.join();
    }
    QHash<QString, int> index;
    for (int i = 0; i < names.size(); ++i) index.insert(names[i], i);
    QStringList allNames = names;
    QString firstError;
    // Serves the answers gathered above. A name outside that batch is looked up here, on the
    // calling thread, and kept, so asking again costs no second query.
    const TTxtLookup lookup = [&](const QString &name, QStringList &records) {
        auto it = index.constFind(name);
        if (it == index.constEnd()) {
            TAnswer a;
            a.Ok = LookupTxt(name, a.Records, a.Error);
            answers.append(a);
            allNames.append(name);
            it = index.insert(name, int(answers.size() - 1));
        }
        records = answers[*it].Records;
        return answers[*it].Ok;
    };
    const TLookupFailed failed = [&](const QString &name) {
        const auto it = index.constFind(name);
        if (it == index.constEnd() || answers[*it].Error.isEmpty()) return false;
        // An error is noted when the judging asks about that name, so a failed lookup it never
        // asks about does not make the report inconclusive.
        if (firstError.isEmpty()) firstError = answers[*it].Error;
        return true;
    };
    TDomainReport report = JudgeDomain(input.Domain, input.Hosts, input.Selectors, lookup, failed, input.SendingDomains);
    // A failed lookup does no harm when all three states were still decided, for example when one
    // DKIM selector failed but another gave a verdict.
    conclusive = firstError.isEmpty() ||
                 (report.Spf != TCheckState::csUnknown && report.Dkim != TCheckState::csUnknown && report.Dmarc != TCheckState::csUnknown);
    if (!conclusive)
        report.Fixes.prepend(Tr("DomainCheck.SDnsUnreachable", "DNS could not be reached (%1). Check the internet connection and try again.")
                                 .arg(firstError));
    return report;
}

// Take the number before the check begins and pass it to StoreCheckResult, so that the order of
// starting decides which result stays.
int NextCheckSeq() {
    std::lock_guard<std::mutex> guard(State().Lock);
    return ++State().Seq;
}

void StoreCheckResult(int seq, const QString &key, const TDomainReport &report, bool conclusive) {
    std::lock_guard<std::mutex> guard(State().Lock);
    State().Store(seq, key, report, conclusive);
}

bool GetCachedReport(const QString &key, int maxMinutes, TDomainReport &report) {
    std::lock_guard<std::mutex> guard(State().Lock);
    return State().CachedFor(key, maxMinutes, report);
}

bool GetCachedDomainReport(TDomainReport &report) { return GetCachedReport(CurrentInput().Key, 10, report); }

QString CurrentCheckDomain() { return CurrentInput().Domain; }

bool IsCheckRunning() {
    // Read before locking, as CurrentInput takes the same lock.
    const QString key = CurrentInput().Key;
    std::lock_guard<std::mutex> guard(State().Lock);
    return State().Running.value(key) > 0;
}

// The 8 minute limit is below the 10 minutes of GetCachedDomainReport, so a caller at 9 minutes
// still gets the old report while its replacement is being fetched.
void StartDomainCheckIfNeeded(const TCheckInput &input, bool force) {
    int seq;
    {
        TDomainCheckState &st = State();
        std::lock_guard<std::mutex> guard(st.Lock);
        // Holds even with force. The test and the insert below share one lock, so two callers
        // cannot both start a check for the same key.
        if (st.Running.value(input.Key) > 0) return;
        TDomainReport fresh;
        // Only a conclusive result stops a start; an inconclusive one is
        // worth asking again whenever nothing runs.
        if (!force && st.CachedConclusive && st.CachedFor(input.Key, 8, fresh)) return;
        st.Running.insert(input.Key, 1);
        seq = ++st.Seq;
    }
    LaunchCheck(input, seq);
}

void StartDomainCheckIfNeeded(bool force) { StartDomainCheckIfNeeded(CurrentInput(), force); }

// Starts a check even when one is running or the cache is fresh. The returned number is meant for
// GetReportForSeq.
int RecheckDomain(const TCheckInput &input) {
    int seq;
    {
        TDomainCheckState &st = State();
        std::lock_guard<std::mutex> guard(st.Lock);
        st.Running[input.Key] += 1;
        seq = ++st.Seq;
    }
    LaunchCheck(input, seq);
    return seq;
}

int RecheckDomain() { return RecheckDomain(CurrentInput()); }

bool GetReportForSeq(int seq, TDomainReport &report) {
    std::lock_guard<std::mutex> guard(State().Lock);
    // A result with a higher number also satisfies the caller, and with one cache entry it may
    // belong to another input.
    if (!State().HasResult || State().StoredSeq < seq) return false;
    report = State().Cached;
    return true;
}

// This check is not counted in Running, so IsCheckRunning does not report it.
TDomainReport RunDomainCheckNow(const TCheckInput &input, bool force) {
    TDomainCheckState &st = State();
    int seq;
    {
        std::lock_guard<std::mutex> guard(st.Lock);
        ++st.SyncChecks;
        seq = ++st.Seq;
        TDomainReport cached;
        if (!force && st.CachedConclusive && st.CachedFor(input.Key, 10, cached)) {
            --st.SyncChecks;
            return cached;
        }
    }
    bool conclusive = false;
    // Runs without the lock, so other callers are not held up while DNS answers.
    const TDomainReport report = RunCheckSafely(input, conclusive);
    std::lock_guard<std::mutex> guard(st.Lock);
    st.Store(seq, input.Key, report, conclusive);
    --st.SyncChecks;
    return report;
}

TDomainReport RunDomainCheckNow(bool force) { return RunDomainCheckNow(CurrentInput(), force); }

void WaitForDomainChecks() { State().JoinAll(); }

void SetDomainCheckClock(std::function<qint64()> nowMs) {
    std::lock_guard<std::mutex> guard(State().Lock);
    // An empty function restores the default. The clock is called with the lock held, so it must
    // not call anything here that locks.
    State().Clock = nowMs ? std::move(nowMs) : std::function<qint64()>(MonotonicMs);
}

void SetCheckInputSource(std::function<TCheckInput()> source) {
    std::lock_guard<std::mutex> guard(State().Lock);
    // An empty source sends CurrentInput back to the settings and accounts.
    State().InputSource = std::move(source);
}

} // namespace qvnt
