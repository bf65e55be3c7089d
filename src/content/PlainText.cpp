/*
 * Keeps the plain-text companion of a message file and tells whether it still fits the HTML.
 * WritePlainPart puts a hash of the HTML's readable text in front of the user's text,
 * ReadPlainPart splits the two again, and PlainPartOutdated compares the stored hash with a fresh
 * one. A change to how MadeFromHash builds its input would make companions already on disk look
 * outdated.
 */
#include "content/PlainText.h"

#include "content/MergeTags.h"
#include "platform/QvntError.h"
#include "store/Address.h"
#include "store/Lang.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSaveFile>

namespace qvnt {

namespace {

const QLatin1String kMadeFrom("qvr-made-from: ");

bool IsSqueezed(QChar c) { return c.unicode() <= 0x20 || c.unicode() == 0xA0; }

} // namespace

QString PlainPartFileName(const QString &messageFile) {
    const qsizetype slash = messageFile.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = messageFile.lastIndexOf(QLatin1Char('.'));
    // Only a dot after the last slash starts an extension: "/my.news/letter" becomes
    // "/my.news/letter.txt", not "/my.txt".
    if (dot > slash) return messageFile.left(dot) + QLatin1String(".txt");
    return messageFile + QLatin1String(".txt");
}

QString MadeFromHash(const QString &html) {
    const QString t = HtmlTextForHash(html);
    QString s;
    s.reserve(t.size());
    bool pending = false;
    for (QChar c : t) {
        if (IsSqueezed(c)) {
            // A run of blanks is only remembered here and written as one space before the next
            // visible character. Leading and trailing runs therefore vanish: " a \n b " hashes as
            // "a b".
            pending = !s.isEmpty();
            continue;
        }
        if (pending) s += QLatin1Char(' ');
        pending = false;
        s += c;
    }
    return QString::fromLatin1(QCryptographicHash::hash(s.toUtf8(), QCryptographicHash::Sha1).toHex());
}

bool ReadPlainPart(const QString &messageFile, QString &text, QString &hash) {
    text.clear();
    hash.clear();
    if (messageFile.isEmpty()) return false;
    QFile f(PlainPartFileName(messageFile));
    if (!f.exists()) return false;
    if (!f.open(QIODevice::ReadOnly))
        throw EQvntError(Tr("PlainText.SReadFailed", "The plain text could not be read: %1").arg(f.errorString()));
    QByteArray bytes = f.readAll();
    if (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);
    const QString content = QString::fromUtf8(bytes);
    if (content.startsWith(kMadeFrom)) {
        qsizetype p = content.indexOf(QLatin1Char('\n'));
        // With no line break the rest of the file is the hash, and the text below comes out empty.
        if (p < 0) p = content.size();
        hash = TrimBlanks(content.mid(kMadeFrom.size(), p - kMadeFrom.size()));
        text = content.mid(p + 1);
    } else {
        // The hash stays empty here, which never equals a real one, so PlainPartOutdated reports
        // such a file as outdated.
        text = content;
    }
    return true;
}

bool ReadPlainText(const QString &messageFile, QString &text) {
    QString hash;
    return ReadPlainPart(messageFile, text, hash);
}

void WritePlainPart(const QString &messageFile, const QString &text, const QString &html) {
    QSaveFile f(PlainPartFileName(messageFile));
    QByteArray bytes("\xEF\xBB\xBF");
    bytes += QByteArray(kMadeFrom.data(), kMadeFrom.size()) + MadeFromHash(html).toLatin1() + "\r\n";
    bytes += text.toUtf8();
    // The order matters: commit puts the new file in place only after a full write. On an earlier
    // failure QSaveFile drops its temporary file.
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
        throw EQvntError(f.errorString());
}

void DeletePlainPart(const QString &messageFile) {
    QFile f(PlainPartFileName(messageFile));
    if (f.exists() && !f.remove()) throw EQvntError(f.errorString());
}

bool PlainPartOutdated(const QString &messageFile, const QString &html) {
    QString text, hash;
    try {
        if (!ReadPlainPart(messageFile, text, hash)) return false;
    } catch (const EQvntError &) {
        return true; // there is a companion, but nothing shows it still fits
    }
    return hash != MadeFromHash(html);
}

} // namespace qvnt
