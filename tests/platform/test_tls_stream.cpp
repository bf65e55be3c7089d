// TlsStream against a raw loopback peer (for byte-exact cases) and against
// aiosmtpd with test certificates (for the TLS layer and the certificate rule).
#include "platform/TlsStream.h"

#include "support/Certs.h"
#include "support/DnsServer.h"
#include "support/servers/smtp_server.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <arpa/inet.h>
#include <atomic>
#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace qvnt;
using namespace qvnt::test;

namespace {

// One connection on a loopback port, driven by a script on its own thread.
class TRawPeer {
public:
    // The port is left at zero, so the kernel picks a free one and getsockname reads it back. The
    // socket is listening before the constructor returns, so a client may connect at once, even if
    // the thread has not reached accept yet.
    explicit TRawPeer(std::function<void(int fd)> script) {
        FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(FListen, reinterpret_cast<sockaddr *>(&a), sizeof a);
        ::listen(FListen, 4);
        socklen_t len = sizeof a;
        getsockname(FListen, reinterpret_cast<sockaddr *>(&a), &len);
        FPort = ntohs(a.sin_port);
        FThread = std::thread([this, script] {
            const int fd = ::accept(FListen, nullptr, nullptr);
            if (fd < 0) return;
            // Stored before the script runs, so the destructor can reach a script that is blocked
            // in recv.
            FConn = fd;
            script(fd);
            ::close(fd);
        });
    }
    // Shutting down the listener wakes an accept that never got a client; it returns a negative
    // value and the thread ends. The join comes before the close, so the thread never uses a
    // listener descriptor that is already closed.
    ~TRawPeer() {
        ::shutdown(FListen, SHUT_RDWR);
        // Ends a script that still waits for the client to hang up.
        const int conn = FConn.load();
        if (conn >= 0) ::shutdown(conn, SHUT_RDWR);
        FThread.join();
        ::close(FListen);
    }
    quint16 Port() const { return FPort; }

private:
    int FListen = -1;
    std::atomic<int> FConn{-1};
    quint16 FPort = 0;
    std::thread FThread;
};

// With MSG_NOSIGNAL a client that has already hung up gives an error return here, not a SIGPIPE
// that ends the test program.
void Send(int fd, const char *text) { ::send(fd, text, strlen(text), MSG_NOSIGNAL); }

// Blocks until the client closes its end.
void WaitForClose(int fd) {
    char buf[256];
    while (::recv(fd, buf, sizeof buf, 0) > 0) {}
}

// Reads an SMTP reply (all its lines), returns the last line.
QByteArray ReadReply(TlsStream &s) {
    QByteArray line;
    // "250-SIZE" has a dash at index 3, so the loop goes on; "250 OK" has a space there and is
    // returned. The size test comes first because at(3) needs four characters.
    while (s.ReadLine(line, 5000))
        if (line.size() < 4 || line.at(3) != '-') return line;
    // A timeout or a closed stream gives an empty reply, which fails the callers' startsWith
    // checks.
    return {};
}

} // namespace

TEST(TlsStream, ReadsLinesWhateverTheChunksAndLineEnds) {
    TRawPeer peer([](int fd) {
        // "three" is cut in two by the pause, and both CRLF and a bare LF end a line.
        Send(fd, "one\r\ntwo\nthr");
        usleep(50000);
        Send(fd, "ee\r\n\r\nlast-without-end");
    });
    TlsStream s;
    ASSERT_TRUE(s.Connect("127.0.0.1", peer.Port(), 5000)) << s.ErrorText().toStdString();
    EXPECT_TRUE(s.PeerIsLoopback());
    EXPECT_EQ(s.LocalAddressLiteral(), "[127.0.0.1]");
    QByteArray line;
    // The last entry is the blank line between two CRLFs: ReadLine must succeed with an empty
    // result there, which is not the same as failing.
    for (const char *want : {"one", "two", "three", ""}) {
        ASSERT_TRUE(s.ReadLine(line, 5000)) << want;
        EXPECT_EQ(line, QByteArray(want));
    }
    // A last line without its end is not a line: the end of the stream is reported.
    EXPECT_FALSE(s.ReadLine(line, 5000));
    EXPECT_EQ(s.Error(), TStreamError::seClosed);
    EXPECT_FALSE(s.IsOpen());
}

TEST(TlsStream, RefusesAnOverlongLine) {
    TRawPeer peer([](int fd) {
        // 3000 bytes without any line end, against a limit of 1000. The peer then keeps the
        // connection open, so the read cannot fail because of a close.
        const QByteArray big(3000, 'x');
        ::send(fd, big.constData(), size_t(big.size()), MSG_NOSIGNAL);
        WaitForClose(fd);
    });
    TlsStream s;
    s.SetMaxLineLength(1000);
    ASSERT_TRUE(s.Connect("127.0.0.1", peer.Port(), 5000));
    QByteArray line;
    EXPECT_FALSE(s.ReadLine(line, 5000));
    EXPECT_EQ(s.Error(), TStreamError::seLineTooLong);
}

