/*
 * Queues mailing work as database rows and lets it be read and steered through them. New rows pass
 * through one insert helper that starts them as "queued"; two of the enqueue routines also change
 * the campaign, in the same transaction as the insert. The readers share one column list and one
 * row reader, so a new column belongs in both. Later changes are UPDATEs by job id, and no job
 * state is held in memory between calls.
 */
#include "store/SendJobs.h"

#include "platform/Ascii.h"
#include "platform/Clock.h"
#include "store/Campaigns.h"
#include "store/DbTurn.h"
#include "store/Schedule.h"
#include "store/TimeUtil.h"

namespace qvnt {

namespace {

// FieldIntDef returns its default for a column the query lacks, so a number that ReadJobRow reads
// but this list omits would silently come back as 0.
const char *const kJobColumns =
    "id, kind, campaign_id, recipient, subject, body, status, paused, stop_requested, activity, error, "
    "created_at, started_at, finished_at, only_new, scheduled_for";

QString JobSelect(const char *tail) {
    return QStringLiteral("SELECT %1 FROM qvnt_send_jobs %2").arg(QLatin1String(kJobColumns), QLatin1String(tail));
}

// Reads the row the statement stands on, so Next() must have returned true first. Any non-zero
// number in a flag column counts as set.
TSendJob ReadJobRow(const TDbStatement &q) {
    TSendJob j;
    j.JobID = int(FieldIntDef(q, "id", 0));
    j.Kind = q.Text("kind");
    j.CampaignID = int(FieldIntDef(q, "campaign_id", 0));
    j.Recipient = q.Text("recipient");
    j.Subject = q.Text("subject");
    j.Body = q.Text("body");
    j.Status = q.Text("status");
    j.Paused = FieldIntDef(q, "paused", 0) != 0;
    j.StopRequested = FieldIntDef(q, "stop_requested", 0) != 0;
    j.Activity = q.Text("activity");
    j.Error = q.Text("error");
    j.CreatedAt = q.Text("created_at");
    j.StartedAt = q.Text("started_at");
    j.FinishedAt = q.Text("finished_at");
    j.OnlyNew = FieldIntDef(q, "only_new", 0) != 0;
    j.ScheduledFor = q.Text("scheduled_for");
    return j;
}

// Works on the caller's turn and opens no transaction, so the caller decides what is committed
// together with the row.
int InsertJob(TDbTurn &turn, const QString &kind, int campaignId, const QString &recipient, const QString &subject,
              const QString &body, bool onlyNew, const QString &scheduledFor) {
    turn.Query("INSERT INTO qvnt_send_jobs (kind, campaign_id, recipient, subject, body, status, paused, "
               "stop_requested, created_at, only_new, scheduled_for) VALUES (:k, :c, :r, :s, :b, 'queued', 0, 0, "
               ":t, :n, :sf)")
        .Bind("k", kind)
        .Bind("c", campaignId)
        .Bind("r", recipient)
        .Bind("s", subject)
        .Bind("b", body)
        .Bind("t", NowStampText())
        .Bind("n", onlyNew)
        .Bind("sf", scheduledFor)
        .Exec();
    // SQLite reports the latest insert of the connection here, so no other insert may come between
    // the statement above and this one.
    auto q = turn.Query("SELECT last_insert_rowid() AS id");
    q.Next();
    return q.Int("id");
}

} // namespace

bool TSendJob::IsActive() const {
    const QString s = Status.trimmed();
    return AsciiSameText(s, QLatin1String(kJobQueued)) || AsciiSameText(s, QLatin1String(kJobRunning));
}

QString NowStampText() { return NowLocalStampText(); }

// Whole numbers pass straight through and a stored real loses its fraction (4.9 gives 4). Text is
// trimmed and must be a whole number: " 42 " gives 42, while "4.5" gives `def`. A column missing
// from the result also gives `def`.
qint64 FieldIntDef(const TDbStatement &query, const char *column, qint64 def) {
    const int i = query.ColumnIndex(column);
    if (i < 0) return def;
    const QVariant v = query.Value(i);
    switch (v.typeId()) {
    case QMetaType::LongLong: return v.toLongLong();
    case QMetaType::Double: return qint64(v.toDouble());
    default: break;
    }
    if (v.isNull()) return def;
    bool ok = false;
    const qint64 n = v.toString().trimmed().toLongLong(&ok);
    return ok ? n : def;
}

// Does not look for a job that is already active, so two equal calls queue two rows.
int EnqueueSendJob(const QString &kind, int campaignId, const QString &recipient, const QString &subject,
                   const QString &body, bool onlyNew, const QString &scheduledFor) {
    TDbTurn turn;
    return InsertJob(turn, kind, campaignId, recipient, subject, body, onlyNew, scheduledFor);
}

int EnqueueScheduledRun(int campaignId, const QDateTime &due, bool onlyNew) {
    TDbTurn turn;
    TDbTransaction tx;
    // Marking comes first because it is the gate: a second caller with the same due time gets
    // false here and leaves before it can insert.
    if (!SetScheduleLastDue(campaignId, due)) return 0; // handled already (or no such campaign)
    const int id = InsertJob(turn, QLatin1String(kJobCampaign), campaignId, QString(), QString(), QString(), onlyNew,
                             ScheduleStampText(due));
    tx.Commit();
    return id;
}

// The row count of the UPDATE is the answer to the check. With 40 already sent of 100, the
// campaign shows 40 sent, 0 failed and 100 in total before the job starts.
int EnqueueCampaignSend(int campaignId, bool onlyNew, int sent, int total) {
    TDbTurn turn;
    TDbTransaction tx;
    // The first statement writes, so the transaction holds the write lock
    // from the check onwards.
    const int changed =
        turn.Query("UPDATE qvnt_campaign SET status = 'Queued', sent_count = :s, fail_count = 0, total_count = :t, "
                   "last_run = :lr WHERE id = :id AND NOT EXISTS (SELECT 1 FROM qvnt_send_jobs WHERE "
                   "lower(kind) = 'campaign' AND campaign_id = :id AND lower(status) IN ('queued', 'running'))")
            .Bind("s", sent)
            .Bind("t", total)
            .Bind("lr", IsoDateText(ClockNowLocalFields().date()))
            .Bind("id", campaignId)
            .Exec();
    // No row changed means an active job or an unknown campaign; the caller cannot tell which from
    // the 0.
    if (changed == 0) return 0;
    // Must follow the UPDATE: inserted earlier, this row would itself satisfy the search for a
    // queued job and block the send.
    const int id =
        InsertJob(turn, QLatin1String(kJobCampaign), campaignId, QString(), QString(), QString(), onlyNew, QString());
    tx.Commit();
    return id;
}

// The status test sits in the WHERE clause, so there is no gap between looking and marking in
// which the job could turn "running".
bool FailSendJobIfQueued(int jobId, const QString &error) {
    TDbTurn turn;
    return turn.Query("UPDATE qvnt_send_jobs SET status = 'failed', error = :e, finished_at = :t, activity = '' "
                      "WHERE id = :id AND lower(status) = 'queued'")
               .Bind("e", error)
               .Bind("t", NowStampText())
               .Bind("id", jobId)
               .Exec() > 0;
}

bool GetSendJob(int jobId, TSendJob &job) {
    // Cleared first, so a job that is not found leaves default values instead of the caller's old
    // ones.
    job = TSendJob();
    TDbTurn turn;
    auto q = turn.Query(JobSelect("WHERE id = :id"));
    q.Bind("id", jobId);
    if (!q.Next()) return false;
    job = ReadJobRow(q);
    return true;
}

// With job 7 running and job 9 queued for the same campaign, this returns job 9.
bool GetActiveCampaignJob(int campaignId, TSendJob &job) {
    job = TSendJob();
    TDbTurn turn;
    auto q = turn.Query(JobSelect("WHERE lower(kind) = 'campaign' AND campaign_id = :c AND lower(status) IN ('queued', 'running') "
                                  "ORDER BY id DESC LIMIT 1"));
    q.Bind("c", campaignId);
    if (!q.Next()) return false;
    job = ReadJobRow(q);
    return true;
}

// Letter case is ignored on both sides, but the passed status is not trimmed.
TSendJobList GetSendJobsByStatus(const QString &status) {
    TSendJobList jobs;
    TDbTurn turn;
    auto q = turn.Query(JobSelect("WHERE lower(status) = lower(:s) ORDER BY id"));
    q.Bind("s", status);
    while (q.Next()) jobs.append(ReadJobRow(q));
    return jobs;
}

// The number of changed rows is dropped, so an unknown job id passes without notice.
void ExecSendJobUpdate(const QString &sql, int jobId, const QString &value) {
    TDbTurn turn;
    auto q = turn.Query(sql);
    q.Bind("id", jobId);
    // A plain text search, so no other parameter in the statement may have a name beginning with
    // ":x".
    if (sql.contains(QLatin1String(":x"))) q.Bind("x", value);
    q.Exec();
}

void SetSendJobPaused(int jobId, bool paused) {
    ExecSendJobUpdate(paused ? QStringLiteral("UPDATE qvnt_send_jobs SET paused = 1 WHERE id = :id")
                             : QStringLiteral("UPDATE qvnt_send_jobs SET paused = 0 WHERE id = :id"),
                      jobId);
}

// Only raises the flag; the status stays as it is until SetSendJobStatus records the end. Both
// flags change in one UPDATE, so no reader sees the new stop request together with the old pause.
void RequestSendJobStop(int jobId) {
    ExecSendJobUpdate(QStringLiteral("UPDATE qvnt_send_jobs SET stop_requested = 1, paused = 0 WHERE id = :id"), jobId);
}

void SetSendJobActivity(int jobId, const QString &activity) {
    ExecSendJobUpdate(QStringLiteral("UPDATE qvnt_send_jobs SET activity = :x WHERE id = :id"), jobId, activity);
}

// The trimmed word only picks the branch. A final status overwrites the error even when none is
// passed, so "done" wipes an earlier message.
void SetSendJobStatus(int jobId, const QString &status, const QString &error) {
    const QString word = status.trimmed();
    TDbTurn turn;
    if (AsciiSameText(word, QLatin1String(kJobRunning))) {
        turn.Query("UPDATE qvnt_send_jobs SET status = :s, started_at = :t WHERE id = :id")
            .Bind("s", status)
            .Bind("t", NowStampText())
            .Bind("id", jobId)
            .Exec();
    } else if (AsciiSameText(word, QLatin1String(kJobQueued))) {
        // Start time, error and activity from an earlier attempt stay in the row.
        turn.Query("UPDATE qvnt_send_jobs SET status = :s WHERE id = :id").Bind("s", status).Bind("id", jobId).Exec();
    } else {
        turn.Query("UPDATE qvnt_send_jobs SET status = :s, finished_at = :t, error = :e, activity = '' WHERE id = :id")
            .Bind("s", status)
            .Bind("t", NowStampText())
            .Bind("e", error)
            .Bind("id", jobId)
            .Exec();
    }
}

} // namespace qvnt
