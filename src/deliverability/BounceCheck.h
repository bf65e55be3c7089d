#pragma once
// The bounce mailbox check: reads new messages over POP3, acts on delivery
// reports, abuse reports and unsubscribe requests by mail, and records each
// message's verdict so it is judged once. Messages are never deleted.
#include <QString>

namespace qvnt {

struct TQVNTSettings;

struct TBounceMailbox {
    QString Host;
    int Port = 995;
    int TlsMode = 2;
    QString UserName;
    QString Password;

    bool IsSet() const;
    QString Key() const;
};

struct TBounceCheckResult {
    bool Ok = false;
    QString Error;
    int Looked = 0;
    int Bounces = 0;
    int Suppressed = 0;
    int NotOurs = 0;
    int Soft = 0;
    int Unsubscribes = 0;
    int Complaints = 0;

    QString Summary() const;
};

TBounceMailbox BounceMailboxFromSettings(const TQVNTSettings &settings);
// Never throws: every failure ends in Error.
TBounceCheckResult RunBounceCheck(const TBounceMailbox &mailbox);
// The newest 30 messages' header blocks, searched for the marker.
bool FindMailboxMessage(const TBounceMailbox &mailbox, const QString &marker, QString &headers, QString &error);

QString HandleBounceMessage(const QString &text, TBounceCheckResult &result);
QString HandleComplaintMessage(const QString &text, TBounceCheckResult &result);

// One unsubscribe by token: 1 when a suppression entry was written, 0 when
// the token is known but nothing was written, -1 when it is not known.
int ApplyUnsubscribeToken(const QString &token, const QString &kind);

// The count with the singular or plural wording of the active language.
QString PluralText(int count, const QString &singular, const QString &plural);

} // namespace qvnt
