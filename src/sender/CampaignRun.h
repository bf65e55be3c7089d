#pragma once
// One campaign job (or test job) turned into messages for the send worker:
// the message is prepared once, the recipients are walked twice (count, then
// queue), people the run must not reach again are skipped, a send-log row is
// written for everyone left out for a reason the user should see, and the
// campaign's counters and status are set.
#include "tokens/ServiceTokens.h" // TrackLinkKey
#include "platform/QvntError.h"
#include "sending/MailTransport.h"
#include "store/Campaigns.h"
#include "store/Db.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace qvnt {

// What the sender needs of the send worker; the real one is TEmailQueue,
// tests record.
class ISenderQueue {
public:
    virtual ~ISenderQueue() = default;
    virtual void SendEmail(TEmailMessage msg) = 0;
    virtual void PauseCampaign(int campaignId) = 0;
    virtual void ResumeCampaign(int campaignId) = 0;
    virtual void StopCampaign(int campaignId) = 0;
    virtual void ResetCampaign(int campaignId) = 0;
    virtual QString CampaignActivity(int campaignId) const = 0;
    virtual int UrgentPending() const = 0;
    // The campaign run feeds a window of messages ahead of the worker: this
    // waits until the run has room (false: give up, the sender is closing
    // or the run was cancelled).
    virtual bool WaitForRoom(qint64 runId, int window, const std::function<bool()> &cancelled) {
        (void)runId, (void)window, (void)cancelled;
        return true;
    }
    // The run stopped because the database takes no more writes; empty when
    // it did not.
    virtual QString StoreHalt(int campaignId) const {
        (void)campaignId;
        return {};
    }
    virtual void HaltForStore(int campaignId, const QString &reason) { (void)campaignId, (void)reason; }
    // Sends the server accepted that are not on record yet.
    virtual int Unwritten() const { return 0; }
    // True when campaign runs hand their messages over in windows from a
    // feed of their own; false: the whole walk before SendCampaign returns.
    virtual bool FeedsInWindows() const { return false; }
};

// The tracking details a run hands to every message; all empty: untracked.
struct TTrackSetup {
    QString Base;
    QString Install;
    QString LinkKey;
};

// A process-wide run number, 1 for the first call.
qint64 NextRunID();

// Replaces the message's local picture references by "cid:IMAGE<n>" and
// returns the files in the list format of the worker. A reference is taken
// only when it names a picture file inside the message's folder (see
// ResolvePictureFile); any other stays as written and is logged, so a
// template cannot attach the user's other files to every copy. One file used
// several times keeps one number.
QString InlineLocalImages(QString &html, const QString &messageFile);

// Makes the run's tracking details, creating and storing the unsubscribe
// secret when there is none. False (with the reason, also logged) when the
// run must go out untracked: a stored secret that cannot be read is never
// replaced, since the old one is what the service knows this install by.
bool EnsureTrackSetup(TTrackSetup &setup, QString &error);


// Messages a campaign run keeps handed to the worker ahead of its sending:
// the sender's memory stays flat however long the list.
inline constexpr int kFeedWindow = 1000;

// The sending walk of one campaign run, on a thread of its own that keeps
// the worker at most a window of messages ahead. Destroying it cancels the
// walk and waits for the thread.
class TCampaignFeed {
public:
    TCampaignFeed() = default;
    ~TCampaignFeed();
    TCampaignFeed(const TCampaignFeed &) = delete;
    TCampaignFeed &operator=(const TCampaignFeed &) = delete;

    void Cancel() { FCancel = true; }
    bool Cancelled() const { return FCancel.load(); }
    bool Done() const { return FDone.load(); }
    int Queued() const { return FQueued.load(); }
    // Once done: empty when the walk went through (or was cancelled), else
    // the failure's text as the job shows it.
    QString Error() const;
    // The failure was the database refusing a write: the run is halted for
    // a resume, not failed.
    bool StoreFailure() const { return FStoreFailure.load(); }
    // The walk failed after queueing some, and those go out (ERunCutShort).
    bool CutShort() const { return FCutShort.load(); }

    // The feed's own thread reports through these.
    void NoteQueued(int queued) { FQueued = queued; }
    void Finish(const QString &error, bool storeFailure, bool cutShort = false);
    void Start(std::function<void()> body) { FThread = std::thread(std::move(body)); }

private:
    std::atomic<bool> FCancel{false};
    std::atomic<bool> FDone{false};
    std::atomic<bool> FStoreFailure{false};
    std::atomic<bool> FCutShort{false};
    std::atomic<int> FQueued{0};
    mutable std::mutex FLock;
    QString FError;
    std::thread FThread;
};

struct TRunOptions {
    QString TestAddress; // non-empty: one urgent test message to this address
    std::shared_ptr<TUrgentResult> TestResult; // the test message's answer, set by the worker
    QString StartTime;   // a resumed job's start stamp
    bool OnlyNew = false;
    bool PauseFirst = false; // the job row is paused: the worker holds the run from its first message
    // Set: a run with someone to send to hands its messages over from a
    // feed made here, and campaign.TotalCount holds the number planned.
    // Unset: the sending walk runs before SendCampaign returns.
    std::shared_ptr<TCampaignFeed> *Feed = nullptr;
    // Set: receives why a tracked campaign's run goes out untracked (empty
    // when it is tracked or not meant to be), for the job's activity text.
    QString *TrackNote = nullptr;
};

// The sending walk failed after it had handed messages to the worker. They
// stay there and go out; the campaign's total and campaign.TotalCount count
// them, so the run ends like any other once they are accounted for.
class ERunCutShort : public EQvntError {
public:
    ERunCutShort(const QString &message, int queued) : EQvntError(message), FQueued(queued) {}
    int Queued() const { return FQueued; }

private:
    int FQueued;
};

// The database failed (even after the write retries) before the run handed
// anything to the worker: nothing went out, and the start can be tried again.
class ERunNotStarted : public EDatabaseError {
public:
    using EDatabaseError::EDatabaseError;
};

// Throws EQvntError with the user's text on any failure; ERunNotStarted when
// the database failed before anything was queued; ERunCutShort when
// the sending walk failed after queueing some. On return campaign.TotalCount
// holds the messages queued (a test run leaves it).
void SendCampaign(ISenderQueue &queue, TCampaign &campaign, const TRunOptions &options);

} // namespace qvnt
