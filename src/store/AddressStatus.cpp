// The verdict on one contact: kept apart from the pure address rules because
// it asks the suppression list.
#include "store/Address.h"

#include "platform/Ascii.h"
#include "store/Suppression.h"

#include <algorithm>

namespace qvnt {

namespace {
// A domain that is both a likely misspelling and a throwaway one is reported as the typo, because
// that test runs first.
TContactStatus DomainDoubt(const QString &domain) {
    if (!SuggestDomainFix(domain).isEmpty()) return TContactStatus::csPossibleTypo;
    if (IsThrowawayDomain(domain)) return TContactStatus::csDisposable;
    return TContactStatus::csOK;
}

// Reasons are matched without regard to ASCII case. Any other reason, an empty one included, still
// ends as csSuppressed, so a match on the list never passes as a good address.
TContactStatus SuppressedStatus(const TSuppressEntry &entry) {
    if (AsciiSameText(entry.Reason, QLatin1String(kReasonUnsubscribed))) return TContactStatus::csUnsubscribed;
    if (AsciiSameText(entry.Reason, QLatin1String(kReasonComplained))) return TContactStatus::csComplained;
    if (AsciiSameText(entry.Reason, QLatin1String(kReasonBounced))) return TContactStatus::csBounced;
    return TContactStatus::csSuppressed;
}

// The typo and throwaway verdict of "@" and a lower-cased domain (the form
// the suppression list hashes domains in), asked once per domain.
TContactStatus DoubtOf(QStringView atDomain, std::uint32_t hash, TAddressDoubts &doubts) {
    // Domains and Verdicts run in parallel: the key at index i has its verdict at Verdicts[i]. The
    // size before the insert is the new key's index, so nothing else may add to one without adding
    // to the other.
    qsizetype i = doubts.Domains.IndexOf(atDomain, hash);
    if (i < 0) {
        i = doubts.Domains.Size();
        doubts.Domains.Insert(atDomain, hash);
        doubts.Verdicts.push_back(DomainDoubt(atDomain.mid(1).toString()));
    }
    return doubts.Verdicts[size_t(i)];
}
} // namespace

// The first test that applies decides, so a suppressed address that also occurs twice is reported
// with its suppression reason, not as a duplicate. Without `doubts` the domain is judged afresh on
// each call.
TContactStatus ContactStatusOfAddress(const QString &address, const TSuppressionSet *suppression, bool isDuplicate,
                                      TDomainMail domainMail, TAddressDoubts *doubts) {
    if (address.isEmpty()) return TContactStatus::csNoAddress;
    if (!IsValidAddress(address)) return TContactStatus::csInvalid;
    TSuppressEntry entry;
    if (suppression && suppression->Match(address, entry)) return SuppressedStatus(entry);
    if (isDuplicate) return TContactStatus::csDuplicate;
    if (domainMail == TDomainMail::dmNo) return TContactStatus::csNoMailServer;
    if (!doubts) return DomainDoubt(AddressDomain(address));
    // The extraction lower-cases the domain, so it is nearly always looked
    // up without a copy.
    QStringView domain = QStringView(address).mid(address.lastIndexOf(u'@'));
    QString lowered;
    if (std::any_of(domain.begin(), domain.end(), [](QChar c) { return c.unicode() >= u'A' && c.unicode() <= u'Z'; })) {
        // The view taken next points into `lowered`, which is why that string is declared outside
        // this block.
        lowered = u'@' + AddressDomain(address);
        domain = lowered;
    }
    return DoubtOf(domain, TKeySet::Hash(domain), *doubts);
}

// Makes no test for empty, malformed or duplicate addresses; the caller must have done that. `at`
// is the index of the "@", and `domainHash` must be TKeySet::Hash of the text from there on, or
// the lookups in `doubts` miss entries made by ContactStatusOfAddress.
TContactStatus ContactStatusOfCanonical(QStringView address, qsizetype at, std::uint32_t hash, std::uint32_t domainHash,
                                        const TSuppressionSet *suppression, TDomainMail domainMail,
                                        TAddressDoubts &doubts) {
    if (suppression)
        if (const TSuppressEntry *e = suppression->FindKey(address, at, hash, domainHash)) return SuppressedStatus(*e);
    if (domainMail == TDomainMail::dmNo) return TContactStatus::csNoMailServer;
    return DoubtOf(address.mid(at), domainHash, doubts);
}

TContactStatus ContactStatusOf(const QString &cell, const TSuppressionSet *suppression, bool isDuplicate,
                               TDomainMail domainMail) {
    return ContactStatusOfAddress(ExtractAddress(cell), suppression, isDuplicate, domainMail);
}

} // namespace qvnt
