#pragma once
// The one road by which the HTTP sending services (SendGrid, Mailgun,
// Postmark) reach their APIs: a client with the settings all three share, one
// request turned into one plain record whatever happens, and the small
// helpers every service needs (retry delay, Basic authorisation, path
// segments, the base address of an account).
//
// Nothing here raises for a failed request or an HTTP error status; what a
// status means is the business of each service.
#include "platform/HttpClient.h"

#include <QString>
#include <memory>
#include <utility>
#include <vector>

namespace qvnt {

struct TApiResponse {
    qint32 Status = 0;      // the answer's HTTP status, whatever it is; 0: no answer
    QString Body;           // the answer's body read as UTF-8 (bad bytes become U+FFFD)
    QString Error;          // with Status 0: why there was no answer
    qint32 RetryAfterMs = 0; // RetryDelayMs of the answer's headers, 0..900000
};

using TApiHeaders = std::vector<std::pair<QString, QString>>;
using TApiClient = std::unique_ptr<THttpClient>;

// User-Agent "Quorvant/2.0", connect time-out 30 s, response time-out 120 s,
// redirects not followed, certificates verified.
TApiClient NewApiClient();

TApiResponse ApiGet(THttpClient &client, const QString &url, const TApiHeaders &headers);
// The caller names the body's content type in the headers.
TApiResponse ApiPost(THttpClient &client, const QString &url, const TApiHeaders &headers,
                     const QByteArray &body);
TApiResponse ApiPostForm(THttpClient &client, const QString &url, const TApiHeaders &headers,
                         const THttpForm &form);

// The delay the answer's headers ask for, in ms: Retry-After in whole seconds
// (> 0), else X-RateLimit-Reset as a Unix time after nowUnix; capped at
// 900000; 0 otherwise (also for a Retry-After that holds an HTTP date).
qint32 RetryDelayMs(const QString &retryAfter, const QString &rateLimitReset, qint64 nowUnix);

// "Basic " and the base64 of the UTF-8 of "user:password".
QString BasicAuthorization(const QString &user, const QString &password);

// Percent-encodes the UTF-8 of text for one URL path segment: bytes below 33
// or above 126 and the characters " # ' < > % as %XX (upper-case hex). The
// slash, "?" and "&" stay as they are.
QString EncodePathSegment(const QString &text);

// The default HTTPS base addresses of the services. Tests point them at a
// local fake, so that the region rules can be reached without "api_base".
enum class TApiHost { ahSendGridUS, ahSendGridEU, ahMailgunUS, ahMailgunEU, ahPostmark };
QString DefaultApiBase(TApiHost host);
// Tests only; an empty url restores the built-in address.
void SetDefaultApiBase(TApiHost host, const QString &url);

// The base address an account's requests go to, without trailing "/".
struct TApiBase {
    QString Url;         // empty when refused
    QString Error;       // why the override was refused (a user text)
    bool Overridden = false;
};
// apiBase is the account's "api_base" (may be empty). An override receives
// the API key, so only https:// is taken, and http:// only for the loopback
// host (tests run services there); anything else is refused with Error.
TApiBase ResolveApiBase(const QString &apiBase, TApiHost defaultHost);
// The override for a log line: no user name or password of the URL.
QString ApiBaseForLog(const QString &url);

} // namespace qvnt
