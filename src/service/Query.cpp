/*
 * Turns text sent by strangers into checked values and reports failure as false or nullopt instead
 * of a repaired result. ParseUrlEncoded cuts the raw text at "&" and "=" and then passes each
 * piece to Decode, which ends with IsValidUtf8. The shape checks go through AllOf, which compares
 * the length before the content. Nothing is kept between calls, so threads can use these functions
 * at once on their own arguments.
 */
#include "service/Query.h"

#include <cstring>

namespace qvnt::service {

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// After false, out may hold a half-decoded text, so look at the result first.
bool Decode(std::string_view in, std::string &out) {
    out.clear();
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        const char c = in[i];
        if (c == '%') {
            // Both digits must lie inside the text: "%4" fails as 0 + 2 >= 2, while "%41" has size
            // 3 and goes on.
            if (i + 2 >= in.size()) return false;
            const int hi = HexValue(in[i + 1]), lo = HexValue(in[i + 2]);
            if (hi < 0 || lo < 0) return false;
            out.push_back(char(hi * 16 + lo));
            i += 2;
        } else if (c == '+') {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    // Checked after decoding because escapes can build any byte: "%FF" is plain ASCII until then.
    return IsValidUtf8(out);
}

bool AllOf(std::string_view s, size_t length, bool (*ok)(char)) {
    if (s.size() != length) return false;
    for (char c : s)
        if (!ok(c)) return false;
    return true;
}

bool LowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool UrlSafe(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

int UrlSafeValue(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
}

} // namespace

// On false, out keeps the pairs read before the failure. Empty text succeeds with no pairs, and
// empty parts as in "a=1&&b=2" are skipped.
bool ParseUrlEncoded(std::string_view text, TParams &out) {
    out.clear();
    std::string key, value;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('&', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view part = text.substr(start, end - start);
        start = end + 1;
        if (part.empty()) {
            if (end == text.size()) break;
            continue;
        }
        // Split before decoding, so an escaped "%3D" or "%26" stays part of the value. The first
        // "=" divides: "a=b=c" gives the value "b=c".
        const size_t eq = part.find('=');
        if (!Decode(part.substr(0, eq), key)) return false;
        if (eq == std::string_view::npos)
            value.clear();
        else if (!Decode(part.substr(eq + 1), value))
            return false;
        if (key.empty()) return false;
        if (!out.emplace(key, value).second) return false; // given twice: which one counts is a guess
        if (end == text.size()) break;
    }
    return true;
}

bool IsValidUtf8(std::string_view s) {
    const auto *p = reinterpret_cast<const unsigned char *>(s.data());
    const size_t n = s.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len;
        uint32_t cp;
        // C0 and C1 could only start overlong forms, and F5 upwards lies past U+10FFFF. For E2 82
        // AC, cp goes 2, 130, 8364, which is U+20AC.
        if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F;
        else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F;
        else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07;
        else return false;
        if (i + len > n) return false;
        for (size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and code points past U+10FFFF.
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

bool IsInstallId(std::string_view s) { return AllOf(s, 32, LowerHex); }
bool IsToken(std::string_view s) { return AllOf(s, 22, UrlSafe); }
bool IsSecret(std::string_view s) { return AllOf(s, 64, LowerHex); }

std::optional<int64_t> ParseCount(std::string_view s) {
    // Eighteen digits stay below 10^18, which fits int64_t, so the loop needs no overflow check.
    if (s.empty() || s.size() > 18) return std::nullopt;
    int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

std::optional<std::string> Base64UrlDecode(std::string_view s) {
    // A lone last character would carry six bits, too few for a byte.
    if (s.size() % 4 == 1) return std::nullopt;
    std::string out;
    out.reserve(s.size() * 3 / 4);
    uint32_t acc = 0;
    int bits = 0;
    for (char c : s) {
        const int v = UrlSafeValue(c);
        if (v < 0) return std::nullopt;
        // Old bits run off the top harmlessly. "QUI" gives 16, then 1044 (1044 >> 4 is 65, "A"),
        // then 66824, whose next byte is 66, "B"; the two bits left are zero. "QUJ" leaves 01 and
        // is refused.
        acc = (acc << 6) | uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(char((acc >> bits) & 0xFF));
        }
    }
    // Left-over bits must be zero, or two texts would decode alike.
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

bool IsRedirectTarget(std::string_view url) {
    for (char c : url) {
        // Unsigned, or bytes from 0x80 up could be negative and count as control characters.
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F) return false;
    }
    auto startsWith = [&](const char *prefix) {
        const size_t n = std::strlen(prefix);
        if (url.size() < n) return false;
        for (size_t i = 0; i < n; ++i) {
            // Only the URL's letter is folded, so prefix must be lower case.
            char c = url[i];
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
            if (c != prefix[i]) return false;
        }
        return true;
    };
    size_t hostAt;
    if (startsWith("https://")) hostAt = 8;
    else if (startsWith("http://")) hostAt = 7;
    else return false;
    // A host: at least one character before any "/", "?" or "#". "\" counts
    // as a slash to browsers, so a target such as "https:\\evil" never passes.
    if (hostAt >= url.size()) return false;
    const char first = url[hostAt];
    if (first == '/' || first == '?' || first == '#' || first == '\\') return false;
    for (char c : url)
        if (c == '\\') return false;
    return true;
}

} // namespace qvnt::service
