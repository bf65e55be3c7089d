/*
 * Runs blocking HTTP requests over one libcurl handle per client. The public request methods all
 * end in Run, which resets the handle, sets every option anew, performs the transfer and sorts the
 * outcome into cancelled, answered (perhaps with a cut body) or failed. During the transfer
 * libcurl calls OnHeader, OnBody and OnProgress, which share a TTransfer on Run's stack. Global
 * state is limited to the one-time library start and the CA bundle name, which has its own mutex.
 */
#include "platform/HttpClient.h"

#include <curl/curl.h>

#include <mutex>

namespace qvnt {

namespace {

std::once_flag GInitOnce;
std::mutex GCaMutex;
QByteArray GCaBundle;

// Returns a copy, so Run can use the name after the lock is released, even if a new one is set
// meanwhile.
QByteArray CurrentCaBundle() {
    std::lock_guard<std::mutex> lock(GCaMutex);
    return GCaBundle;
}

bool SameAsciiNoCase(const QByteArray &a, const char *b) {
    return a.compare(QByteArray(b), Qt::CaseInsensitive) == 0;
}

// State of one run. With no Sink the body collects in Body; with one, Body stays empty and the
// bytes go to the sink.
struct TTransfer {
    QByteArray Body;
    THttpHeaders Headers;
    const THttpSink *Sink = nullptr;
    const std::atomic<bool> *Abort = nullptr;
    CURL *Curl = nullptr;
    bool StatusSent = false;
    bool Cancelled = false;
};

// libcurl may call this many times for one body. The return value must equal the bytes offered, or
// the transfer ends with CURLE_WRITE_ERROR.
size_t OnBody(char *data, size_t size, size_t count, void *user) {
    auto *t = static_cast<TTransfer *>(user);
    if (!t->Sink) {
        t->Body.append(data, qsizetype(size * count));
        return size * count;
    }
    // The sink hears the status just before the first body bytes. An answer without a body never
    // gets here, so its status is found only in the result.
    if (!t->StatusSent) {
        t->StatusSent = true;
        long status = 0;
        curl_easy_getinfo(t->Curl, CURLINFO_RESPONSE_CODE, &status);
        if (t->Sink->Status) t->Sink->Status(int(status));
    }
    // A sink that refuses data makes Run report a cut body, not a cancelled request, because
    // Cancelled is not set here.
    if (t->Sink->Write && !t->Sink->Write(data, qint64(size * count))) return 0;
    return size * count;
}

// A result other than 0 makes libcurl stop with CURLE_ABORTED_BY_CALLBACK. The abort flag is
// atomic, so another thread may set it during the transfer. dltotal is 0 while the size is not
// known.
int OnProgress(void *user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
    auto *t = static_cast<TTransfer *>(user);
    if (t->Abort && t->Abort->load()) {
        t->Cancelled = true;
        return 1;
    }
    if (t->Sink && t->Sink->Progress && !t->Sink->Progress(qint64(dlnow), qint64(dltotal))) {
        t->Cancelled = true;
        return 1;
    }
    return 0;
}

// Called once per header line. A status line starts a new answer (an interim
// 100 Continue, say), so only the headers of the final answer remain.
size_t OnHeader(char *data, size_t size, size_t count, void *user) {
    auto *t = static_cast<TTransfer *>(user);
    // The data has no closing zero byte, so the length is needed; trimmed also removes the line
    // end.
    const QByteArray line = QByteArray(data, qsizetype(size * count)).trimmed();
    if (line.startsWith("HTTP/")) {
        t->Headers.clear();
    } else if (const qsizetype colon = line.indexOf(':'); colon > 0) {
        t->Headers.emplace_back(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
    }
    return size * count;
}

bool IsCertificateFailure(CURLcode code) {
    // 7.88 reports an untrusted chain, a wrong host name and an expired
    // certificate all as CURLE_PEER_FAILED_VERIFICATION.
    return code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_ISSUER_ERROR;
}

// Errors that can happen after the status line arrived, while the body comes.
bool IsBodyBreak(CURLcode code) {
    return code == CURLE_PARTIAL_FILE || code == CURLE_RECV_ERROR ||
           code == CURLE_OPERATION_TIMEDOUT || code == CURLE_BAD_CONTENT_ENCODING ||
           code == CURLE_WRITE_ERROR;
}

// Owns the header list. curl_slist_append copies the line and returns null on failure, leaving the
// old list valid; List therefore changes only on success.
struct TSlist {
    curl_slist *List = nullptr;
    ~TSlist() { curl_slist_free_all(List); }
    void Add(const QByteArray &line) {
        if (curl_slist *next = curl_slist_append(List, line.constData()))
            List = next;
    }
};

// Owns the form, so it is freed on each way out of Run; freeing null does nothing.
struct TMime {
    curl_mime *Mime = nullptr;
    ~TMime() { curl_mime_free(Mime); }
};

} // namespace

void HttpGlobalInit() {
    // curl_global_init must run once, before other libcurl use; call_once also makes threads that
    // arrive together wait for it.
    std::call_once(GInitOnce, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void SetHttpCaBundleForTests(const QString &pemFile) {
    std::lock_guard<std::mutex> lock(GCaMutex);
    GCaBundle = pemFile.toLocal8Bit();
}

void THttpForm::AddField(const QByteArray &name, const QByteArray &value) {
    FParts.push_back({name, value, {}, {}, false});
}

void THttpForm::AddFile(const QByteArray &name, const QByteArray &data, const QByteArray &fileName,
                        const QByteArray &contentType) {
    FParts.push_back({name, data, fileName, contentType, true});
}

// Header names ignore case, so "content-type" finds "Content-Type". The first match wins, and an
// absent header looks the same as an empty one.
QByteArray THttpResponse::Header(const char *name) const {
    for (const auto &[n, v] : Headers)
        if (SameAsciiNoCase(n, name))
            return v;
    return {};
}

THttpClient::THttpClient() {
    // A program that forgot HttpGlobalInit still works; libcurl would do the
    // same lazily, only not thread-safely.
    HttpGlobalInit();
    FCurl = curl_easy_init();
}

THttpClient::~THttpClient() {
    if (FCurl)
        curl_easy_cleanup(FCurl);
}

// Cleaning up the handle closes the connections it kept for reuse. No settings are lost, since Run
// sets its options on each call; a null handle is reported there.
void THttpClient::CloseConnections() {
    if (FCurl)
        curl_easy_cleanup(FCurl);
    FCurl = curl_easy_init();
}

THttpResponse THttpClient::Get(const QString &url, const THttpHeaders &headers) {
    return Run(TMethod::Get, url, headers, nullptr, nullptr);
}

THttpResponse THttpClient::Post(const QString &url, const THttpHeaders &headers, const QByteArray &body) {
    return Run(TMethod::Post, url, headers, &body, nullptr);
}

THttpResponse THttpClient::PostForm(const QString &url, const THttpHeaders &headers, const THttpForm &form) {
    return Run(TMethod::PostForm, url, headers, nullptr, &form);
}

THttpResponse THttpClient::GetTo(const QString &url, const THttpHeaders &headers, const THttpSink &sink) {
    return Run(TMethod::Get, url, headers, nullptr, nullptr, &sink);
}

// body must be set for Post and form for PostForm, as they are used unchecked; the wrappers above
// see to that. One handle serves one transfer at a time, so a client must not run two requests at
// once.
THttpResponse THttpClient::Run(TMethod method, const QString &url, const THttpHeaders &headers,
                               const QByteArray *body, const THttpForm *form, const THttpSink *sink) {
    THttpResponse result;
    if (!FCurl) {
        result.Failure = THttpFailure::hfOther;
        result.FailureText = QStringLiteral("the HTTP library could not start");
        return result;
    }
    CURL *c = FCurl;
    // Keep the connection cache of the handle, forget every other option.
    curl_easy_reset(c);

    TTransfer transfer;
    transfer.Sink = sink;
    transfer.Abort = FAbort;
    transfer.Curl = c;
    char errorBuffer[CURL_ERROR_SIZE] = {0};
    const QByteArray urlBytes = url.toUtf8();
    const QByteArray caBundle = CurrentCaBundle();

    curl_easy_setopt(c, CURLOPT_URL, urlBytes.constData());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect is not followed: the caller gets the 3xx status and its Location header.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 requires the certificate to match the host name, on top of the chain check
    // above.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caBundle.isEmpty())
        curl_easy_setopt(c, CURLOPT_CAINFO, caBundle.constData());
    // Keeps libcurl from using signals for time-outs, which is needed in programs with several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // Loopback never goes through a proxy the environment may name.
    curl_easy_setopt(c, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(FConnectTimeoutMs));
    // Together these limit silence, not the whole transfer: it ends when the speed stays under 1
    // byte per second for the given time. Milliseconds are rounded up to seconds, so 1500 becomes
    // 2 and 1 does not become 0, which would switch the limit off.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, long((FResponseTimeoutMs + 999) / 1000));
    // A download is stored as sent: its size and digest are those of the file.
    if (!sink) curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    if (FTotalTimeoutMs > 0)
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(FTotalTimeoutMs));
    if (FHttp11Only)
        curl_easy_setopt(c, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    // Without FProxy, libcurl takes a proxy from the environment variables it knows.
    if (FProxy)
        curl_easy_setopt(c, CURLOPT_PROXY, FProxy->constData());
    // libcurl leaves progress calls off by default, so they are turned on only when someone can
    // cancel or wants the numbers.
    if ((sink && sink->Progress) || FAbort) {
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &OnProgress);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    }
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
    if (!FUserAgent.isEmpty())
        curl_easy_setopt(c, CURLOPT_USERAGENT, FUserAgent.constData());

    TSlist headerList;
    // libcurl reads "Name:" as an order to drop that header; "Name;" sends it with an empty value.
    for (const auto &[name, value] : headers)
        headerList.Add(value.isEmpty() ? name + ";" : name + ": " + value);
    // Big bodies go at once instead of waiting for a 100 Continue.
    headerList.Add("Expect:");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headerList.List);

    TMime mime;
    if (method == TMethod::Post) {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        // The explicit size lets the body contain zero bytes. libcurl does not copy the body, so
        // it must stay unchanged until the transfer ends.
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body->size()));
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body->constData());
    } else if (method == TMethod::PostForm) {
        mime.Mime = curl_mime_init(c);
        for (const THttpFormPart &p : form->Parts()) {
            curl_mimepart *part = curl_mime_addpart(mime.Mime);
            curl_mime_name(part, p.Name.constData());
            // curl_mime_data copies the bytes and takes their length, so binary files pass whole.
            curl_mime_data(part, p.Data.constData(), size_t(p.Data.size()));
            if (p.IsFile) {
                curl_mime_filename(part, p.FileName.constData());
                if (!p.ContentType.isEmpty())
                    curl_mime_type(part, p.ContentType.constData());
            }
        }
        curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.Mime);
    } else {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    }

    const CURLcode code = curl_easy_perform(c);
    long status = 0;
    // status stays 0 when no status line arrived, which the test on IsBodyBreak below relies on.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // The handle must not point at buffers that are about to go away.
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
    if (mime.Mime)
        curl_easy_setopt(c, CURLOPT_MIMEPOST, nullptr);

    // Tested first, so a cancelled request is never taken for a cut answer, and what had arrived
    // is dropped.
    if (transfer.Cancelled || code == CURLE_ABORTED_BY_CALLBACK) {
        result.Cancelled = true;
        result.Failure = THttpFailure::hfOther;
        result.FailureText = QStringLiteral("canceled");
        return result;
    }
    // If the server promises 1000 bytes with status 200 and closes after 400, the caller gets
    // status 200, those 400 bytes and BodyCut. A time-out before the status line has status 0 and
    // is a failure.
    if (code == CURLE_OK || (status > 0 && IsBodyBreak(code))) {
        result.Status = int(status);
        result.Body = std::move(transfer.Body);
        result.Headers = std::move(transfer.Headers);
        result.BodyCut = code != CURLE_OK;
        if (result.BodyCut)
            result.FailureText = QString::fromUtf8(errorBuffer[0] ? errorBuffer : curl_easy_strerror(code));
        return result;
    }
    result.Failure = IsCertificateFailure(code) ? THttpFailure::hfCertificate : THttpFailure::hfOther;
    // errorBuffer holds the more detailed text but may be empty; the general text for the code
    // then stands in.
    result.FailureText = QString::fromUtf8(errorBuffer[0] ? errorBuffer : curl_easy_strerror(code));
    return result;
}

QString HttpUrlHost(const QString &url) {
    QString host;
    CURLU *u = curl_url();
    if (!u)
        return host;
    const QByteArray bytes = url.trimmed().toUtf8();
    if (curl_url_set(u, CURLUPART_URL, bytes.constData(), 0) == CURLUE_OK) {
        char *part = nullptr;
        if (curl_url_get(u, CURLUPART_HOST, &part, 0) == CURLUE_OK && part) {
            host = QString::fromUtf8(part);
            if (host.startsWith(u'[') && host.endsWith(u']'))
                host = host.mid(1, host.size() - 2);
        }
        // The string from curl_url_get belongs to the caller and must go back through curl_free,
        // which accepts null.
        curl_free(part);
    }
    curl_url_cleanup(u);
    return host;
}

} // namespace qvnt
