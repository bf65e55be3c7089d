#pragma once
// Secret protection for the current user: AES-256-GCM under a per-user key
// of 32 random bytes kept in a 0600 file of the user's configuration
// folder. Only this user (and whoever can read their files) unwraps it;
// a value copied to another machine or account reads as unreadable.
//
// "Cannot read" is never the same as "absent": a missing key file is made
// on the first protect, but a key file that exists and cannot be read is
// an error and is never replaced, because that would lose every secret
// wrapped with it.
#include <QByteArray>
#include <QString>
#include <optional>

namespace qvnt {

// The key file ($XDG_CONFIG_HOME/Quorvant/secret.key).
QString SecretKeyFileName();

// Wraps bytes; throws EQvntError when the key cannot be made or read.
QByteArray ProtectBytes(const QByteArray &plain);
// Unwraps; nullopt when the blob is damaged, from another key, or the key
// is missing or unreadable. Never throws.
std::optional<QByteArray> UnprotectBytes(const QByteArray &blob);

} // namespace qvnt