TEST(TlsStream, ReadTimesOutOnASilentPeer) {
    TRawPeer peer([](int fd) { WaitForClose(fd); });
    TlsStream s;
    ASSERT_TRUE(s.Connect("127.0.0.1", peer.Port(), 5000));
    QElapsedTimer t;
    t.start();
    QByteArray line;
    EXPECT_FALSE(s.ReadLine(line, 200));
    EXPECT_EQ(s.Error(), TStreamError::seTimedOut);
    // The lower bound shows that the read really waited; 10 ms are left for rounding between
    // clocks.
    EXPECT_GE(t.elapsed(), 190);
}

TEST(TlsStream, CancelFromAnotherThreadEndsAWaitAndStaysUntilReset) {
    TRawPeer peer([](int fd) { WaitForClose(fd); });
    TlsStream s;
    ASSERT_TRUE(s.Connect("127.0.0.1", peer.Port(), 5000));
    // The pause lets the main thread get into ReadLine first, so the cancel has a wait to
    // interrupt.
    std::thread canceller([&s] {
        usleep(100000);
        s.Cancel();
    });
    QByteArray line;
    // Without the cancel this would wait the whole minute.
    EXPECT_FALSE(s.ReadLine(line, 60000));
    // EXPECT and not ASSERT, because returning before the join would destroy a joinable thread,
    // and that calls std::terminate.
    EXPECT_EQ(s.Error(), TStreamError::seCancelled);
    canceller.join();

    TRawPeer second([](int fd) { Send(fd, "hello\r\n"); WaitForClose(fd); });
    // A cancel outlasts the call it ended: even a listening peer is refused until ResetCancel. The
    // peer accepts one connection only, so the "hello" below also shows that this refused attempt
    // did not use it up.
    EXPECT_FALSE(s.Connect("127.0.0.1", second.Port(), 5000));
    EXPECT_EQ(s.Error(), TStreamError::seCancelled);
    s.ResetCancel();
    ASSERT_TRUE(s.Connect("127.0.0.1", second.Port(), 5000));
    ASSERT_TRUE(s.ReadLine(line, 5000));
    EXPECT_EQ(line, "hello");
}

TEST(TlsStream, ConnectFailuresAreTold) {
    const quint16 closedPort = FreeLocalPort(); // nothing listens there

    // The .invalid top-level domain is reserved, so no real host can have that name.
    struct Case {
        const char *host;
        quint16 port;
        TStreamError want;
    } cases[] = {
        {"127.0.0.1", closedPort, TStreamError::seRefused},
        {"no-such-host.invalid", 25, TStreamError::seHostNotFound},
    };
    for (const Case &c : cases) {
        // A new stream for each case, so an error left by the case before cannot pass for this
        // one's.
        TlsStream s;
        EXPECT_FALSE(s.Connect(c.host, c.port, 5000)) << c.host;
        EXPECT_EQ(s.Error(), c.want) << c.host << ": " << s.ErrorText().toStdString();
        EXPECT_FALSE(s.IsOpen());
    }
}

TEST(TlsStream, RefusesBytesSentAheadOfTheHandshake) {
    // A man in the middle can slip a plain-text reply behind "220 go ahead";
    // read after the handshake it would pass for the server's own word.
    TRawPeer peer([](int fd) {
        // Both lines go out in one send. The test reads the first and leaves the second unread
        // when it calls StartTls.
        Send(fd, "220 go ahead\r\n250 injected\r\n");
        WaitForClose(fd);
    });
    TlsStream s;
    ASSERT_TRUE(s.Connect("127.0.0.1", peer.Port(), 5000));
    QByteArray line;
    ASSERT_TRUE(s.ReadLine(line, 5000));
    EXPECT_FALSE(s.StartTls({"127.0.0.1", {}}, 5000));
    // The peer never answers a handshake, yet the error must be seTls and not seTimedOut.
    EXPECT_EQ(s.Error(), TStreamError::seTls);
    EXPECT_FALSE(s.IsOpen());
}

