#pragma once
// A small synchronous DNS client over ldns. One query per call, safe to call
// from many threads at once (each call has its own resolver). The server can
// be set, so tests point it at a DNS server on 127.0.0.1.
#include <QString>
#include <QStringList>
#include <memory>

namespace qvnt {

enum class TDnsType : int { A = 1, Cname = 5, Mx = 15, Txt = 16, Aaaa = 28 };

struct TDnsRecord {
    TDnsType Type = TDnsType::Txt;
    // TXT: the record's strings joined with nothing between them; MX and
    // CNAME: the target name without its final dot ("." stays for a null MX);
    // A/AAAA: the address text.
    QString Value;
};

struct TDnsAnswer {
    // The question was answered: records, an empty answer (no data) or a
    // name that does not exist. False for time-outs, refusals, server errors.
    bool Answered = false;
    bool NameExists = true;
    QList<TDnsRecord> Records; // the answer section, in order, all types
    QString Error;             // why it was not answered
};

class IDnsResolver {
public:
    virtual ~IDnsResolver() = default;
    virtual TDnsAnswer Query(const QString &name, TDnsType type) = 0;
};

struct TDnsServerConfig {
    QString Server;   // empty: the system's resolvers (/etc/resolv.conf)
    quint16 Port = 53;
    int TimeoutMs = 5000;
    int Retries = 1;
};

class TLdnsResolver final : public IDnsResolver {
public:
    explicit TLdnsResolver(TDnsServerConfig config = {}) : FConfig(std::move(config)) {}
    TDnsAnswer Query(const QString &name, TDnsType type) override;
    const TDnsServerConfig &Config() const { return FConfig; }

private:
    TDnsServerConfig FConfig;
};

// The resolver the system's lookups use. Starts as TLdnsResolver over the
// system's resolvers; when the environment names QVNT_DNS_SERVER
// ("host:port") at first use, that server instead.
std::shared_ptr<IDnsResolver> SystemDnsResolver();
void SetSystemDnsResolver(std::shared_ptr<IDnsResolver> resolver);

} // namespace qvnt
