#pragma once
// How big a message goes out, against what mail servers take.
#include <QString>
#include <QtGlobal>

namespace qvnt {

// The size most mail servers refuse a message above (25 MB).
inline constexpr qint64 kMaxMessageBytes = 25LL * 1024 * 1024;

// The size of the message on the wire, near enough: both bodies in
// quoted-printable, the pictures in base64, and room for the headers.
qint64 SentMessageBytes(qint64 htmlBytes, qint64 textBytes, qint64 pictureBytes);

// The message file with its plain-text part and the pictures it shows, as
// sent; 0 when the file cannot be read.
qint64 MessageFileSentBytes(const QString &messageFile);
// The bytes of the picture files the HTML shows from the message file's
// folder, each file once (0 without a message file).
qint64 LocalPictureBytes(const QString &html, const QString &messageFile);
// The same for HTML not saved yet (the editor's), with the plain-text part
// and the pictures of the message file it belongs to (none when empty).
qint64 MessageSentBytes(const QString &html, const QString &messageFile);

// The user's text for a message file that would go out over the limit, with
// both sizes; empty when it is within it.
QString MessageSizeProblem(const QString &messageFile);

} // namespace qvnt
