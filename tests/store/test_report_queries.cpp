/*
 * Tests the figures that reports draw from the send log and the tracking events, and the parsing
 * of the time stamps stored there. SetUp makes two campaigns; Fill writes a log with one recipient
 * for each kind of outcome, and the tests add events, links or odd rows before they query. The
 * order of the writes matters, since a failure is healed only by a later send to the same address.
 * One test runs an incremental tally beside the full queries and compares the two after each new
 * row. The stamp test at the end needs no database.
 */
#include "store/ReportQueries.h"

#include "store/CampaignTally.h"
#include "store/Campaigns.h"
#include "store/SendLog.h"
#include "store/DbTurn.h"
#include "support/TestData.h"

#include <gtest/gtest.h>

using namespace qvnt;

namespace {

// Keeps the ids of a tracked campaign and an untracked one. The second gives the tests rows that
// must not leak into the figures of the first.
class ReportQueries : public ::testing::Test {
protected:
    void SetUp() override {
        FData.OpenDatabase();
        TCampaign c;
        c.CampaignName = QStringLiteral("News");
        c.HTMLEmail.EmailSubject = QStringLiteral("Hello");
        FCampaign = InsertCampaign(c);
        TCampaign d;
        d.CampaignName = QStringLiteral("Other");
        d.Track = false;
        FOther = InsertCampaign(d);
    }
    // Rows in the order given; the time is a day of March 2024 and an hour.
    static void Log(int campaign, const char *recipient, const char *status, const QString &at, const char *error = "") {
        TDbTurn turn;
        turn.Query("INSERT INTO qvnt_send_log (campaign_id, recipient, status, error_msg, sent_at) VALUES (:c, :r, :s, :e, :t)")
            .Bind("c", campaign)
            .Bind("r", recipient)
            .Bind("s", status)
            .Bind("e", error)
            .Bind("t", at)
            .Exec();
    }
    // Writes the address as given, so tests can vary letter case and spaces. Opens mostly pass
    // link 0, as they belong to no link.
    static void Event(int campaign, const char *address, const char *kind, int link, const char *at) {
        TDbTurn turn;
        turn.Query("INSERT INTO qvnt_track_events (campaign_id, address, kind, link_no, at) VALUES (:c, :a, :k, :l, :t)")
            .Bind("c", campaign)
            .Bind("a", address)
            .Bind("k", kind)
            .Bind("l", link)
            .Bind("t", at)
            .Exec();
    }
    static void Link(int campaign, int no, const char *url) {
        TDbTurn turn;
        turn.Query("INSERT INTO qvnt_track_links (campaign_id, link_no, url) VALUES (:c, :n, :u)")
            .Bind("c", campaign)
            .Bind("n", no)
            .Bind("u", url)
            .Exec();
    }
    // Builds the stored text form with two-digit padding: At(2) is 2024-03-02 10:00:00. Padding
    // keeps the order of the text equal to the order of the times.
    static QString At(int day, int hour = 10) { return QStringLiteral("2024-03-%1 %2:00:00").arg(day, 2, 10, QLatin1Char('0')).arg(hour, 2, 10, QLatin1Char('0')); }

    // A campaign's log with every kind of row.
    void Fill() {
        // 11 rows go to FCampaign and one to FOther. Tests that look at single positions, such as
        // all[4] for Carl, depend on this order.
        Log(FCampaign, "ann@x.com", "Failed", At(1), "421 try later");
        Log(FCampaign, "ANN@x.com", "Sent", At(2));               // heals Ann's failure
        Log(FCampaign, " Bob@x.com ", "Sent", At(1));
        Log(FCampaign, "bob@x.com", "Bounced", At(3), "550 5.1.1 no such user");
        Log(FCampaign, "carl@x.com", "failed", At(1), "535 auth");  // stays a failure
        Log(FCampaign, "dan@x.com", "Suppressed", At(1));
        Log(FCampaign, "eve@x", "Invalid", At(1), "not an address");
        Log(FCampaign, "fay@x.com", "Sent", At(1));
        Log(FCampaign, "fay@x.com", "Unsubscribed", At(4));
        Log(FCampaign, "fay@x.com", "Complained", At(5));
        Log(FCampaign, "fay@x.com", "Unsubscribed", At(6));
        Log(FOther, "ann@x.com", "Sent", At(9));
    }

