/*
 * Runs all sending on one detached worker thread, fed through a state object that the queue and
 * the thread own jointly. Campaign messages go through Input into a list per run, and the worker
 * takes one message from each run in turn; urgent messages sit in their own list, and an empty
 * item in Input only wakes the worker. Pause, stop, activity and halt state passes between callers
 * and worker under FControlLock, while FWaiting counts unfinished messages so that a feeder can
 * hold back. Shutdown sets FStopping, closes Input and waits a limited time for the thread to
 * report its end.
 */
#include "sending/EmailQueue.h"

#include "platform/Clock.h"
#include "platform/QvntError.h"
#include "sending/MessageSend.h"
#include "store/Lang.h"
#include "store/Log.h"
#include "store/SendingAccounts.h"

#include <QHash>
#include <QSet>
#include <QTimeZone>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace qvnt {

namespace {

// Upper limit of one idle wait. Changed accounts, and a stop request for a run that is not due
// yet, do not signal Input, so the worker has to come round by itself to notice them.
constexpr int kMaxWaitMs = 200;
constexpr qint64 kIdleDisconnectMs = 30000;
constexpr int kDestroyWaitMs = 5000;
constexpr qint64 kFlushEveryMs = 1000;

// The worker's input: campaign messages, and the wake-up value (nullopt)
// that follows an urgent message. Unbounded, with a timed take and a closed
// state.
class TInput {
public:
    bool Add(std::optional<TEmailMessage> item) {
        {
            std::lock_guard<std::mutex> lock(FLock);
            if (FClosed) return false;
            FItems.push_back(std::move(item));
        }
        FWake.notify_one();
        return true;
    }
    // Waits up to timeoutMs (0: not at all); false when nothing came.
    bool Take(std::optional<TEmailMessage> &item, int timeoutMs) {
        std::unique_lock<std::mutex> lock(FLock);
        // The predicate guards against spurious wake-ups, and its closed test ends the wait at
        // once on shutdown instead of after the full timeout.
        if (FItems.empty() && timeoutMs > 0)
            FWake.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !FItems.empty() || FClosed; });
        if (FItems.empty()) return false;
        item = std::move(FItems.front());
        FItems.pop_front();
        return true;
    }
    void Close() {
        {
            std::lock_guard<std::mutex> lock(FLock);
            FClosed = true;
        }
        FWake.notify_all();
    }
    bool Closed() const {
        std::lock_guard<std::mutex> lock(FLock);
        return FClosed;
    }

private:
    mutable std::mutex FLock;
    std::condition_variable FWake;
    std::deque<std::optional<TEmailMessage>> FItems;
    bool FClosed = false;
};

} // namespace

// Lives as long as either the queue object or the worker thread: a worker
// that does not end within the wait of the destructor keeps it alive.
struct TQueueShared final : public ISendControl {
    TInput Input;
    // The atomics are read without a lock; the sets, hashes and lists below may only be touched
    // under the mutex declared above them.
    std::atomic<bool> FStopping{false};
    std::atomic<int> FAccountsGeneration{0};
    // Falls only in UrgentDone, not when TakeUrgent removes the message, so a message being sent
    // still counts as pending.
    std::atomic<int> FUrgentPending{0};

    mutable std::mutex FSenderLock;
    TSenderSettings FSender;

    // Guards everything from FPaused to FStoreHalt. It is not recursive, so code that holds it
    // must not call methods such as IsPaused or StoreHalt, which lock it again.
    mutable std::mutex FControlLock;
    QSet<int> FPaused;
    QSet<int> FStopRequested;
    QHash<int, QString> FActivity;
    std::deque<TEmailMessage> FUrgent;

    // Store halts by campaign (the job loop reads them), and the records the
    // database has not taken yet.
    QHash<int, QString> FStoreHalt;
    std::atomic<int> FUnwritten{0};

    // Messages handed in and not finished, per run: the campaign run feeds
    // a window ahead of the worker, never the whole list.
    std::mutex FRoomLock;
    std::condition_variable FRoom;
    // A run without an entry has nothing waiting; Finished erases an entry that reaches zero, so
    // finished runs do not pile up here.
    std::unordered_map<qint64, int> FWaiting;

    std::mutex FEndLock;
    std::condition_variable FEnded;
    bool FWorkerEnded = false;

