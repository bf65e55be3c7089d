#pragma once
// The registry of sending providers and the helpers for an account's
// configuration texts.
//
// Every account row names its provider by a short code ("smtp", "sendgrid",
// "mailgun", "postmark", "test"). A provider is one stateless object that
// describes that kind of account and makes its transports; the worker, the
// accounts page, the domain check and the return collection reach providers
// only through FindProvider. The registry is filled once, on first use, by
// RegisterStandardProviders, and only read afterwards.
#include "sending/MailTransport.h"

#include <QList>
#include <QString>
#include <functional>
#include <nlohmann/json.hpp>

namespace qvnt {

struct TSendingAccount; // store/SendingAccounts.h

enum class TProviderKind { pkSmtp, pkApi };

enum class TProviderCapability { pcDomainStatus, pcEventsPolling, pcTracking, pcSuppressionSync, pcBatch };

// A set of TProviderCapability.
class TProviderCapabilities {
public:
    constexpr TProviderCapabilities() = default;
    constexpr TProviderCapabilities(std::initializer_list<TProviderCapability> caps) {
        for (auto c : caps) FBits |= Bit(c);
    }
    constexpr bool Has(TProviderCapability c) const { return (FBits & Bit(c)) != 0; }
    constexpr bool IsEmpty() const { return FBits == 0; }
    constexpr bool operator==(const TProviderCapabilities &) const = default;

private:
    static constexpr unsigned Bit(TProviderCapability c) { return 1u << unsigned(c); }
    unsigned FBits = 0;
};

// The description of one kind of account. Never instantiated per account:
// one const object per provider lives in the registry, and all operations
// are const.
class TMailProvider {
public:
    virtual ~TMailProvider() = default;

    virtual QString Code() const = 0;        // lower case, as stored in the account row
    virtual QString DisplayName() const = 0; // translated
    virtual TProviderCapabilities Capabilities() const { return {}; }
    // Sends nothing real (the test provider); such accounts are never mixed with real ones.
    virtual bool IsInternal() const { return false; }
    virtual TProviderKind Kind() const { return TProviderKind::pkApi; }
    // One line for the accounts list.
    virtual QString Summary(const TSendingAccount &account) const;
    // Shows the provider's account dialog; true when the user saved. The base
    // asks the editor registered for Code() (the window registers them, so
    // the shared code and the sender stay free of dialogs); false without one.
    virtual bool EditAccount(TSendingAccount &account, bool isNew) const;
    virtual IMailTransportPtr CreateTransport(const TSendingAccount &account) const = 0;
    // Bounces, complaints, unsubscribes and manual suppressions since `since`
    // (Unix seconds). False with `error` when the service could not be read.
    virtual bool ReadReturns(const TSendingAccount &account, qint64 since, QList<TProviderReturn> &returns,
                             QString &error) const;
    // The host that sends the account's mail: the trimmed server host for SMTP, else empty.
    virtual QString AuthHost(const TSendingAccount &account) const;
    // The domain a service sends the account's mail under, when the account names one.
    virtual QString SendingDomain(const TSendingAccount &account) const;
};

using TMailProviderClass = const TMailProvider *;

// Stores the provider under its lower-cased code (not owned; it must live as
// long as the process). A second registration of a code replaces the first.
void RegisterProvider(TMailProviderClass provider);
// The provider of a code (trimmed, any case); nullptr for an unknown code,
// which is normal: a row written by another version.
TMailProviderClass FindProvider(const QString &code);
// Every registered provider, in no defined order.
QList<TMailProviderClass> AllProviders();

// Fills the registry with the providers this build has. Called once, on the
// first registry use; safe to call again. Each provider module defines its
// registration function below; a module that is not built yet is left out
// in MailProviders.cpp.
void RegisterStandardProviders();
void RegisterTestProvider();     // TestTransport.cpp
void RegisterSmtpProvider();     // TransportSMTP.cpp
void RegisterSendGridProvider(); // SendGrid.cpp
void RegisterMailgunProvider();  // Mailgun.cpp
void RegisterPostmarkProvider(); // Postmark.cpp

// Account editors by provider code, registered by the window's start-up.
using TAccountEditor = std::function<bool(TSendingAccount &account, bool isNew)>;
void RegisterAccountEditor(const QString &code, TAccountEditor editor);

bool IsInternalAccount(const TSendingAccount &account);
// The accounts a send rotates over: the enabled default and rotation accounts
// (default first, then rotation order, then name), keeping only those of the
// same kind (test or real) as the first, so a send never mixes the two.
QList<TSendingAccount> SendingAccounts();
// The same rule over a given list (already in rotation order).
QList<TSendingAccount> SameKindAsFirst(const QList<TSendingAccount> &rotation);
// "Unknown", "Test", "API" or "SMTP" for the accounts list's kind column.
QString ProviderKindLabel(const QString &code);

// Account configuration texts: a JSON object in the account's Config column
// (and, in the same form, its unwrapped Secret), or empty. Member order is
// kept; a member set again moves to the end.
using TConfigObject = nlohmann::ordered_json;
// An object parsed from the text; an empty object for empty, malformed or non-object text.
TConfigObject ParseConfigObject(const QString &configText);
// Compact ASCII JSON (\u escapes above 127); empty text when no member is left.
QString ConfigObjectText(const TConfigObject &object);
// The key's value as text; empty when the text, the key or the value is missing.
QString GetConfigString(const QString &configText, const QString &key);
// Removes the key, then adds it at the end with `value` unless that is empty.
void SetConfigString(QString &configText, const QString &key, const QString &value);

// The certificate pin "trust_cert" = "<host>|<SHA-256 in upper-case hex>".
// The pin for the account's current server host (compared ignoring case);
// empty when there is none or it was made for another host.
QString TrustedCertSha256(const TSendingAccount &account);
// Pins the fingerprint for the account's current host; an empty one removes
// the pin. The caller saves the account.
void SetTrustedCert(TSendingAccount &account, const QString &sha256);
// "ABCDEF" -> "AB:CD:EF"; an odd last character stands alone.
QString FormatFingerprint(const QString &hex);

// The Mailgun SMTP hosts of the US and EU regions.
inline constexpr const char *kMailgunSmtpHostUs = "smtp.mailgun.org";
inline constexpr const char *kMailgunSmtpHostEu = "smtp.eu.mailgun.org";

} // namespace qvnt
