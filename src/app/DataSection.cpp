/*
 * Runs backups and restores for a settings page, keeping the slow file work off the user interface
 * thread. A click sets the busy state, hands a shared TBackupProgress to the work and returns the
 * result to the window: a backup's as a queued call to BackupDone, a restore's by a direct call to
 * RestoreDone once its modal wait is over. FBusy turns away a second start, and FProgress is how
 * the window asks the running work to stop. Each busy period has to end in SetBusy(false), which
 * frees the buttons, the progress record and the cursor together.
 */
#include "app/DataSection.h"

#include "app/Backup.h"
#include "platform/SenderLink.h"
#include "store/Log.h"
#include "store/Lang.h"
#include "ui/Desktop.h"
#include "ui/Guarded.h"
#include "ui/Prompter.h"
#include "ui/WorkWait.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace qvnt {

namespace {

// The middle part of a label or button key is the object name given to that widget in the
// constructor, so the two have to change together. QString::arg fills the markers: in SBakLast %1
// is the time and %2 the file, and a translation has to keep both.
constexpr TFormText kTexts[] = {
    {"TfmMain.lblDataTitle.Caption", "Data and backup"},
    {"TfmMain.lblDataIntro.Caption",
     "Your lists, contacts, campaigns, reports and messages are kept in one folder on this computer. A backup "
     "copies them into one file: keep it on another disk or in the cloud."},
    {"TfmMain.lblDataNote.Caption",
     "A backup holds the database and the messages. Settings stay as they are on each computer, and the "
     "passwords of sending accounts are encrypted for this computer: after restoring on another one, enter "
     "them again."},
    {"TfmMain.lblDataFolder.Caption", "Data folder:"},
    {"TfmMain.btDataOpen.Caption", "Open the folder"},
    {"TfmMain.btDataBackup.Caption", "Back up now..."},
    {"TfmMain.btDataRestore.Caption", "Restore a backup..."},
    {"TfmMain.btDataCancel.Caption", "Cancel"},
    {"TfmMain.SBakCanceling", "Canceling..."},
    {"TfmMain.SBakFilter", "Quorvant backups (*.zip)"},
    {"TfmMain.SBakSaveTitle", "Back up to"},
    {"TfmMain.SBakOpenTitle", "Restore a backup"},
    {"TfmMain.SBakLast", "Last backup: %1, %2"},
    {"TfmMain.SBakNone", "No backup has been made here yet."},
    {"TfmMain.SBakRunning", "Backing up..."},
    {"TfmMain.SBakDone", "Backed up to %1."},
    {"TfmMain.SBakFailed", "The backup could not be made: %1"},
    {"TfmMain.SBakConfirm",
     "Replace your lists, contacts, campaigns, reports and messages with this backup, made on %1?\n\nWhat is "
     "here now is kept as a backup first. Quorvant then starts again."},
    {"TfmMain.SBakUnknownDate", "an unknown date"},
    {"TfmMain.SBakRestoring", "Restoring..."},
    {"TfmMain.SBakRestored",
     "The backup is restored. What was here before is kept in %1.\n\nQuorvant starts again now."},
    {"TfmMain.SBakNoRestart",
     "The backup is restored, but Quorvant could not start again (%1). Start it yourself once this window has "
     "closed."},
    {"TfmMain.SBakRestoreFailed", "The backup could not be restored: %1"},
};
constexpr TFormTextTable kTable{"TfmMain", kTexts};

// Sets no text: the caption is held in kTexts under the object name, as btDataOpen in
// TfmMain.btDataOpen.Caption.
QPushButton *Button(QWidget *parent, const char *name) {
    auto *b = new QPushButton(parent);
    b->setObjectName(QLatin1String(name));
    return b;
}

QLabel *Label(QWidget *parent, const char *name) {
    auto *l = new QLabel(parent);
    l->setObjectName(QLatin1String(name));
    l->setWordWrap(true);
    return l;
}

QString FileFilter() { return kTable.Text("TfmMain.SBakFilter"); }

} // namespace

const TFormTextTable &DataSectionTexts() { return kTable; }

