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

private:
    TEmailQueue &FQueue;
};

} // namespace qvnt
