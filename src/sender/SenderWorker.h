/*
 * Lets the job loop steer the mail queue through the ISenderQueue interface. Calls pass straight
 * to the TEmailQueue given at construction, and no state is kept here.
 */
#pragma once
// The send worker the data module made, as the job loop steers it.
#include "sender/CampaignRun.h"
#include "sending/EmailQueue.h"

namespace qvnt {

class TSenderWorker final : public ISenderQueue {
public:
    explicit TSenderWorker(TEmailQueue &queue) : FQueue(queue) {}
    void SendEmail(TEmailMessage msg) override { FQueue.SendEmail(std::move(msg)); }
    void PauseCampaign(int id) override { FQueue.PauseCampaign(id); }
    void ResumeCampaign(int id) override { FQueue.ResumeCampaign(id); }
    void StopCampaign(int id) override { FQueue.StopCampaign(id); }
    void ResetCampaign(int id) override { FQueue.ResetCampaign(id); }
    QString CampaignActivity(int id) const override { return FQueue.CampaignActivity(id); }
    int UrgentPending() const override { return FQueue.UrgentPending(); }
    bool WaitForRoom(qint64 runId, int window, const std::function<bool()> &cancelled) override {
        return FQueue.WaitForRoom(runId, window, cancelled);
    }
    QString StoreHalt(int id) const override { return FQueue.StoreHalt(id); }
    void HaltForStore(int id, const QString &reason) override { FQueue.HaltForStore(id, reason); }
    int Unwritten() const override { return FQueue.Unwritten(); }
    // The one answer given here rather than by the queue.
    bool FeedsInWindows() const override { return true; }

private:
    // Not owned: the queue must outlive this object. In main it belongs to the data module, which
    // is declared before the worker and so destroyed after it.
    TEmailQueue &FQueue;
};

} // namespace qvnt
