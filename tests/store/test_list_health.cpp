/*
 * Tests what is derived from a contact list as a whole: the status of its rows, a stamp that tells
 * when its health may have changed, its last send time, its size over time, and the address sets
 * built from lists, tracking events and the send log. The fixture replaces the clock by one set to
 * noon UTC on 15 June 2024, so ages in days come out the same on each run. The tests create their
 * lists through the store, then write old or damaged rows with plain SQL, because the store calls
 * used here take no time of their own. Results are checked through the store's query functions.
 */
#include "store/ListHealth.h"

#include "platform/Clock.h"
#include "store/Campaigns.h"
#include "store/ContactLists.h"
#include "store/Contacts.h"
#include "store/DbTurn.h"
#include "store/Suppression.h"
#include "store/TimeUtil.h"
#include "support/TestData.h"

#include <gtest/gtest.h>

using namespace qvnt;

namespace {

class ListHealth : public ::testing::Test {
protected:
    void SetUp() override {
        FData.OpenDatabase();
        // The throwaway domains are kept outside the fixture, so this one-domain list would reach
        // later tests if TearDown did not load the usual one again.
        SetThrowawayDomains(QStringLiteral("trash.example\n"));
    }
    void TearDown() override { LoadThrowawayDomains(); }
    static void Exec(const QString &sql) {
        TDbTurn turn;
        turn.Query(sql).Exec();
    }
    // Gives the first column of the first row. A query without rows gives a marker instead, so a
    // missing row cannot pass for a cell with empty text.
    static QString One(const QString &sql) {
        TDbTurn turn;
        auto q = turn.Query(sql);
        return q.Next() ? q.Text(0) : QStringLiteral("<none>");
    }
    // Stamps come in two kinds here: the tests write suppressions, domain checks and send-log rows
    // in local time, but tracking events in UTC. Using the wrong one shifts a row by the zone's
    // offset.
    static QString Local(int daysAgo) { return LocalStampText(ClockNowLocal().addDays(-daysAgo)); }
    static QString Utc(int daysAgo) { return LocalStampText(ClockNowUtc().addDays(-daysAgo)); }
    // Puts the list's own name in each Name cell and the given text in Email, in the order given,
    // so the first of several equal addresses is known.
    static QString List(const QString &name, const QStringList &emails) {
        const QString id = CreateContactList(name, {QStringLiteral("Name"), QStringLiteral("Email")});
        for (const QString &e : emails) InsertContact(id, {name, e});
        return id;
    }
    static int Count(const TListHealth &h, TContactStatus s) { return h.Count(s); }

    // The order of these three members matters. The override refers to the clock, so the clock
    // must be built first and destroyed last, and the test data comes and goes while the fake time
    // is in force.
    test::TFakeClock FClock{QDateTime(QDate(2024, 6, 15), QTime(12, 0), QTimeZone::utc())};
    test::TClockOverride FOverride{FClock};
    test::TTestData FData;
};

} // namespace

TEST_F(ListHealth, ClassifiesEveryRow) {
    const QString id = List(QStringLiteral("L"), {
                                                     QStringLiteral("Ann@x.com"),
                                                     QStringLiteral("ann@X.com"),
                                                     QStringLiteral("<ANN@x.com>"),
                                                     QStringLiteral("gone@x.com"),
                                                     QStringLiteral("gone@x.com"),
                                                     QStringLiteral("bob@nomail.com"),
                                                     QStringLiteral("bob@nomail.com"),
                                                     QStringLiteral("carl@nomail.com"),
                                                     QStringLiteral("dan@gmial.com"),
                                                     QStringLiteral("eve@trash.example"),
                                                     QStringLiteral("broken@"),
                                                     QString(),
                                                 });
    TSuppressionSet suppressed;
    suppressed.Add({QStringLiteral("gone@x.com"), QStringLiteral("bounced"), {}, {}, {}});
    // Only nomail.com is known to take no mail. The other domains are missing from the cache, and
    // that alone must not count against an address.
    const TDomainMailCache cache = {{QStringLiteral("nomail.com"), TDomainMail::dmNo}};
    const TListHealth h = GetListHealth(id, &suppressed, &cache);
    EXPECT_EQ(h.Total, 12);
    EXPECT_EQ(Count(h, TContactStatus::csOK), 1);
    // Three spellings of one address: one status, two duplicates; a
    // duplicate beats a domain without mail, a suppression beats a duplicate.
    EXPECT_EQ(Count(h, TContactStatus::csDuplicate), 3);
    EXPECT_EQ(Count(h, TContactStatus::csBounced), 2);
    // These are carl and the first bob; the second bob is the third duplicate above. With one row
    // each for the remaining statuses the counts add up to the 12 rows.
    EXPECT_EQ(Count(h, TContactStatus::csNoMailServer), 2);
    EXPECT_EQ(Count(h, TContactStatus::csPossibleTypo), 1);
    EXPECT_EQ(Count(h, TContactStatus::csDisposable), 1);
    EXPECT_EQ(Count(h, TContactStatus::csInvalid), 1);
    EXPECT_EQ(Count(h, TContactStatus::csNoAddress), 1);
    EXPECT_EQ(h.Sendable(), 3);
    EXPECT_EQ(SendableCount(h), 3);
    EXPECT_FALSE(h.LastSent.isValid());

    // Without a suppression set or cache those statuses cannot arise.
    const TListHealth plain = GetListHealth(id, nullptr, nullptr);
    EXPECT_EQ(Count(plain, TContactStatus::csDuplicate), 4);
    EXPECT_EQ(Count(plain, TContactStatus::csOK), 4);

    // No e-mail column: every row has no address.
    const QString none = CreateContactList(QStringLiteral("N"), {QStringLiteral("Name")});
    InsertContact(none, {QStringLiteral("a@x.com")});
    InsertContact(none, {QStringLiteral("b")});
    // The list is told to use a column it does not have. The Name cell that reads like an address
    // must not be taken in its place.
    SetListEmailColumn(none, QStringLiteral("Gone"));
    const TListHealth n = GetListHealth(none, nullptr, nullptr);
    EXPECT_EQ(n.Total, 2);
    EXPECT_EQ(Count(n, TContactStatus::csNoAddress), 2);
    EXPECT_EQ(GetListHealth(QStringLiteral("0FFFF"), nullptr, nullptr).Total, 0);
}

