/*
 * Reports the user name and login session of this process, or an override set for it.
 * CurrentSessionIdentity returns the override whole if there is one and otherwise asks the system
 * afresh on each call; gLock guards only the override.
 */
#include "platform/SessionIdentity.h"

#include <QFile>
#include <mutex>
#include <optional>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace qvnt {

namespace {
std::mutex gLock;
std::optional<TSessionIdentity> gOverride;

qint64 SystemSessionId() {
    QFile f(QStringLiteral("/proc/self/sessionid"));
    // A kernel without this file gives 0, the same as a process without a session.
    if (!f.open(QIODevice::ReadOnly)) return 0;
    bool ok = false;
    const qint64 id = QString::fromLatin1(f.readAll()).trimmed().toLongLong(&ok);
    // (unsigned)-1 means "no audit session".
    if (!ok || id < 0 || id >= 4294967295LL) return 0;
    return id;
}
} // namespace

QString SystemUserName() {
    std::vector<char> buf(16384);
    struct passwd pw {};
    struct passwd *found = nullptr;
    // getpwuid_r also returns 0 when the user has no entry, leaving found null, so both are
    // checked.
    if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name)
        return QString::fromLocal8Bit(found->pw_name);
    return qEnvironmentVariable("USER");
}

TSessionIdentity CurrentSessionIdentity() {
    {
        std::lock_guard<std::mutex> g(gLock);
        if (gOverride) return *gOverride;
    }
    return TSessionIdentity{SystemUserName(), SystemSessionId()};
}

void SetSessionIdentity(const TSessionIdentity &identity) {
    std::lock_guard<std::mutex> g(gLock);
    gOverride = identity;
}

void ResetSessionIdentity() {
    std::lock_guard<std::mutex> g(gLock);
    gOverride.reset();
}

} // namespace qvnt
