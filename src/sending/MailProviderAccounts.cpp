// Kept apart from the registry so that code using only the registry does
// not pull in the accounts store.
#include "sending/MailProvider.h"

#include "store/SendingAccounts.h"

namespace qvnt {

QList<TSendingAccount> SendingAccounts()
{
    return SameKindAsFirst(GetRotationAccounts());
}

} // namespace qvnt
