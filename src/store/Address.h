#pragma once
// The one place where cell text becomes an e-mail address: cleaning,
// extraction, the match key, the syntax test, the typo and throwaway hints,
// the verdict on one contact and the detection of the e-mail column.
//
// Lengths and positions count UTF-16 code units (QString::size), as stored
// texts always have. Lower-casing touches only A-Z.
#include "store/KeySet.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <vector>

namespace qvnt {

class TSuppressionSet;

// The verdict on one contact, in the order the lists page and list health
// count them.
enum class TContactStatus {
    csOK,
    csDisposable,
    csPossibleTypo,
    csDuplicate,
    csNoAddress,
    csInvalid,
    csNoMailServer,
    csUnsubscribed,
    csComplained,
    csBounced,
    csSuppressed,
};
inline constexpr int ContactStatusCount = 11;

// Whether a domain takes mail, as last found by the address check.
enum class TDomainMail { dmUnknown, dmYes, dmNo };

// Votes of sampled rows for the column that holds the address.
struct TAddressSample {
    std::vector<int> Hits; // one per column
    int Rows = 0;          // counted by the caller, once per row

    void Init(int columnCount);
    // Counts a vote when the index is a column and the cell looks like an address.
    void Add(int column, const QString &cell);
    // Votes a column needs: a quarter of the rows once there are more than 3.
    int MinHits() const;
    // The best-voted column (leftmost on ties) when it has MinHits votes; else -1.
    int BestColumn() const;
};

// Trims characters up to U+0020 at both ends (not Unicode white space:
// a no-break space inside a cell is data, not padding).
QString TrimBlanks(const QString &text);

// Invisible and control characters removed, odd spaces made blanks, trimmed.
// Line breaks stay, so an address with one in it stays invalid.
QString CleanAddressText(const QString &text);
// The bare address in a cell: the last <...>, "mailto:" unwrapped, quotes and
// punctuation stripped, the domain lower-cased. Empty when nothing is left.
QString ExtractAddress(const QString &text);
// The match key of duplicates, copying, segments and engagement: the whole
// extracted address lower-cased.
QString AddressKey(const QString &text);
// The position of the "@" when the cell is a clean address as it stands:
// printable ASCII without capitals, nothing the extraction strips or
// rewrites, a valid local part and a domain of valid ASCII labels. Such a
// cell is its own extracted address and match key, IsValidAddress holds and
// it is a suppression key as it stands, so the big-list paths take it
// without a copy. -1 for anything else, which then goes through the full
// rules (a -1 says nothing about validity).
qsizetype CanonicalAddressAt(QStringView cell);
// The same for a cell's UTF-8 bytes as the database gives them; only ASCII
// text is taken, so a taken cell is its own Latin-1 text.
qsizetype CanonicalAddressAt(const char *utf8, qsizetype bytes);
// The lower-cased text after the last "@"; empty without one. No cleaning.
QString AddressDomain(const QString &address);

// The syntax test of an extracted address.
bool IsValidAddress(const QString &address);
bool IsValidLocalPart(const QString &local);
bool IsValidDomain(const QString &domain);

// Damerau distance of at most one (one insertion, deletion, substitution or
// swap of neighbours).
bool IsOneEditApart(const QString &x, const QString &y);
// The common webmail domain this one is likely a typo of; empty when none.
QString SuggestDomainFix(const QString &domain);
// The common webmail domains the typo test compares with, in order.
const QStringList &WebmailDomains();

// True when the domain or a parent of it is a known throwaway-mail domain.
// The list is loaded from the program's resource on first use.
bool IsThrowawayDomain(const QString &domain);
// Replaces the list: one domain a line, "#" lines and blanks skipped.
void SetThrowawayDomains(const QString &text);
void LoadThrowawayDomains();

// The verdict on one contact, first rule that applies: no address, invalid,
// suppressed (by reason), duplicate, domain takes no mail, possible typo,
// throwaway domain, else OK. `suppression` may be null.
TContactStatus ContactStatusOf(const QString &cell, const TSuppressionSet *suppression, bool isDuplicate,
                               TDomainMail domainMail);
// Verdicts of the typo and throwaway tests per domain, kept by a caller that
// classifies a whole list, where most contacts share a few domains.
struct TAddressDoubts {
    TKeySet Domains;                     // "@" and the lower-cased domain
    std::vector<TContactStatus> Verdicts; // of domain i: csOK, csPossibleTypo or csDisposable
};
// ContactStatusOf for an address ExtractAddress already gave.
TContactStatus ContactStatusOfAddress(const QString &address, const TSuppressionSet *suppression, bool isDuplicate,
                                      TDomainMail domainMail, TAddressDoubts *doubts = nullptr);
// The same for an address CanonicalAddressAt accepted (its "@" at `at`),
// with the suppression hashes TSuppressionSet::KeyHashes made of it.
TContactStatus ContactStatusOfCanonical(QStringView address, qsizetype at, std::uint32_t hash, std::uint32_t domainHash,
                                        const TSuppressionSet *suppression, TDomainMail domainMail,
                                        TAddressDoubts &doubts);
// The caption shown for a status (translated); empty for a value outside it.
QString ContactStatusText(TContactStatus status);

// E-mail column detection.
bool LooksLikeAddress(const QString &cell);
QString NormaliseHeader(const QString &header);
// The header that names an e-mail column: known names first, then
// substrings; -1 when none.
int FindEmailHeader(const QStringList &headers);
// The header decision, confirmed or overruled by the sample; -1 when neither
// the header nor the sample names a column.
int ChooseEmailColumn(const QStringList &headers, const TAddressSample &sample);

} // namespace qvnt
