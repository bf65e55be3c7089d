// The report builder: who counts as reached, not sent, left out; periods,
// domains, reasons and the chart.
#include "deliverability/Reports.h"

#include "store/DbTurn.h"
#include "support/TestData.h"

#include <QLocale>
#include <gtest/gtest.h>

using namespace qvnt;

namespace {

// The fixed present for the whole file. It is passed to the builder, so the results do not depend
// on the day the tests run.
const QDateTime kNow(QDate(2026, 12, 16), QTime(15, 0)); // a Wednesday

// The detail and healed arguments come last so that they can be left out, whereas the struct takes
// the detail before the time. The initialiser is positional: a change to the order of fields in
// TReportSend has to be followed here.
TReportSend Row(int campaign, const char *to, const char *status, const QDateTime &at, const char *detail = "", bool healed = false) {
    return {campaign, QString::fromUtf8(to), QString::fromLatin1(status), QString::fromUtf8(detail), at, healed};
}

QDateTime DaysAgo(int d) { return kNow.addDays(-d); }

} // namespace

TEST(ReportPeriods, Bounds) {
    QDate f, t, pf, pt;
    EXPECT_TRUE(ReportPeriodBounds(TReportPeriod::rpDays30, kNow, f, t, pf, pt));
    // Thirty days with today included: the start is 17 November and the end, 17 December, is the
    // first day no longer inside. The previous period is the 30 days before that and ends where
    // this one begins.
    EXPECT_EQ(f, QDate(2026, 11, 17));
    EXPECT_EQ(t, QDate(2026, 12, 17));
    EXPECT_EQ(pf, QDate(2026, 10, 18));
    EXPECT_EQ(pt, f);
    EXPECT_TRUE(ReportPeriodBounds(TReportPeriod::rpMonths12, kNow, f, t, pf, pt));
    // The current month counts as one of the twelve, so from December the period goes back to 1
    // January.
    EXPECT_EQ(f, QDate(2026, 1, 1));
    EXPECT_EQ(pf, QDate(2025, 1, 1));
    // The end is exclusive, so for 28 February 2028 it is the 29th. The same day a year earlier
    // does not exist, and the previous period ends on 28 February 2027 instead.
    EXPECT_TRUE(ReportPeriodBounds(TReportPeriod::rpThisYear, QDateTime(QDate(2028, 2, 28), QTime(9, 0)), f, t, pf, pt));
    EXPECT_EQ(f, QDate(2028, 1, 1));
    EXPECT_EQ(pt, QDate(2027, 2, 28)) << "a month shorter than the day clamps to its end";
    EXPECT_FALSE(ReportPeriodBounds(TReportPeriod::rpAllTime, kNow, f, t, pf, pt));
    // The variable still held a date from the call before, so the function clears its outputs even
    // when it returns false.
    EXPECT_FALSE(f.isValid());
    // Reading starts at the previous period, not the current one, because the comparison needs
    // those rows as well. An invalid time, as for rpAllTime, means no lower limit.
    EXPECT_EQ(ReportDataSince(TReportPeriod::rpDays30, kNow), QDateTime(QDate(2026, 10, 18), QTime(0, 0)));
    EXPECT_FALSE(ReportDataSince(TReportPeriod::rpAllTime, kNow).isValid());
}

TEST(ReportBuilder, EmptyInput) {
    const TReport r = BuildReport(TReportPeriod::rpDays30, kNow, {}, {}, {});
    EXPECT_EQ(r.Totals.Tried(), 0);
    EXPECT_TRUE(r.Campaigns.isEmpty());
    EXPECT_EQ(r.ChartKind, TReportChartKind::rcCampaigns);
    EXPECT_TRUE(r.Chart.isEmpty());
    // With nothing to divide by, a rate is -1, which keeps "no data" apart from a true 0%.
    EXPECT_EQ(r.Totals.OpenRate(), -1);
    EXPECT_EQ(r.Totals.AcceptedRate(), -1);
}

