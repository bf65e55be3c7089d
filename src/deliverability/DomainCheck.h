#pragma once
// The sending-domain check of the current settings, run in the background
// and kept in a one-entry cache that every caller consults first. Checks are
// numbered: a result that arrives late never replaces a newer one.
#include "deliverability/DomainAuth.h"

#include <QString>
#include <QStringList>
#include <functional>

namespace qvnt {

struct TCheckInput {
    QString Domain;
    QStringList Hosts;
    QStringList SendingDomains;
    QStringList Selectors;
    QString Key;
};

// Builds the input from its parts (the From address, the DKIM selectors
// setting, the answer-file setting and the accounts' hosts and sending
// domains, position by position). Loads the answer file when one is named.
TCheckInput MakeCheckInput(const QString &fromAddress, const QString &firstAccountUser, const QString &dkimSelectors,
                           const QString &testDnsFile, const QStringList &hosts, const QStringList &sendingDomains);
// The input of the current settings and sending accounts.
TCheckInput CheckInputFromSettings();

// Looks up every name at once (one thread per name), waits for all and judges.
TDomainReport RunCheck(const TCheckInput &input, bool &conclusive);

int NextCheckSeq();
void StoreCheckResult(int seq, const QString &key, const TDomainReport &report, bool conclusive);
bool GetCachedReport(const QString &key, int maxMinutes, TDomainReport &report);
bool GetCachedDomainReport(TDomainReport &report);
QString CurrentCheckDomain();
bool IsCheckRunning();
void StartDomainCheckIfNeeded(bool force);
int RecheckDomain();
bool GetReportForSeq(int seq, TDomainReport &report);

// The sender's check before a scheduled send, on the calling thread: the
// cached report when one for this input is conclusive and younger than 10
// minutes (unless forced), else a fresh check stored in the cache.
TDomainReport RunDomainCheckNow(bool force);
TDomainReport RunDomainCheckNow(const TCheckInput &input, bool force);

// Background checks launched for an input, for the paths that start them.
void StartDomainCheckIfNeeded(const TCheckInput &input, bool force);
int RecheckDomain(const TCheckInput &input);

// Waits for every background check to end (program end, tests).
void WaitForDomainChecks();

// Tests: a clock in milliseconds for cache ages (default: monotonic), and
// the source of the current input (default: the settings and accounts).
void SetDomainCheckClock(std::function<qint64()> nowMs);
void SetCheckInputSource(std::function<TCheckInput()> source);

} // namespace qvnt
