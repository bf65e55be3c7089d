#pragma once
// What the desktop programs and the unsubscribe and tracking service must
// compute alike: the installation id of a secret, the link key the secret
// derives, the click signature and the ping's identification text. The
// sender signs with these and the service checks with the same code, so a
// change here changes both sides at once.
#include <QByteArray>
#include <QString>

namespace qvnt {

// The text the service's ping answer carries, and the window looks for.
inline constexpr const char *kUnsubPingText = "qvnt-unsubscribe-service";

// Base64 with "-" and "_" for "+" and "/", no "=" padding, no line breaks.
QString Base64UrlEncode(const QByteArray &bytes);

// The first 32 lower-case hex digits of SHA-256 over the secret's UTF-8 bytes.
QString InstallIdFromSecret(const QString &secret);

// The installation's link key: lower-case hex of HMAC-SHA256 keyed with the
// secret over "linkkey1". The service learns it from the first tracking
// collection and keeps it instead of the secret.
QString TrackLinkKey(const QString &secret);

// The first 16 bytes, base64url, of HMAC-SHA256 keyed with the link key over
// "install\ntoken\nlinkNo\nurl" (all UTF-8).
QString ClickSignature(const QString &linkKey, const QString &install, const QString &token, int linkNo,
                       const QString &url);

} // namespace qvnt
