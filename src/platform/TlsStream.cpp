/*
 * Carries a line protocol over a TCP socket, in the clear or under TLS, with deadlines and
 * cancellation on its socket waits. Connect opens the descriptor, StartTls may then put an SSL
 * object over it, and ReadLine and Write choose their path by whether that object exists. The
 * socket is non-blocking: I/O is tried first, and when it would block, WaitFor polls the socket
 * together with an eventfd that Cancel writes to. Failures go through Fail, which records the
 * error and closes the connection. The cancelled flag outlives that close and stays set until
 * ResetCancel.
 */
#include "platform/TlsStream.h"

#include <QHostAddress>
#include <QtEndian>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qvnt {

namespace {

// Guards gExtraCaFile, which is shared by all streams: SetTlsExtraCaFile writes it and StartTls
// reads it, possibly on different threads.
std::mutex gCaLock;
QString gExtraCaFile;

// Deadlines are points on this monotonic clock, so setting the system's wall clock neither
// shortens nor stretches a wait.
qint64 NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Empties the calling thread's OpenSSL error queue into one text, oldest entry first. The result
// is empty when nothing was queued, and callers then supply a text of their own.
QString OpenSslErrors() {
    QStringList parts;
    unsigned long e;
    while ((e = ERR_get_error()) != 0) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        parts << QString::fromLatin1(buf);
    }
    return parts.join(QStringLiteral("; "));
}

// OpenSSL's own socket BIO writes with write(), which raises SIGPIPE when the
// server has gone; a library must not kill its program for that. This BIO is
// the same thing over send(MSG_NOSIGNAL).
int BioWrite(BIO *b, const char *data, int len) {
    // The descriptor travels in the BIO's data pointer itself, as stored by StartTls; nothing is
    // allocated for it and nothing needs freeing.
    const int fd = int(reinterpret_cast<intptr_t>(BIO_get_data(b)));
    BIO_clear_retry_flags(b);
    const ssize_t n = ::send(fd, data, size_t(len), MSG_NOSIGNAL);
    // The retry flag is what makes SSL_get_error answer WANT_WRITE. Without it a full send buffer
    // would look like a broken connection.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_write(b);
    return int(n);
}

int BioRead(BIO *b, char *data, int len) {
    const int fd = int(reinterpret_cast<intptr_t>(BIO_get_data(b)));
    BIO_clear_retry_flags(b);
    const ssize_t n = ::recv(fd, data, size_t(len), 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_read(b);
    return int(n);
}

long BioCtrl(BIO *, int cmd, long, void *) {
    // OpenSSL flushes its BIO during the handshake and takes a zero as failure. Nothing is
    // buffered here, so reporting success is enough; other commands get 0 for "not supported".
    return cmd == BIO_CTRL_FLUSH ? 1 : 0;
}

int BioCreate(BIO *b) {
    // A BIO that is not marked as initialised refuses reads and writes.
    BIO_set_init(b, 1);
    return 1;
}

BIO_METHOD *SocketMethod() {
    // Built once, on first use, by a thread-safe static initialiser, then shared by all streams
    // and kept for the life of the process.
    static BIO_METHOD *method = [] {
        BIO_METHOD *m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "qvnt socket");
        BIO_meth_set_write(m, BioWrite);
        BIO_meth_set_read(m, BioRead);
        BIO_meth_set_ctrl(m, BioCtrl);
        BIO_meth_set_create(m, BioCreate);
        return m;
    }();
    return method;
}

QString Asn1String(const ASN1_STRING *s) {
    unsigned char *utf8 = nullptr;
    const int n = ASN1_STRING_to_UTF8(&utf8, s);
    if (n < 0) return {};
    QString out = QString::fromUtf8(reinterpret_cast<const char *>(utf8), n);
    // ASN1_STRING_to_UTF8 allocates the buffer, so it must go back through OpenSSL's own free; the
    // QString already holds a copy.
    OPENSSL_free(utf8);
    return out;
}

QString CommonName(const X509_NAME *name) {
    if (!name) return {};
    const int i = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
    if (i < 0) return {};
    return Asn1String(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i)));
}

