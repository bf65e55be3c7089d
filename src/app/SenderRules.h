#pragma once
// The rules behind the sender details and bounce mailbox sections: checks,
// the default POP3 port, and saves that write only their own section's
// values. Nothing here touches a widget.
#include <QString>

namespace qvnt {

struct TQVNTSettings;

struct TSenderDetails {
    QString FromName;
    QString FromEmail;
    QString Company;
    QString Address;
    QString UnsubText;
    QString UnsubURL;
    bool UnsubService = false;
    // The unsubscribe and tracking service's address ("https://host/"):
    // its bases are this + "u/" and + "t/". Empty: no service.
    QString ServiceAddress;
};

// The two bases of one service address; both empty for an empty address.
struct TServiceBases {
    QString Unsub, Track;
};
TServiceBases ServiceBasesFor(const QString &address);
// The address shown for the stored bases: the unsubscribe base without its
// "u/" (a base set by hand some other way is shown whole).
QString ServiceAddressOf(const TQVNTSettings &settings);
// Empty when the address may be used: none at all, https, or plain http to
// this computer (the collection sends the installation's secret).
QString ServiceAddressProblem(const QString &address);

struct TBounceDetails {
    QString Host;
    int Port = 995;
    int TlsMode = 2; // 0 none, 1 STARTTLS, 2 SSL
    QString UserName;
    QString Password; // as typed, not trimmed
    bool Auto = false;
};

// Empty, or a valid address by the address rules of the lists ("john@" is
// not one): a From address that every send would fail on is never stored.
bool IsAcceptableFromAddress(const QString &fromEmail);
// The port text after the encryption changed: 995 for SSL and 110 for the
// others when the typed port is 0 (or not a number), 110 or 995; any other
// port the user typed stays.
QString BounceDefaultPortText(const QString &portText, int tlsMode);

// Stores the seven sender values (texts trimmed), the service's two bases
// and, when `newSecret` is not empty, the wrapped unsubscribe secret.
// Nothing else is written, so a value changed elsewhere since the section
// was filled is not put back. A service at another address knows neither
// this installation nor its event ids: the registration and both
// collection marks start afresh then.
void SaveSenderValues(const TSenderDetails &details, const QString &newSecret);
// Stores the six bounce values. An empty password is not written over a
// stored one that could not be unwrapped here (the field showed empty
// because it was unreadable, not because the user cleared it).
void SaveBounceValues(const TBounceDetails &details);

// Whether "Check now" has anything to check.
bool InboundCheckWorthRunning(const TQVNTSettings &settings, bool hasProviderReturnAccounts);

} // namespace qvnt
