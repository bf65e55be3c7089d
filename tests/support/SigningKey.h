#pragma once
// Ed25519 keys made at test time, and the signature document of a release
// as the publisher would publish it beside the installer (its address
// followed by ".sig"): {"manifest": base64, "signature": base64} over the
// manifest {"file", "version", "sha256", "bytes"}.
#include <QByteArray>
#include <QCryptographicHash>
#include <QString>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace qvnt::test {

class TSigningKey {
public:
    TSigningKey() { FKey = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"); }
    ~TSigningKey() { EVP_PKEY_free(FKey); }
    TSigningKey(const TSigningKey &) = delete;
    TSigningKey &operator=(const TSigningKey &) = delete;

    QByteArray PublicPem() const {
        BIO *bio = BIO_new(BIO_s_mem());
        PEM_write_bio_PUBKEY(bio, FKey);
        char *data = nullptr;
        const long n = BIO_get_mem_data(bio, &data);
        QByteArray out(data, int(n));
        BIO_free(bio);
        return out;
    }
    QByteArray Sign(const QByteArray &message) const {
        EVP_MD_CTX *ctx = EVP_MD_CTX_new();
        EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, FKey);
        size_t len = 64;
        QByteArray sig(64, '\0');
        EVP_DigestSign(ctx, reinterpret_cast<unsigned char *>(sig.data()), &len,
                       reinterpret_cast<const unsigned char *>(message.constData()), size_t(message.size()));
        EVP_MD_CTX_free(ctx);
        return sig;
    }
    // The document for `payload` published as `file` of `version`; `bytes`
    // below 0 names the payload's own size.
    QByteArray SignatureDocument(const QString &file, const QString &version, const QByteArray &payload,
                                 qint64 bytes = -1) const {
        const nlohmann::ordered_json manifest = {
            {"file", file.toStdString()},
            {"version", version.toStdString()},
            {"sha256", Sha256Hex(payload).toStdString()},
            {"bytes", bytes < 0 ? qint64(payload.size()) : bytes}};
        const QByteArray body = QByteArray::fromStdString(manifest.dump());
        const nlohmann::ordered_json doc = {{"manifest", body.toBase64().toStdString()},
                                            {"signature", Sign(body).toBase64().toStdString()}};
        return QByteArray::fromStdString(doc.dump());
    }
    static QString Sha256Hex(const QByteArray &b) {
        return QString::fromLatin1(QCryptographicHash::hash(b, QCryptographicHash::Sha256).toHex());
    }

private:
    EVP_PKEY *FKey = nullptr;
};

} // namespace qvnt::test
