#pragma once
// Strict reading of what a stranger sends: query strings and form bodies,
// and the shapes of the values the links carry. Everything here answers
// "no" rather than guess: a link the system made never needs a guess.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qvnt::service {

using TParams = std::map<std::string, std::string, std::less<>>;

// "a=1&b=x%20y" (a key without "=" has an empty value). Fails on a bad
// percent escape, a key or value that is not UTF-8 once decoded, an empty
// key, or a key given twice. "+" stands for a blank, as in forms.
bool ParseUrlEncoded(std::string_view text, TParams &out);

bool IsValidUtf8(std::string_view bytes);
// 32 lower-case hex digits.
bool IsInstallId(std::string_view s);
// 22 characters of the base64url alphabet.
bool IsToken(std::string_view s);
// 64 lower-case hex digits.
bool IsSecret(std::string_view s);
// Decimal digits only, at most 18 of them.
std::optional<int64_t> ParseCount(std::string_view s);
// Base64url without padding; nothing outside the alphabet.
std::optional<std::string> Base64UrlDecode(std::string_view s);
// http:// or https:// (any case) and a host, and no control characters or
// blanks anywhere, so it can stand in a Location header as it is.
bool IsRedirectTarget(std::string_view url);

} // namespace qvnt::service