TEST_F(ListHealth, StampChangesWithRowsAndEmailColumnOnly) {
    const QString id = List(QStringLiteral("S"), {QStringLiteral("a@x.com"), QStringLiteral("b@x.com")});
    EXPECT_EQ(GetListHealthStamp(QStringLiteral("0FFFF")), QString());
    const QString s0 = GetListHealthStamp(id);
    // The stamp starts with the row count and the last row's id, here both 2; a list without rows
    // starts with 0 and an empty id, as the end of this test shows.
    EXPECT_TRUE(s0.startsWith(QStringLiteral("2|2|"))) << s0.toStdString();
    const QList<int> ids = GetContactIds(id);
    // An edit in place keeps the stamp, even though it changes the address.
    UpdateContact(id, ids[0], {QStringLiteral("x"), QStringLiteral("other@x.com")});
    EXPECT_EQ(GetListHealthStamp(id), s0);

    // The last row deleted and a new one added takes the same id and count,
    // yet the list's health may differ: the stamp must differ too.
    DeleteContacts(id, {ids[1]});
    const int again = InsertContact(id, {QStringLiteral("y"), QStringLiteral("new@trash.example")});
    // Makes sure the id really was used again; otherwise the stamps would differ by the id alone
    // and the check below would prove nothing.
    EXPECT_EQ(again, ids[1]);
    const QString s1 = GetListHealthStamp(id);
    EXPECT_TRUE(s1.startsWith(QStringLiteral("2|2|"))) << s1.toStdString();
    EXPECT_NE(s1, s0);

    SetListEmailColumn(id, QStringLiteral("Name"));
    EXPECT_NE(GetListHealthStamp(id), s1);
    const QString empty = CreateContactList(QStringLiteral("E"), {});
    EXPECT_TRUE(GetListHealthStamp(empty).startsWith(QStringLiteral("0||"))) << GetListHealthStamp(empty).toStdString();
}

