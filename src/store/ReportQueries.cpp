/*
 * Runs SELECTs on the SQLite store and folds the rows into campaign counts, one verdict per
 * recipient, and rows for reports. The counts and the send stream share kHealedSql, so both judge
 * a failure alike. Stamps travel as text, become plain seconds in StampSeconds, and turn back into
 * dates in StampDate and StampDateTime. ForEachReportSend hands out views into buffers that the
 * next row overwrites, and GetReportSends builds its list by copying from that stream. A query
 * function holds its TDbTurn until it returns, so helpers called from it open theirs inside it.
 */
#include "store/ReportQueries.h"

#include "store/CampaignTally.h"

#include "platform/Ascii.h"
#include "store/Address.h"
#include "store/DbTurn.h"
#include "store/TimeUtil.h"

#include <QSet>
#include <QStringDecoder>
#include <QVarLengthArray>
#include <sqlite3.h>

namespace qvnt {

namespace {

// A failure row is healed when the same campaign has a Sent row for the same
// address; the send-log index on (campaign_id, lower(recipient), status)
// serves the sub-query.
constexpr const char *kHealedSql =
    "(lower(s.status) NOT IN ('sent', 'suppressed', 'invalid', 'bounced', 'unsubscribed', 'complained') "
    "AND EXISTS (SELECT 1 FROM qvnt_send_log t WHERE t.campaign_id = s.campaign_id "
    "AND lower(t.recipient) = lower(s.recipient) AND lower(t.status) = 'sent'))";

bool Is(const QString &status, const char *word) { return AsciiSameText(status, QLatin1String(word)); }

} // namespace

QDateTime ParseStampText(const QString &text) {
    if (text.size() < 10 || text[4] != u'-' || text[7] != u'-') return QDateTime();
    // A part that is no number becomes 0. In the date that gives month or day 0 and so a null
    // result, while in the time it is a valid 0: "2024-03-05 xx:20:30" reads as 00:20:30.
    const auto part = [&text](int pos, int len) {
        bool ok = false;
        const int v = text.mid(pos, len).toInt(&ok, 10);
        return ok ? v : 0;
    };
    const QDate date(part(0, 4), part(5, 2), part(8, 2));
    QTime time(0, 0);
    // Text of 10 to 18 characters keeps midnight, because a time is read just when all its
    // positions exist.
    if (text.size() >= 19) time = QTime(part(11, 2), part(14, 2), part(17, 2));
    if (!date.isValid() || !time.isValid()) return QDateTime();
    return QDateTime(date, time);
}

QString StampText(const QDateTime &value) { return LocalStampText(value); }

TStampSeconds StampSeconds(const QDate &date, const QTime &time) {
    if (!date.isValid() || !time.isValid()) return kNoStamp;
    // Whole seconds, with milliseconds dropped. 1970-01-01 is Julian day 2440588, so 01:00:00 on
    // it gives 2440588 * 86400 + 3600 = 210866806800.
    return date.toJulianDay() * 86400 + time.msecsSinceStartOfDay() / 1000;
}

TStampSeconds StampSeconds(QStringView text) {
    // The stored form, plain digits where ParseStampText reads numbers, is
    // read here; anything else goes through ParseStampText itself.
    const auto digits = [&text](int pos, int len, int &value) {
        // Stricter than toInt, which also takes signs and surrounding blanks. Such text fails here
        // and is left to the slow path, so both paths agree on it.
        value = 0;
        for (int i = pos; i < pos + len; ++i) {
            const char16_t c = text[i].unicode();
            if (c < u'0' || c > u'9') return false;
            value = value * 10 + (c - u'0');
        }
        return true;
    };
    int y, mo, d, h = 0, mi = 0, se = 0;
    // The length test comes first, so the fixed positions exist before they are read. Text shorter
    // than 19 characters skips the time and leaves h, mi and se at 0.
    if (text.size() >= 10 && text[4] == u'-' && text[7] == u'-' && digits(0, 4, y) && digits(5, 2, mo) &&
        digits(8, 2, d) &&
        (text.size() < 19 || (digits(11, 2, h) && digits(14, 2, mi) && digits(17, 2, se))))
        return StampSeconds(QDate(y, mo, d), QTime(h, mi, se));
    const QDateTime slow = ParseStampText(text.toString());
    return slow.isValid() ? StampSeconds(slow.date(), slow.time()) : kNoStamp;
}

QDate StampDate(TStampSeconds seconds) {
    if (seconds == kNoStamp) return QDate();
    // Division in C++ rounds towards zero, so negative values are rounded down by hand: -1 gives
    // -((1 + 86399) / 86400) = -1, the day before day 0, and -86401 gives -2.
    return QDate::fromJulianDay(seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400));
}