TEST(ReportBuilder, PeopleAndTheirFates) {
    const QList<TReportSend> sends = {
        Row(1, "a@x.test", "Failed", DaysAgo(3), "421 try later"),
        Row(1, "A@x.test", "Sent", DaysAgo(2)),                 // heals the failure above
        Row(1, "b@y.test", "Sent", DaysAgo(2)),
        Row(1, "b@y.test", "Bounced", DaysAgo(1), "550 5.1.1 user unknown"),
        Row(1, "c@y.test", "Sent", DaysAgo(2)),
        Row(1, "c@y.test", "Unsubscribed", DaysAgo(1)),
        Row(1, "d@z.test", "Failed", DaysAgo(2), "452 4.2.2 mailbox full"),
        Row(1, "e@z.test", "Suppressed", DaysAgo(2)),
        Row(2, "f@x.test", "Invalid", DaysAgo(2)),              // campaign 2 tries nobody
        Row(1, "g@x.test", "Sent", DaysAgo(40)),                // the period before
        Row(1, "h@x.test", "Failed", DaysAgo(5), "timeout", true), // healed by a Sent before the period
    };
    const QList<TReportEngagement> eng = {{1, QStringLiteral("a@x.test"), false}, {1, QStringLiteral("a@x.test"), true},
                                          {1, QStringLiteral("b@y.test"), true}};
    const TReport r = BuildReport(TReportPeriod::rpDays30, kNow, sends, eng, {{1, QStringLiteral("Winter"), QStringLiteral("S"), false}});
    const TReportCounts &t = r.Totals;
    // These are a, b and c. The later bounce does not take b out of the people reached, nor does
    // unsubscribing remove c.
    EXPECT_EQ(t.Reached, 3);
    EXPECT_EQ(t.Sent, 3);
    EXPECT_EQ(t.NotSent, 1) << "only d: a was healed by a later Sent, h by an earlier one";
    EXPECT_EQ(t.Bounced, 1);
    // The suppressed e and the invalid f. The latter counts here although its campaign is dropped
    // from the list.
    EXPECT_EQ(t.LeftOut, 2);
    EXPECT_EQ(t.Unsubscribed, 1);
    EXPECT_EQ(t.TrackedAccepted, 2) << "an engagement row makes a campaign tracked; the bounced one is out";
    // The two engagement rows for a are one person, and the click by b is ignored because that
    // message bounced.
    EXPECT_EQ(t.Opened, 1);
    EXPECT_EQ(t.Clicked, 1) << "clicked wins over a later non-click row";
    EXPECT_EQ(t.Campaigns, 1);
    // This is g, sent 40 days ago, which falls into the 30 days before the period.
    EXPECT_EQ(r.Previous.Reached, 1);
    ASSERT_EQ(r.Campaigns.size(), 1) << "a campaign that tried nobody is dropped";
    EXPECT_EQ(r.Campaigns[0].Info.Name, QStringLiteral("Winter"));
    EXPECT_TRUE(r.Campaigns[0].Info.Tracked);
    EXPECT_EQ(r.Campaigns[0].FirstTry, DaysAgo(5)) << "a healed failure is still a try";
    // Only the bounce of b and the failure of d remain. The healed failures of a and h give no
    // reason.
    ASSERT_EQ(r.Reasons.size(), 2);
    EXPECT_EQ(r.Reasons[0].Kind, TFailureKind::fkNoSuchAddress);
    EXPECT_EQ(r.Reasons[0].Bounced, 1);
    EXPECT_EQ(r.Reasons[1].Kind, TFailureKind::fkMailboxFull);
    EXPECT_EQ(r.Reasons[1].NotSent, 1);
    EXPECT_EQ(r.ChartKind, TReportChartKind::rcCampaigns);
    ASSERT_EQ(r.Chart.size(), 1);
}

