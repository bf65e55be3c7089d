#pragma once
// The send worker: the only place where mail leaves the system. It lives in
// the background sender alone (the data module makes it there).
//
// One background thread does all sending. Each campaign run keeps its own
// first-in first-out list and the runs are served in turn, one message each,
// so two campaigns sent at once share the accounts fairly; messages that are
// not part of a campaign (a test or a single message) are urgent and go
// before any campaign message. The sender's job loop steers runs by campaign
// (pause, resume, stop, reset) and reads back an activity text.
//
// Every public operation is safe from any thread and never waits for the
// worker.
#include "sending/MailTransport.h"
#include "store/Datamod.h"
#include "store/SenderSettings.h"

#include <functional>
#include <memory>

namespace qvnt {

struct TQueueShared; // state shared by the caller's thread and the worker

class TEmailQueue final : public ISendWorker {
public:
    // Starts the worker at once.
    explicit TEmailQueue(const TSenderSettings &sender);
    // Stops the worker: a message being prepared is abandoned without a
    // result, a send under way completes; messages still queued are
    // discarded without send-log rows. Waits at most 5 s.
    ~TEmailQueue();
    TEmailQueue(const TEmailQueue &) = delete;
    TEmailQueue &operator=(const TEmailQueue &) = delete;

    // A campaign message (CampaignID > 0) joins its run; any other message is
    // urgent. Throws EQvntError once the queue is shutting down.
    void SendEmail(TEmailMessage msg);
    // Applies from the next message built.
    void UpdateSettings(const TSenderSettings &sender) override;
    // Accounts or their limits changed: the worker reloads them before its
    // next message and tries every run again at once.
    void InvalidateAccounts() override;

    void PauseCampaign(int campaignId);
    void ResumeCampaign(int campaignId);
    // Records a stop request and removes the pause; the run ends at its next
    // message, every remaining message recorded as not sent.
    void StopCampaign(int campaignId);
    bool IsPaused(int campaignId) const;
    // Forgets the campaign's stop request, pause and activity text.
    void ResetCampaign(int campaignId);
    // The campaign's current activity text ("Waiting: ..." while it waits
    // for an account's limits), empty when none.
    QString CampaignActivity(int campaignId) const;
    // Urgent messages handed in and not yet finished.
    int UrgentPending() const;

    // Waits until the run has fewer than `window` messages handed in and not
    // finished; false when the queue shuts down or `cancelled` says so
    // (asked about every 100 ms).
    bool WaitForRoom(qint64 runId, int window, const std::function<bool()> &cancelled = {});
    int Waiting(qint64 runId) const;
    // Why the campaign's run stopped because the database took no more
    // writes (the rest of the list stays unrecorded for a resume); empty
    // when it did not. ResetCampaign clears it.
    QString StoreHalt(int campaignId) const;
    void HaltForStore(int campaignId, const QString &reason);
    // Sends the server accepted that are not on record yet.
    int Unwritten() const;

private:
    std::shared_ptr<TQueueShared> FShared;
};

// The data module of the sender makes its queue through this.
std::unique_ptr<TEmailQueue> CreateEmailQueue(const TSenderSettings &sender);
// Lets the data module make a TEmailQueue as its send worker; qvnt_sender
// calls it before it creates the module (qvnt never does, so it never sends).
void InstallEmailQueueFactory();
// The data module's send worker as the queue; nullptr without one.
TEmailQueue *EmailQueueOf(const Tdatamod &module);

} // namespace qvnt