    bool Stopping() const override { return FStopping.load(); }
    bool StopRequested(int campaignId) const override {
        // Ids below 1 belong to messages outside any campaign, which cannot be stopped as a
        // campaign.
        if (campaignId < 1) return false;
        std::lock_guard<std::mutex> lock(FControlLock);
        return FStopRequested.contains(campaignId);
    }
    // Tests and clears the request under one lock, so a single stop request is reported as taken
    // only once.
    bool TakeStopRequest(int campaignId) override {
        std::lock_guard<std::mutex> lock(FControlLock);
        return FStopRequested.remove(campaignId);
    }
    bool IsPaused(int campaignId) const override {
        std::lock_guard<std::mutex> lock(FControlLock);
        return FPaused.contains(campaignId);
    }
    void SetActivity(int campaignId, const QString &text) override {
        if (campaignId < 1) return;
        std::lock_guard<std::mutex> lock(FControlLock);
        if (text.isEmpty())
            FActivity.remove(campaignId);
        else
            FActivity.insert(campaignId, text);
    }
    bool TakeUrgent(TEmailMessage &msg) override {
        std::lock_guard<std::mutex> lock(FControlLock);
        if (FUrgent.empty()) return false;
        msg = std::move(FUrgent.front());
        FUrgent.pop_front();
        return true;
    }
    void UrgentDone() override { FUrgentPending.fetch_sub(1); }
    // Returns a copy, so the worker can go on with one consistent set of settings while
    // UpdateSettings replaces the shared one.
    TSenderSettings SenderSnapshot() const override {
        std::lock_guard<std::mutex> lock(FSenderLock);
        return FSender;
    }

    void SetStoreHalt(int campaignId, const QString &reason) override {
        if (campaignId < 1) return;
        std::lock_guard<std::mutex> lock(FControlLock);
        if (reason.isEmpty())
            FStoreHalt.remove(campaignId);
        else
            FStoreHalt.insert(campaignId, reason);
    }
    QString StoreHalt(int campaignId) const override {
        if (campaignId < 1) return {};
        std::lock_guard<std::mutex> lock(FControlLock);
        return FStoreHalt.value(campaignId);
    }
    void SetUnwritten(int count) override { FUnwritten = count; }

    void Handed(qint64 runId) {
        std::lock_guard<std::mutex> lock(FRoomLock);
        ++FWaiting[runId];
    }
    // Lowers the run's count by the messages done with, whether sent, refused by a closed Input or
    // discarded at shutdown. With 3 waiting, a count of 1 leaves 2, and a count of 3 removes the
    // entry.
    void Finished(qint64 runId, int count = 1) {
        {
            std::lock_guard<std::mutex> lock(FRoomLock);
            auto it = FWaiting.find(runId);
            if (it == FWaiting.end()) return;
            it->second -= count;
            if (it->second <= 0) FWaiting.erase(it);
        }
        // Wakes all waiters because they may be waiting for different runs; each one checks its
        // own count again.
        FRoom.notify_all();
    }

    void Run();
};

namespace {

qint64 NowMs()
{
    return ClockNowUtc().toMSecsSinceEpoch();
}

// A run in the map holds at least one message, since finishFirst erases it with its last one; the
// loop relies on this when it reads the front. Without a Due time the run can be tried at once.
struct TRun {
    std::deque<TEmailMessage> Messages;
    std::optional<qint64> Due; // UTC ms before which the first message is not tried again
};

} // namespace

