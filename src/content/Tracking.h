#pragma once
// Open and click tracking links.
//
// A tracked message carries an invisible one-pixel picture from the tracking
// service and every web link is replaced by a signed click link of that
// service, which records the click under the message's token and sends the
// browser on. The signature (HMAC-SHA256 with the installation's link key)
// lets the service refuse links whose target was changed.
//
// Link numbers: the campaign's link list is stored once per run and clicks
// name a number in it, so numbers must mean the same link in every copy.
// They are therefore taken from the campaign's template before the merge
// (PlanTrackedLinks) and carried into each merged copy by anchor position:
// a contact value that empties or breaks one href cannot shift the numbers
// of the links after it, and no contact's merged address lands in the
// campaign's link report.
#include "tokens/ServiceTokens.h" // ClickSignature
#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>

namespace qvnt {

struct TTrackRow;

// Most links rewritten in one message.
inline constexpr int kMaxTrackedLinks = 999;

// base + "o.php?i=<install>&t=<token>"
QString OpenPixelUrl(const QString &base, const QString &install, const QString &token);
// base + "c.php?i=..&t=..&n=<linkNo>&u=<base64url(url)>&s=<signature>"
QString ClickUrl(const QString &base, const QString &install, const QString &token, const QString &linkKey,
                 int linkNo, const QString &url);

// The five references an href may hold ("&amp;", "&quot;", "&apos;", "&lt;",
// "&gt;" in any case) and numeric ones; a number that is 0, a surrogate or
// beyond U+10FFFF stays as written.
QString DecodeUrlEntities(const QString &text);

// Rewrites every web link of one message in document order (numbers 1, 2 ...,
// at most 999), leaves anchors marked data-notrack alone, and puts the open
// pixel before the last "</body>" (or at the end). `urls` receives the
// targets in link-number order.
QString RewriteTrackedLinks(const QString &html, const QString &base, const QString &install,
                            const QString &token, const QString &linkKey, QStringList &urls);

// The link numbers of a campaign's template: for each anchor tag in document
// order, its link number or 0 when it is not tracked; and the template's
// targets in number order (what the campaign's link list stores). An href
// that a merge tag fills ("{{Website}}") takes a number too.
struct TTrackPlan {
    QVector<int> TagLinkNo;
    QStringList URLs;
};
TTrackPlan PlanTrackedLinks(const QString &templateHtml);
// Rewrites one merged copy of the template the plan was made from: the n-th
// anchor tag gets the plan's number when its merged href is a web address.
// When the copy's anchors do not line up with the plan's, no link is
// rewritten (numbers would lie); the pixel is added either way.
QString RewriteTrackedLinks(const QString &html, const TTrackPlan &plan, const QString &base,
                            const QString &install, const QString &token, const QString &linkKey);

// Reads the tracking service's collection answer: False when it is not a
// JSON object with an array "rows"; `more` says the service holds further
// rows. Never throws.
bool ParseTrackRows(const QString &text, QList<TTrackRow> &rows, bool &more);

} // namespace qvnt
