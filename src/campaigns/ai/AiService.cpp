/*
 * Talks to the AI service over HTTP and keeps what has to outlive one request: addresses,
 * credential, proxy, token and balances. AiRequest copies the setup under the client lock, gets a
 * token from AiSignIn, posts the JSON and has ParseAiResponse turn the answer into a result.
 * AiSignIn reuses the cached token while it lasts and otherwise fetches a new one, along with a
 * balance. The application-wide balance is separate: callers such as GenerateEmail set it through
 * AiCreditsSet. The setters must run before requests, since without both addresses a request is
 * refused as not configured.
 */
#include "campaigns/ai/AiService.h"

#include "platform/HttpClient.h"
#include "platform/SettingsStore.h"
#include "store/Lang.h"
#include "store/Settings.h"

#include <QUuid>

#include <atomic>
#include <chrono>
#include <mutex>

namespace qvnt {

namespace {

using TSteady = std::chrono::steady_clock;

// The client lock guards all of this; it is held only while the values are
// copied, never during a request.
struct TClientState {
    QString BaseAddress;
    QString SignInEndpoint;
    TAiCredential Credential;
    // No value means a direct connection, not the system's or the environment's proxy.
    std::optional<QString> Proxy;
    // Empty means no token is cached and the next AiSignIn has to go to the network.
    QString Token;
    std::optional<TSteady::time_point> TokenExpiry; // none: lives until refused
    // Goes up when the addresses or the credential are set or the token is dropped. AiSignIn
    // compares it before and after its request to see whether its answer still fits the setup.
    quint64 ChangeCounter = 0;
    // The last balance a service answer gave, with the unit label from the sign-in. AiRequest
    // falls back on it when an answer brings no balance.
    TAiCredits LastKnown;
};

std::mutex GClientLock;
TClientState GClient;

// The application-wide balance has a lock of its own; the two are never
// held together.
std::mutex GCreditsLock;
// Changed through AiCreditsSet, not by AiRequest, so a caller decides when the figure shown to the
// user moves.
TAiCredits GAppCredits;

// Handed to the HTTP client of each request. AiAbortAll raises it, and it stays raised for later
// requests until ResetAiClientForTests lowers it.
std::atomic<bool> GAbort{false};
std::atomic<int> GTimeoutMsForTests{0};

// A token this close to its end is renewed before use rather than sent to
// be refused.
constexpr auto kTokenMargin = std::chrono::seconds(30);

QString UnexpectedAnswer(const QString &what) {
    return Tr("AiService.SUnexpected", "The AI service gave an unexpected answer (%1). Please try again later.")
        .arg(what);
}

QString NotConfiguredText() {
    return Tr("AiService.SNotConfigured", "AI is not set up in this copy of the program.");
}

QString NetworkErrorText() {
    return Tr("AiService.SNetwork", "Could not reach the AI service. Check the internet connection and try again.");
}

// A member of the wrong kind counts as absent.
QString StrMember(const TAiJson &o, const char *name) {
    const auto it = o.find(name);
    return it != o.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

int IntMember(const TAiJson &o, const char *name) {
    const auto it = o.find(name);
    if (it == o.end() || !it->is_number()) return 0;
    const double d = it->get<double>();
    // Converting an out-of-range double to int is undefined in C++, so the limits are applied
    // first: 3000000000 becomes 2147483647. Fractions are cut towards zero, 2.9 to 2.
    if (d >= 2147483647.0) return 2147483647;
    if (d <= -2147483648.0) return -2147483647 - 1;
    return int(d);
}

bool TrueMember(const TAiJson &o, const char *name) {
    const auto it = o.find(name);
    // Only a JSON true counts; the number 1 or the string "true" reads as false.
    return it != o.end() && it->is_boolean() && it->get<bool>();
}

std::optional<TAiJson> ParseObject(const QByteArray &text) {
    // The last argument turns exceptions off, so malformed text comes back as a discarded value.
    // Arrays and plain values are refused as well, because the callers look up members by name.
    TAiJson j = TAiJson::parse(text.constData(), text.constData() + text.size(), nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    return j;
}

int RequestTimeoutMs(int timeoutSeconds) {
    const int forTests = GTimeoutMsForTests.load();
    return forTests > 0 ? forTests : timeoutSeconds * 1000;
}

bool PostJsonMs(const QString &url, const QByteArray &body, const std::vector<QByteArray> &extraHeaders,
                int timeoutMs, const std::optional<QString> &proxy, int &httpStatus, QByteArray &responseText,
                QString &errorText) {
    // The outputs are reset first, so a false return leaves status 0 and no text. True means that
    // a complete HTTP answer arrived, whatever its status; judging 4xx and 5xx is left to
    // ParseAiResponse.
    httpStatus = 0;
    responseText.clear();
    errorText.clear();
    try {
        THttpClient client;
        client.SetHttp11Only(true);
        client.SetAbortFlag(&GAbort);
        // Zero sets no limits here and leaves the client's own in force.
        if (timeoutMs > 0) {
            client.SetTotalTimeoutMs(timeoutMs);
            client.SetResponseTimeoutMs(timeoutMs);
            // Connecting gets at most 30 seconds of the total: a limit of 120000 ms allows 30000
            // for it, and one of 5000 allows all 5000.
            client.SetConnectTimeoutMs(std::min(timeoutMs, 30000));
        }
        // An explicit proxy, or explicitly none: a stray https_proxy of the
        // environment must not decide where the account's token goes.
        client.SetProxy(proxy ? proxy->toUtf8() : QByteArray(""));
        THttpHeaders headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
        for (const QByteArray &line : extraHeaders) {
            // Splits at the first colon, so a value may contain more of them. A line without a
            // colon or without a name before it is left out.
            const qsizetype colon = line.indexOf(':');
            if (colon > 0) headers.emplace_back(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
        }
        // Catches an abort raised before the request began, so no connection is opened during
        // shutdown.
        if (GAbort.load()) {
            errorText = QStringLiteral("canceled");
            return false;
        }
        const THttpResponse r = client.Post(url, headers, body);
        // A cut body counts as a failure even with a good status, since half a JSON text could not
        // be read anyway.
        if (r.Status <= 0 || r.Failure != THttpFailure::hfNone || r.Cancelled || r.BodyCut) {
            errorText = r.FailureText.trimmed();
            return false;
        }
        httpStatus = r.Status;
        responseText = r.Body;
        return true;
    } catch (const std::exception &e) {
        errorText = QString::fromUtf8(e.what());
        return false;
    } catch (...) {
        errorText = QStringLiteral("unknown failure");
        return false;
    }
}

TAiResult NetworkError() {
    TAiResult r;
    r.ErrorCode = QStringLiteral("NETWORK_ERROR");
    r.Message = NetworkErrorText();
    return r;
}

} // namespace

void ConfigureAiService() {
    const TSettingsStore st;
    TAiCredential credential;
    credential.InstallId = InstallIdFromSecret(UnprotectSecret(st.GetString("UnsubSecret")));
    credential.AccountKey = UnprotectSecret(st.GetString("AiAccountKey"));
    const QString proxy = st.GetString("AiProxy").trimmed();
    SetAiCredential(credential);
    SetAiProxy(proxy.isEmpty() ? std::nullopt : std::optional<QString>(proxy));
    // The addresses go in last. On the first configuration a request made meanwhile finds them
    // empty and is refused, instead of going out without the credential or the proxy.
    SetAiEndpoints(st.GetString("AiServiceUrl").trimmed(), st.GetString("AiSignInUrl").trimmed());
}

void SetAiEndpoints(const QString &baseAddress, const QString &signInEndpoint) {
    // AiRequest joins address and path directly, so a trailing slash would be doubled by a path
    // that begins with one.
    QString base = baseAddress;
    while (base.endsWith(u'/')) base.chop(1);
    std::lock_guard<std::mutex> lock(GClientLock);
    GClient.BaseAddress = base;
    GClient.SignInEndpoint = signInEndpoint;
    // The token was issued for the previous setup. Dropping it and raising the counter also keeps
    // a sign-in already under way from storing its token afterwards.
    GClient.Token.clear();
    GClient.TokenExpiry.reset();
    ++GClient.ChangeCounter;
}

void SetAiCredential(const TAiCredential &credential) {
    std::lock_guard<std::mutex> lock(GClientLock);
    GClient.Credential = credential;
    GClient.Token.clear();
    GClient.TokenExpiry.reset();
    ++GClient.ChangeCounter;
}

void SetAiProxy(const std::optional<QString> &proxy) {
    std::lock_guard<std::mutex> lock(GClientLock);
    // The token stays valid when the route changes, so it is kept. Requests that already copied
    // the old proxy finish with it.
    GClient.Proxy = proxy;
}

void StoreAiAccountKey(const QString &accountKey) {
    // Writes the setting alone, in protected form. The running client goes on with its old
    // credential until ConfigureAiService or SetAiCredential is called.
    TSettingsStore().PutString("AiAccountKey", ProtectSecret(accountKey));
}

void AiAbortAll() { GAbort.store(true); }

// A fresh key marks a new operation; repeating a request under the same key is what lets the
// service recognise it.
QString NewIdempotencyKey() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower(); }

bool AiPostJson(const QString &url, const QByteArray &body, const std::vector<QByteArray> &extraHeaders,
                int timeoutSeconds, int &httpStatus, QByteArray &responseText, QString &errorText) {
    std::optional<QString> proxy;
    {
        std::lock_guard<std::mutex> lock(GClientLock);
        proxy = GClient.Proxy;
    }
    // A timeout of zero or less means no limit is set, and the test override does not apply to it
    // either.
    return PostJsonMs(url, body, extraHeaders, timeoutSeconds > 0 ? RequestTimeoutMs(timeoutSeconds) : 0, proxy,
                      httpStatus, responseText, errorText);
}

TAiCredits ParseAiCredits(const TAiJson &answer) {
    TAiCredits c;
    const auto it = answer.find("credits");
    if (it == answer.end() || !it->is_object()) return c;
    // The object's presence makes the balance known; numbers missing from it read as 0.
    c.Known = true;
    c.UnitLabel = StrMember(*it, "label");
    c.Balance = IntMember(*it, "balance");
    c.Reserved = IntMember(*it, "reserved");
    c.Available = IntMember(*it, "available");
    return c;
}

TAiResult ParseAiResponse(int httpStatus, const QByteArray &responseText) {
    TAiResult r;
    r.HttpStatus = httpStatus;
    const std::optional<TAiJson> answer = ParseObject(responseText);
    if (!answer) {
        // An answer that is not a JSON object did not come in the service's own format, so the
        // message is built from the status number alone.
        if (httpStatus == 404) {
            r.ErrorCode = QStringLiteral("NOT_FOUND");
            r.Message = UnexpectedAnswer(QStringLiteral("404"));
        } else {
            r.ErrorCode = QStringLiteral("CLIENT_PARSE_ERROR");
            r.Message = UnexpectedAnswer(QString::number(httpStatus));
        }
        return r;
    }
    r.Credits = ParseAiCredits(*answer);
    // Both signs are needed: a 200 without ok set to true goes on to the error handling below.
    if (httpStatus == 200 && TrueMember(*answer, "ok")) {
        const auto res = answer->find("result");
        if (res != answer->end() && res->is_object()) {
            r.Format = StrMember(*res, "format");
            r.Body = StrMember(*res, "body");
        }
        r.Charged = IntMember(*answer, "charged");
        r.Replayed = TrueMember(*answer, "replayed");
        r.OK = true;
        // Charged, Credits and Replayed are already filled in and survive this, so a failed result
        // still tells what it cost.
        if (r.Body.isEmpty()) FailAsEmptyResult(r);
        return r;
    }
    r.ErrorCode = StrMember(*answer, "errorCode");
    if (r.ErrorCode.isEmpty()) r.ErrorCode = QStringLiteral("CLIENT_PARSE_ERROR");
    // The message is chosen from the code, so the user reads a translated text and not wording
    // sent by the service.
    r.Message = AiErrorMessage(r.ErrorCode);
    return r;
}

QString AiErrorMessage(const QString &code) {
    if (code == "INSUFFICIENT_CREDITS")
        return Tr("AiService.SNoCredits", "There are not enough AI credits for this. Buy more credits to continue.");
    if (code == "REQUEST_TOO_LARGE")
        return Tr("AiService.STooLarge",
                  "This request is too large for the AI. Shorten the brief or use a smaller template.");
    if (code == "RATE_LIMITED")
        return Tr("AiService.SRateLimited",
                  "Too many AI requests in a short time. Please wait a minute and try again.");
    if (code == "PROVIDER_ERROR")
        return Tr("AiService.SProvider", "The AI could not complete this request. Nothing was charged; please try again.");
    if (code == "SERVICE_UNAVAILABLE")
        return Tr("AiService.SUnavailable",
                  "The AI service is busy or unavailable right now. Please try again in a moment.");
    if (code == "CREDITS_DISABLED")
        return Tr("AiService.SCreditsDisabled", "AI credits are not available for this product.");
    if (code == "TOKEN_EXPIRED" || code == "TOKEN_INVALID")
        return Tr("AiService.SToken",
                  "The AI service did not accept this program's sign-in. Please try again; if it keeps happening, "
                  "check the AI sign-in in Settings.");
    // An unknown code is shown in the message, which gives support something to go by.
    return UnexpectedAnswer(code);
}

bool IsRetryableAiError(const TAiResult &result) {
    if (result.OK) return false;
    const QString &c = result.ErrorCode;
    // These failures may pass without the user changing anything. Missing credits or an oversized
    // request would fail the same way again.
    return c == "SERVICE_UNAVAILABLE" || c == "PROVIDER_ERROR" || c == "RATE_LIMITED" || c == "NETWORK_ERROR";
}

void DropCachedToken() {
    std::lock_guard<std::mutex> lock(GClientLock);
    GClient.Token.clear();
    GClient.TokenExpiry.reset();
    // Raised so that a sign-in that started before the drop does not put its token back into the
    // cache.
    ++GClient.ChangeCounter;
}

TAiCredits LastKnownCredits() {
    std::lock_guard<std::mutex> lock(GClientLock);
    return GClient.LastKnown;
}

quint64 AiChangeCounter() {
    std::lock_guard<std::mutex> lock(GClientLock);
    return GClient.ChangeCounter;
}

bool AiSignIn(const QString &signInEndpoint, QString &token, TAiResult &failure) {
    token.clear();
    failure = TAiResult();
    TAiCredential credential;
    std::optional<QString> proxy;
    quint64 counter = 0;
    {
        std::lock_guard<std::mutex> lock(GClientLock);
        // A token without an expiry is used until the service refuses it. One with 20 seconds left
        // is inside the 30 second margin and is renewed now.
        if (!GClient.Token.isEmpty() && (!GClient.TokenExpiry || TSteady::now() + kTokenMargin < *GClient.TokenExpiry)) {
            token = GClient.Token;
            return true;
        }
        credential = GClient.Credential;
        proxy = GClient.Proxy;
        // Read under the same lock as the credential, so the number belongs to exactly the values
        // that are sent.
        counter = GClient.ChangeCounter;
    }
    if (signInEndpoint.isEmpty()) {
        failure.ErrorCode = QStringLiteral("NOT_CONFIGURED");
        failure.Message = NotConfiguredText();
        return false;
    }
    TAiJson request = TAiJson::object();
    request["installId"] = credential.InstallId.toStdString();
    request["accountKey"] = credential.AccountKey.toStdString();
    int status = 0;
    QByteArray text;
    QString error;
    if (!PostJsonMs(signInEndpoint, QByteArray::fromStdString(AsciiJson(request)), {},
                    RequestTimeoutMs(kAiTimeoutSeconds), proxy, status, text, error)) {
        failure = NetworkError();
        return false;
    }
    const std::optional<TAiJson> answer = ParseObject(text);
    const QString newToken = answer ? StrMember(*answer, "token") : QString();
    if (status != 200 || newToken.isEmpty()) {
        failure = ParseAiResponse(status, text);
        // A 200 with no token and no error code of its own gets a message that says so; one that
        // does carry a code keeps it.
        if (status == 200 && (failure.ErrorCode.isEmpty() || failure.ErrorCode == "CLIENT_PARSE_ERROR")) {
            failure = TAiResult();
            failure.HttpStatus = status;
            failure.ErrorCode = QStringLiteral("CLIENT_PARSE_ERROR");
            failure.Message = UnexpectedAnswer(QStringLiteral("no token"));
        }
        // ParseAiResponse may have read the answer as a success, so the failure is made certain.
        // The balance is cleared as well, which lets AiRequest fill in the last known one.
        failure.OK = false;
        failure.Credits = TAiCredits();
        return false;
    }
    token = newToken;
    const int expiresIn = IntMember(*answer, "expiresIn");
    const TAiCredits credits = ParseAiCredits(*answer);
    std::lock_guard<std::mutex> lock(GClientLock);
    // Endpoints or credential changed while we were away: this token and
    // balance belong to the old setup, so serve this request and keep none.
    if (GClient.ChangeCounter != counter) return true;
    GClient.Token = newToken;
    // The lifetime is counted from the arrival of the answer. A missing, zero or negative value
    // means no known end.
    if (expiresIn > 0)
        GClient.TokenExpiry = TSteady::now() + std::chrono::seconds(expiresIn);
    else
        GClient.TokenExpiry.reset();
    // A sign-in without a balance leaves the previous one in place.
    if (credits.Known) GClient.LastKnown = credits;
    return true;
}

TAiResult AiRequest(const QString &path, const TAiJson &request, const QString &idempotencyKey) {
    TAiResult result;
    QString base, signIn;
    std::optional<QString> proxy;
    {
        // One copy serves both attempts, so a change of address or proxy during the request does
        // not split it between two services.
        std::lock_guard<std::mutex> lock(GClientLock);
        base = GClient.BaseAddress;
        signIn = GClient.SignInEndpoint;
        proxy = GClient.Proxy;
    }
    if (base.isEmpty() || signIn.isEmpty()) {
        result.ErrorCode = QStringLiteral("NOT_CONFIGURED");
        result.Message = NotConfiguredText();
        return result;
    }
    // Written once: a renewed attempt sends exactly the same bytes.
    const QByteArray body = QByteArray::fromStdString(AsciiJson(request));
    // Both attempts carry the same key, so the service can tell the second from a new order.
    const QByteArray keyLine = "Idempotency-Key: " + idempotencyKey.toUtf8();
    // Two rounds at most: the second runs just when the service refused the token, and a repeated
    // refusal is returned to the caller. Other failures are not retried here; IsRetryableAiError
    // tells the caller which ones may be.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        QString token;
        TAiResult failure;
        if (!AiSignIn(signIn, token, failure)) {
            result = failure;
            break;
        }
        int status = 0;
        QByteArray text;
        QString error;
        if (!PostJsonMs(base + path, body, {"Authorization: Bearer " + token.toUtf8(), keyLine},
                        RequestTimeoutMs(kAiTimeoutSeconds), proxy, status, text, error)) {
            result = NetworkError();
            break;
        }
        result = ParseAiResponse(status, text);
        if (result.Credits.Known) {
            // The label comes from the sign-in; answers only move the numbers.
            std::lock_guard<std::mutex> lock(GClientLock);
            result.Credits.UnitLabel = GClient.LastKnown.UnitLabel;
            GClient.LastKnown = result.Credits;
        }
        if (attempt == 1 && (result.ErrorCode == "TOKEN_EXPIRED" || result.ErrorCode == "TOKEN_INVALID")) {
            // Without the drop AiSignIn would hand out the refused token again.
            DropCachedToken();
            continue;
        }
        break;
    }
    // Gives failures and answers without a balance the last known figure, so the caller still has
    // one to show.
    if (!result.Credits.Known) result.Credits = LastKnownCredits();
    return result;
}

bool AiRefreshCredits(TAiCredits &credits, QString &errorText) {
    credits = TAiCredits();
    errorText.clear();
    QString signIn;
    {
        std::lock_guard<std::mutex> lock(GClientLock);
        signIn = GClient.SignInEndpoint;
        if (!signIn.isEmpty()) {
            // The balance arrives with the sign-in answer, so the token is cleared to force a real
            // sign-in instead of a cached reply. The counter stays as it is because the setup has
            // not changed.
            GClient.Token.clear();
            GClient.TokenExpiry.reset();
        }
    }
    if (signIn.isEmpty()) {
        errorText = NotConfiguredText();
        return false;
    }
    QString token;
    TAiResult failure;
    const bool ok = AiSignIn(signIn, token, failure);
    // Filled in on failure too, so the caller can show the old figure beside the error text.
    credits = LastKnownCredits();
    if (!ok) errorText = failure.Message;
    return ok;
}

TAiCredits AiCreditsGet() {
    std::lock_guard<std::mutex> lock(GCreditsLock);
    return GAppCredits;
}

void AiCreditsSet(const TAiCredits &credits) {
    // An unknown balance must not overwrite a known one, for instance after a network failure.
    if (!credits.Known) return;
    std::lock_guard<std::mutex> lock(GCreditsLock);
    GAppCredits = credits;
}

QString CreditsText(int credits) {
    // IsSingularCount picks between two separately translatable texts, so callers should not build
    // the wording from a number themselves.
    return IsSingularCount(credits) ? Tr("AiService.SCredit", "%1 credit").arg(credits)
                                    : Tr("AiService.SCredits", "%1 credits").arg(credits);
}

// The two locks are taken in separate blocks, one after the other, which keeps the rule that they
// are not held together. The abort flag is lowered too, or later requests would still be canceled.
void ResetAiClientForTests() {
    {
        std::lock_guard<std::mutex> lock(GClientLock);
        GClient = TClientState();
    }
    {
        std::lock_guard<std::mutex> lock(GCreditsLock);
        GAppCredits = TAiCredits();
    }
    GAbort.store(false);
    GTimeoutMsForTests.store(0);
}

// Zero or a negative value brings back the timeouts the callers ask for.
void SetAiTimeoutMsForTests(int timeoutMs) { GTimeoutMsForTests.store(timeoutMs); }

void FailAsEmptyResult(TAiResult &result) {
    // Status, charge and balance are left as they were; just the verdict, the code and the message
    // change.
    result.OK = false;
    result.ErrorCode = QStringLiteral("CLIENT_PARSE_ERROR");
    result.Message = UnexpectedAnswer(QStringLiteral("empty result"));
}

} // namespace qvnt