// The worker's main loop, and the sole user of runs and order, which therefore need no lock. Each
// pass applies account changes, empties Input, handles urgent messages and then tries at most one
// campaign message. An error in a pass is logged and the loop goes on.
void TQueueShared::Run()
{
    TMessageSender sender(*this);
    std::unordered_map<qint64, TRun> runs;
    std::vector<qint64> order; // run ids in order of their first message
    size_t nextStart = 0;
    bool idleDisconnected = false;
    int generation = FAccountsGeneration.load();
    qint64 nextFlush = 0;

    try {
        // The cutoff is 2 * 86400000 ms, two days before now. A failure here is only logged, so it
        // does not keep the worker from sending.
        PurgeAccountSends(QDateTime::fromMSecsSinceEpoch(NowMs() - 2 * 86400000LL, QTimeZone::utc()));
    } catch (const std::exception &e) {
        Log(QStringLiteral("Could not tidy the account send history: ") + QString::fromUtf8(e.what()));
    }

    // Keeps runs and order in step: an id enters order only when its run is new, so each id stands
    // there once.
    auto addToRun = [&](std::optional<TEmailMessage> &item) {
        if (!item) return; // a wake-up value
        const qint64 id = item->RunID;
        auto [it, isNew] = runs.try_emplace(id);
        if (isNew) order.push_back(id);
        it->second.Messages.push_back(std::move(*item));
    };
    // Removes the front message of the run at pos and sets where the next search begins. If
    // messages remain, the search starts one further on. If the run is erased, its successor
    // slides into pos: with A, B, C and B emptied at 1, order becomes A, C and nextStart 1 points
    // to C. A nextStart past the end is wrapped by the modulo in the search.
    auto finishFirst = [&](size_t pos) {
        const qint64 id = order[pos];
        TRun &run = runs[id];
        run.Messages.pop_front();
        Finished(id);
        run.Due.reset();
        idleDisconnected = false;
        if (!run.Messages.empty()) {
            nextStart = pos + 1;
        } else {
            runs.erase(id);
            order.erase(order.begin() + qsizetype(pos));
            nextStart = pos;
        }
    };

    while (!FStopping.load()) {
        TEmailMessage current;
        std::optional<size_t> chosen;
        try {
            const int gen = FAccountsGeneration.load();
            // Several changes between two passes cause one reload: going from 3 to 5 drops the
            // accounts once. The Due times were set under the old accounts and limits, so they are
            // cleared too.
            if (gen != generation) {
                sender.DropAccounts();
                generation = gen;
                for (auto &[id, run] : runs) run.Due.reset();
            }
            // Takes everything available without waiting, so a run that has just arrived can be
            // chosen in this same pass.
            std::optional<TEmailMessage> item;
            while (Input.Take(item, 0)) addToRun(item);

            // Comes before the choice of a run, so an urgent message waits for at most the one
            // campaign message already under way.
            sender.DrainUrgent();

            const qint64 now = NowMs();
            std::optional<qint64> earliest;
            const size_t n = order.size();
            // Visits each run once, starting at nextStart: with three runs and nextStart 1 the
            // order is 1, 2, 0. The first run that may be tried wins; for those passed over, the
            // soonest Due time is kept to set the wait below.
            for (size_t k = 0; k < n; ++k) {
                const size_t pos = (nextStart + k) % n;
                TRun &run = runs[order[pos]];
                // A stop request overrides the Due time, so a stopped run is dealt with now rather
                // than when its account limits would let it continue.
                if (!run.Due || now >= *run.Due || StopRequested(run.Messages.front().CampaignID)) {
                    chosen = pos;
                    break;
                }
                if (!earliest || *run.Due < *earliest) earliest = run.Due;
            }
            if (!chosen) {
                if (Input.Closed() && runs.empty()) break;
                // Records kept while the database took no writes go in as
                // soon as it does again.
                if (sender.UnwrittenCount() > 0 && now >= nextFlush) {
                    sender.FlushUnwritten();
                    // Limits the attempts to one per second, because this idle branch can come
                    // round several times a second.
                    nextFlush = now + kFlushEveryMs;
                }
                // Connections are dropped only when the soonest run is more than 30 s away: at 45
                // s they close, at 20 s they stay. The flag prevents repeats until a message has
                // finished.
                if (!idleDisconnected && !runs.empty() && earliest && *earliest - now > kIdleDisconnectMs) {
                    sender.DisconnectAll();
                    idleDisconnected = true;
                }
                int waitMs = kMaxWaitMs;
                // Sleeps until the soonest Due time but within 1 to 200 ms: 50 ms ahead waits 50,
                // ten minutes ahead waits 200 and looks again.
                if (earliest && *earliest > now) waitMs = int(std::clamp<qint64>(*earliest - now, 1, kMaxWaitMs));
                if (Input.Take(item, waitMs)) addToRun(item);
                continue;
            }

            TRun &run = runs[order[*chosen]];
            // A copy, not a move: the original stays at the front of its run until the attempt is
            // over, and the error handler compares against it.
            current = run.Messages.front();
            const TSendAnswer answer = sender.SendOneMessage(current, false);
            if (answer.Finished) {
                finishFirst(*chosen);
            } else {
                // Puts the tried message back at the front, so the run keeps its order, and moves
                // the turn on so that a waiting run does not hold up the others.
                run.Messages.front() = std::move(current);
                run.Due = answer.WaitUntilUtc;
                nextStart = *chosen + 1;
            }
            if (sender.StoppingFlag()) break;
        } catch (const std::exception &e) {
            const QString text = dynamic_cast<const EQvntError *>(&e) ? static_cast<const EQvntError &>(e).Message()
                                                                        : QString::fromUtf8(e.what());
            Log(QStringLiteral("Send queue error on %1: %2: %3").arg(current.RecipientEmailAddr, ExceptionKind(e), text));
            // A failure while recording must not leave the handler, or it would end the worker
            // loop.
            try {
                sender.RecordSendResult(
                    current, false, Tr("MessageSend.SResultUnknown", "Result unknown: an internal error occurred. %1").arg(text), 0);
            } catch (...) {
            }
            // The failed message is dropped rather than tried again, since its result is unknown
            // and a second attempt could deliver it twice. The address check leaves the front
            // alone when it is no longer addressed as the message tried.
            if (chosen && *chosen < order.size()) {
                TRun &run = runs[order[*chosen]];
                if (!run.Messages.empty() && run.Messages.front().RecipientEmailAddr == current.RecipientEmailAddr)
                    finishFirst(*chosen);
            }
        }
    }
    sender.DropAccounts();
    // Messages left in the runs are discarded, so they are taken off the waiting counts as well.
    for (const auto &[id, run] : runs) Finished(id, int(run.Messages.size()));
    // A last try; what still does not go in is named, since a resume may
    // send it again.
    if (!sender.FlushUnwritten())
        Log(QStringLiteral("The send queue ended with %1 sends not on record; a resume may send them again.")
                .arg(sender.UnwrittenCount()));
}

