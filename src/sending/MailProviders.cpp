// The providers this build has. Each provider module defines its
// registration function (MailProvider.h); add its call here once it is built.
#include "sending/MailProvider.h"

namespace qvnt {

void RegisterStandardProviders()
{
    RegisterTestProvider();
    RegisterSmtpProvider();
    RegisterSendGridProvider();
    RegisterMailgunProvider();
    RegisterPostmarkProvider();
}

} // namespace qvnt
