// The fuzz targets need the two language calls of the code under test, not
// the translation store: English texts, English plural rule.
#include "store/Lang.h"

namespace qvnt {
QString Tr(const char *, const char *english) { return QString::fromUtf8(english); }
bool IsSingularCount(long long count) { return count == 1; }
} // namespace qvnt
