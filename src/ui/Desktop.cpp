/*
 * Hands out the desktop and the process launcher through two replaceable global pointers; while
 * one is null, its accessor returns a function-local Qt object instead.
 */
#include "ui/Desktop.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>

namespace qvnt {

namespace {
IDesktop *gDesktop = nullptr;
IProcessLauncher *gLauncher = nullptr;
} // namespace

bool TQtDesktop::OpenUrl(const QUrl &url) { return url.isValid() && QDesktopServices::openUrl(url); }

bool TQtDesktop::OpenFolder(const QString &path) {
    const QFileInfo info(path);
    // A path that is not an existing directory, a missing one included, opens its parent folder.
    const QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
    return QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

bool TQtProcessLauncher::StartDetached(const QString &program, const QStringList &arguments,
                                       const QString &workingFolder, QString *error, qint64 *pid) {
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    // For a bare program name such as "tool", absolutePath() gives the current directory, not the
    // place where the program is found.
    process.setWorkingDirectory(workingFolder.isEmpty() ? QFileInfo(program).absolutePath() : workingFolder);
    if (process.startDetached(pid)) return true;
    if (error) *error = process.errorString();
    return false;
}

IDesktop &Desktop() {
    static TQtDesktop qt;
    return gDesktop ? *gDesktop : qt;
}
// The pointer is set without a lock, and the object must outlive its use here.
void SetDesktop(IDesktop *desktop) { gDesktop = desktop; }

IProcessLauncher &Launcher() {
    static TQtProcessLauncher qt;
    return gLauncher ? *gLauncher : qt;
}
void SetLauncher(IProcessLauncher *launcher) { gLauncher = launcher; }

} // namespace qvnt
