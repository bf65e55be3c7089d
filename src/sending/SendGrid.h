#pragma once
// Sending through SendGrid's HTTP API (provider code "sendgrid"), and what
// the three HTTP services share: account values, file reading, the
// content type of a file, header-line splitting, the failure log line.
//
// Account values: "api_key" in Secret; "region" ("us"/"eu") and the optional
// "api_base" override in Config.
#include "sending/ApiHttp.h"
#include "sending/MailProvider.h"
#include "sending/MailTransport.h"
#include "store/SendingAccounts.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>
#include <initializer_list>
#include <string>

namespace qvnt {

// --- shared by the three services ------------------------------------------

// Reads a whole file; false instead of an exception when it cannot.
using TFileReadFunc = std::function<bool(const QString &path, QByteArray &bytes)>;
bool ReadWholeFile(const QString &path, QByteArray &bytes);

// The MIME type by the lower-cased extension; "application/octet-stream" for others.
QString ContentTypeForFile(const QString &fileName);
// "Name: value" -> trimmed name and value; false without ":" or with ":" first.
bool SplitHeaderLine(const QString &line, QString &name, QString &value);
// The trimmed text between the first "<" and the first ">" after it; else the whole value trimmed.
QString AngleAddress(const QString &value);

// The file's bytes in base64; false with "Could not read <path>." when unreadable.
bool ReadFileBase64(const TFileReadFunc &readFile, const QString &path, std::string &base64, QString &error);
// "IMAGE<n>" and the picture's lower-cased extension with its dot ("IMAGE2.png").
QString InlinePictureName(qsizetype n, const QString &path);
// The header name is one of `names` (ASCII case ignored).
bool IsHeaderNamed(const QString &name, std::initializer_list<const char *> names);

// The account's "api_key" from its Secret, trimmed.
QString AccountApiKey(const TSendingAccount &account);
QString AccountConfig(const TSendingAccount &account, const char *key);
// True when "region" is "eu" (any case, blanks around).
bool AccountIsEu(const TSendingAccount &account);
// The base address of the account's requests; logs when "api_base" is in
// use or refused (service: "SendGrid", "Mailgun", "Postmark").
TApiBase AccountApiBase(const char *service, const TSendingAccount &account, TApiHost defaultHost);

// "<service> <account>: <detail> (<status>)", for every send that is not accepted.
void LogSendFailure(const char *service, const TSendingAccount &account, const TSendResult &result,
                    qint32 status);
// "%1, EU region"
QString EuRegionSummary(const QString &summary);

QString NoApiKeyText();
QString NoFromAddressText();
QString CouldNotReadFileText(const QString &path);
// The JSON text the services are sent: compact, ASCII only (\u escapes).
QString CompactAsciiJson(const nlohmann::ordered_json &value);

// What the three transports share: a copy of the account taken when the
// transport is made, its own client, and the base address of its requests.
// Each send is one request; the client may keep its connection for the next
// one, which Disconnect (and the end of a connection test) lets go.
class TApiTransport : public IMailTransport {
public:
    void Disconnect() noexcept override { FClient->CloseConnections(); }
    bool TestConnection(QString &detail) final {
        const bool ok = Test(detail);
        Disconnect();
        return ok;
    }

protected:
    // The service's own connection test.
    virtual bool Test(QString &detail) = 0;
    TApiTransport(const char *service, const TSendingAccount &account, TApiHost defaultHost);
    // The API key; empty with `reason` set when there is none, or when the
    // account's "api_base" was refused.
    QString UsableKey(QString &reason) const;
    // Logs a result that is not soAccepted, and hands it on.
    TSendResult Logged(TSendResult result, qint32 status) const;

    const char *FService;
    TSendingAccount FAccount;
    TApiClient FClient;
    TApiBase FBase;
};

// The provider description the three services share.
class TApiProvider : public TMailProvider {
public:
    TProviderCapabilities Capabilities() const override { return {TProviderCapability::pcSuppressionSync}; }
    TProviderKind Kind() const override { return TProviderKind::pkApi; }
};

// --- SendGrid client functions ----------------------------------------------

bool BuildSendGridPayload(const TOutboundMessage &msg, const TFileReadFunc &readFile, QString &json,
                          QString &error);
TSendResult SendGridResult(qint32 status, const QString &body, const QString &error, qint32 retryAfterMs);
// The non-empty trimmed "message" texts of the body's "errors", joined by "; ".
QString SendGridErrorText(const QString &body);
// Every element of "errors" names a field under "personalizations".
bool IsRecipientOnlyError(const QString &body);
bool ParseSendGridSuppressions(const QString &body, TReturnKind kind, QList<TProviderReturn> &returns);

class TSendGridProvider final : public TApiProvider {
public:
    QString Code() const override { return QStringLiteral("sendgrid"); }
    QString DisplayName() const override;
    QString Summary(const TSendingAccount &account) const override;
    IMailTransportPtr CreateTransport(const TSendingAccount &account) const override;
    bool ReadReturns(const TSendingAccount &account, qint64 since, QList<TProviderReturn> &returns,
                     QString &error) const override;
    QString AuthHost(const TSendingAccount &account) const override;
};

} // namespace qvnt
