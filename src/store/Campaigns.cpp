/*
 * Stores and loads campaigns together with their ordered references to lists and segments. Both
 * loaders select the same column list and share one row reader, and insert and update share one
 * binder, so a new field has to be added to each of these and to both write statements. Saving a
 * campaign writes its row and then its references inside one transaction. The last due run is
 * guarded in SQL, by comparing stamps as text, so that neither a save nor a marking moves it back.
 */
#include "store/Campaigns.h"

#include "platform/Ascii.h"
#include "store/DbTurn.h"
#include "store/Lang.h"
#include "store/Schema.h"
#include "store/SendJobs.h"

#include <QHash>

namespace qvnt {

namespace {

// ReadCampaignRow looks these up by name, so the order is free but a name it reads must be
// present.
const char *const kCampaignColumns =
    "id, campaign_nm, subject, preheader, template_file, start_date, end_date, active, scheduled, schedule_dow, "
    "schedule_kind, schedule_time, schedule_audience, schedule_last_due, track, status, sent_count, fail_count, "
    "total_count";

// A stored stamp that reads as one; anything else loses to a real time, so a
// damaged value can never hold the last due run back for good.
const char *const kStampGlob = "'[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]*'";

// Without `withProgress`, the status and the three counters in `c` keep the values they came with;
// GetCampaign relies on this.
void ReadCampaignRow(const TDbStatement &q, TCampaign &c, bool withProgress) {
    c.CampaignID = int(FieldIntDef(q, "id", 0));
    c.CampaignName = q.Text("campaign_nm");
    c.HTMLEmail.EmailSubject = q.Text("subject");
    c.HTMLEmail.EmailPreheader = q.Text("preheader");
    c.HTMLEmail.EmailFileName = q.Text("template_file");
    c.CampaignStartDate = ParseDbDate(q.Text("start_date"));
    c.CampaignEndDate = ParseDbDate(q.Text("end_date"));
    c.CampaignActive = FieldIntDef(q, "active", 0) != 0;
    c.CampaignSchedule = FieldIntDef(q, "scheduled", 0) != 0;
    c.CampaignSchedule_DOW = q.Text("schedule_dow");
    c.ScheduleKind = ParseScheduleKind(q.Text("schedule_kind"));
    c.ScheduleTime = ParseTimeOfDay(q.Text("schedule_time"));
    c.ScheduleAudience = ParseAudience(q.Text("schedule_audience"));
    c.ScheduleLastDue = ParseScheduleStamp(q.Text("schedule_last_due"));
    c.Track = FieldIntDef(q, "track", 0) != 0;
    if (withProgress) {
        c.CampaignStatus = q.Text("status");
        c.SentCount = int(FieldIntDef(q, "sent_count", 0));
        c.FailCount = int(FieldIntDef(q, "fail_count", 0));
        c.TotalCount = int(FieldIntDef(q, "total_count", 0));
    }
}

// The scheduled flag is derived from ScheduleKind, not from the CampaignSchedule member, so
// changing that member alone stores nothing. The id is not bound here; UpdateCampaign adds it.
void BindCampaign(TDbStatement &q, const TCampaign &c) {
    q.Bind("nm", c.CampaignName)
        .Bind("subj", c.HTMLEmail.EmailSubject)
        .Bind("pre", c.HTMLEmail.EmailPreheader)
        .Bind("file", c.HTMLEmail.EmailFileName)
        .Bind("sd", DbDateText(c.CampaignStartDate))
        .Bind("ed", DbDateText(c.CampaignEndDate))
        .Bind("act", c.CampaignActive)
        .Bind("sch", c.ScheduleKind != TScheduleKind::skOff)
        .Bind("dow", c.CampaignSchedule_DOW)
        .Bind("kind", ScheduleKindCode(c.ScheduleKind))
        .Bind("time", TimeOfDayText(c.ScheduleTime))
        .Bind("aud", AudienceCode(c.ScheduleAudience))
        .Bind("due", ScheduleStampText(c.ScheduleLastDue))
        .Bind("track", c.Track);
}

} // namespace

// Gathers what defines the schedule; the last due run is not part of it and stays in
// ScheduleLastDue.
TCampaignSchedule TCampaign::Schedule() const {
    TCampaignSchedule s;
    s.Kind = ScheduleKind;
    s.Days = CampaignSchedule_DOW;
    s.TimeOfDay = ScheduleTime;
    s.StartDate = CampaignStartDate;
    s.EndDate = CampaignEndDate;
    s.Audience = ScheduleAudience;
    return s;
}

int GetCampaigns(TCampaign_List &list) {
    TDbTurn turn;
    const size_t first = list.size();
    {
        auto q = turn.Query(QStringLiteral("SELECT %1 FROM qvnt_campaign ORDER BY campaign_nm")
                                .arg(QLatin1String(kCampaignColumns)));
        while (q.Next()) {
            TCampaign c;
            ReadCampaignRow(q, c, true);
            list.push_back(std::move(c));
        }
    }
    // The campaigns page reads each campaign's lists from this one load.
    QHash<int, size_t> byId;
    // Indexing starts at `first`, so campaigns the caller already had in the list gain no
    // references a second time. With 2 entries on entry and 3 rows read, positions 2 to 4 are
    // indexed and 3 is returned.
    for (size_t i = first; i < list.size(); ++i) byId.insert(list[i].CampaignID, i);
    if (!byId.isEmpty()) {
        auto q = turn.Query("SELECT campaign_id, listid FROM qvnt_campaign_list ORDER BY campaign_id, rowid");
        while (q.Next()) {
            auto it = byId.constFind(int(FieldIntDef(q, "campaign_id", 0)));
            // A reference whose campaign was not loaded is skipped.
            if (it != byId.constEnd()) list[it.value()].ContactListIDs.append(q.Text("listid"));
        }
    }
    return int(list.size() - first);
}

bool GetCampaign(int id, TCampaign &campaign) {
    TDbTurn turn;
    // All reading goes into a copy, so a missing row or a thrown error leaves the caller's object
    // as it was. Starting from `campaign` is what carries its status and counters through.
    TCampaign c = campaign;
    {
        auto q = turn.Query(QStringLiteral("SELECT %1 FROM qvnt_campaign WHERE id = :id").arg(QLatin1String(kCampaignColumns)));
        q.Bind("id", id);
        if (!q.Next()) return false;
        ReadCampaignRow(q, c, false);
    }
    // The copy still holds the caller's references, and the loop below appends.
    c.ContactListIDs.clear();
    auto q = turn.Query("SELECT listid FROM qvnt_campaign_list WHERE campaign_id = :id ORDER BY rowid");
    q.Bind("id", id);
    while (q.Next()) c.ContactListIDs.append(q.Text("listid"));
    campaign = std::move(c);
    return true;
}

// The references are deleted and inserted again in the order given, which the loaders get back by
// sorting on rowid. An empty list leaves the campaign with none. InsertCampaign and UpdateCampaign
// call this inside their own transaction, so it depends on turns and transactions nesting.
void SaveCampaignLists(int campaignId, const QStringList &listRefs) {
    TDbTurn turn;
    TDbTransaction tx;
    turn.Query("DELETE FROM qvnt_campaign_list WHERE campaign_id = :id").Bind("id", campaignId).Exec();
    if (!listRefs.isEmpty()) {
        auto q = turn.Query("INSERT INTO qvnt_campaign_list (campaign_id, listid) VALUES (:id, :l)");
        for (const QString &ref : listRefs) {
            // A statement that has run must be reset before SQLite accepts new bindings for it.
            q.Reset();
            q.Bind("id", campaignId).Bind("l", ref).Exec();
        }
    }
    tx.Commit();
}

int InsertCampaign(TCampaign &campaign) {
    TDbTurn turn;
    TDbTransaction tx;
    auto q = turn.Query("INSERT INTO qvnt_campaign (campaign_nm, subject, preheader, template_file, start_date, "
                        "end_date, active, scheduled, schedule_dow, schedule_kind, schedule_time, schedule_audience, "
                        "schedule_last_due, track) VALUES (:nm, :subj, :pre, :file, :sd, :ed, :act, :sch, :dow, "
                        ":kind, :time, :aud, :due, :track)");
    BindCampaign(q, campaign);
    q.Exec();
    // The id must be fetched before SaveCampaignLists runs, because its inserts into the other
    // table change last_insert_rowid().
    auto idq = turn.Query("SELECT last_insert_rowid() AS id");
    idq.Next();
    const int id = idq.Int("id");
    SaveCampaignLists(id, campaign.ContactListIDs);
    tx.Commit();
    // Set only after the commit, so a failed insert does not leave the object with an id that was
    // never stored.
    campaign.CampaignID = id;
    return id;
}

void UpdateCampaign(const TCampaign &campaign) {
    TDbTurn turn;
    TDbTransaction tx;
    // Stamps start with the year and have fixed widths, so comparing them as text compares them in
    // time. A stored 10:00 survives a save carrying 09:00 of the same day, and also one carrying
    // an empty stamp. A stored value that is NULL, empty or not in stamp form gives way to :due.
    auto q = turn.Query(
        QStringLiteral("UPDATE qvnt_campaign SET campaign_nm = :nm, subject = :subj, preheader = :pre, "
                       "template_file = :file, start_date = :sd, end_date = :ed, active = :act, scheduled = :sch, "
                       "schedule_dow = :dow, schedule_kind = :kind, schedule_time = :time, schedule_audience = :aud, "
                       "schedule_last_due = CASE WHEN COALESCE(schedule_last_due, '') GLOB %1 AND schedule_last_due > :due "
                       "THEN schedule_last_due ELSE :due END, track = :track WHERE id = :id")
            .arg(QLatin1String(kStampGlob)));
    BindCampaign(q, campaign);
    q.Bind("id", campaign.CampaignID);
    q.Exec();
    SaveCampaignLists(campaign.CampaignID, campaign.ContactListIDs);
    tx.Commit();
}

void DeleteCampaign(int id) {
    TDbTurn turn;
    TDbTransaction tx;
    turn.Query("DELETE FROM qvnt_campaign_list WHERE campaign_id = :id").Bind("id", id).Exec();
    turn.Query("DELETE FROM qvnt_campaign WHERE id = :id").Bind("id", id).Exec();
    tx.Commit();
}

QString CampaignStatusText(const QString &status) {
    struct Word {
        const char *word, *key;
    };
    static const Word kWords[] = {
        {"Draft", "Campaigns.SDraft"},         {"Queued", "Campaigns.SQueued"},
        {"Sending", "Campaigns.SSending"},     {"Paused", "Campaigns.SPaused"},
        {"Stopped", "Campaigns.SStopped"},     {"Halted", "Campaigns.SHalted"},
        {"Completed", "Campaigns.SCompleted"}, {"Completed (with errors)", "Campaigns.SCompletedWithErrors"},
        {"Error", "Campaigns.SError"},         {"Sent", "Campaigns.SSent"},
        {"Failed", "Campaigns.SFailed"},       {"Suppressed", "Campaigns.SSuppressed"},
        {"Bounced", "Campaigns.SBounced"},     {"Unsubscribed", "Campaigns.SUnsubscribed"},
    };
    // The stored English word doubles as the fallback text for its translation key, so captions
    // stay in step with the words in this table.
    for (const Word &w : kWords)
        if (AsciiSameText(status, QLatin1String(w.word))) return Tr(w.key, w.word);
    return status;
}

void SetCampaignStatus(int campaignId, const QString &status) {
    TDbTurn turn;
    turn.Query("UPDATE qvnt_campaign SET status = :s WHERE id = :id").Bind("s", status).Bind("id", campaignId).Exec();
}

bool SetScheduleLastDue(int campaignId, const QDateTime &due) {
    const QString stamp = ScheduleStampText(due);
    // A time that gives no stamp is refused before the database is touched.
    if (stamp.isEmpty()) return false;
    TDbTurn turn;
    // An equal stamp counts as already handled: when two callers mark the same 09:00 run, the
    // first gets true and the second false. COALESCE matters here, since with a NULL stored value
    // the whole condition would otherwise be NULL and a campaign's first run could never be
    // marked.
    return turn
               .Query(QStringLiteral("UPDATE qvnt_campaign SET schedule_last_due = :d WHERE id = :id AND NOT "
                                     "(COALESCE(schedule_last_due, '') GLOB %1 AND schedule_last_due >= :d)")
                          .arg(QLatin1String(kStampGlob)))
               .Bind("d", stamp)
               .Bind("id", campaignId)
               .Exec() > 0;
}

} // namespace qvnt
