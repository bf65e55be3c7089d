/*
 * Wraps and unwraps small secrets with AES-256-GCM under a key file that is created on first use.
 * ProtectBytes gets the key through KeyForProtect, which reads the file and makes it only when it
 * is absent; UnprotectBytes reads it directly and never makes one, since a new key could not open
 * an old blob. Both share gKeyLock around the key file and the same blob layout and bound text, so
 * a change to either side must be matched in the other.
 */
#include "platform/SecretProtect.h"

#include "platform/Folders.h"
#include "platform/QvntError.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qvnt {

namespace {

constexpr int kKeyLen = 32;
constexpr int kNonceLen = 12;
constexpr int kTagLen = 16;
// First byte of every blob. UnprotectBytes refuses any other value, so blobs already stored stop
// opening if this number changes.
constexpr char kVersion = 1;
// Bound into every blob, so a blob of another program's key format fails.
const QByteArray kAad("Quorvant");

// Keeps threads of this process from reading and making the key file at the same time; between
// processes the link step in CreateKey does that job.
std::mutex gKeyLock;

QString SysError() { return QString::fromLocal8Bit(std::strerror(errno)); }

// Absent means only that the file does not exist, and it is the one state that lets KeyForProtect
// make a key. Every other failure is Unreadable, so an existing key is left alone.
enum class TKeyState { Ok, Absent, Unreadable };

TKeyState ReadKey(const QString &file, QByteArray &key, QString &why) {
    // With O_NOFOLLOW a symbolic link in the file's place fails to open with an error other than
    // ENOENT, so it counts as Unreadable and not as Absent.
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT) return TKeyState::Absent;
        why = SysError();
        return TKeyState::Unreadable;
    }
    struct stat st {};
    key.resize(kKeyLen);
    // The checks run on the open descriptor, not on the path, so the file that was checked is the
    // file that is read. A size other than 32 bytes is refused before reading.
    const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_size == kKeyLen &&
                    ::read(fd, key.data(), kKeyLen) == kKeyLen;
    ::close(fd);
    if (!ok) {
        why = QStringLiteral("not a key file of this user");
        key.clear();
        return TKeyState::Unreadable;
    }
    return TKeyState::Ok;
}

// Makes the key file without ever replacing one: the new key is written to
// a private temporary file and linked into place; when another process won
// the race, its key is used.
void CreateKey(const QString &file) {
    if (!MakeFolder(QFileInfo(file).absolutePath(), 0700))
        throw EQvntError(QStringLiteral("The folder for %1 could not be made.").arg(file));
    QByteArray key(kKeyLen, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(key.data()), kKeyLen) != 1)
        throw EQvntError(QStringLiteral("No random bytes for a new secret key."));
    // The process id keeps two processes off the same temporary name, and gKeyLock, held by the
    // caller, does so for threads.
    const QByteArray tmp = QFile::encodeName(file + QStringLiteral(".%1.tmp").arg(::getpid()));
    const int fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) throw EQvntError(QStringLiteral("The secret key %1 could not be made: %2").arg(file, SysError()));
    // The bytes are flushed to disk before the file gets its real name, so a crash should not
    // leave a short or empty key under that name.
    const bool written = ::write(fd, key.constData(), kKeyLen) == kKeyLen && ::fsync(fd) == 0;
    ::close(fd);
    if (!written) {
        ::unlink(tmp.constData());
        throw EQvntError(QStringLiteral("The secret key %1 could not be written.").arg(file));
    }
    // Unlike a rename, link fails with EEXIST when the target is there, so a key made meanwhile by
    // another process survives; that case is not an error.
    const int rc = ::link(tmp.constData(), QFile::encodeName(file).constData());
    // Saved because the unlink below may change errno, and put back before SysError reads it.
    const int err = errno;
    ::unlink(tmp.constData());
    if (rc != 0 && err != EEXIST) {
        errno = err;
        throw EQvntError(QStringLiteral("The secret key %1 could not be made: %2").arg(file, SysError()));
    }
}

QByteArray KeyForProtect() {
    std::lock_guard<std::mutex> g(gKeyLock);
    const QString file = SecretKeyFileName();
    if (file.isEmpty()) throw EQvntError(QStringLiteral("No folder for the secret key: neither XDG_CONFIG_HOME nor HOME is set."));
    QByteArray key;
    QString why;
    TKeyState st = ReadKey(file, key, why);
    if (st == TKeyState::Absent) {
        CreateKey(file);
        // Reads the file again instead of taking the bytes just generated, because another process
        // may have linked its own key first.
        st = ReadKey(file, key, why);
    }
    if (st != TKeyState::Ok) throw EQvntError(QStringLiteral("The secret key %1 cannot be read (%2).").arg(file, why));
    return key;
}

