/*
 * Estimates how many bytes a message takes once encoded for sending, and words the refusal when
 * that is over the limit. MessageSizeProblem asks MessageFileSentBytes, which loads the HTML and
 * passes it to MessageSentBytes. That adds up the plain-text companion and the local pictures, and
 * SentMessageBytes turns the raw sizes into the estimate. Sizes are taken from disk on each call,
 * so a changed picture counts at once.
 */
#include "content/MessageSize.h"

#include "content/PlainText.h"
#include "content/RecipientWalk.h"
#include "platform/Ascii.h"
#include "store/Lang.h"
#include "store/Util.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

namespace qvnt {

qint64 SentMessageBytes(qint64 htmlBytes, qint64 textBytes, qint64 pictureBytes) {
    // Quoted-printable of mostly plain text grows it by a few percent, base64
    // by a third plus a line break every 76 characters.
    constexpr qint64 kHeaders = 4096;
    // Multiplying before dividing keeps the integer arithmetic from rounding the factors down to
    // 1. 57 raw bytes fill one 76-character base64 line: 5,700,000 picture bytes give 7,600,000 +
    // 100,000.
    return (htmlBytes + textBytes) * 21 / 20 + pictureBytes * 4 / 3 + pictureBytes / 57 + kHeaders;
}

qint64 MessageFileSentBytes(const QString &messageFile) {
    const QFileInfo file(messageFile);
    if (!file.isFile()) return 0;
    // Read as the sender reads it; a file too big to read is over any limit.
    try {
        return MessageSentBytes(LoadTemplateFile(messageFile), messageFile);
    } catch (...) {
        return file.size() * 2;
    }
}

qint64 LocalPictureBytes(const QString &html, const QString &messageFile) {
    if (messageFile.isEmpty()) return 0;
    static thread_local const QRegularExpression rx(QStringLiteral("<img\\s+[^>]*?src\\s*=\\s*([\"'])([^\"']*)\\1"),
                                                    QRegularExpression::CaseInsensitiveOption);
    qint64 pictures = 0;
    QSet<QString> counted; // one file shown twice goes out once
    for (auto it = rx.globalMatch(html); it.hasNext();) {
        const QString ref = it.next().captured(2);
        // These references name no file to measure; the bytes of a data: picture are already in
        // the HTML's own size.
        if (ref.isEmpty() || ref.contains(QLatin1String("://")) || AsciiStartsWithI(ref, QStringLiteral("cid:")) ||
            AsciiStartsWithI(ref, QStringLiteral("data:")))
            continue;
        const QString path = ResolvePictureFile(messageFile, ref);
        // The path is canonical, so "a.png" and "./a.png" count once. It is empty for a picture
        // that is missing, outside the folder or no picture.
        if (path.isEmpty() || counted.contains(path)) continue;
        counted.insert(path);
        pictures += QFileInfo(path).size();
    }
    return pictures;
}

qint64 MessageSentBytes(const QString &html, const QString &messageFile) {
    qint64 text = 0;
    if (!messageFile.isEmpty()) {
        const QFileInfo plain(PlainPartFileName(messageFile));
        if (plain.isFile()) text = plain.size();
    }
    // Measured as UTF-8 because characters are not bytes: "é" is one character but two bytes.
    return SentMessageBytes(html.toUtf8().size(), text, LocalPictureBytes(html, messageFile));
}

QString MessageSizeProblem(const QString &messageFile) {
    const qint64 bytes = MessageFileSentBytes(messageFile);
    if (bytes <= kMaxMessageBytes) return {};
    return Tr("MessageSize.STooLarge",
              "The message \"%1\" would go out at %2, over the %3 that mail servers take, so nothing was sent. Use "
              "fewer or smaller pictures, or link to large files instead of putting them in the message.")
        .arg(QFileInfo(messageFile).completeBaseName(), FormatByteSize(bytes), FormatByteSize(kMaxMessageBytes));
}

} // namespace qvnt
