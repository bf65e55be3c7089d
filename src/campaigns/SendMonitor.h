#pragma once
// The live send monitor, without widgets: it follows one campaign job,
// reads the campaign's counters and the job row once a tick from a
// progress source, and turns them into the two lines of the delivery
// report panel (count, rate and time left; what the sender is doing) and
// the state of the Pause/Resume and Stop buttons. It acts only by writing
// the job's flags and the campaign's status through the same source; the
// sender does the rest. Time comes from the injected clock (steady
// milliseconds for the rate and the estimate's age, UTC for the finish
// line), so tests drive it with tables of ticks.
#include "store/SendJobs.h"

#include <QDateTime>
#include <QString>

namespace qvnt {

class IClock;

struct TCampaignProgressRow {
    int Sent = 0;
    int Fail = 0;
    int Total = 0;
    QString Status;
};

// Everything the monitor reads and writes. The database one is
// TDbSendProgress; tests script their own.
class ISendProgressSource {
public:
    virtual ~ISendProgressSource() = default;
    // False when the campaign no longer exists.
    virtual bool ReadProgress(int campaignId, TCampaignProgressRow &row) = 0;
    virtual bool ReadJob(int jobId, TSendJob &job) = 0;
    // The UTC time of the last message at the accounts' limits for
    // `remaining` messages; null when there is no such estimate.
    virtual QDateTime LimitFinish(int remaining) = 0;
    // "Main 120, Backup 30", or empty when fewer than two accounts sent.
    virtual QString SentThrough(int campaignId) = 0;
    virtual void SetJobPaused(int jobId, bool paused) = 0;
    virtual void RequestJobStop(int jobId) = 0;
    virtual void SetCampaignStatus(int campaignId, const QString &status) = 0;
    // The finish rule on a campaign still "Sending".
    virtual void FinishCampaignStatus(int campaignId) = 0;
};

// Over the stores of the shared database.
class TDbSendProgress final : public ISendProgressSource {
public:
    bool ReadProgress(int campaignId, TCampaignProgressRow &row) override;
    bool ReadJob(int jobId, TSendJob &job) override;
    QDateTime LimitFinish(int remaining) override;
    QString SentThrough(int campaignId) override;
    void SetJobPaused(int jobId, bool paused) override;
    void RequestJobStop(int jobId) override;
    void SetCampaignStatus(int campaignId, const QString &status) override;
    void FinishCampaignStatus(int campaignId) override;
};

// The window's source: the database as above, except for the two reads that
// grow with the send log and the accounts' history (the limit estimate and
// the per-account counts). Those answer what a worker read last, so a tick
// never waits for them on the window's thread; LimitFinish notes the count
// it was asked for, which the next worker read estimates.
class TCachedSendProgress final : public ISendProgressSource {
public:
    bool ReadProgress(int campaignId, TCampaignProgressRow &row) override { return FDb.ReadProgress(campaignId, row); }
    bool ReadJob(int jobId, TSendJob &job) override { return FDb.ReadJob(jobId, job); }
    QDateTime LimitFinish(int remaining) override {
        FEstimateWanted = remaining;
        return FLimitFinish;
    }
    QString SentThrough(int campaignId) override { return campaignId == FSentThroughCampaign ? FSentThrough : QString(); }
    void SetJobPaused(int jobId, bool paused) override { FDb.SetJobPaused(jobId, paused); }
    void RequestJobStop(int jobId) override { FDb.RequestJobStop(jobId); }
    void SetCampaignStatus(int campaignId, const QString &status) override { FDb.SetCampaignStatus(campaignId, status); }
    void FinishCampaignStatus(int campaignId) override { FDb.FinishCampaignStatus(campaignId); }

    // The count the monitor last wanted an estimate for; -1 when none.
    int EstimateWanted() const { return FEstimateWanted; }
    // A worker's estimate; true when it differs from the one held.
    bool SetLimitFinish(const QDateTime &finish) {
        FEstimateWanted = -1;
        const bool changed = finish != FLimitFinish;
        FLimitFinish = finish;
        return changed;
    }
    void SetSentThrough(int campaignId, const QString &text) {
        FSentThroughCampaign = campaignId;
        FSentThrough = text;
    }
    void Forget() {
        FEstimateWanted = -1;
        FLimitFinish = QDateTime();
        FSentThroughCampaign = 0;
        FSentThrough.clear();
    }

private:
    TDbSendProgress FDb;
    int FEstimateWanted = -1;
    QDateTime FLimitFinish;
    int FSentThroughCampaign = 0;
    QString FSentThrough;
};

struct TMonitorView {
    QString Live;          // "Sending: 40 of 100  -  12/min, about 5 min left"
    QString Activity;      // what the sender does, the limit line or "Sent through: ..."
    bool Watching = false; // a job is still followed
    bool Finished = false; // this tick ended the watch (reload the list)
    bool PauseEnabled = false;
    bool StopEnabled = false;
    bool PauseReadsResume = false;
};

class TSendMonitor {
public:
    TSendMonitor(ISendProgressSource &source, const IClock &clock);

    void Start(int campaignId, int jobId);
    void Reset(); // watch nothing, both lines empty
    int CampaignID() const { return FCampaignID; }
    int JobID() const { return FJobID; }
    bool Watching() const { return FCampaignID > 0; }

    // One second's reading.
    TMonitorView Tick();
    // Pause or Resume of the watched active job; false when there is none.
    bool TogglePause();
    // The stop the user confirmed; false when no job is watched.
    bool Stop();
    // The buttons as they stand now (also after a language change).
    void Buttons(TMonitorView &view);
    // The lines of a watch that ended, written again in the language now
    // chosen (a running watch's next tick writes them anyway).
    void Retranslate();
    const TMonitorView &View() const { return FView; }
    // The next tick asks for the limit estimate again (a newer one came).
    void RenewEstimate() { FEstimatedMs = -1; }

    // How often the limit estimate is made again.
    static constexpr qint64 kEstimateEveryMs = 30000;

private:
    void EndWatch();
    int DoneNow();

    ISendProgressSource &FSource;
    const IClock &FClock;
    int FCampaignID = 0;
    int FJobID = 0;
    qint64 FStartedMs = 0;
    int FBaseDone = 0;
    QDateTime FLimitFinish;
    qint64 FEstimatedMs = -1; // -1: never
    bool FStopping = false;
    TMonitorView FView;
    // How the last watch ended, to write its lines again.
    enum class TEnd { None, Finished, Failed } FEnd = TEnd::None;
    TCampaignProgressRow FEndRow;
    QString FEndError;
};

// The live line from the readings (widget-free, for the table tests).
// elapsedSec: whole seconds since the rate base; baseDone: done at that base.
QString MonitorLiveLine(const TCampaignProgressRow &row, const QString &activity, qint64 elapsedSec, int baseDone,
                        bool haveLimitFinish);
// The closing line once the send is over.
QString MonitorFinalLine(const TCampaignProgressRow &row);

} // namespace qvnt
