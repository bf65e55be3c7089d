/*
 * Checks how tracking data is stored: tokens that stand for an address and a campaign, the events
 * reported against those tokens, and the numbered links of a campaign. Tokens have to be saved
 * before a batch of events arrives, since StoreTrackEvents finds the address and campaign through
 * them. Results are read back with raw SQL, and one test makes the database itself fail to see
 * that a batch leaves nothing behind.
 */
#include "store/TrackStore.h"

#include "StoreTest.h"
#include "store/DbTurn.h"
#include "store/SuppressionStore.h"

#include <gtest/gtest.h>

using namespace qvnt;

namespace {

class TrackStore : public test::TStoreTest {
protected:
};

// The parameters put the fields that vary first, while TTrackRow is filled in the order id, time,
// kind, token, link. Three of them are texts, so a swap would still compile.
TTrackRow Row(int id, const char *token, const char *kind, int link = 0, const char *at = "2024-05-01 10:00:00") {
    return {id, at, kind, token, link};
}

} // namespace

TEST_F(TrackStore, TokensRoundTrip) {
    SaveUnsubToken("tok1", "First@x.com", 3);
    SaveUnsubToken("tok1", "second@x.com", 4); // saved again: overwritten
    QString address;
    int campaign = -1;
    ASSERT_TRUE(FindUnsubToken("tok1", address, campaign));
    EXPECT_EQ(address, "second@x.com");
    EXPECT_EQ(campaign, 4);
    EXPECT_EQ(One("SELECT COUNT(*) FROM qvnt_unsub_tokens"), "1");
    // A miss must also clear the outputs, which still hold the address and campaign of the hit
    // above; otherwise a caller could act on the previous recipient.
    EXPECT_FALSE(FindUnsubToken("nope", address, campaign));
    EXPECT_TRUE(address.isEmpty());
    EXPECT_EQ(campaign, 0);
}

TEST_F(TrackStore, EventsByTokenKindAndCampaign) {
    SaveUnsubToken("ta", "ann@x.com", 7);
    SaveUnsubToken("tt", "me@x.com", 0); // a test message
    int unknown = -1;
    // Six rows go in. Rows 1 to 3 are stored; row 4 belongs to campaign 0 and is skipped; rows 5
    // and 6 carry a token that was never saved and are counted as unknown. The kind is
    // lower-cased, and an empty one is stored as "open".
    const int written = StoreTrackEvents({Row(1, "ta", "CLICK", 2), Row(2, "ta", "open"), Row(3, "ta", "", 0,
                                          "2024-05-01 10:05:00"),
                                          Row(4, "tt", "open"), Row(5, "gone", "open"), Row(6, "gone", "click", 1)},
                                         unknown);
    EXPECT_EQ(written, 3);
    EXPECT_EQ(unknown, 2); // the test message's token is neither stored nor unknown
    // The inner query sorts the rows first, because group_concat joins them in the order it
    // receives them.
    EXPECT_EQ(One("SELECT group_concat(kind || link_no, ',') FROM (SELECT kind, link_no FROM qvnt_track_events "
                  "ORDER BY id)"),
              "click2,open0,open0");
    EXPECT_EQ(One("SELECT COUNT(*) FROM qvnt_track_events WHERE campaign_id = 7 AND address = 'ann@x.com'"), "3");
    // An empty batch still sets the unknown count, so the 2 from the previous call doesn't linger.
    EXPECT_EQ(StoreTrackEvents({}, unknown), 0);
    EXPECT_EQ(unknown, 0);
}

TEST_F(TrackStore, ABatchCollectedTwiceCountsOnce) {
    SaveUnsubToken("ta", "ann@x.com", 7);
    SaveUnsubToken("tb", "bob@x.com", 7);
    // Two real clicks on one link in one second are two events.
    const QList<TTrackRow> batch{Row(10, "ta", "open"), Row(11, "tb", "click", 1), Row(12, "tb", "click", 1)};
    int unknown = 0;
    EXPECT_EQ(StoreTrackEvents(batch, unknown), 3);
    // The position was not saved (a crash, or the other program collected
    // from the same place): the same rows come again, with one new one.
    QList<TTrackRow> again = batch;
    again.append(Row(13, "tb", "click", 1));
    // The result counts newly stored rows: of the four sent, 10 to 12 are already there and 13 is
    // new.
    EXPECT_EQ(StoreTrackEvents(again, unknown), 1);
    EXPECT_EQ(One("SELECT group_concat(event_id, ',') FROM (SELECT event_id FROM qvnt_track_events ORDER BY id)"),
              "10,11,12,13");
}

