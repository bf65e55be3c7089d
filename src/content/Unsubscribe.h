#pragma once
// Unsubscribe tokens, links and headers.
//
// Every message of a campaign can carry a personal unsubscribe link to the
// unsubscribe service: the link names this installation and a random token
// stored with the recipient and campaign, so when the service reports the
// token as used, the system knows who left which campaign. The same token
// signs the message's tracked links.
#include "tokens/ServiceTokens.h" // Base64UrlEncode
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace qvnt {

// One unsubscribe the service recorded.
struct TUnsubRow {
    int Id = 0;
    QString At;
    QString Kind;
    QString Token;
};

// One row of either service's collection answer (the tracking rows add the
// link number "n"), shared by ParseUnsubRows and ParseTrackRows.
struct TServiceRow {
    int Id = 0;
    QString At;
    QString Kind;
    QString Token;
    int LinkNo = 0;
};
// False when the text is not a JSON object with an array "rows". Keeps rows
// with an id above 0 and a token, in array order; `more` is the Boolean
// "more" (false when missing). Never throws.
bool ParseServiceRows(const QString &text, QList<TServiceRow> &rows, bool &more);

// 16 bytes from the system's cryptographic random source: 22 characters of
// the base64url alphabet. Throws EQvntError when the source fails.
QString NewUnsubToken();
// A new installation secret: 32 random bytes as 64 lower-case hex digits.
QString NewUnsubSecret();

// Blanks trimmed, trailing "/" removed, exactly one "/" appended; a blank
// text gives an empty one.
QString NormalizeServiceUrl(const QString &url);
// Whether the installation secret may be posted to this service base: https,
// or plain http to this computer only (the tests' fake service). The secret
// both authorises the collection and derives the link key, so it never
// travels in the clear.
bool IsSafeServiceUrl(const QString &url);
// base?i=<install>&t=<token>
QString UnsubscribeUrl(const QString &base, const QString &install, const QString &token);
// "List-Unsubscribe: <url>[, <mailto:addr?subject=unsubscribe%20TOKEN>]" and
// "List-Unsubscribe-Post: List-Unsubscribe=One-Click", without line ends.
QStringList ListUnsubscribeHeaders(const QString &base, const QString &install, const QString &token,
                                   const QString &mailto);
// The token of an unsubscribe request mail (its header text, or the whole
// mail), or empty. The Subject header is unfolded and its encoded words
// decoded first, as mail programs write it either way.
QString UnsubTokenFromMail(const QString &text);
// Reads the service's collection answer: False when it is not a JSON object
// with an array "rows". Rows without an id above 0 or without a token are
// passed over. Never throws.
bool ParseUnsubRows(const QString &text, QList<TUnsubRow> &rows);
// "One-click unsubscribe", "Unsubscribe link", "Unsubscribe email", or the
// kind itself.
QString UnsubKindCaption(const QString &kind);

} // namespace qvnt
