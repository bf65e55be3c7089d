// A stand-in for qvnt_sender in tests of closing it: takes the sender's
// instance lock and control socket, prints "READY", and ends on "close"
// unless started with "--ignore-close". Ends by itself after 60 s.
#include "platform/SenderLink.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

using namespace qvnt;

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const bool ignore = app.arguments().contains(QStringLiteral("--ignore-close"));
    QString error;
    if (CreateInstanceLock(QString::fromLatin1(kSenderInstance), &error) != TInstanceResult::irCreated) {
        std::fprintf(stderr, "lock: %s\n", qPrintable(error));
        return 2;
    }
    TControlServer server;
    if (!server.Listen(QString::fromLatin1(kSenderInstance), &error)) {
        std::fprintf(stderr, "listen: %s\n", qPrintable(error));
        return 2;
    }
    QObject::connect(&server, &TControlServer::Request, &app, [&](const QString &request) {
        if (request == QLatin1String(kRequestClose) && !ignore) app.quit();
    });
    QTimer::singleShot(60000, &app, &QCoreApplication::quit);
    std::printf("READY\n");
    std::fflush(stdout);
    return app.exec();
}
