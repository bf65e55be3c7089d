// qvnt, the main program: one per user. A second start brings the first
// window to the front and ends; "/collect-translations <folder>" writes the
// translators' files and ends without touching the data.
#include "app/Guide.h"
#include "app/Help.h"
#include "app/Main.h"
#include "app/Splash.h"
#include "app/StartUp.h"
#include "campaigns/HtmlEditorView.h"
#include "campaigns/ai/AiService.h"
#include "platform/Folders.h"
#include "platform/SenderLink.h"
#include "store/Datamod.h"
#include "store/Lang.h"
#include "store/Log.h"
#include "store/Settings.h"
#include "ui/Guarded.h"
#include "ui/Product.h"
#include "ui/Prompter.h"
#include "ui/Theme.h"
#include "ui/UiLanguage.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QThread>
#include <QThreadPool>
#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int gSignalPipe[2] = {-1, -1};

void OnSignal(int) {
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(gSignalPipe[1], &c, 1);
}

// SIGTERM and SIGHUP (the session ending) close the window as its close
// box does, through the event loop, so placement and theme are kept.
std::unique_ptr<QSocketNotifier> CloseOnSignals(QWidget *window) {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, gSignalPipe) != 0) return nullptr;
    auto notifier = std::make_unique<QSocketNotifier>(gSignalPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, window, [window] {
        char c = 0;
        [[maybe_unused]] const auto n = ::read(gSignalPipe[0], &c, 1);
        window->close();
        QCoreApplication::quit();
    });
    struct sigaction sa = {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    return notifier;
}

// The embedded browser refuses to run as root with its sandbox on.
void AllowBrowserAsRoot() {
    if (::geteuid() != 0) return;
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (flags.contains("--no-sandbox")) return;
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", (flags + " --no-sandbox").trimmed());
}

bool NoDisplay() {
    return qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
           qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// Before any window: a box of its own, with the application's title.
void StartError(const QString &text) {
    std::fprintf(stderr, "qvnt: %s\n", text.toUtf8().constData());
    if (QGuiApplication::platformName() != QLatin1String("offscreen"))
        QMessageBox(QMessageBox::Warning, QString::fromLatin1(qvnt::kAppTitle), text, QMessageBox::Ok).exec();
}

} // namespace

int main(int argc, char **argv) {
    // Qt's own switches are taken out by QApplication; ours are read after.
    QStringList rawArgs;
    for (int i = 0; i < argc; ++i) rawArgs.append(QString::fromLocal8Bit(argv[i]));
    const qvnt::TStartSwitches early = qvnt::ParseStartSwitches(rawArgs);
    if (early.Collect && NoDisplay()) qputenv("QT_QPA_PLATFORM", "offscreen");

    AllowBrowserAsRoot();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorvant"));
    const qvnt::TStartSwitches switches = qvnt::ParseStartSwitches(QCoreApplication::arguments());

    if (switches.AfterRestore && switches.RestoredPid > 0) qvnt::WaitForProcessEnd(switches.RestoredPid, 30000);

    // The saved theme before any window exists; an unknown name starts in
    // "Modern" without being written back.
    {
        qvnt::TQVNTSettings settings;
        settings.LoadSettings();
        qvnt::ApplyTheme(qvnt::StartupThemeIndex(settings.GUIThemeName));
    }

    if (switches.Collect) {
        try {
            qvnt::CollectTranslations(switches.CollectFolder);
            return 0;
        } catch (...) {
            std::fprintf(stderr, "qvnt: %s\n", qvnt::CurrentExceptionText().toUtf8().constData());
            return 1;
        }
    }

    QString lockError;
    auto lock = qvnt::CreateInstanceLock(QString::fromLatin1(qvnt::kAppInstance), &lockError);
    // After a restore the old process may hold the lock a moment longer.
    for (int i = 0; switches.AfterRestore && lock == qvnt::TInstanceResult::irExists && i < 50; ++i) {
        QThread::msleep(100);
        lock = qvnt::CreateInstanceLock(QString::fromLatin1(qvnt::kAppInstance), &lockError);
    }
    if (lock == qvnt::TInstanceResult::irExists) {
        qvnt::ActivateRunningInstance();
        return 0;
    }
    if (lock == qvnt::TInstanceResult::irFailed) {
        // Not a second instance: without the lock nothing would say why
        // Quorvant does not start.
        StartError(qvnt::Tr("Main.SLockFailed", "Quorvant cannot start: %1").arg(lockError));
        return 1;
    }

    qvnt::Tdatamod module;
    if (!module.FCreated) {
        StartError(module.FStartError.isEmpty()
                       ? qvnt::Tr("Datamod.SCouldNotOpen", "Quorvant could not open its data file.")
                       : module.FStartError);
        return 1;
    }
    qvnt::Log(QStringLiteral("qvnt started: data folder %1, database %2.").arg(module.DataFolder(), module.DatabaseFile()));
    qvnt::InstallQtTranslations();
    // The AI writing service's address, proxy and sign-in come from the
    // settings; values of an earlier AI integration go.
    try {
        qvnt::ConfigureAiService();
        qvnt::RemoveLegacyAISettings();
    } catch (...) {
        qvnt::Log(QStringLiteral("qvnt: the AI service is not configured: %1").arg(qvnt::CurrentExceptionText()));
    }

    // Listening before the window is made: a second start meanwhile is
    // answered once the window runs.
    qvnt::TControlServer control;
    QString controlError;
    if (!control.Listen(QString::fromLatin1(qvnt::kAppInstance), &controlError))
        qvnt::Log(QStringLiteral("qvnt: no control socket: %1").arg(controlError));
    // The splash closes itself once the window exists and it has shown long enough.
    auto *splash = new qvnt::TfrmSplash;
    splash->show();
    QCoreApplication::processEvents();
    // The embedded browser's first start holds the thread for a few hundred
    // milliseconds (a second on a busy machine): it happens here, behind the
    // splash, never as a frozen window at the Messages page's first showing.
    qvnt::MessagesBrowserProfile();
    // A new user is led through set-up by the guide, which opens by itself once.
    qvnt::SetGuideOpensAtStart(true);
    qvnt::TfmMain window;
    splash->SetOKToClose(true);
    QObject::connect(&control, &qvnt::TControlServer::Request, &window, [&window](const QString &request) {
        if (request != QLatin1String(qvnt::kRequestActivate)) return;
        qvnt::Log(QStringLiteral("qvnt: brought to the front by another start."));
        if (window.isMinimized()) window.showNormal();
        window.show();
        window.raise();
        window.activateWindow();
        // A box the user was answering comes up with it.
        if (QWidget *modal = QApplication::activeModalWidget()) {
            modal->raise();
            modal->activateWindow();
        }
    });
    const auto signalWatch = CloseOnSignals(&window);
    window.show();
    const int rc = QApplication::exec();
    // A new start need not wait for what this one still finishes, and that
    // gets a bounded time, never an endless one (background work had its
    // cancel flags set as the window closed).
    const bool finished = qvnt::FinishBackgroundWork(*QThreadPool::globalInstance(), 15000, [] {
        qvnt::ReleaseInstanceLock(QString::fromLatin1(qvnt::kAppInstance));
        qvnt::DestroyHelpWindow();
        // A slow answer of the AI service must not hold the end up.
        qvnt::AiAbortAll();
    });
    if (!finished) {
        qvnt::Log(QStringLiteral("qvnt: background work still ran 15 s after the window closed; ended without it."));
        std::fflush(nullptr);
        ::_exit(rc);
    }
    return rc;
}
