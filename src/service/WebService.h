#pragma once
// The unsubscribe and tracking service over libmicrohttpd: a pool of
// threads, each with its own epoll loop, every limit set (connections in
// all and per address, time-out, memory per connection, request line and
// body size). Hits wait for the commit of their batch before they are
// answered (the connection is suspended meanwhile, not a thread).
#include "service/EventStore.h"
#include "service/Query.h"
#include "service/Options.h"
#include "service/RateLimit.h"

#include <atomic>
#include <memory>
#include <string>

struct MHD_Daemon;
struct MHD_Connection;
struct MHD_Response;

namespace qvnt::service {

// Counts for the minute's log line.
struct TServiceCounts {
    std::atomic<uint64_t> Opens{0}, Clicks{0}, OneClick{0}, Link{0}, Collects{0}, Registered{0};
    std::atomic<uint64_t> Refused{0}, Malformed{0}, Limited{0}, WriteFailed{0};
};

class TWebService {
public:
    explicit TWebService(const TServiceOptions &options); // opens the store; throws EStoreError
    ~TWebService();
    TWebService(const TWebService &) = delete;
    TWebService &operator=(const TWebService &) = delete;

    bool Start(std::string &error);
    int Port() const { return FPort; }
    // Stops taking connections, writes and answers what is queued, ends.
    void Stop();
    // "opens 12, clicks 3, ..." since the last call; empty when nothing happened.
    std::string TakeSummary();

    struct TRequest;
    int Handle(TRequest &r, MHD_Connection *c, const char *method, const char *uploadData, size_t *uploadSize);

private:
    int Route(TRequest &r, MHD_Connection *c);
    int UnsubPage(TRequest &r, MHD_Connection *c, const TParams &q);
    int UnsubPost(TRequest &r, MHD_Connection *c, const TParams &q);
    int Pixel(TRequest &r, MHD_Connection *c, const TParams &q);
    int Click(TRequest &r, MHD_Connection *c, const TParams &q);
    int Collect(TRequest &r, MHD_Connection *c, char service);
    int CollectAnswer(MHD_Connection *c, char service, const std::string &install, int64_t since,
                      const std::string &address);
    int Record(TRequest &r, MHD_Connection *c, TEvent e);
    std::string ClientAddress(MHD_Connection *c) const;

    TServiceOptions FOptions;
    TEventStore FStore;
    TRateLimit FCollectFailures, FUnsubPosts;
    MHD_Daemon *FDaemon = nullptr;
    MHD_Response *FGif = nullptr;
    std::string FTlsCert, FTlsKey;
    int FPort = 0;
    TServiceCounts FCounts;
};

} // namespace qvnt::service
