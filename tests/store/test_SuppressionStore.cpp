/*
 * Checks the stored suppression list and its companion records through the public store functions,
 * then reads the tables back with raw SQL to see what was really written. Entries are built by the
 * fixture's helper, go in through AddSuppression, and come back as a filtered listing, as an
 * in-memory set for matching, or as a count. Addresses are reduced to a key on adding and on
 * removing, so different spellings of one address meet in one row. The last test covers the bounce
 * messages already seen and the sync time kept per provider.
 */
#include "store/SuppressionStore.h"

#include "StoreTest.h"
#include "store/DbTurn.h"

#include <gtest/gtest.h>

using namespace qvnt;

namespace {

class SuppressionStore : public test::TStoreTest {
protected:
    // The defaults let a test name just the columns it is about. The address goes through fromUtf8
    // because some tests pass non-ASCII domains.
    static TSuppressEntry Entry(const char *address, const char *reason, const char *detail = "",
                                const char *source = "send", const char *at = "") {
        return {QString::fromUtf8(address), reason, detail, source, at};
    }
};

} // namespace

// AddSuppression returns 1 when it writes a row and 0 when the stored one stays. An opt-out
// replaces a bounce, but neither a bounce nor a second opt-out replaces an opt-out.
TEST_F(SuppressionStore, OptOutsWinOverBouncesAndTheFirstOptOutStays) {
    EXPECT_EQ(AddSuppression(Entry("<Ann@X.com>", "unsubscribed", "link", "unsubscribe"), 4), 1);
    EXPECT_EQ(AddSuppression(Entry("ann@x.com", "bounced", "550 5.1.1"), 5), 0);
    EXPECT_EQ(AddSuppression(Entry("ann@x.com", "complained", "abuse report", "feedback"), 6), 0);
    // Joining the columns into one text lets a single-value query show that no column of the first
    // entry was touched, the campaign number 4 included.
    EXPECT_EQ(One("SELECT reason || '|' || detail || '|' || campaign_id FROM qvnt_suppression"),
              "unsubscribed|link|4");

    EXPECT_EQ(AddSuppression(Entry("bob@x.com", "bounced", "550", "bounce", "2024-01-01 10:00:00"), 1), 1);
    EXPECT_EQ(One("SELECT added_at FROM qvnt_suppression WHERE address = 'bob@x.com'"), "2024-01-01 10:00:00");
    // The upgrade from bounce to complaint takes over the whole row, not just the reason. The SQL
    // comparison of added_at yields 1, the final field expected below, when the bounce's old time
    // is gone.
    EXPECT_EQ(AddSuppression(Entry("BOB@x.com", "complained", "spam button", "feedback"), 9), 1);
    EXPECT_EQ(One("SELECT reason || '|' || detail || '|' || source || '|' || campaign_id || '|' || "
                  "(added_at <> '2024-01-01 10:00:00') FROM qvnt_suppression WHERE address = 'bob@x.com'"),
              "complained|spam button|feedback|9|1");
    EXPECT_EQ(GetSuppressionCount(), 2);
}

TEST_F(SuppressionStore, TextWithoutAKeyWritesNothing) {
    EXPECT_EQ(AddSuppression(Entry("not an address", "unsubscribed"), 0), 0);
    EXPECT_EQ(AddSuppression(Entry("", "manual"), 0), 0);
    EXPECT_EQ(GetSuppressionCount(), 0);
    // The lost opt-out is not silent.
    EXPECT_TRUE(FData.LogText().contains("not an address"));
}

TEST_F(SuppressionStore, InternationalisedDomainsAreSuppressible) {
    // Added in the Unicode spelling, the row must be found under both spellings and removed by the
    // Unicode one, which works because all of them reduce to the same xn-- key.
    EXPECT_EQ(AddSuppression(Entry("ann@bücher.de", "unsubscribed", "", "unsubscribe"), 0), 1);
    auto set = GetSuppressionSet();
    EXPECT_TRUE(set->Match(QString::fromUtf8("Ann@BÜCHER.de")));
    EXPECT_TRUE(set->Match("ann@xn--bcher-kva.de"));
    RemoveSuppression(QString::fromUtf8("ann@bücher.de"), "tester");
    EXPECT_EQ(GetSuppressionCount(), 0);
}

