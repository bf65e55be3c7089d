#pragma once
// Sending through Postmark's HTTP API (provider code "postmark") on one
// message stream of one Postmark server. Postmark takes marketing mail only
// through a "Broadcasts" stream, and can take over its unsubscribe link.
//
// Account values: "api_key" in Secret (the Server API token); "stream"
// ("broadcast" when empty) and the optional "api_base" in Config.
#include "sending/Mailgun.h"

#include <QList>
#include <QString>

namespace qvnt {

struct TPostmarkStream {
    bool Found = false;  // a JSON object with an "ID"
    QString Kind;        // "MessageStreamType", "Broadcasts" for a broadcast stream
    QString Unsubscribe; // SubscriptionManagementConfiguration.UnsubscribeHandlingType
};

QString PostmarkStreamId(const TSendingAccount &account);
bool BuildPostmarkPayload(const TOutboundMessage &msg, const QString &streamId, const TFileReadFunc &readFile,
                          QString &json, QString &error);
// A copy in which Postmark's placeholder stands for the unsubscribe link and
// no List-Unsubscribe line is left (msg.UnsubURL must not be empty).
TOutboundMessage UsePostmarkUnsubscribe(const TOutboundMessage &msg);
// The trimmed "Message" (else the trimmed body) and "ErrorCode" (-1 when absent).
QString PostmarkErrorText(const QString &body, qint32 &errorCode);
TSendResult PostmarkResult(qint32 status, const QString &body, const QString &error, qint32 retryAfterMs);
TPostmarkStream ParsePostmarkStream(const QString &body);
bool ParsePostmarkSuppressions(const QString &body, QList<TProviderReturn> &returns);

class TPostmarkProvider final : public TApiProvider {
public:
    QString Code() const override { return QStringLiteral("postmark"); }
    QString DisplayName() const override;
    QString Summary(const TSendingAccount &account) const override;
    IMailTransportPtr CreateTransport(const TSendingAccount &account) const override;
    bool ReadReturns(const TSendingAccount &account, qint64 since, QList<TProviderReturn> &returns,
                     QString &error) const override;
    QString AuthHost(const TSendingAccount &account) const override;
};

} // namespace qvnt
