#include "store/ListHealth.h"

#include "platform/Ascii.h"
#include "platform/Clock.h"
#include "store/ContactLists.h"
#include "store/DbTurn.h"
#include "store/Schema.h"
#include "store/Suppression.h"
#include "store/TimeUtil.h"

#include <mutex>

namespace qvnt {

namespace {

// Row changes seen by this process, per list. The stamp of a list table
// cannot tell a deleted last row from the new row that takes over its id
// (the table has no AUTOINCREMENT), so deletions and additions made through
// these routines count here too.
struct TListGenerations {
    std::mutex Lock;
    QHash<QString, quint64> Counts;
};

TListGenerations &Generations() {
    static TListGenerations g;
    return g;
}

quint64 ListGeneration(const QString &listId) {
    TListGenerations &g = Generations();
    const std::lock_guard guard(g.Lock);
    return g.Counts.value(AsciiUpper(listId), 0);
}

// The key under which a list member and a suppression row are the same
// person: the suppression key (an internationalised domain in its ASCII
// form), or the plain match key when the text has no suppression key.
QString PersonKey(const QString &text) {
    const QString key = AddressKey(text);
    const QString s = NormalizeSuppressKey(key);
    return s.isEmpty() ? key : s;
}

bool HasColumn(const QStringList &columns, const QString &name) {
    for (const QString &c : columns)
        if (AsciiSameText(c, name)) return true;
    return false;
}

} // namespace

int TListHealth::Sendable() const { return SendableCount(*this); }

bool IsSendableStatus(TContactStatus status) {
    return status == TContactStatus::csOK || status == TContactStatus::csDisposable ||
           status == TContactStatus::csPossibleTypo;
}

int SendableCount(const TListHealth &health) {
    int n = 0;
    for (int i = 0; i < ContactStatusCount; ++i)
        if (IsSendableStatus(TContactStatus(i))) n += health.ByStatus[size_t(i)];
    return n;
}

void NoteListRowsChanged(const QString &listId) {
    TListGenerations &g = Generations();
    const std::lock_guard guard(g.Lock);
    ++g.Counts[AsciiUpper(listId)];
}

// ---- daily sizes and the report ------------------------------------------------

void RecordListCounts() {
    const QString day = IsoDateText(ClockNowLocal().date());
    TDbTurn turn;
    QStringList ids, names;
    GetListsWithTables(ids, names);
    TDbTransaction tx;
    auto insert = turn.Query("INSERT OR REPLACE INTO qvnt_list_counts (listid, day, total) VALUES (:l, :d, :n)");
    for (const QString &id : ids) {
        auto count = turn.Query(QStringLiteral("SELECT COUNT(1) AS c FROM ") + ListTableName(id));
        const int n = count.Next() ? count.Int(0) : 0;
        insert.Reset();
        insert.Bind("l", id).Bind("d", day).Bind("n", n).Exec();
    }
    tx.Commit();
}

QList<TReportList> GetReportLists(const QDateTime &from, const QDateTime &till) {
    TDbTurn turn;
    QHash<QString, QString> reasons;
    {
        QString sql = QStringLiteral("SELECT address, reason FROM qvnt_suppression WHERE added_at < :t AND address NOT LIKE '@%'");
        if (from.isValid()) sql += QStringLiteral(" AND added_at >= :f");
        sql += QStringLiteral(" ORDER BY id");
        auto q = turn.Query(sql);
        q.Bind("t", LocalStampText(till));
        if (from.isValid()) q.Bind("f", LocalStampText(from));
        while (q.Next()) {
            const QString reason = q.Text(1);
            if (reason != QLatin1String(kReasonUnsubscribed) && reason != QLatin1String(kReasonComplained) &&
                reason != QLatin1String(kReasonBounced))
                continue;
            const QString key = PersonKey(q.Text(0));
            if (!key.isEmpty()) reasons.insert(key, reason);
        }
    }

    QStringList ids, names;
    GetListsWithTables(ids, names);
    QList<TReportList> result;
    for (qsizetype i = 0; i < ids.size(); ++i) {
        TReportList r;
        r.Name = names[i];
        TContactList list;
        if (GetContactList(ids[i], list)) r.Contacts = list.TotalContacts;

        auto q = turn.Query(from.isValid()
                                ? "SELECT day, total FROM qvnt_list_counts WHERE listid = :l AND day <= :d ORDER BY day DESC LIMIT 1"
                                : "SELECT day, total FROM qvnt_list_counts WHERE listid = :l ORDER BY day LIMIT 1");
        q.Bind("l", ids[i]);
        if (from.isValid()) q.Bind("d", IsoDateText(from.date()));
        bool found = q.Next();
        if (!found && from.isValid()) {
            q = turn.Query("SELECT day, total FROM qvnt_list_counts WHERE listid = :l ORDER BY day LIMIT 1");
            q.Bind("l", ids[i]);
            found = q.Next();
        }
        if (found) {
            r.AtStart = q.Int(1);
            r.StartDay = ParseIsoDate(q.Text(0));
        }

        if (!reasons.isEmpty() && !list.EmailAddrCol.isEmpty() && HasColumn(list.ListColsSL, list.EmailAddrCol)) {
            QSet<QString> people;
            for (const QString &key : GetListAddressSet(ids[i], list.EmailAddrCol)) people.insert(PersonKey(key));
            for (const QString &key : people) {
                const auto it = reasons.constFind(key);
                if (it == reasons.constEnd()) continue;
                if (*it == QLatin1String(kReasonUnsubscribed)) ++r.Unsubscribed;
                else if (*it == QLatin1String(kReasonComplained)) ++r.Complained;
                else ++r.Bounced;
            }
        }
        result << r;
    }
    return result;
}

// ---- list health ---------------------------------------------------------------

TListHealth GetListHealth(const QString &listId, const TSuppressionSet *suppression, const TDomainMailCache *cache) {
    TListHealth h;
    {
        TDbTurn turn;
        TContactList list;
        if (!GetContactList(listId, list)) return h;
        const QString table = ListTableName(list.ListID);
        const bool hasEmail = !list.EmailAddrCol.isEmpty() && HasColumn(list.ListColsSL, list.EmailAddrCol);
        auto q = turn.Query(hasEmail ? QStringLiteral("SELECT %1 AS a FROM %2 ORDER BY id").arg(QuoteColumnName(list.EmailAddrCol), table)
                                     : QStringLiteral("SELECT '' AS a FROM %1").arg(table));
        QSet<QString> seen;
        TAddressDoubts doubts;
        while (q.Next()) {
            const QString address = ExtractAddress(q.Text(0));
            const QString key = AsciiLower(address);
            const bool duplicate = !key.isEmpty() && seen.contains(key);
            const TContactStatus status =
                ContactStatusOfAddress(address, suppression, duplicate, DomainMailOf(cache, key), &doubts);
            if (!key.isEmpty() && !duplicate) seen.insert(key);
            ++h.ByStatus[size_t(status)];
            ++h.Total;
        }
    }
    h.LastSent = GetListLastSendTime(listId);
    return h;
}

QString GetListHealthStamp(const QString &listId) {
    TDbTurn turn;
    QString id, emailCol;
    {
        auto q = turn.Query("SELECT listid, email_col FROM qvnt_list WHERE listid = :l");
        q.Bind("l", listId);
        if (!q.Next()) return QString();
        id = q.Text(0);
        emailCol = q.Text(1);
    }
    auto q = turn.Query(QStringLiteral("SELECT COUNT(1) AS n, MAX(id) AS m FROM ") + ListTableName(id));
    q.Next();
    return QStringLiteral("%1|%2|%3|%4").arg(q.Text(0), q.Text(1), emailCol).arg(ListGeneration(id));
}

QDateTime GetListLastSendTime(const QString &listId) {
    QString text;
    {
        TDbTurn turn;
        auto q = turn.Query("SELECT MAX(j.started_at) FROM qvnt_send_jobs j WHERE j.kind = 'campaign' "
                            "AND j.started_at IS NOT NULL AND j.started_at <> '' AND j.campaign_id IN ("
                            "SELECT cl.campaign_id FROM qvnt_campaign_list cl LEFT JOIN qvnt_segment s "
                            "ON cl.listid = 'S:' || s.id WHERE COALESCE(s.listid, cl.listid) = :l)");
        q.Bind("l", listId);
        if (q.Next()) text = q.Text(0);
    }
    if (text.size() <= 18) return QDateTime();
    const auto part = [&text](int pos, int len, int fallback) {
        bool ok = false;
        const int v = text.mid(pos, len).toInt(&ok, 10);
        return ok ? v : fallback;
    };
    const QDate date(part(0, 4, 2000), part(5, 2, 1), part(8, 2, 1));
    const QTime time(part(11, 2, 0), part(14, 2, 0), part(17, 2, 0));
    if (!date.isValid() || !time.isValid()) return QDateTime();
    return QDateTime(date, time);
}

QSet<QString> GetListAddressSet(const QString &listId, const QString &column) {
    QSet<QString> keys;
    if (column.isEmpty()) return keys;
    const QString sql = QStringLiteral("SELECT %1 AS a FROM %2").arg(QuoteColumnName(column), ListTableName(listId));
    TDbTurn turn;
    CheckListColumns(listId, {column});
    auto q = turn.Query(sql);
    while (q.Next()) {
        const QString key = AddressKey(q.Text(0));
        if (!key.isEmpty()) keys.insert(key);
    }
    return keys;
}

// ---- domain-mail cache -----------------------------------------------------------

TDomainMailCache GetDomainMailCache(int days) {
    const QString since = LocalStampText(ClockNowLocal().addDays(-days));
    TDbTurn turn;
    auto q = turn.Query("SELECT domain, has_mail FROM qvnt_domain_mail WHERE checked_at >= :since");
    q.Bind("since", since);
    TDomainMailCache cache;
    while (q.Next()) cache.insert(AsciiLower(q.Text(0)), q.Int64(1) == 1 ? TDomainMail::dmYes : TDomainMail::dmNo);
    return cache;
}

void SaveDomainMail(const QString &domain, bool takesMail) {
    TDbTurn turn;
    turn.Query("INSERT OR REPLACE INTO qvnt_domain_mail (domain, has_mail, checked_at) VALUES (:d, :h, :t)")
        .Bind("d", AsciiLower(TrimBlanks(domain)))
        .Bind("h", takesMail)
        .Bind("t", NowLocalStampText())
        .Exec();
}

TDomainMail DomainMailOf(const TDomainMailCache *cache, const QString &address) {
    if (!cache || address.isEmpty()) return TDomainMail::dmUnknown;
    return cache->value(AddressDomain(address), TDomainMail::dmUnknown);
}

// ---- engagement ------------------------------------------------------------------

TAddressSet GetEngagementSet(const QString &key, int days) {
    TDbTurn turn;
    TAddressSet set;
    const bool sent = AsciiSameText(key, QStringLiteral("@sent"));
    auto q = sent ? turn.Query("SELECT DISTINCT lower(recipient) AS a FROM qvnt_send_log WHERE status = 'Sent' AND sent_at >= :since")
                  : turn.Query("SELECT DISTINCT lower(address) AS a FROM qvnt_track_events WHERE kind = :k AND at >= :since");
    if (sent) {
        q.Bind("since", LocalStampText(ClockNowLocal().addDays(-days)));
    } else {
        q.Bind("k", AsciiSameText(key, QStringLiteral("@clicked")) ? QStringLiteral("click") : QStringLiteral("open"));
        q.Bind("since", LocalStampText(ClockNowUtc().addDays(-days)));
    }
    while (q.Next()) set.insert(q.Text(0));
    return set;
}

} // namespace qvnt