// The widgets that later change are members made in the initializer list. The fixed labels are
// made while the layout is built and keep no pointer, so their object names are the way to reach
// them.
TDataSection::TDataSection(IShell &shell, QWidget *parent)
    : TShellPage(shell, &kTable, parent), stDataFolder(Label(this, "stDataFolder")),
      btDataOpen(Button(this, "btDataOpen")), btDataBackup(Button(this, "btDataBackup")),
      btDataRestore(Button(this, "btDataRestore")), stDataStatus(Label(this, "stDataStatus")),
      pbData(new QProgressBar(this)), btDataCancel(Button(this, "btDataCancel")) {
    setObjectName(QStringLiteral("tsSetData"));
    // Pool jobs run one after another, so two backups could not write at the same time even if
    // both were started.
    FPool.setMaxThreadCount(1);
    pbData->setObjectName(QStringLiteral("pbData"));
    pbData->setRange(0, 0); // busy until the first report
    pbData->setMaximumWidth(320);
    pbData->hide();
    btDataCancel->hide();
    stDataFolder->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Label turns wrapping on; the path shares its row with a button and stays on one line.
    stDataFolder->setWordWrap(false);
    stDataStatus->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto *layout = new QVBoxLayout(this);
    QLabel *title = Label(this, "lblDataTitle");
    QFont big = title->font();
    big.setPointSizeF(big.pointSizeF() * 1.4);
    big.setBold(true);
    title->setFont(big);
    layout->addWidget(title);
    layout->addWidget(Label(this, "lblDataIntro"));
    layout->addSpacing(8);
    layout->addWidget(Label(this, "lblDataFolder"));
    auto *folderRow = new QHBoxLayout;
    folderRow->addWidget(stDataFolder);
    folderRow->addSpacing(12);
    folderRow->addWidget(btDataOpen);
    folderRow->addStretch();
    layout->addLayout(folderRow);
    layout->addSpacing(8);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(btDataBackup);
    buttons->addWidget(btDataRestore);
    buttons->addStretch();
    layout->addLayout(buttons);
    layout->addWidget(stDataStatus);
    auto *progressRow = new QHBoxLayout;
    progressRow->addWidget(pbData, 1);
    progressRow->addWidget(btDataCancel);
    progressRow->addStretch();
    layout->addLayout(progressRow);
    layout->addSpacing(8);
    layout->addWidget(Label(this, "lblDataNote"));
    layout->addStretch();

    connect(btDataOpen, &QPushButton::clicked, this, guard(this, [this] { btDataOpenClick(); }));
    connect(btDataBackup, &QPushButton::clicked, this, guard(this, [this] { btDataBackupClick(); }));
    connect(btDataRestore, &QPushButton::clicked, this, guard(this, [this] { btDataRestoreClick(); }));
    connect(btDataCancel, &QPushButton::clicked, this, guard(this, [this] { btDataCancelClick(); }));
    // Comes after the widgets exist, because it ends in ShowBackupState, which writes to the
    // folder and status labels.
    Retranslate();
}

// Waits without a limit and does not ask the work to stop. A result the worker has queued by then
// finds its QPointer null and is dropped.
TDataSection::~TDataSection() { FPool.waitForDone(); }

// While work runs its status line is left alone, so it stays in the language it was written in
// until the work ends.
void TDataSection::Retranslate() {
    TShellPage::Retranslate();
    if (!FBusy) ShowBackupState();
}

// Showing the page again replaces an earlier result, such as "Backed up to", with the line about
// the last backup.
void TDataSection::PageShown() {
    if (!FBusy) ShowBackupState();
}

void TDataSection::WindowClosing() {
    // A backup or restore still running is stopped where it may be (a
    // restore that is putting the backup in place finishes that), and waited
    // for a bounded time.
    if (FProgress) FProgress->Cancel = true;
    // The 30 seconds limit this wait alone: a pool job that takes longer is waited for again in
    // the destructor. With nothing running it returns at once.
    FPool.waitForDone(30000);
}

// A timeout of 0 skips the loop and just reports whether the section is idle.
bool TDataSection::WaitForWork(int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (FBusy && !deadline.hasExpired()) {
        // Events have to be handled here: FBusy is cleared by BackupDone, which arrives as a
        // queued call on this thread. Waiting for the pool alone would see the thread end but
        // FBusy still set.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        FPool.waitForDone(10);
    }
    return !FBusy;
}

void TDataSection::ShowBackupState() {
    stDataFolder->setText(QDir::toNativeSeparators(DatabaseFolder()));
    QDateTime at;
    QString file;
    if (GetLastBackup(at, file))
        stDataStatus->setText(kTable.Text("TfmMain.SBakLast")
                                  .arg(QLocale().toString(at.toLocalTime(), QLocale::ShortFormat), file));
    else
        stDataStatus->setText(kTable.Text("TfmMain.SBakNone"));
}

