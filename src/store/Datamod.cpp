#include "store/Datamod.h"

#include "platform/Folders.h"
#include "store/DbTurn.h"
#include "store/Lang.h"
#include "store/Log.h"
#include "store/Schema.h"
#include "store/SendingAccounts.h"
#include "store/Settings.h"
#include "store/Util.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdio.h> // renameat2
#include <mutex>
#include <unistd.h>

#ifndef QVNT_DEFAULT_UNSUB_BASE
// Empty: no service is built in. Users run their own (docs/service.md) or
// name one they subscribe to; a build for such a service may set it.
#define QVNT_DEFAULT_UNSUB_BASE ""
#endif

namespace qvnt {

bool SendsInThisProcess = false;
Tdatamod *datamod = nullptr;

namespace {

std::mutex gFactoryLock;
TSendWorkerFactory gFactory;

QString SysError(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

QString gSeedOverride;

} // namespace

void SetSeedDatabaseForTest(const QString &fileName) {
    std::lock_guard<std::mutex> g(gFactoryLock);
    gSeedOverride = fileName;
}

// The seed shipped with the programs: beside the executable, or in
// share/quorvant once installed.
QString SeedDatabaseFile() {
    {
        std::lock_guard<std::mutex> g(gFactoryLock);
        if (!gSeedOverride.isEmpty()) return gSeedOverride;
    }
    const QString dir = ProgramFolder();
    for (const QString &candidate : {dir + QStringLiteral("/qvnt.db"), dir + QStringLiteral("/../share/quorvant/qvnt.db")})
        if (QFileInfo(candidate).isFile()) return QFileInfo(candidate).canonicalFilePath();
    return dir + QStringLiteral("/qvnt.db");
}

namespace {

// Copies `from` to a new file `to` (which must not exist) and flushes it.
int CopyNew(const QString &from, const QString &to) {
    const int in = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return errno;
    const int out = ::open(QFile::encodeName(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        const int e = errno;
        ::close(in);
        return e;
    }
    char buf[65536];
    int err = 0;
    for (;;) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            err = errno;
            break;
        }
        if (n == 0) break;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buf + done, size_t(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                err = w < 0 ? errno : EIO;
                break;
            }
            done += w;
        }
        if (err) break;
    }
    if (!err && ::fsync(out) != 0) err = errno;
    ::close(out);
    ::close(in);
    return err;
}

} // namespace

void SetSendWorkerFactory(TSendWorkerFactory factory) {
    std::lock_guard<std::mutex> g(gFactoryLock);
    gFactory = std::move(factory);
}

QString DefaultUnsubBase() { return QStringLiteral(QVNT_DEFAULT_UNSUB_BASE); }

TSenderSettings GetSenderSettings() {
    TQVNTSettings s;
    s.LoadSettings();
    TSenderSettings r;
    r.FromName = s.SMTPFromName;
    r.FromEmail = s.SMTPFromEmail;
    r.CompanyName = s.CompanyName;
    r.CompanyAddress = s.CompanyAddress;
    r.UnsubscribeURL = s.UnsubscribeURL;
    r.UnsubLinkText = s.UnsubLinkText;
    r.UnsubBase = s.UnsubServiceURL.trimmed().isEmpty() ? DefaultUnsubBase() : s.UnsubServiceURL;
    // Without a service address a stored "on" would make links to nowhere:
    // the message keeps the user's own unsubscribe link instead.
    r.UnsubService = s.UnsubService && !s.UnsubSecret.isEmpty() && !r.UnsubBase.trimmed().isEmpty();
    r.UnsubInstall = r.UnsubService ? InstallIdFromSecret(s.UnsubSecret) : QString();
    return r;
}

Tdatamod::Tdatamod() {
    datamod = this;
    try {
        DataModuleCreate();
    } catch (const std::exception &e) {
        // Every step below is guarded; this only catches what slipped by.
        SetStartError(QString::fromUtf8(e.what()));
        FCreated = false;
    } catch (...) {
        SetStartError(QStringLiteral("unknown failure"));
        FCreated = false;
    }
}

Tdatamod::~Tdatamod() {
    FEmailQueue.reset(); // stops the worker before anything it uses goes
    if (datamod == this) datamod = nullptr;
}

void Tdatamod::SetStartError(const QString &text) {
    FStartError = text;
    Log(QStringLiteral("%1 did not start: %2").arg(ProgramFileName(), text));
}

void Tdatamod::CreateEmailQueue() {
    SetLogFileName(FEmailLogFile);
    TSendWorkerFactory factory;
    {
        std::lock_guard<std::mutex> g(gFactoryLock);
        factory = gFactory;
    }
    if (!factory) {
        Log(QStringLiteral("%1: no send worker is built into this program; nothing will be sent.").arg(ProgramFileName()));
        return;
    }
    FEmailQueue = factory(GetSenderSettings());
}

void Tdatamod::UpdateEmailServerFromSettings() {
    if (FEmailQueue) {
        FEmailQueue->UpdateSettings(GetSenderSettings());
        FEmailQueue->InvalidateAccounts();
    } else {
        BumpConfigGeneration();
    }
}