// Collects the DNS and IP entries in certificate order and skips other kinds, such as e-mail
// addresses. A certificate without the extension gives an empty list.
QStringList AltNames(X509 *cert) {
    QStringList out;
    auto *names = static_cast<GENERAL_NAMES *>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    if (!names) return out;
    for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME *g = sk_GENERAL_NAME_value(names, i);
        if (g->type == GEN_DNS) {
            out << Asn1String(g->d.dNSName);
        } else if (g->type == GEN_IPADD) {
            const ASN1_OCTET_STRING *ip = g->d.iPAddress;
            if (ip->length == 4)
                out << QHostAddress(qFromBigEndian<quint32>(ip->data)).toString();
            else if (ip->length == 16)
                out << QHostAddress(reinterpret_cast<const quint8 *>(ip->data)).toString();
        }
    }
    GENERAL_NAMES_free(names);
    return out;
}

QDateTime Asn1Time(const ASN1_TIME *t) {
    tm parts{};
    if (!t || ASN1_TIME_to_tm(t, &parts) != 1) return {};
    // The tm fields count years from 1900 and months from 0, so tm_year 125 with tm_mon 0 is
    // January 2025.
    return QDateTime(QDate(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday),
                     QTime(parts.tm_hour, parts.tm_min, parts.tm_sec), Qt::UTC);
}

QString AddressLiteral(const sockaddr_storage &ss) {
    char buf[INET6_ADDRSTRLEN] = {};
    if (ss.ss_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in &>(ss).sin_addr, buf, sizeof buf);
        return QStringLiteral("[%1]").arg(QString::fromLatin1(buf));
    }
    if (ss.ss_family == AF_INET6) {
        const auto &a6 = reinterpret_cast<const sockaddr_in6 &>(ss);
        if (IN6_IS_ADDR_V4MAPPED(&a6.sin6_addr)) {
            inet_ntop(AF_INET, &a6.sin6_addr.s6_addr[12], buf, sizeof buf);
            return QStringLiteral("[%1]").arg(QString::fromLatin1(buf));
        }
        inet_ntop(AF_INET6, &a6.sin6_addr, buf, sizeof buf);
        return QStringLiteral("[IPv6:%1]").arg(QString::fromLatin1(buf));
    }
    return {};
}

bool IsLoopback(const sockaddr_storage &ss) {
    if (ss.ss_family == AF_INET)
        return (ntohl(reinterpret_cast<const sockaddr_in &>(ss).sin_addr.s_addr) >> 24) == 127;
    if (ss.ss_family == AF_INET6) {
        const auto &a6 = reinterpret_cast<const sockaddr_in6 &>(ss).sin6_addr;
        if (IN6_IS_ADDR_LOOPBACK(&a6)) return true;
        return IN6_IS_ADDR_V4MAPPED(&a6) && a6.s6_addr[12] == 127;
    }
    return false;
}

} // namespace

void SetTlsExtraCaFile(const QString &path) {
    std::lock_guard<std::mutex> guard(gCaLock);
    gExtraCaFile = path;
}

