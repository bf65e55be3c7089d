#include "store/Lang.h"

namespace qvnt {

// Interim: the translation store is not wired yet; English only.
QString Tr(const char *, const char *english) { return QString::fromUtf8(english); }

bool IsSingularCount(long long count) { return count == 1; }

} // namespace qvnt
