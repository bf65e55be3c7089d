// The preview server on loopback: what it serves, and what it refuses.
#include "platform/QvntError.h"
#include "store/InternalWebServer.h"
#include "support/TestData.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTcpSocket>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace qvnt;
using qvnt::test::TTestData;

namespace {

// One raw request from another thread (the server answers on this one),
// so the path reaches the server exactly as written.
QByteArray Request(const QString &host, quint16 port, const QByteArray &method, const QByteArray &path) {
    // The client thread fills answer and this thread reads it only after join, so it needs no
    // lock; done is read while the client still runs, so it is atomic.
    QByteArray answer;
    std::atomic<bool> done{false};
    std::thread client([&] {
        QTcpSocket s;
        s.connectToHost(host, port);
        if (s.waitForConnected(3000)) {
            s.write(method + ' ' + path + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
            s.waitForBytesWritten(3000);
            // Read to the end of the one answer (the server may keep the
            // connection open).
            while (s.waitForReadyRead(3000)) {
                // The answer may come in pieces, so each round looks through the whole buffer
                // again and reads on until the blank line ending the head is there.
                answer += s.readAll();
                const qsizetype head = answer.indexOf("\r\n\r\n");
                if (head < 0) continue;
                qsizetype length = 0;
                // Splitting at the line feed leaves a carriage return, which trimmed() removes.
                // "content-length:" has 15 characters, so "Content-Length: 14\r" gives 14.
                for (const QByteArray &line : answer.left(head).split('\n'))
                    if (line.toLower().startsWith("content-length:")) length = line.mid(15).trimmed().toLongLong();
                // A HEAD answer may state a length but brings no body, so waiting for one would
                // only run into the timeout. Otherwise the answer is whole at head + 4 + length
                // bytes, the 4 being the blank-line separator.
                if (method == "HEAD" || answer.size() >= head + 4 + length) break;
            }
        } else {
            answer = "NO CONNECTION";
        }
        done = true;
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Joining before done is set would stop this thread's event loop, and with it the server that
    // has to answer.
    client.join();
    return answer;
}

QByteArray Status(const QByteArray &answer) { return answer.left(answer.indexOf("\r\n")); }
QByteArray Body(const QByteArray &answer) { return answer.mid(answer.indexOf("\r\n\r\n") + 4); }

class WebServerTest : public ::testing::Test {
protected:
    // The database lies one level above the served folder, and db.html inside that folder is a
    // link to it. Port "0" lets the system pick a free port.
    void SetUp() override {
        root = data.DataDir() + "/webhome";
        data.WriteFile("data/webhome/index.html", "<h1>start</h1>");
        data.WriteFile("data/webhome/sub/index.html", "sub page");
        data.WriteFile("data/webhome/pic.png", "\x89PNG");
        data.WriteFile("data/qvnt.db", "every contact");
        QFile::link(data.DataDir() + "/qvnt.db", root + "/db.html");
        server = StartInternalWebServer(root, "0");
    }
    TTestData data;
    QString root;
    std::unique_ptr<TInternalWebServer> server;
};

} // namespace

TEST_F(WebServerTest, ServesFilesAndFolderPages) {
    ASSERT_NE(server->Port(), 0);
    auto a = Request("127.0.0.1", server->Port(), "GET", "/");
    EXPECT_EQ(Status(a), "HTTP/1.1 200 OK");
    EXPECT_EQ(Body(a), "<h1>start</h1>");
    EXPECT_EQ(Body(Request("127.0.0.1", server->Port(), "GET", "/sub/")), "sub page");
    a = Request("127.0.0.1", server->Port(), "GET", "/pic.png?x=1");
    EXPECT_TRUE(a.contains("image/png"));
    EXPECT_EQ(Body(a), "\x89PNG");
    EXPECT_EQ(Status(Request("127.0.0.1", server->Port(), "HEAD", "/")), "HTTP/1.1 200 OK");
    EXPECT_EQ(Status(Request("127.0.0.1", server->Port(), "POST", "/")), "HTTP/1.1 405 Method Not Allowed");
    EXPECT_EQ(Status(Request("127.0.0.1", server->Port(), "GET", "/nothing.html")), "HTTP/1.1 404 Not Found");
}

TEST_F(WebServerTest, NothingOutsideTheFolder) {
    // The paths leave root by plain and percent-encoded dots (%2e is a dot, %2f a slash, %5c a
    // backslash), by the link and by a doubled slash. "/sub/%2E%2E/%2e%2e/qvnt.db" decodes to
    // /sub/../../qvnt.db, which climbs from sub past root to the database.
    for (const char *path : {"/../qvnt.db", "/%2e%2e/qvnt.db", "/sub/%2E%2E/%2e%2e/qvnt.db", "/..%2fqvnt.db",
                             "/%2e%2e%5cqvnt.db", "/db.html", "//etc/passwd"}) {
        const QByteArray a = Request("127.0.0.1", server->Port(), "GET", path);
        EXPECT_FALSE(a.contains("every contact")) << path;
        EXPECT_FALSE(Status(a).contains("200")) << path << ": " << Status(a).toStdString();
    }
    EXPECT_EQ(ResolvePreviewPath(root, "/%2e%2e/qvnt.db"), "");
    EXPECT_EQ(ResolvePreviewPath(root, "/sub"), QDir(root).canonicalPath() + "/sub/index.html");
}

TEST_F(WebServerTest, LoopbackOnlyAndAPortInUseRaises) {
    EXPECT_EQ(Request("127.0.0.2", server->Port(), "GET", "/"), "NO CONNECTION");
    EXPECT_THROW(TInternalWebServer(root, QString::number(server->Port())), EQvntError);
}

// A second user of the computer finds the usual port taken by the first:
// the window's server takes another one and serves the same pages.
TEST_F(WebServerTest, ThePreviewServerTakesAFreePortWhenItsOwnIsTaken) {
    const QString taken = QString::number(server->Port());
    const auto second = StartPreviewWebServer(root, taken);
    ASSERT_NE(second->Port(), 0);
    EXPECT_NE(second->Port(), server->Port());
    EXPECT_EQ(Body(Request("127.0.0.1", second->Port(), "GET", "/")), "<h1>start</h1>");
    EXPECT_EQ(Request("127.0.0.2", second->Port(), "GET", "/"), "NO CONNECTION");
    // A free port asked for is the one taken.
    auto probe = StartInternalWebServer(root, "0");
    const quint16 freePort = probe->Port();
    // The port must be free again before third asks for it, or the fallback would pick another.
    // Its number is read first because probe is null from here on.
    probe.reset();
    const auto third = StartPreviewWebServer(root, QString::number(freePort));
    EXPECT_EQ(third->Port(), freePort);
    // The fallback covers a taken port only; text that is no port number still raises.
    EXPECT_THROW(StartPreviewWebServer(root, "not a port"), EQvntError);
}

TEST(WebHome, ResetLeavesOnlyTheStartPage) {
    TTestData data;
    const QString home = data.DataDir() + "/webhome";
    data.WriteFile("data/webhome/old.html", "x");
    data.WriteFile("data/webhome/old_files/a.png", "x");
    data.WriteFile("tiny/index.html", "welcome");
    SetStartPageForTest(data.Path("tiny/index.html"));
    ResetWebHome(home);
    EXPECT_EQ(QDir(home).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList({"index.html"}));
    // With the start page missing, the reset still clears the folder, including the index.html
    // copied by the reset before.
    SetStartPageForTest(data.Path("tiny/missing.html"));
    ResetWebHome(home);
    EXPECT_TRUE(QDir(home).isEmpty());
    SetStartPageForTest(QString());
    ResetWebHome(data.Path("no-such-folder"));
    EXPECT_FALSE(QDir(data.Path("no-such-folder")).exists());
}
