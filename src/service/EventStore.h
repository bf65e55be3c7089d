#pragma once
// The service's own database: append-only event rows and the link keys of
// the installations that have collected, in SQLite in WAL mode.
//
// Hits are not written one by one: a single writer thread takes everything
// that queued up while it was committing the last batch and commits it in
// one transaction (synchronous=FULL, so a commit is on disk); a burst of
// opens shares a few commits instead of one each. Whoever queues decides
// whether its answer waits for the commit (see TWebService::Record).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace qvnt::service {

class EStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One recorded event. `Service` is 'u' (unsubscribe) or 't' (tracking).
struct TEvent {
    int64_t Id = 0;
    std::string Install;
    char Service = 't';
    std::string Kind;
    std::string Token;
    int LinkNo = 0;
    std::string At; // "yyyy-mm-dd hh:nn:ss", UTC
};

// "yyyy-mm-dd hh:nn:ss" in UTC of a Unix time.
std::string UtcText(int64_t unixSeconds);

class TEventStore {
public:
    using TDone = std::function<void(bool ok, int64_t id)>;

    // Opens (or creates) "events.db" in the folder; throws EStoreError.
    TEventStore(const std::string &folder, int retentionDays);
    ~TEventStore();
    TEventStore(const TEventStore &) = delete;
    TEventStore &operator=(const TEventStore &) = delete;

    // Queues an event (its At filled in when empty). `done` runs on the
    // writer thread once the batch holding it committed (ok) or failed.
    // False when the store is closing: nothing was queued, `done` not run.
    bool Add(TEvent event, TDone done);
    // Queues the registration of an installation's link key; known keys stay.
    bool Register(const std::string &install, const std::string &linkKey, TDone done);
    // Events and registrations queued or being written, not yet committed.
    size_t Backlog() const { return FBacklog.load(); }
    // Writes whatever is queued, then stops taking more.
    void Close();

    std::optional<std::string> LinkKey(const std::string &install) const;
    bool IsRegistered(const std::string &install) const;
    // Events of one installation and service with ids above `since`, oldest
    // first, at most `limit`. Runs on the caller's thread over a reader
    // connection of its own; throws EStoreError.
    std::vector<TEvent> Events(const std::string &install, char service, int64_t since, int limit);

    // Deletes events older than the retention period before `nowUnix`;
    // returns how many. The writer runs it hourly; tests call it directly.
    int64_t Purge(int64_t nowUnix);

    // Commits so far, for the log and the benchmark.
    uint64_t Commits() const { return FCommits.load(); }

private:
    struct TPending {
        bool IsRegistration = false;
        TEvent Event;
        std::string LinkKey;
        TDone Done;
    };
    bool Enqueue(TPending p);
    void WriterLoop();
    void WriteBatch(std::vector<TPending> &batch);
    sqlite3 *OpenConnection() const;
    sqlite3 *TakeReader();
    void GiveReader(sqlite3 *db);

    std::string FPath;
    int FRetentionDays;
    sqlite3 *FWriter = nullptr;
    sqlite3_stmt *FInsertEvent = nullptr;
    sqlite3_stmt *FInsertInstall = nullptr;

    std::mutex FQueueLock;
    std::condition_variable FQueueSignal, FIdleSignal;
    std::deque<TPending> FQueue;
    bool FClosing = false;
    bool FWriting = false;
    std::thread FThread;

    mutable std::shared_mutex FKeysLock;
    std::unordered_map<std::string, std::string> FKeys; // install id -> link key

    std::mutex FReadersLock;
    std::vector<sqlite3 *> FReaders;

    std::atomic<uint64_t> FCommits{0};
    std::atomic<size_t> FBacklog{0};
    int64_t FNextPurge = 0;
};

} // namespace qvnt::service
