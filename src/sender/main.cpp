// qvnt_sender, the background sender: one per user session, started by
// qvnt, by the scheduled-send timer or by hand. It takes its instance lock,
// opens the data module with the sender's flag set (so the module makes the
// send worker), and runs the job loop until it ends itself, is told to close
// over its control socket, gets SIGTERM or SIGHUP, or its user quits it from
// the tray.
#include "platform/Folders.h"
#include "platform/HttpClient.h"
#include "platform/SenderLink.h"
#include "deliverability/DomainCheck.h"
#include "deliverability/Returns.h"
#include "sender/ReturnsLink.h"
#include "sender/ScheduleTask.h"
#include "sender/Schedules.h"
#include "sender/SenderController.h"
#include "sender/SenderTexts.h"
#include "sender/SenderTray.h"
#include "sender/SenderWorker.h"
#include "store/Datamod.h"
#include "store/Lang.h"
#include "store/LangStore.h"
#include "store/Log.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int gSignalPipe[2] = {-1, -1};

void OnSignal(int) {
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(gSignalPipe[1], &c, 1);
}

int EnvMs(const char *name, int fallback) {
    bool ok = false;
    const int v = qEnvironmentVariableIntValue(name, &ok);
    return ok && v > 0 ? v : fallback;
}

// "/collect-translations <folder>": every text of the sender in the
// translation file format (six languages a key, the store's texts where it
// has them, else English), for translators; no database, no log, no job loop.
int CollectTranslations(const QString &folder) {
    if (!qvnt::MakeFolder(folder, 0755)) return 1;
    QList<qvnt::TTranslationEntry> entries;
    const auto &store = qvnt::TranslationStore();
    for (const qvnt::TSenderText &t : qvnt::kSenderTexts) {
        qvnt::TTranslationEntry e;
        e.Key = QString::fromLatin1(t.Key);
        const QStringList known = store.value(e.Key);
        for (int i = 0; i < qvnt::kUiLanguageCount; ++i) {
            const QString text = known.value(i);
            e.Texts << (text.isEmpty() ? QString::fromUtf8(t.English) : text);
        }
        entries << e;
    }
    QFile f(QDir(folder).filePath(QStringLiteral("TfmSender.sil")));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 1;
    f.write(qvnt::BuildStoreText(entries));
    return f.error() == QFile::NoError && f.flush() ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
    qvnt::HttpGlobalInit();
    // Without a display (a timer started us before the desktop, or a
    // server) the sender still sends; it only has no tray.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QString lockError;
    switch (qvnt::CreateInstanceLock(QString::fromLatin1(qvnt::kSenderInstance), &lockError)) {
    case qvnt::TInstanceResult::irExists:
        return 0; // a sender runs already: leave it alone
    case qvnt::TInstanceResult::irFailed: {
        // Not a second instance: say why, or the sender fails for good unseen.
        const QString folder = qvnt::DataFolderPath();
        if (!folder.isEmpty()) qvnt::SetLogFileName(folder + QStringLiteral("/email.log"));
        qvnt::Log(QStringLiteral("Sender: could not start: %1").arg(lockError));
        std::fprintf(stderr, "qvnt_sender: %s\n", lockError.toUtf8().constData());
        return 1;
    }
    case qvnt::TInstanceResult::irCreated:
        break;
    }

    qvnt::SendsInThisProcess = true;
    qvnt::InstallEmailQueueFactory();

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorvant"));
    QApplication::setApplicationDisplayName(QStringLiteral("Quorvant sender"));
    // The only windows are questions; closing one must not end the sender.
    QApplication::setQuitOnLastWindowClosed(false);

    const QStringList args = QCoreApplication::arguments();
    if (args.size() >= 3 && args.at(1).compare(QLatin1String("/collect-translations"), Qt::CaseInsensitive) == 0)
        return CollectTranslations(args.at(2));

    qvnt::Tdatamod module;
    if (!module.FCreated) return 1; // the data module logged why
    auto *queue = dynamic_cast<qvnt::TEmailQueue *>(module.FEmailQueue.get());
    if (!queue) {
        qvnt::Log(QStringLiteral("Sender: could not start: no send worker."));
        return 1;
    }
    qvnt::TSenderWorker worker(*queue);

    qvnt::TReturnsLink returns;
    returns.TrackBase = [](const qvnt::TQVNTSettings &s) { return qvnt::TrackServiceBase(s); };
    returns.QuickTrackPass = [](const QString &base, const QString &secret, qint64 since, qint64 &lastId,
                                QString &error) {
        const qvnt::TTrackCollectResult r = qvnt::CollectTrackingPages(true, base, secret, since);
        lastId = r.LastId;
        error = r.Error;
        return r.Ok;
    };
    returns.InboundCheck = [] { qvnt::RunInboundCheck(false); };
    qvnt::SetReturnsLink(returns);

    qvnt::TSenderTray *trayPtr = nullptr;
    qvnt::TSystemdScheduleTask task;
    qvnt::TScheduleHooks scheduleHooks;
    scheduleHooks.Task = &task;
    scheduleHooks.WouldBeRejected = [](QString &oneLine, QString &domain) {
        const qvnt::TDomainReport report = qvnt::RunDomainCheckNow(true);
        oneLine = report.OneLine();
        domain = report.Domain;
        return report.WillBeRejected();
    };
    scheduleHooks.Balloon = [&trayPtr](const QString &text) {
        qvnt::Log(QStringLiteral("Sender: ") + text);
        if (trayPtr) trayPtr->ShowBalloon(text);
    };
    // Offscreen there is nobody to ask: missed runs wait for a start with a display.
    if (QGuiApplication::platformName() != QLatin1String("offscreen"))
        scheduleHooks.Ask = qvnt::AskOnScreen;
    // The question is asked from the event loop, never inside a check; the
    // checker posts it after a check and after each answer.
    qvnt::TSenderController *controllerPtr = nullptr;
    qvnt::TScheduleChecker *schedulesPtr = nullptr;
    scheduleHooks.PostAsk = [&controllerPtr, &schedulesPtr] {
        QMetaObject::invokeMethod(controllerPtr, [&controllerPtr, &schedulesPtr] {
            if (!controllerPtr->Closing()) schedulesPtr->AskMissedRun();
        }, Qt::QueuedConnection);
    };
    qvnt::TScheduleChecker schedules(scheduleHooks);
    schedulesPtr = &schedules;

    qvnt::TSenderHooks hooks;
    hooks.MissedRunsWaiting = [&] { return schedules.MissedWaiting(); };

    qvnt::TSenderIntervals intervals;
    // Tests shorten the idle wait so a run ends in seconds.
    intervals.IdleMs = EnvMs("QVNT_SENDER_IDLE_MS", intervals.IdleMs);
    // ... and the background collection's 15 minutes, so one is seen.
    intervals.InboundMs = EnvMs("QVNT_SENDER_INBOUND_MS", intervals.InboundMs);
    qvnt::TSenderController controller(&worker, hooks, intervals);
    controllerPtr = &controller;
    controller.SetScheduleCheck([&] { schedules.CheckSchedules(); });
    QObject::connect(&controller, &qvnt::TSenderController::Closed, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);

    // SIGTERM (the session ending, systemd stopping the unit) and SIGHUP go
    // the same way as a close request, through the event loop. Caught before
    // the control socket appears, so whoever sees the socket may also signal.
    std::unique_ptr<QSocketNotifier> signals;
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, gSignalPipe) == 0) {
        signals = std::make_unique<QSocketNotifier>(gSignalPipe[0], QSocketNotifier::Read);
        QObject::connect(signals.get(), &QSocketNotifier::activated, &controller, [&] {
            char c = 0;
            [[maybe_unused]] const auto n = ::read(gSignalPipe[0], &c, 1);
            controller.RequestClose();
        });
        struct sigaction sa = {};
        sa.sa_handler = OnSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &sa, nullptr);
        sigaction(SIGHUP, &sa, nullptr);
    }

    qvnt::TControlServer control;
    QString controlError;
    if (!control.Listen(QString::fromLatin1(qvnt::kSenderInstance), &controlError))
        qvnt::Log(QStringLiteral("Sender: no control socket: %1").arg(controlError));
    QObject::connect(&control, &qvnt::TControlServer::Request, &controller, [&](const QString &request) {
        if (request == QLatin1String(qvnt::kRequestClose)) controller.RequestClose();
    });

    qvnt::TSenderTray tray(controller);
    trayPtr = &tray;
    controller.Start();
    return controller.Closing() ? 0 : QApplication::exec();
}