    test::TTestData FData;
    int FCampaign = 0;
    int FOther = 0;
};

} // namespace

TEST_F(ReportQueries, CountsLeaveHealedFailuresOut) {
    Fill();
    Event(FCampaign, "ann@x.com", "open", 0, "2024-03-02 11:00:00");
    Event(FCampaign, "ANN@x.com", "click", 1, "2024-03-02 11:01:00");
    Event(FCampaign, "fay@x.com", "click", 1, "2024-03-02 12:00:00");
    const TCampaignCounts c = GetCampaignCounts(FCampaign);
    // Ann, Bob and Fay. Bob's later bounce does not take his Sent row out of the count.
    EXPECT_EQ(c.Sent, 3);
    // Carl alone: Ann's failure was followed by a send, although her address was then written in
    // capitals.
    EXPECT_EQ(c.NotSent, 1);
    EXPECT_EQ(c.Suppressed, 1);
    EXPECT_EQ(c.Invalid, 1);
    EXPECT_EQ(c.Bounced, 1);
    // Counts rows, not people: Fay unsubscribed twice.
    EXPECT_EQ(c.Unsubscribed, 2);
    EXPECT_EQ(c.Complained, 1);
    EXPECT_EQ(c.Reached, 3);
    // Ann opened; Fay only clicked, and a click counts as an open as well.
    EXPECT_EQ(c.Opened, 2);
    EXPECT_EQ(c.Clicked, 2);
    // The 3 sent and the 1 not sent; suppressed and invalid addresses were never tried.
    EXPECT_EQ(c.Attempted(), 4);
    // Bounces are taken off the sent ones before dividing by the attempts: (3 - 1) / 4 is 50
    // percent. Below, (10 - 1) / 12 gives 75, and no attempts give 0 instead of a division by
    // zero.
    EXPECT_DOUBLE_EQ(c.DeliveredPct(), 50.0);

    TCampaignCounts p;
    p.Sent = 10;
    p.NotSent = 2;
    p.Bounced = 1;
    EXPECT_DOUBLE_EQ(p.DeliveredPct(), 75.0);
    EXPECT_DOUBLE_EQ(TCampaignCounts().DeliveredPct(), 0.0);
    EXPECT_EQ(GetCampaignCounts(999).Attempted(), 0);

    // The newest row with status Sent. The bounce, unsubscribes and complaint came later but are
    // not sends.
    EXPECT_EQ(GetCampaignLastSent(FCampaign), At(2));
    EXPECT_EQ(GetCampaignLastSent(999), QString());
}