struct TCtxFree {
    void operator()(EVP_CIPHER_CTX *c) const { EVP_CIPHER_CTX_free(c); }
};
using TCtx = std::unique_ptr<EVP_CIPHER_CTX, TCtxFree>;

const unsigned char *U(const QByteArray &b) { return reinterpret_cast<const unsigned char *>(b.constData()); }
// The non-const data() detaches a shared QByteArray, so OpenSSL writes into this array's own
// buffer and not into a copy held elsewhere.
unsigned char *U(QByteArray &b) { return reinterpret_cast<unsigned char *>(b.data()); }

} // namespace

QString SecretKeyFileName() {
    const QString folder = UserConfigFolder();
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/secret.key");
}

QByteArray ProtectBytes(const QByteArray &plain) {
    const QByteArray key = KeyForProtect();
    QByteArray nonce(kNonceLen, '\0');
    if (RAND_bytes(U(nonce), kNonceLen) != 1) throw EQvntError(QStringLiteral("No random bytes for a secret."));
    TCtx ctx(EVP_CIPHER_CTX_new());
    // GCM output is as long as its input; the 16 spare bytes are headroom that the resize to total
    // cuts off again.
    QByteArray out(plain.size() + 16, '\0');
    int len = 0, total = 0;
    QByteArray tag(kTagLen, '\0');
    // The order matters: cipher first, then the nonce length, then key and nonce, then the bound
    // text (null output), then the data, and the tag only after the final call. The comma
    // expressions add up the bytes written without breaking the chain.
    const bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceLen, nullptr) == 1 &&
                    EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, U(key), U(nonce)) == 1 &&
                    EVP_EncryptUpdate(ctx.get(), nullptr, &len, U(kAad), int(kAad.size())) == 1 &&
                    EVP_EncryptUpdate(ctx.get(), U(out), &len, U(plain), int(plain.size())) == 1 && (total = len, true) &&
                    EVP_EncryptFinal_ex(ctx.get(), U(out) + total, &len) == 1 && (total += len, true) &&
                    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagLen, U(tag)) == 1;
    if (!ok) throw EQvntError(QStringLiteral("A secret could not be protected."));
    out.resize(total);
    // Layout is version, nonce, ciphertext, tag. A 5-byte secret gives 1 + 12 + 5 + 16 = 34 bytes.
    return QByteArray(1, kVersion) + nonce + out + tag;
}

std::optional<QByteArray> UnprotectBytes(const QByteArray &blob) {
    // The shortest blob is 29 bytes, which is an empty secret; the check also keeps the length
    // computed for the body from going negative.
    if (blob.size() < 1 + kNonceLen + kTagLen || blob[0] != kVersion) return std::nullopt;
    QByteArray key;
    {
        std::lock_guard<std::mutex> g(gKeyLock);
        QString why;
        if (ReadKey(SecretKeyFileName(), key, why) != TKeyState::Ok) return std::nullopt;
    }
    const QByteArray nonce = blob.mid(1, kNonceLen);
    // For a 34-byte blob this takes 34 - 1 - 12 - 16 = 5 bytes from offset 13.
    const QByteArray body = blob.mid(1 + kNonceLen, blob.size() - 1 - kNonceLen - kTagLen);
    QByteArray tag = blob.right(kTagLen);
    TCtx ctx(EVP_CIPHER_CTX_new());
    QByteArray out(body.size() + 16, '\0');
    int len = 0, total = 0;
    // The tag has to be set before the final call, which is where it is compared. Text is already
    // in out by then but not yet authenticated, so it must not be used unless the whole chain
    // succeeded.
    const bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceLen, nullptr) == 1 &&
                    EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, U(key), U(nonce)) == 1 &&
                    EVP_DecryptUpdate(ctx.get(), nullptr, &len, U(kAad), int(kAad.size())) == 1 &&
                    EVP_DecryptUpdate(ctx.get(), U(out), &len, U(body), int(body.size())) == 1 && (total = len, true) &&
                    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagLen, U(tag)) == 1 &&
                    EVP_DecryptFinal_ex(ctx.get(), U(out) + total, &len) == 1 && (total += len, true);
    if (!ok) return std::nullopt;
    out.resize(total);
    return out;
}

} // namespace qvnt
