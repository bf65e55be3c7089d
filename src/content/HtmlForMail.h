#pragma once
// Mail-safe HTML: removes what mail programs drop anyway (scripts, forms and
// their fields, frames and objects, linked style sheets, event attributes,
// addresses with unsafe schemes) and copies the style-sheet rules it can
// decide onto the elements' style attributes. The result is the source edited
// at recorded positions, so everything untouched comes through byte for byte.
#include "content/HtmlForMailStats.h"

#include <QString>
#include <QStringList>

namespace qvnt {

QString PrepareHtmlForMail(const QString &html, TMailPrepStats &stats);
QString PrepareHtmlForMail(const QString &html);

// One phrase per non-zero removal kind, singular or plural by the UI language.
QStringList DescribeRemovals(const TMailPrepStats &s);
int RemovalCount(const TMailPrepStats &s);
bool PrepStatsChanged(const TMailPrepStats &s);

// The singular text when the count takes it in the UI language, otherwise the
// plural text with the count for %1.
QString CountText(long long count, const QString &singular, const QString &plural);

// True when an href/src value may stay in a message: anything but a
// javascript:, vbscript: or data: address, except data:image/ for a src.
// Links to tel:, sms:, ftp:, webcal:, geo: and the like run nothing.
// Character references are decoded and white space and control characters
// dropped before the scheme is read, as a browser would.
bool IsSafeUrlValue(const QString &value, bool isSrc);

// A style attribute's value as the browser reads it: character references
// decoded, so "&quot;" inside is a quote and not the end of a declaration.
QString DecodeStyleAttribute(const QString &value);

} // namespace qvnt
