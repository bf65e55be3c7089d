/*
 * Carries the mail services' HTTP requests and turns each outcome into one TApiResponse: a
 * received answer brings its status, body and retry delay, a failure brings status 0 and a text
 * for the user. Headers pass through ToHttpHeaders on the way out, and results through
 * ToApiResponse on the way back. Separately, ResolveApiBase settles the address to call, from the
 * account's own setting or from a process-wide default. That default sits behind a mutex, so
 * threads may read and set it at the same time.
 */
#include "sending/ApiHttp.h"

#include "platform/Clock.h"
#include "store/Lang.h"
#include "store/Log.h"

#include <QDateTime>
#include <QHostAddress>
#include <QUrl>

#include <array>
#include <mutex>

namespace qvnt {

namespace {

constexpr qint32 KMaxRetryDelayMs = 900000;

qint32 SecondsToCappedMs(qint64 seconds) {
    // Comparing before multiplying keeps the product in range: at most 899 * 1000 is computed,
    // however large the header's number is.
    return seconds >= KMaxRetryDelayMs / 1000 ? KMaxRetryDelayMs : qint32(seconds * 1000);
}

bool ParseWholeNumber(const QString &text, qint64 &value) {
    const QString t = text.trimmed();
    if (t.isEmpty())
        return false;
    bool ok = false;
    // The whole text must be a number, so "30 s" or an HTTP date fails here and the caller moves
    // on to its next choice.
    value = t.toLongLong(&ok);
    return ok;
}

THttpHeaders ToHttpHeaders(const TApiHeaders &headers) {
    THttpHeaders out;
    out.reserve(headers.size());
    for (const auto &[name, value] : headers) {
        // A line break inside a value (a key pasted with one) would start a
        // header line of its own.
        QByteArray v = value.toUtf8();
        v.replace('\r', QByteArray()).replace('\n', QByteArray());
        out.emplace_back(name.toUtf8(), v);
    }
    return out;
}

TApiResponse ToApiResponse(const QString &url, THttpResponse &&r) {
    TApiResponse result;
    if (r.Failure == THttpFailure::hfNone) {
        result.Status = r.Status;
        // A received answer stays received: bytes that are no UTF-8 become
        // U+FFFD rather than turning a 2xx into "no answer" (and the message
        // into a duplicate on the next try).
        result.Body = QString::fromUtf8(r.Body);
        result.RetryAfterMs = RetryDelayMs(QString::fromLatin1(r.Header("Retry-After")),
                                           QString::fromLatin1(r.Header("X-RateLimit-Reset")),
                                           ClockNowUtc().toSecsSinceEpoch());
        // A body that broke off still counts as an answer: the status stands and the break is only
        // logged.
        if (r.BodyCut)
            Log(QStringLiteral("HTTP answer from %1 broke off after status %2: %3")
                    .arg(HttpUrlHost(url), QString::number(r.Status), r.FailureText));
        return result;
    }
    if (r.Failure == THttpFailure::hfCertificate) {
        result.Error = Tr("ApiHttp.SCertNotTrusted", "The service's certificate is not trusted on this computer: %1")
                           .arg(r.FailureText);
    } else {
        QString host = HttpUrlHost(url);
        if (host.isEmpty())
            host = url;
        result.Error = Tr("ApiHttp.SCouldNotReach", "Could not reach %1: %2").arg(host, r.FailureText);
    }
    return result;
}

struct TDefaultBases {
    std::mutex Lock;
    // Indexed by the TApiHost value, so a new enumerator needs a larger array. An empty entry
    // means the built-in address.
    std::array<QString, 5> Override;
};

TDefaultBases &DefaultBases() {
    static TDefaultBases bases;
    return bases;
}

QString BuiltInBase(TApiHost host) {
    switch (host) {
    case TApiHost::ahSendGridUS: return QStringLiteral("https://api.sendgrid.com");
    case TApiHost::ahSendGridEU: return QStringLiteral("https://api.eu.sendgrid.com");
    case TApiHost::ahMailgunUS: return QStringLiteral("https://api.mailgun.net");
    case TApiHost::ahMailgunEU: return QStringLiteral("https://api.eu.mailgun.net");
    case TApiHost::ahPostmark: return QStringLiteral("https://api.postmarkapp.com");
    }
    return {};
}

QString WithoutTrailingSlashes(QString url) {
    while (url.endsWith(u'/'))
        url.chop(1);
    return url;
}

bool IsLoopbackHost(const QString &host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    // QHostAddress reads only literal IP addresses and looks up no names, so a name other than
    // localhost is not loopback, whatever it resolves to.
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

TApiClient NewApiClient() {
    auto client = std::make_unique<THttpClient>();
    client->SetUserAgent("Quorvant/2.0");
    client->SetConnectTimeoutMs(30000);
    client->SetResponseTimeoutMs(120000);
    return client;
}

TApiResponse ApiGet(THttpClient &client, const QString &url, const TApiHeaders &headers) {
    return ToApiResponse(url, client.Get(url, ToHttpHeaders(headers)));
}

TApiResponse ApiPost(THttpClient &client, const QString &url, const TApiHeaders &headers,
                     const QByteArray &body) {
    return ToApiResponse(url, client.Post(url, ToHttpHeaders(headers), body));
}

TApiResponse ApiPostForm(THttpClient &client, const QString &url, const TApiHeaders &headers,
                         const THttpForm &form) {
    return ToApiResponse(url, client.PostForm(url, ToHttpHeaders(headers), form));
}

qint32 RetryDelayMs(const QString &retryAfter, const QString &rateLimitReset, qint64 nowUnix) {
    qint64 n = 0;
    // Retry-After wins when it is a number above 0; a zero, a date or a missing header falls
    // through to the reset time.
    if (ParseWholeNumber(retryAfter, n) && n > 0)
        return SecondsToCappedMs(n);
    // The reset is a point in time, so the current time is subtracted: with nowUnix 1000, a reset
    // of 1030 gives 30000 ms, one of 5000 gives the cap of 900000, and one of 990 gives 0.
    if (ParseWholeNumber(rateLimitReset, n))
        return n > nowUnix ? SecondsToCappedMs(n - nowUnix) : 0;
    return 0;
}

QString BasicAuthorization(const QString &user, const QString &password) {
    return QStringLiteral("Basic ") + QString::fromLatin1((user + u':' + password).toUtf8().toBase64());
}

QString EncodePathSegment(const QString &text) {
    static const char hex[] = "0123456789ABCDEF";
    const QByteArray bytes = text.toUtf8();
    QString out;
    out.reserve(bytes.size());
    for (const char ch : bytes) {
        // Where char is signed, bytes above 127 would be negative and index outside the hex table,
        // hence the cast.
        const auto b = static_cast<unsigned char>(ch);
        // A space (32) becomes %20 and "é" becomes %C3%A9. The percent sign is encoded too, so
        // text must arrive unencoded: "a%20b" would turn into "a%2520b".
        if (b < 33 || b > 126 || b == '"' || b == '#' || b == '\'' || b == '<' || b == '>' || b == '%') {
            out += u'%';
            out += QLatin1Char(hex[b >> 4]);
            out += QLatin1Char(hex[b & 15]);
        } else {
            out += QLatin1Char(char(b));
        }
    }
    return out;
}

QString DefaultApiBase(TApiHost host) {
    TDefaultBases &bases = DefaultBases();
    std::lock_guard<std::mutex> lock(bases.Lock);
    // The reference points into the shared array, so it may be used only under the lock; the
    // returned copy is made before the lock is released.
    const QString &o = bases.Override[size_t(host)];
    return o.isEmpty() ? BuiltInBase(host) : o;
}

void SetDefaultApiBase(TApiHost host, const QString &url) {
    TDefaultBases &bases = DefaultBases();
    std::lock_guard<std::mutex> lock(bases.Lock);
    bases.Override[size_t(host)] = url;
}

TApiBase ResolveApiBase(const QString &apiBase, TApiHost defaultHost) {
    TApiBase result;
    const QString text = apiBase.trimmed();
    if (text.isEmpty()) {
        result.Url = WithoutTrailingSlashes(DefaultApiBase(defaultHost));
        return result;
    }
    // Set before the checks, so a refused override also reports Overridden. It does not fall back
    // to the default address: Url stays empty and Error says why.
    result.Overridden = true;
    // Strict mode rejects malformed text, where QUrl's default mode would try to repair it.
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // A query or fragment is refused because a path appended to such a base would end up inside
    // it.
    const bool safe = url.isValid() && !url.host().isEmpty() && !url.hasQuery() && !url.hasFragment() &&
                      (scheme == u"https" || (scheme == u"http" && IsLoopbackHost(url.host())));
    if (!safe) {
        // The address is quoted through ApiBaseForLog, so a password written into it does not
        // reach the message.
        result.Error = Tr("ApiHttp.SUnsafeApiBase",
                          "The account's API address \"%1\" is not used: only an https:// address may "
                          "receive the API key. Remove \"api_base\" from the account, or correct it.")
                           .arg(ApiBaseForLog(text));
        return result;
    }
    result.Url = WithoutTrailingSlashes(text);
    return result;
}

QString ApiBaseForLog(const QString &url) {
    const QUrl u(url.trimmed());
    // Text that does not parse is not echoed, since no user name or password could be cut out of
    // it.
    if (!u.isValid())
        return QStringLiteral("(not a URL)");
    return u.toString(QUrl::RemoveUserInfo);
}

} // namespace qvnt
