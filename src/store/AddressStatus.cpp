// The verdict on one contact: kept apart from the pure address rules because
// it asks the suppression list.
#include "store/Address.h"

#include "platform/Ascii.h"
#include "store/Suppression.h"

#include <algorithm>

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
    if (!doubts) return DomainDoubt(AddressDomain(address));
    // The extraction lower-cases the domain, so it is nearly always looked
    // up without a copy.
    QStringView domain = QStringView(address).mid(address.lastIndexOf(u'@') + 1);
    QString lowered;
    if (std::any_of(domain.begin(), domain.end(), [](QChar c) { return c.unicode() >= u'A' && c.unicode() <= u'Z'; })) {
        lowered = AddressDomain(address);
        domain = lowered;
    }
    qsizetype i = doubts->Domains.IndexOf(domain);
    if (i < 0) {
        i = doubts->Domains.Size();
        doubts->Domains.Insert(domain);
        doubts->Verdicts.push_back(DomainDoubt(domain.toString()));
    }
    return doubts->Verdicts[size_t(i)];
}

TContactStatus ContactStatusOf(const QString &cell, const TSuppressionSet *suppression, bool isDuplicate,
                               TDomainMail domainMail) {
    return ContactStatusOfAddress(ExtractAddress(cell), suppression, isDuplicate, domainMail);
}

} // namespace qvnt