QDateTime StampDateTime(TStampSeconds seconds) {
    if (seconds == kNoStamp) return QDateTime();
    const QDate day = StampDate(seconds);
    // Since StampDate rounds down, the rest lies in 0 to 86399 even for negative stamps, and times
    // 1000 it still fits an int.
    return QDateTime(day, QTime::fromMSecsSinceStartOfDay(int(seconds - day.toJulianDay() * 86400) * 1000));
}

TCampaignCounts GetCampaignCounts(int campaignId) {
    TCampaignCounts c;
    TDbTurn turn;
    {
        // Healed failures are filtered out before grouping, so they do not reach NotSent below.
        auto q = turn.Query(QStringLiteral("SELECT s.status, COUNT(1) FROM qvnt_send_log s WHERE s.campaign_id = :c "
                                           "AND NOT %1 GROUP BY s.status")
                                .arg(QLatin1String(kHealedSql)));
        q.Bind("c", campaignId);
        while (q.Next()) {
            const QString status = q.Text(0);
            const int n = q.Int(1);
            // Adds instead of assigning, because the grouping is by the stored spelling and "Sent"
            // and "sent" may arrive as two groups. A status not named here counts as NotSent.
            if (Is(status, "Sent")) c.Sent += n;
            else if (Is(status, "Suppressed")) c.Suppressed += n;
            else if (Is(status, "Invalid")) c.Invalid += n;
            else if (Is(status, "Bounced")) c.Bounced += n;
            else if (Is(status, "Unsubscribed")) c.Unsubscribed += n;
            else if (Is(status, "Complained")) c.Complained += n;
            else c.NotSent += n;
        }
    }
    {
        // Counts people where Sent counts rows: an address sent to twice adds 2 to Sent and 1 to
        // Reached.
        auto q = turn.Query("SELECT COUNT(DISTINCT lower(recipient)) FROM qvnt_send_log "
                            "WHERE campaign_id = :c AND lower(status) = 'sent'");
        q.Bind("c", campaignId);
        if (q.Next()) c.Reached = q.Int(0);
    }
    GetCampaignOpensClicks(campaignId, c.Opened, c.Clicked);
    return c;
}

QString GetCampaignLastSent(int campaignId) {
    TDbTurn turn;
    // MAX compares text, which matches time order because the stamp runs from year to second in
    // fixed widths. Without a GROUP BY the query yields one row even when nothing matches, with
    // NULL in it.
    auto q = turn.Query("SELECT MAX(sent_at) FROM qvnt_send_log WHERE campaign_id = :c AND lower(status) = 'sent'");
    q.Bind("c", campaignId);
    return q.Next() ? q.Text(0) : QString();
}

void GetCampaignListStats(QHash<int, TCampaignListStats> &stats) {
    stats.clear();
    TDbTurn turn;
    {
        auto q = turn.Query("SELECT campaign_id, MIN(sent_at), MAX(sent_at), COUNT(DISTINCT lower(recipient)) "
                            "FROM qvnt_send_log WHERE lower(status) = 'sent' AND campaign_id > 0 GROUP BY campaign_id");
        while (q.Next()) {
            // operator[] creates a missing entry, here and in the later passes, so a campaign with
            // just bounces or tracking rows still appears, with null dates and zero Reached.
            TCampaignListStats &s = stats[q.Int(0)];
            s.FirstSent = ParseStampText(q.Text(1));
            s.LastSent = ParseStampText(q.Text(2));
            s.Reached = q.Int(3);
        }
    }
    {
        // A comparison is 1 or 0 in SQLite, so each SUM counts rows, not people.
        auto q = turn.Query("SELECT campaign_id, SUM(lower(status) = 'bounced'), SUM(lower(status) = 'unsubscribed') FROM qvnt_send_log "
                            "WHERE campaign_id > 0 AND lower(status) IN ('bounced', 'unsubscribed') GROUP BY campaign_id");
        while (q.Next()) {
            TCampaignListStats &s = stats[q.Int(0)];
            s.Bounced = q.Int(1);
            s.Unsubscribed = q.Int(2);
        }
    }
    // Opens a second TDbTurn while this one is held, so turns must be able to nest. It must run
    // after the clear above, as it adds to the same hash.
    GetCampaignOpensClicksAll(stats);
}

