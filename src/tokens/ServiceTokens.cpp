/*
 * Derives an installation id and a link key from one secret, and signs click links with that key.
 * Since ClickSignature takes the key, checking a click does not need the secret.
 */
#include "tokens/ServiceTokens.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

namespace qvnt {

QString Base64UrlEncode(const QByteArray &bytes) {
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString InstallIdFromSecret(const QString &secret) {
    return QString::fromLatin1(QCryptographicHash::hash(secret.toUtf8(), QCryptographicHash::Sha256).toHex().left(32));
}

QString TrackLinkKey(const QString &secret) {
    // The message comes first and the key second; swapping them changes every key.
    return QString::fromLatin1(
        QMessageAuthenticationCode::hash("linkkey1", secret.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString ClickSignature(const QString &linkKey, const QString &install, const QString &token, int linkNo,
                       const QString &url) {
    // The line breaks keep the fields apart: without them token "x1" with link 2 and token "x"
    // with link 12 would both read "x12".
    const QByteArray message =
        (install + QLatin1Char('\n') + token + QLatin1Char('\n') + QString::number(linkNo) + QLatin1Char('\n') + url)
            .toUtf8();
    // The key is used as its hex text, not decoded to bytes.
    const QByteArray mac = QMessageAuthenticationCode::hash(message, linkKey.toUtf8(), QCryptographicHash::Sha256);
    return Base64UrlEncode(mac.left(16));
}

} // namespace qvnt