TEST_F(ReportQueries, RecipientReport) {
    Fill();
    Link(FCampaign, 1, "https://a.example/");
    Link(FCampaign, 2, "https://b.example/");
    Event(FCampaign, "fay@x.com", "click", 2, "2024-03-02 09:00:00");
    Event(FCampaign, "fay@x.com", "click", 2, "2024-03-02 09:05:00");
    Event(FCampaign, " FAY@x.com", "click", 1, "2024-03-02 09:10:00");
    Event(FCampaign, "fay@x.com", "open", 0, "2024-03-02 09:30:00");
    Event(FCampaign, "fay@x.com", "click", 7, "2024-03-02 10:00:00"); // link not tracked
    // An address that has events but no log row gets no line in the report, and the next event
    // belongs to the other campaign.
    Event(FCampaign, "stranger@x.com", "open", 0, "2024-03-02 09:00:00");
    Event(FOther, "ann@x.com", "open", 0, "2024-03-02 09:00:00");

    const QList<TRecipientReport> r = GetRecipientReport(FCampaign);
    ASSERT_EQ(r.size(), 6);
    const char *const order[] = {"ann@x.com", "Bob@x.com", "carl@x.com", "dan@x.com", "eve@x", "fay@x.com"};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(r[i].Address, QString::fromLatin1(order[i]));

    EXPECT_EQ(r[0].Result, TRecipientResult::rrSent);
    EXPECT_EQ(r[0].SentAt, At(2));
    // The later send clears the reason that the failure had left.
    EXPECT_EQ(r[0].Reason, QString());
    EXPECT_EQ(r[1].Result, TRecipientResult::rrBounced);
    EXPECT_EQ(r[1].Reason, QStringLiteral("550 5.1.1 no such user"));
    // The bounce changes the result but keeps the time of the send, a different day from the
    // bounce itself.
    EXPECT_EQ(r[1].SentAt, At(1));
    EXPECT_EQ(r[2].Result, TRecipientResult::rrNotSent);
    EXPECT_EQ(r[2].Reason, QStringLiteral("535 auth"));
    EXPECT_EQ(r[3].Result, TRecipientResult::rrSuppressed);
    EXPECT_EQ(r[4].Result, TRecipientResult::rrInvalid);
    EXPECT_EQ(r[4].Reason, QStringLiteral("not an address"));

    const TRecipientReport &fay = r[5];
    // Unsubscribing and complaining do not change the result: the mail did arrive. Each keeps its
    // own time, and of the two unsubscribes the first one counts.
    EXPECT_EQ(fay.Result, TRecipientResult::rrSent);
    EXPECT_EQ(fay.Unsubscribed, At(4));
    EXPECT_EQ(fay.Complained, At(5));
    // All four clicks count, also the one on link 7, which has no URL on record.
    EXPECT_EQ(fay.Clicks, 4);
    EXPECT_EQ(fay.Opens, 1);
    // Clicked before any open event: the first click stands as the first open.
    EXPECT_EQ(fay.FirstOpen, QStringLiteral("2024-03-02 09:00:00"));
    EXPECT_EQ(fay.FirstClick, QStringLiteral("2024-03-02 09:00:00"));
    // Link 2 was clicked twice but is listed once. It stands before link 1, having been clicked
    // first and more often, and link 7 is left out for want of a URL.
    EXPECT_EQ(fay.Links, QStringLiteral("https://b.example/ https://a.example/"));
    EXPECT_TRUE(GetRecipientReport(999).isEmpty());

    // Only unsubscribe and complaint rows: left out, not sent.
    Log(FOther, "gus@x.com", "Unsubscribed", At(9));
    EXPECT_EQ(GetRecipientReport(FOther).last().Result, TRecipientResult::rrSuppressed);
}

