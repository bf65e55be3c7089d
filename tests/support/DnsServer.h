#pragma once
// A throwaway authoritative DNS server (NSD) on 127.0.0.1 for tests: give it
// zones as text, it serves them on a free port until the object goes away.
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QMap>
#include <memory>

namespace qvnt::test {

class TDnsServer {
public:
    // zones: zone name -> zone file text (with $ORIGIN and SOA).
    explicit TDnsServer(const QMap<QString, QString> &zones);
    ~TDnsServer();
    TDnsServer(const TDnsServer &) = delete;
    TDnsServer &operator=(const TDnsServer &) = delete;

    bool Running() const { return FRunning; }
    const QString &Error() const { return FError; }
    quint16 Port() const { return FPort; }

    static bool Available(); // nsd is installed

private:
    QTemporaryDir FDir;
    std::unique_ptr<QProcess> FProc;
    quint16 FPort = 0;
    bool FRunning = false;
    QString FError;
};

// A free port on 127.0.0.1 for both UDP and TCP at the moment of asking.
quint16 FreeLocalPort();

} // namespace qvnt::test
