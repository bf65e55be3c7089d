#pragma once
// The client of the AI writing service: the only way the program talks to
// it. One endpoint takes a JSON request with a bearer token and an
// idempotency key and answers with the result, the charge and the balance.
//
// Everything here is called from worker threads and blocks; nothing raises
// to the caller: every failure comes back as a TAiResult with OK false.
//
// Sign-in: a POST of {"installId", "accountKey"} (ASCII JSON) to the sign-in
// endpoint; the answer {"token", "expiresIn" (seconds), "credits"} gives the
// bearer token, kept in memory only, and the account's balance. A failed
// sign-in answers like the service does ({"errorCode"}). The account key is
// stored wrapped like every other secret ("AiAccountKey"), and no request
// header is ever written to a log.
#include "campaigns/ai/AiJson.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <utility>
#include <vector>

namespace qvnt {

struct TAiCredits {
    bool Known = false;
    QString UnitLabel;
    int Balance = 0;
    int Reserved = 0;
    int Available = 0;
};

struct TAiResult {
    bool OK = false;
    int HttpStatus = 0;
    QString ErrorCode;
    QString Message;
    QString Format;
    QString Body;
    int Charged = 0;
    bool Replayed = false;
    TAiCredits Credits;
};

// What the installation signs in with.
struct TAiCredential {
    QString InstallId;
    QString AccountKey;
};

// The one path of every operation.
inline constexpr const char *kAiGeneratePath = "/v1/qvr/generate";
inline constexpr int kAiTimeoutSeconds = 180;

// Program start: endpoints ("AiServiceUrl", "AiSignInUrl"), proxy
// ("AiProxy") and credential (the installation id of "UnsubSecret", the
// wrapped "AiAccountKey") from the settings store.
void ConfigureAiService();
// Stores the base address without trailing "/", the sign-in endpoint as
// given; forgets the cached token and raises the change counter.
void SetAiEndpoints(const QString &baseAddress, const QString &signInEndpoint);
void SetAiCredential(const TAiCredential &credential);
// A proxy for every request; nullopt (the default) goes direct, whatever
// the environment's proxy variables say.
void SetAiProxy(const std::optional<QString> &proxy);
// Wraps the account key and stores it as "AiAccountKey"; throws EQvntError
// when the store cannot be written.
void StoreAiAccountKey(const QString &accountKey);

// Program end: every request running now or later stops at once with
// NETWORK_ERROR, so closing never waits for a slow answer.
void AiAbortAll();

QString NewIdempotencyKey();

// One request (with one renewal of the token) to base + path.
TAiResult AiRequest(const QString &path, const TAiJson &request, const QString &idempotencyKey);

// One POST; false (with an error text) when no answer came back. Any
// status is an answer.
bool AiPostJson(const QString &url, const QByteArray &body, const std::vector<QByteArray> &extraHeaders,
                int timeoutSeconds, int &httpStatus, QByteArray &responseText, QString &errorText);

TAiResult ParseAiResponse(int httpStatus, const QByteArray &responseText);
TAiCredits ParseAiCredits(const TAiJson &answer);
QString AiErrorMessage(const QString &code);
// A success whose result text is empty (as sent, or once cleaned of its
// fence and chatter) is a failure: nothing to put in. What was charged and
// the balance stay as the service said.
void FailAsEmptyResult(TAiResult &result);
bool IsRetryableAiError(const TAiResult &result);

void DropCachedToken();
TAiCredits LastKnownCredits();
quint64 AiChangeCounter();

// A bearer token: the cached one while it lives, else a new sign-in (which
// also stores the balance as the last known one). False with *failure set
// when the sign-in fails.
bool AiSignIn(const QString &signInEndpoint, QString &token, TAiResult &failure);
bool AiRefreshCredits(TAiCredits &credits, QString &errorText);

TAiCredits AiCreditsGet();
void AiCreditsSet(const TAiCredits &credits);

QString CreditsText(int credits);

// Tests: forget every shared record and the abort, and use `timeoutMs` in
// place of the 180 s time-out (0 restores it).
void ResetAiClientForTests();
void SetAiTimeoutMsForTests(int timeoutMs);

} // namespace qvnt
