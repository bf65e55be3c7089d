#pragma once
// Sending through Mailgun's HTTP API (provider code "mailgun"): a multipart
// form per message, Basic authorisation with the user "api", one sending
// domain per account, US or EU region.
//
// Account values: "api_key" in Secret; "region", "domain" and the optional
// "api_base" in Config.
#include "sending/SendGrid.h"

#include <QList>
#include <QString>
#include <vector>

namespace qvnt {

// One part of the send request. A file part names FilePath (read when the
// request is made), FileName and ContentType; a plain field only Value.
struct TFormField {
    QString Name;
    QString Value;
    QString FilePath;
    QString FileName;
    QString ContentType;
};

// True with an API key and a domain; otherwise false with the missing one's text.
bool CheckMailgunAccount(const TSendingAccount &account, QString &error);
bool BuildMailgunForm(const TOutboundMessage &msg, std::vector<TFormField> &fields, QString &error);
// The name unchanged when it holds only letters, digits and blanks (any
// script); otherwise in double quotes with backslashes and quotes escaped.
QString QuoteDisplayName(const QString &name);
QString MailgunErrorText(const QString &body);
TSendResult MailgunResult(qint32 status, const QString &body, const QString &error, const QString &domain,
                          qint32 retryAfterMs);
// The page's returns and the address of the next page (empty for the last page).
bool ParseMailgunList(const QString &body, TReturnKind kind, QList<TProviderReturn> &returns, QString &next);
// "Mon, 05 Feb 2024 10:00:00 UTC" and its kin as Unix seconds, the zone
// applied (+hhmm/-hhmm, UT/UTC/GMT/Z and the US zone names; other names are
// taken as UTC); 0 when no such date is found.
qint64 ParseMailgunDate(const QString &text);
// What the user typed as sending domain, as stored; empty when it is no domain.
QString NormalizeMailgunDomain(const QString &typed);

class TMailgunProvider final : public TApiProvider {
public:
    QString Code() const override { return QStringLiteral("mailgun"); }
    QString DisplayName() const override;
    QString Summary(const TSendingAccount &account) const override;
    IMailTransportPtr CreateTransport(const TSendingAccount &account) const override;
    bool ReadReturns(const TSendingAccount &account, qint64 since, QList<TProviderReturn> &returns,
                     QString &error) const override;
    QString AuthHost(const TSendingAccount &account) const override;
    QString SendingDomain(const TSendingAccount &account) const override;
};

} // namespace qvnt
