#pragma once
// The delivery report panel's texts without widgets.
#include "store/ReportQueries.h"

#include <QString>

namespace qvnt {

struct TDeliveryTotals {
    QString Total, Sent, Failed, Rate;
};
// The four totals of the first row; counts null: no campaign selected.
TDeliveryTotals DeliveryTotalsText(const TCampaignCounts *counts);
// The second row: opens and clicks, or that they are not tracked (then
// the clicks label and the links grid are hidden).
struct TOpensClicks {
    QString Opened, Clicked;
    bool Tracked = true;
};
TOpensClicks OpensClicksText(bool campaignTracks, const TCampaignCounts &counts, bool haveLinks);

// Empty when whole is 0 or less, else " (12.5%)" with the regional decimal sign.
QString PercentSuffix(int part, int whole);
// The stored links panel width when it lies within 160..2000, else the designed one.
int ReportLinksWidthOr(int stored, bool haveStored, int designed);
// The name usable as a file name: the characters Windows and Linux refuse,
// and control characters, become "_"; trimmed; never empty, "." or "..".
QString SafeReportFileName(const QString &text);

} // namespace qvnt