// Calls with true and false have to come in pairs, since Qt keeps override cursors on a stack: a
// second true without a false between would leave the busy cursor on after the work.
void TDataSection::SetBusy(bool busy, const QString &status, bool inPage) {
    FBusy = busy;
    btDataBackup->setEnabled(!busy);
    btDataRestore->setEnabled(!busy);
    // Back to the moving bar, so that new work does not begin with the percentage the last one
    // ended on.
    pbData->setRange(0, 0);
    pbData->setVisible(busy && inPage);
    btDataCancel->setEnabled(busy && inPage);
    btDataCancel->setVisible(busy && inPage);
    // Drops the page's share only. The worker holds its own shared_ptr, so the record lives as
    // long as the work uses it.
    if (!busy) FProgress.reset();
    // An empty status keeps the text on screen; BackupDone and RestoreDone pass one and then
    // choose their own line.
    if (!status.isEmpty()) stDataStatus->setText(status);
    if (busy)
        QApplication::setOverrideCursor(Qt::BusyCursor);
    else
        QApplication::restoreOverrideCursor();
}

// The callbacks are called from the working thread, which may not touch widgets, so each posts its
// step to the application's thread. There the step runs only if the page still exists and is still
// busy, which drops a report that comes after the end. The page is caught as a QPointer, never as
// a bare this.
std::shared_ptr<TBackupProgress> TDataSection::NewProgress() {
    FProgress = std::make_shared<TBackupProgress>();
    QPointer<TDataSection> self(this);
    const auto later = [self](auto step) {
        QMetaObject::invokeMethod(
            qApp, [self, step] { if (self && self->FBusy) guarded(self, [&] { step(*self); }); }, Qt::QueuedConnection);
    };
    // Reports and BackupDone are queued to the same object, so reports sent before the end are
    // shown before it.
    FProgress->Report = [later](int percent) { later([percent](TDataSection &s) { s.ShowPercent(percent); }); };
    FProgress->Committing = [later] { later([](TDataSection &s) { s.btDataCancel->setEnabled(false); }); };
    return FProgress;
}

// A figure of 42 gives a range of 0 to 100 with the value 42; a negative one gives the range 0 to
// 0, which Qt draws as a moving bar. The range is set each time because the call before may have
// left the other one.
void TDataSection::ShowPercent(int percent) {
    if (percent < 0) {
        pbData->setRange(0, 0);
        return;
    }
    pbData->setRange(0, 100);
    pbData->setValue(percent);
}

// Only raises the flag. The section stays busy until the work notices it and reports back, and a
// backup that finished first still ends as a success.
void TDataSection::btDataCancelClick() {
    if (!FBusy || !FProgress) return;
    FProgress->Cancel = true;
    btDataCancel->setEnabled(false);
    stDataStatus->setText(kTable.Text("TfmMain.SBakCanceling"));
}

void TDataSection::btDataOpenClick() { Desktop().OpenFolder(DatabaseFolder()); }

void TDataSection::btDataBackupClick() {
    if (FBusy) return;
    const QString proposed = BackupFolder() + u'/' + DefaultBackupFileName();
    QString zip = Prompter().SaveFileName(Shell().ShellWindow(), kTable.Text("TfmMain.SBakSaveTitle"), proposed,
                                          FileFilter());
    if (zip.isEmpty()) return;
    // A typed "spring" becomes "spring.zip", while "spring.ZIP" stays as it is.
    if (!zip.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive)) zip += QStringLiteral(".zip");
    SetBusy(true, kTable.Text("TfmMain.SBakRunning"));
    QPointer<TDataSection> self(this);
    // NewProgress runs here, on the window's thread, while the lambda is being made; the worker
    // receives only the finished record.
    FPool.start([self, zip, progress = NewProgress()] {
        QString error;
        bool ok = false;
        // An exception that left the pool's thread would end the program. Its text becomes the
        // reason instead, and ok stays false.
        try {
            ok = MakeBackup(zip, error, progress.get());
        } catch (const std::exception &e) {
            error = QString::fromUtf8(e.what());
        }
        // Posted to the application object, which outlives the page; self is tested only there, on
        // the thread that destroys the page.
        QMetaObject::invokeMethod(
            qApp,
            [self, ok, zip, error] {
                if (self) guarded(self, [&] { self->BackupDone(ok, zip, error); });
            },
            Qt::QueuedConnection);
    });
}

// The busy state ends first, on each path. A closing window gets no message box, and the line
// about the last backup is put back before a failure is told.
void TDataSection::BackupDone(bool ok, const QString &zip, const QString &error) {
    SetBusy(false, {});
    if (Shell().Closing()) return;
    if (ok) {
        stDataStatus->setText(kTable.Text("TfmMain.SBakDone").arg(QDir::toNativeSeparators(zip)));
        return;
    }
    ShowBackupState();
    // A cancel comes back as a failure with this text, and the comparison is what tells it from a
    // real one: it goes to the status line, without a warning box.
    if (error == BackupCanceledText()) {
        stDataStatus->setText(error);
        return;
    }
    Prompter().Warn(Shell().ShellWindow(), kTable.Text("TfmMain.SBakFailed").arg(error));
}

