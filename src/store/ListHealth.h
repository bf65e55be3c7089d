#pragma once
// Lists seen as a whole: daily sizes for the reports, list health (every
// contact classified), the change stamp the lists page caches health under,
// the domain-mail cache, engagement sets for segments and the set of match
// keys of one column.
//
// Every routine is one database turn; database errors throw. Stored times
// are local "yyyy-mm-dd hh:nn:ss" except tracking events, which are UTC.
#include "store/Address.h"
#include "store/ReportQueries.h"
#include "store/Segments.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <array>

namespace qvnt {

class TSuppressionSet;

// Lower-cased domain to its last answer.
using TDomainMailCache = QHash<QString, TDomainMail>;

struct TListHealth {
    int Total = 0;
    std::array<int, ContactStatusCount> ByStatus{};
    // Start of the latest campaign job that targeted the list or one of its
    // segments (local time); null when none.
    QDateTime LastSent;

    int Count(TContactStatus status) const { return ByStatus[size_t(status)]; }
    // Contacts that are still mailed.
    int Sendable() const;
};

// OK, throwaway and possible typo are still mailed.
bool IsSendableStatus(TContactStatus status);
int SendableCount(const TListHealth &health);

// Today's size of every list that has a table; one row per list and day.
void RecordListCounts();
// One entry per list with a table, ordered by name ignoring case. A null
// `from` means all time; `till` is the end of the period (exclusive).
QList<TReportList> GetReportLists(const QDateTime &from, const QDateTime &till);

// Every row classified; all zero for an unknown list. Either argument may be
// null.
TListHealth GetListHealth(const QString &listId, const TSuppressionSet *suppression, const TDomainMailCache *cache);
// Changes whenever rows are added or deleted or the e-mail column changes
// (not on a cell edit); empty for an unknown list.
QString GetListHealthStamp(const QString &listId);
// The part of every list's health stamp that does not belong to one list:
// the suppression list (size, newest row, newest time and the count of each
// reason, so an upgrade from bounced to unsubscribed shows) and the domain
// answers of the last `days` days (how many, how many say no, the newest).
QString GetListHealthGlobalStamp(int days);
// The routines here that add or delete rows call this, so the stamp changes
// even when a deleted last row is replaced by a new one under the same id.
// Code that writes list rows by itself must call it too.
void NoteListRowsChanged(const QString &listId);
// Null when the list was never sent to.
QDateTime GetListLastSendTime(const QString &listId);
// The non-empty match keys (AddressKey) of one column; empty for an empty
// column name, without touching the database.
QSet<QString> GetListAddressSet(const QString &listId, const QString &column);

// Answers not older than `days` days.
TDomainMailCache GetDomainMailCache(int days);
void SaveDomainMail(const QString &domain, bool takesMail);
// The cached answer for the address's domain; dmUnknown without a cache,
// an address or an entry.
TDomainMail DomainMailOf(const TDomainMailCache *cache, const QString &address);

// Lower-cased addresses with the engagement within the last `days` days:
// "@sent" from the send log, "@clicked" clicks, any other key opens. The key
// is compared ignoring case.
TAddressSet GetEngagementSet(const QString &key, int days);

} // namespace qvnt
