#pragma once
// Asking the sites a message links to whether the page is there: which links
// to ask about, one bounded HTTP check that a closed dialog can interrupt, a
// process-wide 30-minute cache of answers, and the background run over all
// links of a message that the check dialog shows.
#include "content/MessageCheck.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class QHostAddress;

namespace qvnt {

enum class TLinkState { lsWorks, lsBroken, lsNoSite, lsUnknown };

// The web addresses of a message worth asking about, in order, each once:
// http(s) only, without merge tags, unsubscribe links and hosts on this
// computer or the local network (asking those gains nothing and may trigger
// devices there).
QStringList LinksToCheck(const QString &html, int max);

struct TLinkCheckOptions {
    int ConnectTimeoutMs = 8000;
    int ResponseTimeoutMs = 10000; // longest silence while waiting for an answer
    int DeadlineMs = 25000;        // for the whole check of one address
    int MaxRedirects = 8;
    qint64 BodyCap = 64 * 1024;    // bytes of a GET body read (and thrown away)
    bool AllowLocalNetwork = false; // tests talk to a server on 127.0.0.1
    QString UserAgent = QStringLiteral("Mozilla/5.0 (Windows NT 10.0; Win64; x64) Quorvant link check");
};

// Never reads the cache. May run on any thread; polls `cancel` every 50 ms.
TLinkState CheckLink(const QString &url, QString &detail, const std::atomic<bool> &cancel,
                     const TLinkCheckOptions &options = {});

bool CachedLinkResult(const QString &url, TLinkState &state, QString &detail);
void StoreLinkResult(const QString &url, TLinkState state, const QString &detail);
void ClearLinkCache();
// Ages are measured on a monotonic clock, which tests may replace.
using TMonotonicClock = std::function<std::chrono::steady_clock::time_point()>;
void SetLinkCacheClock(TMonotonicClock clock);

// Each entry: the address, " (", the reason and ")".
TCheckFinding BrokenLinksFinding(const QStringList &entries);

bool IsLocalNetworkAddress(const QHostAddress &a);
bool IsLocalNetworkHost(const QString &host);

// State shared between the check dialog and its background link check.
// Workers write only their own index, then raise Done; readers look at
// States and Details only once Done has reached the number of addresses.
struct TLinkRun {
    explicit TLinkRun(QStringList urls)
        : Urls(std::move(urls)), States(size_t(Urls.size()), TLinkState::lsUnknown), Details(size_t(Urls.size()))
    {
    }
    const QStringList Urls;
    std::vector<TLinkState> States;
    std::vector<QString> Details;
    std::atomic<int> Done{0};
    std::atomic<bool> Cancelled{false};
};

using TLinkProbe = std::function<TLinkState(const QString &url, QString &detail, const std::atomic<bool> &cancel)>;

// Starts the checks on the shared thread pool and returns at once. Answers
// are cached as they come, except "no site", which waits for the verdict of
// FinishLinkRun; nothing is cached once the run is cancelled.
void StartLinkRun(const std::shared_ptr<TLinkRun> &run, TLinkProbe probe = {}, int parallel = 8);

struct TLinkRunOutcome {
    QStringList Broken; // "address (reason)" for broken and unreachable ones
    bool Offline = false; // two or more addresses, none of whose sites was reached
};

// Once Done has reached the count: the offline rule and the broken list. A
// run judged offline caches none of its "no site" answers, so they are not
// shown as broken links once the connection is back.
TLinkRunOutcome FinishLinkRun(TLinkRun &run);

} // namespace qvnt
