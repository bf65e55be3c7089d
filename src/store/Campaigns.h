#pragma once
// Campaigns (tables qvnt_campaign and qvnt_campaign_list): one message file
// sent to the contacts of one or more lists or saved segments, with its
// schedule and, written by the send road, its status and counters.
//
// Every routine is one database turn; writes of several statements hold one
// transaction and roll back whole on failure. Database errors throw.
#include "store/Schedule.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTime>
#include <vector>

namespace qvnt {

// Campaign status words as stored.
inline constexpr const char *kStatusDraft = "Draft";
inline constexpr const char *kStatusQueued = "Queued";
inline constexpr const char *kStatusSending = "Sending";
inline constexpr const char *kStatusPaused = "Paused";
inline constexpr const char *kStatusStopped = "Stopped";
inline constexpr const char *kStatusHalted = "Halted";
inline constexpr const char *kStatusCompleted = "Completed";
inline constexpr const char *kStatusCompletedWithErrors = "Completed (with errors)";
inline constexpr const char *kStatusError = "Error";

struct THTMLEmail {
    QString EmailFileName; // full path of the message file
    QString EmailSubject;
    QString EmailPreheader;
    bool operator==(const THTMLEmail &) const = default;
};

struct TCampaign {
    int CampaignID = 0; // 0: not stored yet
    QString CampaignName;
    bool CampaignActive = false;
    float CampaignProgressPct = 0; // not read or written by the store
    QDate CampaignStartDate;       // null: none
    QDate CampaignEndDate;         // null: none
    THTMLEmail HTMLEmail;
    // List ids, or "S:" + a segment id, in stored order.
    QStringList ContactListIDs;
    bool CampaignSchedule = false; // the stored "scheduled" flag as read
    QString CampaignSchedule_DOW;  // day mask, Sunday first
    TScheduleKind ScheduleKind = TScheduleKind::skOff;
    QTime ScheduleTime;
    TScheduleAudience ScheduleAudience = TScheduleAudience::saUnset;
    QDateTime ScheduleLastDue; // the last scheduled run taken up; null: none
    QString CampaignStatus;
    bool Track = true;
    int SentCount = 0;
    int FailCount = 0;
    int TotalCount = 0;

    TCampaignSchedule Schedule() const;
};

using TCampaign_List = std::vector<TCampaign>;

// Appends every campaign, ordered by name, with status, counters and list
// references; returns the number appended (the list is not cleared).
int GetCampaigns(TCampaign_List &list);
// Reads one campaign with its list references; status and counters are left
// as they are. False, with the object untouched, when no row has that id.
bool GetCampaign(int id, TCampaign &campaign);
// Inserts the campaign and its list references; sets and returns CampaignID.
// Status and counters take their defaults.
int InsertCampaign(TCampaign &campaign);
// Writes the campaign's own fields and replaces its list references; status,
// counters and last_run belong to the send road and are not written. The
// last due run only moves forward, so a campaign saved from an older copy
// cannot make a handled run due again.
void UpdateCampaign(const TCampaign &campaign);
// Deletes the campaign and its list references; its send log, jobs, links,
// events and tokens stay.
void DeleteCampaign(int id);
// Replaces the campaign's list references (a reference held twice throws).
void SaveCampaignLists(int campaignId, const QStringList &listRefs);

// The translated caption of a campaign or send-log status word (any case);
// any other text unchanged.
QString CampaignStatusText(const QString &status);
// Stores the word as given.
void SetCampaignStatus(int campaignId, const QString &status);
// Marks a due run handled. Only moves forward: an older due time than the
// one stored changes nothing. Returns whether the row changed.
bool SetScheduleLastDue(int campaignId, const QDateTime &due);

} // namespace qvnt
