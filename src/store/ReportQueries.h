#pragma once
// Campaign figures and the inputs of the reports, read from the send log,
// the tracking events and links and the campaign rows. Nothing here writes.
//
// Two rules run through every figure:
// - a failure (a status other than Sent, Suppressed, Invalid, Bounced,
//   Unsubscribed, Complained) is "healed" when the same campaign has a Sent
//   row for the same address (compared in lower case), before or after it;
//   a healed failure counts nowhere as a failure;
// - people are distinct lower-cased addresses; messages and events are rows.
//
// Every routine is one database turn; database errors throw.
#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringView>
#include <functional>
#include <limits>

namespace qvnt {

// ---- records the report builder and the CSV exports share ----------------------

// One send-log row.
struct TReportSend {
    int CampaignID = 0;
    QString Recipient; // as stored
    QString Status;    // the send-log status word
    QString Detail;    // the row's error text
    QDateTime At;      // local time as stored; rows whose time does not read are left out
    bool Healed = false;
};

// One tracked person of one campaign (at least one tracking event).
struct TReportEngagement {
    int CampaignID = 0;
    QString Address; // lower case
    bool Clicked = false;
};

struct TReportCampaignInfo {
    int CampaignID = 0;
    QString Name;
    QString Subject;
    bool Tracked = false;
};

enum class TRecipientResult { rrSent, rrNotSent, rrBounced, rrSuppressed, rrInvalid };

// One recipient of one campaign.
struct TRecipientReport {
    QString Address; // trimmed, spelt as in its first send-log row
    TRecipientResult Result = TRecipientResult::rrSuppressed;
    QString SentAt;       // send-log time text
    QString Reason;       // the bounce or failure answer
    QString Unsubscribed; // send-log time text, empty when none
    QString Complained;   // send-log time text, empty when none
    QString FirstOpen;    // tracking time text (UTC); a click counts as an open here
    int Opens = 0;
    QString FirstClick; // tracking time text (UTC)
    int Clicks = 0;
    QString Links; // clicked link addresses, separated by single blanks
};

// One list in a report.
struct TReportList {
    QString Name;
    int Contacts = 0;  // members now; 0 when the list cannot be read
    int AtStart = -1;  // recorded size at the period's start (else the first recorded); -1 when never recorded
    QDate StartDay;    // the day of that size; null when none
    int Unsubscribed = 0; // current members suppressed within the period for that reason
    int Complained = 0;
    int Bounced = 0;
};

// ---- campaign figures ----------------------------------------------------------

struct TCampaignCounts {
    int Sent = 0;
    int NotSent = 0;
    int Suppressed = 0;
    int Invalid = 0;
    int Bounced = 0;
    int Unsubscribed = 0;
    int Complained = 0;
    int Opened = 0;
    int Clicked = 0;
    int Reached = 0;

    int Attempted() const { return Sent + NotSent; }
    // (Sent - Bounced) * 100 / Attempted; 0 when nothing was attempted.
    double DeliveredPct() const { return Attempted() == 0 ? 0.0 : (Sent - Bounced) * 100.0 / Attempted(); }
};

// Per campaign, for the campaigns grid.
struct TCampaignListStats {
    QDateTime FirstSent; // null when none
    QDateTime LastSent;
    int Reached = 0;
    int Opened = 0;
    int Clicked = 0;
    int Bounced = 0;
    int Unsubscribed = 0;
};

struct TLinkClicks {
    int LinkNo = 0;
    QString URL;
    int People = 0;
    int Clicks = 0;
};

TCampaignCounts GetCampaignCounts(int campaignId);
// The latest sent_at text of the campaign's Sent rows; empty when none.
QString GetCampaignLastSent(int campaignId);
// Refills `stats` for every campaign id above 0 with send-log or tracking rows.
void GetCampaignListStats(QHash<int, TCampaignListStats> &stats);
// Sets Opened and Clicked in `stats` for every campaign with tracking rows.
void GetCampaignOpensClicksAll(QHash<int, TCampaignListStats> &stats);
// One element per recipient, in the order they first occur in the log.
QList<TRecipientReport> GetRecipientReport(int campaignId);
// Every send-log row, or those at or after `since` when it is not null.
QList<TReportSend> GetReportSends(const QDateTime &since);

// A stored local stamp as a number: seconds of its wall-clock time counted
// from the start of Julian day 0. Two of them compare as the stamps do, and
// reading one needs no time-zone lookup, which a local QDateTime makes for
// every value (the C library looks at the zone file each time).
using TStampSeconds = qint64;
inline constexpr TStampSeconds kNoStamp = std::numeric_limits<qint64>::min();
// The rules of ParseStampText; kNoStamp where it gives null.
TStampSeconds StampSeconds(QStringView text);
TStampSeconds StampSeconds(const QDate &date, const QTime &time = QTime(0, 0));
// The local date-time of the wall-clock time; null for kNoStamp.
QDateTime StampDateTime(TStampSeconds seconds);
// Its day alone, without the zone lookup of a local date-time.
QDate StampDate(TStampSeconds seconds);

// One send-log row as the streaming reader hands it out; the texts are only
// valid during the call.
struct TReportSendRow {
    int CampaignID = 0;
    QStringView Recipient;
    QStringView Status;
    QStringView Detail;
    TStampSeconds At = kNoStamp;
    bool Healed = false;
};
// The rows of GetReportSends, in the same order and with the same rows left
// out, handed to `visit` one by one while they are read (one turn): a report
// over a million rows holds none of them.
void ForEachReportSend(const QDateTime &since, const std::function<void(const TReportSendRow &row)> &visit);
// Per campaign and lower-cased address with tracking events; with a `since`,
// only campaigns that have a send-log row at or after it.
QList<TReportEngagement> GetReportEngagements(const QDateTime &since);
// The same for the campaigns named, one at a time, in the same order (the
// streamed report knows the campaigns from its own pass over the send log,
// which spares the database that question).
void ForEachReportEngagement(const QList<int> &campaignIds, const std::function<void(const TReportEngagement &e)> &visit);
QList<TReportCampaignInfo> GetReportCampaignInfos();
// One element per tracked link of the campaign, in link-number order.
QList<TLinkClicks> GetLinkClicks(int campaignId);

// Reads "yyyy-mm-dd" or "yyyy-mm-dd hh:nn:ss" by position (a time part that
// is not a number counts as 0) as local time; null when it is no valid
// date-time.
QDateTime ParseStampText(const QString &text);
// "yyyy-mm-dd hh:nn:ss".
QString StampText(const QDateTime &value);

} // namespace qvnt
