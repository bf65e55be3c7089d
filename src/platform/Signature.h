#pragma once
// Detached Ed25519 signatures and SHA-256 digests over OpenSSL, for checking
// what comes from outside (a downloaded release) against publisher keys the
// caller names. Nothing here decides which keys count: the caller passes them.
#include <QByteArray>
#include <QString>
#include <memory>
#include <vector>

namespace qvnt {

// Streams bytes into a SHA-256 digest.
class TSha256 {
public:
    TSha256();
    ~TSha256();
    TSha256(const TSha256 &) = delete;
    TSha256 &operator=(const TSha256 &) = delete;
    void Add(const char *data, qint64 size);
    // Lower-case hex of everything added; the digest cannot be fed further.
    QByteArray HexResult();

private:
    struct TImpl;
    std::unique_ptr<TImpl> F;
};

// SHA-256 of a whole file as lower-case hex; empty with the reason in
// `error` when it cannot be read.
QByteArray Sha256OfFile(const QString &fileName, QString *error = nullptr);

// Checks detached Ed25519 signatures against one or more public keys (PEM
// "PUBLIC KEY" blocks, or the 32 raw key bytes); a signature that any of the
// keys accepts is valid, so a publisher can sign with a new key while
// programs that know only the old one still work.
class TSignatureVerifier {
public:
    explicit TSignatureVerifier(const std::vector<QByteArray> &publicKeys);
    ~TSignatureVerifier();
    TSignatureVerifier(const TSignatureVerifier &) = delete;
    TSignatureVerifier &operator=(const TSignatureVerifier &) = delete;

    // How many of the given keys could be read as Ed25519 keys.
    int KeyCount() const;
    bool Verify(const QByteArray &message, const QByteArray &signature) const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> F;
};

} // namespace qvnt
