/*
 * Answers HTTP requests through libmicrohttpd and records unsubscribes, opens and clicks in a
 * store. UriLog makes one TRequest per request, Access passes it to Handle on each callback,
 * Handle gathers the body and calls Route, and Completed deletes it. A handler that writes leaves
 * its answer in Then, which runs at once or after the suspended connection resumes, and reads Ok
 * to learn how the write went. Pool threads share the store, the two limiters, the atomic counters
 * and the prebuilt GIF response. Stop closes the store before the daemon, so waiting connections
 * can still be answered.
 */
#include "service/WebService.h"

#include "service/Pages.h"
#include "tokens/ServiceTokens.h"

#include <microhttpd.h>
#include <nlohmann/json.hpp>
#include <openssl/crypto.h>

#include <arpa/inet.h>
#include <cstring>
#include <fstream>
#include <functional>
#include <netinet/in.h>
#include <sstream>
#include <thread>
#include <unistd.h>

#include <QString>

namespace qvnt::service {

namespace {

// Caps on what one request may bring. Links of this system are a few
// hundred bytes; a collection form about a hundred.
constexpr size_t kMaxRequestTarget = 4096;
// Tested against Content-Length when there is one, and again against the bytes that arrive, since
// a chunked body declares no length.
constexpr size_t kMaxBody = 8192;
// Per connection: the request line and headers must fit in this.
constexpr size_t kConnectionMemory = 32 * 1024;
constexpr int kPageRows = 1000;
// Opens and clicks queued but not yet committed past which a hit waits for
// its commit like an unsubscribe. Small, so that a hit that has to wait has
// only a few milliseconds of writing ahead of it, and the memory of a
// service whose disk cannot keep up stays flat.
constexpr size_t kEarlyAnswerBacklog = 2000;

const unsigned char kGif[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0x00,
                              0x00, 0x00, 0xff, 0xff, 0xff, 0x21, 0xf9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2c,
                              0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x01, 0x44, 0x00, 0x3b};

const char *kHtml = "text/html; charset=utf-8";
const char *kText = "text/plain; charset=utf-8";
const char *kJson = "application/json";

using THeaders = std::initializer_list<std::pair<const char *, std::string>>;

// The body is copied, so callers may pass a temporary. Returning MHD_NO makes the library close
// the connection without an answer.
int Answer(MHD_Connection *c, unsigned status, const std::string &body, const char *type, THeaders headers = {}) {
    MHD_Response *r =
        MHD_create_response_from_buffer(body.size(), const_cast<char *>(body.data()), MHD_RESPMEM_MUST_COPY);
    if (!r) return MHD_NO;
    MHD_add_response_header(r, "Content-Type", type);
    MHD_add_response_header(r, "Cache-Control", "no-store");
    MHD_add_response_header(r, "X-Content-Type-Options", "nosniff");
    MHD_add_response_header(r, "Referrer-Policy", "no-referrer");
    // This compares pointers, not text: pass kHtml itself, or the page goes out without its
    // policy.
    if (type == kHtml)
        MHD_add_response_header(r, "Content-Security-Policy",
                                "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; "
                                "frame-ancestors 'none'; base-uri 'none'");
    for (const auto &[name, value] : headers) MHD_add_response_header(r, name, value.c_str());
    const MHD_Result rc = MHD_queue_response(c, status, r);
    // Gives up this function's reference; a queued response keeps its own until it has been sent.
    MHD_destroy_response(r);
    return rc;
}

int Plain(MHD_Connection *c, unsigned status, const std::string &text, THeaders headers = {}) {
    return Answer(c, status, text + "\n", kText, headers);
}

TPageLang LangOf(MHD_Connection *c) {
    const char *h = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Accept-Language");
    return PickLanguage(h ? h : "");
}

// The text serves as the rate limiter's key, so clients whose address cannot be told share the
// bucket "?".
std::string AddressText(const sockaddr *sa) {
    char buf[INET6_ADDRSTRLEN] = {0};
    if (!sa) return "?";
    if (sa->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(sa)->sin_addr, buf, sizeof buf);
    else if (sa->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 *>(sa)->sin6_addr, buf, sizeof buf);
    else
        return "?";
    return buf;
}

const std::string *Param(const TParams &q, const char *name) {
    const auto it = q.find(name);
    return it == q.end() ? nullptr : &it->second;
}

bool EqualConstantTime(const std::string &a, const std::string &b) {
    // The sizes must match first, because CRYPTO_memcmp reads a.size() bytes from both. Its time
    // does not depend on where the texts differ, so a signature cannot be found byte by byte.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// RFC 8058 lets the receiver send the pair as a urlencoded or a multipart form.
bool IsOneClickBody(const std::string &contentType, const std::string &body) {
    // A prefix test, because the boundary parameter follows the type.
    if (contentType.rfind("multipart/form-data", 0) == 0) {
        const size_t name = body.find("name=\"List-Unsubscribe\"");
        if (name == std::string::npos) return false;
        // The blank line ends the part's headers and the value starts four characters later. Just
        // nine characters are compared, as a line break and the boundary follow them. The search
        // found four characters at start, so start + 4 is at most the body's size and compare does
        // not throw.
        const size_t start = body.find("\r\n\r\n", name);
        return start != std::string::npos && body.compare(start + 4, 9, "One-Click") == 0;
    }
    TParams form;
    if (!ParseUrlEncoded(body, form)) return false;
    const std::string *v = Param(form, "List-Unsubscribe");
    return v && *v == "One-Click";
}

} // namespace

// Lives from UriLog to Completed, across all callbacks of one request and any suspension between
// them. That is what lets store callbacks hold a plain pointer to it.
struct TWebService::TRequest {
    std::string Target; // the request target as sent: path and query
    bool TargetTooLong = false;
    bool Begun = false;
    bool Post = false;
    std::string Body;
    bool BodyTooBig = false;
    // Set while the connection waits for its batch to commit.
    std::function<int(TRequest &, MHD_Connection *)> Then;
    // Set before Then runs: on the early path it means the event was queued, on the waiting path
    // that the write succeeded.
    bool Ok = false;
    int64_t Id = 0;
};

namespace {

// The library calls this before the first Access call and hands the returned pointer to it as
// *context. A target that is too long is only flagged here, because no answer can be given yet;
// Handle sends the 414.
void *UriLog(void *, const char *uri, MHD_Connection *) {
    auto *r = new TWebService::TRequest;
    const size_t n = std::strlen(uri);
    if (n > kMaxRequestTarget) r->TargetTooLong = true;
    else r->Target.assign(uri, n);
    return r;
}

void Completed(void *, MHD_Connection *, void **context, MHD_RequestTerminationCode) {
    delete static_cast<TWebService::TRequest *>(*context);
    *context = nullptr;
}

MHD_Result Access(void *cls, MHD_Connection *c, const char *, const char *method, const char *, const char *data,
                  size_t *size, void **context) {
    auto *self = static_cast<TWebService *>(cls);
    auto *r = static_cast<TWebService::TRequest *>(*context);
    if (!r) return MHD_NO;
    // An exception must not pass through the C library that called this function, so it ends here
    // as a 500.
    try {
        return MHD_Result(self->Handle(*r, c, method, data, size));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "qvnt_service: request failed: %s\n", e.what());
        return MHD_Result(Plain(c, 500, "Internal error"));
    }
}

void Logger(void *, const char *format, va_list ap) {
    char buf[512];
    // vsnprintf cuts long messages to 511 characters and ends them with a zero. Line breaks at the
    // end are then removed because the output adds its own.
    std::vsnprintf(buf, sizeof buf, format, ap);
    size_t n = std::strlen(buf);
    while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r')) buf[--n] = 0;
    std::fprintf(stderr, "qvnt_service: %s\n", buf);
}

// An empty file gives an empty text without an error, so callers must test error and not the text.
std::string ReadFile(const std::string &path, std::string &error) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        error = "cannot read " + path;
        return {};
    }
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

} // namespace

