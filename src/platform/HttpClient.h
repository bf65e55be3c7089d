#pragma once
// A small blocking HTTP client over libcurl: one easy handle per client, used
// by one thread at a time. Redirects are never followed (a 3xx comes back as
// it is), server certificates and host names are always verified, and every
// answer of any status is a normal result: only "no answer" is a failure.
//
// HttpGlobalInit must run once in main() before any thread starts.
#include <QByteArray>
#include <QString>
#include <atomic>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

typedef void CURL;

namespace qvnt {

// Initialises libcurl for the whole process. Call it first thing in main(),
// while the program still has one thread; later calls do nothing.
void HttpGlobalInit();

using THttpHeaders = std::vector<std::pair<QByteArray, QByteArray>>;

// One part of a multipart/form-data body. A file part carries its bytes in
// Data (read by the caller beforehand, so an unreadable file stops the
// request before anything is sent) and names FileName and ContentType.
struct THttpFormPart {
    QByteArray Name;
    QByteArray Data;
    QByteArray FileName;
    QByteArray ContentType;
    bool IsFile = false;
};

// The platform's multipart/form-data writer: parts go out in the order added.
class THttpForm {
public:
    void AddField(const QByteArray &name, const QByteArray &value);
    void AddFile(const QByteArray &name, const QByteArray &data, const QByteArray &fileName,
                 const QByteArray &contentType);
    const std::vector<THttpFormPart> &Parts() const { return FParts; }

private:
    std::vector<THttpFormPart> FParts;
};

enum class THttpFailure {
    hfNone,        // an answer came back (any status)
    hfCertificate, // the server's certificate (or its name) was not accepted
    hfOther,       // no connection, name not found, time-out, dropped answer, ...
};

struct THttpResponse {
    int Status = 0;          // 0 when no answer came back
    QByteArray Body;         // raw bytes of the answer's body
    THttpHeaders Headers;    // headers of the final answer, in the order received
    THttpFailure Failure = THttpFailure::hfNone;
    QString FailureText;     // libcurl's own words when Failure is set
    bool BodyCut = false;    // the status arrived but the body broke off
    bool Cancelled = false;  // a download's progress callback stopped it

    // The value of the first header of that name (ignoring ASCII case),
    // trimmed; empty when absent.
    QByteArray Header(const char *name) const;
};

// Takes a download's body piece by piece in place of keeping it in memory.
struct THttpSink {
    // The next piece of a final answer's body; false stops the transfer
    // (the answer then comes back with BodyCut set).
    std::function<bool(const char *data, qint64 size)> Write;
    // Bytes of the body so far and the total the server announced (0 when
    // unknown); false cancels the transfer (Cancelled set, no answer).
    std::function<bool(qint64 done, qint64 total)> Progress;
    // The status line of the final answer arrived, before any of its body:
    // lets the sink refuse a body that is not the one it waits for.
    std::function<void(int status)> Status;
};

class THttpClient {
public:
    THttpClient();
    ~THttpClient();
    THttpClient(const THttpClient &) = delete;
    THttpClient &operator=(const THttpClient &) = delete;

    void SetUserAgent(const QByteArray &userAgent) { FUserAgent = userAgent; }
    void SetConnectTimeoutMs(int ms) { FConnectTimeoutMs = ms; }
    // The longest time without any progress while sending or waiting for and
    // reading the answer; a slow but moving upload is never cut off. libcurl
    // counts it in whole seconds, so it is rounded up.
    void SetResponseTimeoutMs(int ms) { FResponseTimeoutMs = ms; }
    // The longest time for the whole request, answer included; 0 (the
    // default) sets no such limit.
    void SetTotalTimeoutMs(int ms) { FTotalTimeoutMs = ms; }
    // A proxy for every request of this client ("" goes direct even when
    // the environment names a proxy); unset, the environment decides.
    void SetProxy(const QByteArray &proxy) { FProxy = proxy; }
    // Checked while a request runs: once it reads true the request stops
    // at once and comes back Cancelled, so closing never waits for a slow
    // server.
    void SetAbortFlag(const std::atomic<bool> *flag) { FAbort = flag; }
    // Speaks HTTP/1.1 only (no upgrade to HTTP/2).
    void SetHttp11Only(bool on) { FHttp11Only = on; }
    int ConnectTimeoutMs() const { return FConnectTimeoutMs; }
    int ResponseTimeoutMs() const { return FResponseTimeoutMs; }

    // Closes the connections the client keeps open between requests; the
    // next request opens a new one.
    void CloseConnections();

    THttpResponse Get(const QString &url, const THttpHeaders &headers);
    THttpResponse Post(const QString &url, const THttpHeaders &headers, const QByteArray &body);
    THttpResponse PostForm(const QString &url, const THttpHeaders &headers, const THttpForm &form);
    // A GET whose body goes to `sink` (Body stays empty). The response
    // time-out is the longest time without a byte: a long download that
    // keeps receiving never times out.
    THttpResponse GetTo(const QString &url, const THttpHeaders &headers, const THttpSink &sink);

private:
    enum class TMethod { Get, Post, PostForm };
    THttpResponse Run(TMethod method, const QString &url, const THttpHeaders &headers,
                      const QByteArray *body, const THttpForm *form, const THttpSink *sink = nullptr);

    CURL *FCurl = nullptr;
    QByteArray FUserAgent;
    int FConnectTimeoutMs = 30000;
    int FResponseTimeoutMs = 120000;
    int FTotalTimeoutMs = 0;
    std::optional<QByteArray> FProxy;
    const std::atomic<bool> *FAbort = nullptr;
    bool FHttp11Only = false;
};

// The host part of a URL as libcurl reads it (without brackets for IPv6);
// empty when the text is no URL with a host.
QString HttpUrlHost(const QString &url);

// Tests only: an extra CA bundle (PEM file) that every client made afterwards
// trusts in place of the system's. Empty restores the system's store.
void SetHttpCaBundleForTests(const QString &pemFile);

} // namespace qvnt
