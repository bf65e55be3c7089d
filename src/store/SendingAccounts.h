#pragma once
// Sending accounts (table qvnt_emlsvr) and their send history
// (qvnt_account_sends). An account is one way out for mail: an SMTP server or
// an account of an HTTP sending service. One account is the default; others
// may join it in the rotation the send worker spreads a campaign over.
//
// Rules this store keeps:
// - at most one account has is_default 1 after any save through it;
// - the default account is always in the rotation (written so, read so);
// - passwords and secrets are wrapped when written and unwrapped when read;
//   a value stored unwrapped reads unchanged.
//
// Every routine is one database turn; those that write several statements
// hold one transaction. Database errors throw EQvntError.
#include "store/SendLimits.h"

#include <QDateTime>
#include <QList>
#include <QString>

namespace qvnt {

struct TSendingAccount {
    int AccountID = 0;     // 0 or less: not stored yet
    QString AccountName;   // svr_nm
    QString Provider;      // provider code, lower case; "smtp" when the column is empty
    bool IsDefault = false;
    bool Enabled = true;
    QString ServerHost;
    int ServerPort = 587;  // read as 587 when 0 or less
    int ServerTlsMode = 1; // 0 none, 1 STARTTLS, 2 implicit TLS
    QString AccountUserNm;
    QString AccountPasswd; // plain here, wrapped in the table
    QString Config;        // provider settings, JSON text, stored plain
    QString Secret;        // provider secret, JSON text; plain here, wrapped in the table
    TSendLimits Limits;
    bool InRotation = false; // always true for the default account
    int RotationOrder = 0;   // place in the rotation, from 1

    bool operator==(const TSendingAccount &) const = default;
};

using TSendingAccountList = QList<TSendingAccount>;

// All accounts: default first, then those in the rotation by their order,
// then the others by order and name. `list` is cleared first.
int GetSendingAccounts(TSendingAccountList &list);
// False (and an empty record) when unknown.
bool GetSendingAccount(int id, TSendingAccount &account);
// The default account with the lowest id; false when none.
bool GetDefaultSendingAccount(TSendingAccount &account);
// Empty when a default account exists and is switched on; else the reason,
// translated.
QString SendingAccountProblem();

// Inserts (AccountID 0 or less) or updates; returns the id. A blank provider
// is stored as "smtp"; a default account takes the mark from every other.
// On failure the record keeps its old id and the exception passes on.
int SaveSendingAccount(TSendingAccount &account);
// The send history of the account stays.
void DeleteSendingAccount(int id);

// The accounts a send may use: switched on, and default or in the rotation;
// default first, then rotation order, then name.
TSendingAccountList GetRotationAccounts();
// On: joins the rotation at the end. Off: leaves it, unless it is the default.
void SetAccountInRotation(int id, bool on);
// Moves a non-default account one place up (-1) or down (+1) in the rotation
// and renumbers the rotation 1..n.
void MoveAccountInRotation(int id, int step);
// Makes the account the only default and puts it into the rotation.
void SetDefaultSendingAccount(int id);

// Send history, in UTC with milliseconds.
void RecordAccountSend(int accountId, const QDateTime &utc);
// Send times after `sinceUtc`, oldest first; rows that do not read are skipped.
QList<QDateTime> GetAccountSendTimes(int accountId, const QDateTime &sinceUtc);
// How many of those there are, counted in the index.
int CountAccountSendsSince(int accountId, const QDateTime &sinceUtc);
// Deletes the history of all accounts older than the time.
void PurgeAccountSends(const QDateTime &beforeUtc);

// Start-up jobs, called by the data module.
// Moves the older single SMTP server of the settings into a default account,
// once ("SendingAccountsMigrated"); a failure leaves the flag unset so the
// next start tries again.
void MigrateRegistryAccount();
// Wraps passwords stored before wrapping existed.
void RewrapAccountPasswords();

} // namespace qvnt