void GetCampaignOpensClicksAll(QHash<int, TCampaignListStats> &stats) {
    TDbTurn turn;
    // The CASE without ELSE gives NULL for other kinds, which COUNT skips. If a opens and clicks,
    // b opens and c just clicks, the first count is 3 and the second 2: a click also marks its
    // address as opened.
    auto q = turn.Query("SELECT campaign_id, COUNT(DISTINCT lower(address)), "
                        "COUNT(DISTINCT CASE WHEN lower(kind) = 'click' THEN lower(address) END) "
                        "FROM qvnt_track_events WHERE campaign_id > 0 GROUP BY campaign_id");
    while (q.Next()) {
        TCampaignListStats &s = stats[q.Int(0)];
        s.Opened = q.Int(1);
        s.Clicked = q.Int(2);
    }
}

QList<TRecipientReport> GetRecipientReport(int campaignId) {
    struct TFlags {
        bool Sent = false, Bounced = false, Suppressed = false, Invalid = false, Failed = false;
    };
    QList<TRecipientReport> result;
    std::vector<TFlags> flags;
    // Maps the trimmed, lower-cased address to an index valid in both result and flags. The two
    // lists must grow together, and an index stays good when an append moves the elements.
    QHash<QString, int> byKey;
    TDbTurn turn;
    {
        auto q = turn.Query("SELECT recipient, status, error_msg, sent_at FROM qvnt_send_log WHERE campaign_id = :c ORDER BY id");
        q.Bind("c", campaignId);
        while (q.Next()) {
            const QString address = TrimBlanks(q.Text(0));
            const QString key = AsciiLower(address);
            auto it = byKey.constFind(key);
            if (it == byKey.constEnd()) {
                // The index is taken before the append, when size() is still the position the new
                // element will get.
                it = byKey.insert(key, int(result.size()));
                result.append(TRecipientReport{});
                result.last().Address = address;
                flags.emplace_back();
            }
            TRecipientReport &r = result[*it];
            TFlags &f = flags[size_t(*it)];
            const QString status = q.Text(1), error = q.Text(2), at = q.Text(3);
            if (Is(status, "Sent")) {
                // Rows come in id order, so this keeps the time of the first Sent row and ignores
                // resends.
                if (!f.Sent) r.SentAt = at;
                f.Sent = true;
            } else if (Is(status, "Bounced")) {
                f.Bounced = true;
                r.Reason = error;
            } else if (Is(status, "Unsubscribed")) {
                if (r.Unsubscribed.isEmpty()) r.Unsubscribed = at;
            } else if (Is(status, "Complained")) {
                if (r.Complained.isEmpty()) r.Complained = at;
            } else if (Is(status, "Suppressed")) {
                f.Suppressed = true;
            } else if (Is(status, "Invalid")) {
                f.Invalid = true;
                if (!f.Sent) r.Reason = error;
            } else {
                f.Failed = true;
                // A failure logged after a Sent or Bounced row leaves Reason alone, so the bounce
                // answer is not replaced by it.
                if (!f.Sent && !f.Bounced) r.Reason = error;
            }
        }
    }
    for (qsizetype i = 0; i < result.size(); ++i) {
        TRecipientReport &r = result[i];
        const TFlags &f = flags[size_t(i)];
        // The verdict follows rank, not log order: bounced, sent, not sent, invalid, then
        // suppressed. Rows Failed then Sent give rrSent, and the failure text stored earlier is
        // cleared. Rows Sent then Bounced give rrBounced with the bounce text.
        if (f.Bounced) {
            r.Result = TRecipientResult::rrBounced;
        } else if (f.Sent) {
            r.Result = TRecipientResult::rrSent;
            r.Reason.clear();
        } else if (f.Failed) {
            r.Result = TRecipientResult::rrNotSent;
        } else if (f.Invalid) {
            r.Result = TRecipientResult::rrInvalid;
        } else {
            // Also taken by an address whose rows are all Unsubscribed or Complained, as those set
            // no flag.
            r.Result = TRecipientResult::rrSuppressed;
        }
    }

    QHash<int, QString> links;
    {
        auto q = turn.Query("SELECT link_no, url FROM qvnt_track_links WHERE campaign_id = :c");
        q.Bind("c", campaignId);
        while (q.Next()) links.insert(q.Int(0), q.Text(1));
    }
    QSet<QPair<int, QString>> listed; // (recipient, URL) pairs already in Links
    // Ordered by time, so the first event met for a recipient is the earliest and FirstOpen and
    // FirstClick need setting once.
    auto q = turn.Query("SELECT address, kind, link_no, at FROM qvnt_track_events WHERE campaign_id = :c ORDER BY at, id");
    q.Bind("c", campaignId);
    while (q.Next()) {
        // The key must be built just as in the send-log loop, or events miss their recipient.
        // Events of addresses absent from the send log are skipped.
        const auto it = byKey.constFind(AsciiLower(TrimBlanks(q.Text(0))));
        if (it == byKey.constEnd()) continue;
        TRecipientReport &r = result[*it];
        const QString at = q.Text(3);
        if (Is(q.Text(1), "click")) {
            ++r.Clicks;
            if (r.FirstClick.isEmpty()) r.FirstClick = at;
            const auto link = links.constFind(q.Int(2));
            // Keyed by URL, so two link numbers with the same URL are listed once. A click on an
            // unknown link number still counts in Clicks but adds no address.
            if (link != links.constEnd() && !listed.contains({*it, *link})) {
                listed.insert({*it, *link});
                if (!r.Links.isEmpty()) r.Links += u' ';
                r.Links += *link;
            }
        } else {
            ++r.Opens;
        }
        if (r.FirstOpen.isEmpty()) r.FirstOpen = at;
    }
    return result;
}

