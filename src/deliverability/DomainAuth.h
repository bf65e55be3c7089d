#pragma once
// The verdict on a sending domain's SPF, DKIM and DMARC records, in words a
// non-specialist can act on. No DNS work here: lookups are passed in, so the
// same rules serve live DNS and prepared answers.
#include <QString>
#include <QStringList>
#include <functional>

namespace qvnt {

enum class TCheckState { csOk, csWarn, csFail, csUnknown };

struct TDomainReport {
    QString Domain;
    bool FreeMailbox = false;
    bool Malformed = false; // the domain is no valid domain name: nothing was looked up
    TCheckState Spf = TCheckState::csUnknown;
    QString SpfRecord;
    QString SpfNote;
    TCheckState Dkim = TCheckState::csUnknown;
    QString DkimSelector;
    QString DkimNote;
    TCheckState Dmarc = TCheckState::csUnknown;
    QString DmarcRecord;
    QString DmarcPolicy;
    QString DmarcNote;
    QStringList Fixes;

    // Receivers following the policy refuse the mail: p=reject and neither
    // SPF nor DKIM present.
    bool WillBeRejected() const;
    QString OneLine() const;
    QString FullText() const;
};

struct TProviderInfo {
    QString Name;
    QString SpfInclude;
    QStringList DkimSelectors;
    bool Free = false;
    bool OwnSelector = false;
};

struct TSubSender {
    QString Domain;
    QString Host;
};

struct TAuthVerdict {
    bool Found = false;
    QString Spf;
    QString Dkim;
    QString Dmarc;
    QString Receiver;
};

using TTxtLookup = std::function<bool(const QString &name, QStringList &records)>;
using TLookupFailed = std::function<bool(const QString &name)>;

TDomainReport JudgeDomain(const QString &domain, const QStringList &hosts, const QStringList &selectors,
                          const TTxtLookup &lookup, const TLookupFailed &failed, const QStringList &sendingDomains);
QStringList DnsNamesToQuery(const QString &domain, const QStringList &hosts, const QStringList &selectors,
                            const QStringList &sendingDomains);
TProviderInfo ProviderForHost(const QString &host);
// The registrable ("organisational") domain of a name by the public suffix
// list: "example.co.uk" for "news.example.co.uk"; empty for a public suffix.
QString OrganizationalDomain(const QString &domain);
// Letters, digits, hyphens (and the underscores some records use) in labels
// of 1 to 63 characters, at least two labels; international names by their
// ASCII form.
bool IsValidDomainName(const QString &domain);
QStringList SelectorsFor(const QStringList &hosts, const QStringList &selectors);
void SplitSendingDomains(const QString &domain, const QStringList &hosts, const QStringList &sendingDomains,
                         QStringList &plainHosts, QList<TSubSender> &subSenders);
QString DomainOfAddress(const QString &address);
bool IsFreeMailboxDomain(const QString &domain);
QString CheckStateText(TCheckState state);
QString TagValue(const QString &record, const QString &tag);
TCheckState CheckDkim(const QString &domain, const QStringList &selectors, const TTxtLookup &lookup,
                      const TLookupFailed &failed, QString &selector);
TAuthVerdict ParseAuthResults(const QString &headers);

} // namespace qvnt
