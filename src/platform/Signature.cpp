/*
 * Hashes bytes or whole files with SHA-256 and checks Ed25519 signatures, both through OpenSSL's
 * EVP interface. The OpenSSL handles sit in private structs whose destructors free them, so the
 * header needs no OpenSSL types. Sha256OfFile feeds a TSha256 block by block and then asks for the
 * result once. A TSignatureVerifier settles its key list in the constructor, and Verify only reads
 * it.
 */
#include "platform/Signature.h"

#include <QFile>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace qvnt {

struct TSha256::TImpl {
    EVP_MD_CTX *Ctx = nullptr;
    ~TImpl() { EVP_MD_CTX_free(Ctx); }
};

TSha256::TSha256() : F(std::make_unique<TImpl>()) {
    F->Ctx = EVP_MD_CTX_new();
    // Without a context, Add does nothing and HexResult returns an empty array.
    if (F->Ctx) EVP_DigestInit_ex(F->Ctx, EVP_sha256(), nullptr);
}

TSha256::~TSha256() = default;

void TSha256::Add(const char *data, qint64 size) {
    if (F->Ctx && size > 0) EVP_DigestUpdate(F->Ctx, data, size_t(size));
}

QByteArray TSha256::HexResult() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!F->Ctx || EVP_DigestFinal_ex(F->Ctx, md, &len) != 1) return {};
    return QByteArray(reinterpret_cast<const char *>(md), int(len)).toHex();
}

QByteArray Sha256OfFile(const QString &fileName, QString *error) {
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly)) {
        if (error) *error = f.errorString();
        return {};
    }
    TSha256 sha;
    // Blocks of 1 << 16 = 65536 bytes keep memory use flat whatever the file's size.
    QByteArray buf(1 << 16, '\0');
    for (;;) {
        const qint64 n = f.read(buf.data(), buf.size());
        if (n < 0) {
            if (error) *error = f.errorString();
            return {};
        }
        // An empty file ends here at once and yields the digest of no bytes, not an empty result.
        if (n == 0) break;
        sha.Add(buf.constData(), n);
    }
    return sha.HexResult();
}

struct TSignatureVerifier::TImpl {
    std::vector<EVP_PKEY *> Keys;
    ~TImpl() {
        for (EVP_PKEY *k : Keys) EVP_PKEY_free(k);
    }
};

TSignatureVerifier::TSignatureVerifier(const std::vector<QByteArray> &publicKeys) : F(std::make_unique<TImpl>()) {
    for (const QByteArray &key : publicKeys) {
        EVP_PKEY *pkey = nullptr;
        // Length alone picks the format: exactly 32 bytes are a raw key, anything else is parsed
        // as PEM.
        if (key.size() == 32) {
            pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                               reinterpret_cast<const unsigned char *>(key.constData()), 32);
        } else {
            BIO *bio = BIO_new_mem_buf(key.constData(), int(key.size()));
            if (bio) {
                pkey = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
                BIO_free(bio);
            }
        }
        // Only Ed25519: a key of another kind must not widen what verifies.
        if (pkey && EVP_PKEY_get_id(pkey) == EVP_PKEY_ED25519)
            F->Keys.push_back(pkey);
        else
            EVP_PKEY_free(pkey);
    }
}

TSignatureVerifier::~TSignatureVerifier() = default;

int TSignatureVerifier::KeyCount() const { return int(F->Keys.size()); }

bool TSignatureVerifier::Verify(const QByteArray &message, const QByteArray &signature) const {
    // An Ed25519 signature is exactly 64 bytes.
    if (signature.size() != 64) return false;
    for (EVP_PKEY *key : F->Keys) {
        EVP_MD_CTX *ctx = EVP_MD_CTX_new();
        if (!ctx) return false;
        // The digest argument stays null because Ed25519 does its own hashing over the whole
        // message.
        const bool ok =
            EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
            EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char *>(signature.constData()), size_t(signature.size()),
                             reinterpret_cast<const unsigned char *>(message.constData()), size_t(message.size())) == 1;
        EVP_MD_CTX_free(ctx);
        if (ok) return true;
    }
    // An empty key list also ends here, so nothing verifies without a key.
    return false;
}

} // namespace qvnt