// The limiter takes a rate per minute and a burst: with 20 failures per 10 minutes, an address may
// fail 20 times at once and then regains 2 tries a minute.
TWebService::TWebService(const TServiceOptions &options)
    : FOptions(options), FStore(options.DataFolder, options.RetentionDays),
      FCollectFailures(options.CollectFailuresPer10Min / 10.0, options.CollectFailuresPer10Min),
      FUnsubPosts(options.UnsubPerMinute, options.UnsubPerMinute) {}

TWebService::~TWebService() {
    // Must come first: until the daemon's threads have ended, they may still queue FGif.
    Stop();
    if (FGif) MHD_destroy_response(FGif);
}

// Pass an empty error: with TLS configured, text already in it would be taken for a failed file
// read.
bool TWebService::Start(std::string &error) {
    sockaddr_storage addr{};
    // A colon occurs in IPv6 addresses but not in IPv4 ones, so it picks the family. inet_pton
    // resolves no names, so "localhost" is refused with the IPv4 message.
    const bool v6 = FOptions.Host.find(':') != std::string::npos;
    if (v6) {
        auto *a = reinterpret_cast<sockaddr_in6 *>(&addr);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(uint16_t(FOptions.Port));
        if (inet_pton(AF_INET6, FOptions.Host.c_str(), &a->sin6_addr) != 1) {
            error = "not an IPv6 address: " + FOptions.Host;
            return false;
        }
    } else {
        auto *a = reinterpret_cast<sockaddr_in *>(&addr);
        a->sin_family = AF_INET;
        a->sin_port = htons(uint16_t(FOptions.Port));
        if (inet_pton(AF_INET, FOptions.Host.c_str(), &a->sin_addr) != 1) {
            error = "not an IPv4 address: " + FOptions.Host + " (give the address to listen on, such as 0.0.0.0)";
            return false;
        }
    }
    // Zero or less means one thread per processor, within 2 to 16. The lower bound also covers
    // hardware_concurrency returning 0 when the number is unknown.
    unsigned threads = FOptions.Threads > 0 ? unsigned(FOptions.Threads)
                                            : std::clamp(std::thread::hardware_concurrency(), 2u, 16u);
    // MHD_ALLOW_SUSPEND_RESUME is required by Record and Collect, which park connections during a
    // write.
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_TURBO |
                     MHD_USE_ERROR_LOG;
    if (v6) flags |= MHD_USE_IPv6;
    if (!FOptions.TlsCert.empty()) {
        FTlsCert = ReadFile(FOptions.TlsCert, error);
        if (!error.empty()) return false;
        FTlsKey = ReadFile(FOptions.TlsKey, error);
        if (!error.empty()) return false;
        flags |= MHD_USE_TLS;
    }
    // Behind a proxy all connections come from the proxy's own address, so a limit per address
    // would hold for all clients together; 0 turns it off.
    const unsigned perAddress = FOptions.TrustProxy ? 0u : unsigned(FOptions.MaxPerAddress);

    // One response serves all pixel hits. PERSISTENT means the bytes are not copied, which works
    // because kGif is static.
    FGif = MHD_create_response_from_buffer(sizeof kGif, const_cast<unsigned char *>(kGif), MHD_RESPMEM_PERSISTENT);
    MHD_add_response_header(FGif, "Content-Type", "image/gif");
    MHD_add_response_header(FGif, "Cache-Control", "no-store, no-cache, must-revalidate, max-age=0");
    MHD_add_response_header(FGif, "Pragma", "no-cache");
    MHD_add_response_header(FGif, "Expires", "0");

    // Each item carries a number or a pointer, and MHD_OPTION_END has to close the list. The
    // daemon binds to addr, which already holds the port.
    std::vector<MHD_OptionItem> opts = {
        {MHD_OPTION_EXTERNAL_LOGGER, intptr_t(&Logger), nullptr}, // first, or early messages miss it
        {MHD_OPTION_SOCK_ADDR, 0, &addr},
        {MHD_OPTION_THREAD_POOL_SIZE, threads, nullptr},
        {MHD_OPTION_CONNECTION_LIMIT, FOptions.MaxConnections, nullptr},
        {MHD_OPTION_PER_IP_CONNECTION_LIMIT, perAddress, nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, unsigned(FOptions.TimeoutSeconds), nullptr},
        {MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory, nullptr},
        {MHD_OPTION_URI_LOG_CALLBACK, intptr_t(&UriLog), nullptr},
        {MHD_OPTION_NOTIFY_COMPLETED, intptr_t(&Completed), nullptr},
        {MHD_OPTION_LISTENING_ADDRESS_REUSE, 1, nullptr},
    };
    if (flags & MHD_USE_TLS) {
        // The library expects zero-terminated text, which data() gives. Certificate and key are
        // members, so they outlive this function.
        opts.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, FTlsCert.data()});
        opts.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, FTlsKey.data()});
    }
    opts.push_back({MHD_OPTION_END, 0, nullptr});
    FDaemon = MHD_start_daemon(flags, uint16_t(FOptions.Port), nullptr, nullptr, &Access, this, MHD_OPTION_ARRAY,
                               opts.data(), MHD_OPTION_END);
    if (!FDaemon) {
        error = "cannot listen on " + FOptions.Host + ":" + std::to_string(FOptions.Port) +
                " (in use, not an address of this machine, or TLS files not accepted)";
        return false;
    }
    // With port 0 the system picks a free one, so the real port is asked for.
    const MHD_DaemonInfo *info = MHD_get_daemon_info(FDaemon, MHD_DAEMON_INFO_BIND_PORT);
    FPort = info ? info->port : FOptions.Port;
    return true;
}

