/*
 * Makes the texts and decisions of the Campaigns page from plain records, so they can be used
 * without any widget. CampaignCellText picks the text for a grid column and calls the time,
 * percentage and schedule helpers. ScheduleCellText gives the short form of a schedule and
 * ScheduleExplanation the long one with the next run. EstimateLimitFinish reads the accounts and
 * their recent sends from the store and works out when a send would end at their limits.
 */
#include "campaigns/CampaignRules.h"

#include "contacts/ListsModel.h"
#include "sending/AccountThrottle.h"
#include "sending/MailProvider.h"
#include "store/Lang.h"
#include "store/SendJobs.h"
#include "store/SendingAccounts.h"

#include <QLocale>
#include <QTimeZone>
#include <cmath>
#include <memory>
#include <vector>

namespace qvnt {

QString SentTimeText(const QDateTime &localTime, const QDateTime &nowLocal) {
    if (!localTime.isValid()) return {};
    // Dates follow the regional settings, as on every other page.
    const bool thisYear = localTime.date().year() == nowLocal.date().year();
    return QLocale().toString(localTime, thisYear ? QStringLiteral("d MMM, hh:mm") : QStringLiteral("d MMM yyyy, hh:mm"));
}

QString PercentText(int part, int whole) {
    // Also keeps the division below from dividing by zero.
    if (whole <= 0) return {};
    // Exact halves to even, in integers so 12.5 is not a float near 12.5.
    const long long num = (long long)part * 100;
    long long q = num / whole;
    const long long r = num % whole;
    // The remainder decides the rounding. 1 of 8 is 12 remainder 4, an exact half with 12 even, so
    // it stays 12%; 3 of 8 is 37 remainder 4, and the odd 37 goes up to 38%.
    if (r * 2 > whole || (r * 2 == whole && (q % 2) == 1)) ++q;
    return QString("%1%").arg(q);
}

QString CampaignStatusCaption(const QString &status) {
    return status.isEmpty() ? CampaignStatusText(kStatusDraft) : CampaignStatusText(status);
}

QString CampaignCellText(const TCampaign &c, const TCampaignListStats *s, int column, const QDateTime &nowLocal) {
    switch (column) {
    case ccName: return c.CampaignName;
    case ccSchedule: return ScheduleCellText(c);
    case ccProgress:
        // Without a total there is no "sent/total" to show, so the status stands alone.
        if (c.TotalCount <= 0) return CampaignStatusCaption(c.CampaignStatus);
        return QString("%1  %2/%3").arg(CampaignStatusCaption(c.CampaignStatus)).arg(c.SentCount).arg(c.TotalCount);
    default: break;
    }
    // The columns below need figures from the send log, so a campaign without them gets empty
    // cells.
    if (!s) return {};
    // Opens, clicks and unsubscribes are measured against those reached less the bounces: with 40
    // reached, 4 bounced and 9 opened, 9 of 36 gives 25%. At 0 PercentText returns an empty text.
    const int base = std::max(0, s->Reached - s->Bounced);
    switch (column) {
    case ccFirstSent: return SentTimeText(s->FirstSent.toLocalTime(), nowLocal);
    case ccLastSent: return SentTimeText(s->LastSent.toLocalTime(), nowLocal);
    case ccOpened:
        // Opens already recorded are still shown after tracking is switched off; "not tracked"
        // appears only when there are none.
        return (c.Track || s->Opened > 0) ? PercentText(s->Opened, base) : Tr("TfmMain.SNotTracked", "not tracked");
    case ccClicked: return (c.Track || s->Clicked > 0) ? PercentText(s->Clicked, base) : QString();
    // Bounces are a share of all reached, since the base above has them taken out.
    case ccBounced: return PercentText(s->Bounced, s->Reached);
    case ccUnsubscribed: return PercentText(s->Unsubscribed, base);
    default: return {};
    }
}

QString ScheduleCellText(const TCampaign &campaign) {
    const TCampaignSchedule sch = campaign.Schedule();
    if (sch.Kind == TScheduleKind::skOff) return Tr("TfmMain.SSchedOff", "Off");
    if (!sch.Problem().isEmpty()) return Tr("TfmMain.SSchedNeedsChoice", "Needs a choice");
    const QString time = TimeOfDayOnly(sch.TimeOfDay).toString("hh:mm");
    if (sch.Kind == TScheduleKind::skOnce)
        return Tr("TfmMain.SSchedOnce", "Once, %1")
            .arg(QLocale().toString(sch.StartDate, QStringLiteral("d MMM")) + QLatin1Char(' ') + time);
    QString text = Tr("TfmMain.SSchedRepeat", "%1 at %2").arg(DaysText(sch.Days), time);
    // The day text may begin with a small letter in some languages, and in this cell it opens the
    // line.
    if (!text.isEmpty()) text[0] = text[0].toUpper();
    return text;
}

QString ScheduleExplanation(const TCampaign &campaign, const QDateTime &nowLocal) {
    const TCampaignSchedule sch = campaign.Schedule();
    QString text = DescribeSchedule(sch) + ".";
    if (sch.Kind == TScheduleKind::skOff) return text;
    if (sch.Kind == TScheduleKind::skRepeat)
        text += " " + Tr("TfmMain.SSchedEachRun", "Each run goes to %1.").arg(AudienceText(sch.Audience));
    const QString problem = sch.Problem();
    // The reasons not to run come first and end the text, so a next send is named only for an
    // active campaign with a complete schedule.
    if (!problem.isEmpty()) return text + " " + Tr("TfmMain.SSchedNotRunning", "Not running: %1").arg(problem);
    if (!campaign.CampaignActive)
        return text + " " + Tr("TfmMain.SSchedInactive", "Not running: the campaign is not active.");
    QDateTime after = nowLocal;
    // The search starts at the later of now and the last due run. With now at 08:59 and a last due
    // run at 09:00 it starts at 09:00, so that a run already dealt with is not announced again.
    if (campaign.ScheduleLastDue.isValid() && campaign.ScheduleLastDue > after) after = campaign.ScheduleLastDue;
    const QDateTime next = NextScheduledRun(sch, after);
    if (next.isValid()) return text + " " + Tr("TfmMain.SSchedNext", "Next send: %1.").arg(DayDateTimeText(next));
    return text + " " + Tr("TfmMain.SSchedNoMore", "No more sends are due.");
}

QString CampaignDeleteBlock(int campaignId) {
    TSendJob job;
    if (campaignId > 0 && GetActiveCampaignJob(campaignId, job))
        return Tr("TfmMain.SCampDeleteBusy",
                  "This campaign is being sent. Stop the send in the delivery report first, then delete it.");
    return {};
}

QDateTime EstimateLimitFinish(int count, const QDateTime &nowUtc, QString *accountsText) {
    // Cleared first, so the early return below leaves no text from an earlier call.
    if (accountsText) accountsText->clear();
    const TSendingAccountList accounts = GetRotationAccounts();
    if (count <= 0 || accounts.isEmpty()) return {};
    QStringList parts;
    bool anyLimited = false;
    const QDate today = nowUtc.toLocalTime().date();
    for (const TSendingAccount &a : accounts) {
        parts << QStringLiteral("%1 (%2)").arg(QuotedName(a.AccountName), a.Limits.Describe(today));
        if (!a.Limits.IsUnlimited()) anyLimited = true;
    }
    if (accountsText) {
        const QString list = NameList(parts);
        *accountsText = accounts.size() > 1 ? Tr("TfmMain.SLimitAccounts", "its %1 accounts, %2").arg(accounts.size()).arg(list)
                                            : list;
    }
    // The account text is already filled at this point: accounts without limits give a text but no
    // finish time.
    if (!anyLimited) return {};
    const qint64 nowMs = nowUtc.toMSecsSinceEpoch();
    // The estimate takes plain pointers, and these owners keep the throttles alive until it is
    // done. Each throttle is allocated on its own, so its address stays put when the vector grows.
    std::vector<std::unique_ptr<TAccountThrottle>> owned;
    QList<const TAccountThrottle *> throttles;
    for (const TSendingAccount &a : accounts) {
        QList<qint64> sends;
        // The sends of the past day are loaded into the throttle, so messages already sent count
        // against the limits before the new ones do.
        for (const QDateTime &t : GetAccountSendTimes(a.AccountID, nowUtc.addDays(-1))) sends << t.toMSecsSinceEpoch();
        owned.push_back(std::make_unique<TAccountThrottle>(a.Limits, sends));
        throttles << owned.back().get();
    }
    const qint64 finish = EstimateFinishForAccounts(throttles, nowMs, count);
    // Both values are in milliseconds, so the threshold is 600,000, the 10 minutes below which no
    // estimate is given.
    if (finish - nowMs < 10 * 60 * 1000) return {};
    return QDateTime::fromMSecsSinceEpoch(finish, QTimeZone::utc());
}

QStringList RotationAccountNames() {
    QStringList names;
    for (const TSendingAccount &a : SendingAccounts()) names << a.AccountName;
    return names;
}

} // namespace qvnt