TEST(TlsStream, StillOpenTellsAnIdlePeerFromOneThatSpokeOrLeft) {
    // Moves the peer along: at 0 it is silent, at 1 it sends its line, at 2 the script returns and
    // the connection is closed. Declared before the peer, so it outlives the thread that reads it.
    std::atomic<int> step{0};
    TRawPeer peer([&step](int fd) {
        while (step.load() == 0) usleep(1000);
        Send(fd, "421 closing\r\n");
        while (step.load() == 1) usleep(1000);
    });
    TlsStream s;
    ASSERT_TRUE(s.Connect("127.0.0.1", peer.Port(), 5000));
    EXPECT_TRUE(s.StillOpen());
    step = 1;
    // Gives the bytes time to cross the loopback before the stream is asked.
    usleep(50000);
    EXPECT_FALSE(s.StillOpen());
    // What the peer said is still there to read.
    QByteArray line;
    ASSERT_TRUE(s.ReadLine(line, 1000));
    EXPECT_EQ(line, "421 closing");
    step = 2;
    usleep(50000);
    // Now nothing is left to read, so this false comes from the close, while the one before came
    // from the waiting line.
    EXPECT_FALSE(s.StillOpen());
}

class TlsStreamServer : public ::testing::Test {
protected:
    void SetUp() override { SetTlsExtraCaFile(TestCerts().CaCert); }
    // The extra CA is set by a free function and not on one stream, so it is cleared for the tests
    // that follow.
    void TearDown() override { SetTlsExtraCaFile({}); }

    // The three inserts replace entries of the same name in `extra`. A returned server may have
    // failed to start, so callers check Running() first.
    static std::unique_ptr<TSmtpTestServer> Server(const QString &chain, const QString &key, QJsonObject extra = {}) {
        extra.insert("implicit", true);
        extra.insert("cert", chain);
        extra.insert("key", key);
        return std::make_unique<TSmtpTestServer>(extra);
    }
};

TEST_F(TlsStreamServer, ImplicitTlsWithATrustedCertificate) {
    const auto &c = TestCerts();
    auto server = Server(c.LeafChain, c.LeafKey);
    ASSERT_TRUE(server->Running()) << server->Error().toStdString();
    // One certificate has to match both as an IP address and as a host name.
    for (const char *host : {"127.0.0.1", "localhost"}) {
        TlsStream s;
        ASSERT_TRUE(s.Connect(host, server->ImplicitPort(), 5000));
        ASSERT_TRUE(s.StartTls({host, {}}, 5000)) << host << ": " << s.ErrorText().toStdString();
        EXPECT_TRUE(s.IsTls());
        EXPECT_EQ(s.CertVerdict(), TCertVerdict::cvTrusted);
        const TPeerCertificate &pc = s.PeerCertificate();
        EXPECT_EQ(pc.Sha256, CertSha256(c.LeafCert));
        EXPECT_EQ(pc.SubjectCN, "localhost");
        EXPECT_EQ(pc.IssuerCN, "Quorvant Test CA");
        EXPECT_TRUE(pc.Names.contains("127.0.0.1"));
        EXPECT_GT(pc.NotAfter, QDateTime::currentDateTimeUtc());
        EXPECT_TRUE(ReadReply(s).startsWith("220 "));
        ASSERT_TRUE(s.Write("EHLO client.test\r\n", 5000));
        // The space after 250 shows that the last line of the reply was reached. An unread line
        // would make StillOpen false below.
        EXPECT_TRUE(ReadReply(s).startsWith("250 "));
        // TLS 1.3 session tickets arrive after the handshake: they must not
        // pass for the server having said something.
        usleep(50000);
        EXPECT_TRUE(s.StillOpen());
        // The check for an open connection must not disturb the TLS session, so a further command
        // has to work after it.
        ASSERT_TRUE(s.Write("NOOP\r\n", 5000));
        EXPECT_TRUE(ReadReply(s).startsWith("250"));
    }
}

TEST_F(TlsStreamServer, StartTlsUpgradesAPlainSession) {
    const auto &c = TestCerts();
    auto server = Server(c.LeafChain, c.LeafKey);
    ASSERT_TRUE(server->Running()) << server->Error().toStdString();
    TlsStream s;
    ASSERT_TRUE(s.Connect("127.0.0.1", server->PlainPort(), 5000));
    EXPECT_TRUE(ReadReply(s).startsWith("220 "));
    ASSERT_TRUE(s.Write("EHLO client.test\r\n", 5000));
    ReadReply(s);
    ASSERT_TRUE(s.Write("STARTTLS\r\n", 5000));
    // The whole reply has to be read before StartTls, which refuses a stream with bytes left over.
    EXPECT_TRUE(ReadReply(s).startsWith("220"));
    ASSERT_TRUE(s.StartTls({"127.0.0.1", {}}, 5000)) << s.ErrorText().toStdString();
    // SMTP starts afresh after STARTTLS, so the client has to greet again inside TLS.
    ASSERT_TRUE(s.Write("EHLO client.test\r\n", 5000));
    EXPECT_TRUE(ReadReply(s).startsWith("250 "));
    // ASSERT ends the test before ehlos[1] is indexed if the second greeting was not recorded.
    ASSERT_TRUE(server->WaitForVerb("EHLO", 2));
    const auto ehlos = server->Events("EHLO");
    EXPECT_FALSE(ehlos[0].Tls);
    EXPECT_TRUE(ehlos[1].Tls);
}

