/*
 * Writes a JSON value as compact text made of ASCII characters alone, and cuts long text without
 * splitting a character. AsciiJson hands an empty string to Write, which walks the value
 * recursively and appends to that one buffer. Strings and object keys go through AppendString,
 * which decodes their UTF-8 and escapes what is not plain ASCII. CutOnCodePoint stands apart and
 * works on UTF-16 text.
 */
#include "campaigns/ai/AiJson.h"

namespace qvnt {

namespace {

void AppendEscape(std::string &out, unsigned unit) {
    static const char kHex[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += kHex[(unit >> shift) & 0xF];
}

void AppendCodePoint(std::string &out, char32_t cp) {
    if (cp >= 0x10000) {
        // JSON escapes hold 16 bits, so higher code points become a surrogate pair. U+1F600 less
        // 0x10000 is 0xF600; its upper bits 0x3D give d83d and its lower ten bits 0x200 give de00.
        cp -= 0x10000;
        AppendEscape(out, 0xD800 + unsigned(cp >> 10));
        AppendEscape(out, 0xDC00 + unsigned(cp & 0x3FF));
    } else {
        AppendEscape(out, unsigned(cp));
    }
}

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 when the
// bytes there are no valid sequence (overlong forms and surrogates included).
size_t DecodeUtf8(const std::string &s, size_t i, char32_t &cp) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    size_t len;
    char32_t min;
    // The lead bytes C0 and C1 could only begin overlong forms and those from F5 on lie above
    // U+10FFFF, so they fall through to 0, as does a stray continuation byte.
    if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; min = 0x80; }
    else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; min = 0x800; }
    else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; min = 0x10000; }
    else return 0;
    if (i + len > s.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // The lead byte alone does not rule out every bad form: E0 80 80 decodes to 0, below the
    // minimum of 0x800, and ED A0 80 to the surrogate D800.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

void AppendString(std::string &out, const std::string &s) {
    out += '"';
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
            ++i;
        } else if (c < 0x20) {
            AppendEscape(out, c);
            ++i;
        } else if (c < 0x80) {
            out += char(c);
            ++i;
        } else {
            char32_t cp = 0;
            const size_t len = DecodeUtf8(s, i, cp);
            AppendCodePoint(out, len ? cp : 0xFFFD);
            i += len ? len : 1;
        }
    }
    out += '"';
}

void Write(std::string &out, const TAiJson &v) {
    switch (v.type()) {
    case TAiJson::value_t::object: {
        out += '{';
        bool first = true;
        // Members come out in the order they were inserted, because TAiJson is the ordered type;
        // the same request built the same way therefore gives the same bytes.
        for (const auto &[key, member] : v.items()) {
            if (!first) out += ',';
            first = false;
            AppendString(out, key);
            out += ':';
            Write(out, member);
        }
        out += '}';
        break;
    }
    case TAiJson::value_t::array: {
        out += '[';
        for (size_t i = 0; i < v.size(); ++i) {
            if (i) out += ',';
            Write(out, v[i]);
        }
        out += ']';
        break;
    }
    case TAiJson::value_t::string:
        AppendString(out, v.get_ref<const std::string &>());
        break;
    default:
        // Numbers, true, false and null are ASCII as nlohmann writes them.
        out += v.dump();
    }
}

} // namespace

std::string AsciiJson(const TAiJson &value) {
    std::string out;
    Write(out, value);
    return out;
}

QString CutOnCodePoint(const QString &text, qsizetype maxUnits) {
    if (maxUnits <= 0) return {};
    if (text.size() <= maxUnits) return text;
    qsizetype n = maxUnits;
    // The size check above makes sure that a unit at n exists. For two letters followed by one
    // surrogate pair and a maximum of 3, the cut would fall inside the pair, so 2 units are kept.
    if (text.at(n - 1).isHighSurrogate() && text.at(n).isLowSurrogate()) --n;
    return text.left(n);
}

} // namespace qvnt
