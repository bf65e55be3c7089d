#pragma once
// The local preview web server: serves the files of the preview folder
// ("webhome") to the embedded browser over HTTP on 127.0.0.1 only, with
// "index.html" as the folder document. Event-driven on the thread that
// made it (qvnt's user interface thread).
//
// Every path is confined to the document folder: ".." in any spelling,
// absolute paths and symbolic links that lead out are refused, because
// the folder beside it holds the database with every contact. Only GET
// and HEAD are answered.
#include <QString>
#include <memory>

namespace qvnt {

class TInternalWebServer {
public:
    // Listens on 127.0.0.1:port ("0" takes a free port; Port() tells which).
    // Throws EQvntError when it cannot listen (the port is taken).
    TInternalWebServer(const QString &docRoot, const QString &port);
    ~TInternalWebServer();
    TInternalWebServer(const TInternalWebServer &) = delete;
    TInternalWebServer &operator=(const TInternalWebServer &) = delete;

    quint16 Port() const;
    const QString &DocRoot() const;

    class TImpl;

private:
    std::unique_ptr<TImpl> FHttpServer;
};

std::unique_ptr<TInternalWebServer> StartInternalWebServer(const QString &docRoot, const QString &port);
// As StartInternalWebServer, but when `port` is taken (another user of the
// computer runs Quorvant too) a free port is taken instead; nothing asks
// for the fixed one. Throws only when no port can be had at all.
std::unique_ptr<TInternalWebServer> StartPreviewWebServer(const QString &docRoot, const QString &port);

// Empties the preview folder, when it exists, and copies the start page
// "tiny/index.html" of the program folder into it (a failed copy is
// ignored; a missing page leaves the folder empty).
void ResetWebHome(const QString &webHome);
// The shipped start page (tests point it elsewhere; empty goes back).
void SetStartPageForTest(const QString &fileName);

// The file a request path names under `docRoot`, or empty when it leads
// outside, names nothing, or is not allowed.
QString ResolvePreviewPath(const QString &docRoot, const QString &urlPath);

} // namespace qvnt
