#pragma once
// Settings, Updates: the update check, and the download and start of a
// signed release. The rules are in app/UpdateCheck.h; this is the state and
// the buttons.
#include "app/UpdateCheck.h"
#include "ui/ShellPage.h"

#include <QThreadPool>

#include <atomic>
#include <memory>

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace qvnt {

const TFormTextTable &UpdatesSectionTexts();

class TUpdatesSection final : public TShellPage {
    Q_OBJECT
public:
    TUpdatesSection(IShell &shell, QWidget *parent = nullptr);
    ~TUpdatesSection() override;

    void Retranslate() override;
    void PageShown() override;
    void StartupTasks() override;
    void WindowClosing() override;

    // `asked`: by the user ("Check now"); a failing check at start is silent
    // unless this section is the chosen one.
    void StartUpdateCheck(bool asked);
    void ShowUpdateState();
    const TUpdateState &State() const { return FState; }
    // Shows a state as it is (screenshots); ignored while work runs.
    void ShowState(const TUpdateState &state, int percent);
    // Where checks and downloads go (tests point it at a loopback server).
    void SetUpdateEnv(const TUpdateEnv &env) { FEnv = env; }
    // Waits (tests) until no check or download runs.
    bool WaitForWork(int timeoutMs);

    void chkUpdAutoClick();
    void btUpdCheckClick();
    void btUpdSkipClick();
    void btUpdNewsClick();
    void btUpdInstallClick();
    void btUpdCancelClick();

Q_SIGNALS:
    // A check ended: the Dashboard redraws its update entry.
    void UpdateStateChanged();

private:
    void CheckDone(bool asked, bool ok, const TReleaseInfo &info, const QString &error);
    void RunUpdateInstaller(bool ok, const QString &fileName, const QString &error);

    QLabel *stUpdVersion;
    QCheckBox *chkUpdAuto;
    QPushButton *btUpdCheck;
    QLabel *stUpdStatus;
    QPushButton *btUpdInstall;
    QPushButton *btUpdNews;
    QPushButton *btUpdSkip;
    QProgressBar *pbUpd;
    QPushButton *btUpdCancel;

    TUpdateState FState;
    TUpdateEnv FEnv;
    // Shared with the worker, which may outlive the section by a moment.
    std::shared_ptr<std::atomic<bool>> FCancel = std::make_shared<std::atomic<bool>>(false);
    QThreadPool FPool;
};

} // namespace qvnt
