#pragma once
// The suppression list on disk (qvnt_suppression), its archive of removed
// opt-outs (qvnt_suppression_removed), and two small tables of the return
// collection: the bounce-mailbox messages already handled (qvnt_bounce_seen)
// and how far each HTTP sending account's returns were read
// (qvnt_provider_sync).
//
// Every routine is one database turn; database errors throw. Times are local
// "yyyy-mm-dd hh:nn:ss".
#include "store/Suppression.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>

namespace qvnt {

// Source codes of suppression rows.
inline constexpr const char *kSourceSend = "send";
inline constexpr const char *kSourceBounce = "bounce";
inline constexpr const char *kSourceFeedback = "feedback";
inline constexpr const char *kSourceUnsubscribe = "unsubscribe";
inline constexpr const char *kSourceProvider = "provider";
inline constexpr const char *kSourceManual = "manual";
inline constexpr const char *kSourceImport = "import";

// All rows, newest first, then by address. A non-blank filter keeps the rows
// whose address or detail contains it (ASCII letters in any case).
QList<TSuppressEntry> GetSuppressionEntries(const QString &filter = QString());
// A new set with every row.
std::unique_ptr<TSuppressionSet> GetSuppressionSet();
// The same list's addresses and domains alone, for a walk that only counts:
// what it finds has no reason, detail, source or date.
std::unique_ptr<TSuppressionSet> GetSuppressionKeys();
int GetSuppressionCount();

// Adds an entry under its key, or upgrades a stored entry to an opt-out;
// returns 1 when a row was inserted or changed, else 0. A later bounce never
// replaces an unsubscribe or complaint, and the first of two opt-outs stays.
// Text that has no key (not an address) gives 0 without touching the
// database; an opt-out lost that way is logged, so it is never silent.
// An empty AddedAt becomes the local time now.
int AddSuppression(const TSuppressEntry &entry, int campaignId);
// Removes one entry; an opt-out is archived with `removedBy` in the same
// transaction. An address not on the list changes nothing.
void RemoveSuppression(const QString &address, const QString &removedBy);

QStringList GetSeenBounceUidls(const QString &mailbox);
void RecordBounceSeen(const QString &mailbox, const QString &uidl, const QString &result);
qint64 GetProviderSyncTime(int accountId);
void SetProviderSyncTime(int accountId, qint64 lastAt);

} // namespace qvnt
