#pragma once
// The sender's job loop, free of widgets: its timers take the jobs qvnt
// queued in the database, start them, watch the campaign jobs being sent,
// pass pause and stop from the job rows to the send worker, copy the
// worker's activity back, end a campaign job once all its messages are
// accounted for, reload on a change of the settings counter, run the
// schedule check and the return collection, and end the sender when nothing
// is left to do. The tray icon is a thin layer over it.
#include "sender/CampaignRun.h"
#include "store/SendJobs.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace qvnt {

struct TRunningJob {
    int JobID = 0;
    int CampaignID = 0;
    bool AppliedPaused = false;
    bool AppliedStop = false;
    QString Activity;
    QString Failure; // the sending walk failed after queueing some: the job ends "failed" with it
    std::shared_ptr<TCampaignFeed> Feed; // the run's sending walk, while it feeds the worker
    QString StoreHalt;     // set once the job row says the run waits for the database to take writes
    bool HaltNoted = false; // that was logged
    QString TrackNote;      // the run goes out untracked, and why: shown with every activity
    QString EndUnwritten;   // the end ("done", "failed", ...) the database did not take yet
    QString EndError;
};

// A test or single message handed to the worker: its job ends with the
// worker's answer, never when it is queued.
struct TWaitingJob {
    int JobID = 0;
    std::shared_ptr<TUrgentResult> Result;
};

// A job whose end could not be written even after the write retries: this
// sender still holds it and writes it again every tick.
struct TUnwrittenEnd {
    int JobID = 0;
    int CampaignID = 0; // > 0: the campaign's status goes to "Error" with it
    QString Status;
    QString Error;
};

// What the loop asks of the world around it; tests put fakes in.
struct TSenderHooks {
    std::function<bool()> MainProgramRunning;   // default: IsMainProgramRunning
    std::function<void()> InboundCheck;         // default: the return collection
    std::function<void()> Reload;               // default: language and sender settings
    std::function<void()> CheckSchedules;       // default: none
    std::function<bool()> MissedRunsWaiting;    // a missed-run question waits or is on screen
};

struct TSenderIntervals {
    int JobsMs = 300;
    int ScheduleMs = 20000;
    int IdleMs = 30000;
    int InboundMs = 15 * 60 * 1000;
};

class TSenderController : public QObject {
    Q_OBJECT
public:
    TSenderController(ISenderQueue *queue, TSenderHooks hooks, TSenderIntervals intervals = {},
                      QObject *parent = nullptr);
    ~TSenderController() override;

    // Resumes the campaign jobs left running, checks schedules and switches
    // the timers on.
    void Start();
    // One round of each timer (the timers call these; tests call them).
    void TickJobs();
    void TickSchedule();
    void TickIdle();
    void TickInbound();
    // The close path of "Stop the sender", the control socket and SIGTERM:
    // timers off, a running collection waited for, then Closed.
    void RequestClose();
    // Installed after construction where the check needs the controller.
    void SetScheduleCheck(std::function<void()> check) { FHooks.CheckSchedules = std::move(check); }

    bool Closing() const { return FClosing; }
    const QList<TRunningJob> &Running() const { return FRunning; }
    const QList<TWaitingJob> &Waiting() const { return FWaiting; }
    const QList<TUnwrittenEnd> &UnwrittenEnds() const { return FUnwrittenEnds; }
    bool CollectionRunning() const;
    // "Idle", "Sending 1 campaign", "Sending %d campaigns".
    QString StatusText() const;
    QString HintText() const;

Q_SIGNALS:
    void StatusChanged();
    void Closed();

private:
    void StartJob(const TSendJob &job, bool resume);
    void PollRunningJobs();
    void PollWaitingJobs();
    // A run the database stopped: true when the entry is dealt with here.
    bool PollStoreHalt(qsizetype i, const TSendJob &job);
    bool IdleNow();
    void JoinInbound();
    // Ends a job that failed to start; kept to write again when it cannot.
    void FailJob(const TSendJob &job, const QString &why);
    // Writes a running job's end; false (logged once) when the database did
    // not take it, so the entry stays and the next tick writes it again.
    bool WriteEnd(TRunningJob &r, const char *status, const QString &error, const std::function<void()> &write);
    void WriteUnwrittenEnds();
    void RestartJobs();

    ISenderQueue *FQueue;
    TSenderHooks FHooks;
    TSenderIntervals FIntervals;
    QList<TRunningJob> FRunning;
    QList<TWaitingJob> FWaiting;
    QList<TUnwrittenEnd> FUnwrittenEnds;
    QList<int> FRestart;           // jobs whose start the database refused, tried again
    QHash<int, int> FStartTries;   // starts tried per job
    static constexpr int kStartTries = 3;
    qint64 FConfigGen = 0;
    bool FClosing = false;
    bool FClosedSent = false;
    QString FLastTickError; // the job tick's last failure, logged once
    std::thread FInbound;
    std::shared_ptr<std::atomic<bool>> FInboundDone;
    QTimer FJobs, FSchedule, FIdle, FInboundTimer;
};

} // namespace qvnt
