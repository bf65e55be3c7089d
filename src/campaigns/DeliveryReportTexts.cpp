/*
 * Turns the figures of one campaign into the translated texts of the delivery report panel, and
 * holds two small checks, for a stored panel width and for a file name. The functions keep no
 * state: a result depends on the arguments, the current language and, for percentages, the
 * regional number format. Optional figures are added to a label when they are above zero, so a
 * plain campaign gets short texts. OpensClicksText() builds on PercentSuffix(), which drops the
 * percentage when there is nothing to divide by.
 */
#include "campaigns/DeliveryReportTexts.h"

#include "store/Lang.h"

#include <QLocale>
#include <algorithm>

namespace qvnt {

TDeliveryTotals DeliveryTotalsText(const TCampaignCounts *c) {
    TDeliveryTotals t;
    if (!c) {
        t.Total = Tr("TfmMain.SRptTotalNone", "Total: -");
        t.Sent = Tr("TfmMain.SRptSentNone", "Sent: -");
        t.Failed = Tr("TfmMain.SRptFailedNone", "Failed: -");
        t.Rate = Tr("TfmMain.SRptRateNone", "Accepted: -");
        return t;
    }
    t.Total = c->Suppressed < 1 ? Tr("TfmMain.SRptTotal", "Total: %1").arg(c->Attempted())
                                : Tr("TfmMain.SRptTotalSupp", "Total: %1 (+%2 suppressed)").arg(c->Attempted()).arg(c->Suppressed);
    // Wraps the text built just above, so both notes can stand together: 100 attempted, 5
    // suppressed and 2 invalid give "Total: 100 (+5 suppressed) (+2 not valid)".
    if (c->Invalid > 0) t.Total = Tr("TfmMain.SRptTotalInvalid", "%1 (+%2 not valid)").arg(t.Total).arg(c->Invalid);
    t.Sent = Tr("TfmMain.SRptSent", "Sent: %1").arg(c->Sent);
    t.Failed = c->Bounced < 1 ? Tr("TfmMain.SRptFailed", "Failed: %1").arg(c->NotSent)
                              : Tr("TfmMain.SRptFailedBounced", "Failed: %1 (+%2 bounced)").arg(c->NotSent).arg(c->Bounced);
    // With nothing attempted there is no meaningful share, so a dash with a reason takes the place
    // of a percentage.
    t.Rate = c->Attempted() != 0
                 ? Tr("TfmMain.SRptRate", "Accepted: %1%").arg(QLocale().toString(c->DeliveredPct(), 'f', 1))
                 : Tr("TfmMain.SRptRateNotSent", "Accepted: - (not sent yet)");
    // This and the spam note are appended to whichever rate text was chosen, so they also show
    // beside the dash.
    if (c->Unsubscribed > 0) t.Rate += Tr("TfmMain.SRptUnsubscribed", "  -  %1 unsubscribed").arg(c->Unsubscribed);
    if (c->Complained > 0) t.Rate += Tr("TfmMain.SRptComplained", "  -  %1 marked it as spam").arg(c->Complained);
    return t;
}

QString PercentSuffix(int part, int whole) {
    if (whole <= 0) return {};
    // The factor 100.0 makes the division a floating one: 1 of 8 gives 12.5, where whole numbers
    // would give 12.
    return QString(" (%1%)").arg(QLocale().toString(part * 100.0 / whole, 'f', 1));
}

int ReportLinksWidthOr(int stored, bool haveStored, int designed) {
    // Both limits are accepted: 160 and 2000 are kept, 159 and 2001 fall back to the designed
    // width.
    return haveStored && stored >= 160 && stored <= 2000 ? stored : designed;
}

QString SafeReportFileName(const QString &text) {
    QString out = text;
    // One character replaces one, so the length stays: "Q3: news/offers?" becomes "Q3_
    // news_offers_". As this runs before the trim, a leading tab turns into "_" and survives it.
    for (QChar &ch : out)
        if (ch.unicode() < 32 || QStringLiteral("\"*/:<>?\\|").contains(ch)) ch = u'_';
    out = out.trimmed();
    // A name of dots alone would name a folder; an empty one nothing.
    if (out.isEmpty() || out.count(u'.') == out.size()) out = QStringLiteral("campaign");
    return out;
}

TOpensClicks OpensClicksText(bool campaignTracks, const TCampaignCounts &c, bool haveLinks) {
    TOpensClicks t;
    // Opens already counted, or link rows at hand, keep the figures on screen even when the
    // campaign no longer tracks.
    if (!campaignTracks && c.Opened == 0 && !haveLinks) {
        t.Tracked = false;
        t.Opened = Tr("TfmMain.SRptNotTracked", "Opens and clicks: not tracked (Edit campaign to track them)");
        return t;
    }
    // Bounced messages leave the base of both percentages: 200 reached and 40 bounced give 160, so
    // 40 opened read as 25.0%. More bounces than reached give 0, and the percentages are then left
    // out.
    const int base = std::max(0, c.Reached - c.Bounced);
    t.Opened = Tr("TfmMain.SRptOpened", "Opened: %1%2, an estimate").arg(c.Opened).arg(PercentSuffix(c.Opened, base));
    t.Clicked = Tr("TfmMain.SRptClicked", "Clicked: %1%2").arg(c.Clicked).arg(PercentSuffix(c.Clicked, base));
    return t;
}

} // namespace qvnt
