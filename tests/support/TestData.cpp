/*
 * Gives one test its own data folder and points the process at it through environment variables,
 * QSettings paths and the log and database names. The constructor saves the old environment values
 * and both names, OpenDatabase switches the names, and the destructor puts them back before the
 * folder is removed. Since this state belongs to the whole process, it affects every thread. Each
 * folder's path also stays in a static list, which RemoveFoldersMadeAgain works through and
 * empties.
 */
#include "TestData.h"

#include "store/DbTurn.h"
#include "store/Log.h"
#include "store/Schema.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QThread>
#include <QTimeZone>
#include <cstdlib>
#include <stdexcept>
#include <sys/stat.h>

namespace qvnt::test {

TTestData::TTestData() : FDir(std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/qvnt-test-XXXXXX"))) {
    if (!FDir->isValid()) throw std::runtime_error("cannot make a temporary folder");
    for (const char *sub : {"config", "share", "run", "data"}) QDir(FDir->path()).mkpath(QString::fromLatin1(sub));
    ::chmod(QFile::encodeName(RuntimeDir()).constData(), 0700);
    SetEnv("XDG_CONFIG_HOME", ConfigDir());
    SetEnv("XDG_DATA_HOME", Path(QStringLiteral("share")));
    SetEnv("XDG_RUNTIME_DIR", RuntimeDir());
    SetEnv("QVNT_DATA_DIR", DataDir());
    // QSettings keeps the user folder it first saw; point it here as well.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, ConfigDir());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, ConfigDir());
    // Read here, before OpenDatabase can replace them, so the destructor has the earlier names
    // even if no database was opened.
    FSavedLog = LogFileName();
    FSavedDb = DBFileName();
}

namespace {
// Folders of fixtures already gone. The browser engine writes its profile's
// state (network state, session storage) when it shuts down, after the
// fixture removed its folder, and so makes the folder again: these are
// removed once more when the engine has gone.
QStringList &GoneFolders() {
    static QStringList folders;
    return folders;
}
} // namespace

// The condition is tested before the clock, so it is asked at least once even with a timeout of 0,
// and one that comes true during the last sleep still counts. The wait itself runs no event loop:
// a condition that depends on this thread's queued events must process them in done.
bool WaitUntil(const std::function<bool()> &done, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs) return false;
        QThread::msleep(20);
    }
    return true;
}

void RemoveFoldersMadeAgain() {
    for (const QString &f : GoneFolders())
        if (QFileInfo::exists(f)) QDir(f).removeRecursively();
    GoneFolders().clear();
}

// The path is noted while FDir still exists. The folder is removed only after this body, when the
// members are destroyed, so the session is released and the names are restored while it is still
// there.
TTestData::~TTestData() {
    GoneFolders() << FDir->path();
    DBReleaseSession();
    SetLogFileName(FSavedLog);
    DBCreateTurnMutex(FSavedDb);
    // Goes backwards so that, if a variable was set twice, its oldest saved value is written last
    // and wins.
    for (auto it = FSavedEnv.rbegin(); it != FSavedEnv.rend(); ++it) {
        if (it->second.first)
            qputenv(it->first.constData(), it->second.second);
        else
            qunsetenv(it->first.constData());
    }
}

// The flag keeps an unset variable apart from one set to nothing, since qgetenv returns an empty
// array for both.
void TTestData::SetEnv(const char *name, const QString &value) {
    FSavedEnv.push_back({QByteArray(name), {qEnvironmentVariableIsSet(name), qgetenv(name)}});
    qputenv(name, QFile::encodeName(value));
}

QString TTestData::Root() const { return FDir->path(); }
QString TTestData::DataDir() const { return Path(QStringLiteral("data")); }
QString TTestData::ConfigDir() const { return Path(QStringLiteral("config")); }
QString TTestData::RuntimeDir() const { return Path(QStringLiteral("run")); }
QString TTestData::DatabaseFile() const { return DataDir() + QStringLiteral("/qvnt.db"); }
QString TTestData::LogFile() const { return DataDir() + QStringLiteral("/email.log"); }
QString TTestData::Path(const QString &relative) const { return FDir->path() + u'/' + relative; }

// UpgradeSchema takes no path, so the database and log names have to be in place before it runs.
QString TTestData::OpenDatabase() {
    SetLogFileName(LogFile());
    DBCreateTurnMutex(DatabaseFile());
    UpgradeSchema();
    return DatabaseFile();
}

QString TTestData::LogText() const {
    QFile f(LogFile());
    if (!f.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(f.readAll());
}

// A short write counts as a failure, like a failed open. The file closes on return, so the caller
// can read the complete contents through the returned path.
QString TTestData::WriteFile(const QString &relative, const QByteArray &bytes) const {
    const QString path = Path(relative);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write a test file");
    return path;
}

QString BinDir() { return qEnvironmentVariable("QVNT_BIN_DIR"); }
QString SourceDir() { return qEnvironmentVariable("QVNT_SOURCE_DIR"); }

} // namespace qvnt::test
