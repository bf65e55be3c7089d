/*
 * Keeps events and link keys in one SQLite database: a single thread does the queued writes, while
 * callers read on pooled connections lent to one Events call at a time. Add and Register queue
 * work; WriterLoop takes it off in batches, and WriteBatch commits a batch, updates the key map
 * and then runs the callbacks. Link key lookups are answered from that map, which is filled at
 * start and extended after commits. The writer thread must be joined before the statements and
 * connections are released.
 */
#include "service/EventStore.h"

#include <sqlite3.h>

#include <chrono>
#include <ctime>
#include <sys/stat.h>

namespace qvnt::service {

namespace {

// Bounds one transaction: with 50000 entries queued the writer commits 20000, 20000 and then
// 10000.
constexpr size_t kMaxBatch = 20000;

int64_t NowUnix() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

[[noreturn]] void Fail(sqlite3 *db, const std::string &what) {
    throw EStoreError(what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

void Exec(sqlite3 *db, const char *sql) {
    char *error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string text = error ? error : "unknown error";
        sqlite3_free(error);
        throw EStoreError(std::string(sql).substr(0, 40) + ": " + text);
    }
}

sqlite3_stmt *Prepare(sqlite3 *db, const char *sql) {
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK) Fail(db, sql);
    return st;
}

// SQLITE_TRANSIENT makes SQLite copy the bytes at once; callers pass temporaries that are gone
// before the statement steps.
void BindText(sqlite3_stmt *st, int index, const std::string &value) {
    sqlite3_bind_text(st, index, value.data(), int(value.size()), SQLITE_TRANSIENT);
}

std::string ColumnText(sqlite3_stmt *st, int index) {
    // The text is fetched before its byte count, the order SQLite asks for. NULL reads as an empty
    // string.
    const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(st, index));
    return p ? std::string(p, size_t(sqlite3_column_bytes(st, index))) : std::string();
}

// Event ids never go back, even when a purge empties the table: installations
// collect "everything above the last id they saw" (AUTOINCREMENT).
const char *kSchema = R"(
CREATE TABLE IF NOT EXISTS installs (
  install TEXT PRIMARY KEY,
  link_key TEXT NOT NULL,
  registered_at TEXT NOT NULL
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS events (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  install TEXT NOT NULL,
  service TEXT NOT NULL,
  kind TEXT NOT NULL,
  token TEXT NOT NULL,
  n INTEGER NOT NULL DEFAULT 0,
  at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS events_by_install ON events(install, service, id);
)";

} // namespace

// Fixed width with the largest unit first, so comparing two results as text, as Purge does, orders
// them by time. 0 gives "1970-01-01 00:00:00".
std::string UtcText(int64_t unixSeconds) {
    const std::time_t t = std::time_t(unixSeconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

TEventStore::TEventStore(const std::string &folder, int retentionDays)
    : FPath(folder + "/events.db"), FRetentionDays(retentionDays) {
    // The folder holds who opened and clicked what: nobody else reads it.
    ::mkdir(folder.c_str(), 0700);
    FWriter = OpenConnection();
    Exec(FWriter, "PRAGMA journal_mode=WAL");
    Exec(FWriter, "PRAGMA synchronous=FULL");
    Exec(FWriter, kSchema);
    FInsertEvent = Prepare(FWriter, "INSERT INTO events(install, service, kind, token, n, at) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    FInsertInstall = Prepare(FWriter, "INSERT OR IGNORE INTO installs(install, link_key, registered_at) VALUES (?1, ?2, ?3)");
    sqlite3_stmt *st = Prepare(FWriter, "SELECT install, link_key FROM installs");
    while (sqlite3_step(st) == SQLITE_ROW) FKeys.emplace(ColumnText(st, 0), ColumnText(st, 1));
    sqlite3_finalize(st);
    Purge(NowUnix());
    FNextPurge = NowUnix() + 3600;
    // Started last: until here the constructor alone uses FWriter, FKeys and FNextPurge, so none
    // of it needs a lock.
    FThread = std::thread([this] { WriterLoop(); });
}

TEventStore::~TEventStore() {
    Close();
    sqlite3_finalize(FInsertEvent);
    sqlite3_finalize(FInsertInstall);
    for (sqlite3 *db : FReaders) sqlite3_close_v2(db);
    sqlite3_close_v2(FWriter);
}

sqlite3 *TEventStore::OpenConnection() const {
    sqlite3 *db = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    if (sqlite3_open_v2(FPath.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        const std::string why = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close_v2(db);
        throw EStoreError("cannot open " + FPath + ": " + why);
    }
    sqlite3_busy_timeout(db, 5000);
    ::chmod(FPath.c_str(), 0600);
    return db;
}

bool TEventStore::Add(TEvent event, TDone done) {
    // Stamped when queued, so time spent in the backlog does not shift it.
    if (event.At.empty()) event.At = UtcText(NowUnix());
    TPending p;
    p.Event = std::move(event);
    p.Done = std::move(done);
    return Enqueue(std::move(p));
}

// Success is reported with id 0, also for an installation already known. LinkKey finds a new key
// only after its commit.
bool TEventStore::Register(const std::string &install, const std::string &linkKey, TDone done) {
    TPending p;
    p.IsRegistration = true;
    p.Event.Install = install;
    p.LinkKey = linkKey;
    p.Done = std::move(done);
    return Enqueue(std::move(p));
}

bool TEventStore::Enqueue(TPending p) {
    {
        std::lock_guard lock(FQueueLock);
        // Checked under the lock that guards the push, so nothing can slip in after the writer has
        // seen a closed, empty queue and left.
        if (FClosing) return false;
        FQueue.push_back(std::move(p));
        // Counted before the lock is released: the writer could otherwise subtract the entry first
        // and wrap the unsigned count.
        FBacklog.fetch_add(1);
    }
    FQueueSignal.notify_one();
    return true;
}

void TEventStore::Close() {
    {
        std::unique_lock lock(FQueueLock);
        // A repeated call, such as the destructor's after an explicit Close, ends here. Never
        // close from a `done` callback: it runs on the writer thread, which cannot join itself.
        if (FClosing && !FThread.joinable()) return;
        FClosing = true;
    }
    FQueueSignal.notify_all();
    if (FThread.joinable()) FThread.join();
}

void TEventStore::WriterLoop() {
    std::vector<TPending> batch;
    for (;;) {
        {
            std::unique_lock lock(FQueueLock);
            // The 60 second timeout wakes an idle writer too, so the purge below runs without new
            // hits.
            FQueueSignal.wait_for(lock, std::chrono::seconds(60), [this] { return FClosing || !FQueue.empty(); });
            // Closing alone does not end the loop; entries still queued are written first.
            if (FQueue.empty() && FClosing) return;
            while (!FQueue.empty() && batch.size() < kMaxBatch) {
                batch.push_back(std::move(FQueue.front()));
                FQueue.pop_front();
            }
        }
        if (!batch.empty()) WriteBatch(batch);
        FBacklog.fetch_sub(batch.size());
        batch.clear();
        if (NowUnix() >= FNextPurge) {
            // Moved on before the attempt, so a failed purge is tried again in an hour, not on the
            // next round.
            FNextPurge = NowUnix() + 3600;
            try {
                Purge(NowUnix());
            } catch (const EStoreError &e) {
                std::fprintf(stderr, "qvnt_service: purge failed: %s\n", e.what());
            }
        }
    }
}

// One transaction for the batch: a single failing row rolls back all of it, and the callbacks get
// ok = false. They run outside the try, so an exception from one would leave the thread function
// and end the process.
void TEventStore::WriteBatch(std::vector<TPending> &batch) {
    std::vector<int64_t> ids(batch.size(), 0);
    bool ok = true;
    std::string why;
    try {
        Exec(FWriter, "BEGIN IMMEDIATE");
        for (size_t i = 0; i < batch.size(); ++i) {
            const TPending &p = batch[i];
            sqlite3_stmt *st = p.IsRegistration ? FInsertInstall : FInsertEvent;
            sqlite3_reset(st);
            if (p.IsRegistration) {
                BindText(st, 1, p.Event.Install);
                BindText(st, 2, p.LinkKey);
                BindText(st, 3, UtcText(NowUnix()));
            } else {
                const TEvent &e = p.Event;
                BindText(st, 1, e.Install);
                BindText(st, 2, std::string(1, e.Service));
                BindText(st, 3, e.Kind);
                BindText(st, 4, e.Token);
                sqlite3_bind_int(st, 5, e.LinkNo);
                BindText(st, 6, e.At);
            }
            if (sqlite3_step(st) != SQLITE_DONE) Fail(FWriter, "insert");
            if (!p.IsRegistration) ids[i] = sqlite3_last_insert_rowid(FWriter);
        }
        Exec(FWriter, "COMMIT");
        FCommits.fetch_add(1);
    } catch (const EStoreError &e) {
        ok = false;
        why = e.what();
        // Plain sqlite3_exec, since Exec could throw out of this handler. When BEGIN itself failed
        // there is nothing to roll back, and that error is ignored.
        sqlite3_exec(FWriter, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    if (!ok) std::fprintf(stderr, "qvnt_service: %zu writes failed: %s\n", batch.size(), why.c_str());
    if (ok) {
        // Only committed keys enter the map. emplace leaves an existing key alone, as INSERT OR
        // IGNORE does in the table, so both keep the first one.
        std::unique_lock lock(FKeysLock);
        for (const TPending &p : batch)
            if (p.IsRegistration) FKeys.emplace(p.Event.Install, p.LinkKey);
    }
    for (size_t i = 0; i < batch.size(); ++i)
        if (batch[i].Done) batch[i].Done(ok, ids[i]);
}

std::optional<std::string> TEventStore::LinkKey(const std::string &install) const {
    std::shared_lock lock(FKeysLock);
    const auto it = FKeys.find(install);
    if (it == FKeys.end()) return std::nullopt;
    return it->second;
}

bool TEventStore::IsRegistered(const std::string &install) const {
    std::shared_lock lock(FKeysLock);
    return FKeys.count(install) > 0;
}

sqlite3 *TEventStore::TakeReader() {
    {
        std::lock_guard lock(FReadersLock);
        if (!FReaders.empty()) {
            sqlite3 *db = FReaders.back();
            FReaders.pop_back();
            return db;
        }
    }
    // Opened outside the lock, so a slow open does not hold up other readers. The connection joins
    // the pool when GiveReader gets it.
    return OpenConnection();
}

void TEventStore::GiveReader(sqlite3 *db) {
    std::lock_guard lock(FReadersLock);
    FReaders.push_back(db);
}

// `since` is exclusive: with ids 5, 9 and 12 and a limit of 2, since 0 gives 5 and 9, then since 9
// gives 12. A failed read throws and drops the rows gathered so far.
std::vector<TEvent> TEventStore::Events(const std::string &install, char service, int64_t since, int limit) {
    sqlite3 *db = TakeReader();
    std::vector<TEvent> out;
    sqlite3_stmt *st = nullptr;
    const char *sql = "SELECT id, kind, token, n, at FROM events WHERE install = ?1 AND service = ?2 AND id > ?3 "
                      "ORDER BY id LIMIT ?4";
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
        const std::string why = sqlite3_errmsg(db);
        GiveReader(db);
        throw EStoreError("read: " + why);
    }
    BindText(st, 1, install);
    BindText(st, 2, std::string(1, service));
    sqlite3_bind_int64(st, 3, since);
    sqlite3_bind_int(st, 4, limit);
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        TEvent e;
        e.Id = sqlite3_column_int64(st, 0);
        e.Install = install;
        e.Service = service;
        e.Kind = ColumnText(st, 1);
        e.Token = ColumnText(st, 2);
        e.LinkNo = sqlite3_column_int(st, 3);
        e.At = ColumnText(st, 4);
        out.push_back(std::move(e));
    }
    sqlite3_finalize(st);
    // The message is copied before GiveReader; another thread may take the connection at once and
    // overwrite it.
    const std::string why = rc == SQLITE_DONE ? std::string() : sqlite3_errmsg(db);
    GiveReader(db);
    if (!why.empty()) throw EStoreError("read: " + why);
    return out;
}

int64_t TEventStore::Purge(int64_t nowUnix) {
    // Widened before multiplying: 100000 days are 8640000000 seconds, too many for 32 bits. An
    // event exactly at the cutoff counts as young.
    const std::string cutoff = UtcText(nowUnix - int64_t(FRetentionDays) * 86400);
    // Ids follow time, so the old events are those below the first young one;
    // deleted in slices so the hits waiting behind a purge wait briefly.
    sqlite3_stmt *first = Prepare(FWriter, "SELECT id FROM events WHERE at >= ?1 ORDER BY id LIMIT 1");
    BindText(first, 1, cutoff);
    // Stays at the maximum when the table holds no young event, and then all rows go.
    int64_t below = INT64_MAX;
    if (sqlite3_step(first) == SQLITE_ROW) below = sqlite3_column_int64(first, 0);
    sqlite3_finalize(first);
    sqlite3_stmt *del = Prepare(FWriter, "DELETE FROM events WHERE id IN (SELECT id FROM events WHERE id < ?1 ORDER BY id LIMIT 5000)");
    int64_t total = 0;
    // Each pass is a transaction of its own. With 12000 old events the passes delete 5000, 5000,
    // 2000 and 0, and the 0 ends the loop.
    for (;;) {
        sqlite3_reset(del);
        sqlite3_bind_int64(del, 1, below);
        if (sqlite3_step(del) != SQLITE_DONE) {
            sqlite3_finalize(del);
            Fail(FWriter, "purge");
        }
        const int n = sqlite3_changes(FWriter);
        total += n;
        if (n == 0) break;
    }
    sqlite3_finalize(del);
    return total;
}

} // namespace qvnt::service