TEST_F(ReportQueries, ReportInputs) {
    Fill();
    Log(FCampaign, "zed@x.com", "Sent", QStringLiteral("2024-02-30 10:00:00"));
    Log(55, "zed@x.com", "Sent", QStringLiteral("garbage"));
    Log(FCampaign, "yan@x.com", "Sent", QStringLiteral("2024-03-07"));
    Event(FCampaign, "Ann@x.com", "open", 0, "2024-03-02 11:00:00");
    Event(FCampaign, "ann@x.com", "click", 1, "2024-03-02 11:00:00");
    Event(FCampaign, "fay@x.com", "open", 0, "2024-03-02 11:00:00");
    Event(FOther, "ann@x.com", "open", 0, "2024-03-10 11:00:00");

    const QList<TReportSend> all = GetReportSends(QDateTime());
    // Fill gives 12 rows and this test adds 3, of which 2 have no readable time: 15 - 2 is 13.
    ASSERT_EQ(all.size(), 13); // the 30th of February and the garbage are left out
    EXPECT_TRUE(all[0].Healed);
    EXPECT_EQ(all[0].Detail, QStringLiteral("421 try later"));
    EXPECT_EQ(all[0].At, QDateTime(QDate(2024, 3, 1), QTime(10, 0)));
    EXPECT_FALSE(all[4].Healed); // carl never got through
    // The recipient is handed on as stored, spaces included, unlike in the recipient report.
    EXPECT_EQ(all[2].Recipient, QStringLiteral(" Bob@x.com "));
    // The rows come in log order, not by time: this one from the 7th follows the other campaign's
    // from the 9th. A stamp without a time reads as midnight.
    EXPECT_EQ(all.last().At, QDateTime(QDate(2024, 3, 7), QTime(0, 0)));

    const QList<TReportSend> since = GetReportSends(QDateTime(QDate(2024, 3, 5), QTime(0, 0)));
    // The complaint on the 5th, the unsubscribe on the 6th, the other campaign's send on the 9th
    // and the last row on the 7th.
    ASSERT_EQ(since.size(), 4);
    EXPECT_EQ(since[0].Status, QStringLiteral("Complained"));
    EXPECT_EQ(since[2].CampaignID, FOther);

    const QList<TReportEngagement> e = GetReportEngagements(QDateTime());
    // Events are folded to one entry per campaign and address. Ann's open and click in different
    // spellings make one entry, marked as clicked.
    ASSERT_EQ(e.size(), 3);
    EXPECT_EQ(e[0].CampaignID, FCampaign);
    EXPECT_EQ(e[0].Address, QStringLiteral("ann@x.com"));
    EXPECT_TRUE(e[0].Clicked);
    EXPECT_FALSE(e[1].Clicked);
    // Since the 8th only the other campaign had send-log rows.
    const QList<TReportEngagement> late = GetReportEngagements(QDateTime(QDate(2024, 3, 8), QTime(0, 0)));
    ASSERT_EQ(late.size(), 1);
    EXPECT_EQ(late[0].CampaignID, FOther);
    // Collects what the visitor is handed, so that its entries can be compared with those of
    // GetReportEngagements.
    const auto of = [](const QList<int> &ids) {
        QList<TReportEngagement> got;
        ForEachReportEngagement(ids, [&](const TReportEngagement &x) { got << x; });
        return got;
    };
    const QList<TReportEngagement> named = of({FOther});
    ASSERT_EQ(named.size(), 1);
    EXPECT_EQ(named[0].Address, late[0].Address);
    const QList<TReportEngagement> both = of({FCampaign, FOther});
    // Checked before the loop, which uses one index for both lists.
    ASSERT_EQ(both.size(), e.size());
    for (qsizetype i = 0; i < e.size(); ++i)
        EXPECT_TRUE(both[i].CampaignID == e[i].CampaignID && both[i].Address == e[i].Address && both[i].Clicked == e[i].Clicked) << i;
    // No ids means no entries; it must not be taken to mean all campaigns.
    EXPECT_TRUE(of({}).isEmpty());
    EXPECT_TRUE(of({FOther + FCampaign + 1000}).isEmpty());

    // Send-log rows for campaign 55 do not make it a campaign here: only the two created in SetUp
    // are listed.
    const QList<TReportCampaignInfo> infos = GetReportCampaignInfos();
    ASSERT_EQ(infos.size(), 2);
    EXPECT_EQ(infos[0].Name, QStringLiteral("News"));
    EXPECT_EQ(infos[0].Subject, QStringLiteral("Hello"));
    EXPECT_TRUE(infos[0].Tracked);
    EXPECT_FALSE(infos[1].Tracked);
}

