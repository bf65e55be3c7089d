#pragma once
// The test provider ("test"): accounts that send nothing. The transport waits
// a little, logs what it would have sent (and writes the bodies to files when
// asked), and answers by the account's settings or the recipient's address,
// so the whole sending road can run without a mail server.
//
// Config keys: "delay_ms" (default 20), "retry_after_ms" (0), "broken",
// "busy" (false), "body_dir" (none). Recipient local parts beginning with
// "reject", "retryalways", "retry" (fails the first time only) or "broken"
// choose the answer.
#include "sending/MailProvider.h"

#include <QHash>

namespace qvnt {

class TTestProvider : public TMailProvider {
public:
    QString Code() const override { return QStringLiteral("test"); }
    QString DisplayName() const override;
    bool IsInternal() const override { return true; }
    QString Summary(const TSendingAccount &account) const override;
    bool EditAccount(TSendingAccount &, bool) const override { return false; }
    IMailTransportPtr CreateTransport(const TSendingAccount &account) const override;
};

class TTestTransport : public IMailTransport {
public:
    explicit TTestTransport(const TSendingAccount &account);
    TSendResult Send(const TOutboundMessage &msg) override;
    bool TestConnection(QString &detail) override;
    void Disconnect() noexcept override {}

private:
    qint32 FDelayMs = 20;
    qint32 FRetryAfterMs = 0;
    bool FBroken = false;
    bool FBusy = false;
    QString FBodyDir;
    QHash<QString, int> FAttempts; // trimmed, lower-cased address -> sends made
};

// Every character other than "-", ".", 0-9, "@", A-Z, "_", a-z becomes "_".
QString SafeFileName(const QString &text);

} // namespace qvnt
