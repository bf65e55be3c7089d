/*
 * Treats a message as a set of files tied together by one base name, and lists, duplicates,
 * deletes and writes them. PicturesFolderName and PicturesFolderOf derive the folder of pictures
 * from the message's path, so the methods that copy, rewrite or delete agree on it. Picture
 * references are written percent-encoded, which is why RewritePictureFolder replaces both the
 * plain and the encoded form of a folder name. The functions keep no message state between calls:
 * the folder on disk is read afresh. Failures in copying and writing are thrown as EQvntError, and
 * what was copied before the failure stays on disk.
 */
#include "campaigns/MessageFiles.h"

#include "contacts/ListsModel.h"
#include "content/MergeTags.h"
#include "content/PlainText.h"
#include "content/RecipientWalk.h"
#include "platform/Ascii.h"
#include "platform/QvntError.h"
#include "store/Util.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUrl>
#include <algorithm>

namespace qvnt {

bool IsMessageFileName(const QString &fileName) {
    const QString lower = AsciiLower(fileName);
    return lower.endsWith(QLatin1String(".htm")) || lower.endsWith(QLatin1String(".html"));
}

QList<TMessageFile> ListMessageFiles(const QString &folder) {
    QList<TMessageFile> files;
    const QDir dir(folder);
    const QFileInfoList infos = dir.entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo &info : infos) {
        if (!IsMessageFileName(info.fileName())) continue;
        files.append({info.absoluteFilePath(), info.completeBaseName(), info.fileName(), info.lastModified()});
    }
    // Names that differ only in letter case compare equal in the first test, so the second, exact
    // comparison decides. Without it "News.htm" and "news.htm" could change places between two
    // listings.
    std::sort(files.begin(), files.end(), [](const TMessageFile &a, const TMessageFile &b) {
        const int c = a.FileName.compare(b.FileName, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a.FileName < b.FileName;
    });
    return files;
}

QString MessageName(const QString &path) { return QFileInfo(path).completeBaseName(); }

QString PicturesFolderName(const QString &path) { return MessageName(path) + QStringLiteral("_files"); }

QString PicturesFolderOf(const QString &path) {
    return QFileInfo(path).absolutePath() + QLatin1Char('/') + PicturesFolderName(path);
}

QString OtherFileWithName(const QString &folder, const QString &name, const QString &except) {
    // The listing holds absolute paths, so the path to leave out is made absolute before it is
    // compared. An empty `except` leaves out nothing.
    const QString exceptAbs = except.isEmpty() ? QString() : QFileInfo(except).absoluteFilePath();
    for (const TMessageFile &f : ListMessageFiles(folder))
        if (f.Name == name && f.Path != exceptAbs) return f.Path;
    return {};
}

QString DuplicateTarget(const QString &path) {
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    const QString name = info.completeBaseName();
    // Taking what follows the base name keeps the extension as it was typed: "Sale.v2.HTM" gives
    // the name "Sale.v2" and the extension ".HTM".
    const QString ext = info.fileName().mid(name.size()); // with its dot
    QString target = name + QStringLiteral(" copy");
    // Two tests are needed: the first finds a message of that name with either extension, the
    // second finds anything else on disk that already has the full target name. With "Offer
    // copy.html" present, duplicating "Offer.htm" gives "Offer copy 2.htm".
    for (int n = 2; !OtherFileWithName(folder, target).isEmpty() || QFileInfo::exists(folder + u'/' + target + ext);
         ++n)
        target = QStringLiteral("%1 copy %2").arg(name).arg(n);
    return folder + u'/' + target + ext;
}

namespace {

// A folder name as it stands in a URL path ("Offer copy" -> "Offer%20copy").
QString UrlPathEncoded(const QString &name) {
    // The slash is not among the characters left alone, so this takes one path segment at a time;
    // a whole path would have its separators encoded too.
    return QString::fromLatin1(QUrl::toPercentEncoding(name, "!$&'()*+,;=:@-._~"));
}

// Copies a folder with its subfolders and hidden files. The target is merged into, not emptied:
// files there under other names stay, and files of the same name are replaced.
void CopyTree(const QString &from, const QString &to) {
    if (!QDir().mkpath(to)) throw EQvntError(QStringLiteral("The folder %1 could not be created.").arg(to));
    const QDir src(from);
    for (const QFileInfo &e : src.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        const QString target = to + u'/' + e.fileName();
        if (e.isSymLink()) continue; // a link could lead anywhere: the copy holds only real files
        if (e.isDir()) {
            CopyTree(e.absoluteFilePath(), target);
        } else {
            // QFile::copy does not overwrite, so an earlier file of that name has to go first.
            QFile::remove(target);
            QFile f(e.absoluteFilePath());
            if (!f.copy(target))
                throw EQvntError(QStringLiteral("%1 could not be copied: %2").arg(e.absoluteFilePath(), f.errorString()));
        }
    }
}

} // namespace

QString CopyPictureIntoMessage(const QString &messagePath, const QString &picturePath) {
    const QFileInfo source(picturePath);
    if (!source.isFile()) throw EQvntError(QStringLiteral("%1 is not a file.").arg(picturePath));
    const QDir messageFolder(QFileInfo(messagePath).absolutePath());
    // Canonical paths have their links resolved, so a link inside the message's folder that points
    // elsewhere counts as outside and its picture is copied.
    const QString sourcePath = source.canonicalFilePath();
    const QString folderPath = messageFolder.canonicalPath();
    // Each segment is encoded by itself so the slashes survive: "my pics/a b.png" becomes
    // "my%20pics/a%20b.png".
    const auto encoded = [](const QString &relative) {
        QStringList parts = relative.split(u'/');
        for (QString &part : parts) part = UrlPathEncoded(part);
        return parts.join(u'/');
    };
    // (A folder not made yet has no canonical path, and holds nothing.)
    if (!folderPath.isEmpty() && sourcePath.startsWith(folderPath + u'/'))
        return encoded(sourcePath.mid(folderPath.size() + 1));

    const QString pictures = PicturesFolderOf(messagePath);
    if (!QDir().mkpath(pictures))
        throw EQvntError(QStringLiteral("The folder %1 could not be created.").arg(pictures));
    const QString base = source.completeBaseName();
    const QString ext = source.suffix().isEmpty() ? QString() : u'.' + source.suffix();
    QString name = source.fileName();
    // Counts from 2 until the name is free: with "logo.png" and "logo 2.png" in the folder, the
    // next one becomes "logo 3.png".
    for (int n = 2; QFileInfo::exists(pictures + u'/' + name); ++n) name = QStringLiteral("%1 %2%3").arg(base).arg(n).arg(ext);
    QFile f(picturePath);
    if (!f.copy(pictures + u'/' + name))
        throw EQvntError(QStringLiteral("%1 could not be copied: %2").arg(picturePath, f.errorString()));
    return encoded(PicturesFolderName(messagePath) + u'/' + name);
}

QString AdoptFilePictures(const QString &html, const QString &messagePath) {
    // A quoted attribute, or url() with or without quotes (an attribute
    // written by the browser quotes it as &quot;).
    static const QRegularExpression attribute(
        QStringLiteral("\\b(?:src|background)\\s*=\\s*(?:\"(file://[^\"]*)\"|'(file://[^']*)')"),
        QRegularExpression::CaseInsensitiveOption);
    // Group 1 is the opening quote, possibly empty, and the back-reference asks for the same one
    // at the end. The address in group 2 is matched as short as possible, so it stops at the first
    // fitting close.
    static const QRegularExpression css(QStringLiteral("\\burl\\(\\s*(&quot;|[\"']?)(file://.*?)\\1\\s*\\)"),
                                        QRegularExpression::CaseInsensitiveOption);
    struct TFound {
        qsizetype At, Length;
        QString Address;
        bool Css;
    };
    QList<TFound> found;
    for (const QRegularExpression *rx : {&attribute, &css})
        for (auto it = rx->globalMatch(html); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            // The address is in group 2 for CSS and for a single-quoted attribute; only a
            // double-quoted attribute has it in group 1.
            const int g = m.capturedStart(2) >= 0 ? 2 : 1;
            found.append({m.capturedStart(g), m.capturedLength(g), m.captured(g), rx == &css});
        }
    // Replacing from the end of the text towards its start keeps the offsets of the matches still
    // to come valid, although each replacement changes the length.
    std::sort(found.begin(), found.end(), [](const TFound &a, const TFound &b) { return a.At > b.At; });
    QHash<QString, QString> copied; // file -> reference
    QString out = html;
    qsizetype before = out.size() + 1;
    for (const TFound &f : found) {
        if (f.At + f.Length > before) continue; // inside one replaced already
        QString address = f.Address;
        address.replace(QLatin1String("&amp;"), QLatin1String("&"));
        QString file = QUrl(address).toLocalFile();
        if (!QFileInfo(file).isFile()) file = address.mid(7);
        if (!QFileInfo(file).isFile()) continue;
        // Keyed by absolute path, so a picture used several times is copied once and every use
        // gets the same reference.
        const QString key = QFileInfo(file).absoluteFilePath();
        auto ref = copied.constFind(key);
        if (ref == copied.constEnd()) ref = copied.insert(key, CopyPictureIntoMessage(messagePath, file));
        QString reference = *ref;
        // In url() a quote or a bracket of the name would end the address.
        if (f.Css)
            reference.replace(u'(', QLatin1String("%28")).replace(u')', QLatin1String("%29")).replace(u'\'', QLatin1String("%27"));
        out.replace(f.At, f.Length, HtmlEscape(reference));
        before = f.At;
    }
    return out;
}

QString RewritePictureFolder(const QString &html, const QString &oldFolder, const QString &newFolder) {
    QString out = html;
    out.replace(oldFolder + u'/', newFolder + u'/', Qt::CaseSensitive);
    const QString oldEnc = UrlPathEncoded(oldFolder), newEnc = UrlPathEncoded(newFolder);
    // Needed when either name changes under encoding: renaming "Offer copy_files" to
    // "Spring_files" must also catch "Offer%20copy_files/". When both names are the same encoded,
    // the first replacement has done the work.
    if (oldEnc != oldFolder || newEnc != newFolder) out.replace(oldEnc + u'/', newEnc + u'/', Qt::CaseSensitive);
    return out;
}

QString CarryPicturesFolder(const QString &html, const QString &oldPath, const QString &newPath) {
    if (oldPath.isEmpty()) return html;
    const QString from = PicturesFolderOf(oldPath), to = PicturesFolderOf(newPath);
    // Both paths give the same folder when only the extension changes, so there is nothing to
    // copy. A pictures folder that is a link is not followed either.
    if (from == to || !QFileInfo(from).isDir() || QFileInfo(from).isSymLink()) return html;
    CopyTree(from, to);
    return RewritePictureFolder(html, PicturesFolderName(oldPath), PicturesFolderName(newPath));
}

void WriteUtf8BomFile(const QString &path, const QString &text) {
    QSaveFile f(path);
    QByteArray bytes("\xEF\xBB\xBF");
    bytes += text.toUtf8();
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
        throw EQvntError(QStringLiteral("%1 cannot be written: %2").arg(path, f.errorString()));
}

QString DuplicateMessage(const QString &path) {
    const QString target = DuplicateTarget(path);
    QFile src(path);
    if (!src.copy(target)) throw EQvntError(src.errorString());
    const QString pictures = PicturesFolderOf(path);
    if (QFileInfo(pictures).isDir()) {
        CopyTree(pictures, PicturesFolderOf(target));
        // Only a message with a pictures folder is read and written again; one without keeps the
        // exact bytes of the original.
        const QString html = LoadTemplateFile(target);
        WriteUtf8BomFile(target, RewritePictureFolder(html, PicturesFolderName(path), PicturesFolderName(target)));
    }
    const QString plain = PlainPartFileName(path);
    if (QFileInfo::exists(plain)) {
        const QString plainTarget = PlainPartFileName(target);
        QFile::remove(plainTarget);
        QFile p(plain);
        if (!p.copy(plainTarget)) throw EQvntError(p.errorString());
    }
    return target;
}

void DeleteMessage(const QString &path) {
    QFile f(path);
    // The file goes first, so the search below for another file of the same name cannot find this
    // one.
    if (!f.remove()) throw EQvntError(f.errorString());
    // The companions go by the name: a file of the same name with the other
    // extension (from before the one-name rule) still uses them.
    if (!OtherFileWithName(QFileInfo(path).absolutePath(), MessageName(path)).isEmpty()) return;
    const QString pictures = PicturesFolderOf(path);
    if (QFileInfo(pictures).isDir() && !QFileInfo(pictures).isSymLink()) QDir(pictures).removeRecursively();
    try {
        DeletePlainPart(path);
    } catch (const EQvntError &) {
    }
}

QString DeleteMessageQuestion(const QString &name, const QStringList &campaigns, const TDeleteQuestionTexts &texts) {
    QString text = texts.Ask.arg(name);
    if (!campaigns.isEmpty())
        text += QStringLiteral("\r\n\r\n") +
                (campaigns.size() == 1 ? texts.UsedByOne : texts.UsedByMany).arg(QuotedNameList(campaigns));
    return text + QStringLiteral("\r\n\r\n") + texts.NoUndo;
}

QString TextToHtmlParagraphs(const QString &text) {
    QString out;
    QStringList para;
    const auto flush = [&] {
        if (para.isEmpty()) return;
        out += QStringLiteral("<p>") + para.join(QStringLiteral("<br>")) + QStringLiteral("</p>\r\n");
        para.clear();
    };
    QString t = text;
    // The pairs must be turned first: replacing a lone CR before them would make two breaks of
    // each CR LF and so a blank line after every line.
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    for (const QString &line : t.split(u'\n')) {
        if (line.trimmed().isEmpty())
            flush();
        else
            para << HtmlEscape(line);
    }
    // The last paragraph has no blank line after it, so it is written out here. For "a", "b", an
    // empty line and "c" the result is one paragraph with a and b, then one with c.
    flush();
    return out.isEmpty() ? QStringLiteral("<p>&nbsp;</p>") : out;
}

} // namespace qvnt
