/*
 * Builds the balance and price texts from a credits value, leaving number wording to CreditsText
 * and taking the shared balance from AiCreditsGet.
 */
#include "campaigns/ai/AiCredits.h"

#include "store/Lang.h"

namespace qvnt {

QString AiBalanceText(const TAiCredits &credits) {
    if (!credits.Known) return Tr("AiCredits.SNotChecked", "Balance not checked yet");
    // The held part is mentioned only when something is reserved; zero or less falls back to the
    // plain text.
    if (credits.Reserved <= 0) return AiAvailableText(credits);
    return Tr("AiCredits.SAvailableHeld", "%1 available (%2 held by a job still running)")
        .arg(CreditsText(credits.Available))
        .arg(credits.Reserved);
}

QString AiAvailableText(const TAiCredits &credits) {
    return credits.Known ? Tr("AiCredits.SAvailable", "%1 available").arg(CreditsText(credits.Available)) : QString();
}

QString AiBalanceText() { return AiBalanceText(AiCreditsGet()); }

QString AiCostsText() {
    return Tr("AiCredits.SCosts", "Designing a template uses %1. Every other AI tool, such as rewriting words, "
                                  "reviewing a message or suggesting subjects, uses %2.")
        .arg(CreditsText(2), CreditsText(1));
}

} // namespace qvnt
