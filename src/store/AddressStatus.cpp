// The verdict on one contact: kept apart from the pure address rules because
// it asks the suppression list.
#include "store/Address.h"

#include "platform/Ascii.h"
#include "store/Suppression.h"

namespace qvnt {

namespace {
TContactStatus DomainDoubt(const QString &domain) {
    if (!SuggestDomainFix(domain).isEmpty()) return TContactStatus::csPossibleTypo;
    if (IsThrowawayDomain(domain)) return TContactStatus::csDisposable;
    return TContactStatus::csOK;
}
} // namespace

TContactStatus ContactStatusOfAddress(const QString &address, const TSuppressionSet *suppression, bool isDuplicate,
                                      TDomainMail domainMail, TAddressDoubts *doubts) {
    if (address.isEmpty()) return TContactStatus::csNoAddress;
    if (!IsValidAddress(address)) return TContactStatus::csInvalid;
    TSuppressEntry entry;
    if (suppression && suppression->Match(address, entry)) {
        if (AsciiSameText(entry.Reason, QLatin1String(kReasonUnsubscribed))) return TContactStatus::csUnsubscribed;
        if (AsciiSameText(entry.Reason, QLatin1String(kReasonComplained))) return TContactStatus::csComplained;
        if (AsciiSameText(entry.Reason, QLatin1String(kReasonBounced))) return TContactStatus::csBounced;
        return TContactStatus::csSuppressed;
    }
    if (isDuplicate) return TContactStatus::csDuplicate;
    if (domainMail == TDomainMail::dmNo) return TContactStatus::csNoMailServer;
    const QString domain = AddressDomain(address);
    if (!doubts) return DomainDoubt(domain);
    auto it = doubts->Domains.constFind(domain);
    if (it == doubts->Domains.constEnd()) it = doubts->Domains.insert(domain, DomainDoubt(domain));
    return *it;
}

TContactStatus ContactStatusOf(const QString &cell, const TSuppressionSet *suppression, bool isDuplicate,
                               TDomainMail domainMail) {
    return ContactStatusOfAddress(ExtractAddress(cell), suppression, isDuplicate, domainMail);
}

} // namespace qvnt