TEmailQueue::TEmailQueue(const TSenderSettings &sender) : FShared(std::make_shared<TQueueShared>())
{
    FShared->FSender = sender;
    // The thread captures this copy and not the queue object, so it can outlive the destructor
    // without touching freed memory.
    std::shared_ptr<TQueueShared> shared = FShared;
    std::thread([shared] {
        // An exception that left the thread function would terminate the whole program, so each
        // kind is caught and logged, and the end is reported in either case.
        try {
            shared->Run();
        } catch (const std::exception &e) {
            Log(QStringLiteral("Send queue stopped on an error: ") + QString::fromUtf8(e.what()));
        } catch (...) {
            Log(QStringLiteral("Send queue stopped on an unknown error"));
        }
        {
            std::lock_guard<std::mutex> lock(shared->FEndLock);
            shared->FWorkerEnded = true;
        }
        shared->FEnded.notify_all();
    }).detach();
}

TEmailQueue::~TEmailQueue()
{
    // Set before Input closes, so that a worker woken by Close already sees the stop.
    FShared->FStopping = true;
    FShared->Input.Close();
    std::unique_lock<std::mutex> lock(FShared->FEndLock);
    if (!FShared->FEnded.wait_for(lock, std::chrono::milliseconds(kDestroyWaitMs), [&] { return FShared->FWorkerEnded; }))
        Log(QStringLiteral("The send queue did not stop within 5 s; it ends with the program."));
}

void TEmailQueue::SendEmail(TEmailMessage msg)
{
    const QString closed = Tr("EmailQueue.SClosed", "The send queue is shutting down and takes no more messages.");
    if (msg.CampaignID > 0) {
        const qint64 run = msg.RunID;
        // Counted before the message enters Input. The other way round, the worker could finish it
        // first, Finished would find no entry, and the late count would never come down again.
        FShared->Handed(run);
        if (!FShared->Input.Add(std::move(msg))) {
            FShared->Finished(run);
            throw EQvntError(closed);
        }
        return;
    }
    if (FShared->Input.Closed()) throw EQvntError(closed);
    {
        // List and counter change under the lock that TakeUrgent needs, so the worker cannot take
        // and finish the message before it is counted.
        std::lock_guard<std::mutex> lock(FShared->FControlLock);
        FShared->FUrgent.push_back(std::move(msg));
        FShared->FUrgentPending.fetch_add(1);
    }
    // Cuts short the worker's idle wait, which could otherwise last up to 200 ms; addToRun ignores
    // the empty value.
    FShared->Input.Add(std::nullopt);
}

