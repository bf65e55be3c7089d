/*
 * Keeps an unpacked copy of the help archive in the user's cache and shows its pages in one
 * reusable window. ShowHelp drives it all: PrepareHelpFolder yields a folder that is ready to
 * read, HelpPageFor picks a page in it, and the window loads that page as a file URL. A stamp file
 * inside the folder ties the copy to the archive it came from, so unpacking is repeated only when
 * the two differ. Failures come back as an empty folder path plus a message, which ShowHelp
 * displays instead of opening the window.
 */
#include "app/Help.h"

#include "platform/Folders.h"
#include "platform/QvntError.h"
#include "platform/Zip.h"
#include "store/Lang.h"
#include "ui/FormTexts.h"
#include "ui/Guarded.h"
#include "ui/Prompter.h"
#include "ui/WindowSize.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>
#include <QUuid>
#include <QVBoxLayout>
#include <QWebEngineView>

namespace qvnt {

namespace {

constexpr TFormText kTexts[] = {
    {"TfmHelp.Caption", "Quorvant Help"},
    {"TfmHelp.SMissing", "The help files are missing (%1). Reinstall Quorvant to put them back."},
    {"TfmHelp.SUnpackFailed", "The help could not be unpacked: %1"},
};
constexpr TFormTextTable kTable{"TfmHelp", kTexts};

// The window has no parent, so it outlives the dialog that asked for help. The QPointer turns null
// when the window is destroyed, which lets ShowHelp test it and build another.
QPointer<TfmHelp> gHelp;

// Every entry below `folder`, refusing names that would leave it and
// anything but plain files and folders, within generous size limits.
void UnpackHelp(const QString &archive, const QString &folder) {
    // 64 MiB for one entry and 512 MiB for the whole archive.
    constexpr qint64 kMaxEntry = 64LL << 20, kMaxTotal = 512LL << 20;
    TZipReader zip(archive);
    qint64 total = 0;
    const QDir root(folder);
    for (const TZipEntry &e : zip.Entries()) {
        if (!IsSafeZipEntryName(e.Name)) throw EQvntError(QStringLiteral("the archive holds an unsafe name: %1").arg(e.Name));
        if (!e.IsDir && !e.IsRegular)
            throw EQvntError(QStringLiteral("the archive holds something that is no file: %1").arg(e.Name));
        const QString target = root.filePath(e.Name);
        if (e.IsDir) {
            if (!QDir().mkpath(target)) throw EQvntError(QStringLiteral("cannot create %1").arg(target));
            continue;
        }
        // Added up before extraction, so the entry that takes the sum past the limit is never
        // written.
        total += e.Size;
        if (total > kMaxTotal) throw EQvntError(QStringLiteral("the archive unpacks to more than it may"));
        // A file may be listed without, or ahead of, an entry for its folder.
        if (!QDir().mkpath(QFileInfo(target).absolutePath()))
            throw EQvntError(QStringLiteral("cannot create the folder of %1").arg(target));
        zip.Extract(e, target, kMaxEntry);
    }
}

} // namespace

const TFormTextTable &HelpTexts() { return kTable; }

QString HelpArchivePath() {
    const QString dir = ProgramFolder();
    const QString installed = dir + QStringLiteral("/../share/quorvant/help.dat");
    if (!QFileInfo::exists(dir + QStringLiteral("/help.dat")) && QFileInfo::exists(installed))
        return QFileInfo(installed).absoluteFilePath();
    // Also the answer when neither file exists, so the "missing" message names the place beside
    // the program.
    return dir + QStringLiteral("/help.dat");
}

QString HelpFolderPath() {
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty() || !QDir::isAbsolutePath(cache)) return QString();
    return QDir::cleanPath(cache + QStringLiteral("/quorvant/help"));
}

// Times count to the second and in local time, so a changed time zone also alters the stamp and
// causes a fresh unpack.
QString HelpArchiveStamp(const QString &archive) {
    const QFileInfo info(archive);
    return QStringLiteral("%1|%2").arg(info.size()).arg(
        info.lastModified().toLocalTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
}

QString PrepareHelpFolder(QString &error, const QString &archive, const QString &folder) {
    error.clear();
    // The folder is deleted before each unpack: never a relative one, which
    // would name a folder under whatever the working folder is.
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder)) {
        error = kTable.Text("TfmHelp.SUnpackFailed").arg(QStringLiteral("no cache folder"));
        return QString();
    }
    const QDir dir(folder);
    const bool hasIndex = QFileInfo(dir.filePath(QStringLiteral("index.html"))).isFile();
    // Without an archive there is nothing to compare with, so an earlier copy that has its index
    // is used whatever its stamp says.
    if (!QFileInfo(archive).isFile()) {
        if (hasIndex) return folder;
        error = kTable.Text("TfmHelp.SMissing").arg(QDir::toNativeSeparators(archive));
        return QString();
    }
    const QString stamp = HelpArchiveStamp(archive);
    QFile stampFile(dir.filePath(QStringLiteral("help.stamp")));
    // A missing or unreadable stamp counts as a difference and leads to unpacking.
    if (hasIndex && stampFile.open(QIODevice::ReadOnly) && QString::fromUtf8(stampFile.readAll()).trimmed() == stamp)
        return folder;
    // This file lies in the folder that is removed below, and an open file can block that on some
    // platforms.
    stampFile.close();
    // Unpacked beside the folder and swapped in, so a failure leaves the
    // help that was there.
    const QString fresh = folder + QStringLiteral(".new-") + QUuid::createUuid().toString(QUuid::Id128).left(8);
    try {
        if (!MakeFolder(fresh, 0700)) throw EQvntError(QStringLiteral("cannot create %1").arg(fresh));
        UnpackHelp(archive, fresh);
        // Written only after every entry is out, so a matching stamp means the unpacking ran to
        // its end.
        QFile s(QDir(fresh).filePath(QStringLiteral("help.stamp")));
        if (!s.open(QIODevice::WriteOnly) || s.write(stamp.toUtf8()) < 0 || !s.flush())
            throw EQvntError(QStringLiteral("cannot write %1").arg(s.fileName()));
        s.close();
        // The old folder has to go first, since a rename does not replace a folder that has files
        // in it.
        if (dir.exists() && !QDir(folder).removeRecursively())
            throw EQvntError(QStringLiteral("cannot remove the old help in %1").arg(folder));
        if (!QDir().rename(fresh, folder)) throw EQvntError(QStringLiteral("cannot rename %1").arg(fresh));
    } catch (...) {
        // Any exception ends here as text; the half-filled new folder is then removed so that
        // failed attempts don't pile up.
        error = kTable.Text("TfmHelp.SUnpackFailed").arg(CurrentExceptionText());
        QDir(fresh).removeRecursively();
        return QString();
    }
    return folder;
}

