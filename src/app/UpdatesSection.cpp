/*
 * Runs the settings page for updates: it starts checks and downloads on a worker thread and shows
 * their state. FState is the single source of what is shown; handlers change it and then call
 * ShowUpdateState(), which passes it through UpdateView() to the widgets. A job works on copies
 * and posts its result back to the main thread, where CheckDone() or RunUpdateInstaller() takes it
 * in. FCancel is the one signal that goes the other way, from the page to a running download.
 */
#include "app/UpdatesSection.h"

#include "platform/SettingsStore.h"
#include "store/Lang.h"
#include "ui/Desktop.h"
#include "ui/Guarded.h"
#include "ui/Prompter.h"

#include <QCheckBox>
#include <QDeadlineTimer>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

namespace qvnt {

namespace {

// The middle part of a caption key is the object name that the constructor gives the widget, as
// btUpdCheck in "TfmMain.btUpdCheck.Caption", so change both together. The version and status
// labels have no entry because ShowUpdateState() fills them.
constexpr TFormText kTexts[] = {
    {"TfmMain.lblUpdTitle.Caption", "Updates"},
    {"TfmMain.lblUpdIntro.Caption",
     "Quorvant can look for a newer version. An update is installed only when you choose, and only if its "
     "installer is signed by Quorvant's publisher."},
    {"TfmMain.chkUpdAuto.Caption", "Check for updates when Quorvant starts"},
    {"TfmMain.btUpdCheck.Caption", "Check now"},
    {"TfmMain.btUpdInstall.Caption", "Download and install"},
    {"TfmMain.btUpdNews.Caption", "What's new..."},
    {"TfmMain.btUpdSkip.Caption", "Skip this version"},
    {"TfmMain.btUpdCancel.Caption", "Cancel"},
    {"TfmMain.SUpdInstallNow",
     "The installer of Quorvant %1 is downloaded, and it is signed by Quorvant's publisher.\n\nQuorvant closes "
     "while it installs. A campaign that is sending carries on where it stopped afterwards. Install now?"},
    {"TfmMain.SUpdNotInstalled", "The update was not installed."},
};
constexpr TFormTextTable kTable{"TfmMain", kTexts};

QPushButton *Button(QWidget *parent, const char *name) {
    auto *b = new QPushButton(parent);
    b->setObjectName(QLatin1String(name));
    return b;
}

QLabel *Label(QWidget *parent, const char *name, bool wrap = true) {
    auto *l = new QLabel(parent);
    l->setObjectName(QLatin1String(name));
    l->setWordWrap(wrap);
    return l;
}

} // namespace

const TFormTextTable &UpdatesSectionTexts() { return kTable; }

TUpdatesSection::TUpdatesSection(IShell &shell, QWidget *parent)
    : TShellPage(shell, &kTable, parent), stUpdVersion(Label(this, "stUpdVersion")),
      chkUpdAuto(new QCheckBox(this)), btUpdCheck(Button(this, "btUpdCheck")), stUpdStatus(Label(this, "stUpdStatus")),
      btUpdInstall(Button(this, "btUpdInstall")), btUpdNews(Button(this, "btUpdNews")),
      btUpdSkip(Button(this, "btUpdSkip")), pbUpd(new QProgressBar(this)), btUpdCancel(Button(this, "btUpdCancel")) {
    setObjectName(QStringLiteral("tsSetUpdates"));
    // One thread makes jobs run one after the other, so a download asked for during a check waits
    // until the check has ended.
    FPool.setMaxThreadCount(1);
    chkUpdAuto->setObjectName(QStringLiteral("chkUpdAuto"));
    pbUpd->setObjectName(QStringLiteral("pbUpd"));
    pbUpd->setRange(0, 100);
    pbUpd->setMinimumWidth(320);
    pbUpd->setMaximumWidth(520);
    stUpdStatus->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto *layout = new QVBoxLayout(this);
    QLabel *title = Label(this, "lblUpdTitle", false);
    QFont big = title->font();
    big.setPointSizeF(big.pointSizeF() * 1.4);
    big.setBold(true);
    title->setFont(big);
    layout->addWidget(title);
    layout->addWidget(Label(this, "lblUpdIntro"));
    layout->addSpacing(8);
    layout->addWidget(stUpdVersion);
    layout->addWidget(chkUpdAuto);
    auto *checkRow = new QHBoxLayout;
    checkRow->addWidget(btUpdCheck);
    checkRow->addStretch();
    layout->addLayout(checkRow);
    layout->addSpacing(8);
    layout->addWidget(stUpdStatus);
    auto *offerRow = new QHBoxLayout;
    offerRow->addWidget(btUpdInstall);
    offerRow->addWidget(btUpdNews);
    offerRow->addWidget(btUpdSkip);
    offerRow->addStretch();
    layout->addLayout(offerRow);
    auto *progressRow = new QHBoxLayout;
    progressRow->addWidget(pbUpd);
    progressRow->addWidget(btUpdCancel);
    progressRow->addStretch();
    layout->addLayout(progressRow);
    layout->addStretch();

    connect(chkUpdAuto, &QCheckBox::clicked, this, guard(this, [this] { chkUpdAutoClick(); }));
    connect(btUpdCheck, &QPushButton::clicked, this, guard(this, [this] { btUpdCheckClick(); }));
    connect(btUpdSkip, &QPushButton::clicked, this, guard(this, [this] { btUpdSkipClick(); }));
    connect(btUpdNews, &QPushButton::clicked, this, guard(this, [this] { btUpdNewsClick(); }));
    connect(btUpdInstall, &QPushButton::clicked, this, guard(this, [this] { btUpdInstallClick(); }));
    connect(btUpdCancel, &QPushButton::clicked, this, guard(this, [this] { btUpdCancelClick(); }));
    // Must come after all widgets exist, since it ends in ShowUpdateState(), which touches nearly
    // all of them.
    Retranslate();
}

// Gives a running job five seconds to stop. A result that is delivered after the page is gone
// finds its QPointer null and is dropped.
TUpdatesSection::~TUpdatesSection() {
    *FCancel = true;
    FPool.waitForDone(5000);
}

void TUpdatesSection::Retranslate() {
    TShellPage::Retranslate();
    ShowUpdateState();
}

void TUpdatesSection::PageShown() { ShowUpdateState(); }

// Cleaning comes first, while this page has no download of its own in the folder. The check is
// started as not asked for, which decides in CheckDone() whether a failure is shown.
void TUpdatesSection::StartupTasks() {
    CleanOldInstallers(FEnv.Folder);
    if (ReadUpdateCheckAtStart()) StartUpdateCheck(false);
}

void TUpdatesSection::WindowClosing() {
    // Stops a download at its next progress call; a check ends by its own
    // time-outs. Either way the result is dropped (Closing()).
    *FCancel = true;
    FPool.waitForDone(3000);
}

// Waiting for the pool alone would not do: Busy and Downloading are cleared by queued calls, which
// run only when events are processed here. Once the shell is closing those calls return early, so
// the flags stay set and this runs to its time-out.
bool TUpdatesSection::WaitForWork(int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while ((FState.Busy || FState.Downloading) && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        FPool.waitForDone(10);
    }
    return !FState.Busy && !FState.Downloading;
}

// Ignored while work runs, because it would overwrite the flags that the pending result is going
// to clear. The SkipVersion passed in does not last: ShowUpdateState() reads it from the settings
// again.
void TUpdatesSection::ShowState(const TUpdateState &state, int percent) {
    if (FState.Busy || FState.Downloading) return;
    FState = state;
    pbUpd->setValue(percent);
    ShowUpdateState();
}

void TUpdatesSection::ShowUpdateState() {
    FState.SkipVersion = ReadUpdateSkipVersion();
    const TUpdateView v = UpdateView(FState);
    stUpdVersion->setText(v.VersionText);
    {
        // Setting the box from the stored value is not a choice of the user, so its signals stay
        // quiet.
        const QSignalBlocker block(chkUpdAuto);
        chkUpdAuto->setChecked(ReadUpdateCheckAtStart());
    }
    stUpdStatus->setText(v.StatusText);
    btUpdCheck->setEnabled(v.CheckEnabled);
    btUpdInstall->setVisible(v.InstallVisible);
    btUpdInstall->setEnabled(v.InstallEnabled);
    btUpdNews->setVisible(v.NewsVisible);
    btUpdSkip->setVisible(v.SkipVisible);
    btUpdSkip->setEnabled(v.SkipEnabled);
    pbUpd->setVisible(v.ProgressVisible);
    btUpdCancel->setVisible(v.CancelVisible);
}

// Busy is set before the job starts, so a second click finds it and returns. The job gets a copy
// of FEnv and posts its result to qApp instead of the page, which may be gone by then; `self` is
// tested only on the main thread.
void TUpdatesSection::StartUpdateCheck(bool asked) {
    if (FState.Busy || FState.Downloading) return;
    FState.Busy = true;
    FState.Note.clear();
    ShowUpdateState();
    QPointer<TUpdatesSection> self(this);
    const TUpdateEnv env = FEnv;
    FPool.start([self, env, asked] {
        TReleaseInfo info;
        QString error;
        bool ok = false;
        // An exception that left the pool's thread would end the program, so it becomes the error
        // text.
        try {
            ok = FetchReleaseInfo(info, error, env);
        } catch (const std::exception &e) {
            error = QString::fromUtf8(e.what());
        }
        QMetaObject::invokeMethod(
            qApp,
            [self, asked, ok, info, error] {
                if (self) guarded(self, [&] { self->CheckDone(asked, ok, info, error); });
            },
            Qt::QueuedConnection);
    });
}

// A failure keeps the release found earlier and leaves Checked as it was. Its message is shown
// only if the user asked for the check or the stored settings section is this one; otherwise a
// failed check at the start stays silent.
void TUpdatesSection::CheckDone(bool asked, bool ok, const TReleaseInfo &info, const QString &error) {
    if (Shell().Closing()) return;
    FState.Busy = false;
    if (ok) {
        FState.Update = info;
        FState.Checked = true;
    } else if (asked || TSettingsStore().GetInt(QStringLiteral("SettingsSection"), 0) == ssUpdates) {
        FState.Note = error;
    }
    ShowUpdateState();
    Q_EMIT UpdateStateChanged();
}

void TUpdatesSection::chkUpdAutoClick() { WriteUpdateCheckAtStart(chkUpdAuto->isChecked()); }

void TUpdatesSection::btUpdCheckClick() { StartUpdateCheck(true); }

// ShowUpdateState() reads the stored version back, which hides the Skip button but leaves Install
// visible.
void TUpdatesSection::btUpdSkipClick() {
    WriteUpdateSkipVersion(FState.Update.Version);
    FState.Note.clear();
    ShowUpdateState();
    Q_EMIT UpdateStateChanged();
}

void TUpdatesSection::btUpdNewsClick() {
    Desktop().OpenUrl(QUrl(ReleaseNotesAddress(FState.Update, QString::fromLatin1(UiLanguage(CurrentUiLanguage()).Code))));
}

// Only raises the flag. The page stays in its downloading state until the job sees the flag at a
// progress call and RunUpdateInstaller() arrives with the message.
void TUpdatesSection::btUpdCancelClick() { *FCancel = true; }

void TUpdatesSection::btUpdInstallClick() {
    if (FState.Downloading || !FState.Update.Available) return;
    FState.Downloading = true;
    *FCancel = false;
    // The flag is lowered above because an earlier cancel leaves it raised, which would stop this
    // download at its first progress call.
    FState.Note.clear();
    pbUpd->setValue(0);
    ShowUpdateState();
    QPointer<TUpdatesSection> self(this);
    const TUpdateEnv env = FEnv;
    const TReleaseInfo release = FState.Update;
    const auto cancel = FCancel;
    FPool.start([self, env, release, cancel] {
        TDownloadPercent percent(release.Bytes);
        // Runs within the job, so it must not touch the bar itself: it posts the value, and only
        // when the percentage has changed. The return value carries the cancel flag to
        // DownloadRelease().
        auto progress = [&](qint64 read, qint64 total) {
            int p = 0;
            if (percent.Next(read, total, p))
                QMetaObject::invokeMethod(
                    qApp,
                    [self, p] {
                        if (self && !self->Shell().Closing()) self->pbUpd->setValue(p);
                    },
                    Qt::QueuedConnection);
            return !*cancel;
        };
        QString file, error;
        bool ok = false;
        try {
            ok = DownloadRelease(release, progress, file, error, env);
        } catch (const std::exception &e) {
            error = QString::fromUtf8(e.what());
        }
        QMetaObject::invokeMethod(
            qApp,
            [self, ok, file, error] {
                if (self) guarded(self, [&] { self->RunUpdateInstaller(ok, file, error); });
            },
            Qt::QueuedConnection);
    });
}

// Downloading is cleared before the question, so the page is usable again whatever the answer. If
// the user declines, the files stay in the folder until StartupTasks() cleans it at a later start.
void TUpdatesSection::RunUpdateInstaller(bool ok, const QString &fileName, const QString &error) {
    if (Shell().Closing()) return;
    FState.Downloading = false;
    if (!ok) {
        FState.Note = error;
        ShowUpdateState();
        return;
    }
    pbUpd->setValue(100);
    ShowUpdateState();
    if (!Prompter().Confirm(Shell().ShellWindow(), kTable.Text("TfmMain.SUpdInstallNow").arg(FState.Update.Version))) {
        FState.Note = kTable.Text("TfmMain.SUpdNotInstalled");
        ShowUpdateState();
        return;
    }
    QString why;
    auto start = [](const QString &program, const QStringList &args, QString *e) {
        return Launcher().StartDetached(program, args, QString(), e);
    };
    // Checks the file again, since the question above may have stayed open for a long time. The
    // window closes only after the installer has started, so a failure leaves the program open
    // with the reason shown.
    if (!StartVerifiedInstaller(fileName, FState.Update, start, why, FEnv)) {
        FState.Note = why;
        ShowUpdateState();
        return;
    }
    Shell().ShellWindow()->close();
}

} // namespace qvnt
