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