TlsStream::TlsStream() {
    // Non-blocking matters here: ResetCancel reads until nothing is left, and a blocking
    // descriptor would hang it there.
    FWakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

TlsStream::~TlsStream() {
    Close();
    if (FWakeFd >= 0) ::close(FWakeFd);
}

void TlsStream::Cancel() {
    // The flag is set before the wake-up is written. A waiter therefore either sees the flag
    // before it polls or finds the eventfd readable in poll, with no gap between the two.
    FCancelled.store(true);
    if (FWakeFd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(FWakeFd, &one, sizeof one);
    }
}

void TlsStream::ResetCancel() {
    uint64_t v;
    // One read takes the whole eventfd count, however many Cancel calls added to it; the next read
    // fails with EAGAIN and ends the loop.
    while (FWakeFd >= 0 && ::read(FWakeFd, &v, sizeof v) > 0) {}
    FCancelled.store(false);
}

// Leaves the certificate, verdict and error fields alone, so they can still be read after a
// failure. The eventfd stays open as well, since the stream can connect again.
void TlsStream::Close() {
    if (FSsl) {
        // Frees the BIO along with the SSL object. The BIO does not own the descriptor, which is
        // why it is closed separately below.
        SSL_free(FSsl);
        FSsl = nullptr;
    }
    if (FFd >= 0) {
        ::close(FFd);
        FFd = -1;
    }
    FBuf.clear();
    FBufPos = 0;
}

void TlsStream::ResetState() {
    // Clears what Close keeps, so a new connection starts with no certificate or error of the
    // previous one. The cancelled flag is left as it is.
    Close();
    FCert = TPeerCertificate();
    FVerdict = TCertVerdict::cvNone;
    FError = TStreamError::seNone;
    FErrorCode = 0;
    FErrorText.clear();
    FPeerLoopback = false;
    FLocalLiteral.clear();
}

// Returns false in every case, so callers can record the failure and leave in one statement. The
// code arrives by value, so an errno passed in is not disturbed by the close below.
bool TlsStream::Fail(TStreamError error, int code, const QString &text) {
    FError = error;
    FErrorCode = code;
    FErrorText = text;
    // A failed stream is of no further use: half a TLS record or half a
    // reply left behind would be misread by the next call.
    Close();
    return false;
}

bool TlsStream::FailWait(TWait w, const char *what) {
    if (w == TWait::wCancelled) return Fail(TStreamError::seCancelled, 0, QStringLiteral("cancelled"));
    if (w == TWait::wTimedOut)
        return Fail(TStreamError::seTimedOut, ETIMEDOUT, QStringLiteral("timed out while %1").arg(QLatin1String(what)));
    // Reached for wFailed, where errno is still the one poll set.
    return Fail(TStreamError::seSystem, errno, QString::fromLocal8Bit(strerror(errno)));
}

// Waits until the socket is ready, the stream is cancelled or the deadline passes. The remaining
// time is worked out anew on each round, so interrupted polls do not extend the wait.
TlsStream::TWait TlsStream::WaitFor(short events, qint64 deadline) {
    for (;;) {
        if (FCancelled.load()) return TWait::wCancelled;
        const qint64 left = deadline - NowMs();
        if (left <= 0) return TWait::wTimedOut;
        pollfd fds[2] = {{FFd, events, 0}, {FWakeFd, POLLIN, 0}};
        // The cap keeps the cast to int in range. When a longer wait hits it, poll returns 0 and
        // the loop goes round again with the time still left.
        const int n = ::poll(fds, 2, int(std::min<qint64>(left, 1 << 30)));
        if (n < 0) {
            if (errno == EINTR) continue;
            return TWait::wFailed;
        }
        // Cancellation wins when both descriptors are ready. The count is not read here, so later
        // waits are cancelled too.
        if (fds[1].revents) return TWait::wCancelled;
        // Errors and hang-ups count as ready: the next read or write reports them.
        if (fds[0].revents) return TWait::wReady;
    }
}

bool TlsStream::Connect(const QString &host, quint16 port, int timeoutMs) {
    ResetState();
    // ResetState does not clear the flag, so a stream cancelled earlier refuses to connect until
    // ResetCancel is called.
    if (FCancelled.load()) return Fail(TStreamError::seCancelled, 0, QStringLiteral("cancelled"));
    const qint64 deadline = NowMs() + timeoutMs;

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The service is always the port in digits, so no service name lookup is wanted.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo *list = nullptr;
    const QByteArray name = host.trimmed().toUtf8();
    const QByteArray service = QByteArray::number(port);
    const int rc = getaddrinfo(name.constData(), service.constData(), &hints, &list);
    if (rc != 0) {
        // For EAI_SYSTEM the real reason is in errno; gai_strerror would only say "system error".
        if (rc == EAI_SYSTEM)
            return Fail(TStreamError::seSystem, errno, QString::fromLocal8Bit(strerror(errno)));
        return Fail(TStreamError::seHostNotFound, rc,
                    QStringLiteral("%1: %2").arg(host, QString::fromLocal8Bit(gai_strerror(rc))));
    }

    // Keep the most telling failure: a refusal or a time-out says more than
    // "unreachable" on an address family the machine does not route.
    TStreamError lastError = TStreamError::seSystem;
    int lastCode = 0;
    QString lastText = QStringLiteral("no address");
    for (addrinfo *ai = list; ai; ai = ai->ai_next) {
        // Non-blocking from the start, so that connect returns at once and WaitFor can apply the
        // deadline and cancellation.
        const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) {
            lastCode = errno;
            lastText = QString::fromLocal8Bit(strerror(errno));
            continue;
        }
        // WaitFor polls FFd, so the candidate socket has to be stored before the wait. It also
        // lets Fail close it.
        FFd = fd;
        int err = 0;
        if (::connect(fd, ai->ai_addr, ai->ai_addrlen) < 0) {
            err = errno;
            if (err == EINPROGRESS) {
                const TWait w = WaitFor(POLLOUT, deadline);
                // The deadline is shared by all addresses, so once it has passed there is no time
                // for the next one and the whole attempt ends.
                if (w == TWait::wCancelled || w == TWait::wTimedOut) {
                    freeaddrinfo(list);
                    return FailWait(w, "connecting");
                }
                socklen_t len = sizeof err;
                // Writable only means the attempt is over, not that it worked; SO_ERROR holds the
                // outcome, with 0 for a connection.
                if (w == TWait::wFailed || getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0) err = errno;
            }
        }
        if (err == 0) {
            freeaddrinfo(list);
            const int one = 1;
            // Sends small writes at once instead of holding them back to merge with later data,
            // which suits short commands that wait for a reply.
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            sockaddr_storage ss{};
            socklen_t len = sizeof ss;
            if (getpeername(fd, reinterpret_cast<sockaddr *>(&ss), &len) == 0) FPeerLoopback = IsLoopback(ss);
            len = sizeof ss;
            if (getsockname(fd, reinterpret_cast<sockaddr *>(&ss), &len) == 0) FLocalLiteral = AddressLiteral(ss);
            return true;
        }
        ::close(fd);
        FFd = -1;
        if (err == ECONNREFUSED) {
            lastError = TStreamError::seRefused;
        } else if (err == ETIMEDOUT) {
            // With a refusal from the first address and ENETUNREACH from the second, this branch
            // keeps the refusal. In the reverse order the refusal overwrites the unreachable
            // error.
            lastError = TStreamError::seTimedOut;
        } else if (lastError == TStreamError::seRefused || lastError == TStreamError::seTimedOut) {
            continue;
        } else {
            lastError = TStreamError::seSystem;
        }
        lastCode = err;
        lastText = QStringLiteral("%1 port %2: %3").arg(host).arg(port).arg(QString::fromLocal8Bit(strerror(err)));
    }
    freeaddrinfo(list);
    return Fail(lastError, lastCode, lastText);
}

