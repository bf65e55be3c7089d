#pragma once
// ODBC data sources through the unixODBC driver manager: a small RAII
// wrapper of ours. Table names are always quoted with the driver's own
// quote character (doubled inside the name), so any name the source lists
// stands for that one table; logins and statements have time-outs, so a
// server that has gone away ends the import with an error instead of a hang.
#include "platform/QvntError.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <memory>

namespace qvnt {

// A handle the driver manager cannot give, or a data source, table or
// statement that fails ("Error: %s" with the driver's message).
class EODBCError : public EQvntError {
public:
    using EQvntError::EQvntError;
};

inline constexpr int kOdbcLoginTimeoutSec = 15;
inline constexpr int kOdbcQueryTimeoutSec = 60;

class TOdbcConnection {
public:
    // Connects with the data source's own settings (and the user name and
    // password when given).
    explicit TOdbcConnection(const QString &dsn, const QString &user = QString(), const QString &password = QString());
    ~TOdbcConnection();
    TOdbcConnection(const TOdbcConnection &) = delete;
    TOdbcConnection &operator=(const TOdbcConnection &) = delete;

    QStringList Tables();
    // The name as an identifier in the source's own quoting.
    QString QuoteIdentifier(const QString &name);
    QStringList Columns(const QString &table);
    qint64 CountRows(const QString &table);

    // Reads every row of the table; Next() and Value() walk it.
    void OpenTable(const QString &table);
    bool Next();
    // The current row's field by its index in Columns() order; NULL is empty.
    QString Value(int column);
    QStringList OpenColumns() const { return FOpenColumns; }

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
    QStringList FOpenColumns;
};

// The names of the machine's (system and user) data sources; empty when
// the driver manager gives none.
QStringList ListOdbcDataSourceNames();

} // namespace qvnt
