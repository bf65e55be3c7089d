/*
 * Shows the sender's state in the system tray and asks yes/no questions on screen. The
 * controller's StatusChanged leads to Update, which reads both texts back from the controller,
 * while Quit hands the user's wish to it through RequestClose. Without a tray FIcon stays null,
 * and Update and ShowBalloon then do nothing.
 */
#include "sender/SenderTray.h"

#include "platform/Folders.h"
#include "platform/SenderLink.h"
#include "sender/SenderController.h"
#include "sender/SenderTexts.h"
#include "store/Lang.h"
#include "store/Log.h"

#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QStyle>
#include <QSystemTrayIcon>

namespace qvnt {

TAnswer AskOnScreen(const QString &title, const QString &text) {
    QMessageBox box(QMessageBox::Question, QStringLiteral("Quorvant"), title, QMessageBox::Yes | QMessageBox::No);
    box.setInformativeText(text);
    box.setDefaultButton(QMessageBox::No);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.show();
    box.raise();
    box.activateWindow();
    const int result = box.exec();
    // Esc and the window's close button count as pressing No, Qt's escape button here. An exec
    // ended from outside leaves no clicked button.
    if (!box.clickedButton()) return TAnswer::aNotShown;
    return result == QMessageBox::Yes ? TAnswer::aYes : TAnswer::aNo;
}

TSenderTray::TSenderTray(TSenderController &controller) : FController(controller) {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
    FMenu = std::make_unique<QMenu>();
    FStatus = FMenu->addAction(QString());
    FStatus->setEnabled(false);
    FMenu->addSeparator();
    QAction *open = FMenu->addAction(Tr(kSOpen));
    QFont bold = open->font();
    bold.setBold(true);
    open->setFont(bold); // the default item
    QAction *quit = FMenu->addAction(Tr(kSQuit));
    connect(open, &QAction::triggered, this, &TSenderTray::OpenMainProgram);
    connect(quit, &QAction::triggered, this, &TSenderTray::Quit);
    FIcon = new QSystemTrayIcon(QApplication::style()->standardIcon(QStyle::SP_DriveNetIcon), this);
    // The icon does not take ownership of its menu, so FMenu must keep it alive.
    FIcon->setContextMenu(FMenu.get());
    connect(FIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
        if (why == QSystemTrayIcon::DoubleClick || why == QSystemTrayIcon::Trigger) OpenMainProgram();
    });
    connect(&FController, &TSenderController::StatusChanged, this, &TSenderTray::Update);
    // Fills in the status and the tooltip before the icon first appears.
    Update();
    FIcon->show();
}

TSenderTray::~TSenderTray() {
    // FMenu is destroyed before the QObject base deletes the icon, so the icon leaves the tray
    // first.
    if (FIcon) FIcon->hide();
}

void TSenderTray::Update() {
    if (!FIcon) return;
    FStatus->setText(FController.StatusText());
    FIcon->setToolTip(FController.HintText());
}

void TSenderTray::ShowBalloon(const QString &text) {
    if (FIcon) FIcon->showMessage(QStringLiteral("Quorvant"), text, QSystemTrayIcon::Information, 10000);
}

void TSenderTray::OpenMainProgram() {
    // When the running program cannot be activated, a start is tried all the same.
    if (IsMainProgramRunning() && ActivateRunningInstance()) return;
    const QString folder = ProgramFolder();
    if (!QProcess::startDetached(folder + QStringLiteral("/qvnt"), {}, folder))
        Log(QStringLiteral("Sender: could not start %1/qvnt.").arg(folder));
}

void TSenderTray::Quit() {
    // With nothing running there is nothing to interrupt, so it closes without asking.
    if (!FController.Running().isEmpty() &&
        QMessageBox::question(nullptr, Tr(kSTitle),
                              Tr(kSStopNow),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    FController.RequestClose();
}

} // namespace qvnt