TEST(ReportBuilder, DomainsGatherAfterTen) {
    QList<TReportSend> sends;
    // Domain number d gets d + 1 people, so d10.test leads with 11 and d1.test is tenth with 2.
    // All totals differ, which leaves the order no room for ties among these.
    for (int d = 0; d < 11; ++d)
        for (int n = 0; n <= d; ++n)
            sends << Row(1, QStringLiteral("p%1@d%2.test").arg(n).arg(d).toUtf8().constData(), "Sent", DaysAgo(1));
    sends << Row(1, "Someone <x@CAPS.test>>", "Sent", DaysAgo(1)) << Row(1, "no-at-sign", "Sent", DaysAgo(1));
    TReport r = BuildReport(TReportPeriod::rpDays30, kNow, sends, {}, {});
    ASSERT_EQ(r.Domains.size(), 11);
    EXPECT_EQ(r.Domains[0].Domain, QStringLiteral("d10.test"));
    // The eleventh entry gathers whatever is left and has no name, which is how ReportDomainsCsv
    // recognises it.
    EXPECT_TRUE(r.Domains[10].Domain.isEmpty());
    EXPECT_EQ(r.Domains[10].Counts.Reached, 3) << "d0, caps.test and the address without a domain";
    // Stray blanks, brackets and commas around the address are dropped and the domain is put in
    // lower case.
    EXPECT_EQ(ReportDomainOf(QStringLiteral(" Someone <x@CAPS.test>>, ")), QStringLiteral("caps.test"));
}

TEST(ReportBuilder, ChartKindByCampaignCount) {
    // The two sides of the limit: up to 15 campaigns get a bar each, and from 16 on the chart goes
    // by time.
    for (int campaigns : {15, 16}) {
        QList<TReportSend> sends;
        for (int c = 1; c <= campaigns; ++c) sends << Row(c, "a@x.test", "Sent", DaysAgo(c));
        const TReport r30 = BuildReport(TReportPeriod::rpDays30, kNow, sends, {}, {});
        const TReport r12 = BuildReport(TReportPeriod::rpMonths12, kNow, sends, {}, {});
        if (campaigns == 15) {
            EXPECT_EQ(r30.ChartKind, TReportChartKind::rcCampaigns);
            EXPECT_EQ(r30.Chart.size(), 15);
        } else {
            EXPECT_EQ(r30.ChartKind, TReportChartKind::rcWeeks);
            // D - 29 is Tuesday 17 Nov: the chart starts on Monday 16 Nov and ends with the week of D.
            EXPECT_EQ(r30.Chart.first().Caption, QLocale().toString(QDate(2026, 11, 16), QLocale::ShortFormat));
            // 14 December is the Monday of the week that contains kNow.
            EXPECT_EQ(r30.Chart.last().Caption, QLocale().toString(QDate(2026, 12, 14), QLocale::ShortFormat));
            int sent = 0;
            for (const TReportPoint &p : r30.Chart) sent += p.Counts.Sent;
            // Every send must land in exactly one week, those in the first and last partial weeks
            // included.
            EXPECT_EQ(sent, 16);
            // The longer period switches to months instead of weeks, and all twelve are present
            // although the sends cover only the last few weeks.
            EXPECT_EQ(r12.ChartKind, TReportChartKind::rcMonths);
            EXPECT_EQ(r12.Chart.size(), 12);
        }
    }
}

// Both answers occur once. The winner is the one that comes second in the input, so the choice
// depends on the text and not on the order in which rows are read.
TEST(ReportBuilder, ExampleTieGoesToTheLowerText) {
    const QList<TReportSend> sends = {Row(1, "a@x.test", "Failed", DaysAgo(1), "550 5.1.1 b"), Row(1, "b@x.test", "Failed", DaysAgo(1), "550 5.1.1 a")};
    const TReport r = BuildReport(TReportPeriod::rpDays30, kNow, sends, {}, {});
    ASSERT_EQ(r.Reasons.size(), 1);
    EXPECT_EQ(r.Reasons[0].Example, QStringLiteral("550 5.1.1 a"));
}