bool TlsStream::StartTls(const TTlsOptions &options, int timeoutMs) {
    if (FFd < 0) return Fail(TStreamError::seNotOpen, 0, QStringLiteral("not connected"));
    if (FSsl) return Fail(TStreamError::seTls, 0, QStringLiteral("TLS is already on"));
    // Plain bytes still unread here came before encryption, and later reads could not tell them
    // from protected ones.
    if (FBufPos < FBuf.size())
        return Fail(TStreamError::seTls, 0, QStringLiteral("the server sent data ahead of the TLS handshake"));
    const qint64 deadline = NowMs() + timeoutMs;

    SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) return Fail(TStreamError::seTls, 0, OpenSslErrors());
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    // No session resumption: every connection shows its certificate afresh,
    // so the rule below always runs on what the server sends now.
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
    SSL_CTX_set_mode(ctx, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_default_verify_paths(ctx);
    {
        std::lock_guard<std::mutex> guard(gCaLock);
        // Loaded on top of the system's default paths, into this handshake's context only, so a
        // changed path takes effect at the next StartTls.
        if (!gExtraCaFile.isEmpty()) SSL_CTX_load_verify_locations(ctx, gExtraCaFile.toLocal8Bit().constData(), nullptr);
    }
    ERR_clear_error();
    // The handshake runs to its end whatever the chain looks like; the
    // decision comes right after it, with everything known (the pin may
    // accept what the store does not).
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    FSsl = SSL_new(ctx);
    // SSL_new took its own reference to the context, so it lives on as long as FSsl does.
    SSL_CTX_free(ctx);
    if (!FSsl) return Fail(TStreamError::seTls, 0, OpenSslErrors());

    BIO *bio = BIO_new(SocketMethod());
    BIO_set_data(bio, reinterpret_cast<void *>(intptr_t(FFd)));
    // FSsl now owns the BIO. One BIO serves both directions and counts as a single reference.
    SSL_set_bio(FSsl, bio, bio);
    const QString host = options.Host.trimmed();
    const bool isIp = !QHostAddress(host).isNull();
    // SNI carries host names only, so nothing is sent for an IP literal.
    if (!isIp && !host.isEmpty()) SSL_set_tlsext_host_name(FSsl, host.toUtf8().constData());

    for (;;) {
        // SSL_get_error also looks at the thread's error queue, so a stale entry would turn a
        // plain WANT_READ into a fatal error. The read and write paths clear it for the same
        // reason.
        ERR_clear_error();
        const int r = SSL_connect(FSsl);
        if (r == 1) break;
        const int e = SSL_get_error(FSsl, r);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
            // The wait follows what the library asks for, since a handshake alternates between
            // sending and receiving.
            const TWait w = WaitFor(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline);
            if (w != TWait::wReady) return FailWait(w, "in the TLS handshake");
            continue;
        }
        QString why = OpenSslErrors();
        if (why.isEmpty()) why = e == SSL_ERROR_SYSCALL && errno ? QString::fromLocal8Bit(strerror(errno))
                                                                 : QStringLiteral("the server closed the connection");
        return Fail(TStreamError::seTls, e, QStringLiteral("TLS handshake failed: %1").arg(why));
    }
    return EvaluateCertificate(options);
}