// Makes the database from the seed. Runs under the turn lock, so two
// programs starting together never both copy; the copy goes to a name of
// its own and is linked into place without replacing anything, so a
// database another program already opened is never swapped out under it.
bool Tdatamod::CreateDatabaseFromSeed() {
    QString failure;
    DBWithTurnLock([&] {
        if (QFileInfo::exists(FDatabaseFile)) return;
        const QString temp = FDatabaseFile + QStringLiteral(".new.%1").arg(::getpid());
        QFile::remove(temp);
        int err = CopyNew(SeedDatabaseFile(), temp);
        const QByteArray from = QFile::encodeName(temp), to = QFile::encodeName(FDatabaseFile);
        if (!err && ::link(from.constData(), to.constData()) != 0 && errno != EEXIST) {
            // A file system without hard links: a rename that refuses to replace.
            if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) != 0 && errno != EEXIST)
                err = errno;
        }
        QFile::remove(temp);
        if (err) failure = SysError(err);
    });
    if (failure.isEmpty()) return true;
    SetStartError(Tr("Datamod.SDbCreateFailed", "The database could not be created in %1: %2").arg(FDataFolder, failure));
    return false;
}

void Tdatamod::DataModuleCreate() {
    FCreated = false;
    InitUiLanguage();
    jars1 = TSettingsStore();

    FDataFolder = DataFolderPath();
    if (FDataFolder.isEmpty()) {
        SetStartError(Tr("Datamod.SNoDataFolder",
                         "Quorvant cannot tell where its data folder is: neither XDG_DATA_HOME, HOME nor QVNT_DATA_DIR names a folder."));
        return;
    }
    FWebHome = FDataFolder + QStringLiteral("/webhome");
    FDatabaseFile = FDataFolder + QStringLiteral("/qvnt.db");
    if (!MakeFolder(FDataFolder, 0700)) {
        const int err = errno;
        SetStartError(Tr("Datamod.SNoDataFolderMade", "The data folder %1 could not be created: %2").arg(FDataFolder, SysError(err)));
        return;
    }

    FEmailLogFile = FDataFolder + QStringLiteral("/email.log");
    SetLogFileName(FEmailLogFile);

    // The turn lock comes before the seed copy, which runs under it.
    DBCreateTurnMutex(FDatabaseFile);
    try {
        if (!CreateDatabaseFromSeed()) return;
    } catch (const EQvntError &e) {
        SetStartError(e.Message());
        return;
    }

    try {
        QString holder;
        bool sameUser = false;
        if (!DBClaimSession(holder, sameUser)) {
            if (sameUser)
                SetStartError(Tr("Datamod.SSameUserOtherSession",
                                 "You (%1) are already using the Quorvant database in another Windows session. Only one Windows "
                                 "session can use it at a time. Close Quorvant there, or sign that session out, then start it again.")
                                  .arg(holder));
            else
                SetStartError(Tr("Datamod.SOtherUser",
                                 "%1 is already using the Quorvant database. Only one Windows user can use it at a time. Start "
                                 "Quorvant again once %2 has closed it or signed out of Windows.")
                                  .arg(holder, holder));
            return;
        }
    } catch (const EQvntError &e) {
        SetStartError(e.Message());
        return;
    }

    if (!SendsInThisProcess) {
        if (QFileInfo(FWebHome).isDir())
            DeleteTree(FWebHome, QStringLiteral("*.*"), true);
        else
            MakeFolder(FWebHome, 0700);
    }

    try {
        DBOpen();
        DBClose();
    } catch (const EQvntError &e) {
        SetStartError(e.Message());
        return;
    }

    try {
        UpgradeSchema();
    } catch (const EQvntError &e) {
        SetStartError(Tr("Datamod.SUpgradeFailed", "The database could not be upgraded, so Quorvant cannot start: %1").arg(e.Message()));
        return;
    }

    // One-off moves of older settings. A failure is logged and the start
    // goes on: each step marks itself done only when it succeeded, so the
    // next start tries again.
    try {
        MigrateRegistryAccount();
    } catch (const std::exception &e) {
        Log(QStringLiteral("Moving the older SMTP settings into a sending account failed: %1").arg(QString::fromUtf8(e.what())));
    }
    try {
        RewrapAccountPasswords();
    } catch (const std::exception &e) {
        Log(QStringLiteral("Wrapping stored account passwords failed: %1").arg(QString::fromUtf8(e.what())));
    }
    try {
        const QStringList rewrapped = RewrapSettingsSecrets();
        if (!rewrapped.isEmpty()) Log(QStringLiteral("Settings stored in the clear are now wrapped: %1").arg(rewrapped.join(QStringLiteral(", "))));
    } catch (const std::exception &e) {
        Log(QStringLiteral("Wrapping the stored settings secrets failed: %1").arg(QString::fromUtf8(e.what())));
    }

    if (SendsInThisProcess) {
        try {
            CreateEmailQueue();
        } catch (const std::exception &e) {
            SetStartError(QString::fromUtf8(e.what()));
            return;
        }
    }
    FCreated = true;
}

} // namespace qvnt
