/*
 * Lets two programs detect, start and signal each other through files in the runtime folder. A
 * program takes its named lock with CreateInstanceLock, and others probe that lock with
 * MutexExists; a TControlServer then receives one-line requests that SendControlRequest writes to
 * the socket of the same name. The lock must be taken before Listen, because Listen deletes
 * whatever socket file it finds at its path.
 */
#include "platform/SenderLink.h"

#include "platform/FileLock.h"
#include "platform/Folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QThread>
#include <map>
#include <mutex>

namespace qvnt {

namespace {

std::mutex gLocksMutex;
// Guarded by gLocksMutex. An entry here means this process holds that lock, which MutexExists
// relies on.
std::map<QString, std::unique_ptr<TFileLock>> gLocks; // held for the life of the process
QString gProgramFolder;

// Empty when there is no runtime folder; callers must test for that before using the path.
QString LockFile(const QString &name) {
    const QString folder = RuntimeFolder();
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + name + QStringLiteral(".lock");
}

} // namespace

TInstanceResult CreateInstanceLock(const QString &name, QString *error) {
    const QString file = LockFile(name);
    if (file.isEmpty()) {
        if (error) *error = QStringLiteral("no private runtime folder for the instance lock");
        return TInstanceResult::irFailed;
    }
    auto lock = std::make_unique<TFileLock>(file);
    QString why;
    if (!lock->Open(&why, 0600)) {
        if (error) *error = QStringLiteral("cannot open %1: %2").arg(file, why);
        return TInstanceResult::irFailed;
    }
    // Returning here destroys the local lock object, so only a lock that was really taken gets
    // into gLocks.
    if (!lock->TryLock(true)) return TInstanceResult::irExists;
    std::lock_guard guard(gLocksMutex);
    gLocks[name] = std::move(lock);
    return TInstanceResult::irCreated;
}

// Folds irExists and irFailed into false; use CreateInstanceLock where the difference matters.
bool CreateInstanceMutex(const QString &name) { return CreateInstanceLock(name) == TInstanceResult::irCreated; }

bool MutexExists(const QString &name) {
    {
        std::lock_guard guard(gLocksMutex);
        // Has to come before the probe: the lock belongs to an open file description, so a second
        // open in this same process would find our own lock as held.
        if (gLocks.count(name)) return false; // our own, not another process
    }
    const QString file = LockFile(name);
    // No lock file means no holder. A file that does exist proves nothing by itself, so the lock
    // on it is probed below.
    if (file.isEmpty() || !QFileInfo::exists(file)) return false;
    TFileLock probe(file);
    if (!probe.Open(nullptr, 0600)) return false;
    return probe.HeldElsewhere(true);
}

void ReleaseInstanceLock(const QString &name) {
    std::lock_guard guard(gLocksMutex);
    gLocks.erase(name);
}

bool IsSenderRunning() { return MutexExists(QString::fromLatin1(kSenderInstance)); }
bool IsMainProgramRunning() { return MutexExists(QString::fromLatin1(kAppInstance)); }

QString ControlSocketPath(const QString &name) {
    const QString folder = RuntimeFolder();
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + name + QStringLiteral(".sock");
}

// True means the request was written, not that it was understood or acted on. Each wait blocks the
// calling thread.
bool SendControlRequest(const QString &name, const QString &request, int timeoutMs) {
    const QString path = ControlSocketPath(name);
    if (path.isEmpty()) return false;
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(timeoutMs)) return false;
    // The newline ends the request; the server does nothing with the word until a whole line is
    // there.
    socket.write(request.toUtf8() + '\n');
    if (!socket.waitForBytesWritten(timeoutMs)) return false;
    // The server closes once it read the line.
    socket.waitForDisconnected(timeoutMs);
    return true;
}

bool ActivateRunningInstance() { return SendControlRequest(QString::fromLatin1(kAppInstance), QString::fromLatin1(kRequestActivate)); }

void SetProgramFolderForTest(const QString &folder) { gProgramFolder = folder; }

// A started process is not enough for success: the sender counts as running only once its instance
// lock is seen.
bool StartSender(QString &error) {
    error.clear();
    if (IsSenderRunning()) return true;
    QString folder = gProgramFolder.isEmpty() ? ProgramFolder() : gProgramFolder;
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    const QString path = folder + QStringLiteral("qvnt_sender");
    if (!QFileInfo(path).isExecutable()) {
        error = QStringLiteral("%1 is missing. Reinstall Quorvant.").arg(QDir::toNativeSeparators(path));
        return false;
    }
    qint64 pid = 0;
    if (!QProcess::startDetached(path, {}, folder, &pid)) {
        error = QStringLiteral("%1 could not be started.").arg(path);
        return false;
    }
    // 50 tries with 100 ms between them make up the five seconds; the calling thread is blocked
    // meanwhile.
    for (int i = 0; i < 50; ++i) {
        if (IsSenderRunning()) return true;
        QThread::msleep(100);
    }
    error = QStringLiteral("it did not start within five seconds.");
    return false;
}

TControlServer::TControlServer(QObject *parent) : QObject(parent) {}

TControlServer::~TControlServer() {
    if (FServer) FServer->close();
}

bool TControlServer::Listen(const QString &name, QString *error) {
    const QString path = ControlSocketPath(name);
    if (path.isEmpty()) {
        if (error) *error = QStringLiteral("no private runtime folder for the control socket");
        return false;
    }
    // Parented to this object, which therefore deletes it.
    FServer = new QLocalServer(this);
    FServer->setSocketOptions(QLocalServer::UserAccessOption);
    // Only the holder of the instance lock gets here, so a socket file left
    // behind belongs to a dead instance.
    QLocalServer::removeServer(path);
    if (!FServer->listen(path)) {
        if (error) *error = FServer->errorString();
        return false;
    }
    // Narrows the socket file to mode 0600, before the event loop can hand over a first
    // connection.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    connect(FServer, &QLocalServer::newConnection, this, &TControlServer::OnConnection);
    return true;
}

QString TControlServer::Path() const { return FServer ? FServer->fullServerName() : QString(); }

void TControlServer::OnConnection() {
    // One newConnection signal may stand for several waiting clients, so the queue is emptied.
    while (QLocalSocket *socket = FServer->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // Runs on each readyRead until a full line is there. If "clo" arrives first it returns and
        // waits; once "se" and the newline follow, it reads "close".
        const auto take = [this, socket] {
            if (!socket->canReadLine()) {
                // More than 64 bytes without a newline ends the connection, so a client cannot
                // make the buffer grow without end.
                if (socket->bytesAvailable() > 64) socket->disconnectFromServer(); // not one of ours
                return;
            }
            const QString word = QString::fromUtf8(socket->readLine(64)).trimmed();
            // Closing before the signal is emitted releases the sender from its wait, so it need
            // not wait for the request to be carried out. Unknown words are dropped without a
            // reply.
            socket->disconnectFromServer();
            if (word == QLatin1String(kRequestClose) || word == QLatin1String(kRequestActivate)) Q_EMIT Request(word);
        };
        connect(socket, &QLocalSocket::readyRead, this, take);
        take(); // the line may have come with the connection
    }
}

} // namespace qvnt