// Fills FCert completely before judging, so that a refused certificate can still be shown to the
// user. The verdict is then checked in order: pin, chain, host.
bool TlsStream::EvaluateCertificate(const TTlsOptions &options) {
    // This call returns a reference of our own, released by X509_free once the host check is done.
    X509 *cert = SSL_get1_peer_certificate(FSsl);
    if (!cert) return Fail(TStreamError::seTls, 0, QStringLiteral("the server sent no certificate"));

    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int mdLen = 0;
    X509_digest(cert, EVP_sha256(), md, &mdLen);
    FCert.Present = true;
    FCert.Sha256 = QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(md), int(mdLen)).toHex().toUpper());
    FCert.Names = AltNames(cert);
    FCert.SubjectCN = CommonName(X509_get_subject_name(cert));
    if (FCert.SubjectCN.isEmpty() && !FCert.Names.isEmpty()) FCert.SubjectCN = FCert.Names.first();
    FCert.IssuerCN = CommonName(X509_get_issuer_name(cert));
    FCert.NotAfter = Asn1Time(X509_get0_notAfter(cert));
    // Verification ran during the handshake even under SSL_VERIFY_NONE; that mode only kept its
    // result from ending the handshake.
    const long vr = SSL_get_verify_result(FSsl);
    FCert.ChainTrusted = vr == X509_V_OK;
    FCert.ChainError = QString::fromLatin1(X509_verify_cert_error_string(vr));

    const QString host = options.Host.trimmed();
    const QByteArray h = host.toUtf8();
    if (!QHostAddress(host).isNull())
        FCert.HostMatches = X509_check_ip_asc(cert, h.constData(), 0) == 1;
    else
        FCert.HostMatches = !h.isEmpty() && X509_check_host(cert, h.constData(), size_t(h.size()), 0, nullptr) == 1;
    X509_free(cert);

    const QString pin = options.PinnedSha256.trimmed();
    // The pin is tested first, so a match accepts the certificate even when the chain fails, the
    // date has passed or the host differs. It must be bare hex digits, because separators such as
    // colons are not stripped.
    if (!pin.isEmpty() && pin.compare(FCert.Sha256, Qt::CaseInsensitive) == 0)
        FVerdict = TCertVerdict::cvPinned;
    else if (!FCert.ChainTrusted)
        FVerdict = TCertVerdict::cvUntrusted;
    else if (!FCert.HostMatches)
        FVerdict = TCertVerdict::cvWrongHost;
    else
        FVerdict = TCertVerdict::cvTrusted;

    if (FVerdict == TCertVerdict::cvUntrusted || FVerdict == TCertVerdict::cvWrongHost)
        return Fail(TStreamError::seCertificate, int(vr),
                    FVerdict == TCertVerdict::cvUntrusted ? FCert.ChainError
                                                          : QStringLiteral("certificate is not valid for %1").arg(host));
    return true;
}

