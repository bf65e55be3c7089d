/*
 * Reads and writes the suppression list and its companion tables through SQL: removed opt-outs,
 * bounce messages already seen and the sync time of each provider account. Addresses are turned
 * into keys by NormalizeSuppressKey before a row is added or removed, so stored rows and in-memory
 * lookups agree. For matching, the whole table is loaded into a TSuppressionSet, a snapshot that
 * later writes here do not reach. Adding keeps the first entry of a key unless an opt-out replaces
 * a weaker reason, and removing an opt-out first copies it to the table of removed ones.
 */
#include "store/SuppressionStore.h"

#include "platform/Ascii.h"
#include "store/Contacts.h"
#include "store/DbTurn.h"
#include "store/Log.h"
#include "store/SendJobs.h"

namespace qvnt {

namespace {

// Reads by column name, so the query must select all five of these columns.
TSuppressEntry ReadSuppressionRow(const TDbStatement &q) {
    TSuppressEntry e;
    e.Address = q.Text("address");
    e.Reason = q.Text("reason");
    e.Detail = q.Text("detail");
    e.Source = q.Text("source");
    e.AddedAt = q.Text("added_at");
    return e;
}

// LIKE treats "%" and "_" as wildcards; a filter means its own characters.
QString LikeEscaped(const QString &text) {
    // The backslash is escaped too, as it is the escape character itself: "a_b%" becomes "a\_b\%".
    // This holds only in a LIKE that carries ESCAPE '\'.
    QString out;
    out.reserve(text.size() + 2);
    for (QChar c : text) {
        if (c == QLatin1Char('%') || c == QLatin1Char('_') || c == QLatin1Char('\\')) out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

} // namespace

QList<TSuppressEntry> GetSuppressionEntries(const QString &filter) {
    QList<TSuppressEntry> out;
    const QString f = filter.trimmed();
    TDbTurn turn;
    // Stamps start with the year, so sorting them as text puts the newest first; the address
    // settles ties.
    TDbStatement q = f.isEmpty()
                         ? turn.Query("SELECT address, reason, detail, source, added_at FROM qvnt_suppression "
                                      "ORDER BY added_at DESC, address")
                         : turn.Query("SELECT address, reason, detail, source, added_at FROM qvnt_suppression "
                                      "WHERE address LIKE :a ESCAPE '\\' OR detail LIKE :d ESCAPE '\\' "
                                      "ORDER BY added_at DESC, address");
    if (!f.isEmpty()) {
        // Keys are stored in lower case, so the filter is lowered for them; the detail is free
        // text and is searched as typed.
        q.Bind("a", QLatin1Char('%') + LikeEscaped(AsciiLower(f)) + QLatin1Char('%'));
        q.Bind("d", QLatin1Char('%') + LikeEscaped(f) + QLatin1Char('%'));
    }
    while (q.Next()) out.append(ReadSuppressionRow(q));
    return out;
}

namespace {

// With keysOnly the entries hold just their address: they answer whether a recipient matches, but
// IsOptOut is false and Describe is empty for them.
std::unique_ptr<TSuppressionSet> LoadSuppressionSet(bool keysOnly) {
    auto set = std::make_unique<TSuppressionSet>();
    TDbTurn turn;
    {
        // Sizing up front avoids repeated filter rebuilds in Add. For 100000 rows the filter gets
        // 32768 words at once; starting from one word, it would be rebuilt at the fifth entry and
        // again as it grew.
        auto n = turn.Query("SELECT COUNT(*) AS n FROM qvnt_suppression");
        if (n.Next()) set->Reserve(n.Int("n"));
    }
    // By position and from UTF-8: a send run loads every entry, often
    // hundreds of thousands.
    if (keysOnly) {
        auto q = turn.Query("SELECT address FROM qvnt_suppression");
        while (q.Next()) {
            TSuppressEntry entry;
            entry.Address = ContactText(q, 0);
            set->Add(std::move(entry));
        }
        return set;
    }
    // Reasons, sources and stamps repeat from row to row (a bounce run, an
    // import): a repeat shares the string before it.
    auto q = turn.Query("SELECT address, reason, detail, source, added_at FROM qvnt_suppression");
    // One slot per column after the address, since a value repeats within its own column.
    QString last[4];
    while (q.Next())
        set->Add(TSuppressEntry{ContactText(q, 0), ContactTextLike(q, 1, last[0]), ContactTextLike(q, 2, last[1]),
                                ContactTextLike(q, 3, last[2]), ContactTextLike(q, 4, last[3])});
    return set;
}

} // namespace

std::unique_ptr<TSuppressionSet> GetSuppressionSet() { return LoadSuppressionSet(false); }

std::unique_ptr<TSuppressionSet> GetSuppressionKeys() { return LoadSuppressionSet(true); }

int GetSuppressionCount() {
    TDbTurn turn;
    auto q = turn.Query("SELECT COUNT(*) AS n FROM qvnt_suppression");
    return q.Next() ? q.Int("n") : 0;
}

// Returns 1 when a row was inserted or upgraded, 0 when the address has no key or the stored entry
// stays.
int AddSuppression(const TSuppressEntry &entry, int campaignId) {
    TSuppressEntry e = entry;
    e.Address = NormalizeSuppressKey(entry.Address);
    if (e.Address.isEmpty()) {
        // A lost opt-out means someone who asked not to be mailed may still be, so it is logged;
        // other reasons are dropped silently.
        if (entry.IsOptOut())
            Log(QStringLiteral("Suppression: \"%1\" is not an address; its %2 was not recorded.")
                    .arg(entry.Address.left(200), AsciiLower(entry.Reason)));
        return 0;
    }
    if (e.AddedAt.isEmpty()) e.AddedAt = NowStampText();

    TDbTurn turn;
    TSuppressEntry stored;
    bool exists = false;
    {
        auto q = turn.Query("SELECT address, reason, detail, source, added_at FROM qvnt_suppression "
                            "WHERE address = :a");
        q.Bind("a", e.Address);
        if (q.Next()) {
            exists = true;
            stored = ReadSuppressionRow(q);
        }
    }
    // "bounced" followed by "unsubscribed" is overwritten; "unsubscribed" followed by "bounced" or
    // "complained" keeps the first entry with its date.
    const bool upgrade = exists && e.IsOptOut() && !stored.IsOptOut();
    if (exists && !upgrade) return 0;
    // Both statements use the same six parameter names, so one chain of binds serves either.
    auto w = turn.Query(exists ? "UPDATE qvnt_suppression SET reason = :r, detail = :d, source = :s, campaign_id = :c, "
                                 "added_at = :t WHERE address = :a"
                               : "INSERT INTO qvnt_suppression (address, reason, detail, source, campaign_id, added_at) "
                                 "VALUES (:a, :r, :d, :s, :c, :t)");
    w.Bind("a", e.Address)
        .Bind("r", e.Reason)
        .Bind("d", e.Detail)
        .Bind("s", e.Source)
        .Bind("c", campaignId)
        .Bind("t", e.AddedAt)
        .Exec();
    return 1;
}

void RemoveSuppression(const QString &address, const QString &removedBy) {
    QString key = NormalizeSuppressKey(address);
    // Text without a key, such as "user@localhost" whose domain has no dot, is looked up in lower
    // case, so a row stored in that form can still be removed.
    if (key.isEmpty()) key = AsciiLower(address.trimmed());
    TDbTurn turn;
    TSuppressEntry stored;
    {
        auto q = turn.Query("SELECT address, reason, detail, source, added_at FROM qvnt_suppression "
                            "WHERE address = :a");
        q.Bind("a", key);
        if (!q.Next()) return;
        stored = ReadSuppressionRow(q);
    }
    // The copy and the delete share one transaction, so that an opt-out is not deleted without its
    // record or recorded as removed while still in force.
    TDbTransaction tx;
    if (stored.IsOptOut()) {
        turn.Query("INSERT INTO qvnt_suppression_removed (address, reason, detail, added_at, removed_at, removed_by) "
                   "VALUES (:a, :r, :d, :t, :rt, :by)")
            .Bind("a", stored.Address)
            .Bind("r", stored.Reason)
            .Bind("d", stored.Detail)
            .Bind("t", stored.AddedAt)
            .Bind("rt", NowStampText())
            .Bind("by", removedBy)
            .Exec();
    }
    turn.Query("DELETE FROM qvnt_suppression WHERE address = :a").Bind("a", key).Exec();
    tx.Commit();
}

// Ids are found only under the mailbox text that RecordBounceSeen was given, so callers must name
// a mailbox the same way in both.
QStringList GetSeenBounceUidls(const QString &mailbox) {
    QStringList out;
    TDbTurn turn;
    auto q = turn.Query("SELECT uidl FROM qvnt_bounce_seen WHERE mailbox = :m");
    q.Bind("m", mailbox);
    while (q.Next()) out.append(q.Text("uidl"));
    return out;
}

void RecordBounceSeen(const QString &mailbox, const QString &uidl, const QString &result) {
    TDbTurn turn;
    turn.Query("INSERT OR REPLACE INTO qvnt_bounce_seen (mailbox, uidl, seen_at, result) VALUES (:m, :u, :t, :r)")
        .Bind("m", mailbox)
        .Bind("u", uidl)
        .Bind("t", NowStampText())
        .Bind("r", result)
        .Exec();
}

qint64 GetProviderSyncTime(int accountId) {
    TDbTurn turn;
    auto q = turn.Query("SELECT last_at FROM qvnt_provider_sync WHERE account_id = :a");
    q.Bind("a", accountId);
    // 0 also stands for an account with no row yet.
    return q.Next() ? FieldIntDef(q, "last_at", 0) : 0;
}

// last_at is the caller's own mark, while read_at records when it was written.
void SetProviderSyncTime(int accountId, qint64 lastAt) {
    TDbTurn turn;
    turn.Query("INSERT OR REPLACE INTO qvnt_provider_sync (account_id, last_at, read_at) VALUES (:a, :l, :t)")
        .Bind("a", accountId)
        .Bind("l", lastAt)
        .Bind("t", NowStampText())
        .Exec();
}

} // namespace qvnt