void TWebService::Stop() {
    // Makes a second call harmless, such as the destructor's after an explicit Stop.
    if (!FDaemon) return;
    // New connections are no longer accepted, while open ones are still served. The listening
    // socket now belongs to the caller, hence the close at the end.
    const MHD_socket listener = MHD_quiesce_daemon(FDaemon);
    // Every queued hit is written and its connection resumed and answered
    // before the threads go: nothing acknowledged is lost, nothing is left
    // suspended (which the library does not allow at stop).
    FStore.Close();
    // Closing the store resumes the waiting connections; the pause gives the daemon's threads time
    // to send those answers before they are stopped.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    MHD_stop_daemon(FDaemon);
    FDaemon = nullptr;
    if (listener != MHD_INVALID_SOCKET) ::close(listener);
}

// Gives the counts since the last call, such as "opens 12, clicks 3", and an empty text when
// nothing happened.
std::string TWebService::TakeSummary() {
    struct {
        const char *Name;
        std::atomic<uint64_t> &Count;
    } items[] = {{"opens", FCounts.Opens},         {"clicks", FCounts.Clicks},
                 {"one-click unsubscribes", FCounts.OneClick}, {"link unsubscribes", FCounts.Link},
                 {"collections", FCounts.Collects}, {"installations registered", FCounts.Registered},
                 {"refused (403)", FCounts.Refused}, {"malformed (400)", FCounts.Malformed},
                 {"rate-limited (429)", FCounts.Limited}, {"writes failed", FCounts.WriteFailed}};
    std::string out;
    for (auto &it : items) {
        // Reading and clearing are one atomic step, so a hit counted meanwhile goes into the next
        // summary instead of being lost.
        const uint64_t n = it.Count.exchange(0);
        if (n == 0) continue;
        if (!out.empty()) out += ", ";
        out += it.Name + std::string(" ") + std::to_string(n);
    }
    return out;
}