// A removed opt-out leaves a copy in qvnt_suppression_removed with who removed it and when, while
// a removed bounce leaves none. Of the two rows deleted here, the archive therefore holds one.
TEST_F(SuppressionStore, RemovingArchivesOnlyOptOuts) {
    AddSuppression(Entry("c@x.com", "complained", "fbl", "feedback", "2024-02-02 09:00:00"), 0);
    AddSuppression(Entry("d@x.com", "bounced", "550", "bounce"), 0);
    RemoveSuppression("nobody@x.com", "tester"); // not stored: nothing happens
    RemoveSuppression(" C@X.COM ", "tester");
    RemoveSuppression("d@x.com", "tester");
    EXPECT_EQ(GetSuppressionCount(), 0);
    EXPECT_EQ(One("SELECT COUNT(*) FROM qvnt_suppression_removed"), "1");
    // The removal time is the current one and can't be compared exactly, so its length is checked:
    // "yyyy-MM-dd HH:mm:ss" has 19 characters.
    EXPECT_EQ(One("SELECT address || '|' || reason || '|' || detail || '|' || added_at || '|' || removed_by || '|' || "
                  "length(removed_at) FROM qvnt_suppression_removed"),
              "c@x.com|complained|fbl|2024-02-02 09:00:00|tester|19");
}

TEST_F(SuppressionStore, ListingFilteringAndTheSet) {
    AddSuppression(Entry("a@x.com", "manual", "From the list \"VIP\"", "manual", "2024-01-01 00:00:00"), 0);
    AddSuppression(Entry("@spam.test", "manual", "", "manual", "2024-03-01 00:00:00"), 0);
    AddSuppression(Entry("b_c@y.com", "bounced", "550 user unknown", "bounce", "2024-03-01 00:00:00"), 0);
    // A filter of nothing but spaces counts as no filter. Two entries share the time 2024-03-01,
    // so the address decides between them, and "@" sorts before "b".
    const auto all = GetSuppressionEntries("   ");
    ASSERT_EQ(all.size(), 3);
    EXPECT_EQ(all[0].Address, "@spam.test"); // newest first, then by address
    EXPECT_EQ(all[1].Address, "b_c@y.com");
    EXPECT_EQ(all[2].Source, "manual");
    EXPECT_EQ(GetSuppressionEntries(" X.COM ").size(), 1);
    EXPECT_EQ(GetSuppressionEntries("USER UNKNOWN").size(), 1); // detail, any case
    EXPECT_EQ(GetSuppressionEntries("vip").size(), 1);
    EXPECT_EQ(GetSuppressionEntries("b_c").size(), 1);
    EXPECT_EQ(GetSuppressionEntries("_").size(), 1); // "_" means itself, not any character
    EXPECT_TRUE(GetSuppressionEntries("nothing").isEmpty());

    auto set = GetSuppressionSet();
    EXPECT_EQ(set->Count(), 3);
    TSuppressEntry e;
    EXPECT_TRUE(set->Match("anyone@spam.test", e));
    EXPECT_EQ(e.Reason, "manual");
}

// Seen messages are keyed by mailbox and message id together, so "u9" of the other mailbox must
// not show up in the list.
TEST_F(SuppressionStore, BounceSeenAndProviderWatermarks) {
    RecordBounceSeen("pop.x.com|bounces", "u1", "bounce");
    RecordBounceSeen("pop.x.com|bounces", "u2", "ignored");
    RecordBounceSeen("pop.x.com|bounces", "u1", "bounce again"); // replaced, not doubled
    RecordBounceSeen("other", "u9", "");
    QStringList seen = GetSeenBounceUidls("pop.x.com|bounces");
    // Sorted first, so the comparison doesn't depend on the order in which the rows are returned.
    seen.sort();
    EXPECT_EQ(seen, (QStringList{"u1", "u2"}));
    // A provider with no saved time reads as 0. The times used here don't fit in 32 bits, so a
    // narrower type on the way in or out would fail the test.
    EXPECT_EQ(GetProviderSyncTime(3), 0);
    SetProviderSyncTime(3, 1714567890123LL);
    SetProviderSyncTime(3, 1714567899999LL);
    EXPECT_EQ(GetProviderSyncTime(3), 1714567899999LL);
    EXPECT_EQ(GetProviderSyncTime(4), 0);
}