void TDataSection::btDataRestoreClick() {
    if (FBusy) return;
    const QString zip = Prompter().OpenFileName(Shell().ShellWindow(), kTable.Text("TfmMain.SBakOpenTitle"), BackupFolder(),
                                                FileFilter());
    if (zip.isEmpty()) return;
    TBackupInfo info;
    QString error;
    // The file is checked before the question is asked, so one that cannot be used is turned down
    // while the data is untouched.
    if (!CheckBackupFile(zip, info, error)) {
        Prompter().Warn(Shell().ShellWindow(), error);
        return;
    }
    const QString made = info.Created.isValid() ? QLocale().toString(info.Created.toLocalTime(), QLocale::ShortFormat)
                                                : kTable.Text("TfmMain.SBakUnknownDate");
    QString question = kTable.Text("TfmMain.SBakConfirm").arg(made);
    if (const QString trimmed = BackupTrimNote(info); !trimmed.isEmpty()) question += QStringLiteral("\n\n") + trimmed;
    if (!Prompter().Confirm(Shell().ShellWindow(), question)) return;
    // Nothing may change while the data is replaced under the window: a
    // campaign queued meanwhile would be lost with the old database. So the
    // restore holds the window in a modal wait, with its progress and a
    // Cancel that asks (the restore stops where it still can, and leaves
    // the data as it was).
    SetBusy(true, kTable.Text("TfmMain.SBakRestoring"), false);
    auto state = std::make_shared<TWorkState>();
    // Both callbacks are replaced below, yet the call is needed: it also stores the record in
    // FProgress, through which WindowClosing can cancel.
    auto progress = NewProgress();
    // The modal wait counts in thousandths, so 42 percent is stored as 420. Atomic stores need no
    // trip through the event queue.
    progress->Report = [state](int percent) { state->Flag.Permille.store(percent * 10); };
    progress->Committing = [state] { state->Flag.PastReturn.store(true); };
    struct TOutcome {
        bool Ok = false;
        QString Safety, Error;
    };
    // Shared with the work, which fills it in; it is read only after the wait has returned.
    auto out = std::make_shared<TOutcome>();
    TWorkWaitOptions options;
    options.ShowAfterMs = 0;
    options.HoldUntilDone = true;
    options.OnCancel = [progress] { progress->Cancel = true; };
    try {
        // The namespace is spelled out because the member WaitForWork(int) would otherwise hide
        // this function. The hooks are copied, so replacing them later does not reach a running
        // restore.
        qvnt::WaitForWork(Shell().ShellWindow(), kTable.Text("TfmMain.SBakRestoring"), state,
                    [zip, progress, out, hooks = FRestoreHooks] {
                        // Asked before the restore begins, because the restore may close the
                        // sender and the answer would be lost.
                        const bool senderRan = IsSenderRunning();
                        try {
                            out->Ok = RestoreBackup(zip, out->Safety, out->Error, hooks, progress.get());
                        } catch (const std::exception &e) {
                            out->Error = QString::fromUtf8(e.what());
                        }
                        // A restore that changed nothing (failed or canceled)
                        // after it had closed the sender starts it again, so
                        // sending goes on as before.
                        if (!out->Ok && senderRan && !IsSenderRunning()) {
                            QString why;
                            if (!StartSender(why))
                                Log(QStringLiteral("The sender could not be started again after the restore: ") + why);
                        }
                    },
                    options);
    } catch (...) {
        // Without this an exception would leave the buttons disabled and the busy cursor on; it
        // then goes on to the caller.
        SetBusy(false, {});
        throw;
    }
    RestoreDone(out->Ok, out->Safety, out->Error);
}

// Closing is looked at only after a failure. A success goes on even then, because the data has
// been replaced and the program has to start again.
void TDataSection::RestoreDone(bool ok, const QString &safety, const QString &error) {
    SetBusy(false, {});
    if (!ok) {
        if (Shell().Closing()) return;
        ShowBackupState();
        if (error == RestoreCanceledText()) {
            stDataStatus->setText(error);
            return;
        }
        Prompter().Warn(Shell().ShellWindow(), kTable.Text("TfmMain.SBakRestoreFailed").arg(error));
        return;
    }
    Prompter().Info(Shell().ShellWindow(), kTable.Text("TfmMain.SBakRestored").arg(QDir::toNativeSeparators(safety)));
    QString why;
    auto start = [](const QString &program, const QStringList &args, QString *e) {
        return Launcher().StartDetached(program, args, QString(), e);
    };
    if (!RestartAfterRestore(start, &why)) Prompter().Warn(Shell().ShellWindow(), kTable.Text("TfmMain.SBakNoRestart").arg(why));
    // Closes whether or not the restart worked: the data under this window is no longer what it
    // was opened on.
    Shell().ShellWindow()->close();
}

} // namespace qvnt