std::string TWebService::ClientAddress(MHD_Connection *c) const {
    if (FOptions.TrustProxy) {
        // The proxy appends the address it saw: the last entry is the one to
        // believe; anything before it the client may have made up.
        if (const char *xff = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "X-Forwarded-For")) {
            std::string s(xff);
            const size_t comma = s.rfind(',');
            if (comma != std::string::npos) s = s.substr(comma + 1);
            while (!s.empty() && s.front() == ' ') s.erase(0, 1);
            while (!s.empty() && s.back() == ' ') s.pop_back();
            unsigned char buf[sizeof(in6_addr)];
            if (inet_pton(AF_INET, s.c_str(), buf) == 1 || inet_pton(AF_INET6, s.c_str(), buf) == 1) return s;
        }
    }
    const MHD_ConnectionInfo *info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    return AddressText(info ? info->client_addr : nullptr);
}

// The library calls this several times per request: first with the headers alone, then for each
// piece of the body, then with *size 0 at the end, and once more after a resume.
int TWebService::Handle(TRequest &r, MHD_Connection *c, const char *method, const char *data, size_t *size) {
    // Has to be the first test: after a resume the call looks like the end of the body, and the
    // request would be routed and recorded a second time. Then is cleared by hand because a
    // moved-from std::function need not be empty.
    if (r.Then) {
        auto then = std::move(r.Then);
        r.Then = nullptr;
        return then(r, c);
    }
    if (!r.Begun) {
        r.Begun = true;
        r.Post = std::strcmp(method, "POST") == 0;
        if (!r.Post && std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0)
            return Plain(c, 405, "Method not allowed", {{"Allow", "GET, HEAD, POST"}});
        if (r.TargetTooLong) {
            ++FCounts.Malformed;
            return Plain(c, 414, "Request target too long");
        }
        if (r.Post) {
            // Refuses a large body before it is sent. A missing or unreadable length passes here,
            // and the bytes are counted as they arrive.
            if (const char *len = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Content-Length")) {
                const auto n = ParseCount(len);
                if (n && *n > int64_t(kMaxBody)) return Plain(c, 413, "Request body too large");
            }
        }
        // Answered once the whole request is in (the next calls): an answer
        // queued now would cost the keep-alive connection.
        return MHD_YES;
    }
    if (*size > 0) {
        // With 8000 bytes held, a piece of 500 would make 8500, over 8192, so it is dropped and
        // the flag stays set. Body thus never grows past the cap.
        if (r.Body.size() + *size > kMaxBody) r.BodyTooBig = true;
        else r.Body.append(data, *size);
        *size = 0;
        return MHD_YES;
    }
    if (r.BodyTooBig) return Plain(c, 413, "Request body too large");
    return Route(r, c);
}

