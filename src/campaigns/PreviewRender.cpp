/*
 * Turns a message into the page the preview shows and works out what stands around it.
 * PreviewHtml() builds the merged page with the footer, LocalisePreviewImages() copies the
 * message's own pictures into the web root and rewrites their sources, and the small functions
 * below settle the contact, list choice, browser rectangle and reload query. They keep no state
 * between calls; apart from the picture copying, the results depend on the arguments alone.
 */
#include "campaigns/PreviewRender.h"

#include "content/HtmlForMail.h"
#include "content/MergeTags.h"
#include "content/RecipientWalk.h"
#include "content/Unsubscribe.h"
#include "platform/Ascii.h"
#include "sending/OutboundMessage.h"
#include "store/SenderSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QUrl>

namespace qvnt {

QString PreviewPictureRef(const QString &name) {
    QString out = name;
    // "%" must go first, or it would encode the escapes added after it: "a b%.png" becomes
    // "a%20b%25.png", while the other order would turn "%20" into "%2520".
    out.replace(u'%', QStringLiteral("%25")).replace(u' ', QStringLiteral("%20")).replace(u'#', QStringLiteral("%23"));
    // Linux allows "?" in a file name; unencoded it would end the path.
    out.replace(u'?', QStringLiteral("%3F"));
    return out;
}

namespace {

// The canonical path of the picture a source names, or empty.
QString PictureInside(const QString &value, const QString &folder) {
    QString path;
    if (AsciiStartsWithI(value, QStringLiteral("file:"))) {
        // "file:///home/u/x.png", "file://C:/x.png" and "file:x.png" alike:
        // decoded, the slashes after the scheme make it absolute.
        QString rest = DecodePictureReference(value.mid(5));
        // Extra leading slashes are cut to one: "///home/u/x.png" gives "/home/u/x.png". Without a
        // leading slash the rest is taken relative to the message folder.
        rest.replace(u'\\', u'/');
        while (rest.startsWith(QLatin1String("//"))) rest.remove(0, 1);
        path = rest.startsWith(u'/') ? rest : folder + u'/' + rest;
    } else {
        // As the message's own files resolve it (ResolvePictureFile): the
        // attribute's "&amp;" and the URL's "%20" decoded.
        QString rel = DecodePictureReference(value);
        rel.replace(u'\\', u'/');
        if (rel.startsWith(u'/')) return {}; // absolute: never inside
        const int q = rel.indexOf(u'?');
        // "a.png?v=2" loses its query and names "a.png", unless a file really called "a.png?v=2"
        // exists.
        if (q >= 0 && !QFileInfo::exists(folder + u'/' + rel)) rel.truncate(q);
        path = folder + u'/' + rel;
    }
    const QFileInfo info(path);
    // The canonical path has ".." and symbolic links resolved, so the folder test below judges
    // where the file really lies. It is empty when the file does not exist.
    const QString canonical = info.canonicalFilePath();
    if (canonical.isEmpty() || !info.isFile()) return {};
    // The added slash matters: without it "/m/news2/x.png" would pass as lying inside "/m/news".
    // `folder` must be canonical too, as the caller makes it.
    if (!canonical.startsWith(folder + u'/')) return {};
    if (PictureTypeOfFile(canonical).isEmpty()) return {};
    return canonical;
}

} // namespace

QString LocalisePreviewImages(const QString &html, const QString &messageFolder, const QString &webRoot) {
    static const QRegularExpression rx(QStringLiteral("<img\\s+[^>]*?src\\s*=\\s*([\"'])([^\"']*)\\1"),
                                       QRegularExpression::CaseInsensitiveOption);
    const QString folder = QDir(messageFolder).canonicalPath();
    if (folder.isEmpty()) return html;
    QHash<QString, QString> copied; // canonical path -> name in the web root
    QString out;
    // Everything before `pos` is already in `out`. A skipped picture leaves `pos` alone, so its
    // tag is carried over unchanged with the next piece or the tail.
    qsizetype pos = 0;
    for (auto it = rx.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QString value = m.captured(2);
        if (value.isEmpty() || AsciiStartsWithI(value, QStringLiteral("http:")) ||
            AsciiStartsWithI(value, QStringLiteral("https:")) || AsciiStartsWithI(value, QStringLiteral("data:")) ||
            AsciiStartsWithI(value, QStringLiteral("cid:")))
            continue;
        const QString file = PictureInside(value, folder);
        if (file.isEmpty()) continue;
        QString name = copied.value(file);
        if (name.isEmpty()) {
            // The number keeps equal file names from different folders apart: "a/logo.png" and
            // "b/logo.png" become "p1_logo.png" and "p2_logo.png".
            name = QStringLiteral("p%1_%2").arg(copied.size() + 1).arg(QFileInfo(file).fileName());
            const QString target = webRoot + u'/' + name;
            // QFile::copy() does not overwrite, so a copy left by an earlier preview has to go
            // first.
            QFile::remove(target);
            if (!QFile::copy(file, target)) continue;
            copied.insert(file, name);
        }
        out += QStringView(html).mid(pos, m.capturedStart(2) - pos);
        out += PreviewPictureRef(name);
        pos = m.capturedEnd(2);
    }
    out += QStringView(html).mid(pos);
    return out;
}

QString PreviewHtml(const QString &html, const QStringList &names, const QStringList &values,
                    const QString &footerHtml) {
    QString out = PrepareHtmlForMail(html);
    // Without values the tags stay as written. The footer is added after merging, so tags in it
    // are not filled here.
    if (!values.isEmpty()) out = MergeTagsHtml(out, names, values);
    return InsertBeforeBodyEnd(out, footerHtml);
}

QString PreviewFooterHtml(const TSenderSettings &sender) {
    const QString url = sender.UnsubService
                            ? UnsubscribeUrl(sender.UnsubBase, sender.UnsubInstall, QStringLiteral("preview"))
                            : sender.UnsubscribeURL;
    return BuildFooterHtml(sender, url);
}

TPreviewContact PreviewContactState(int index, int rows) {
    TPreviewContact c;
    if (rows < 0) return c;
    c.Index = index < 0 ? 0 : index;
    // With 5 rows, index 9 becomes 4: "Previous" is enabled and "Next" is not.
    if (rows > 0 && c.Index >= rows) c.Index = rows - 1;
    c.Prev = c.Index > 0;
    c.Next = c.Index < rows - 1;
    return c;
}

QString PreviewContactText(int index, int rows, bool hasValues, const QString &email, const QLocale &locale,
                           const TPreviewTexts &texts) {
    if (rows < 0) return texts.AsWritten;
    if (!hasValues) return texts.NoContacts;
    // The three-argument arg() replaces in one pass, so a "%1" inside the address is left alone.
    // `index` counts from 0, the text from 1.
    return texts.ContactOf.arg(locale.toString(index + 1), locale.toString(rows), email);
}

int PreviewListItem(const QStringList &ids, const QString &wanted) {
    const int i = int(ids.indexOf(wanted));
    // An empty `wanted` finds the empty id of item 0, so choosing no list is kept.
    if (i >= 0) return i;
    return ids.size() > 1 ? 1 : 0;
}

QRect PreviewBrowserRect(int panelWidth, int panelHeight, bool phone, qreal scale) {
    if (!phone) return QRect(0, 0, panelWidth, panelHeight);
    // At scale 1.5 the width is 588, which in an 800 pixel panel starts at x = 106; a 500 pixel
    // panel is filled from x = 0.
    const int w = std::min(int(kPhoneWidth * scale), panelWidth);
    return QRect((panelWidth - w) / 2, 0, w, panelHeight);
}

// 09:05:07.042 gives "?t=090507042".
QString PreviewQuery(const QTime &time) { return QStringLiteral("?t=") + time.toString(QStringLiteral("HHmmsszzz")); }

} // namespace qvnt