namespace {

// A UTF-8 column decoded into a buffer kept between rows: no string is made
// per row.
class TColumnText {
public:
    // The returned view points into FBuffer and holds until the next Read on the same object.
    QStringView Read(const TDbStatement &q, int column) {
        const char *p = reinterpret_cast<const char *>(sqlite3_column_text(q.Handle(), column));
        // The byte count is asked for after the text, so it is the length of the UTF-8 form. A
        // NULL column gives an empty view.
        const int n = p ? sqlite3_column_bytes(q.Handle(), column) : 0;
        // UTF-8 needs at most one UTF-16 unit per byte: a 3-byte euro sign takes one, a 4-byte
        // emoji two. The buffer grows but does not shrink, so the end pointer marks the length.
        if (FBuffer.size() < n) FBuffer.resize(n);
        QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        QChar *end = decoder.appendToBuffer(FBuffer.data(), QByteArrayView(p, n));
        return QStringView(FBuffer.data(), end - FBuffer.data());
    }

private:
    QVarLengthArray<QChar, 256> FBuffer;
};

} // namespace

void ForEachReportSend(const QDateTime &since, const std::function<void(const TReportSendRow &row)> &visit) {
    TDbTurn turn;
    QString sql = QStringLiteral("SELECT s.campaign_id, s.recipient, s.status, s.error_msg, s.sent_at, %1 AS healed "
                                 "FROM qvnt_send_log s")
                      .arg(QLatin1String(kHealedSql));
    if (since.isValid()) sql += QStringLiteral(" WHERE s.sent_at >= :since");
    sql += QStringLiteral(" ORDER BY s.id");
    auto q = turn.Query(sql);
    if (since.isValid()) q.Bind("since", StampText(since));
    // One buffer per column, because the views in row are alive together and a shared buffer would
    // overwrite the earlier ones.
    TColumnText recipient, status, detail, at;
    TReportSendRow row;
    while (q.Next()) {
        // The time is decoded first, so a row without a readable stamp is dropped before its other
        // texts are decoded.
        row.At = StampSeconds(at.Read(q, 4));
        if (row.At == kNoStamp) continue;
        row.CampaignID = q.Int(0);
        row.Recipient = recipient.Read(q, 1);
        row.Status = status.Read(q, 2);
        row.Detail = detail.Read(q, 3);
        row.Healed = q.Int64(5) != 0;
        // Runs with the turn held and the statement open, so a slow visitor prolongs both.
        visit(row);
    }
}