// Paths are compared as sent, without decoding escapes. query is a view into r.Target, which must
// stay unchanged while it is in use.
int TWebService::Route(TRequest &r, MHD_Connection *c) {
    const size_t mark = r.Target.find('?');
    const std::string path = r.Target.substr(0, mark);
    const std::string_view query =
        mark == std::string::npos ? std::string_view() : std::string_view(r.Target).substr(mark + 1);
    if (path == "/u/collect.php" || path == "/t/collect.php") {
        if (!r.Post) return Plain(c, 405, "POST only", {{"Allow", "POST"}});
        // The letter after the first slash, "u" or "t", is the service whose events are collected.
        return Collect(r, c, path[1]);
    }
    const bool unsub = path == "/u/", pixel = path == "/t/o.php", click = path == "/t/c.php";
    if (!unsub && !pixel && !click) return Plain(c, 404, "Not found");
    TParams q;
    if (!ParseUrlEncoded(query, q)) {
        ++FCounts.Malformed;
        if (unsub) return Answer(c, 400, BrokenLinkPage(LangOf(c)), kHtml);
        return Plain(c, 400, "Bad request");
    }
    if (unsub) {
        // Answered before the ids are looked at, so a ping needs no valid link.
        if (q.count("ping") && !r.Post)
            return Answer(c, 200, std::string("<!DOCTYPE html><html><body>") + kUnsubPingText + "</body></html>",
                          kHtml);
        return r.Post ? UnsubPost(r, c, q) : UnsubPage(r, c, q);
    }
    if (r.Post) return Plain(c, 405, "GET only", {{"Allow", "GET, HEAD"}});
    return pixel ? Pixel(r, c, q) : Click(r, c, q);
}