TEST_F(ListHealth, LastSendTimeThroughListOrSegment) {
    const QString id = List(QStringLiteral("T"), {});
    const QString other = List(QStringLiteral("O"), {});
    TSegment seg;
    seg.ListID = id;
    // The segment is saved before the campaign below refers to it by its ID.
    SaveSegment(seg);
    TCampaign viaSegment, direct, elsewhere;
    viaSegment.CampaignName = QStringLiteral("seg");
    viaSegment.ContactListIDs = {SegmentRef(seg.ID)};
    direct.CampaignName = QStringLiteral("direct");
    direct.ContactListIDs = {id};
    elsewhere.CampaignName = QStringLiteral("else");
    elsewhere.ContactListIDs = {other};
    InsertCampaign(viaSegment);
    InsertCampaign(direct);
    InsertCampaign(elsewhere);
    EXPECT_FALSE(GetListLastSendTime(id).isValid());
    // Writes a finished job straight into the table, so that the start time, and with it damaged
    // text, can be chosen freely.
    const auto job = [](int campaign, const char *kind, const char *started) {
        Exec(QStringLiteral("INSERT INTO qvnt_send_jobs (kind, campaign_id, status, created_at, started_at) "
                            "VALUES ('%1', %2, 'done', '2024-01-01 00:00:00', '%3')")
                 .arg(QLatin1String(kind))
                 .arg(campaign)
                 .arg(QLatin1String(started)));
    };
    job(direct.CampaignID, "campaign", "2024-03-01 08:00:00");
    job(viaSegment.CampaignID, "campaign", "2024-04-02 09:30:15");
    job(elsewhere.CampaignID, "campaign", "2024-05-01 00:00:00");
    // The latest job for this list, but of kind test, so it must not count; the one before it
    // belongs to another list.
    job(direct.CampaignID, "test", "2024-05-02 00:00:00");
    // The send through the segment on 2 April is newer than the direct one on 1 March.
    EXPECT_EQ(GetListLastSendTime(id), QDateTime(QDate(2024, 4, 2), QTime(9, 30, 15)));
    EXPECT_EQ(GetListHealth(id, nullptr, nullptr).LastSent, QDateTime(QDate(2024, 4, 2), QTime(9, 30, 15)));
    // Unreadable parts fall back: year 2000, month and day 1, time 0.
    job(direct.CampaignID, "campaign", "2024-xx-05 1x:00:00Z");
    // 5 January lies before 2 April, so the row was not picked by the date it reads as. As text,
    // 2024-xx sorts after 2024-04.
    EXPECT_EQ(GetListLastSendTime(id), QDateTime(QDate(2024, 1, 5), QTime(0, 0)));
}

TEST_F(ListHealth, DailyCountsAndTheReportsLists) {
    const QString a = List(QStringLiteral("beta"), {QStringLiteral("u@x.com"), QStringLiteral("b@x.com"), QStringLiteral("c@x.com")});
    const QString b = List(QStringLiteral("Alpha"), {QStringLiteral("U@X.com")});
    const QString never = List(QStringLiteral("gamma"), {});
    // Starts from an empty table, so that the counts checked next come from the two recordings
    // below.
    Exec(QStringLiteral("DELETE FROM qvnt_list_counts"));
    RecordListCounts();
    InsertContact(a, {QStringLiteral("d"), QStringLiteral("d@x.com")});
    RecordListCounts();
    // Two recordings on one day leave one row for each of the 3 lists, and the later total
    // replaces the earlier: beta has 4, not 3.
    EXPECT_EQ(One(QStringLiteral("SELECT COUNT(*) FROM qvnt_list_counts")), QStringLiteral("3"));
    EXPECT_EQ(One(QStringLiteral("SELECT total FROM qvnt_list_counts WHERE listid = '%1'").arg(a)), QStringLiteral("4"));
    Exec(QStringLiteral("DELETE FROM qvnt_list_counts WHERE listid = '%1'").arg(never));
    // Two older counts for beta, one on each side of the period's start on 20 May; AtStart must
    // come from the one on 1 May.
    Exec(QStringLiteral("INSERT INTO qvnt_list_counts (listid, day, total) VALUES ('%1', '2024-05-01', 2), ('%1', '2024-06-01', 3)").arg(a));

    const auto suppress = [](const char *address, const char *reason, const QString &at) {
        Exec(QStringLiteral("INSERT INTO qvnt_suppression (address, reason, added_at) VALUES ('%1', '%2', '%3')")
                 .arg(QLatin1String(address), QLatin1String(reason), at));
    };
    suppress("u@x.com", "bounced", Local(3));
    suppress("b@x.com", "unsubscribed", Local(40));
    // A manual entry adds to none of the three reasons reported.
    suppress("c@x.com", "manual", Local(2));
    suppress("@x.com", "complained", Local(2));

    // The period ends at the coming midnight, so all of today falls inside it.
    const QDateTime till(ClockNowLocal().date().addDays(1), QTime(0, 0));
    const QDateTime from(QDate(2024, 5, 20), QTime(0, 0));
    const QList<TReportList> lists = GetReportLists(from, till);
    ASSERT_EQ(lists.size(), 3);
    EXPECT_EQ(lists[0].Name, QStringLiteral("Alpha"));
    EXPECT_EQ(lists[0].Contacts, 1);
    EXPECT_EQ(lists[0].Bounced, 1); // the same person counts in each list
    EXPECT_EQ(lists[1].Name, QStringLiteral("beta"));
    EXPECT_EQ(lists[1].Contacts, 4);
    EXPECT_EQ(lists[1].AtStart, 2);
    EXPECT_EQ(lists[1].StartDay, QDate(2024, 5, 1));
    EXPECT_EQ(lists[1].Bounced, 1);
    EXPECT_EQ(lists[1].Unsubscribed, 0); // suppressed before the period
    EXPECT_EQ(lists[1].Complained, 0);   // a domain entry never counts
    // Minus 1 means that no size was recorded, which differs from a recorded size of 0.
    EXPECT_EQ(lists[2].AtStart, -1);
    EXPECT_FALSE(lists[2].StartDay.isValid());
    // A list first recorded after the start takes its first recorded size.
    EXPECT_EQ(lists[0].AtStart, 1);

    // An invalid start means no lower limit: the size is the first one recorded, and the
    // unsubscribe from 40 days ago now counts.
    const QList<TReportList> all = GetReportLists(QDateTime(), till);
    EXPECT_EQ(all[1].AtStart, 2);
    EXPECT_EQ(all[1].Unsubscribed, 1);
}

