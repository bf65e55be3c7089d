#pragma once
// Case folding that touches only the ASCII letters A-Z. Stored keys,
// column names and protocol words must fold the same way whatever the
// user's locale, and the same way SQLite's lower() and LIKE do.
#include <QString>

namespace qvnt {

QString AsciiLower(const QString &text);
QString AsciiUpper(const QString &text);
char16_t AsciiLowerChar(char16_t c);
// Equal when only the case of A-Z differs.
bool AsciiSameText(const QString &a, const QString &b);
bool AsciiStartsWithI(const QString &text, const QString &prefix);
// Position of `needle` in `text` ignoring A-Z case, or -1.
qsizetype AsciiIndexOfI(const QString &text, const QString &needle, qsizetype from = 0);

} // namespace qvnt