namespace {

// Checks shape alone, not whether the installation is known. install and token are written only
// when both values pass.
bool LinkIds(const TParams &q, std::string &install, std::string &token) {
    const std::string *i = Param(q, "i"), *t = Param(q, "t");
    if (!i || !t || !IsInstallId(*i) || !IsToken(*t)) return false;
    install = *i;
    token = *t;
    return true;
}

} // namespace

int TWebService::UnsubPage(TRequest &, MHD_Connection *c, const TParams &q) {
    std::string install, token;
    // Only a page: mail scanners and link previews follow every GET link, and
    // must never unsubscribe anybody.
    if (!LinkIds(q, install, token)) {
        ++FCounts.Malformed;
        return Answer(c, 400, BrokenLinkPage(LangOf(c)), kHtml);
    }
    return Answer(c, 200, ConfirmPage(LangOf(c)), kHtml);
}

int TWebService::UnsubPost(TRequest &r, MHD_Connection *c, const TParams &q) {
    const TPageLang lang = LangOf(c);
    TEvent e;
    if (!LinkIds(q, e.Install, e.Token)) {
        ++FCounts.Malformed;
        return Answer(c, 400, BrokenLinkPage(lang), kHtml);
    }
    // Taken after the id check, so a broken link costs no token, but before the body is read, so a
    // POST with a bad body does cost one.
    if (!FUnsubPosts.Take(ClientAddress(c))) {
        ++FCounts.Limited;
        return Plain(c, 429, "Too many requests: try again in a minute", {{"Retry-After", "60"}});
    }
    const char *type = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Content-Type");
    TParams form;
    const bool oneClick = IsOneClickBody(type ? type : "", r.Body);
    // Without the one-click pair, the body must be a form with a "confirm" key; its value is not
    // looked at and may be empty.
    if (!oneClick && (!ParseUrlEncoded(r.Body, form) || !Param(form, "confirm"))) {
        ++FCounts.Malformed;
        return Answer(c, 400, BrokenLinkPage(lang), kHtml);
    }
    e.Service = 'u';
    e.Kind = oneClick ? "one-click" : "link";
    ++(oneClick ? FCounts.OneClick : FCounts.Link);
    // Captures copies, because this function has returned by the time the commit is reported.
    r.Then = [oneClick, lang](TRequest &done, MHD_Connection *conn) {
        if (!done.Ok) return Plain(conn, 503, "Not recorded: try again later", {{"Retry-After", "60"}});
        // The one-click POST comes from the mail program, not a person: no page.
        if (oneClick) return Plain(conn, 200, "Unsubscribed");
        return Answer(conn, 200, DonePage(lang), kHtml);
    };
    return Record(r, c, std::move(e));
}

int TWebService::Pixel(TRequest &r, MHD_Connection *c, const TParams &q) {
    TEvent e;
    if (!LinkIds(q, e.Install, e.Token)) {
        ++FCounts.Malformed;
        return Plain(c, 400, "Bad request");
    }
    e.Service = 't';
    e.Kind = "open";
    ++FCounts.Opens;
    r.Then = [this](TRequest &done, MHD_Connection *conn) {
        if (!done.Ok) return Plain(conn, 503, "Not recorded");
        // The cast gives both returns the type int, since a lambda without a declared return type
        // needs them to agree.
        return int(MHD_queue_response(conn, 200, FGif));
    };
    return Record(r, c, std::move(e));
}

