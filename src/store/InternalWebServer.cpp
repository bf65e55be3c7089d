/*
 * Serves the files below one folder over HTTP on the loopback address. Each GET or HEAD request
 * has its path mapped to a real file by ResolvePreviewPath, and an empty result becomes a 404. The
 * constructor parses the port and listens, so an object that exists is already serving.
 * StartPreviewWebServer adds a second attempt on a free port, and ResetWebHome refills a folder
 * with its start page.
 */
#include "store/InternalWebServer.h"

#include "platform/Ascii.h"
#include "platform/Folders.h"
#include "platform/QvntError.h"
#include "store/Log.h"
#include "store/Util.h"

#include <QAbstractHttpServer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QHostAddress>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QTcpSocket>
#include <QUrl>
#include <mutex>

namespace qvnt {

namespace {

// Guards gStartPage, which SetStartPageForTest writes and ResetWebHome reads.
std::mutex gPageLock;
QString gStartPage;

QByteArray ContentType(const QString &file) {
    static const QHash<QString, QByteArray> kTypes = {
        {"html", "text/html; charset=utf-8"}, {"htm", "text/html; charset=utf-8"}, {"css", "text/css"},
        {"js", "text/javascript"},            {"json", "application/json"},        {"txt", "text/plain; charset=utf-8"},
        {"png", "image/png"},                 {"jpg", "image/jpeg"},               {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},                 {"svg", "image/svg+xml"},            {"webp", "image/webp"},
        {"ico", "image/x-icon"},              {"bmp", "image/bmp"},                {"woff2", "font/woff2"},
    };
    // Only the part after the last dot counts, in any case: "logo.min.PNG" looks up "png". An
    // unlisted or missing suffix falls back to plain binary.
    return kTypes.value(AsciiLower(QFileInfo(file).suffix()), "application/octet-stream");
}

} // namespace

QString ResolvePreviewPath(const QString &docRoot, const QString &urlPath) {
    // The canonical form is empty for a folder that does not exist. The final prefix test adds a
    // slash to it, so with root "/a/web" the file "/a/web/x.css" passes while "/a/web2/x.css" does
    // not.
    const QString root = QFileInfo(docRoot).canonicalFilePath();
    if (root.isEmpty()) return QString();
    // The path as the browser sent it, percent-escapes undone once.
    const QString path = QUrl::fromPercentEncoding(urlPath.toUtf8());
    // These tests need the decoded text: "%00" and "%5C" show up as a NUL and a backslash only
    // after decoding.
    if (!path.startsWith(u'/') || path.contains(QChar(0)) || path.contains(u'\\')) return QString();
    // Whole segments are compared, so "/a/%2e%2e/b" is refused while a file named "a..b" is still
    // served.
    for (const QString &segment : path.split(u'/'))
        if (segment == QLatin1String("..")) return QString();
    QString target = QFileInfo(root + path).canonicalFilePath();
    if (target.isEmpty()) return QString();
    // The index file may itself be a link, so it is made canonical again before the prefix test
    // sees it.
    if (QFileInfo(target).isDir()) target = QFileInfo(target + QStringLiteral("/index.html")).canonicalFilePath();
    // Links are resolved above, so one that leads out ends up here.
    if (target.isEmpty() || !target.startsWith(root + u'/') || !QFileInfo(target).isFile()) return QString();
    return target;
}

class TInternalWebServer::TImpl final : public QAbstractHttpServer {
public:
    explicit TImpl(const QString &root) : Root(root) {}

