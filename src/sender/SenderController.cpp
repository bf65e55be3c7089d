#include "sender/SenderController.h"

#include "sender/ReturnsLink.h"
#include "platform/QvntError.h"
#include "platform/SenderLink.h"
#include "store/Datamod.h"
#include "sender/SenderTexts.h"
#include "store/Lang.h"
#include "store/Log.h"
#include "store/Campaigns.h"
#include "store/DbTurn.h"
#include "store/SendLog.h"
#include "store/SendingAccounts.h"
#include "store/Settings.h"

namespace qvnt {

namespace {

QString ErrorText(const std::exception &e) {
    if (auto *q = dynamic_cast<const EQvntError *>(&e)) return q->Message();
    return QString::fromUtf8(e.what());
}

bool SameWord(const QString &a, const char *b) { return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0; }

// The writes of a job's start ride out a disk that fails now and then.
void SetJobStatus(int jobId, const char *status, const QString &error = {}) {
    RetryWrite([&] { SetSendJobStatus(jobId, QString::fromLatin1(status), error); });
}

} // namespace

TSenderController::TSenderController(ISenderQueue *queue, TSenderHooks hooks, TSenderIntervals intervals,
                                     QObject *parent)
    : QObject(parent), FQueue(queue), FHooks(std::move(hooks)), FIntervals(intervals) {
    if (!FHooks.MainProgramRunning) FHooks.MainProgramRunning = [] { return IsMainProgramRunning(); };
    if (!FHooks.InboundCheck)
        FHooks.InboundCheck = [] {
            if (ReturnsLink().InboundCheck) ReturnsLink().InboundCheck();
        };
    if (!FHooks.Reload)
        FHooks.Reload = [] {
            ActivateUiLanguage(ChooseUiLanguage());
            if (datamod) datamod->UpdateEmailServerFromSettings();
        };
    // Each timer is off for the length of its own handler and started again
    // at the end, so a long tick never queues up another behind it.
    for (QTimer *t : {&FJobs, &FSchedule, &FIdle, &FInboundTimer}) t->setSingleShot(true);
    FJobs.setInterval(FIntervals.JobsMs);
    FSchedule.setInterval(FIntervals.ScheduleMs);
    FIdle.setInterval(FIntervals.IdleMs);
    FInboundTimer.setInterval(FIntervals.InboundMs);
    connect(&FJobs, &QTimer::timeout, this, &TSenderController::TickJobs);
    connect(&FSchedule, &QTimer::timeout, this, &TSenderController::TickSchedule);
    connect(&FIdle, &QTimer::timeout, this, &TSenderController::TickIdle);
    connect(&FInboundTimer, &QTimer::timeout, this, &TSenderController::TickInbound);
}

TSenderController::~TSenderController() { JoinInbound(); }

void TSenderController::Start() {
    FConfigGen = ReadConfigGeneration();
    Log(QStringLiteral("Sender started."));
    try {
        for (const TSendJob &job : GetSendJobsByStatus(QString::fromLatin1(kJobRunning))) {
            if (SameWord(job.Kind, kJobCampaign)) StartJob(job, true);
            else
                // Handed to the worker of a sender that ended before the
                // server answered: whether it went out is not known, and a
                // test is not reported as sent on a guess.
                FailJob(job, Tr(kSResultUnknown));
        }
    } catch (const std::exception &e) {
        Log(QStringLiteral("Sender: ") + ErrorText(e));
    }
    TickSchedule();
    FIdle.start();
    FInboundTimer.start();
    Q_EMIT StatusChanged();
    FJobs.start();
}

void TSenderController::TickJobs() {
    if (FClosing) return;
    FJobs.stop();
    try {
        const qint64 gen = ReadConfigGeneration();
        if (gen != FConfigGen) {
            FConfigGen = gen;
            FHooks.Reload();
            if (FHooks.CheckSchedules) FHooks.CheckSchedules();
        }
        WriteUnwrittenEnds();
        RestartJobs();
        for (const TSendJob &job : GetSendJobsByStatus(QString::fromLatin1(kJobQueued))) {
            if (job.StopRequested) SetSendJobStatus(job.JobID, QString::fromLatin1(kJobStopped));
            else StartJob(job, false);
        }
        PollRunningJobs();
        PollWaitingJobs();
        FLastTickError.clear();
    } catch (const std::exception &e) {
        // A database that takes no writes fails every tick the same way: the
        // log says so once, and again only when the failure changes.
        const QString text = ErrorText(e);
        if (text != FLastTickError) Log(QStringLiteral("Sender: ") + text);
        FLastTickError = text;
    }
    Q_EMIT StatusChanged();
    if (!FClosing) FJobs.start();
}

void TSenderController::StartJob(const TSendJob &job, bool resume) {
    bool handed = false; // something may be with the worker: the start is not tried again
    try {
        if (SameWord(job.Kind, kJobCampaign) || SameWord(job.Kind, kJobTest)) {
            TCampaign campaign;
            if (!GetCampaign(job.CampaignID, campaign))
                throw EQvntError(QStringLiteral("Campaign %1 no longer exists.").arg(job.CampaignID));
            if (!FQueue) throw EQvntError(QStringLiteral("there is no send worker"));
            if (SameWord(job.Kind, kJobTest)) {
                TRunOptions o;
                o.TestAddress = job.Recipient;
                o.TestResult = std::make_shared<TUrgentResult>();
                SetJobStatus(job.JobID, kJobRunning);
                handed = true;
                SendCampaign(*FQueue, campaign, o);
                FWaiting.append({job.JobID, o.TestResult});
                return;
            }
            TRunningJob entry;
            entry.JobID = job.JobID;
            entry.CampaignID = job.CampaignID;
            // A walk that failed after queueing some leaves those with the
            // worker; the job is watched to their end like any run, so the
            // campaign's end state comes from the finish rule alone.
            const auto send = [&](const TRunOptions &options) {
                handed = true;
                TRunOptions o = options;
                o.TrackNote = &entry.TrackNote;
                try {
                    SendCampaign(*FQueue, campaign, o);
                    // The log alone would leave the user wondering why the
                    // report shows no opens: the job's activity says it.
                    if (!entry.TrackNote.isEmpty()) {
                        entry.Activity = entry.TrackNote;
                        // Only a text for the user: a disk that refuses it
                        // must not fail a run that is already queued.
                        try {
                            RetryWrite([&] { SetSendJobActivity(job.JobID, entry.TrackNote); });
                        } catch (const EQvntError &e) {
                            Log(QStringLiteral("Sender: job %1's activity could not be written: %2")
                                    .arg(job.JobID)
                                    .arg(e.Message()));
                        }
                    }
                } catch (const ERunCutShort &e) {
                    entry.Failure = e.Message();
                    Log(QStringLiteral("Sender: job %1 failed: %2 (%3 already queued go out)")
                            .arg(job.JobID)
                            .arg(e.Message())
                            .arg(e.Queued()));
                }
            };
            if (resume) {
                // A job qvnt stopped or paused while the sender was away must
                // not send anything before that is honoured.
                if (job.StopRequested) {
                    int sent = 0, fail = 0, total = 0;
                    QString status;
                    const bool sending = GetCampaignProgress(job.CampaignID, sent, fail, total, status) &&
                                         SameWord(status, kStatusSending);
                    RetryWrite([&] {
                        if (sending) SetCampaignStatus(job.CampaignID, QString::fromLatin1(kStatusStopped));
                        SetSendJobStatus(job.JobID, QString::fromLatin1(kJobStopped));
                    });
                    Log(QStringLiteral("Sender: campaign %1 stopped while the sender was away (job %2).")
                            .arg(job.CampaignID)
                            .arg(job.JobID));
                    return;
                }
                int sent = 0, fail = 0, total = 0;
                QString status;
                const bool over = GetCampaignProgress(job.CampaignID, sent, fail, total, status) && total > 0 &&
                                  sent + fail >= total;
                if (!over) {
                    TRunOptions o;
                    o.StartTime = job.StartedAt;
                    o.OnlyNew = job.OnlyNew;
                    o.PauseFirst = job.Paused;
                    if (FQueue->FeedsInWindows()) o.Feed = &entry.Feed;
                    send(o);
                    entry.AppliedPaused = job.Paused;
                }
                // else: every message is accounted for; the poll ends the job.
            } else {
                SetJobStatus(job.JobID, kJobRunning);
                TRunOptions o;
                o.OnlyNew = job.OnlyNew;
                o.PauseFirst = job.Paused;
                if (FQueue->FeedsInWindows()) o.Feed = &entry.Feed;
                send(o);
                entry.AppliedPaused = job.Paused;
            }
            if (resume || campaign.TotalCount > 0) {
                FRunning.append(entry);
                Log(QStringLiteral("Sender: %1 campaign %2 (job %3).")
                        .arg(resume ? QStringLiteral("resumed") : QStringLiteral("started"))
                        .arg(job.CampaignID)
                        .arg(job.JobID));
            } else {
                RetryWrite([&] {
                    FinishCampaignStatus(job.CampaignID);
                    SetSendJobStatus(job.JobID, QString::fromLatin1(kJobDone));
                });
                Log(QStringLiteral("Sender: campaign %1 had nobody to send to (job %2).").arg(job.CampaignID).arg(job.JobID));
            }
        } else if (SameWord(job.Kind, kJobMessage)) {
            TSendingAccount account;
            if (!GetDefaultSendingAccount(account) || !account.Enabled) throw EQvntError(SendingAccountProblem());
            if (!FQueue) throw EQvntError(QStringLiteral("there is no send worker"));
            TEmailMessage m;
            m.RecipientEmailAddr = job.Recipient;
            m.EmailSubject = job.Subject;
            m.EmailMessage = job.Body;
            m.CampaignID = 0;
            m.AccountID = account.AccountID;
            m.AccountIDs = {account.AccountID};
            m.RunID = NextRunID();
            m.Result = std::make_shared<TUrgentResult>();
            TWaitingJob waiting{job.JobID, m.Result};
            SetJobStatus(job.JobID, kJobRunning);
            handed = true;
            FQueue->SendEmail(std::move(m));
            FWaiting.append(waiting);
        } else {
            FailJob(job, QStringLiteral("Unknown kind of job: ") + job.Kind);
        }
    } catch (const std::exception &e) {
        const QString msg = ErrorText(e);
        const bool database = dynamic_cast<const ERunNotStarted *>(&e) ||
                              (!handed && dynamic_cast<const EDatabaseError *>(&e));
        // The database failed for longer than the write retries wait, and
        // nothing was sent: the next ticks try the start again, a few times,
        // before the job fails with the reason.
        if (database && SameWord(job.Kind, kJobCampaign) && ++FStartTries[job.JobID] < kStartTries) {
            Log(QStringLiteral("Sender: job %1 could not start, tried again shortly: %2").arg(job.JobID).arg(msg));
            if (!FRestart.contains(job.JobID)) FRestart.append(job.JobID);
            return;
        }
        FStartTries.remove(job.JobID);
        Log(QStringLiteral("Sender: job %1 failed: %2").arg(job.JobID).arg(msg));
        FailJob(job, msg);
    }
}

void TSenderController::RestartJobs() {
    const QList<int> ids = FRestart;
    FRestart.clear();
    for (const int id : ids) {
        TSendJob job;
        if (!GetSendJob(id, job)) continue;
        // A job still "queued" is started by the queued round as any other;
        // one whose "running" went in is this sender's, and resumes.
        if (SameWord(job.Status, kJobRunning)) StartJob(job, true);
    }
}

void TSenderController::FailJob(const TSendJob &job, const QString &why) {
    TUnwrittenEnd end;
    end.JobID = job.JobID;
    end.CampaignID = SameWord(job.Kind, kJobCampaign) ? job.CampaignID : 0;
    end.Status = QString::fromLatin1(kJobFailed);
    end.Error = why;
    FUnwrittenEnds.append(end);
    WriteUnwrittenEnds();
}

void TSenderController::WriteUnwrittenEnds() {
    // A job whose "failed" could not be written stays "running" in the
    // database: no other sender takes it up and qvnt shows it as sending.
    // This sender keeps it and writes it again until it goes in.
    while (!FUnwrittenEnds.isEmpty()) {
        const TUnwrittenEnd &end = FUnwrittenEnds.first();
        try {
            RetryWrite([&] {
                SetSendJobStatus(end.JobID, end.Status, end.Error);
                if (end.CampaignID > 0) SetCampaignStatus(end.CampaignID, QString::fromLatin1(kStatusError));
            });
        } catch (const std::exception &e) {
            Log(QStringLiteral("Sender: job %1 could not be marked %2, tried again shortly: %3")
                    .arg(end.JobID)
                    .arg(end.Status, ErrorText(e)));
            return;
        }
        FUnwrittenEnds.removeFirst();
    }
}

bool TSenderController::PollStoreHalt(qsizetype i, const TSendJob &job) {
    TRunningJob &r = FRunning[i];
    if (r.StoreHalt.isEmpty()) {
        const QString reason = FQueue->StoreHalt(r.CampaignID);
        if (reason.isEmpty()) return false;
        if (r.Feed) r.Feed->Cancel();
        if (!r.HaltNoted) {
            r.HaltNoted = true;
            Log(QStringLiteral("Sender: campaign %1 paused: %2 (job %3).").arg(r.CampaignID).arg(reason).arg(r.JobID));
        }
        // The job waits, paused, for the user to free space and resume; these
        // writes may fail as the send's did, and are tried again each tick.
        SetSendJobPaused(r.JobID, true);
        SetSendJobActivity(r.JobID, reason);
        SetCampaignStatus(r.CampaignID, QString::fromLatin1(kStatusPaused));
        r.StoreHalt = reason;
        r.Activity = reason;
        r.AppliedPaused = true;
        return true;
    }
    if (job.StopRequested) {
        SetCampaignStatus(r.CampaignID, QString::fromLatin1(kStatusStopped));
        SetSendJobStatus(r.JobID, QString::fromLatin1(kJobStopped));
        Log(QStringLiteral("Sender: campaign %1 stopped while it waited for the database (job %2).")
                .arg(r.CampaignID)
                .arg(r.JobID));
        FRunning.removeAt(i);
        return true;
    }
    // Resumed: once every send the server took is on record, the run starts
    // again and skips everyone with a row since the job started.
    if (!job.Paused && FQueue->Unwritten() == 0) {
        FRunning.removeAt(i);
        StartJob(job, true);
    }
    return true;
}

bool TSenderController::WriteEnd(TRunningJob &r, const char *status, const QString &error,
                                 const std::function<void()> &write) {
    try {
        write();
        return true;
    } catch (const std::exception &e) {
        // Kept in the running list: the next tick tries again, the sender
        // does not end idle meanwhile, and a close says what stays behind.
        const QString word = QString::fromLatin1(status);
        if (r.EndUnwritten != word)
            Log(QStringLiteral("Sender: job %1 could not be marked %2, tried again shortly: %3")
                    .arg(r.JobID)
                    .arg(word, ErrorText(e)));
        r.EndUnwritten = word;
        r.EndError = error;
        return false;
    }
}

void TSenderController::PollRunningJobs() {
    for (qsizetype i = FRunning.size() - 1; i >= 0; --i) {
        if (i >= FRunning.size()) continue;
        TRunningJob &r = FRunning[i];
        TSendJob job;
        if (!GetSendJob(r.JobID, job)) {
            FRunning.removeAt(i);
            continue;
        }
        if (PollStoreHalt(i, job)) continue;
        if (r.Feed && r.Feed->Done() && r.Feed->CutShort() && r.Failure.isEmpty()) {
            r.Failure = r.Feed->Error();
            Log(QStringLiteral("Sender: job %1 failed: %2 (%3 already queued go out)")
                    .arg(r.JobID)
                    .arg(r.Failure)
                    .arg(r.Feed->Queued()));
        } else if (r.Feed && r.Feed->Done() && !r.Feed->StoreFailure() && !r.Feed->CutShort() &&
                   !r.Feed->Error().isEmpty()) {
            const QString msg = r.Feed->Error();
            if (r.EndUnwritten.isEmpty()) Log(QStringLiteral("Sender: job %1 failed: %2").arg(r.JobID).arg(msg));
            if (!WriteEnd(r, kJobFailed, msg, [&] {
                    SetSendJobStatus(r.JobID, QString::fromLatin1(kJobFailed), msg);
                    SetCampaignStatus(r.CampaignID, QString::fromLatin1(kStatusError));
                }))
                continue;
            FRunning.removeAt(i);
            continue;
        }
        if (job.StopRequested && !r.AppliedStop) {
            FQueue->StopCampaign(r.CampaignID);
            r.AppliedStop = true;
        } else if (!r.AppliedStop && job.Paused != r.AppliedPaused) {
            if (job.Paused) FQueue->PauseCampaign(r.CampaignID);
            else FQueue->ResumeCampaign(r.CampaignID);
            r.AppliedPaused = job.Paused;
        }
        QString activity = FQueue->CampaignActivity(r.CampaignID);
        if (!r.TrackNote.isEmpty()) activity = activity.isEmpty() ? r.TrackNote : activity + u' ' + r.TrackNote;
        if (activity != r.Activity) {
            SetSendJobActivity(r.JobID, activity);
            r.Activity = activity;
        }
        int sent = 0, fail = 0, total = 0;
        QString status;
        if (!GetCampaignProgress(r.CampaignID, sent, fail, total, status)) {
            // Deleted while it sends: stop mailing its people and end the job,
            // or it would run, keep the sender alive and be unstoppable.
            FQueue->StopCampaign(r.CampaignID);
            SetSendJobStatus(r.JobID, QString::fromLatin1(kJobFailed),
                             QStringLiteral("Campaign %1 no longer exists.").arg(r.CampaignID));
            Log(QStringLiteral("Sender: campaign %1 was deleted while it was sent (job %2).").arg(r.CampaignID).arg(r.JobID));
            FRunning.removeAt(i);
            continue;
        }
        if (total <= 0 || sent + fail < total) continue;
        if (r.Feed && !r.Feed->Done()) continue;
        // Finishing leaves a stopped or halted campaign as it is.
        const char *word = SameWord(status, kStatusStopped)  ? kJobStopped
                           : SameWord(status, kStatusHalted) ? kJobHalted
                           : !r.Failure.isEmpty()            ? kJobFailed
                                                             : kJobDone;
        const QString error = word == kJobFailed ? r.Failure : QString();
        if (!WriteEnd(r, word, error, [&] {
                FinishCampaignStatus(r.CampaignID);
                SetSendJobStatus(r.JobID, QString::fromLatin1(word), error);
            }))
            continue;
        GetCampaignProgress(r.CampaignID, sent, fail, total, status);
        Log(QStringLiteral("Sender: campaign %1 %2, %3 sent, %4 not (job %5).")
                .arg(r.CampaignID)
                .arg(QString::fromLatin1(word))
                .arg(sent)
                .arg(fail)
                .arg(r.JobID));
        FRunning.removeAt(i);
    }
}

void TSenderController::PollWaitingJobs() {
    for (qsizetype i = FWaiting.size() - 1; i >= 0; --i) {
        const TWaitingJob w = FWaiting[i];
        if (!w.Result->Done()) continue;
        if (w.Result->Accepted()) {
            SetSendJobStatus(w.JobID, QString::fromLatin1(kJobDone));
        } else {
            QString why = w.Result->Detail();
            if (why.isEmpty()) why = Tr(kSNotAccepted);
            SetSendJobStatus(w.JobID, QString::fromLatin1(kJobFailed), why);
            Log(QStringLiteral("Sender: job %1 failed: %2").arg(w.JobID).arg(why));
        }
        // Removed only once written: a failed write is tried again next tick.
        FWaiting.removeAt(i);
    }
}

void TSenderController::TickSchedule() {
    if (FClosing) return;
    FSchedule.stop();
    try {
        if (FHooks.CheckSchedules) FHooks.CheckSchedules();
    } catch (const std::exception &e) {
        Log(QStringLiteral("Sender: schedule check failed: ") + ErrorText(e));
    }
    if (!FClosing) FSchedule.start();
}

bool TSenderController::CollectionRunning() const { return FInboundDone && !FInboundDone->load(); }

bool TSenderController::IdleNow() {
    if (FClosing || CollectionRunning()) return false;
    // A run waiting for the database to take writes again waits for the
    // user too; the next start resumes it.
    for (const TRunningJob &r : FRunning)
        if (r.StoreHalt.isEmpty()) return false;
    if (!FWaiting.isEmpty()) return false; // an answer still to be written to its job
    if (!FUnwrittenEnds.isEmpty() || !FRestart.isEmpty()) return false;
    if (FQueue && FQueue->UrgentPending() > 0) return false;
    if (FHooks.MissedRunsWaiting && FHooks.MissedRunsWaiting()) return false;
    if (FHooks.MainProgramRunning()) return false;
    return GetSendJobsByStatus(QString::fromLatin1(kJobQueued)).isEmpty();
}

void TSenderController::TickIdle() {
    if (FClosing) return;
    FIdle.stop();
    bool idle = false;
    try {
        idle = IdleNow();
    } catch (const std::exception &e) {
        Log(QStringLiteral("Sender: ") + ErrorText(e));
    }
    if (idle) {
        RequestClose();
        return;
    }
    FIdle.start();
}

void TSenderController::TickInbound() {
    if (FClosing) return;
    if (!CollectionRunning()) {
        JoinInbound();
        FInboundDone = std::make_shared<std::atomic<bool>>(false);
        auto done = FInboundDone;
        auto check = FHooks.InboundCheck;
        FInbound = std::thread([done, check] {
            try {
                check();
            } catch (const std::exception &e) {
                Log(QStringLiteral("Sender: background check failed: ") + ErrorText(e));
            } catch (...) {
                Log(QStringLiteral("Sender: background check failed: unknown error"));
            }
            done->store(true);
        });
    }
    FInboundTimer.start();
}

void TSenderController::JoinInbound() {
    if (FInbound.joinable()) FInbound.join();
}

void TSenderController::RequestClose() {
    if (FClosedSent) return;
    FClosing = true;
    for (QTimer *t : {&FJobs, &FSchedule, &FIdle, &FInboundTimer}) t->stop();
    JoinInbound();
    FClosedSent = true;
    const auto stays = [](int jobId, const QString &status, const QString &error) {
        Log(QStringLiteral("Sender: job %1 stays \"running\": its end (%2) could not be written. The next start "
                           "of the sender takes it up again.")
                .arg(jobId)
                .arg(error.isEmpty() ? status : status + QStringLiteral(": ") + error));
    };
    for (const TUnwrittenEnd &end : std::as_const(FUnwrittenEnds)) stays(end.JobID, end.Status, end.Error);
    for (const TRunningJob &r : std::as_const(FRunning))
        if (!r.EndUnwritten.isEmpty()) stays(r.JobID, r.EndUnwritten, r.EndError);
    Log(QStringLiteral("Sender stopped."));
    Q_EMIT Closed();
}

QString TSenderController::StatusText() const {
    const auto n = FRunning.size();
    if (n == 0) return Tr(kSIdle);
    if (n == 1) return Tr(kSSendingOne);
    return Tr(kSSendingMany).arg(n);
}

QString TSenderController::HintText() const {
    const auto n = FRunning.size();
    if (n == 0) return Tr(kSHintIdle);
    if (n == 1) return Tr(kSHintOne);
    return Tr(kSHintMany).arg(n);
}

} // namespace qvnt
