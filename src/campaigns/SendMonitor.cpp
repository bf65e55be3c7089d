/*
 * Follows one running send by polling: each Tick reads the campaign's counters and the job row and
 * rebuilds the panel's view from them. Start sets the base for the rate and must come first, since
 * without a campaign id Tick just returns the view it holds. Pause and Stop write flags through
 * the source and then call Tick, so the view shows the change at once. When the counters are full
 * or the job is no longer active, the campaign's finish rule is applied and the closing numbers
 * are kept so the last line can be rewritten in another language.
 */
#include "campaigns/SendMonitor.h"

#include "campaigns/CampaignRules.h"
#include "platform/Clock.h"
#include "sending/OutboundMessage.h"
#include "store/Campaigns.h"
#include "store/Lang.h"
#include "store/SendLog.h"
#include "store/TimeUtil.h"

#include <cmath>

namespace qvnt {

bool TDbSendProgress::ReadProgress(int campaignId, TCampaignProgressRow &row) {
    return GetCampaignProgress(campaignId, row.Sent, row.Fail, row.Total, row.Status);
}
bool TDbSendProgress::ReadJob(int jobId, TSendJob &job) { return GetSendJob(jobId, job); }
QDateTime TDbSendProgress::LimitFinish(int remaining) {
    return EstimateLimitFinish(remaining, ClockNowUtc(), nullptr);
}
QString TDbSendProgress::SentThrough(int campaignId) { return GetSentCountsByAccount(campaignId); }
void TDbSendProgress::SetJobPaused(int jobId, bool paused) { SetSendJobPaused(jobId, paused); }
void TDbSendProgress::RequestJobStop(int jobId) { RequestSendJobStop(jobId); }
void TDbSendProgress::SetCampaignStatus(int campaignId, const QString &status) {
    // The qvnt:: prefix is needed: the method hides the store function of the same name, and
    // without it the call would be to itself, without end.
    qvnt::SetCampaignStatus(campaignId, status);
}
void TDbSendProgress::FinishCampaignStatus(int campaignId) { qvnt::FinishCampaignStatus(campaignId); }

// The order of the tests decides what is shown: paused and stopping come from the campaign's
// status and win over a waiting sender, which wins over the rate.
QString MonitorLiveLine(const TCampaignProgressRow &row, const QString &activity, qint64 elapsedSec, int baseDone,
                        bool haveLimitFinish) {
    const int done = row.Sent + row.Fail;
    if (row.Status.compare(kStatusPaused, Qt::CaseInsensitive) == 0)
        return Tr("TfmMain.SMonPausedAt", "Paused at %1 of %2").arg(done).arg(row.Total);
    if (row.Status.compare(kStatusStopped, Qt::CaseInsensitive) == 0)
        return Tr("TfmMain.SMonStoppingAt", "Stopping at %1 of %2...").arg(done).arg(row.Total);
    if (IsWaitingActivity(activity))
        return Tr("TfmMain.SMonWaitingAt", "Waiting at %1 of %2").arg(done).arg(row.Total);
    QString line = Tr("TfmMain.SMonSending", "Sending: %1 of %2").arg(done).arg(row.Total);
    // Needs at least one whole second and one new message since the base, which also rules out a
    // division by zero.
    if (elapsedSec > 0 && done > baseDone) {
        // With baseDone 40, done 70 and 120 seconds the rate is 30 * 60 / 120 = 15 a minute. For a
        // total of 100 the 30 left then take 2 minutes.
        const double rate = double(done - baseDone) * 60.0 / double(elapsedSec);
        line += Tr("TfmMain.SMonRate", "  -  %1/min").arg(rate, 0, 'f', 0);
        // Below one a minute no time left is given. It is also dropped when a limit finish is
        // known, because the accounts' limits, not the present pace, then decide the end.
        if (rate >= 1 && done < row.Total && !haveLimitFinish) {
            const int minutes = std::max(1, int(std::ceil(double(row.Total - done) / rate)));
            line += Tr("TfmMain.SMonMinutesLeft", ", about %1 min left").arg(minutes);
        }
    }
    return line;
}

QString MonitorFinalLine(const TCampaignProgressRow &row) {
    if (row.Status.compare(kStatusStopped, Qt::CaseInsensitive) == 0)
        return Tr("TfmMain.SMonStopped", "Send stopped: %1 sent, %2 not sent.").arg(row.Sent).arg(row.Fail);
    if (row.Status.compare(kStatusHalted, Qt::CaseInsensitive) == 0)
        return Tr("TfmMain.SMonHalted", "Send halted: %1 sent, %2 not sent. The report shows why.")
            .arg(row.Sent)
            .arg(row.Fail);
    return Tr("TfmMain.SMonFinished", "Send finished: %1 sent, %2 failed.").arg(row.Sent).arg(row.Fail);
}

TSendMonitor::TSendMonitor(ISendProgressSource &source, const IClock &clock) : FSource(source), FClock(clock) {}

// Counters that cannot be read count as nothing done.
int TSendMonitor::DoneNow() {
    TCampaignProgressRow row;
    return FSource.ReadProgress(FCampaignID, row) ? row.Sent + row.Fail : 0;
}

// The ids are set before DoneNow and Buttons, which read them. Messages already counted go into
// FBaseDone, so a run that starts at 40 does not show those 40 as its own speed. FEstimatedMs at
// -1 makes the first tick ask for an estimate.
void TSendMonitor::Start(int campaignId, int jobId) {
    FCampaignID = campaignId;
    FJobID = jobId;
    FStartedMs = FClock.SteadyMs();
    FBaseDone = DoneNow();
    FStopping = false;
    FLimitFinish = QDateTime();
    FEstimatedMs = -1;
    FView = TMonitorView();
    FEnd = TEnd::None;
    FView.Live = Tr("TfmMain.SMonStarting", "Sending...");
    FView.Watching = true;
    Buttons(FView);
}

void TSendMonitor::Reset() {
    EndWatch();
    FView = TMonitorView();
    // Without this a later Retranslate would bring the closing line of the old watch back into the
    // emptied panel.
    FEnd = TEnd::None;
}

// Rebuilds the text from the stored row or error, never from the shown string. Tick uses it for
// the closing lines too, so FEnd and its data must be set before the call.
void TSendMonitor::Retranslate() {
    if (FEnd == TEnd::Finished) {
        FView.Live = MonitorFinalLine(FEndRow);
    } else if (FEnd == TEnd::Failed) {
        FView.Live = Tr("TfmMain.SMonFailed", "Send failed");
        FView.Activity = Tr("TfmMain.SMonFailedWhy", "The sender could not send it: %1").arg(FEndError);
    }
}

// Leaves the two text lines as they are; each caller decides what replaces them.
void TSendMonitor::EndWatch() {
    FCampaignID = 0;
    FJobID = 0;
    FStopping = false;
    FView.Watching = false;
    FView.PauseEnabled = FView.StopEnabled = FView.PauseReadsResume = false;
}

void TSendMonitor::Buttons(TMonitorView &view) {
    view.PauseEnabled = view.StopEnabled = view.PauseReadsResume = false;
    // Once a stop is asked for both buttons stay off until the watch ends, even while the job is
    // still active.
    if (FCampaignID <= 0 || FJobID <= 0 || FStopping) return;
    TSendJob job;
    if (!FSource.ReadJob(FJobID, job) || !job.IsActive()) return;
    view.PauseEnabled = view.StopEnabled = true;
    // The label follows the job row and not a local flag, so a pause set elsewhere is shown as
    // well.
    view.PauseReadsResume = job.Paused;
}

bool TSendMonitor::TogglePause() {
    if (FCampaignID <= 0 || FJobID <= 0) return false;
    TSendJob job;
    if (!FSource.ReadJob(FJobID, job) || !job.IsActive()) return false;
    if (job.Paused) {
        FSource.SetJobPaused(FJobID, false);
        FSource.SetCampaignStatus(FCampaignID, kStatusSending);
        // The rate counts from the resume, not across the pause.
        FBaseDone = DoneNow();
        FStartedMs = FClock.SteadyMs();
    } else {
        FSource.SetJobPaused(FJobID, true);
        FSource.SetCampaignStatus(FCampaignID, kStatusPaused);
    }
    Tick();
    return true;
}

bool TSendMonitor::Stop() {
    if (FCampaignID <= 0 || FJobID <= 0) return false;
    // Set before Tick, which reads it through Buttons. The watch itself goes on, so the messages
    // still finishing are counted.
    FStopping = true;
    FSource.SetCampaignStatus(FCampaignID, kStatusStopped);
    FSource.RequestJobStop(FJobID);
    Tick();
    return true;
}

TMonitorView TSendMonitor::Tick() {
    // Finished is true for one tick only: the next call clears it here and, with no campaign id
    // left, returns.
    FView.Finished = false;
    if (FCampaignID <= 0) {
        FView.Watching = false;
        return FView;
    }
    TCampaignProgressRow row;
    // The campaign is gone: the lines are emptied and Finished stays false, as there is no result
    // to show.
    if (!FSource.ReadProgress(FCampaignID, row)) {
        EndWatch();
        FView.Live.clear();
        FView.Activity.clear();
        return FView;
    }
    const int done = row.Sent + row.Fail;
    const qint64 nowMs = FClock.SteadyMs();
    if (FEstimatedMs < 0 || nowMs - FEstimatedMs >= kEstimateEveryMs) {
        // The time is noted before the call, so an estimate that throws is tried again after 30
        // seconds and not on every tick.
        FEstimatedMs = nowMs;
        try {
            FLimitFinish = FSource.LimitFinish(std::max(0, row.Total - done));
        } catch (...) {
            FLimitFinish = QDateTime();
        }
    }

    QString activity;
    bool jobEnded = false;
    TSendJob job;
    // If the job row cannot be read, jobEnded stays false and the counters alone can end the
    // watch.
    if (FJobID > 0 && FSource.ReadJob(FJobID, job)) {
        activity = job.Activity;
        if (job.Status.compare(kJobFailed, Qt::CaseInsensitive) == 0) {
            EndWatch();
            // A campaign left "Sending" or "Paused" by a failed job would show
            // a send that is not happening.
            if (row.Status == kStatusPaused) FSource.SetCampaignStatus(FCampaignID, kStatusSending);
            FEnd = TEnd::Failed;
            FEndError = job.Error;
            Retranslate();
            FView.Finished = true;
            return FView;
        }
        jobEnded = !job.IsActive();
    }

    const bool haveLimit = FLimitFinish.isValid();
    // Integer division gives whole seconds, so 999 ms counts as 0 and no rate is shown yet.
    FView.Live = MonitorLiveLine(row, activity, (nowMs - FStartedMs) / 1000, FBaseDone, haveLimit);
    QString line;
    // What the sender reports comes first, then the limit line, and the per-account counts fill
    // the line when both are lacking.
    if (activity.isEmpty() && haveLimit && done < row.Total)
        line = Tr("TfmMain.SMonLimitLine", "At the sending accounts' limits the last message goes out about %1.")
                   .arg(LocalTimeText(FLimitFinish));
    else
        line = activity;
    if (line.isEmpty()) {
        const QString through = FSource.SentThrough(FCampaignID);
        if (!through.isEmpty()) line = Tr("TfmMain.SMonSentThrough", "Sent through: %1.").arg(through);
    }
    FView.Activity = line;

    // The test for a positive total keeps a campaign whose total is still 0 from counting as
    // finished at 0 of 0. jobEnded covers runs that end short of the total, such as a stopped one.
    if ((row.Total > 0 && done >= row.Total) || jobEnded) {
        // A run that ended while paused must not stay "Paused": it takes the
        // finish rule like a run that ended sending.
        if (row.Status == kStatusPaused) FSource.SetCampaignStatus(FCampaignID, kStatusSending);
        FSource.FinishCampaignStatus(FCampaignID);
        TCampaignProgressRow after;
        // Read again because the finish rule may have changed the status, which chooses the
        // closing wording. If that read fails, the earlier numbers are used.
        if (!FSource.ReadProgress(FCampaignID, after)) after = row;
        EndWatch();
        FView.Activity.clear();
        FEnd = TEnd::Finished;
        FEndRow = after;
        Retranslate();
        FView.Finished = true;
        return FView;
    }
    FView.Watching = true;
    Buttons(FView);
    return FView;
}

} // namespace qvnt
