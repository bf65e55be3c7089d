#pragma once
// The wire form of an outbound message: real MIME composed with GMime 3.
//
//   text only:            text/plain
//   HTML:                 multipart/alternative (text/plain, text/html)
//   with inline pictures: multipart/related (the alternative, then each
//                         picture with Content-ID <IMAGEn>)
//   with an attachment:   multipart/mixed (the above, then the file)
//
// Subject and display names are RFC 2047 encoded when they need it, display
// names quoted, long headers folded, bodies quoted-printable (text) or base64
// (files), lines ended with CRLF. Nothing from contact data reaches a header
// with a line break or another control character in it.
#include "sending/MailTransport.h"

#include <QByteArray>
#include <QString>

namespace qvnt {

struct TMimeOptions {
    // The sender address when the message's FromEmail is empty (the SMTP
    // account's user name).
    QString FallbackFrom;
    // The domain of the Message-ID; empty: the domain of the From address
    // when it fits (MessageIdDomain), else this computer's name.
    QString MessageIdDomain;
    // The X-Mailer value; empty for none.
    QString Mailer;
};

// Composes the whole message. False with a readable reason when a picture or
// the attachment cannot be read or an address cannot be written safely.
bool ComposeMimeMessage(const TOutboundMessage &msg, const TMimeOptions &options, QByteArray &out,
                        QString &error);

// The address that goes into the envelope and the From header.
QString EnvelopeSender(const TOutboundMessage &msg, const TMimeOptions &options);

// A header value built from outside data, made safe: CR LF and runs of line
// breaks become one blank, every other control character (C0, DEL) is dropped.
QString CleanHeaderText(const QString &text);
// True for an address that can go into RCPT TO and a header as it stands:
// not empty, one "@" with text on both sides, no blank, control character,
// "<", ">", "(", ")", "," or ";".
bool IsSafeMailAddress(const QString &address);

// The MIME type for a file name's extension (pictures and common documents);
// "application/octet-stream" for anything else.
QString MimeTypeForFile(const QString &fileName);

} // namespace qvnt