TEST_F(ReportQueries, ListStatsAndLinkClicks) {
    Fill();
    // Numbers 7 and 8 were never created as campaigns, yet their rows are counted; rows under
    // campaign 0 are not.
    Log(7, "x@x.com", "Bounced", At(3));
    Log(0, "y@x.com", "Sent", At(3));
    Event(8, "z@x.com", "click", 1, "2024-03-02 11:00:00");
    QHash<int, TCampaignListStats> stats;
    // A leftover entry that the call must remove, since it fills the hash afresh rather than
    // adding to it.
    stats[123] = {};
    GetCampaignListStats(stats);
    // The two campaigns of the fixture plus 7 and 8.
    EXPECT_EQ(stats.size(), 4);
    EXPECT_FALSE(stats.contains(123));
    EXPECT_FALSE(stats.contains(0));
    const TCampaignListStats &s = stats[FCampaign];
    EXPECT_EQ(s.FirstSent, QDateTime(QDate(2024, 3, 1), QTime(10, 0)));
    // The last row with status Sent, from the 2nd; bounces and complaints from later days do not
    // move it.
    EXPECT_EQ(s.LastSent, QDateTime(QDate(2024, 3, 2), QTime(10, 0)));
    EXPECT_EQ(s.Reached, 3);
    EXPECT_EQ(s.Bounced, 1);
    EXPECT_EQ(s.Unsubscribed, 2);
    EXPECT_EQ(stats[7].Reached, 0);
    // A campaign with nothing but a bounce has no first send, so the time stays invalid.
    EXPECT_FALSE(stats[7].FirstSent.isValid());
    EXPECT_EQ(stats[7].Bounced, 1);
    EXPECT_EQ(stats[8].Clicked, 1);
    // The only event is a click, which also counts as an open.
    EXPECT_EQ(stats[8].Opened, 1);

    // Words stored in another letter case count the same.
    Log(9, "p@x.com", "sent", At(3));
    Log(9, "q@x.com", "BOUNCED", At(3));
    Log(9, "r@x.com", "unsubscribed", At(3));
    Event(9, "p@x.com", "Click", 1, "2024-03-02 11:00:00");
    GetCampaignListStats(stats);
    EXPECT_EQ(stats[9].Reached, 1);
    EXPECT_EQ(stats[9].Bounced, 1);
    EXPECT_EQ(stats[9].Unsubscribed, 1);
    EXPECT_EQ(stats[9].Clicked, 1);
    EXPECT_FALSE(GetCampaignLastSent(9).isEmpty());

    // Stored in reverse order, to show that the result is sorted by link number.
    Link(FCampaign, 2, "https://b.example/");
    Link(FCampaign, 1, "https://a.example/");
    Event(FCampaign, "ann@x.com", "click", 1, "2024-03-02 11:00:00");
    Event(FCampaign, "ANN@x.com", "click", 1, "2024-03-02 11:05:00");
    Event(FCampaign, "bob@x.com", "click", 1, "2024-03-02 11:06:00");
    Event(FCampaign, "bob@x.com", "open", 1, "2024-03-02 11:06:00");
    const QList<TLinkClicks> links = GetLinkClicks(FCampaign);
    ASSERT_EQ(links.size(), 2);
    EXPECT_EQ(links[0].LinkNo, 1);
    EXPECT_EQ(links[0].People, 2);
    // Ann clicked twice and Bob once: 3 clicks by 2 people. Bob's open carries link 1 too but is
    // no click.
    EXPECT_EQ(links[0].Clicks, 3);
    EXPECT_EQ(links[1].URL, QStringLiteral("https://b.example/"));
    // A link that nobody clicked is still listed, with zeros.
    EXPECT_EQ(links[1].People, 0);
    EXPECT_EQ(links[1].Clicks, 0);
}