int TWebService::Click(TRequest &r, MHD_Connection *c, const TParams &q) {
    TEvent e;
    const std::string *n = Param(q, "n"), *u = Param(q, "u"), *s = Param(q, "s");
    // A missing "n" or "u" is malformed (400), while a missing "s" counts as an unsigned link and
    // is refused with 403 below.
    if (!LinkIds(q, e.Install, e.Token) || !n || !u) {
        ++FCounts.Malformed;
        return Plain(c, 400, "Bad request");
    }
    const auto linkNo = ParseCount(*n);
    const auto target = Base64UrlDecode(*u);
    // The key is stored by Collect when an installation first collects tracking events; before
    // that its clicks are refused.
    const auto key = FStore.LinkKey(e.Install);
    // Never a redirect unless this installation signed exactly this target:
    // otherwise the service would send anybody's visitors anywhere.
    bool good = s && linkNo && *linkNo >= 1 && *linkNo <= 100000 && target && IsValidUtf8(*target) &&
                IsRedirectTarget(*target) && key;
    // Past this test s and the three optionals are set and the number fits an int. The UTF-8 check
    // matters too: QString would replace bad bytes, and the signature would then be checked for
    // another text than the one sent as Location.
    if (good) {
        const QString want = ClickSignature(QString::fromStdString(*key), QString::fromStdString(e.Install),
                                            QString::fromStdString(e.Token), int(*linkNo), QString::fromUtf8(*target));
        good = EqualConstantTime(want.toStdString(), *s);
    }
    if (!good) {
        ++FCounts.Refused;
        return Plain(c, 403, "This link is not valid: it was changed, or it is not from a known sender.");
    }
    e.Service = 't';
    e.Kind = "click";
    e.LinkNo = int(*linkNo);
    ++FCounts.Clicks;
    // Copies the target, since the local optional is gone if the answer has to wait for the
    // writer.
    r.Then = [location = *target](TRequest &done, MHD_Connection *conn) {
        if (!done.Ok) return Plain(conn, 503, "Not recorded: try the link again");
        return Answer(conn, 302, "", kText, {{"Location", location}});
    };
    return Record(r, c, std::move(e));
}

// r.Then must be set before the call, as both paths end by running it. An event that is not of
// service "t" always takes the waiting path.
int TWebService::Record(TRequest &r, MHD_Connection *c, TEvent e) {
    // Opens and clicks are answered as soon as they are queued: waiting for
    // the commit would make every reader's mail program wait for the disk
    // and cut what the service answers per second to a third. A crash can
    // lose the few milliseconds' worth still queued (a stop writes them).
    // When the writer falls behind they wait after all, so the queue stays
    // small. An unsubscribe is always answered only once it is on disk.
    if (e.Service == 't' && FStore.Backlog() < kEarlyAnswerBacklog) {
        // This callback must not touch r: the answer goes out without waiting, so the request may
        // be deleted by the time the commit is reported.
        r.Ok = FStore.Add(std::move(e), [this](bool ok, int64_t) {
            if (!ok) ++FCounts.WriteFailed;
        });
        auto then = std::move(r.Then);
        r.Then = nullptr;
        return then(r, c);
    }
    // The answer waits for the commit, on a suspended connection: the
    // thread goes on serving the others meanwhile.
    MHD_suspend_connection(c);
    TRequest *req = &r;
    const bool queued = FStore.Add(std::move(e), [this, req, c](bool ok, int64_t id) {
        // The results are stored before the resume, and the resume stays last: from then on
        // another thread may run Then and delete the request.
        req->Ok = ok;
        req->Id = id;
        if (!ok) ++FCounts.WriteFailed;
        MHD_resume_connection(c);
    });
    // A refused event brings no callback, so the connection is resumed here and Then answers 503.
    // Add must not call back after returning false, or the connection would be resumed twice.
    if (!queued) {
        r.Ok = false;
        MHD_resume_connection(c);
    }
    // No answer is queued yet: the library calls Handle again after the resume, and Then gives it.
    return MHD_YES;
}