TEST_F(TlsStreamServer, CertificateRule) {
    const auto &c = TestCerts();
    // A matching pin accepts a certificate that is self-signed or made out to another name, and
    // its letter case does not matter. A pin for a different certificate does not help.
    struct Case {
        const char *name;
        QString chain, key;
        QString pin;       // pinned fingerprint, "" for none
        bool withTestCa;   // the test CA is in the trust store
        TCertVerdict want;
    } cases[] = {
        {"trusted leaf", c.LeafChain, c.LeafKey, "", true, TCertVerdict::cvTrusted},
        {"leaf of an unknown authority", c.LeafChain, c.LeafKey, "", false, TCertVerdict::cvUntrusted},
        {"self-signed", c.SelfSignedCert, c.SelfSignedKey, "", true, TCertVerdict::cvUntrusted},
        {"self-signed, pinned in lower case", c.SelfSignedCert, c.SelfSignedKey,
         CertSha256(c.SelfSignedCert).toLower(), true, TCertVerdict::cvPinned},
        {"self-signed, another one pinned", c.SelfSignedCert, c.SelfSignedKey, CertSha256(c.OtherSelfSignedCert),
         true, TCertVerdict::cvUntrusted},
        {"trusted but for another name", c.WrongNameChain, c.WrongNameKey, "", true, TCertVerdict::cvWrongHost},
        {"another name, pinned", c.WrongNameChain, c.WrongNameKey, CertSha256(c.WrongNameCert), true,
         TCertVerdict::cvPinned},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // Set anew in each round and before the handshake, since one of the cases runs without the
        // test CA.
        SetTlsExtraCaFile(k.withTestCa ? c.CaCert : QString());
        auto server = Server(k.chain, k.key);
        ASSERT_TRUE(server->Running()) << server->Error().toStdString();
        TlsStream s;
        ASSERT_TRUE(s.Connect("127.0.0.1", server->ImplicitPort(), 5000));
        const bool ok = s.StartTls({"127.0.0.1", k.pin}, 5000);
        EXPECT_EQ(s.CertVerdict(), k.want);
        // Two verdicts let the connection live. With cvWrongHost, for example, StartTls must
        // return false and leave the stream closed.
        const bool accepted = k.want == TCertVerdict::cvTrusted || k.want == TCertVerdict::cvPinned;
        EXPECT_EQ(ok, accepted) << s.ErrorText().toStdString();
        EXPECT_EQ(s.IsOpen(), accepted);
        // The certificate is known either way, for the user to decide on.
        EXPECT_TRUE(s.PeerCertificate().Present);
        // 32 bytes of SHA-256 written as hex digits without separators.
        EXPECT_EQ(s.PeerCertificate().Sha256.size(), 64);
        if (!accepted) {
            EXPECT_EQ(s.Error(), TStreamError::seCertificate);
            // Filled for cvWrongHost too, not just for a chain that does not verify.
            EXPECT_FALSE(s.PeerCertificate().ChainError.isEmpty());
        }
    }
}

TEST_F(TlsStreamServer, WritingToAServerThatLeftFailsWithoutKillingTheProgram) {
    const auto &c = TestCerts();
    auto server = Server(c.LeafChain, c.LeafKey, {{"idle_timeout", 0.2}});
    ASSERT_TRUE(server->Running()) << server->Error().toStdString();
    TlsStream s;
    ASSERT_TRUE(s.Connect("127.0.0.1", server->ImplicitPort(), 5000));
    ASSERT_TRUE(s.StartTls({"127.0.0.1", {}}, 5000));
    // Takes the greeting away, so that it cannot be what makes StillOpen false below.
    ReadReply(s);
    // Three times the server's idle timeout of 0.2 s.
    usleep(600000);
    EXPECT_FALSE(s.StillOpen());
    // A broken pipe raises SIGPIPE unless every write avoids it; the test
    // program would simply die here.
    const QByteArray chunk(256 * 1024, 'x');
    bool failed = false;
    // The kernel may still take a write after the peer has closed, so one success proves nothing.
    // Up to 20 chunks of 256 KiB, 5 MiB in all, are tried until one fails.
    for (int i = 0; i < 20 && !failed; ++i) failed = !s.Write(chunk, 5000);
    EXPECT_TRUE(failed);
    // Which of the two is reported depends on whether a write met the close or the stream was
    // already shut by then.
    EXPECT_TRUE(s.Error() == TStreamError::seClosed || s.Error() == TStreamError::seNotOpen)
        << s.ErrorText().toStdString();
}