// Must directly follow the SSL call that gave the result, because SSL_get_error depends on the
// state that call left behind.
bool TlsStream::SslMayRetry(int result, qint64 deadline, const char *what) {
    const int e = SSL_get_error(FSsl, result);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
        // A read may need the socket writable and a write may need it readable, so the events come
        // from the library and not from the caller.
        const TWait w = WaitFor(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline);
        return w == TWait::wReady || FailWait(w, what);
    }
    // ZERO_RETURN is the peer's orderly close_notify; a reset or broken pipe is reported to
    // callers the same way.
    if (e == SSL_ERROR_ZERO_RETURN || (e == SSL_ERROR_SYSCALL && (errno == 0 || errno == ECONNRESET || errno == EPIPE)))
        return Fail(TStreamError::seClosed, ECONNRESET, QStringLiteral("the server closed the connection"));
    const QString why = OpenSslErrors();
    return Fail(TStreamError::seTls, e, why.isEmpty() ? QString::fromLocal8Bit(strerror(errno)) : why);
}

bool TlsStream::SocketMayRetry(short events, qint64 deadline, const char *what) {
    // An interrupted call is simply repeated; no wait is needed, as the socket may well be ready.
    if (errno == EINTR) return true;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
        const TWait w = WaitFor(events, deadline);
        return w == TWait::wReady || FailWait(w, what);
    }
    if (errno == ECONNRESET || errno == EPIPE)
        return Fail(TStreamError::seClosed, errno, QStringLiteral("the server closed the connection"));
    return Fail(TStreamError::seSystem, errno, QString::fromLocal8Bit(strerror(errno)));
}

// Appends at least one byte to FBuf or fails. It reads before it waits because the SSL object may
// hold decrypted bytes that polling the socket would not reveal.
bool TlsStream::FillBuffer(qint64 deadline) {
    if (FBufPos > 0 && FBufPos == FBuf.size()) {
        FBuf.clear();
        FBufPos = 0;
    } else if (FBufPos > 65536) {
        FBuf.remove(0, FBufPos);
        FBufPos = 0;
    }
    char chunk[16384];
    for (;;) {
        if (FCancelled.load()) return Fail(TStreamError::seCancelled, 0, QStringLiteral("cancelled"));
        if (FSsl) {
            ERR_clear_error();
            size_t got = 0;
            const int r = SSL_read_ex(FSsl, chunk, sizeof chunk, &got);
            if (r == 1) {
                FBuf.append(chunk, qsizetype(got));
                return true;
            }
            if (!SslMayRetry(r, deadline, "waiting for the server")) return false;
            continue;
        }
        const ssize_t n = ::recv(FFd, chunk, sizeof chunk, 0);
        if (n > 0) {
            FBuf.append(chunk, qsizetype(n));
            return true;
        }
        if (n == 0) return Fail(TStreamError::seClosed, ECONNRESET, QStringLiteral("the server closed the connection"));
        if (!SocketMayRetry(POLLIN, deadline, "waiting for the server")) return false;
    }
}

