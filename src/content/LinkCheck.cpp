/*
 * Chooses which links of a message to ask about, asks each site over HTTP through libcurl and
 * turns the answers into a verdict per link. StartLinkRun hands the addresses of a TLinkRun to
 * pool workers, which call CheckLink unless another probe is given; CheckLink makes one or two
 * calls to Request. Each worker writes its own slots of the run and then raises Done, and
 * FinishLinkRun reads them only after Done has reached the number of addresses. The answer cache
 * is shared by the whole process and guarded by its own mutex. Local addresses are turned away
 * twice: by host text before a request and by resolved address when a socket is opened.
 */
#include "content/LinkCheck.h"

#include "content/HtmlForMail.h"
#include "content/HtmlTree.h"
#include "store/Lang.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QHostAddress>
#include <QRunnable>
#include <QThreadPool>
#include <QUrl>

#include <curl/curl.h>
#include <sys/socket.h>

#include <mutex>
#include <thread>

namespace qvnt {

// ---------------------------------------------------------------- hosts

bool IsLocalNetworkAddress(const QHostAddress &addr)
{
    bool isV4 = false;
    const quint32 v4 = addr.toIPv4Address(&isV4); // IPv4-mapped IPv6 too
    if (isV4) {
        const quint8 a = quint8(v4 >> 24), b = quint8(v4 >> 16);
        return a == 0 || a == 10 || a == 127 || (a == 100 && (b & 0xC0) == 64) || (a == 169 && b == 254) ||
               (a == 172 && (b & 0xF0) == 16) || (a == 192 && b == 168) || v4 == 0xFFFFFFFFu;
    }
    if (addr.protocol() != QAbstractSocket::IPv6Protocol) return true; // unknown family: do not connect
    const Q_IPV6ADDR a6 = addr.toIPv6Address();
    bool zero = true;
    for (int i = 0; i < 16; ++i) zero = zero && a6[i] == 0;
    return zero || addr.isLoopback() || addr.isLinkLocal() || addr.isSiteLocal() || addr.isUniqueLocalUnicast();
}

bool IsLocalNetworkHost(const QString &hostIn)
{
    QString host = AsciiLowered(hostIn);
    // QHostAddress wants an IPv6 literal without the brackets a URL puts round it. The final dots
    // go next, so that "localhost." is treated like "localhost".
    if (host.startsWith(u'[') && host.endsWith(u']')) host = host.mid(1, host.size() - 2);
    while (host.endsWith(u'.')) host.chop(1);
    // A missing host counts as local, so LinksToCheck drops an address that has none.
    if (host.isEmpty()) return true;
    if (host == u"localhost" || host.endsWith(QStringLiteral(".localhost")) || host.endsWith(QStringLiteral(".local")))
        return true;
    QHostAddress a;
    if (a.setAddress(host)) return IsLocalNetworkAddress(a);
    // Forms inet_aton still reads as an address: "2130706433", "0x7f.1", "127.1".
    static const QRegularExpression kNumeric(QStringLiteral("^[0-9a-fx.]+$"));
    // Ordinary names made of these letters, such as "abc.de", pass this test too; they stay names
    // after QUrl and fail setAddress below.
    if (kNumeric.match(host).hasMatch() && !host.contains(QStringLiteral(".."))) {
        const QString canon = QUrl(QStringLiteral("http://") + host + u'/').host();
        if (a.setAddress(canon)) return IsLocalNetworkAddress(a);
    }
    // Names are not resolved here. One that leads to a local address is caught later, in
    // OnOpenSocket.
    return false;
}

QStringList LinksToCheck(const QString &html, int max)
{
    QStringList out;
    QSet<QString> seen;
    for (const QString &url : LinkTargets(html)) {
        // The limit counts accepted addresses, so skipped links do not use up any of it.
        if (out.size() >= max) break;
        const QString lower = AsciiLowered(url);
        if (!lower.startsWith(QStringLiteral("http://")) && !lower.startsWith(QStringLiteral("https://"))) continue;
        // Duplicates are found by exact text: two spellings of one address that differ in letter
        // case are both kept.
        if (HasMergeTag(url) || IsUnsubscribeLink(url) || seen.contains(url)) continue;
        const QUrl u(url);
        if (!u.isValid() || IsLocalNetworkHost(u.host())) continue;
        seen.insert(url);
        out << url;
    }
    return out;
}

// ---------------------------------------------------------------- HTTP

namespace {

void CurlInitOnce()
{
    // Several workers can reach their first check together, and the global setup of libcurl must
    // run once before any handle is made.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using Clock = std::chrono::steady_clock;

// What the libcurl callbacks report back to Request. It lives on Request's stack and is reached
// through the void pointers given to the handle, so it must outlast that handle. The callbacks run
// inside curl_multi_perform on the same thread, so no lock is needed.
struct TTransfer {
    const TLinkCheckOptions *Options = nullptr;
    bool RefusedAddress = false;
    bool Capped = false;
    qint64 Body = 0;
    Clock::time_point LastActivity;
};

size_t OnHeader(char *, size_t size, size_t n, void *p)
{
    static_cast<TTransfer *>(p)->LastActivity = Clock::now();
    return size * n;
}

size_t OnBody(char *, size_t size, size_t n, void *p)
{
    auto *t = static_cast<TTransfer *>(p);
    t->LastActivity = Clock::now();
    t->Body += qint64(size * n);
    // With the default cap of 65536 bytes, a body of exactly that size passes and one byte more
    // stops it. Returning 0 makes libcurl end with CURLE_WRITE_ERROR, which Request turns back
    // into success when Capped is set.
    if (t->Body > t->Options->BodyCap) {
        t->Capped = true;
        return 0; // the status line is in; the rest of the body is not wanted
    }
    return size * n;
}

// Every connection, the first and each redirect's, passes here after name
// resolution: addresses on this computer or the local network are refused.
curl_socket_t OnOpenSocket(void *p, curlsocktype, curl_sockaddr *addr)
{
    auto *t = static_cast<TTransfer *>(p);
    if (!t->Options->AllowLocalNetwork) {
        const QHostAddress a(reinterpret_cast<const sockaddr *>(&addr->addr));
        if (IsLocalNetworkAddress(a)) {
            // Without this flag a refusal would look to CheckLink like a site that does not
            // answer. It stays set even if libcurl goes on to another address of the same host.
            t->RefusedAddress = true;
            return CURL_SOCKET_BAD;
        }
    }
    return ::socket(addr->family, addr->socktype, addr->protocol);
}

// Done means that libcurl ended the transfer itself, with or without an error; Code and Status are
// filled in only then.
enum class TOutcome { Done, Cancelled, TimedOut };

struct TResponse {
    TOutcome Outcome = TOutcome::Done;
    CURLcode Code = CURLE_OK;
    long Status = 0;
    bool RefusedAddress = false;
};

// Runs one transfer on a multi handle instead of a blocking call, so that the loop can look at
// cancel and the clocks between steps.
TResponse Request(const QByteArray &url, bool head, const std::atomic<bool> &cancel, const TLinkCheckOptions &o,
                  Clock::time_point deadline)
{
    TResponse r;
    TTransfer t;
    t.Options = &o;
    // The silence limit starts counting here, so it also covers name lookup and connecting.
    t.LastActivity = Clock::now();
    CURL *e = curl_easy_init();
    CURLM *m = curl_multi_init();
    const QByteArray agent = o.UserAgent.toUtf8();
    curl_easy_setopt(e, CURLOPT_URL, url.constData());
    // Keeps libcurl from using signals for timeouts, which does not work with several threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, long(o.MaxRedirects));
    // By default a hanging connect ends after 8000 ms, before the silence limit of 10000 ms.
    // libcurl then reports a timeout, which CheckLink treats as unknown, not as a missing site.
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, long(o.ConnectTimeoutMs));
    curl_easy_setopt(e, CURLOPT_USERAGENT, agent.constData());
    curl_easy_setopt(e, CURLOPT_PROXY, ""); // the check asks the site itself
    curl_easy_setopt(e, CURLOPT_NOBODY, head ? 1L : 0L);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, OnOpenSocket);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, &t);
    curl_multi_add_handle(m, e);
    bool finished = false;
    while (!finished) {
        int running = 0;
        curl_multi_perform(m, &running);
        int left = 0;
        while (CURLMsg *msg = curl_multi_info_read(m, &left)) {
            if (msg->msg == CURLMSG_DONE) {
                r.Code = msg->data.result;
                finished = true;
            }
        }
        // Checked before cancel and the time limits, so a result that arrived in this pass is
        // kept.
        if (finished) break;
        if (cancel.load()) {
            r.Outcome = TOutcome::Cancelled;
            break;
        }
        const auto now = Clock::now();
        // Two limits apply: the deadline for the whole check, and the silence since the last
        // header or body data. If the last data came at 3 s, the default silence limit ends the
        // wait soon after 13 s.
        if (now >= deadline || now - t.LastActivity > std::chrono::milliseconds(o.ResponseTimeoutMs)) {
            r.Outcome = TOutcome::TimedOut;
            break;
        }
        // Returns early on socket activity; the 50 ms bound how long a raised cancel can go
        // unnoticed here.
        curl_multi_poll(m, nullptr, 0, 50, nullptr);
    }
    if (finished) {
        curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &r.Status);
        if (r.Code == CURLE_WRITE_ERROR && t.Capped) r.Code = CURLE_OK;
    }
    r.RefusedAddress = t.RefusedAddress;
    // The easy handle must leave the multi handle before either of them is freed.
    curl_multi_remove_handle(m, e);
    curl_easy_cleanup(e);
    curl_multi_cleanup(m);
    return r;
}

} // namespace

