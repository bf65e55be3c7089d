#pragma once
// Seams to the desktop: opening a web address, a document or a folder with
// the user's own programs, and starting one of our programs. Windows call
// Desktop() and Launcher(); tests install recording fakes
// (tests/support/UiFakes.h). Programs are started with an argument list,
// never through a shell string.
#include <QString>
#include <QStringList>
#include <QUrl>

namespace qvnt {

class IDesktop {
public:
    virtual ~IDesktop() = default;
    // False when the desktop has no program for it.
    virtual bool OpenUrl(const QUrl &url) = 0;
    // Shows a folder (or a file's folder) in the file manager.
    virtual bool OpenFolder(const QString &path) = 0;
};

class IProcessLauncher {
public:
    virtual ~IProcessLauncher() = default;
    // Starts `program` detached, with `arguments` and `workingFolder`
    // (empty: the program's own). False with the reason in `error`.
    virtual bool StartDetached(const QString &program, const QStringList &arguments, const QString &workingFolder,
                               QString *error = nullptr, qint64 *pid = nullptr) = 0;
};

class TQtDesktop final : public IDesktop {
public:
    bool OpenUrl(const QUrl &url) override;
    bool OpenFolder(const QString &path) override;
};

class TQtProcessLauncher final : public IProcessLauncher {
public:
    bool StartDetached(const QString &program, const QStringList &arguments, const QString &workingFolder,
                       QString *error, qint64 *pid) override;
};

IDesktop &Desktop();
void SetDesktop(IDesktop *desktop); // not owned; nullptr: the real one
IProcessLauncher &Launcher();
void SetLauncher(IProcessLauncher *launcher); // not owned; nullptr: the real one

} // namespace qvnt