// The topic is looked up at the root first, then the language is applied. For "campaigns.html" and
// "de" the result is "de/campaigns.html" if that file exists, else "campaigns.html". A topic found
// only in the subfolder falls back to the index.
QString HelpPageFor(const QString &folder, const QString &topic, const QString &languageCode) {
    const QDir dir(folder);
    QString page = QStringLiteral("index.html");
    // A topic is a bare file name; anything else is not ours to open.
    if (!topic.isEmpty() && !topic.contains(QLatin1Char('/')) && !topic.contains(QLatin1Char('\\')) &&
        topic != QLatin1String("..") && QFileInfo(dir.filePath(topic)).isFile())
        page = topic;
    if (!languageCode.isEmpty() && languageCode != QLatin1String("en") &&
        QFileInfo(dir.filePath(languageCode + QLatin1Char('/') + page)).isFile())
        page = languageCode + QLatin1Char('/') + page;
    return page;
}

QUrl PathToFileUrl(const QString &path) { return QUrl::fromLocalFile(path); }

TfmHelp::TfmHelp(QWidget *parent) : QWidget(parent, Qt::Window), edgHelp(new QWebEngineView(this)) {
    setObjectName(QStringLiteral("TfmHelp"));
    edgHelp->setObjectName(QStringLiteral("edgHelp"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(edgHelp);
    RememberDialogSize(this, QStringLiteral("Help"), QSize(980, 640));
    // The title is known only once a page loads, and changes with each page followed.
    connect(edgHelp, &QWebEngineView::titleChanged, this, [this] { UpdateCaption(); });
    UpdateCaption();
}

void TfmHelp::UpdateCaption() {
    const QString base = kTable.Text("TfmHelp.Caption");
    const QString title = edgHelp->title();
    // A page without a title shows its address as the title: not worth showing.
    const bool real = !title.isEmpty() && !title.startsWith(QLatin1String("file:"));
    setWindowTitle(real ? base + QStringLiteral(" - ") + title : base);
}

void TfmHelp::OpenUrl(const QUrl &url) { edgHelp->setUrl(url); }

QUrl TfmHelp::Url() const { return edgHelp->url(); }

// Ignoring the event keeps the window alive, so the next ShowHelp reuses it with its size and
// place.
void TfmHelp::closeEvent(QCloseEvent *event) {
    hide();
    event->ignore();
}

// Only the caption follows at once; the page shown keeps its language until the next ShowHelp.
void TfmHelp::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) UpdateCaption();
    QWidget::changeEvent(event);
}

void ShowHelp(const QString &topic, QWidget *owner) {
    QString error;
    const QString folder = PrepareHelpFolder(error);
    if (folder.isEmpty()) {
        Prompter().Warn(owner, error);
        return;
    }
    // Language numbers start at 1 and the list at 0. A number outside the list gives an empty
    // code, which selects the root pages.
    const QString page = HelpPageFor(folder, topic, UiLanguageCodes().value(CurrentUiLanguage() - 1));
    if (!gHelp) {
        gHelp = new TfmHelp;
        gHelp->setAttribute(Qt::WA_DeleteOnClose, false);
        // Centred on the owner's window only when created; later calls leave it where the user put
        // it.
        if (owner) gHelp->move(owner->window()->geometry().center() - gHelp->rect().center());
    }
    gHelp->OpenUrl(PathToFileUrl(QDir(folder).filePath(page)));
    // show() alone would leave a minimized window minimized.
    if (gHelp->isMinimized()) gHelp->showNormal();
    gHelp->show();
    gHelp->raise();
    gHelp->activateWindow();
}

TfmHelp *HelpWindow() { return gHelp; }

// Harmless when no window was made; afterwards HelpWindow returns null.
void DestroyHelpWindow() { delete gHelp.data(); }

} // namespace qvnt
