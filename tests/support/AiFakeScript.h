/*
 * Builds the Json script that the fake server answers from, and picks out the requests it
 * received. A test makes the answer with ScriptOk or ScriptFailure, puts it into an entry for a
 * path with ScriptGenerate, joins the entries with Script, and later reads SentRequests.
 */
#pragma once
// Scripted answers of the AI writing service for the fake on 127.0.0.1
// (support/servers/fake_providers.h): sign-in, generate, and what it received.
#include "support/servers/fake_providers.h"

#include <string>
#include <vector>

namespace qvnt::test {

// Nothing is reserved, so available equals balance. The label key is left out unless one is given.
inline Json ScriptCredits(int balance, const char *label = nullptr) {
    Json c = {{"balance", balance}, {"reserved", 0}, {"available", balance}};
    if (label) c["label"] = label;
    return c;
}

// With times at 0 the entry carries no "times" key at all; the generate entries below do the same.
inline Json ScriptSignIn(const char *token, int balance = 50, int times = 0) {
    Json s = {{"method", "POST"}, {"path", "/signin"}, {"status", 200},
              {"json", {{"token", token}, {"expiresIn", 3600}, {"credits", ScriptCredits(balance, "credits")}}}};
    if (times) s["times"] = times;
    return s;
}

inline Json ScriptGenerate(int status, const Json &answer, int times = 0) {
    Json s = {{"method", "POST"}, {"path", "/v1/qvr/generate"}, {"status", status}, {"json", answer}};
    if (times) s["times"] = times;
    return s;
}

// The answer goes under "body" as plain text instead of "json", so it can be something that is not
// valid JSON.
inline Json ScriptGenerateText(int status, const char *body, int times = 0) {
    Json s = {{"method", "POST"}, {"path", "/v1/qvr/generate"}, {"status", status}, {"body", body}};
    if (times) s["times"] = times;
    return s;
}

inline Json ScriptOk(const std::string &body, int charged, int balance, const char *format = "html") {
    return {{"ok", true}, {"result", {{"format", format}, {"body", body}}}, {"charged", charged},
            {"credits", ScriptCredits(balance)}};
}

inline Json ScriptFailure(const char *code) { return {{"ok", false}, {"errorCode", code}}; }

inline Json Script(std::vector<Json> entries) { return Json{{"script", std::move(entries)}}; }

// Returns copies, in the order in which Requests() lists them.
inline std::vector<Json> RequestsTo(const TFakeProviders &fake, const std::string &path) {
    std::vector<Json> out;
    for (const Json &r : fake.Requests())
        if (r["path"] == path) out.push_back(r);
    return out;
}

// The bodies the service received on its one path, parsed.
inline std::vector<Json> SentRequests(const TFakeProviders &fake) {
    // A request's body is held as a string, so it is parsed here; one that is not JSON throws.
    std::vector<Json> out;
    for (const Json &r : RequestsTo(fake, "/v1/qvr/generate"))
        out.push_back(Json::parse(r["body"].get<std::string>()));
    return out;
}

} // namespace qvnt::test