TLinkState CheckLink(const QString &url, QString &detail, const std::atomic<bool> &cancel,
                     const TLinkCheckOptions &options)
{
    CurlInitOnce();
    detail.clear();
    const QByteArray u = QUrl(url).toEncoded();
    // One deadline covers both requests: with the default 25 s, a HEAD that takes 20 s leaves 5 s
    // for the GET.
    const auto deadline = Clock::now() + std::chrono::milliseconds(options.DeadlineMs);
    TResponse r = Request(u, true, cancel, options, deadline);
    // Some servers refuse or mishandle HEAD, so these statuses are confirmed with a GET before
    // they count. A 410 is accepted at once.
    if (r.Outcome == TOutcome::Done && r.Code == CURLE_OK &&
        (r.Status == 400 || r.Status == 403 || r.Status == 404 || r.Status == 405 || r.Status == 501))
        r = Request(u, false, cancel, options, deadline);
    if (r.Outcome != TOutcome::Done) return TLinkState::lsUnknown;
    if (r.Code == CURLE_OK) {
        if (r.Status == 404 || r.Status == 410) {
            detail = Tr("LinkCheck.SNotThere", "the page is not there (%1)").arg(r.Status);
            return TLinkState::lsBroken;
        }
        // Statuses such as 403 or 500 show that a server answered but not whether the page exists,
        // so they stay unknown.
        return (r.Status >= 200 && r.Status <= 399) ? TLinkState::lsWorks : TLinkState::lsUnknown;
    }
    if (r.Code == CURLE_COULDNT_RESOLVE_HOST) {
        detail = Tr("LinkCheck.SNoSuchSite", "no such site");
        return TLinkState::lsNoSite;
    }
    if (r.Code == CURLE_COULDNT_CONNECT && !r.RefusedAddress) {
        detail = Tr("LinkCheck.SNoAnswer", "the site does not answer");
        return TLinkState::lsNoSite;
    }
    return TLinkState::lsUnknown;
}

