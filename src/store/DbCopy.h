#pragma once
// Copies of the whole database file, for backups and restores.
#include <QString>

namespace qvnt {

// Writes a consistent copy of the database into `targetFile` (created, or
// emptied first) through SQLite's online backup, inside one database turn so
// that no process writes meanwhile. Throws EDatabaseError.
void DBCopyInto(const QString &targetFile);

// Opens `file` read-only, with schema code of the file not trusted, and
// runs the integrity check: empty when the file is a sound SQLite database,
// else what the check found (its first lines).
QString DBCheckFileIntegrity(const QString &file);

} // namespace qvnt
