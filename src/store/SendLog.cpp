/*
 * Records the outcome of each send and answers questions about past ones. A send adds a log row
 * and raises a counter on its campaign in one transaction, so the quick totals and the detailed
 * log move together. Progress is read from the campaign's counters, while recipient lists, account
 * totals and recent activity come from the log. Log rows are ordered by id rather than by time,
 * because their stamps are local time and can run backwards.
 */
#include "store/SendLog.h"

#include "platform/Ascii.h"
#include "store/DbTurn.h"
#include "store/SendJobs.h"
#include "store/SendingAccounts.h"
#include "store/SuppressionStore.h"
#include "store/TrackStore.h"
#include "store/TimeUtil.h"

#include "platform/Clock.h"

#include <QTimeZone>

namespace qvnt {

namespace {

void InsertLogRow(TDbTurn &turn, int campaignId, const QString &recipient, const QString &status,
                  const QString &error, int accountId) {
    auto q = turn.Cached("INSERT INTO qvnt_send_log (campaign_id, recipient, status, error_msg, sent_at, account_id) "
                        "VALUES (:c, :r, :s, :e, :t, :a)");
    q.Bind("c", campaignId).Bind("r", recipient).Bind("s", status).Bind("e", error).Bind("t", NowStampText());
    // An id of 0 or less is stored as NULL, which the per-account totals leave out and
    // AccountLabel shows as an empty text.
    if (accountId > 0)
        q.Bind("a", accountId);
    else
        q.BindNull("a");
    q.Exec();
}

// The query must supply both svr_nm and account_id. An account without a joined name appears by
// number, such as "#7", so its rows can still be told apart.
QString AccountLabel(const TDbStatement &q) {
    const QString name = q.Text("svr_nm");
    if (!name.isEmpty()) return name;
    if (q.IsNull("account_id")) return QString();
    return QStringLiteral("#%1").arg(FieldIntDef(q, "account_id", 0));
}

} // namespace

namespace {

// Opens no transaction itself; the caller must hold one, or a failure between the two statements
// would leave a log row that no counter includes. COALESCE is needed because NULL + 1 stays NULL
// in SQL, so a campaign with an unset counter would never start counting.
void CountCampaignSend(TDbTurn &turn, int campaignId, const QString &recipient, bool sent, const QString &error,
                       int accountId) {
    InsertLogRow(turn, campaignId, recipient, QLatin1String(sent ? kLogSent : kLogFailed), error, accountId);
    // One UPDATE with "+ 1": writers in either program never lose a count.
    turn.Cached(sent ? "UPDATE qvnt_campaign SET sent_count = COALESCE(sent_count, 0) + 1 WHERE id = :id"
                     : "UPDATE qvnt_campaign SET fail_count = COALESCE(fail_count, 0) + 1 WHERE id = :id")
        .Bind("id", campaignId)
        .Exec();
}

} // namespace

void LogCampaignSend(int campaignId, const QString &recipient, bool sent, const QString &error, int accountId) {
    TDbTurn turn;
    TDbTransaction tx;
    CountCampaignSend(turn, campaignId, recipient, sent, error, accountId);
    tx.Commit();
}

// Stores everything one send attempt leaves behind in a single transaction. Each part depends on
// its own fields: a record without a campaign writes no log row or counter, but can still count
// against the account and save its token. The result is true only when the address was newly put
// on the suppression list, as reported by AddSuppression.
bool WriteSendRecord(const TSendRecord &r) {
    TDbTurn turn;
    TDbTransaction tx;
    // The detail is kept as the error of a refused message only; an accepted one is logged with no
    // error.
    if (r.CampaignID > 0)
        CountCampaignSend(turn, r.CampaignID, r.Recipient, r.Accepted, r.Accepted ? QString() : r.Detail, r.AccountID);
    // The routines below open nested turns: they join this transaction.
    if (r.AccountSendUtcMs > 0 && r.AccountID > 0)
        RecordAccountSend(r.AccountID, QDateTime::fromMSecsSinceEpoch(r.AccountSendUtcMs, QTimeZone::utc()));
    if (!r.Token.isEmpty()) SaveUnsubToken(r.Token, r.Recipient, r.CampaignID);
    bool suppressed = false;
    if (r.SuppressHardBounce && r.CampaignID > 0) {
        TSuppressEntry e;
        e.Address = r.Recipient;
        e.Reason = QString::fromLatin1(kReasonBounced);
        e.Detail = r.Detail;
        e.Source = QStringLiteral("send");
        suppressed = AddSuppression(e, r.CampaignID) > 0;
    }
    // An exception in any step above skips this, so a counter is not kept without the account's
    // send record or the token.
    tx.Commit();
    return suppressed;
}


// Writes the log row alone. A "sent" row added this way shows up in the recipient lists but does
// not raise sent_count.
void AddSendLogEntry(int campaignId, const QString &recipient, const QString &status, const QString &error,
                     int accountId) {
    TDbTurn turn;
    InsertLogRow(turn, campaignId, recipient, status, error, accountId);
}

// Replaces the counters outright, so increments committed after the caller did its counting are
// overwritten. The campaign's status stays as it was.
void SetCampaignCounts(int campaignId, int sent, int fail, int total) {
    TDbTurn turn;
    turn.Query("UPDATE qvnt_campaign SET sent_count = :s, fail_count = :f, total_count = :t, last_run = :lr "
               "WHERE id = :id")
        .Bind("s", sent)
        .Bind("f", fail)
        .Bind("t", total)
        .Bind("lr", IsoDateText(ClockNowLocalFields().date()))
        .Bind("id", campaignId)
        .Exec();
}

// Leaves the sent and failed counters alone, so it does not disturb a run that is raising them.
void SetCampaignTotalCount(int campaignId, int total) {
    TDbTurn turn;
    turn.Query("UPDATE qvnt_campaign SET total_count = :t WHERE id = :id").Bind("t", total).Bind("id", campaignId).Exec();
}

// The order of the cases matters: no failures gives "Completed" even if nothing was sent, only
// failures gives "Error", and 40 sent with 3 failed gives "Completed (with errors)". A campaign
// whose status is no longer "Sending" keeps it.
void FinishCampaignStatus(int campaignId) {
    TDbTurn turn;
    turn.Query("UPDATE qvnt_campaign SET status = CASE WHEN COALESCE(fail_count, 0) = 0 THEN 'Completed' "
               "WHEN COALESCE(sent_count, 0) = 0 THEN 'Error' ELSE 'Completed (with errors)' END "
               "WHERE id = :id AND status = 'Sending'")
        .Bind("id", campaignId)
        .Exec();
}

bool GetCampaignProgress(int campaignId, int &sent, int &fail, int &total, QString &status) {
    // Cleared before the query, so an unknown campaign returns false with zeros and an empty
    // status.
    sent = fail = total = 0;
    status.clear();
    TDbTurn turn;
    auto q = turn.Query("SELECT status, sent_count, fail_count, total_count FROM qvnt_campaign WHERE id = :id");
    q.Bind("id", campaignId);
    if (!q.Next()) return false;
    status = q.Text("status");
    sent = int(FieldIntDef(q, "sent_count", 0));
    fail = int(FieldIntDef(q, "fail_count", 0));
    total = int(FieldIntDef(q, "total_count", 0));
    return true;
}

QList<TCampaignProgress> GetAllCampaignProgress(bool &anyCampaignJob) {
    QList<TCampaignProgress> out;
    anyCampaignJob = false;
    TDbTurn turn;
    {
        // The inner block ends this statement before the next one is opened on the same turn.
        auto q = turn.Query("SELECT id, status, sent_count, fail_count, total_count FROM qvnt_campaign ORDER BY id");
        while (q.Next()) {
            TCampaignProgress p;
            p.CampaignID = int(FieldIntDef(q, "id", 0));
            p.Status = q.Text("status");
            p.Sent = int(FieldIntDef(q, "sent_count", 0));
            p.Fail = int(FieldIntDef(q, "fail_count", 0));
            p.Total = int(FieldIntDef(q, "total_count", 0));
            out.append(p);
        }
    }
    auto q = turn.Query("SELECT 1 FROM qvnt_send_jobs WHERE lower(kind) = 'campaign' AND lower(status) IN ('queued', 'running') "
                        "LIMIT 1");
    // Tells whether a campaign job is active anywhere, without saying which campaign it belongs
    // to.
    anyCampaignJob = q.Next();
    return out;
}

// Returns the length of the list, not the size of the log: a campaign with 2,000 rows gives its
// newest 500. The LEFT JOIN keeps rows whose account is unset or no longer there.
int GetSendLog(int campaignId, TSendLogEntryList &list) {
    list.clear();
    TDbTurn turn;
    auto q = turn.Query("SELECT l.sent_at, l.recipient, l.status, l.error_msg, l.account_id, e.svr_nm "
                        "FROM qvnt_send_log l LEFT JOIN qvnt_emlsvr e ON e.id = l.account_id "
                        "WHERE l.campaign_id = :c ORDER BY l.id DESC LIMIT 500");
    q.Bind("c", campaignId);
    while (q.Next()) {
        TSendLogEntry e;
        e.SentAt = q.Text("sent_at");
        e.Recipient = q.Text("recipient");
        e.Status = q.Text("status");
        e.ErrorMsg = q.Text("error_msg");
        e.Account = AccountLabel(q);
        list.append(e);
    }
    return int(list.size());
}

// Gives a text such as "Main 120, #7 30", largest count first. Grouping is by account id, so two
// accounts with the same name stay separate.
QString GetSentCountsByAccount(int campaignId) {
    TDbTurn turn;
    auto q = turn.Query("SELECT l.account_id, e.svr_nm, COUNT(*) AS n FROM qvnt_send_log l "
                        "LEFT JOIN qvnt_emlsvr e ON e.id = l.account_id "
                        "WHERE l.campaign_id = :c AND lower(l.status) = 'sent' AND l.account_id IS NOT NULL "
                        "GROUP BY l.account_id ORDER BY n DESC, l.account_id");
    q.Bind("c", campaignId);
    QStringList parts;
    while (q.Next()) parts.append(QStringLiteral("%1 %2").arg(AccountLabel(q)).arg(FieldIntDef(q, "n", 0)));
    // With a single account the split would say nothing beyond the campaign's own total, so the
    // text is empty.
    if (parts.size() < 2) return QString();
    return parts.join(QStringLiteral(", "));
}

// Addresses come back in lower case and once each, so the caller must lower-case its own before
// comparing. The order is not defined.
QStringList GetSentRecipients(int campaignId) {
    QStringList out;
    TDbTurn turn;
    auto q = turn.Query("SELECT DISTINCT lower(recipient) AS r FROM qvnt_send_log "
                        "WHERE campaign_id = :c AND lower(status) = 'sent'");
    q.Bind("c", campaignId);
    while (q.Next()) out.append(q.Text("r"));
    return out;
}

namespace {

// The rows are taken from the first one written at or after the stamp, in
// the order they were written, not by their stamps: an hour the clock
// repeats when daylight saving ends must not hide a row.
QStringList RecipientsLoggedSince(int campaignId, const QString &startedAt, bool sentOnly) {
    QStringList out;
    TDbTurn turn;
    // If row 10 was written at 02:55 and the clock then went back, row 11 may say 02:05; taking
    // ids from 10 upwards keeps both. The first row may have any status, even when only sent ones
    // are returned. With no row since the stamp, MIN gives NULL, the comparison is never true and
    // the list is empty.
    auto q = turn.Query(sentOnly ? "SELECT DISTINCT lower(recipient) AS r FROM qvnt_send_log "
                                   "WHERE campaign_id = :c AND lower(status) = 'sent' AND id >= "
                                   "(SELECT MIN(id) FROM qvnt_send_log WHERE campaign_id = :c2 AND sent_at >= :t)"
                                 : "SELECT DISTINCT lower(recipient) AS r FROM qvnt_send_log "
                                   "WHERE campaign_id = :c AND id >= "
                                   "(SELECT MIN(id) FROM qvnt_send_log WHERE campaign_id = :c2 AND sent_at >= :t)");
    q.Bind("c", campaignId).Bind("c2", campaignId).Bind("t", startedAt);
    while (q.Next()) out.append(q.Text("r"));
    return out;
}

} // namespace

QStringList GetSentRecipientsSince(int campaignId, const QString &startedAt) {
    return RecipientsLoggedSince(campaignId, startedAt, true);
}

// Despite the name, failed recipients are included: any log row counts here, whatever its status.
QStringList RecipientsSentSince(int campaignId, const QString &startedAt) {
    return RecipientsLoggedSince(campaignId, startedAt, false);
}

bool HasSendLogRow(int campaignId, const QString &address, const QString &status) {
    TDbTurn turn;
    auto q = turn.Query("SELECT 1 FROM qvnt_send_log WHERE campaign_id = :c AND lower(recipient) = :a AND status = :s COLLATE NOCASE LIMIT 1");
    // The address is trimmed and lower-cased to match lower(recipient); the status is compared
    // without regard to case but is not trimmed.
    q.Bind("c", campaignId).Bind("a", AsciiLower(address.trimmed())).Bind("s", status);
    return q.Next();
}

// Takes the newest matching row by id and passes over statuses other than sent and, if asked for,
// failed. It can return true with campaignId 0 when that row carries no campaign.
bool GetLastCampaignForRecipient(const QString &address, int &campaignId, bool includeFailed) {
    campaignId = 0;
    TDbTurn turn;
    auto q = turn.Query(includeFailed ? "SELECT campaign_id FROM qvnt_send_log WHERE lower(recipient) = :a "
                                        "AND lower(status) IN ('sent', 'failed') ORDER BY id DESC LIMIT 1"
                                      : "SELECT campaign_id FROM qvnt_send_log WHERE lower(recipient) = :a "
                                        "AND lower(status) = 'sent' ORDER BY id DESC LIMIT 1");
    q.Bind("a", AsciiLower(address.trimmed()));
    if (!q.Next()) return false;
    campaignId = int(FieldIntDef(q, "campaign_id", 0));
    return true;
}

QList<TCampaignActivity> GetRecentCampaignActivity(int count) {
    QList<TCampaignActivity> out;
    // SQLite reads a negative LIMIT as no limit, so without this test a negative count would
    // return every campaign that has a log.
    if (count <= 0) return out;
    TDbTurn turn;
    // Per campaign its newest row, found through the index: a GROUP BY over
    // the whole log took most of a second at a million rows.
    auto q = turn.Query("SELECT campaign_id, last_at FROM (SELECT c.id AS campaign_id, "
                        "(SELECT l.sent_at FROM qvnt_send_log l WHERE l.campaign_id = c.id ORDER BY l.id DESC LIMIT 1) "
                        "AS last_at FROM qvnt_campaign c WHERE c.id > 0) WHERE last_at IS NOT NULL "
                        "ORDER BY last_at DESC, campaign_id DESC LIMIT :n");
    q.Bind("n", count);
    while (q.Next()) {
        TCampaignActivity a;
        a.CampaignID = int(FieldIntDef(q, "campaign_id", 0));
        // The first 19 characters are exactly the date and time, so anything after the seconds is
        // ignored. A stamp that cannot be parsed gives an invalid time, but the campaign stays in
        // the list. The row may be a failed send as well.
        a.LastSent = QDateTime::fromString(q.Text("last_at").trimmed().left(19), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        out.append(a);
    }
    return out;
}

} // namespace qvnt