// The tally reads only the rows it has not seen; after every row it must
// say what the queries over the whole log say, however the rows fell into
// its reads (a failure healed by a send that came in a later read too).
TEST_F(ReportQueries, TheTallyAgreesWithTheWholeLogAfterEveryRow) {
    struct TRow {
        const char *Recipient, *Status;
        int Day, Account;
    };
    // Besides plain sends and failures there are a failure healed by a later send, a halted
    // recipient sent to afterwards, one that was stopped, and a new failure for Ann after her
    // success. Statuses vary in letter case. Account 0 stands for no account and is stored as
    // NULL.
    const TRow rows[] = {
        {"ann@x.com", "Failed", 1, 0},  {"carl@x.com", "failed", 1, 0},   {" Bob@x.com ", "Sent", 1, 1},
        {"ANN@x.com", "Sent", 2, 2},    {"bob@x.com", "Bounced", 3, 0},   {"dan@x.com", "Suppressed", 1, 0},
        {"eve@x", "Invalid", 1, 0},     {"fay@x.com", "Sent", 1, 2},      {"fay@x.com", "Unsubscribed", 4, 0},
        {"fay@x.com", "Complained", 5, 0}, {"gus@x.com", "Halted", 5, 0}, {"gus@x.com", "SENT", 6, 2},
        {"hal@x.com", "Stopped", 6, 0},  {"ann@x.com", "Failed", 7, 0},
    };
    // Two tallies of the same log: one reads after each row, the other once at the end. Both must
    // arrive at the same figures.
    TCampaignLogTally often(FCampaign), once(FCampaign);
    // Compares a tally with the queries over the whole log: counts, list figures, entries in the
    // order of GetSendLog, and sends by account. The step appears in a failure's message; 0 and
    // negative numbers mark the checks made after the row loop. Opened and Clicked are not
    // compared, as they come from events and not from the log.
    const auto same = [&](const TCampaignLogTally &t, int step) {
        SCOPED_TRACE(step);
        const TCampaignCounts want = GetCampaignCounts(FCampaign), got = t.Counts();
        EXPECT_EQ(got.Sent, want.Sent);
        EXPECT_EQ(got.NotSent, want.NotSent);
        EXPECT_EQ(got.Suppressed, want.Suppressed);
        EXPECT_EQ(got.Invalid, want.Invalid);
        EXPECT_EQ(got.Bounced, want.Bounced);
        EXPECT_EQ(got.Unsubscribed, want.Unsubscribed);
        EXPECT_EQ(got.Complained, want.Complained);
        EXPECT_EQ(got.Reached, want.Reached);
        QHash<int, TCampaignListStats> all;
        GetCampaignListStats(all);
        const TCampaignListStats ws = all.value(FCampaign), gs = t.ListStats();
        EXPECT_EQ(gs.FirstSent, ws.FirstSent);
        EXPECT_EQ(gs.LastSent, ws.LastSent);
        EXPECT_EQ(gs.Reached, ws.Reached);
        EXPECT_EQ(gs.Bounced, ws.Bounced);
        EXPECT_EQ(gs.Unsubscribed, ws.Unsubscribed);
        TSendLogEntryList log;
        GetSendLog(FCampaign, log);
        const TSendLogEntryList newest = t.Newest();
        // An assertion leaves only this lambda, not the test; it keeps the loop below from
        // indexing past the end of a shorter list.
        ASSERT_EQ(newest.size(), log.size());
        for (qsizetype i = 0; i < log.size(); ++i) {
            EXPECT_EQ(newest[i].Recipient, log[i].Recipient);
            EXPECT_EQ(newest[i].Status, log[i].Status);
            EXPECT_EQ(newest[i].Account, log[i].Account);
        }
        EXPECT_EQ(t.SentThrough(), GetSentCountsByAccount(FCampaign));
    };
    int step = 0;
    for (const TRow &r : rows) {
        {
            // The block ends the turn before the next row is logged and the tally reads.
            TDbTurn turn;
            turn.Query("INSERT INTO qvnt_send_log (campaign_id, recipient, status, sent_at, account_id) "
                       "VALUES (:c, :r, :s, :t, :a)")
                .Bind("c", FCampaign)
                .Bind("r", r.Recipient)
                .Bind("s", r.Status)
                .Bind("t", At(r.Day))
                .BindVariant("a", r.Account > 0 ? QVariant(r.Account) : QVariant())
                .Exec();
        }
        Log(FOther, r.Recipient, "Sent", At(9)); // another campaign's rows in between
        // The empty first argument means there is no stop check; the second is the number of rows
        // per chunk.
        ASSERT_TRUE(often.ReadNew({}, 2));
        same(often, ++step);
    }
    // 14 rows in chunks of 3 take four full chunks and one of 2, so a short last chunk is covered
    // as well.
    ASSERT_TRUE(once.ReadNew({}, 3));
    same(once, 0);
    EXPECT_EQ(once.LastRowID(), often.LastRowID());
    ASSERT_TRUE(once.ReadNew());
    same(once, -1); // nothing new: nothing counted twice

    // A stop between two chunks keeps what was read; the next read goes on.
    TCampaignLogTally stopped(FCampaign);
    int asked = 0;
    // The check is asked before each chunk and says stop the third time, so two chunks of 4 rows
    // are read: 8 entries. A stopped read returns false.
    EXPECT_FALSE(stopped.ReadNew([&] { return ++asked > 2; }, 4));
    EXPECT_EQ(stopped.Newest().size(), 8);
    ASSERT_TRUE(stopped.ReadNew({}, 4));
    same(stopped, -2);

    // A log that lost rows (a restored, older file) is counted afresh.
    {
        TDbTurn turn;
        // Rows of the other campaign lie between, so this campaign's ids go up in steps of 2.
        // Keeping ids up to the lowest plus 4 leaves 3 of its 14 rows.
        turn.Query("DELETE FROM qvnt_send_log WHERE campaign_id = :c AND id > (SELECT MIN(id) + 4 FROM qvnt_send_log "
                   "WHERE campaign_id = :c2)")
            .Bind("c", FCampaign)
            .Bind("c2", FCampaign)
            .Exec();
    }
    // The last id this tally has read is gone from the log. Reading on from there would keep
    // figures for deleted rows, so it has to start again.
    ASSERT_TRUE(often.ReadNew());
    same(often, -3);
}

