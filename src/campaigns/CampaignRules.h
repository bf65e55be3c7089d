#pragma once
// The rules of the Campaigns page without widgets: the grid's cell texts,
// the schedule texts, which actions a selection allows, and the
// estimate of when a send ends at the sending accounts' limits.
#include "store/Campaigns.h"
#include "store/ReportQueries.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace qvnt {

enum TCampaignColumn {
    ccName,
    ccSchedule,
    ccProgress,
    ccFirstSent,
    ccLastSent,
    ccOpened,
    ccClicked,
    ccBounced,
    ccUnsubscribed,
    ccColumnCount
};

// The text of one grid cell; stats is null for a campaign that never sent.
// now decides whether a send time shows its year.
QString CampaignCellText(const TCampaign &campaign, const TCampaignListStats *stats, int column,
                         const QDateTime &nowLocal);
// Empty for a null time; "d MMM, hh:mm" within the year of now, else with the year.
QString SentTimeText(const QDateTime &localTime, const QDateTime &nowLocal);
// Empty when the whole is 0 or less; else the rounded percentage (halves to
// even) and a percent sign.
QString PercentText(int part, int whole);
// The status word as shown, "Draft" when none is stored.
QString CampaignStatusCaption(const QString &status);
// "Off", "Needs a choice", "Once, 3 Jan 09:00", "Mon-Fri at 09:00".
QString ScheduleCellText(const TCampaign &campaign);
// The long text of the schedule: what it does, whom it reaches, when next.
QString ScheduleExplanation(const TCampaign &campaign, const QDateTime &nowLocal);

// Whether a campaign can be deleted: not while a job of it is queued or running.
// Empty when it can; else why not.
QString CampaignDeleteBlock(int campaignId);

// The UTC time at which the last of `count` messages goes out at the limits
// of the rotation's accounts, or null when there is no estimate (nothing to
// send, no account, all unlimited, or less than 10 minutes away).
// accountsText, when given, names the accounts with their limits.
QDateTime EstimateLimitFinish(int count, const QDateTime &nowUtc, QString *accountsText);

// The names of the accounts a campaign send rotates over, default first.
QStringList RotationAccountNames();

} // namespace qvnt
