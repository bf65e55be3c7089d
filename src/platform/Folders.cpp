/*
 * Works out the per-user folders from environment variables, with fallbacks under the home folder,
 * and names the running program. An empty string means that no absolute root is known, and it is
 * passed up from function to function. The path functions only build text; RuntimeFolder alone
 * also creates its folder, through MakeFolder.
 */
#include "platform/Folders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace qvnt {

namespace {

QString EnvFolder(const char *name) {
    const QString v = qEnvironmentVariable(name).trimmed();
    // A relative value is ignored, as the XDG rules say.
    if (v.isEmpty() || !QDir::isAbsolutePath(v)) return QString();
    return QDir::cleanPath(v);
}

QString HomeFolder() {
    const QString h = EnvFolder("HOME");
    return h;
}

} // namespace

QString CommonAppDataFolder() {
    QString root = EnvFolder("XDG_DATA_HOME");
    if (root.isEmpty()) {
        const QString home = HomeFolder();
        if (home.isEmpty()) return QString();
        root = home + QStringLiteral("/.local/share");
    }
    // cleanPath has removed a trailing slash except from "/" itself, which must not get a second
    // one.
    return root.endsWith(u'/') ? root : root + u'/';
}

QString DataFolderPath() {
    const QString forced = EnvFolder("QVNT_DATA_DIR");
    if (!forced.isEmpty()) return forced;
    const QString root = CommonAppDataFolder();
    if (root.isEmpty()) return QString();
    return root + QStringLiteral("Quorvant");
}

QString ProgramFolder() {
    if (QCoreApplication::instance()) return QCoreApplication::applicationDirPath();
    // Without a QCoreApplication object Qt cannot give the path, so the kernel's link to the
    // executable is read.
    return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath();
}

QString ProgramFileName() {
    if (QCoreApplication::instance()) return QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).fileName();
}

QString UserConfigFolder() {
    QString root = EnvFolder("XDG_CONFIG_HOME");
    if (root.isEmpty()) {
        const QString home = HomeFolder();
        if (home.isEmpty()) return QString();
        root = home + QStringLiteral("/.config");
    }
    return root + QStringLiteral("/Quorvant");
}

QString SettingsFileName() {
    const QString folder = UserConfigFolder();
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/v20.conf");
}

bool MakeFolder(const QString &path, unsigned mode) {
    if (path.isEmpty()) return false;
    if (QFileInfo(path).isDir()) return true;
    const QString parent = QFileInfo(path).absolutePath();
    // Parents are made first, by recursion; parent != path ends it at the root, which is its own
    // parent.
    if (parent != path && !QFileInfo(parent).isDir() && !MakeFolder(parent, mode)) return false;
    if (::mkdir(QFile::encodeName(path).constData(), mode) == 0) return true;
    // Another process may create the folder between the test and mkdir; that counts as success if
    // it is a folder.
    return errno == EEXIST && QFileInfo(path).isDir();
}

QString RuntimeFolder() {
    QString base = EnvFolder("XDG_RUNTIME_DIR");
    if (base.isEmpty()) base = QStringLiteral("/tmp/quorvant-%1").arg(::geteuid());
    const QString folder = base + QStringLiteral("/quorvant");
    if (!MakeFolder(folder, 0700)) return QString();
    // Lock files here decide who may touch the database: refuse a folder
    // that someone else owns or others may write into.
    struct stat st {};
    // lstat does not follow a symbolic link, so a link in place of the folder fails the S_ISDIR
    // test.
    if (::lstat(QFile::encodeName(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return QString();
    // Rights for group or others are taken away here rather than refused: 0755 & 0077 is 0055, so
    // the mode is set to 0700.
    if ((st.st_mode & 0077) != 0) ::chmod(QFile::encodeName(folder).constData(), 0700);
    return folder;
}

} // namespace qvnt
