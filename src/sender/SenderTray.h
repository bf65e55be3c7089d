#pragma once
// The sender's tray icon and menu over the job loop. Desktops without a tray
// host get none; the sender runs on without it.
#include "sender/Schedules.h"

#include <QObject>
#include <memory>

class QAction;
class QString;
class QMenu;
class QSystemTrayIcon;

namespace qvnt {

class TSenderController;

// The missed-run question as a topmost Yes/No box, No the default. Only a
// pressed button answers: a close request or SIGTERM, which end every event
// loop and this one too, give aNotShown.
TAnswer AskOnScreen(const QString &title, const QString &text);

class TSenderTray : public QObject {
    Q_OBJECT
public:
    explicit TSenderTray(TSenderController &controller);
    ~TSenderTray() override;
    bool Shown() const { return FIcon != nullptr; }
    void ShowBalloon(const QString &text);

private:
    void Update();
    void OpenMainProgram();
    void Quit();

    TSenderController &FController;
    std::unique_ptr<QMenu> FMenu;
    QSystemTrayIcon *FIcon = nullptr;
    QAction *FStatus = nullptr;
};

} // namespace qvnt
