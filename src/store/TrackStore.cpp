/*
 * Ties the tokens in sent links to an address and campaign, and files the returned events under
 * them. An event finds its campaign only through its token row, so SaveUnsubToken has to come
 * before StoreTrackEvents, and events that arrive after PurgeUnsubTokens deleted the row count as
 * unknown. Event times are stored in UTC, but the age of a token is judged in local time. Changes
 * of several rows run in one transaction inside the database turn.
 */
#include "store/TrackStore.h"

#include "platform/Ascii.h"
#include "platform/Clock.h"
#include "store/DbTurn.h"
#include "store/SendJobs.h"
#include "store/TimeUtil.h"

#include <QDateTime>
#include <QHash>
#include <QTimeZone>

namespace qvnt {

namespace {

// What one token lookup gave, kept for the length of a batch. A miss is kept too, with Known
// false, so an unknown token is looked up once however many rows carry it.
struct TTokenInfo {
    bool Known = false;
    QString Address;
    int CampaignID = 0;
};

} // namespace

QString NormalizeTrackTime(const QString &at) {
    const QString t = at.trimmed();
    if (t.isEmpty()) return t;
    // Nine to twelve digits are read as seconds since 1970: "1700000000" becomes "2023-11-14
    // 22:13:20". A longer run of digits, such as a count of milliseconds, is returned as it came.
    bool allDigits = t.size() >= 9 && t.size() <= 12;
    for (QChar c : t)
        if (c.unicode() < '0' || c.unicode() > '9') allDigits = false;
    QDateTime dt;
    if (allDigits) {
        dt = QDateTime::fromSecsSinceEpoch(t.toLongLong(), QTimeZone::utc());
    } else if (t.size() >= 19 && t.at(4) == QLatin1Char('-') && t.at(7) == QLatin1Char('-')) {
        // The ISO parser gets a "T" between date and time. "2024-03-05 10:00:00+02:00" is read
        // with its offset and ends as "2024-03-05 08:00:00".
        QString iso = t;
        if (iso.at(10) == QLatin1Char(' ')) iso[10] = QLatin1Char('T');
        dt = QDateTime::fromString(iso, Qt::ISODateWithMs);
        if (!dt.isValid()) dt = QDateTime::fromString(iso, Qt::ISODate);
        // Without an offset the service's clock is taken as UTC.
        if (dt.isValid() && dt.timeSpec() == Qt::LocalTime) dt = QDateTime(dt.date(), dt.time(), QTimeZone::utc());
    }
    // Text that does not read as a time is kept, so the event is still stored.
    if (!dt.isValid()) return t;
    return dt.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

void SaveUnsubToken(const QString &token, const QString &address, int campaignId) {
    TDbTurn turn;
    turn.Cached("INSERT OR REPLACE INTO qvnt_unsub_tokens (token, address, campaign_id, created_at) "
               "VALUES (:t, :a, :c, :d)")
        .Bind("t", token)
        .Bind("a", address)
        .Bind("c", campaignId)
        .Bind("d", NowStampText())
        .Exec();
}

bool FindUnsubToken(const QString &token, QString &address, int &campaignId) {
    // Cleared before the lookup, so a miss cannot leave the values of an earlier call behind.
    address.clear();
    campaignId = 0;
    TDbTurn turn;
    auto q = turn.Query("SELECT address, campaign_id FROM qvnt_unsub_tokens WHERE token = :t");
    q.Bind("t", token);
    if (!q.Next()) return false;
    address = q.Text("address");
    campaignId = int(FieldIntDef(q, "campaign_id", 0));
    return true;
}

int PurgeUnsubTokens(int days) {
    // Comparing as text works because the stamp has a fixed width and runs from year down to
    // second, so text order is time order. The limit must have the same form and the same local
    // time as created_at.
    const QString before = LocalStampText(ClockNowLocal().addDays(-days));
    TDbTurn turn;
    return turn.Query("DELETE FROM qvnt_unsub_tokens WHERE created_at < :t").Bind("t", before).Exec();
}

int StoreTrackEvents(const QList<TTrackRow> &rows, int &unknown) {
    unknown = 0;
    if (rows.isEmpty()) return 0;
    TDbTurn turn;
    QHash<QString, TTokenInfo> tokens;
    {
        // One statement serves all tokens, and is reset before each new bind. The block ends its
        // life before the transaction opens.
        auto q = turn.Query("SELECT address, campaign_id FROM qvnt_unsub_tokens WHERE token = :t");
        for (const TTrackRow &row : rows) {
            if (tokens.contains(row.Token)) continue;
            TTokenInfo info;
            q.Reset();
            q.Bind("t", row.Token);
            if (q.Next()) {
                info.Known = true;
                info.Address = q.Text("address");
                info.CampaignID = int(FieldIntDef(q, "campaign_id", 0));
            }
            tokens.insert(row.Token, info);
        }
    }
    TDbTransaction tx;
    int written = 0;
    // A row with the service's event id goes in at most once (a unique index
    // over campaign and event id), so a batch fetched twice (a crash before the
    // position was saved, or both programs collecting from the same position)
    // does not count its opens and clicks twice, while two real clicks in one
    // second stay two.
    auto ins = turn.Query("INSERT OR IGNORE INTO qvnt_track_events (campaign_id, address, kind, link_no, at, event_id) "
                          "VALUES (:c, :a, :k, :n, :at, :e)");
    for (const TTrackRow &row : rows) {
        // The first loop entered every token of the batch, so this lookup always finds an entry
        // and adds none.
        const TTokenInfo &info = tokens[row.Token];
        if (!info.Known) {
            ++unknown;
            continue;
        }
        // A known token without a campaign is neither written nor counted as unknown, so the two
        // results need not add up to the number of rows.
        if (info.CampaignID == 0) continue;
        // Whatever is not "click", in any letter case, is stored as an open.
        const QString kind = AsciiSameText(row.Kind.trimmed(), QStringLiteral("click")) ? QStringLiteral("click")
                                                                                       : QStringLiteral("open");
        ins.Reset();
        ins.Bind("c", info.CampaignID).Bind("a", info.Address).Bind("k", kind).Bind("n", row.LinkNo);
        ins.Bind("at", NormalizeTrackTime(row.At));
        // SQLite's unique indexes treat nulls as different from one another, so the once-only rule
        // holds just for rows with an id above 0.
        if (row.Id > 0)
            ins.Bind("e", row.Id);
        else
            ins.BindNull("e");
        // An ignored duplicate changes no row and adds 0.
        written += ins.Exec();
    }
    tx.Commit();
    return written;
}

void SaveTrackLinks(int campaignId, const QStringList &urls) {
    if (campaignId <= 0) return;
    TDbTurn turn;
    TDbTransaction tx;
    // Deleting and inserting share one transaction, so the old numbers and the new are not mixed.
    // An empty list just clears the campaign's links.
    turn.Query("DELETE FROM qvnt_track_links WHERE campaign_id = :c").Bind("c", campaignId).Exec();
    auto q = turn.Query("INSERT INTO qvnt_track_links (campaign_id, link_no, url) VALUES (:c, :n, :u)");
    for (qsizetype i = 0; i < urls.size(); ++i) {
        q.Reset();
        q.Bind("c", campaignId).Bind("n", int(i + 1)).Bind("u", urls.at(i));
        q.Exec();
    }
    tx.Commit();
}

} // namespace qvnt