TEST(ReportBuilder, ClassifyFailure) {
    struct Case {
        const char *text;
        // This matters where the text says nothing useful: an unknown bounce is fkOther, since the
        // message had left, while an unknown direct failure is put down to the sending side.
        bool bounce;
        TFailureKind kind;
    } cases[] = {
        {"550 5.1.1 <a@x>: user unknown", false, TFailureKind::fkNoSuchAddress},
        {"535 5.7.8 Authentication credentials invalid", false, TFailureKind::fkSendingSide},
        {"452 4.2.2 Mailbox full", false, TFailureKind::fkMailboxFull},
        {"421 please try later", false, TFailureKind::fkTemporary},
        {"something odd", true, TFailureKind::fkOther},
        {"connection closed", false, TFailureKind::fkSendingSide},
        {"554 5.7.1 rejected as spam", false, TFailureKind::fkRefused},
        {"552 5.3.4 message too big", false, TFailureKind::fkTooLarge},
        // A domain that does not exist is about the domain, not the address.
        {"The domain example.invalid does not exist", true, TFailureKind::fkNoSuchDomain},
        {"550 no such domain", false, TFailureKind::fkNoSuchDomain},
        {"user does not exist", true, TFailureKind::fkNoSuchAddress},
        {"recipient ann@domain.example does not exist", true, TFailureKind::fkNoSuchAddress},
        {"version 1.2.3.4 failed", false, TFailureKind::fkSendingSide},
    };
    for (const Case &c : cases) EXPECT_EQ(ClassifyFailure(QString::fromLatin1(c.text), c.bounce), c.kind) << c.text;
}

