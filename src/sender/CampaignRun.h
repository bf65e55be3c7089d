#pragma once
// One campaign job (or test job) turned into messages for the send worker:
// the message is prepared once, the recipients are walked twice (count, then
// queue), people the run must not reach again are skipped, a send-log row is
// written for everyone left out for a reason the user should see, and the
// campaign's counters and status are set.
#include "platform/QvntError.h"
#include "sending/MailTransport.h"
#include "store/Campaigns.h"

#include <QString>
#include <QStringList>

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

// HMAC-SHA256 keyed with the secret over a fixed label, as 64 hex digits.
QString TrackLinkKey(const QString &secret);
// Makes the run's tracking details, creating and storing the unsubscribe
// secret when there is none. False (with the reason, also logged) when the
// run must go out untracked: a stored secret that cannot be read is never
// replaced, since the old one is what the service knows this install by.
bool EnsureTrackSetup(TTrackSetup &setup, QString &error);


struct TRunOptions {
    QString TestAddress; // non-empty: one urgent test message to this address
    QString StartTime;   // a resumed job's start stamp
    bool OnlyNew = false;
    bool PauseFirst = false; // the job row is paused: the worker holds the run from its first message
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

// Throws EQvntError with the user's text on any failure; ERunCutShort when
// the sending walk failed after queueing some. On return campaign.TotalCount
// holds the messages queued (a test run leaves it).
void SendCampaign(ISenderQueue &queue, TCampaign &campaign, const TRunOptions &options);

} // namespace qvnt