QList<TReportSend> GetReportSends(const QDateTime &since) {
    QList<TReportSend> sends;
    ForEachReportSend(since, [&](const TReportSendRow &r) {
        // toString copies the texts, which the next row would otherwise overwrite.
        sends << TReportSend{r.CampaignID, r.Recipient.toString(), r.Status.toString(), r.Detail.toString(),
                             StampDateTime(r.At), r.Healed};
    });
    return sends;
}

namespace {

QList<TReportEngagement> ReadEngagements(TDbStatement &q) {
    QList<TReportEngagement> list;
    while (q.Next()) list << TReportEngagement{q.Int(0), q.Text(1), q.Int64(2) != 0};
    return list;
}

} // namespace

QList<TReportEngagement> GetReportEngagements(const QDateTime &since) {
    TDbTurn turn;
    QString sql = QStringLiteral("SELECT campaign_id, lower(address) AS a, MAX(lower(kind) = 'click') FROM qvnt_track_events");
    // Selects whole campaigns, not events: once a campaign has one send at or after since, its
    // earlier events count too.
    if (since.isValid())
        sql += QStringLiteral(" WHERE campaign_id IN (SELECT DISTINCT campaign_id FROM qvnt_send_log WHERE sent_at >= :since)");
    sql += QStringLiteral(" GROUP BY campaign_id, lower(address) ORDER BY campaign_id, a");
    auto q = turn.Query(sql);
    if (since.isValid()) q.Bind("since", StampText(since));
    return ReadEngagements(q);
}

void ForEachReportEngagement(const QList<int> &campaignIds, const std::function<void(const TReportEngagement &e)> &visit) {
    if (campaignIds.isEmpty()) return;
    QString ids = QStringLiteral("[");
    for (const int id : campaignIds) {
        // A length above 1 means an id already follows the bracket. Ids 3 and 7 become "[3,7]",
        // which json_each unpacks, so one bound parameter serves a list of any length.
        if (ids.size() > 1) ids += u',';
        ids += QString::number(id);
    }
    ids += u']';
    TDbTurn turn;
    auto q = turn.Query("SELECT campaign_id, lower(address) AS a, MAX(lower(kind) = 'click') FROM qvnt_track_events "
                        "WHERE campaign_id IN (SELECT value FROM json_each(:ids)) "
                        "GROUP BY campaign_id, lower(address) ORDER BY campaign_id, a");
    q.Bind("ids", ids);
    // Reused for each row, so a visitor that keeps an element must copy it.
    TReportEngagement e;
    while (q.Next()) {
        e.CampaignID = q.Int(0);
        e.Address = q.Text(1);
        e.Clicked = q.Int64(2) != 0;
        visit(e);
    }
}

QList<TReportCampaignInfo> GetReportCampaignInfos() {
    TDbTurn turn;
    auto q = turn.Query("SELECT id, campaign_nm, subject, track FROM qvnt_campaign ORDER BY id");
    QList<TReportCampaignInfo> infos;
    while (q.Next()) infos << TReportCampaignInfo{q.Int(0), q.Text(1), q.Text(2), q.Int64(3) != 0};
    return infos;
}

QList<TLinkClicks> GetLinkClicks(int campaignId) {
    TDbTurn turn;
    // The click test stands in the join condition, because in WHERE it would drop links without
    // clicks, which now show 0 and 0. If a clicks twice and b once, the link gets 2 people and 3
    // clicks.
    auto q = turn.Query("SELECT l.link_no, l.url, COUNT(DISTINCT lower(e.address)), COUNT(e.id) FROM qvnt_track_links l "
                        "LEFT JOIN qvnt_track_events e ON e.campaign_id = l.campaign_id AND e.link_no = l.link_no "
                        "AND lower(e.kind) = 'click' WHERE l.campaign_id = :c GROUP BY l.link_no, l.url ORDER BY l.link_no");
    q.Bind("c", campaignId);
    QList<TLinkClicks> list;
    while (q.Next()) list << TLinkClicks{q.Int(0), q.Text(1), q.Int(2), q.Int(3)};
    return list;
}

} // namespace qvnt