int TWebService::Collect(TRequest &r, MHD_Connection *c, char service) {
    const std::string address = ClientAddress(c);
    // Guessing secrets is hopeless (256 bits), but each try costs a lookup:
    // an address that keeps trying unknown ones is told to wait.
    if (FCollectFailures.Exhausted(address)) {
        ++FCounts.Limited;
        return Plain(c, 429, "Too many requests", {{"Retry-After", "600"}});
    }
    TParams form;
    if (!ParseUrlEncoded(r.Body, form)) {
        ++FCounts.Malformed;
        return Plain(c, 400, "Bad request");
    }
    const std::string *secret = Param(form, "secret"), *sinceText = Param(form, "since");
    // A missing "since" and one that is not a plain number both end as nullopt and get the same
    // 400.
    const auto since = sinceText ? ParseCount(*sinceText) : std::nullopt;
    if (!secret || !since) {
        ++FCounts.Malformed;
        return Plain(c, 400, "Bad request: secret and since are needed");
    }
    if (!IsSecret(*secret)) {
        FCollectFailures.Take(address);
        ++FCounts.Refused;
        return Plain(c, 403, "Not a secret of this service");
    }
    const QString qsecret = QString::fromStdString(*secret);
    // The id is derived from the secret, so a caller cannot ask for another installation's events
    // by naming its id.
    const std::string install = InstallIdFromSecret(qsecret).toStdString();
    ++FCounts.Collects;
    if (service == 't' && !FStore.IsRegistered(install)) {
        // The first tracking collection makes the installation known: from
        // now on its click links can be checked. Its link key is kept, never
        // the secret.
        ++FCounts.Registered;
        // since is copied as s because form ends with this function, while the answer runs after
        // the commit.
        r.Then = [this, install, s = *since, address](TRequest &done, MHD_Connection *conn) {
            if (!done.Ok) return Plain(conn, 503, "Not registered: try again later");
            return CollectAnswer(conn, 't', install, s, address);
        };
        // The same order as in Record: suspend, hand over, and resume here if the store did not
        // take it.
        MHD_suspend_connection(c);
        TRequest *req = &r;
        if (!FStore.Register(install, TrackLinkKey(qsecret).toStdString(), [this, req, c](bool ok, int64_t) {
                req->Ok = ok;
                if (!ok) ++FCounts.WriteFailed;
                MHD_resume_connection(c);
            })) {
            r.Ok = false;
            MHD_resume_connection(c);
        }
        return MHD_YES;
    }
    return CollectAnswer(c, service, install, *since, address);
}

int TWebService::CollectAnswer(MHD_Connection *c, char service, const std::string &install, int64_t since,
                               const std::string &address) {
    // Asks for one row more than a page: 1001 rows mean there are more and the last is cut off,
    // while 1000 or fewer mean this is the end.
    std::vector<TEvent> events = FStore.Events(install, service, since, kPageRows + 1);
    const bool more = events.size() > size_t(kPageRows);
    if (more) events.resize(kPageRows);
    // A well-formed but unknown secret shows up here, as no rows and no registration, and costs
    // the address a token. A registered installation may ask as often as it likes with nothing
    // new.
    if (events.empty() && !FStore.IsRegistered(install)) FCollectFailures.Take(address);
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    for (const TEvent &e : events) {
        nlohmann::ordered_json row = {{"id", e.Id}, {"at", e.At}, {"kind", e.Kind}, {"token", e.Token}};
        if (service == 't') row["n"] = e.LinkNo;
        rows.push_back(std::move(row));
    }
    nlohmann::ordered_json answer = {{"rows", std::move(rows)}};
    if (service == 't') answer["more"] = more;
    return Answer(c, 200, answer.dump(), kJson);
}

} // namespace qvnt::service
