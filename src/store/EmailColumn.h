#pragma once
// Which column of a list holds the e-mail address, decided from the column
// names and from a sample of the first 200 rows.
#include "store/Address.h"

#include <QString>
#include <QStringList>

namespace qvnt {

// The column whose name names an e-mail column; empty when none.
QString EmailColumnByHeader(const QStringList &columns);
// Votes of the list's first 200 rows for the given columns. No columns: an
// empty sample without touching the database. A column the table lacks
// throws.
TAddressSample SampleListColumns(const QString &listId, const QStringList &columns);
// The column with the most addresses, when it holds at least a quarter of
// the sampled rows; empty when none.
QString DetectEmailColumnByContent(const QString &listId, const QStringList &columns);
// The header decision, confirmed or overruled by the sample; empty when none.
QString DetectEmailColumn(const QString &listId, const QStringList &columns);

} // namespace qvnt
