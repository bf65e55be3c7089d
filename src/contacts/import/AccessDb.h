#pragma once
// Access databases (.mdb, .accdb) read through mdbtools' libmdb: tables are
// found by name in the file's catalogue and read row by row, with no SQL at
// all, so no table name can change what is read. Read-only; saved queries
// cannot be run, so only tables are offered.
#include "platform/QvntError.h"

#include <QString>
#include <QStringList>
#include <memory>

namespace qvnt {

class EAccessError : public EQvntError {
public:
    using EQvntError::EQvntError;
};

class TAccessTable {
public:
    // Opens the file and the table; EAccessError ("Error: %s") when either
    // cannot be opened.
    TAccessTable(const QString &fileName, const QString &tableName);
    ~TAccessTable();
    TAccessTable(const TAccessTable &) = delete;
    TAccessTable &operator=(const TAccessTable &) = delete;

    QStringList Columns() const { return FColumns; }
    // Text and memo fields; numbers, dates, Booleans and binary are not.
    bool IsTextColumn(int column) const;
    qint64 RowCount() const;
    // The next row; false after the last.
    bool Next();
    // The current row's field as text ("yyyy-mm-dd hh:mm:ss" for dates,
    // "1"/"0" for Booleans); empty for binary fields.
    QString Value(int column) const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
    QStringList FColumns;
};

// The user tables of the file, in catalogue order; EAccessError on failure.
QStringList ListAccessTableNames(const QString &fileName);

} // namespace qvnt
