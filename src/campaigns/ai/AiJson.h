#pragma once
// JSON text for the AI writing service. Its bodies must be plain ASCII:
// every character below U+0020 and above U+007F goes out as a \uXXXX
// escape (a surrogate pair above U+FFFF), so no proxy or server on the way
// can mangle an encoding. nlohmann's own dump writes "\n" and friends as
// short escapes, hence this writer.
#include <nlohmann/json.hpp>

#include <QString>
#include <string>

namespace qvnt {

using TAiJson = nlohmann::ordered_json;

// Compact JSON text of `value`, pure ASCII. Bytes of a string that are not
// valid UTF-8 are written as U+FFFD, so the text always parses.
std::string AsciiJson(const TAiJson &value);

// The first `maxUnits` UTF-16 code units of `text`, one fewer when the cut
// would split a surrogate pair: a cut text never ends in half a character.
QString CutOnCodePoint(const QString &text, qsizetype maxUnits);

} // namespace qvnt
