#pragma once
// Message-ID and X-Mailer: our messages carry the From domain in their
// Message-ID rather than the computer's name, and name the product.
#include <QString>
#include <QStringList>

namespace qvnt {

// The domain to put into Message-IDs for a sender address: the text after the
// last "@", trimmed and lower-cased, when it holds a dot (not at either end)
// and only a-z, 0-9, "." and "-"; else empty.
QString MessageIdDomain(const QString &address);

// On the first "Message-ID:" line (any case) only: replaces the text between
// the last "@" and the last ">" by `domain`, when the line has "<", "@", ">"
// in that order. Nothing happens for an empty domain.
void RewriteMessageIdDomain(QStringList &headerLines, const QString &domain);

// "Quorvant <major>.<minor>" from the high half of a file version (major in
// the upper 16 bits); "Quorvant" for 0 or all bits set.
QString MailerName(quint32 version);

// The version of this build in that form; keep with project(VERSION) in CMakeLists.txt.
inline constexpr quint32 kProgramFileVersion = (2u << 16) | 0u;

} // namespace qvnt
