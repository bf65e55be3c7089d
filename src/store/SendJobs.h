#pragma once
// Send jobs (table qvnt_send_jobs): how qvnt hands work to qvnt_sender. qvnt
// inserts a "queued" row and sets the pause and stop flags; qvnt_sender takes
// queued rows, marks them running and finished, and copies its activity text
// in. Rows are never deleted here. Times are local "yyyy-mm-dd hh:nn:ss".
//
// Every routine is one database turn; database errors throw EQvntError.
#include <QDateTime>
#include <QList>
#include <QString>

namespace qvnt {

class TDbStatement;

// Job kinds and statuses as stored.
inline constexpr const char *kJobCampaign = "campaign";
inline constexpr const char *kJobTest = "test";
inline constexpr const char *kJobMessage = "message";
inline constexpr const char *kJobQueued = "queued";
inline constexpr const char *kJobRunning = "running";
inline constexpr const char *kJobDone = "done";
inline constexpr const char *kJobFailed = "failed";
inline constexpr const char *kJobStopped = "stopped";
inline constexpr const char *kJobHalted = "halted";

struct TSendJob {
    int JobID = 0;
    QString Kind;        // "campaign", "test" or "message"
    int CampaignID = 0;  // 0 when NULL or not a number
    QString Recipient;   // the one recipient of a "test" or "message" job
    QString Subject;     // of a "message" job
    QString Body;        // of a "message" job
    QString Status;      // "queued", "running", "done", "failed", "stopped", "halted"
    bool Paused = false;
    bool StopRequested = false;
    QString Activity;    // the sender's current activity, for display
    QString Error;       // why the job ended, when it failed
    QString CreatedAt;
    QString StartedAt;   // empty before it ran
    QString FinishedAt;  // empty before it ended
    bool OnlyNew = false;    // only people the campaign has not reached yet
    QString ScheduledFor;    // the due time of a scheduled run; empty otherwise

    // "queued" or "running", in any letter case.
    bool IsActive() const;
};

using TSendJobList = QList<TSendJob>;

// Inserts a "queued" job with both flags 0; returns its id.
int EnqueueSendJob(const QString &kind, int campaignId, const QString &recipient, const QString &subject,
                   const QString &body, bool onlyNew, const QString &scheduledFor);
// A scheduled run, in place of marking the due time and queueing the job one
// after the other: in one transaction marks `due` handled on the campaign
// (schedule_last_due, which only moves forward) and queues the campaign job
// for it, so a due time is never marked without its job (a failure leaves
// both undone, and the next check finds the run again) nor queued twice.
// Returns the job id, or 0 and queues nothing when that due time or a later
// one was handled already.
int EnqueueScheduledRun(int campaignId, const QDateTime &due, bool onlyNew);

// The send command's insert: in one transaction, unless the campaign has a
// campaign job queued or running, sets its counters (sent, 0 not sent,
// total), its status "Queued" and queues its job. The check and the insert
// are one write, so neither a second window nor the sender's schedule can
// slip a second run of the campaign in between. Returns the job id; 0 with
// nothing written when a job is active or the campaign does not exist.
int EnqueueCampaignSend(int campaignId, bool onlyNew, int sent, int total);
// After the sender could not be started: "failed" with the error, but only
// while the job is still "queued" (a sender that did take it runs it).
// True when the job was marked.
bool FailSendJobIfQueued(int jobId, const QString &error);

bool GetSendJob(int jobId, TSendJob &job);
// The newest campaign job of the campaign that is queued or running.
bool GetActiveCampaignJob(int campaignId, TSendJob &job);
// Jobs with exactly that status, oldest first.
TSendJobList GetSendJobsByStatus(const QString &status);

void SetSendJobPaused(int jobId, bool paused);
// Asks the job to stop; a stop also lifts a pause.
void RequestSendJobStop(int jobId);
// "running" stamps started_at; "queued" changes only the status; any other
// word stamps finished_at, stores the error and clears the activity. The word
// is stored as passed.
void SetSendJobStatus(int jobId, const QString &status, const QString &error = QString());
// Runs an UPDATE of qvnt_send_jobs with ":id" bound to the job and, when the
// statement names ":x", ":x" bound to `value`.
void ExecSendJobUpdate(const QString &sql, int jobId, const QString &value = QString());
void SetSendJobActivity(int jobId, const QString &activity);

// The local time now as "yyyy-mm-dd hh:nn:ss".
QString NowStampText();

// An integer column as the stores read them: the stored value, or `def` when
// it is NULL, blank or not a number (a stored row never fails to read).
qint64 FieldIntDef(const TDbStatement &query, const char *column, qint64 def);

} // namespace qvnt
