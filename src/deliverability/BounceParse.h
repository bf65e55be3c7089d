#pragma once
// Reading what comes back to the bounce mailbox: delivery reports (RFC 3464
// and the plain-text kind many servers send) and abuse reports (RFC 5965).
// Pure text work; nothing here throws for malformed input.
#include <QList>
#include <QString>
#include <QStringList>

namespace qvnt {

struct TBounceRecipient {
    QString Address; // suppression key; empty when not a valid address
    QString Action;
    QString Status;
    QString Diagnostic;

    // Permanent: the address itself is bad (not a delay, not a policy refusal).
    bool IsHard() const;
};

struct TBounceReport {
    bool IsBounce = false;
    QList<TBounceRecipient> Recipients;
    int CampaignID = 0;
};

struct TComplaintReport {
    bool IsComplaint = false; // the feedback type is "abuse" or "fraud"
    QString FeedbackType;
    QString Address;
    QString Token;
    int CampaignID = 0;
    QString Reporter;
};

TBounceReport ParseBounceReport(const QString &text);
TComplaintReport ParseComplaintReport(const QString &text);
bool IsBounceMessage(const QString &headers);
bool IsComplaintMessage(const QString &headers);

QStringList UnfoldHeaderLines(const QString &text);
QString HeaderValue(const QStringList &lines, const QString &name);
QString ExtractStatusCode(const QString &text);
int CampaignIdFromText(const QString &text);

} // namespace qvnt
