#pragma once
// A campaign's delivery figures kept current by reading only what its send
// log gained since the last read. The log is only ever appended to, so the
// rows up to the last id read never change: a live send's report and the
// campaigns grid pay for the new rows of each refresh, not for the whole
// log of a campaign that has 300,000 of them. The figures follow the rules
// of GetCampaignCounts and GetCampaignListStats exactly (a failure healed by
// a later "Sent" row to the same person is not counted as not sent).
//
// The rows are read in id order in chunks, each in its own database turn,
// so a first read of a big campaign never holds the database for long. A
// tally may be read on a worker while the window asks for its figures: its
// own lock keeps the two apart.
#include "store/ReportQueries.h"
#include "store/SendLog.h"

#include <QHash>
#include <QMap>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace qvnt {

class TCampaignLogTally {
public:
    explicit TCampaignLogTally(int campaignId);
    int CampaignID() const { return FCampaignID; }

    // Reads the rows written since the last call, `chunk` rows a turn.
    // `stop` (when given) is asked between chunks; a stopped read keeps what
    // it read and goes on from there next time. False when stopped.
    // Without `wait`, a tally another thread is reading returns false at
    // once: the window's thread never waits for a worker's long first read.
    bool ReadNew(const std::function<bool()> &stop = {}, int chunk = 5000, bool wait = true);

    // Sent, NotSent, Suppressed, Invalid, Bounced, Unsubscribed, Complained
    // and Reached; Opened and Clicked are the tracking events' (0 here).
    TCampaignCounts Counts() const;
    // FirstSent, LastSent, Reached, Bounced, Unsubscribed; not the opens.
    TCampaignListStats ListStats() const;
    // The latest rows, newest first (at most kNewest), as GetSendLog.
    TSendLogEntryList Newest() const;
    // As GetSentCountsByAccount: "Main 120, Backup 30", empty below two.
    QString SentThrough() const;
    qint64 LastRowID() const;

    static constexpr int kNewest = 500;

private:
    struct TPerson {
        bool Sent = false;
        int Failures = 0; // rows that count as not sent unless a "Sent" row comes
    };
    int FCampaignID;
    mutable std::mutex FLock;
    std::mutex FReadLock; // one reader at a time
    qint64 FLastID = 0;
    TCampaignCounts FCounts;
    QString FFirstSent, FLastSent; // stored texts, compared as stored
    QHash<quint64, TPerson> FPeople; // by a 64-bit hash of the lower-cased address
    std::deque<TSendLogEntry> FNewest;  // newest at the front
    QMap<qint64, int> FSentByAccount;
    QHash<qint64, QString> FAccountNames;
};

// The tally of a campaign of the database in use, shared by every reader in
// this process (the campaigns grid, the live report, the Dashboard), so the
// log is read once however many of them look.
std::shared_ptr<TCampaignLogTally> SharedCampaignTally(int campaignId);

// The opens and clicks of a campaign (people, by the tracking events).
void GetCampaignOpensClicks(int campaignId, int &opened, int &clicked);

} // namespace qvnt
