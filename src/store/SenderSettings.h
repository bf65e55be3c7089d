#pragma once
// The sender details applied to every outgoing message, built from the
// settings record by the data module (GetSenderSettings).
#include <QString>

namespace qvnt {

struct TSenderSettings {
    QString FromName;       // sender display name
    QString FromEmail;      // sender address
    QString CompanyName;    // footer company name; may be empty
    QString CompanyAddress; // footer postal address; empty: no footer
    QString UnsubscribeURL; // the user's own unsubscribe address (no service)
    bool UnsubService = false;
    QString UnsubBase;      // base address of the unsubscribe service
    QString UnsubInstall;   // installation id at the service; service used only when set
    QString UnsubLinkText;  // footer link text; blank: the translated "Unsubscribe"

    bool operator==(const TSenderSettings &) const = default;
};

} // namespace qvnt
