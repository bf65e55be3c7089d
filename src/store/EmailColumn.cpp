/*
 * Picks the column of a list that holds e-mail addresses, from its column names, its contents or
 * both. The content routes fill a vote sample from the first rows of the table and turn the index
 * chosen from it back into a name.
 */
#include "store/EmailColumn.h"

#include "store/ContactLists.h"
#include "store/DbTurn.h"
#include "store/Schema.h"

namespace qvnt {

namespace {
constexpr int kSampleRows = 200;

// An index outside the list, such as -1, gives a null string.
QString NameAt(const QStringList &columns, int index) {
    return (index >= 0 && index < columns.size()) ? columns[index] : QString();
}
} // namespace

QString EmailColumnByHeader(const QStringList &columns) { return NameAt(columns, FindEmailHeader(columns)); }

TAddressSample SampleListColumns(const QString &listId, const QStringList &columns) {
    TAddressSample sample;
    sample.Init(int(columns.size()));
    if (columns.isEmpty()) return sample;
    const QString table = ListTableName(listId);
    QStringList quoted;
    for (const QString &c : columns) quoted << QuoteColumnName(c);
    TDbTurn turn;
    // The names go into the SQL text itself, so they are checked against the list before the
    // statement is built.
    CheckListColumns(listId, columns);
    auto q = turn.Query(QStringLiteral("SELECT %1 FROM %2 ORDER BY id LIMIT %3")
                            .arg(quoted.join(QStringLiteral(", ")), table)
                            .arg(kSampleRows));
    while (q.Next()) {
        for (int i = 0; i < columns.size(); ++i) sample.Add(i, q.Text(i));
        ++sample.Rows;
    }
    return sample;
}

QString DetectEmailColumnByContent(const QString &listId, const QStringList &columns) {
    return NameAt(columns, SampleListColumns(listId, columns).BestColumn());
}

QString DetectEmailColumn(const QString &listId, const QStringList &columns) {
    return NameAt(columns, ChooseEmailColumn(columns, SampleListColumns(listId, columns)));
}

} // namespace qvnt
