// The delivery report panel's texts by tables.
#include "campaigns/DeliveryReportTexts.h"

#include <QLocale>
#include <gtest/gtest.h>

using namespace qvnt;

TEST(DeliveryReportTexts, Totals) {
    // Decimals follow the default locale (German gives 12,5% below), so it is pinned before texts
    // such as 87.0% are compared.
    QLocale::setDefault(QLocale::c());
    EXPECT_EQ(DeliveryTotalsText(nullptr).Total, "Total: -");
    TCampaignCounts c;
    EXPECT_EQ(DeliveryTotalsText(&c).Rate, "Accepted: - (not sent yet)");
    c.Sent = 90;
    c.NotSent = 10;
    c.Bounced = 3;
    c.Suppressed = 4;
    c.Invalid = 2;
    c.Unsubscribed = 1;
    c.Complained = 2;
    const TDeliveryTotals t = DeliveryTotalsText(&c);
    // The total is 90 + 10 = 100; suppressed and invalid addresses stand beside it and are not
    // added in. The rate takes the bounces off the sent ones: (90 - 3) / 100 = 87.0%.
    EXPECT_EQ(t.Total, "Total: 100 (+4 suppressed) (+2 not valid)");
    EXPECT_EQ(t.Sent, "Sent: 90");
    EXPECT_EQ(t.Failed, "Failed: 10 (+3 bounced)");
    EXPECT_EQ(t.Rate, "Accepted: 87.0%  -  1 unsubscribed  -  2 marked it as spam");
    QLocale::setDefault(QLocale(QLocale::German));
    EXPECT_EQ(PercentSuffix(1, 8), " (12,5%)");
    // The default locale is process-wide, so German would otherwise carry over into later tests.
    QLocale::setDefault(QLocale::c());
    EXPECT_EQ(PercentSuffix(1, 0), "");
}

TEST(DeliveryReportTexts, LinksWidthAndFileNames) {
    // Both 160 and 2000 are still accepted; outside them, or with Have false, the fallback 360
    // comes back.
    const struct {
        int Stored;
        bool Have;
        int Width;
    } widths[] = {{159, true, 360}, {160, true, 160}, {2000, true, 2000}, {2001, true, 360}, {500, false, 360}};
    for (const auto &w : widths) EXPECT_EQ(ReportLinksWidthOr(w.Stored, w.Have, 360), w.Width) << w.Stored;
    // Each unusable character becomes one underscore, trailing blanks and dots go, and an empty
    // rest turns into "campaign".
    const std::pair<const char *, const char *> names[] = {
        {"Spring: 50% off?", "Spring_ 50% off_"}, {"a/b\\c|d*e\"f<g>", "a_b_c_d_e_f_g_"}, {" ..", "campaign"},
        {"", "campaign"}, {"Tab\there ", "Tab_here"}, {"Grüße", "Grüße"}};
    for (const auto &[in, out] : names) EXPECT_EQ(SafeReportFileName(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}