bool TlsStream::ReadLine(QByteArray &line, int timeoutMs) {
    line.clear();
    if (FFd < 0) return Fail(TStreamError::seNotOpen, 0, QStringLiteral("not connected"));
    const qint64 deadline = NowMs() + timeoutMs;
    qsizetype searchFrom = FBufPos;
    for (;;) {
        const qsizetype nl = FBuf.indexOf('\n', searchFrom);
        if (nl >= 0) {
            // For "OK\r\n" at position 0, nl is 3 and the CR moves end back to 2: the line is "OK"
            // and FBufPos becomes 4. Comparing with FBufPos keeps an empty line from looking at a
            // byte already consumed.
            qsizetype end = nl;
            if (end > FBufPos && FBuf.at(end - 1) == '\r') --end;
            if (end - FBufPos > FMaxLine)
                return Fail(TStreamError::seLineTooLong, 0, QStringLiteral("a line longer than %1 bytes").arg(FMaxLine));
            line = FBuf.mid(FBufPos, end - FBufPos);
            FBufPos = nl + 1;
            return true;
        }
        // Stops a peer that never sends a line end from growing the buffer without limit.
        if (FBuf.size() - FBufPos > FMaxLine)
            return Fail(TStreamError::seLineTooLong, 0, QStringLiteral("a line longer than %1 bytes").arg(FMaxLine));
        const qsizetype keep = FBuf.size() - FBufPos;
        if (!FillBuffer(deadline)) return false;
        // FillBuffer may have moved the unread part to the front.
        searchFrom = FBufPos + keep;
    }
}

// Empty data succeeds without touching the socket. On failure part of the data may already have
// gone out, and the connection is closed.
bool TlsStream::Write(const QByteArray &data, int timeoutMs) {
    if (FFd < 0) return Fail(TStreamError::seNotOpen, 0, QStringLiteral("not connected"));
    const qint64 deadline = NowMs() + timeoutMs;
    qsizetype done = 0;
    while (done < data.size()) {
        if (FCancelled.load()) return Fail(TStreamError::seCancelled, 0, QStringLiteral("cancelled"));
        if (FSsl) {
            ERR_clear_error();
            size_t put = 0;
            // After a WANT_READ or WANT_WRITE the same write must be repeated; done has not moved,
            // so the arguments are the same.
            const int r = SSL_write_ex(FSsl, data.constData() + done, size_t(data.size() - done), &put);
            if (r == 1) {
                done += qsizetype(put);
                continue;
            }
            if (!SslMayRetry(r, deadline, "sending")) return false;
            continue;
        }
        const ssize_t n = ::send(FFd, data.constData() + done, size_t(data.size() - done), MSG_NOSIGNAL);
        if (n >= 0) {
            // The kernel may take only part: if 4 of 10 bytes go out, the next round sends the
            // other 6 from offset 4.
            done += n;
            continue;
        }
        if (!SocketMayRetry(POLLOUT, deadline, "sending")) return false;
    }
    return true;
}

// Only reports; it neither closes the stream nor records an error, so after a false the caller
// still has to call Close.
bool TlsStream::StillOpen() {
    if (FFd < 0) return false;
    if (FBufPos < FBuf.size()) return false;
    pollfd p{FFd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return true;
    if (FSsl) {
        // Readable may be no more than a TLS 1.3 session ticket or a key
        // update: let the library read the records and see whether any of
        // them carried data or the end of the stream.
        char c;
        size_t got = 0;
        ERR_clear_error();
        const int r = SSL_read_ex(FSsl, &c, 1, &got);
        if (r == 1) {
            // The byte is already out of the SSL object, so it goes into FBuf, where ReadLine will
            // find it in its proper place.
            FBuf.append(c);
            return false;
        }
        const int e = SSL_get_error(FSsl, r);
        // Wanting more means the pending records held no application data, so the connection is
        // still idle and open.
        return e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE;
    }
    char c;
    // Peeking leaves the byte in the socket for a later read. Data and end of stream both give
    // false below.
    const ssize_t n = ::recv(FFd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    return false;
}

} // namespace qvnt