TEST(ReportStamps, ParseAndWrite) {
    // An impossible date makes the whole stamp invalid, and so does an hour of 25. An unreadable
    // minute only counts as 0, a time not set off by a space is ignored and leaves midnight, and
    // fractions of a second are dropped.
    const struct {
        const char *Text;
        QDateTime Expected;
    } cases[] = {
        {"2024-03-05 07:08:09", QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9))},
        {"2024-03-05", QDateTime(QDate(2024, 3, 5), QTime(0, 0))},
        {"2024-03-05 07:xx:09", QDateTime(QDate(2024, 3, 5), QTime(7, 0, 9))},
        {"2024-03-05T07:08", QDateTime(QDate(2024, 3, 5), QTime(0, 0))},
        {"2024-02-30 10:00:00", QDateTime()},
        {"2024-13-01", QDateTime()},
        {"2024/03/05", QDateTime()},
        {"2024-03-0", QDateTime()},
        {"2024-03-05 25:00:00", QDateTime()},
        {"", QDateTime()},
        {"2024-03- 5 07:08:09", QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9))}, // a padded number still reads
        {"2024-03-05 07:08:09.250", QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9))},
        {"2024-02-29 23:59:59", QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59))},
        {"2023-02-29 10:00:00", QDateTime()},
        {"0001-01-01 00:00:00", QDateTime(QDate(1, 1, 1), QTime(0, 0))},
        {"0000-01-01", QDateTime()},
    };
    for (const auto &c : cases) {
        const QString text = QString::fromLatin1(c.Text);
        EXPECT_EQ(ParseStampText(text), c.Expected) << c.Text;
        // The arithmetic reading agrees, without a local date-time per stamp.
        const TStampSeconds sec = StampSeconds(text);
        // An unreadable text must give the marker kNoStamp rather than a number that could pass
        // for a time.
        EXPECT_EQ(sec, c.Expected.isValid() ? StampSeconds(c.Expected.date(), c.Expected.time()) : kNoStamp) << c.Text;
        // The way back must give the same date-time, and for the marker an invalid one.
        EXPECT_EQ(StampDateTime(sec), c.Expected) << c.Text;
    }
    // Seconds order stamps as their wall-clock times do, a day is 86,400 of
    // them even across a change of summer time.
    EXPECT_EQ(StampSeconds(u"2024-03-31 00:00:00") - StampSeconds(u"2024-03-30 00:00:00"), 86400);
    EXPECT_LT(StampSeconds(u"2023-12-31 23:59:59"), StampSeconds(u"2024-01-01"));
    EXPECT_EQ(StampText(QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9))), QStringLiteral("2024-03-05 07:08:09"));
}
