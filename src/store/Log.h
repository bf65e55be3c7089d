#pragma once
// The shared log file "email.log" of both programs. Log never throws and may
// be called from any thread, inside a database turn too.
#include <QString>

namespace qvnt {

void Log(const QString &text);

// The file Log writes to; empty (the default) writes nothing.
void SetLogFileName(const QString &fileName);
QString LogFileName();

} // namespace qvnt
