#pragma once
// What comes back after a send, collected: unsubscribes and opens/clicks
// from the tracking web service, the sending services' own return lists,
// and the one inbound check that runs every collection in turn.
#include "tokens/ServiceTokens.h" // kUnsubPingText
#include <QString>
#include <QStringList>

namespace qvnt {

struct TQVNTSettings;
struct TProviderReturn;

struct TUnsubCollectResult {
    bool Ok = false;
    QString Error;
    int Fetched = 0;
    int Applied = 0;
    int Unknown = 0;
    qint64 LastId = 0;
    QString Summary() const;
};

struct TTrackCollectResult {
    bool Ok = false;
    QString Error;
    int Fetched = 0;
    int Recorded = 0;
    int Unknown = 0;
    qint64 LastId = 0;
    QString Summary() const;
};

struct TReturnsResult {
    int Accounts = 0;
    int Bounces = 0;
    int Complaints = 0;
    int Unsubscribes = 0;
    int Manual = 0;
    int NotOurs = 0;
    QStringList Errors;
    bool Changed() const { return Bounces + Complaints + Unsubscribes + Manual > 0; }
    QString Summary() const;
};

struct TInboundResult {
    bool Ran = false;
    QString Summary;
    bool Changed = false;
    int Tracked = 0;
};

QString UnsubServiceBase(const TQVNTSettings &settings);
QString TrackServiceBase(const TQVNTSettings &settings);

// Never throw; the secret goes only to https bases (or to this computer).
TUnsubCollectResult CollectUnsubscribes(const QString &base, const QString &secret, qint64 since);
TTrackCollectResult CollectTrackingPages(bool quick, const QString &base, const QString &secret, qint64 since);
TTrackCollectResult CollectTracking(const QString &base, const QString &secret, qint64 since);
bool PingUnsubService(const QString &base, QString &error);

TReturnsResult CollectProviderReturns();
// The same into `result`: a database error while applying a return is
// thrown, and what was applied before it stays counted in `result`.
void CollectProviderReturns(TReturnsResult &result);
bool HasProviderReturnAccounts();
void ApplyProviderReturn(const QString &accountName, const TProviderReturn &ret, TReturnsResult &result);

// Every collection the settings call for, one after another. Never throws:
// a collection that fails says so in its own part of the summary.
TInboundResult RunInboundCheck(bool manual);

} // namespace qvnt
