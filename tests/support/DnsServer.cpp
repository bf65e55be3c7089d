/*
 * Runs a real nsd process on a local port for the life of one object. The constructor writes the
 * zone files and a configuration into the object's temporary folder, starts the server and queries
 * it until it answers. Only such an answer sets FRunning; a failed start leaves its reason in
 * FError, so callers check the state after construction. The destructor stops the process in its
 * body, before the members, and with them the folder the server works in, are destroyed.
 */
#include "support/DnsServer.h"
#include "support/ServerProcess.h"

#include "platform/DnsResolver.h"

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QUdpSocket>
#include <QElapsedTimer>

namespace qvnt::test {

// Lets the system pick a TCP port, then tries the same number for UDP, up to 50 times; 0 means
// that no pair was found. Both sockets close on return, so the number is not reserved and a later
// call may return it again.
quint16 FreeLocalPort() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        QTcpServer tcp;
        if (!tcp.listen(QHostAddress::LocalHost, 0)) continue;
        const quint16 port = tcp.serverPort();
        QUdpSocket udp;
        if (udp.bind(QHostAddress::LocalHost, port)) return port;
    }
    return 0;
}

bool TDnsServer::Available() { return QFile::exists(QStringLiteral("/usr/sbin/nsd")); }

TDnsServer::TDnsServer(const QMap<QString, QString> &zones) {
    if (!Available()) {
        FError = QStringLiteral("nsd is not installed");
        return;
    }
    const QString t = FDir.path();
    FPort = FreeLocalPort();
    QString conf;
    conf += QStringLiteral("server:\n  ip-address: 127.0.0.1@%1\n  do-ip6: no\n  username: \"\"\n  chroot: \"\"\n"
                           "  database: \"\"\n  zonesdir: \"%2\"\n  pidfile: \"%2/nsd.pid\"\n  xfrdfile: \"%2/xfrd.state\"\n"
                           "  zonelistfile: \"%2/zone.list\"\n  logfile: \"%2/nsd.log\"\n  verbosity: 0\n  server-count: 1\n"
                           "  hide-version: yes\n\nremote-control:\n  control-enable: no\n")
                .arg(FPort)
                .arg(t);
    for (auto it = zones.begin(); it != zones.end(); ++it) {
        const QString file = it.key() + QStringLiteral(".zone");
        QFile z(t + QLatin1Char('/') + file);
        z.open(QIODevice::WriteOnly);
        z.write(it.value().toUtf8());
        conf += QStringLiteral("\nzone:\n  name: \"%1\"\n  zonefile: \"%2\"\n").arg(it.key(), file);
    }
    QFile c(t + QStringLiteral("/nsd.conf"));
    c.open(QIODevice::WriteOnly);
    c.write(conf.toUtf8());
    // Closing writes out QFile's buffer, so nsd finds the whole configuration when it starts. Each
    // zone file is closed the same way when its loop pass ends.
    c.close();

    FProc = std::make_unique<QProcess>();
    FProc->setProcessChannelMode(QProcess::MergedChannels);
    FProc->start(QStringLiteral("/usr/sbin/nsd"), {QStringLiteral("-d"), QStringLiteral("-c"), t + QStringLiteral("/nsd.conf")});
    if (!FProc->waitForStarted(5000)) {
        FError = QStringLiteral("nsd did not start");
        return;
    }
    // Ready when the first zone answers.
    TLdnsResolver probe({QStringLiteral("127.0.0.1"), FPort, 300, 1});
    const QString apex = zones.isEmpty() ? QStringLiteral("localhost") : zones.firstKey();
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 10000) {
        if (FProc->state() != QProcess::Running) break;
        if (probe.Query(apex, TDnsType::Txt).Answered) {
            FRunning = true;
            return;
        }
        QThread::msleep(50);
    }
    FError = ServerStartFailure(QStringLiteral("nsd"), FProc.get(), t + QStringLiteral("/nsd.log"));
}

TDnsServer::~TDnsServer() { StopServerProcess(FProc.get()); }

} // namespace qvnt::test
