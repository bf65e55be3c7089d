#pragma once
// Who runs this process, and in which login session. The database's
// session lock keeps a second user (or a second login of the same user)
// away from a shared data folder.
#include <QString>

namespace qvnt {

struct TSessionIdentity {
    QString UserName;
    // The login session (the kernel's audit session id); 0 when the
    // process belongs to none (started by a service manager or cron).
    qint64 SessionId = 0;
};

// The identity in use: the real one unless a test or helper set another.
TSessionIdentity CurrentSessionIdentity();
void SetSessionIdentity(const TSessionIdentity &identity);
void ResetSessionIdentity();

// The account name of the effective user ($USER when the password
// database has none).
QString SystemUserName();

} // namespace qvnt
