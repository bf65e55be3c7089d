#pragma once
// Settings, Data and backup: where the data lives, a backup into one zip and
// the restore of one. The file work is in app/Backup.h; it runs off the
// user interface thread. A backup shows how far it is in the section, with
// a Cancel; a restore holds the window in a modal wait until it has ended.
// Either Cancel leaves the data as it was.
#include "app/Backup.h"
#include "ui/ShellPage.h"

#include <QThreadPool>
#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;

namespace qvnt {

struct TBackupProgress;

const TFormTextTable &DataSectionTexts();

class TDataSection final : public TShellPage {
    Q_OBJECT
public:
    TDataSection(IShell &shell, QWidget *parent = nullptr);
    ~TDataSection() override;

    void Retranslate() override;
    void PageShown() override;
    void WindowClosing() override;

    void ShowBackupState();
    void btDataOpenClick();
    void btDataBackupClick();
    void btDataRestoreClick();
    // Stops the backup or restore that runs (a restore only until it puts
    // the backup in place).
    void btDataCancelClick();
    bool Busy() const { return FBusy; }
    // The busy look: the status, the bar (a percentage once one is known:
    // -1 for none yet) and Cancel, unless a modal wait shows them
    // (`inPage` false); false puts the buttons back.
    void SetBusy(bool busy, const QString &status, bool inPage = true);
    void ShowPercent(int percent);
    // Waits (tests) until no backup or restore runs.
    bool WaitForWork(int timeoutMs);
    // The steps of the restore that tests replace.
    void SetRestoreHooks(TRestoreHooks hooks) { FRestoreHooks = std::move(hooks); }

private:
    // A new progress record whose reports reach the bar.
    std::shared_ptr<TBackupProgress> NewProgress();
    void BackupDone(bool ok, const QString &zip, const QString &error);
    void RestoreDone(bool ok, const QString &safety, const QString &error);

    QLabel *stDataFolder;
    QPushButton *btDataOpen;
    QPushButton *btDataBackup;
    QPushButton *btDataRestore;
    QLabel *stDataStatus;
    QProgressBar *pbData;
    QPushButton *btDataCancel;
    bool FBusy = false;
    std::shared_ptr<TBackupProgress> FProgress;
    TRestoreHooks FRestoreHooks;
    QThreadPool FPool;
};

} // namespace qvnt