// ---------------------------------------------------------------- cache

namespace {

struct TCachedLink {
    TLinkState State;
    QString Detail;
    Clock::time_point At;
};

struct TLinkCache {
    std::mutex Lock;
    QHash<QString, TCachedLink> Map;
    TMonotonicClock Now = [] { return Clock::now(); };
};

TLinkCache &Cache()
{
    static TLinkCache c;
    return c;
}

} // namespace

void SetLinkCacheClock(TMonotonicClock clock)
{
    std::lock_guard g(Cache().Lock);
    // An empty function brings the steady clock back. Stored entries keep the times they were
    // given, so ages are then measured against the new clock.
    Cache().Now = clock ? std::move(clock) : TMonotonicClock([] { return Clock::now(); });
}

bool CachedLinkResult(const QString &url, TLinkState &state, QString &detail)
{
    TLinkCache &c = Cache();
    std::lock_guard g(c.Lock);
    const auto it = c.Map.constFind(url);
    if (it == c.Map.cend()) return false;
    // Whole minutes are compared: an entry aged 29 min 59 s counts as 29 and is used, one of 30
    // min is not. An expired entry stays in the map until it is replaced or the cache is cleared.
    if (std::chrono::duration_cast<std::chrono::minutes>(c.Now() - it->At).count() >= 30) return false;
    state = it->State;
    detail = it->Detail;
    return true;
}

