#pragma once
// How the two programs find each other. Each holds an instance lock for as
// long as it runs (an open-file-description lock in the per-user runtime
// folder, so a crashed program never leaves one behind) and listens on a
// per-user control socket (mode 0600) for one-word requests: "close" asks
// the sender to end as if its user had quit it (qvnt sends it before a
// restore), "activate" asks qvnt to bring its window to the front.
#include <QObject>
#include <QString>
#include <memory>

class QLocalServer;

namespace qvnt {

// The lock names of the two programs.
inline constexpr const char *kSenderInstance = "sender";
inline constexpr const char *kAppInstance = "app";

// Control requests.
inline constexpr const char *kRequestClose = "close";
inline constexpr const char *kRequestActivate = "activate";

enum class TInstanceResult { irCreated, irExists, irFailed };

// Takes the instance lock `name` for the life of the process. irExists when
// another process holds it; irFailed (with the reason in `error`) when the
// lock file cannot be made, which is not a second instance and must be told.
TInstanceResult CreateInstanceLock(const QString &name, QString *error = nullptr);
// True only when the lock is now held by this process.
bool CreateInstanceMutex(const QString &name);
// True while some other process holds the lock; takes nothing.
bool MutexExists(const QString &name);
// Lets the lock this process holds go (tests; the end of the process does it too).
void ReleaseInstanceLock(const QString &name);

bool IsSenderRunning();
bool IsMainProgramRunning();

// The control socket path of a program (empty without a runtime folder).
QString ControlSocketPath(const QString &name);
// Sends one request to the program's control socket and waits at most
// `timeoutMs` for it to be taken; false when nobody listens.
bool SendControlRequest(const QString &name, const QString &request, int timeoutMs = 2000);
// Asks the running qvnt to come to the front; false when none listens.
bool ActivateRunningInstance();
// Starts qvnt_sender from this program's folder unless it runs, and waits
// up to five seconds for its instance lock. False with the reason in `error`.
bool StartSender(QString &error);
// The program beside this one (tests point it elsewhere; empty: own folder).
void SetProgramFolderForTest(const QString &folder);

// Listens on the program's control socket, readable and writable by this
// user only, and reports every known request it receives.
class TControlServer : public QObject {
    Q_OBJECT
public:
    explicit TControlServer(QObject *parent = nullptr);
    ~TControlServer() override;
    // False with the reason in `error` when the socket cannot be made.
    bool Listen(const QString &name, QString *error = nullptr);
    QString Path() const;
Q_SIGNALS:
    void Request(const QString &request);
private:
    void OnConnection();
    QLocalServer *FServer = nullptr;
};

} // namespace qvnt
