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
//
// GMime formats the header lines and the picture and attachment parts; the
// text bodies, which are most of every message and differ per recipient, are
// encoded here in one pass (line ends, quoted-printable and, for SMTP, the
// dot-stuffing at once).
#include "sending/MailTransport.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <memory>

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

// A message as it goes between DATA and the end of the data: every line that
// begins with "." has another one in front, lines end with CR LF, and the
// closing ".\r\n" is the last line.
struct TWireMessage {
    QByteArray Bytes;
    int Lines = 0; // the message's own lines, without the closing "."
};

// Composes message after message for one sender, keeping what stays the same
// from one recipient to the next: the header lines GMime formatted, and each
// picture and attachment read and encoded once. A file is looked at again
// when its entry is a few seconds old, so one changed during a run is picked
// up. Not thread-safe: one per transport.
class TMimeComposer {
public:
    TMimeComposer();
    ~TMimeComposer();
    TMimeComposer(const TMimeComposer &) = delete;
    TMimeComposer &operator=(const TMimeComposer &) = delete;

    // As ComposeMimeMessage. `out` keeps its capacity between calls.
    bool Compose(const TOutboundMessage &msg, const TMimeOptions &options, QByteArray &out, QString &error);
    // The same message in its SMTP form.
    bool ComposeWire(const TOutboundMessage &msg, const TMimeOptions &options, TWireMessage &out, QString &error);
    // Drops everything kept (the files are read again on the next message).
    void Forget();

private:
    struct TState;
    bool Write(const TOutboundMessage &msg, const TMimeOptions &options, QByteArray &out, bool wire, qsizetype &lines,
               QString &error);
    std::unique_ptr<TState> F;
};

// Appends `text` (UTF-8) quoted-printable encoded: CR LF, a bare LF and a
// bare CR each end a line (CR LF on the output), no encoded line is longer
// than 76 characters, blanks before a line end are encoded. With `dotStuff`
// every output line that begins with "." gets another one in front. Returns
// the number of line ends written.
qsizetype AppendQuotedPrintable(QByteArray &out, QByteArrayView text, bool dotStuff);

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
