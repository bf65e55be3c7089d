#pragma once
// The command line of qvnt_service.
#include <string>
#include <vector>

namespace qvnt::service {

struct TServiceOptions {
    std::string Host = "127.0.0.1";
    int Port = 8080;               // 0: any free port (printed at start)
    std::string DataFolder;
    bool TrustProxy = false;       // the client address from X-Forwarded-For
    std::string TlsCert, TlsKey;   // PEM files: direct HTTPS
    int Threads = 0;               // 0: one per processor, 2 to 16
    int MaxConnections = 4096;
    int MaxPerAddress = 256;       // connections from one address; not with TrustProxy
    int TimeoutSeconds = 15;       // an idle or slow connection is closed after this
    int RetentionDays = 400;
    int CollectFailuresPer10Min = 20; // collections with an unknown secret, per address
    int UnsubPerMinute = 120;      // unsubscribe POSTs per address
};

extern const char *kServiceUsage;

// False with the reason in `error` (or the usage for --help, with `help`).
bool ParseServiceOptions(const std::vector<std::string> &args, TServiceOptions &out, std::string &error,
                         bool &help);

} // namespace qvnt::service
