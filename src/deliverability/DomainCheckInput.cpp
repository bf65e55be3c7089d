// The domain check's input from the current settings and sending accounts.
#include "deliverability/DomainCheck.h"

#include "sending/MailProvider.h"
#include "store/SendingAccounts.h"
#include "store/Settings.h"

namespace qvnt {

TCheckInput CheckInputFromSettings() {
    TQVNTSettings settings;
    settings.LoadSettings();
    const QList<TSendingAccount> accounts = SendingAccounts();
    QStringList hosts, sendingDomains;
    for (const TSendingAccount &account : accounts) {
        const TMailProviderClass provider = FindProvider(account.Provider);
        // Accounts without a known provider, with an internal one or without a host add nothing.
        // The others append to both lists, which keeps host and sending domain at the same
        // position.
        if (!provider || provider->IsInternal()) continue;
        const QString host = provider->AuthHost(account);
        if (host.isEmpty()) continue;
        hosts << host;
        sendingDomains << provider->SendingDomain(account);
    }
    // The fallback user comes from the first account of all, even one skipped above; first() needs
    // a non-empty list.
    return MakeCheckInput(settings.SMTPFromEmail, accounts.isEmpty() ? QString() : accounts.first().AccountUserNm,
                          settings.DkimSelectors, settings.TestDnsFile, hosts, sendingDomains);
}

} // namespace qvnt
