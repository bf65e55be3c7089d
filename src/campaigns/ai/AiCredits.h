#pragma once
// The AI credits as the program shows them (Settings, the dashboard, the
// About box): texts from the shared balance, no widgets.
#include "campaigns/ai/AiService.h"

#include <QString>

namespace qvnt {

// "Balance not checked yet", "5 credits available" or
// "3 credits available (2 held by a job still running)".
QString AiBalanceText(const TAiCredits &credits);
// The same for the application-wide balance.
QString AiBalanceText();
// "5 credits available"; empty while no balance is known.
QString AiAvailableText(const TAiCredits &credits);
// What the tools cost.
QString AiCostsText();

} // namespace qvnt
