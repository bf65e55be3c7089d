#pragma once
// The send log (qvnt_send_log) and the campaign counters: one row per result
// of sending to one recipient, per recipient left out, and per return
// (bounce, complaint, unsubscribe); the campaign row keeps running counts of
// sent and failed messages, and the finish rule ends a run.
//
// Every routine is one database turn; database errors throw. Times are local
// "yyyy-mm-dd hh:nn:ss".
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

namespace qvnt {

// Send-log words as stored.
inline constexpr const char *kLogSent = "Sent";
inline constexpr const char *kLogFailed = "Failed";
inline constexpr const char *kLogSuppressed = "Suppressed";
inline constexpr const char *kLogInvalid = "Invalid";
inline constexpr const char *kLogBounced = "Bounced";
inline constexpr const char *kLogUnsubscribed = "Unsubscribed";
inline constexpr const char *kLogComplained = "Complained";

struct TCampaignProgress {
    int CampaignID = 0;
    int Sent = 0;
    int Fail = 0;
    int Total = 0;
    QString Status;
};

struct TCampaignActivity {
    int CampaignID = 0;
    QDateTime LastSent; // null when the stored time does not read
};

// One send-log row for display.
struct TSendLogEntry {
    QString SentAt;
    QString Recipient;
    QString Status;
    QString ErrorMsg;
    QString Account; // the account's name, "#" + id when it is gone, empty when none
};
using TSendLogEntryList = QList<TSendLogEntry>;

// The send worker's record of one campaign message: the "Sent" or "Failed"
// row and its counter, in one transaction. An account id of 0 or less is
// stored as NULL.
void LogCampaignSend(int campaignId, const QString &recipient, bool sent, const QString &error, int accountId);
// Everything one send of the worker records. Written in one transaction,
// so a message is either wholly on record or not at all, and committed
// before the next message goes out.
struct TSendRecord {
    int CampaignID = 0; // above 0: the "Sent" or "Failed" row and its counter
    QString Recipient;
    bool Accepted = false;
    QString Detail;              // why it was not sent; empty when accepted
    int AccountID = 0;           // 0 or less: none (stored as NULL)
    qint64 AccountSendUtcMs = 0; // above 0: an accepted send counted towards the account's limits
    QString Token;               // the unsubscribe token the message carries, when it has one
    bool SuppressHardBounce = false; // the server says the address does not exist
};
// True when the record added a suppression entry (the address was not on
// the list before).
bool WriteSendRecord(const TSendRecord &record);
// A return or skip row; the counters stay as they are.
void AddSendLogEntry(int campaignId, const QString &recipient, const QString &status, const QString &error,
                     int accountId);
// Sets the three counters at the start of a run; last_run = today.
void SetCampaignCounts(int campaignId, int sent, int fail, int total);
// The total alone, as a run learns how many it really queued.
void SetCampaignTotalCount(int campaignId, int total);
// The finish rule, applied only while the campaign is still "Sending":
// nothing failed -> "Completed"; nothing sent -> "Error"; else
// "Completed (with errors)". Safe from both programs and more than once.
void FinishCampaignStatus(int campaignId);

bool GetCampaignProgress(int campaignId, int &sent, int &fail, int &total, QString &status);
// Every campaign's progress; anyCampaignJob: a campaign job is queued or running.
QList<TCampaignProgress> GetAllCampaignProgress(bool &anyCampaignJob);
// The newest 500 rows of the campaign, newest first.
int GetSendLog(int campaignId, TSendLogEntryList &list);
// "Main 120, Backup 30": sends per account, most first; empty when fewer
// than two accounts sent.
QString GetSentCountsByAccount(int campaignId);
// The distinct lower-cased recipients of the campaign's "Sent" rows.
QStringList GetSentRecipients(int campaignId);
// The distinct lower-cased recipients the campaign sent to from the first
// row written at or after `startedAt` (a job's start stamp) onwards. The rows
// are taken in the order they were written, so an hour that the clock
// repeats when daylight saving ends cannot hide a send from a resumed run.
QStringList GetSentRecipientsSince(int campaignId, const QString &startedAt);
// The same over rows of every status (sent, failed, skipped, returned): the
// people a resumed run must not mail again.
QStringList RecipientsSentSince(int campaignId, const QString &startedAt);
// True when the campaign has a row of that status for the address (any case).
bool HasSendLogRow(int campaignId, const QString &address, const QString &status);
// The campaign of the newest "Sent" (or "Failed" too) row of the address.
bool GetLastCampaignForRecipient(const QString &address, int &campaignId, bool includeFailed);
// The campaigns with the latest send-log rows, newest first, at most `count`;
// only campaigns that still exist, each with the time of its newest row.
QList<TCampaignActivity> GetRecentCampaignActivity(int count);

} // namespace qvnt
