/*
 * Decides what becomes of each campaign's due runs: queued when just due, held for a question when
 * missed, otherwise left alone. The campaign's stored last due time ties it together: moving it
 * forward marks a run as handled, and whatever falls due after it is found by the next check.
 * CheckSchedules collects missed runs and has AskMissedRun posted; that asks about one, acts on
 * the answer and checks again. Each check also hands the earliest coming due time to the system
 * entry.
 */
#include "sender/Schedules.h"

#include "platform/Clock.h"
#include "store/Campaigns.h"
#include "sender/SenderTexts.h"
#include "store/Lang.h"
#include "store/Log.h"
#include "store/SendJobs.h"
#include "store/Settings.h"

namespace qvnt {

// Items that are not whole numbers are passed over: "3, x,7" allows campaigns 3 and 7. A filter of
// commas alone is not empty, yet allows none.
bool ScheduleCampaignAllowed(int campaignId, const QString &filter) {
    if (filter.trimmed().isEmpty()) return true;
    for (const QString &item : filter.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const int n = item.trimmed().toInt(&ok);
        if (ok && n == campaignId) return true;
    }
    return false;
}

QList<QDateTime> DueTimesBetween(const TCampaignSchedule &schedule, const QDateTime &from, const QDateTime &to) {
    QList<QDateTime> out;
    const QDateTime floor = to.addDays(-400);
    // An invalid or very old start is moved up to the floor, so due times from before it are not
    // counted as missed.
    QDateTime t = from.isValid() && from > floor ? from : floor;
    // Each round goes on from the time just found; the size limit ends the walk for a schedule
    // with very many due times.
    while (out.size() < 1000) {
        t = NextScheduledRun(schedule, t);
        if (!t.isValid() || t > to) break;
        out << t;
    }
    return out;
}

// Several due times come down to one run, the latest, with `count` telling how many there were.
// Daily at 09:00, last handled Monday, now Thursday 09:10: the times are Tuesday, Wednesday and
// Thursday, so count is 3, due is Thursday 09:00, and 600 seconds is within 900, giving 1. At
// 09:16 it is 960 seconds, giving 2.
int CheckMissedRun(const TCampaignSchedule &schedule, const QDateTime &lastDue, const QDateTime &now, QDateTime &due,
                   int &count) {
    due = {};
    count = 0;
    if (!schedule.IsActive()) return 0;
    const QList<QDateTime> times = DueTimesBetween(schedule, lastDue, now);
    if (times.isEmpty()) return 0;
    count = int(times.size());
    due = times.last();
    return due.secsTo(now) <= 15 * 60 ? 1 : 2;
}

TScheduleChecker::TScheduleChecker(TScheduleHooks hooks) : FHooks(std::move(hooks)) {}

QDateTime TScheduleChecker::Now() const { return FHooks.Now ? FHooks.Now() : ClockNowLocal(); }

void TScheduleChecker::CheckSchedules() {
    TQVNTSettings settings;
    settings.LoadSettings();
    TCampaign_List campaigns;
    GetCampaigns(campaigns);
    // Read once, so that all campaigns in this check are measured against the same moment.
    const QDateTime now = Now();
    QDateTime earliest;
    for (TCampaign &c : campaigns) {
        const TCampaignSchedule schedule = c.Schedule();
        if (!c.CampaignActive || c.ScheduleKind == TScheduleKind::skOff ||
            !ScheduleCampaignAllowed(c.CampaignID, settings.TestScheduleCampaigns) || !schedule.IsActive())
            continue;
        // Kept apart from `last`, because the search for the next run below needs to know what was
        // stored before this check.
        const QDateTime loaded = c.ScheduleLastDue;
        QDateTime last = loaded;
        if (!last.isValid()) {
            // First seen now: earlier due times are not caught up on.
            SetScheduleLastDue(c.CampaignID, now);
            last = now;
        }
        QDateTime due;
        int count = 0;
        switch (CheckMissedRun(schedule, last, now, due, count)) {
        case 1:
            QueueScheduledRun(c.CampaignID, due);
            break;
        case 2: {
            // Once a question went unanswered, this checker does not ask about that campaign
            // again, not even for a later missed run.
            if (FUnanswered.contains(c.CampaignID)) break;
            if (!FHooks.Ask) {
                // Nobody can be asked here; the run waits for a start with a
                // display rather than keeping this sender alive for ever.
                if (!FHeadlessLogged)
                    Log(QStringLiteral("Sender: a missed scheduled run waits for a start with a display."));
                FHeadlessLogged = true;
                break;
            }
            bool known = false;
            // One waiting entry per campaign. The entry being asked about stays in the list until
            // its answer is in, so a check made meanwhile does not add it twice.
            for (const TMissedRun &m : FMissed) known = known || m.CampaignID == c.CampaignID;
            if (!known) FMissed.append({c.CampaignID, due, count});
            break;
        }
        default:
            break;
        }
        // With the clock set back, the stored time can lie ahead of now. Last due 10:00 and now
        // 09:50: searching from now would find the handled 10:00 run again, so the search starts
        // at 10:00.
        const QDateTime after = loaded.isValid() && loaded > now ? loaded : now;
        const QDateTime next = NextScheduledRun(schedule, after);
        if (next.isValid() && (!earliest.isValid() || next < earliest)) earliest = next;
    }
    // Still null when no campaign has a coming run, which removes the system's entry.
    UpdateScheduleTask(earliest);
    // No post while a question is open: AskMissedRun posts the next one itself when it is through.
    if (!FMissed.isEmpty() && !FAsking && FHooks.PostAsk) FHooks.PostAsk();
}

void TScheduleChecker::QueueScheduledRun(int campaignId, const QDateTime &due) {
    TCampaign c;
    // The campaign is read again here, since an answer may come long after the check that found
    // the run.
    if (!GetCampaign(campaignId, c)) {
        SetScheduleLastDue(campaignId, due);
        return;
    }
    // A one-time schedule goes to its whole audience even when saNew is stored with it.
    const bool onlyNew = c.ScheduleKind == TScheduleKind::skRepeat && c.ScheduleAudience == TScheduleAudience::saNew;
    const QString dueText = ScheduleStampText(due);
    TSendJob active;
    if (GetActiveCampaignJob(campaignId, active)) {
        // The run is dropped, not put off: its due time is marked as handled, so the next check
        // does not find it again.
        SetScheduleLastDue(campaignId, due);
        Log(QStringLiteral("Sender: the run of campaign %1 due %2 was not sent: it is still sending an earlier one.")
                .arg(campaignId)
                .arg(dueText));
        if (FHooks.Balloon)
            FHooks.Balloon(Tr(kSStillSending)
                               .arg(c.CampaignName));
        return;
    }
    QString oneLine, domain;
    if (FHooks.WouldBeRejected && FHooks.WouldBeRejected(oneLine, domain)) {
        // A job is made even though nothing will be sent, so the refusal stands on record as a
        // failed job; the same call marks the due time.
        const int job = EnqueueScheduledRun(campaignId, due, onlyNew);
        if (job <= 0) return; // handled already
        SetSendJobStatus(job, QString::fromLatin1(kJobFailed),
                         QStringLiteral("Not sent: receivers would reject it. %1").arg(oneLine));
        Log(QStringLiteral("Sender: the run of campaign %1 due %2 was not sent: receivers would reject it. %3")
                .arg(campaignId)
                .arg(dueText, oneLine));
        if (FHooks.Balloon)
            FHooks.Balloon(Tr(kSWouldReject)
                               .arg(c.CampaignName, domain));
        return;
    }
    // The due time is marked and the job queued in one transaction, so a
    // failure leaves the run due for the next check instead of losing it.
    if (EnqueueScheduledRun(campaignId, due, onlyNew) > 0)
        Log(QStringLiteral("Sender: scheduled run of campaign %1 due %2 queued%3.")
                .arg(campaignId)
                .arg(dueText, onlyNew ? QStringLiteral(", for people it has not reached yet") : QString()));
}

bool TScheduleChecker::AskMissedRun() {
    if (FAsking || FMissed.isEmpty() || !FHooks.Ask) return false;
    FAsking = true;
    // A copy, because the entry is removed from the list before its fields are last used.
    const TMissedRun m = FMissed.first();
    TCampaign c;
    // The answer is about this due time only; a later one handled meanwhile
    // wins (the last due never moves back).
    if (!GetCampaign(m.CampaignID, c) || !c.CampaignActive || c.ScheduleKind == TScheduleKind::skOff ||
        (c.ScheduleLastDue.isValid() && c.ScheduleLastDue >= m.Due)) {
        FMissed.removeFirst();
        FAsking = false;
        return true;
    }
    QString text = Tr(kSMissedText)
                       .arg(c.CampaignName, DayDateTimeText(m.Due));
    if (m.Count > 1)
        text += QLatin1Char(' ') + Tr(kSMissedCount).arg(m.Count);
    text += QStringLiteral("\n\n") + Tr(kSSendNow) + QLatin1Char(' ') +
            (c.ScheduleKind == TScheduleKind::skOnce
                 ? Tr(kSNotSentOnce)
                 : Tr(kSNotSentRepeat));
    const TAnswer answer = FHooks.Ask(Tr(kSMissedTitle), text);
    const QString dueText = ScheduleStampText(m.Due);
    FMissed.removeFirst();
    if (answer == TAnswer::aYes) {
        Log(QStringLiteral("Sender: missed run of campaign %1 due %2: sent on request.").arg(m.CampaignID).arg(dueText));
        // Queued whatever its age, as the 15-minute limit applies only in CheckMissedRun.
        QueueScheduledRun(m.CampaignID, m.Due);
    } else if (answer == TAnswer::aNo) {
        // This is the latest missed time, so a No covers the earlier ones counted with it too.
        SetScheduleLastDue(m.CampaignID, m.Due);
        Log(QStringLiteral("Sender: missed run of campaign %1 due %2: skipped.").arg(m.CampaignID).arg(dueText));
    } else {
        // Not answered is not No: the due time stays unhandled, and the next
        // start that can ask asks again.
        FUnanswered << m.CampaignID;
        Log(QStringLiteral("Sender: missed run of campaign %1 due %2: not answered; it waits for the next start.")
                .arg(m.CampaignID)
                .arg(dueText));
    }
    // Finds runs that fell due while the question was open. FAsking is still set, so this check
    // posts no question and the line below does it once.
    CheckSchedules();
    FAsking = false;
    if (!FMissed.isEmpty() && FHooks.PostAsk) FHooks.PostAsk();
    return true;
}

void TScheduleChecker::UpdateScheduleTask(const QDateTime &next) {
    if (!FHooks.Task) return;
    const QString key = FHooks.Task->Name() + QLatin1Char('|') + ScheduleStampText(next);
    // FTaskKey starts empty while a key holds at least the '|', so the first check calls Set even
    // without a coming run and clears an entry left from before.
    if (key == FTaskKey) return;
    QString error;
    if (FHooks.Task->Set(next, error)) {
        FTaskKey = key;
        FTaskError.clear();
        if (next.isValid()) Log(QStringLiteral("Sender: next scheduled send ") + ScheduleStampText(next) + QLatin1Char('.'));
    } else if (error != FTaskError) {
        // The key is not stored on failure, so each check tries again, but the same error is
        // logged only once in a row.
        FTaskError = error;
        Log(QStringLiteral("Sender: could not set the scheduled-send timer: ") + error);
    }
}

} // namespace qvnt