bool TEmailQueue::WaitForRoom(qint64 runId, int window, const std::function<bool()> &cancelled)
{
    std::unique_lock<std::mutex> lock(FShared->FRoomLock);
    for (;;) {
        // The callback runs with FRoomLock held, so it must not call Waiting, WaitForRoom or
        // SendEmail on this queue, which lock it too.
        if (FShared->FStopping.load() || (cancelled && cancelled())) return false;
        auto it = FShared->FWaiting.find(runId);
        // With a window of 10, nine waiting messages let the caller go on and ten make it wait.
        if (it == FShared->FWaiting.end() || it->second < window) return true;
        // The timeout is needed because neither FStopping nor the callback signals FRoom.
        FShared->FRoom.wait_for(lock, std::chrono::milliseconds(100));
    }
}

int TEmailQueue::Waiting(qint64 runId) const
{
    std::lock_guard<std::mutex> lock(FShared->FRoomLock);
    auto it = FShared->FWaiting.find(runId);
    return it == FShared->FWaiting.end() ? 0 : it->second;
}

QString TEmailQueue::StoreHalt(int campaignId) const
{
    return FShared->StoreHalt(campaignId);
}

void TEmailQueue::HaltForStore(int campaignId, const QString &reason)
{
    FShared->SetStoreHalt(campaignId, reason);
}

int TEmailQueue::Unwritten() const
{
    return FShared->FUnwritten.load();
}

void TEmailQueue::UpdateSettings(const TSenderSettings &sender)
{
    std::lock_guard<std::mutex> lock(FShared->FSenderLock);
    FShared->FSender = sender;
}

void TEmailQueue::InvalidateAccounts()
{
    FShared->FAccountsGeneration.fetch_add(1);
}

void TEmailQueue::PauseCampaign(int campaignId)
{
    std::lock_guard<std::mutex> lock(FShared->FControlLock);
    FShared->FPaused.insert(campaignId);
}

void TEmailQueue::ResumeCampaign(int campaignId)
{
    std::lock_guard<std::mutex> lock(FShared->FControlLock);
    FShared->FPaused.remove(campaignId);
}

void TEmailQueue::StopCampaign(int campaignId)
{
    std::lock_guard<std::mutex> lock(FShared->FControlLock);
    FShared->FStopRequested.insert(campaignId);
    FShared->FPaused.remove(campaignId);
}

bool TEmailQueue::IsPaused(int campaignId) const
{
    return FShared->IsPaused(campaignId);
}

// Also clears the store halt. Without the reset, a stop request left from an earlier run would hit
// the next run of the same campaign. Messages already queued are not touched.
void TEmailQueue::ResetCampaign(int campaignId)
{
    std::lock_guard<std::mutex> lock(FShared->FControlLock);
    FShared->FStopRequested.remove(campaignId);
    FShared->FPaused.remove(campaignId);
    FShared->FActivity.remove(campaignId);
    FShared->FStoreHalt.remove(campaignId);
}

QString TEmailQueue::CampaignActivity(int campaignId) const
{
    std::lock_guard<std::mutex> lock(FShared->FControlLock);
    return FShared->FActivity.value(campaignId);
}

int TEmailQueue::UrgentPending() const
{
    return FShared->FUrgentPending.load();
}

std::unique_ptr<TEmailQueue> CreateEmailQueue(const TSenderSettings &sender)
{
    return std::make_unique<TEmailQueue>(sender);
}

void InstallEmailQueueFactory()
{
    SetSendWorkerFactory([](const TSenderSettings &sender) -> std::unique_ptr<ISendWorker> {
        return CreateEmailQueue(sender);
    });
}

// The cast also gives nullptr when the module holds another kind of ISendWorker. The module keeps
// ownership, so the pointer is valid only as long as its worker.
TEmailQueue *EmailQueueOf(const Tdatamod &module)
{
    return dynamic_cast<TEmailQueue *>(module.FEmailQueue.get());
}

} // namespace qvnt
