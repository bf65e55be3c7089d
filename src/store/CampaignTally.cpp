/*
 * Builds a campaign's delivery figures by folding new send log rows into running totals. ReadNew
 * fetches rows above the last id in chunks, sorts each by its status word and updates the counts,
 * the per-person state, the newest rows and the per-account totals. FReadLock admits one reader
 * for the whole read, while FLock is held only to change or copy the figures, so the getters wait
 * for one merge at most. The getters see only what ReadNew has read so far, so it has to run
 * first. SharedCampaignTally hands out one tally per database file and campaign.
 */
#include "store/CampaignTally.h"

#include "platform/Ascii.h"
#include "store/DbTurn.h"

namespace qvnt {

namespace {

enum class TRowKind { Sent, Suppressed, Invalid, Bounced, Unsubscribed, Complained, Other };

// A word outside the table, an empty one included, becomes Other, which ReadNew counts as a failed
// send.
TRowKind KindOf(const QString &status) {
    static const struct {
        const char *Word;
        TRowKind Kind;
    } kKinds[] = {{"Sent", TRowKind::Sent},
                  {"Suppressed", TRowKind::Suppressed},
                  {"Invalid", TRowKind::Invalid},
                  {"Bounced", TRowKind::Bounced},
                  {"Unsubscribed", TRowKind::Unsubscribed},
                  {"Complained", TRowKind::Complained}};
    for (const auto &k : kKinds)
        if (AsciiSameText(status, QLatin1String(k.Word))) return k.Kind;
    return TRowKind::Other;
}

// SQLite's lower() touches only A-Z, and so does the key here: the figures
// must agree with the queries that count in SQL.
quint64 PersonKey(const QString &recipient) {
    const QString key = AsciiLower(recipient);
    return quint64(qHash(QStringView(key), size_t(0x9e3779b97f4a7c15ULL)));
}

} // namespace

TCampaignLogTally::TCampaignLogTally(int campaignId) : FCampaignID(campaignId) {}

bool TCampaignLogTally::ReadNew(const std::function<bool()> &stop, int chunk, bool wait) {
    std::unique_lock<std::mutex> reading(FReadLock, std::try_to_lock);
    if (!reading.owns_lock()) {
        if (!wait) return false;
        reading.lock();
    }
    // A chunk of 0 would fetch no rows and look like the end of the log, and SQLite takes a
    // negative LIMIT as no limit at all.
    chunk = std::max(1, chunk);
    if (LastRowID() > 0) {
        // A log that lost rows is another file (a restored backup): the
        // figures start again from its first row.
        TDbTurn turn;
        // With 900 as the last id read, a highest id of 700 clears everything, while 900 or more
        // keeps the figures and reads on. All fields must be cleared together, since the rows are
        // about to be counted again from the first.
        auto q = turn.Query("SELECT MAX(id) FROM qvnt_send_log WHERE campaign_id = :c");
        q.Bind("c", FCampaignID);
        if (!q.Next() || q.Int64(0) < LastRowID()) {
            std::lock_guard<std::mutex> g(FLock);
            FLastID = 0;
            FCounts = TCampaignCounts();
            FFirstSent.clear();
            FLastSent.clear();
            FPeople.clear();
            FNewest.clear();
            FSentByAccount.clear();
            FAccountNames.clear();
        }
    }
    for (;;) {
        if (stop && stop()) return false;
        struct TRow {
            qint64 ID;
            TSendLogEntry Entry;
            qint64 Account; // 0: none
        };
        std::vector<TRow> rows;
        {
            TDbTurn turn;
            auto q = turn.Query("SELECT l.id, l.sent_at, l.recipient, l.status, l.error_msg, l.account_id, e.svr_nm "
                                "FROM qvnt_send_log l LEFT JOIN qvnt_emlsvr e ON e.id = l.account_id "
                                "WHERE l.campaign_id = :c AND l.id > :last ORDER BY l.id LIMIT :n");
            // FLastID is read here without FLock because it is only written by the thread that
            // holds FReadLock, which is this one.
            q.Bind("c", FCampaignID).Bind("last", FLastID).Bind("n", chunk);
            while (q.Next()) {
                TRow r;
                r.ID = q.Int64(0);
                r.Entry.SentAt = q.Text(1);
                r.Entry.Recipient = q.Text(2);
                r.Entry.Status = q.Text(3);
                r.Entry.ErrorMsg = q.Text(4);
                r.Account = q.IsNull(5) ? 0 : q.Int64(5);
                const QString name = q.Text(6);
                // The join leaves the name empty when the account's row is gone, so account 7 then
                // shows as "#7"; a row with no account gets an empty name.
                r.Entry.Account = !name.isEmpty() ? name : r.Account != 0 ? QStringLiteral("#%1").arg(r.Account) : QString();
                rows.push_back(std::move(r));
            }
        }
        if (rows.empty()) return true;
        std::lock_guard<std::mutex> g(FLock);
        for (TRow &r : rows) {
            FLastID = r.ID;
            TPerson &p = FPeople[PersonKey(r.Entry.Recipient)];
            switch (KindOf(r.Entry.Status)) {
            case TRowKind::Sent:
                ++FCounts.Sent;
                // Two failures followed by a "Sent" take NotSent from 2 back to 0 and Reached to
                // 1. Sent stays set, so a second "Sent" row subtracts nothing more, and a failure
                // after it raises Failures but not NotSent.
                if (!p.Sent) {
                    p.Sent = true;
                    ++FCounts.Reached;
                    FCounts.NotSent -= p.Failures; // healed by this send
                }
                if (FFirstSent.isEmpty() || r.Entry.SentAt < FFirstSent) FFirstSent = r.Entry.SentAt;
                if (r.Entry.SentAt > FLastSent) FLastSent = r.Entry.SentAt;
                if (r.Account != 0) {
                    ++FSentByAccount[r.Account];
                    // The name of the last row read wins, so a renamed account shows its newer
                    // name once another of its sends is read.
                    FAccountNames[r.Account] = r.Entry.Account;
                }
                break;
            case TRowKind::Suppressed: ++FCounts.Suppressed; break;
            case TRowKind::Invalid: ++FCounts.Invalid; break;
            case TRowKind::Bounced: ++FCounts.Bounced; break;
            case TRowKind::Unsubscribed: ++FCounts.Unsubscribed; break;
            case TRowKind::Complained: ++FCounts.Complained; break;
            case TRowKind::Other:
                ++p.Failures;
                if (!p.Sent) ++FCounts.NotSent;
                break;
            }
            // The entry is moved away here, so every use of r.Entry must come before this line.
            FNewest.push_front(std::move(r.Entry));
            if (FNewest.size() > size_t(kNewest)) FNewest.pop_back();
        }
        // A short chunk means the end was reached. If the log ends exactly on a chunk boundary,
        // the next round finds no rows and returns above.
        if (int(rows.size()) < chunk) return true;
    }
}

TCampaignCounts TCampaignLogTally::Counts() const {
    std::lock_guard<std::mutex> g(FLock);
    return FCounts;
}

TCampaignListStats TCampaignLogTally::ListStats() const {
    std::lock_guard<std::mutex> g(FLock);
    TCampaignListStats s;
    s.FirstSent = ParseStampText(FFirstSent);
    s.LastSent = ParseStampText(FLastSent);
    s.Reached = FCounts.Reached;
    s.Bounced = FCounts.Bounced;
    s.Unsubscribed = FCounts.Unsubscribed;
    return s;
}

TSendLogEntryList TCampaignLogTally::Newest() const {
    std::lock_guard<std::mutex> g(FLock);
    return TSendLogEntryList(FNewest.begin(), FNewest.end());
}

QString TCampaignLogTally::SentThrough() const {
    std::lock_guard<std::mutex> g(FLock);
    if (FSentByAccount.size() < 2) return {};
    QList<std::pair<qint64, int>> all; // account, count
    for (auto it = FSentByAccount.cbegin(); it != FSentByAccount.cend(); ++it) all.append({it.key(), it.value()});
    // The map yields accounts in id order and the sort is stable, so equal counts stay in that
    // order: 3 with 30, 5 with 120 and 7 with 30 come out as 5, 3, 7.
    std::stable_sort(all.begin(), all.end(), [](const auto &a, const auto &b) { return a.second > b.second; });
    QStringList parts;
    for (const auto &[account, n] : all) parts << QStringLiteral("%1 %2").arg(FAccountNames.value(account)).arg(n);
    return parts.join(QStringLiteral(", "));
}

qint64 TCampaignLogTally::LastRowID() const {
    std::lock_guard<std::mutex> g(FLock);
    return FLastID;
}

std::shared_ptr<TCampaignLogTally> SharedCampaignTally(int campaignId) {
    static std::mutex lock;
    static QHash<QString, QHash<int, std::shared_ptr<TCampaignLogTally>>> byFile;
    std::lock_guard<std::mutex> g(lock);
    // Keyed by database file first, because campaign ids repeat from one database to another. The
    // map keeps its own reference, so a tally outlives its last user.
    auto &t = byFile[DBFileName()][campaignId];
    if (!t) t = std::make_shared<TCampaignLogTally>(campaignId);
    return t;
}

void GetCampaignOpensClicks(int campaignId, int &opened, int &clicked) {
    opened = clicked = 0;
    TDbTurn turn;
    // Every kind of event counts towards `opened`, so someone who only clicked has opened too. The
    // CASE gives NULL for other kinds, and COUNT skips NULL: an open by ann, a click by ANN and an
    // open by bob make 2 opened and 1 clicked.
    auto q = turn.Query("SELECT COUNT(DISTINCT lower(address)), "
                        "COUNT(DISTINCT CASE WHEN lower(kind) = 'click' THEN lower(address) END) "
                        "FROM qvnt_track_events WHERE campaign_id = :c");
    q.Bind("c", campaignId);
    if (q.Next()) {
        opened = q.Int(0);
        clicked = q.Int(1);
    }
}

} // namespace qvnt
