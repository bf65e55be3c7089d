#pragma once
// The main window: the top bar with the page buttons, the six pages, the
// status line, the stored placement.
#include "store/Settings.h"
#include "ui/ShellPage.h"

#include <QMainWindow>
#include <QPointer>
#include <QScreen>
#include <QVector>
#include <functional>
#include <memory>

class QButtonGroup;
class QLabel;
class QStackedWidget;
class QTimer;
class QToolButton;

namespace qvnt {

class TInternalWebServer;
class TSettingsPage;

const TFormTextTable &TfmMainTexts();

// What the window does to the world at start, replaceable by tests and the
// screenshot tool.
struct TMainHooks {
    // Starts qvnt_sender (false with the reason); null: none is started.
    std::function<bool(QString &error)> StartSender;
    // The preview web server's port; empty: none is started.
    QString WebServerPort = QStringLiteral("8195");
    int StartupDelayMs = 200;  // first showing -> start-up tasks
    int StatusClearMs = 2000;  // ShowStatus -> cleared
    // Opens the help at a topic; null: the help window.
    std::function<void(const QString &topic)> ShowHelp;
    // Lets the desktop move the window with the mouse; null: the window's own.
    std::function<void()> StartWindowDrag;
};
// The hooks of a real start.
TMainHooks DefaultMainHooks();

class TfmMain final : public QMainWindow, public IShell {
    Q_OBJECT
public:
    explicit TfmMain(TMainHooks hooks = DefaultMainHooks(), QWidget *parent = nullptr);
    ~TfmMain() override;

    // IShell
    QWidget *ShellWindow() override { return this; }
    void ShowStatus(const QString &text) override;
    void ShowStatusSticky(const QString &text) override;
    void TakeStatus(const QString &text) override;
    void ShowPage(TPageId page) override;
    void ShowSettingsSection(int section) override;
    TShellPage *Page(TPageId page) override;
    TShellPage *SettingsSection(int section) override;
    bool StartingUp() const override { return FStartup; }
    bool Closing() const override { return FClosing; }
    TQVNTSettings &Settings() override { return FQVNTSettings; }

    void ShowSendingAccounts() { ShowSettingsSection(ssAccounts); }
    TPageId ActivePage() const;
    QString StatusText() const;
    // The help button's command: the topic of what is shown.
    void actHelpExecute();
    QString CurrentHelpTopic() const;
    // Runs the deferred start-up tasks (once; the start-up timer calls it).
    void RunStartupTasks();
    bool StartupTasksDone() const { return FStartupTasksDone; }

    // Sets every text of the window again (the language changed).
    void RetranslateWindow();
    // The page buttons' pictures for the theme and the monitor's density.
    void ApplyIcons();
    // Widens the page buttons alike so their captions fit, and every
    // captioned toolbar button and column title of the window (widths only
    // grow).
    void LayoutNavButtons();
    // A mouse-down on the bar or the window's background: the window moves
    // with the mouse.
    void StartWindowDrag();
    // The logo: the About box.
    void imgLgoClick();
    // The button that shows icon k (Help included).
    QToolButton *NavButton(int icon) const;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void WidenCaptionsAndColumns();
    // Icons follow the density of the screen the window is on, also when
    // that screen's density changes.
    void WatchScreen(QScreen *screen);
    void BuildTopBar();
    void RestorePlacement();
    void SavePlacement();
    void FormClose();
    void QueueApplyIcons();

    TMainHooks FHooks;
    bool FStartup = true;
    bool FStartupTasksDone = false;
    bool FClosing = false;
    bool FShown = false;
    bool FIconsQueued = false;
    bool FLayoutQueued = false;
    TQVNTSettings FQVNTSettings;

    QWidget *Panel13 = nullptr;
    QStackedWidget *pcMain = nullptr;
    QLabel *StatusBar1 = nullptr;
    QTimer *tmrStartup = nullptr;
    QTimer *tmrSttMsg = nullptr;
    QTimer *tmrDomainPrefetch = nullptr;
    QButtonGroup *FPageButtons = nullptr;
    QToolButton *btHlp = nullptr;
    QVector<QToolButton *> FNavButtons; // by page index
    QVector<TShellPage *> FPages;       // by page index
    QList<QWidget *> FDragSurfaces;     // the bar's panels and the background
    QPointer<QScreen> FWatchedScreen;
    TSettingsPage *FSettings = nullptr;
    std::unique_ptr<TInternalWebServer> FWebServer;
};

} // namespace qvnt