void StoreLinkResult(const QString &url, TLinkState state, const QString &detail)
{
    TLinkCache &c = Cache();
    std::lock_guard g(c.Lock);
    c.Map.insert(url, {state, detail, c.Now()});
}

void ClearLinkCache()
{
    std::lock_guard g(Cache().Lock);
    Cache().Map.clear();
}

TCheckFinding BrokenLinksFinding(const QStringList &entries)
{
    QString text = CountText(entries.size(), Tr("LinkCheck.SBroken1", "A link does not work:"),
                             Tr("LinkCheck.SBrokenN", "%1 links do not work:"));
    for (const QString &e : entries) text += QStringLiteral("\r\n    ") + e;
    return MakeFinding(TCheckLevel::clFix, text);
}

// ---------------------------------------------------------------- run

void StartLinkRun(const std::shared_ptr<TLinkRun> &run, TLinkProbe probe, int parallel)
{
    if (!probe)
        probe = [](const QString &url, QString &detail, const std::atomic<bool> &cancel) {
            return CheckLink(url, detail, cancel);
        };
    // Shared by all workers and kept alive by their lambdas, because this function returns before
    // they finish.
    auto next = std::make_shared<std::atomic<int>>(0);
    const int n = int(run->Urls.size());
    // Three addresses with parallel 8 give three workers. An empty run still gets one, which finds
    // no index and ends.
    const int workers = std::max(1, std::min(parallel, n));
    for (int w = 0; w < workers; ++w) {
        QThreadPool::globalInstance()->start([run, probe, next, n] {
            for (;;) {
                // A worker that stops here does not raise Done for the rest, so a cancelled run
                // may never reach its full count.
                if (run->Cancelled.load()) return;
                const int i = next->fetch_add(1);
                if (i >= n) return;
                QString detail;
                TLinkState state = TLinkState::lsUnknown;
                // An exception must not leave the pool thread, as that would end the program; the
                // address becomes unknown instead.
                try {
                    state = probe(run->Urls[i], detail, run->Cancelled);
                } catch (...) {
                    state = TLinkState::lsUnknown;
                    detail.clear();
                }
                // Cancelled is read again after the probe, since CheckLink answers a cancel with
                // lsUnknown and that must not be cached as a result.
                if (!run->Cancelled.load() && state != TLinkState::lsNoSite) StoreLinkResult(run->Urls[i], state, detail);
                run->States[size_t(i)] = state;
                run->Details[size_t(i)] = detail;
                // The release pairs with the acquire in FinishLinkRun, which makes the state and
                // detail written above visible to the reader.
                run->Done.fetch_add(1, std::memory_order_release);
            }
        });
    }
}

TLinkRunOutcome FinishLinkRun(TLinkRun &run)
{
    TLinkRunOutcome out;
    const int n = int(run.Urls.size());
    // The empty outcome returned here looks the same as a run without broken links, so callers
    // need to check Done themselves.
    if (run.Done.load(std::memory_order_acquire) < n) return out;
    int noSite = 0;
    QStringList broken;
    for (int i = 0; i < n; ++i) {
        const TLinkState s = run.States[size_t(i)];
        if (s == TLinkState::lsNoSite) ++noSite;
        if (s == TLinkState::lsBroken || s == TLinkState::lsNoSite)
            broken << run.Urls[i] + QStringLiteral(" (") + run.Details[size_t(i)] + u')';
    }
    // Three unreachable sites out of three point to a lost connection; two out of three are listed
    // as broken. A single unreachable address is also listed, as one site proves nothing about the
    // connection.
    out.Offline = n >= 2 && noSite == n;
    if (!out.Offline) {
        out.Broken = broken;
        if (!run.Cancelled.load())
            for (int i = 0; i < n; ++i)
                if (run.States[size_t(i)] == TLinkState::lsNoSite)
                    StoreLinkResult(run.Urls[i], TLinkState::lsNoSite, run.Details[size_t(i)]);
    }
    return out;
}

} // namespace qvnt