TEST_F(ListHealth, AddressSetsAndDomainCache) {
    const QString id = List(QStringLiteral("A"), {QStringLiteral("Ann <Ann@X.com>"), QStringLiteral("ann@x.com"), QString(), QStringLiteral("x")});
    // Display name and letter case are removed, so both Ann rows give one entry. The empty cell is
    // left out, but x stays although it is no full address.
    EXPECT_EQ(GetListAddressSet(id, QStringLiteral("email")), (QSet<QString>{QStringLiteral("ann@x.com"), QStringLiteral("x")}));
    // Text that is no list id gives an empty set, while a missing column in an existing list
    // throws.
    EXPECT_TRUE(GetListAddressSet(QStringLiteral("not an id"), QString()).isEmpty());
    EXPECT_THROW(GetListAddressSet(id, QStringLiteral("Missing")), EQvntError);

    SaveDomainMail(QStringLiteral(" Fresh.COM "), true);
    SaveDomainMail(QStringLiteral("dead.com"), false);
    // Written by SQL to be 61 days old: too old for the limit of 60 days, inside the one of 62
    // used at the end.
    Exec(QStringLiteral("INSERT INTO qvnt_domain_mail (domain, has_mail, checked_at) VALUES ('old.com', 0, '%1')").arg(Local(61)));
    const TDomainMailCache cache = GetDomainMailCache(60);
    EXPECT_EQ(cache.size(), 2);
    EXPECT_EQ(DomainMailOf(&cache, QStringLiteral("a@fresh.com")), TDomainMail::dmYes);
    EXPECT_EQ(DomainMailOf(&cache, QStringLiteral("a@DEAD.com")), TDomainMail::dmNo);
    EXPECT_EQ(DomainMailOf(&cache, QStringLiteral("a@old.com")), TDomainMail::dmUnknown);
    EXPECT_EQ(DomainMailOf(nullptr, QStringLiteral("a@dead.com")), TDomainMail::dmUnknown);
    EXPECT_EQ(DomainMailOf(&cache, QString()), TDomainMail::dmUnknown);
    EXPECT_EQ(GetDomainMailCache(62).size(), 3);
}

TEST_F(ListHealth, EngagementSets) {
    const auto event = [](const char *address, const char *kind, const QString &at) {
        Exec(QStringLiteral("INSERT INTO qvnt_track_events (campaign_id, address, kind, at) VALUES (1, '%1', '%2', '%3')")
                 .arg(QLatin1String(address), QLatin1String(kind), at));
    };
    event("Ann@X.com", "click", Utc(2));
    event("bob@x.com", "click", Utc(9));
    event("carl@x.com", "open", Utc(1));
    Exec(QStringLiteral("INSERT INTO qvnt_send_log (campaign_id, recipient, status, sent_at) VALUES "
                        "(1, 'Dan@x.com', 'Sent', '%1'), (1, 'eve@x.com', 'Failed', '%1'), (1, 'old@x.com', 'Sent', '%2')")
             .arg(Local(1), Local(30)));
    // The word is matched in any letter case. Bob's click is 9 days old, so it needs the wider
    // limit of 10 days.
    EXPECT_EQ(GetEngagementSet(QStringLiteral("@CLICKED"), 7), TAddressSet{QStringLiteral("ann@x.com")});
    EXPECT_EQ(GetEngagementSet(QStringLiteral("@clicked"), 10).size(), 2);
    EXPECT_EQ(GetEngagementSet(QStringLiteral("@opened"), 7), TAddressSet{QStringLiteral("carl@x.com")});
    // An unknown word is read like @opened. Ann is missing from both results: in these sets a
    // click does not stand for an open.
    EXPECT_EQ(GetEngagementSet(QStringLiteral("@anything"), 7), TAddressSet{QStringLiteral("carl@x.com")});
    // Eve's mail failed and the third one was sent 30 days ago, which leaves Dan.
    EXPECT_EQ(GetEngagementSet(QStringLiteral("@Sent"), 7), TAddressSet{QStringLiteral("dan@x.com")});
}
