#pragma once
// Settings, Data and backup: where the data lives, a backup into one zip and
// the restore of one. The file work is in app/Backup.h; it runs off the
// user interface thread while the section shows that it is busy.
#include "ui/ShellPage.h"

#include <QThreadPool>

class QLabel;
class QProgressBar;
class QPushButton;

namespace qvnt {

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
    bool Busy() const { return FBusy; }
    // Waits (tests) until no backup or restore runs.
    bool WaitForWork(int timeoutMs);

private:
    void SetBusy(bool busy, const QString &status);
    void BackupDone(bool ok, const QString &zip, const QString &error);
    void RestoreDone(bool ok, const QString &safety, const QString &error);

    QLabel *stDataFolder;
    QPushButton *btDataOpen;
    QPushButton *btDataBackup;
    QPushButton *btDataRestore;
    QLabel *stDataStatus;
    QProgressBar *pbData;
    bool FBusy = false;
    QThreadPool FPool;
};

} // namespace qvnt
