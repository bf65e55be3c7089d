#pragma once
// Copies of the whole database file, for backups and restores.
#include <QString>
#include <functional>

namespace qvnt {

// Writes a consistent copy of the database into `targetFile` (created, or
// emptied first) through SQLite's online backup, inside one database turn so
// that no process writes meanwhile. Throws EDatabaseError. `more` (when set)
// hears the pages copied and the pages in all after each piece; false
// stops: the target is removed and DBCopyInto gives false.
bool DBCopyInto(const QString &targetFile, const std::function<bool(int copied, int total)> &more = {});

// Opens `file` read-only, with schema code of the file not trusted, and
// runs the integrity check: empty when the file is a sound SQLite database,
// else what the check found (its first lines). `more` (when set) is asked
// now and then whether to go on; false stops the check, which then gives
// "interrupted".
QString DBCheckFileIntegrity(const QString &file, const std::function<bool()> &more = {});

// The first of this system's core tables (with its "id" column) that the
// database `file` lacks, opened read-only; empty when it has them all. A
// SQLite file of some other program would otherwise be taken over and
// fail on every tick.
QString DBMissingOwnTable(const QString &file);

} // namespace qvnt
