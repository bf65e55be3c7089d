#pragma once
// User-visible texts and the UI language.
//
// Every text a user can see goes through Tr(key, english). The key names the
// module and the text ("Datamod.SDbBusy"); the English text is the fallback
// when the translation store has no entry. All six languages of a key live in
// resources/lang/*.txt (see docs/HACKING.md for the format).
#include <QString>

namespace qvnt {

// The text of `key` in the active UI language, or `english` when the store
// has none. Placeholders (%1, %2 ...) are kept for QString::arg.
QString Tr(const char *key, const char *english);

// True when a count takes the singular wording in the active language:
// 1 always; 0 too in French.
bool IsSingularCount(long long count);

} // namespace qvnt
