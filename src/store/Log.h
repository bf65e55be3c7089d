#pragma once
// The shared log file "email.log" of both programs. Log never throws and may
// be called from any thread, inside a database turn too.
//
// Each line is "dd-mm-yyyy_hh:nn:ss " (local time) + text + CR LF. Writers
// of one process take a lock, then the per-user log lock shared by both
// programs (waiting at most 2 s, then writing anyway); each line goes out
// in one append, so lines of two programs never interleave. At 10 MiB the
// file is renamed to OldLogName and the new one starts with a line naming
// it.
#include <QString>

namespace qvnt {

void Log(const QString &text);

// The file Log writes to; empty (the default) writes nothing.
void SetLogFileName(const QString &fileName);
QString LogFileName();

// The steps of Log, for the rotation and encoding rules.
void AppendLogLine(const QString &fileName, const QString &stamp, const QString &line);
// email.log -> email.old.log; a name without extension gets ".old".
QString OldLogName(const QString &fileName);
// Size in bytes; -1 when it cannot be read.
qint64 LogFileSizeOf(const QString &fileName);
// Renames a file of 10 MiB or more out of the way; true when it did now.
// After a failed rename no new try comes for 60 s.
bool RotateLogIfLarge(const QString &fileName);
// Appends line + CR LF: UTF-8 in a file that starts with the UTF-8 mark
// (which a new or empty file gets), Windows-1252 in an older file without.
void WriteLogLine(const QString &fileName, const QString &line);

constexpr qint64 kLogRotateSize = 10485760;

} // namespace qvnt