TEST_F(TrackStore, ABatchIsStoredWholeOrNotAtAll) {
    SaveUnsubToken("ta", "ann@x.com", 7);
    // A trigger stands in for a write that fails halfway through the batch.
    Exec("CREATE TRIGGER fail_click BEFORE INSERT ON qvnt_track_events WHEN NEW.kind = 'click' "
         "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    int unknown = 0;
    // The open comes first and passes the trigger, then the click aborts. The count of 0 below
    // shows that the open was rolled back along with it, so the same batch can be collected again
    // in full.
    EXPECT_THROW(StoreTrackEvents({Row(1, "ta", "open"), Row(2, "ta", "click", 1)}, unknown), EQvntError);
    EXPECT_EQ(One("SELECT COUNT(*) FROM qvnt_track_events"), "0");
}

TEST_F(TrackStore, EventTimesAreStoredAsUtc) {
    // Text without a zone is taken as UTC already, an offset is converted (12:00+02:00 becomes
    // 10:00), fractions of a second are dropped, and a plain number is read as Unix seconds.
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"2024-05-01 10:00:00", "2024-05-01 10:00:00"},
        {"2024-05-01T10:00:00Z", "2024-05-01 10:00:00"},
        {"2024-05-01T12:00:00+02:00", "2024-05-01 10:00:00"},
        {"2024-05-01T10:00:00.250Z", "2024-05-01 10:00:00"},
        {"1714557600", "2024-05-01 10:00:00"},
        {"yesterday", "yesterday"}, // kept as reported
        {"", ""},
    };
    for (const Case &c : cases) EXPECT_EQ(NormalizeTrackTime(c.in), c.out) << c.in;
}

TEST_F(TrackStore, LinksAreReplacedAndNumberedFromOne) {
    // Saving replaces the campaign's whole list, so a shorter list leaves no old link 2 behind and
    // an empty one clears it. Campaign 0 stores nothing, which keeps the single row expected
    // below.
    SaveTrackLinks(5, {"https://a.example/", "https://b.example/x"});
    SaveTrackLinks(5, {"https://c.example/"});
    SaveTrackLinks(0, {"https://ignored.example/"});
    EXPECT_EQ(One("SELECT group_concat(link_no || '=' || url, ' ') FROM qvnt_track_links"), "1=https://c.example/");
    SaveTrackLinks(5, {});
    EXPECT_EQ(One("SELECT COUNT(*) FROM qvnt_track_links"), "0");
}

TEST_F(TrackStore, PurgeRemovesTokensByAgeAlone) {
    const auto ago = [](int days) {
        return QDateTime::currentDateTime().addDays(-days).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    };
    // Writes the row directly because SaveUnsubToken takes no creation time, and the test needs
    // tokens of a chosen age.
    const auto token = [&](const char *t, const char *address, int days) {
        TDbTurn turn;
        turn.Query("INSERT INTO qvnt_unsub_tokens (token, address, campaign_id, created_at) VALUES (:t, :a, 1, :d)")
            .Bind("t", t)
            .Bind("a", address)
            .Bind("d", ago(days))
            .Exec();
    };
    // Suppressed or not, a token past the age goes, or the table grows by
    // one row per message for ever.
    token("old-optout", "Gone@x.com", 401);
    token("new-optout", "gone@x.com", 399);
    token("old-reader", "reader@x.com", 401);
    token("new-reader", "reader@x.com", 399);
    // Suppresses one of the two readers, so that a purge which looked at the suppression list
    // would treat their tokens differently. The count of 2 shows that the old token goes for both.
    AddSuppression({"gone@x.com", "unsubscribed", "", "unsubscribe", ""}, 1);
    EXPECT_EQ(PurgeUnsubTokens(400), 2);
    EXPECT_EQ(One("SELECT group_concat(token, ' ') FROM (SELECT token FROM qvnt_unsub_tokens ORDER BY token)"),
              "new-optout new-reader");
}
