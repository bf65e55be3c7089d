#pragma once
#include <functional>
// What the Dashboard shows, worked out without a widget: the four tiles, the
// sending accounts of the last 24 hours, the "Needs attention" entries with
// where each leads, and the recent campaigns with their rates. The page reads
// a snapshot of the data (ReadDashboardSnapshot) and draws the view that
// BuildDashboard makes of it, so every text and rule is tested by tables.
#include "campaigns/ai/AiService.h"
#include "deliverability/DomainAuth.h"
#include "store/ReportQueries.h"

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>

namespace qvnt {

// Where an attention entry leads when it is double-clicked. There is no 4.
enum TAttentionCode : int {
    acNothing = 0,
    acAccount = 1,       // Settings, Sending accounts
    acSenderDetails = 2, // Settings, Sender details
    acBounceMailbox = 3, // Settings, Bounce mailbox
    acAICredits = 5,     // Settings, AI credits
    acCampaign = 6,      // the campaign on the Campaigns page
    acDomain = 7,        // the sending-domain check
    acUpdate = 8,        // Settings, Updates
};

struct TDashAccountIn {
    QString Name;
    bool Internal = false; // a provider of the system's own (tests): never shown
    bool Enabled = true;
    bool IsDefault = false;
    bool InRotation = false;
    int Sent = 0;  // sends since now - 1 day
    int Limit = 0; // today's daily limit; below 1: none
};

struct TDashCampaignIn {
    int CampaignID = 0;
    bool Known = false; // in the campaign list; a deleted campaign is not
    QString Name;
    bool Track = true;
    QDateTime LastSent; // local; null when none
    TCampaignCounts Counts;
};

struct TDashStopped {
    int CampaignID = 0;
    QString Name;
};

struct TDashboardSnapshot {
    QString AccountProblem; // SendingAccountProblem: empty when sending can go
    QString FromEmail;
    QString CompanyAddress;
    bool UnsubService = false;
    bool ServiceSet = false; // an unsubscribe and tracking service address is stored
    QString BounceHost;
    QString CheckDomain; // the From address's domain; empty without one
    bool HaveDomainReport = false; // a fresh cached report
    TDomainReport DomainReport;
    QList<TDashAccountIn> Accounts; // in send order
    int Suppressed = 0;
    TAiCredits Credits;
    bool OfferUpdate = false;
    QString UpdateVersion;
    QList<TDashCampaignIn> Recent;   // the 10 most recently active, newest first
    QList<TDashStopped> Stopped;     // campaigns that are Halted or in Error
};

struct TDashAttention {
    QString Text;
    int Code = acNothing;
    int CampaignID = 0;
    bool operator==(const TDashAttention &) const = default;
};

struct TDashAccountRow {
    QString Name, Sent, Limit, Status;
    bool operator==(const TDashAccountRow &) const = default;
};

struct TDashRecentRow {
    int CampaignID = 0;
    QString Name, LastSent, Sent, Opened, Clicked, Bounced, Unsubscribed;
    bool operator==(const TDashRecentRow &) const = default;
};

struct TDashboardView {
    QString TileDomain, TileAccounts, TileSuppressed, TileCredits; // may hold "\r\n"
    bool StartDomainCheck = false; // no fresh report: a background check is wanted
    bool AskCredits = false;       // the balance is unknown: ask for it
    QList<TDashAttention> Attention; // never empty: "Nothing needs attention." at least
    QList<TDashAccountRow> Accounts;
    QList<TDashRecentRow> Recent;
};

// "%d%%" of part * 100 / base, halves to the even neighbour; "-" when the
// base is 0 or less.
QString DashPercentText(qint64 part, qint64 base);
// part * 100 / base written "0.0#" (decimal, halves up) in the locale, with
// "%": 3 of 2000 is "0.15%", 1 of 800 is "0.13%".
QString DashRateText(qint64 part, qint64 base, const QLocale &locale);

TDashboardView BuildDashboard(const TDashboardSnapshot &data, const QLocale &locale);

// The snapshot of the database, the settings and the caches now. Reads only:
// the domain check and the credit balance are started by the page when the
// view asks for them.
// The recent campaigns' figures come from their send-log tallies, which read
// only what is new; a tally that has more than a few thousand rows left to
// read (the first look at a big campaign) leaves `complete` false and the
// figures short: the page then finishes the tallies on a worker
// (FinishRecentTallies) and reads again.
TDashboardSnapshot ReadDashboardSnapshot(const QDateTime &nowUtc, bool *complete = nullptr);
// Reads what the recent campaigns' tallies still lack; for a worker.
void FinishRecentTallies(const std::function<bool()> &stop);

} // namespace qvnt
