#include "store/ListHealth.h"

#include "platform/Ascii.h"
#include "platform/Clock.h"
#include "store/CellBlock.h"
#include "store/ContactLists.h"
#include "store/Contacts.h"
#include "store/DbTurn.h"
#include "store/Schema.h"
#include "store/Suppression.h"
#include "store/TimeUtil.h"

#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include <sqlite3.h>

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

// Statuses that come before the duplicate rule: a repeat of such an address
// keeps its own status.
bool BeatsDuplicate(TContactStatus s) {
    switch (s) {
    case TContactStatus::csNoAddress:
    case TContactStatus::csInvalid:
    case TContactStatus::csUnsubscribed:
    case TContactStatus::csComplained:
    case TContactStatus::csBounced:
    case TContactStatus::csSuppressed:
        return true;
    default:
        return false;
    }
}

// Runs body(0) .. body(workers - 1) at once, body(0) on this thread; the
// first exception a body throws is thrown here once all have ended.
template <typename Fn> void ParallelFor(int workers, Fn body) {
    std::vector<std::exception_ptr> errors(static_cast<size_t>(workers));
    {
        std::vector<std::jthread> threads;
        for (int w = 1; w < workers; ++w)
            threads.emplace_back([&, w] {
                try {
                    body(w);
                } catch (...) {
                    errors[size_t(w)] = std::current_exception();
                }
            });
        try {
            body(0);
        } catch (...) {
            errors[0] = std::current_exception();
        }
    }
    for (const auto &e : errors)
        if (e) std::rethrow_exception(e);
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
        if (!GetContactList(listId, list, false)) return h;
        const QString table = ListTableName(list.ListID);
        const bool hasEmail = !list.EmailAddrCol.isEmpty() && HasColumn(list.ListColsSL, list.EmailAddrCol);
        auto q = turn.Query(hasEmail ? QStringLiteral("SELECT %1 AS a FROM %2 ORDER BY id").arg(QuoteColumnName(list.EmailAddrCol), table)
                                     : QStringLiteral("SELECT '' AS a FROM %1").arg(table));

        // Classifying is the slow part, so it runs on several threads, a
        // chunk of rows at a time, while this thread reads the next chunk. A
        // row's status without the duplicate rule is its own affair; the
        // duplicate rule depends on the rows before it, so the second pass
        // splits the keys by hash: each thread sees every key of its share
        // in row order and keeps its own set.
        constexpr qsizetype kChunk = 32768;
        const int workers = int(qBound(1u, std::thread::hardware_concurrency(), 8u));
        struct TRow {
            QString Key;
            std::uint32_t Hash = 0; // the key set's, so the second pass hashes nothing
            TContactStatus Base = TContactStatus::csOK;
        };
        // The cells of a chunk, decoded into one block: the reading thread
        // makes no string per row, and no thread frees another's.
        TCellBlock cells[2];
        for (TCellBlock &c : cells) c.Reserve(size_t(kChunk));
        std::vector<TRow> rows(static_cast<size_t>(kChunk));
        std::vector<TKeySet> seen(static_cast<size_t>(workers));
        // The shares split by the hash's high bits: the sets place keys by
        // the low ones, which must stay spread within each share.
        const auto shareOf = [workers](std::uint32_t hash) { return int((std::uint64_t(hash) * unsigned(workers)) >> 32); };
        // Sized from a bound on the rows that costs no read of them.
        const qsizetype rowsBound = qMin(GetLastContactId(list.ListID), qsizetype(1) << 24);
        for (TKeySet &k : seen) k.Reserve(rowsBound / workers + 1024);
        std::vector<std::vector<std::uint32_t>> mineOf(static_cast<size_t>(workers));
        // Only "takes no mail" changes a verdict; the keys' domains are
        // looked up in place.
        TKeySet noMail;
        if (cache)
            for (auto it = cache->constBegin(); it != cache->constEnd(); ++it)
                if (it.value() == TDomainMail::dmNo) noMail.Insert(it.key());
        std::vector<TAddressDoubts> doubts(static_cast<size_t>(workers));
        std::vector<std::array<int, ContactStatusCount>> counts(static_cast<size_t>(workers));
        for (auto &c : counts) c.fill(0);
        const auto classify = [&](const TCellBlock &chunk) {
            const size_t n = chunk.Size();
            ParallelFor(workers, [&](int w) {
                for (size_t i = n * size_t(w) / size_t(workers); i < n * size_t(w + 1) / size_t(workers); ++i) {
                    TRow &r = rows[i];
                    // A clean address is its own key and hashed once for the
                    // seen set and the suppression list alike.
                    const QStringView cell = chunk.View(i);
                    if (const qsizetype at = CanonicalAddressAt(cell); at >= 0) {
                        r.Key = chunk.Shared(i);
                        std::uint32_t domainHash = 0;
                        TSuppressionSet::KeyHashes(cell, at, r.Hash, domainHash);
                        const bool takesNone = !noMail.IsEmpty() && noMail.Contains(cell.mid(at + 1));
                        r.Base = ContactStatusOfCanonical(cell, at, r.Hash, domainHash, suppression,
                                                          takesNone ? TDomainMail::dmNo : TDomainMail::dmUnknown,
                                                          doubts[size_t(w)]);
                        continue;
                    }
                    const QString address = ExtractAddress(chunk.Shared(i));
                    r.Key = AddressKey(address);
                    r.Hash = TKeySet::Hash(r.Key);
                    const bool takesNone =
                        !noMail.IsEmpty() && noMail.Contains(QStringView(r.Key).mid(r.Key.lastIndexOf(u'@') + 1));
                    r.Base = ContactStatusOfAddress(address, suppression, false,
                                                    takesNone ? TDomainMail::dmNo : TDomainMail::dmUnknown,
                                                    &doubts[size_t(w)]);
                }
            });
            ParallelFor(workers, [&](int w) {
                TKeySet &mine = seen[size_t(w)];
                // This share's rows in order, each key's slot fetched a few
                // rows ahead: a set of a million keys is far bigger than the
                // caches, and an insert mostly waits for memory.
                std::vector<std::uint32_t> &own = mineOf[size_t(w)];
                own.clear();
                for (size_t i = 0; i < n; ++i)
                    if (shareOf(rows[i].Hash) == w) own.push_back(std::uint32_t(i));
                constexpr size_t kAhead = 12;
                for (size_t j = 0; j < own.size(); ++j) {
                    if (j + kAhead < own.size()) mine.Prefetch(rows[own[j + kAhead]].Hash);
                    const TRow &r = rows[own[j]];
                    const bool duplicate = !r.Key.isEmpty() && !mine.Insert(r.Key, r.Hash);
                    ++counts[size_t(w)][size_t(duplicate && !BeatsDuplicate(r.Base) ? TContactStatus::csDuplicate : r.Base)];
                }
            });
        };
        std::exception_ptr error;
        std::jthread job;
        int current = 0;
        bool more = true;
        while (more) {
            TCellBlock &chunk = cells[current];
            chunk.Clear();
            while (qsizetype(chunk.Size()) < kChunk && (more = q.Next())) {
                const char *cell = reinterpret_cast<const char *>(sqlite3_column_text(q.Handle(), 0));
                chunk.Append(cell, cell ? sqlite3_column_bytes(q.Handle(), 0) : 0);
            }
            if (job.joinable()) job.join();
            if (error) std::rethrow_exception(error);
            if (chunk.Size() == 0) break;
            job = std::jthread([&classify, &chunk, &error] {
                try {
                    classify(chunk);
                } catch (...) {
                    error = std::current_exception();
                }
            });
            current ^= 1;
        }
        if (job.joinable()) job.join();
        if (error) std::rethrow_exception(error);
        // A million keys take a while to free, so each thread frees its own.
        // The rows point into the chunks: they go first.
        rows.clear();
        ParallelFor(workers, [&](int w) {
            seen[size_t(w)] = TKeySet();
            doubts[size_t(w)] = TAddressDoubts();
        });
        for (const auto &c : counts)
            for (int i = 0; i < ContactStatusCount; ++i) {
                h.ByStatus[size_t(i)] += c[size_t(i)];
                h.Total += c[size_t(i)];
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

QString GetListHealthGlobalStamp(int days) {
    const QString since = LocalStampText(ClockNowLocal().addDays(-days));
    TDbTurn turn;
    QStringList parts;
    {
        auto q = turn.Query("SELECT COUNT(*), MAX(id), MAX(added_at), "
                            "SUM(LOWER(reason) = 'unsubscribed'), SUM(LOWER(reason) = 'complained'), "
                            "SUM(LOWER(reason) = 'bounced') FROM qvnt_suppression");
        if (q.Next())
            for (int i = 0; i < 6; ++i) parts << q.Text(i);
    }
    auto q = turn.Query("SELECT COUNT(*), SUM(has_mail <> 1), MAX(checked_at) FROM qvnt_domain_mail "
                        "WHERE checked_at >= :since");
    q.Bind("since", since);
    if (q.Next())
        for (int i = 0; i < 3; ++i) parts << q.Text(i);
    return parts.join(QLatin1Char('/'));
}

QDateTime GetListLastSendTime(const QString &listId) {
    QString text;
    {
        TDbTurn turn;
        auto q = turn.Query("SELECT MAX(j.started_at) FROM qvnt_send_jobs j WHERE lower(j.kind) = 'campaign' "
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
    if (!cache || cache->isEmpty() || address.isEmpty()) return TDomainMail::dmUnknown;
    return cache->value(AddressDomain(address), TDomainMail::dmUnknown);
}

// ---- engagement ------------------------------------------------------------------

TAddressSet GetEngagementSet(const QString &key, int days) {
    TDbTurn turn;
    TAddressSet set;
    const bool sent = AsciiSameText(key, QStringLiteral("@sent"));
    auto q = sent ? turn.Query("SELECT DISTINCT lower(recipient) AS a FROM qvnt_send_log WHERE lower(status) = 'sent' AND sent_at >= :since")
                  : turn.Query("SELECT DISTINCT lower(address) AS a FROM qvnt_track_events WHERE lower(kind) = :k AND at >= :since");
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