    // Returning true on each path marks the request as answered, refusals included, so
    // missingHandler does not answer it as well.
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override {
        auto responder = makeResponder(request, socket);
        const auto method = request.method();
        if (method != QHttpServerRequest::Method::Get && method != QHttpServerRequest::Method::Head) {
            responder.write(QHttpServerResponder::StatusCode::MethodNotAllowed);
            return true;
        }
        // The path is passed on still encoded because ResolvePreviewPath decodes it. Decoding here
        // too would undo escapes twice and turn "%252e" into "." instead of "%2e".
        const QString file = ResolvePreviewPath(Root, request.url().path(QUrl::FullyEncoded));
        QFile f(file);
        if (file.isEmpty() || !f.open(QIODevice::ReadOnly)) {
            responder.write(QByteArray("Not found"), "text/plain", QHttpServerResponder::StatusCode::NotFound);
            return true;
        }
        const QByteArray type = ContentType(file);
        // HEAD is answered after the file has been opened, so a file that cannot be read gives 404
        // for both methods.
        if (method == QHttpServerRequest::Method::Head) {
            responder.write({{"Content-Type", type}}, QHttpServerResponder::StatusCode::Ok);
            return true;
        }
        // The whole file is read into memory. With "no-store" the browser keeps no copy, so a
        // rewritten page shows on the next load.
        responder.write(f.readAll(), {{"Content-Type", type}, {"Cache-Control", "no-store"}}, QHttpServerResponder::StatusCode::Ok);
        return true;
    }

    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override {
        makeResponder(request, socket).write(QHttpServerResponder::StatusCode::NotFound);
    }

    QString Root;
    quint16 BoundPort = 0;
};

TInternalWebServer::TInternalWebServer(const QString &docRoot, const QString &port) : FHttpServer(std::make_unique<TImpl>(docRoot)) {
    bool ok = false;
    const uint p = port.trimmed().toUInt(&ok);
    // The range check comes before the cast to 16 bits, where 65537 would wrap to port 1.
    if (!ok || p > 65535) throw EQvntError(QStringLiteral("Not a port: \"%1\"").arg(port));
    // The result is the port really bound, which matters when 0 was asked for; 0 as a result means
    // that listening failed.
    FHttpServer->BoundPort = FHttpServer->listen(QHostAddress::LocalHost, quint16(p));
    if (FHttpServer->BoundPort == 0)
        throw EQvntError(QStringLiteral("The preview server cannot listen on 127.0.0.1:%1 (the port may be in use).").arg(p));
}

// Defined here because destroying the unique_ptr needs the complete TImpl, which the header only
// declares.
TInternalWebServer::~TInternalWebServer() = default;

quint16 TInternalWebServer::Port() const { return FHttpServer->BoundPort; }
const QString &TInternalWebServer::DocRoot() const { return FHttpServer->Root; }

std::unique_ptr<TInternalWebServer> StartInternalWebServer(const QString &docRoot, const QString &port) {
    return std::make_unique<TInternalWebServer>(docRoot, port);
}

std::unique_ptr<TInternalWebServer> StartPreviewWebServer(const QString &docRoot, const QString &port) {
    bool ok = false;
    const uint wanted = port.trimmed().toUInt(&ok);
    // A port that is no port is a fault of ours, not another user's.
    if (!ok || wanted == 0 || wanted > 65535) return StartInternalWebServer(docRoot, port);
    try {
        // The port has passed the same checks as in the constructor, so an EQvntError from here
        // means that listening failed.
        return StartInternalWebServer(docRoot, port);
    } catch (const EQvntError &e) {
        // A failure of this second attempt is not caught here and reaches the caller.
        auto server = StartInternalWebServer(docRoot, QStringLiteral("0"));
        Log(QStringLiteral("Preview server: port %1 is taken (%2); listening on 127.0.0.1:%3 instead.")
                .arg(port.trimmed(), QString::fromUtf8(e.what()))
                .arg(server->Port()));
        return server;
    }
}

void SetStartPageForTest(const QString &fileName) {
    std::lock_guard<std::mutex> g(gPageLock);
    gStartPage = fileName;
}

void ResetWebHome(const QString &webHome) {
    if (!QFileInfo(webHome).isDir()) return;
    // Emptying comes before the copy because QFile::copy does not overwrite an existing file.
    DeleteTree(webHome, QStringLiteral("*.*"), true);
    QString page;
    {
        // The name is copied under the lock, so no file work happens while it is held.
        std::lock_guard<std::mutex> g(gPageLock);
        page = gStartPage;
    }
    if (page.isEmpty()) page = ProgramFolder() + QStringLiteral("/tiny/index.html");
    QFile::copy(page, webHome + QStringLiteral("/index.html"));
}

} // namespace qvnt
