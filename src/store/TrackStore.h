#pragma once
// Unsubscribe tokens (qvnt_unsub_tokens), collected open and click events
// (qvnt_track_events) and the numbered tracked links of each campaign
// (qvnt_track_links). Every personal unsubscribe or tracking link carries a
// token; the token row says which address and campaign it was made for.
//
// Every routine is one database turn; database errors throw.
#include <QList>
#include <QString>
#include <QStringList>

namespace qvnt {

// One event as the tracking service reports it.
struct TTrackRow {
    int Id = 0;     // the service's event id
    QString At;     // the service's time text
    QString Kind;   // "open" or "click"
    QString Token;
    int LinkNo = 0; // the link number of a click
};

// Saves (or overwrites) a token with the local time now.
void SaveUnsubToken(const QString &token, const QString &address, int campaignId);
// False with an empty address and 0 when the token is unknown.
bool FindUnsubToken(const QString &token, QString &address, int &campaignId);
// Deletes tokens created more than `days` days ago (the inbound check keeps
// 400), so the table does not grow by one row per message for ever. Returns
// the number deleted.
int PurgeUnsubTokens(int days);
// Records collected events in one transaction; returns the number written
// and sets `unknown` to the number of rows whose token is unknown. Tokens of
// messages outside a campaign are passed over. An event whose service event
// id is already stored for its campaign is not stored again, so a batch
// collected twice counts once.
//
// The time is stored as UTC "yyyy-mm-dd hh:nn:ss" when the service's text
// reads as a date-time (an ISO 8601 offset or "Z" is applied; a bare time
// is taken as UTC), else as reported.
int StoreTrackEvents(const QList<TTrackRow> &rows, int &unknown);
// Replaces the campaign's tracked links with numbers 1..n in order; nothing
// for a campaign id of 0 or less.
void SaveTrackLinks(int campaignId, const QStringList &urls);

// The event time as stored (see StoreTrackEvents).
QString NormalizeTrackTime(const QString &at);

} // namespace qvnt