// Builds the same report twice, from rows loaded into memory and straight from the log, and
// compares the two. A rule changed in one path must be changed in the other, or this test fails.
TEST(ReportBuilder, ThePeriodReportReadFromTheLogIsTheReportOfItsRows) {
    test::TTestData data;
    data.OpenDatabase();
    // Twenty campaigns (so the chart is by weeks) over two periods, people in
    // several campaigns, healed and unhealed failures, returns and engagement.
    {
        TDbTurn turn;
        TDbTransaction tx;
        auto row = turn.Query("INSERT INTO qvnt_send_log (campaign_id, recipient, status, error_msg, sent_at) "
                              "VALUES (:c, :r, :s, :e, :t)");
        // Nine statuses against twenty campaigns share no factor, so within 180 rows every
        // campaign meets every status. The lower-case "sent" checks that both paths treat case
        // alike.
        const char *statuses[] = {"Sent", "Sent", "Failed", "Sent", "Bounced", "Unsubscribed", "Suppressed", "Complained", "sent"};
        for (int i = 0; i < 600; ++i) {
            const int c = 1 + i % 20;
            // The rows reach back 169 days, which fills the last 90 days and most of the 90
            // before, so Previous is not empty for rpDays90. The seconds spread the times within a
            // day.
            const QString at = kNow.addDays(-(i % 170)).addSecs(-(i % 977)).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
            row.Reset();
            // The leading blank and the capitals are deliberate: the events below use the clean
            // lower-case form, so engagement matches only if both paths normalise addresses.
            row.Bind("c", c)
                .Bind("r", QStringLiteral(" P%1@Dom%2.test").arg(i % 53).arg(i % 7))
                .Bind("s", QString::fromLatin1(statuses[i % 9]))
                .Bind("e", QStringLiteral("550 5.1.1 answer %1").arg(i % 4))
                .Bind("t", at)
                .Exec();
        }
        auto camp = turn.Query("INSERT INTO qvnt_campaign (id, campaign_nm, subject, track) VALUES (:i, :n, 'S', :t)");
        // Campaigns with odd numbers are tracked. The others can still count as tracked through
        // the events below.
        for (int c = 1; c <= 20; ++c) camp.Reset(), camp.Bind("i", c).Bind("n", QStringLiteral("C%1").arg(c)).Bind("t", c % 2).Exec();
        auto ev = turn.Query("INSERT INTO qvnt_track_events (campaign_id, address, kind, link_no, at) VALUES (:c, :a, :k, 0, '2026-12-01 10:00:00')");
        // The same formulas as for the log, so event i belongs to the person and campaign of row
        // i. Every third one is a click.
        for (int i = 0; i < 40; ++i)
            ev.Reset(), ev.Bind("c", 1 + i % 20).Bind("a", QStringLiteral("p%1@dom%2.test").arg(i % 53).arg(i % 7)).Bind("k", i % 3 ? "open" : "click").Exec();
        tx.Commit();
    }
    for (const TReportPeriod period : {TReportPeriod::rpDays90, TReportPeriod::rpMonths12, TReportPeriod::rpAllTime}) {
        // Both inputs use the same lower limit, which is invalid for rpAllTime and then leaves
        // nothing out.
        const QDateTime since = ReportDataSince(period, kNow);
        const TReport want = BuildReport(period, kNow, GetReportSends(since), GetReportEngagements(since), GetReportCampaignInfos());
        const TReport got = BuildPeriodReport(period, kNow);
        // Two empty reports would be equal as well, so this makes sure that there is something to
        // compare.
        ASSERT_GT(want.Totals.Reached, 0);
        // Compares counter by counter, so a counter added to TReportCounts is not covered until it
        // is added here too.
        const auto same = [](const TReportCounts &a, const TReportCounts &b) {
            return a.Campaigns == b.Campaigns && a.Sent == b.Sent && a.Reached == b.Reached && a.NotSent == b.NotSent &&
                   a.Bounced == b.Bounced && a.LeftOut == b.LeftOut && a.Unsubscribed == b.Unsubscribed &&
                   a.Complained == b.Complained && a.TrackedAccepted == b.TrackedAccepted && a.Opened == b.Opened &&
                   a.Clicked == b.Clicked;
        };
        EXPECT_TRUE(same(got.Totals, want.Totals));
        EXPECT_TRUE(same(got.Previous, want.Previous));
        // Sizes are asserted before each loop, because the loop runs over one list and indexes
        // both.
        ASSERT_EQ(got.Campaigns.size(), want.Campaigns.size());
        for (qsizetype i = 0; i < got.Campaigns.size(); ++i) {
            EXPECT_EQ(got.Campaigns[i].Info.Name, want.Campaigns[i].Info.Name);
            EXPECT_EQ(got.Campaigns[i].FirstTry, want.Campaigns[i].FirstTry);
            EXPECT_EQ(got.Campaigns[i].LastTry, want.Campaigns[i].LastTry);
            EXPECT_TRUE(same(got.Campaigns[i].Counts, want.Campaigns[i].Counts));
        }
        ASSERT_EQ(got.Domains.size(), want.Domains.size());
        for (qsizetype i = 0; i < got.Domains.size(); ++i) EXPECT_EQ(got.Domains[i].Domain, want.Domains[i].Domain);
        ASSERT_EQ(got.Reasons.size(), want.Reasons.size());
        // The examples are where the order of reading could show, as several answers can be
        // equally frequent; both paths must settle ties the same way.
        for (qsizetype i = 0; i < got.Reasons.size(); ++i) EXPECT_EQ(got.Reasons[i].Example, want.Reasons[i].Example);
        ASSERT_EQ(got.Chart.size(), want.Chart.size());
        for (qsizetype i = 0; i < got.Chart.size(); ++i) EXPECT_TRUE(same(got.Chart[i].Counts, want.Chart[i].Counts)) << i;
    }
}
