// The Updates and Data and backup sections driven in the real window,
// offscreen: a check against a loopback HTTPS feed, skip, what's new, a
// signed download started through the launcher, a backup and a restore that
// starts the program again, with recording fakes for boxes and starts.
#include "app/Backup.h"
#include "app/DataSection.h"
#include "app/Main.h"
#include "app/UpdatesSection.h"
#include "platform/HttpClient.h"
#include "platform/SenderLink.h"
#include "platform/Zip.h"
#include "platform/SettingsStore.h"
#include "store/ContactLists.h"
#include "store/SendJobs.h"
#include "support/Certs.h"
#include "support/GuiTestMain.h"
#include "support/SigningKey.h"
#include "support/TestData.h"
#include "support/UiFakes.h"
#include "support/servers/fake_providers.h"
#include "support/WorkWaitWatch.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

using namespace qvnt;
using qvnt::test::Json;
using qvnt::test::TFakeProviders;

namespace {

// Drives the update and backup pages of a real TfmMain by clicking widgets found by object name,
// then checks labels, visibility and what the fakes recorded. Answers for file dialogs and
// questions are queued in prompter before the click that uses them, in the order they will be
// asked for. Checks and downloads run in the background, so a test calls WaitForWork before
// looking at their result. Tests that must catch a restore midway replace its CloseSender step
// with a hook that holds it there.
const QString kFile = "QuorvantPro-2.1.0-setup.run";

using test::ShownWait;

// The window is a local of each test, so it is destroyed before TearDown and before the fakes and
// folders held here. Of the members, data is declared first and therefore destroyed last.
class SettingsSections : public ::testing::Test {
protected:
    void SetUp() override {
        data.OpenDatabase();
        hooks.WebServerPort.clear();
        hooks.StartupDelayMs = 10;
        // No check at start unless a test wants one.
        WriteUpdateCheckAtStart(false);
        // Pins the running version below the 2.1.0 that Serve offers, so the feed counts as news
        // whatever version the build carries.
        SetCurrentVersionForTest("2.0.0");
        // Serve presents a certificate from the test set, so the client needs that set's CA or the
        // TLS connection would be refused.
        SetHttpCaBundleForTests(test::TestCerts().CaCert);
    }
    // Both overrides are set through free functions and would outlast the fixture, so they are
    // taken back here to keep them from later tests.
    void TearDown() override {
        SetHttpCaBundleForTests({});
        SetCurrentVersionForTest({});
    }
    // Searches all descendants by object name and type. Text, Shown and Click use the result
    // directly, so the name must exist in the page with the type asked for.
    template <class T>
    T *Find(QWidget &w, const char *name) {
        T *c = w.findChild<T *>(QLatin1String(name));
        EXPECT_NE(c, nullptr) << name;
        return c;
    }
    QString Text(QWidget &w, const char *name) { return Find<QLabel>(w, name)->text(); }
    // isVisible also depends on the ancestors, so the window must be shown and the page selected
    // before this can be true.
    bool Shown(QWidget &w, const char *name) { return Find<QWidget>(w, name)->isVisible(); }
    // The button's handler runs before this returns, which lets a test check the busy state on the
    // very next line.
    void Click(QWidget &w, const char *name) { QTest::mouseClick(Find<QPushButton>(w, name), Qt::LeftButton); }

    // A feed, a signature document and an installer on one HTTPS server.
    std::unique_ptr<TFakeProviders> Serve(const test::TSigningKey &signer) {
        // The feed is composed before the server exists, so its url carries the {{BASE}}
        // placeholder instead of an address. Size and hash are taken from the real payload (200000
        // bytes) whoever signs, which leaves the signature as the one thing that can differ
        // between tests.
        const Json feed = {{"version", "2.1.0"}, {"url", "{{BASE}}/" + kFile.toStdString()}, {"file", kFile.toStdString()},
                           {"bytes", payload.size()}, {"sha256", test::TSigningKey::Sha256Hex(payload).toStdString()},
                           {"releasesUrl", "https://notes.example/en/2.1"}};
        const auto &certs = test::TestCerts();
        auto fake = std::make_unique<TFakeProviders>(
            Json{{"script", Json::array({
                      {{"path", "/latest.php"}, {"status", 200}, {"json", feed}},
                      {{"path", "/" + kFile.toStdString() + ".sig"}, {"status", 200},
                       {"body_b64", signer.SignatureDocument(kFile, "2.1.0", payload).toBase64().toStdString()}},
                      {{"path", "/" + kFile.toStdString()}, {"status", 200}, {"body_b64", payload.toBase64().toStdString()}},
                  })}},
            certs.LeafChain, certs.LeafKey);
        fake->SetTls(true);
        return fake;
    }
    TUpdateEnv Env(const TFakeProviders &fake) {
        TUpdateEnv env;
        env.FeedUrl = fake.Base() + "/latest.php";
        env.Folder = out.path() + "/updates";
        QDir().mkpath(env.Folder);
        // The accepted key is the fixture's own, independent of the signer given to Serve. Passing
        // another signer there is what makes a release untrusted.
        env.Keys = {key.PublicPem()};
        return env;
    }

    test::TTestData data;
    test::TFakePrompter prompter;
    test::TFakeDesktop desktop;
    test::TFakeLauncher launcher;
    TMainHooks hooks;
    QTemporaryDir out;
    test::TSigningKey key;
    QByteArray payload = QByteArray(200000, 'i');
};

} // namespace

TEST_F(SettingsSections, UpdatesCheckSkipNewsAndASignedInstall) {
    auto fake = Serve(key);
    ASSERT_TRUE(fake->Ok());
    TfmMain w(hooks);
    w.show();
    w.ShowSettingsSection(ssUpdates);
    auto *s = qobject_cast<TUpdatesSection *>(w.SettingsSection(ssUpdates));
    ASSERT_NE(s, nullptr);
    // Has to come before the first check, so that the request goes to the loopback server and the
    // download lands in the temporary folder.
    s->SetUpdateEnv(Env(*fake));
    EXPECT_EQ(Text(*s, "stUpdStatus"), "Not checked yet.");
    EXPECT_EQ(Text(*s, "stUpdVersion"), "This is version 2.0.0.");
    EXPECT_FALSE(Shown(*s, "btUpdInstall"));
    EXPECT_FALSE(Shown(*s, "pbUpd"));

    Click(*s, "btUpdCheck");
    // Looked at before WaitForWork, while the check is still under way: the button is disabled to
    // keep a second check from starting.
    EXPECT_FALSE(Find<QPushButton>(*s, "btUpdCheck")->isEnabled());
    ASSERT_TRUE(s->WaitForWork(20000));
    EXPECT_EQ(Text(*s, "stUpdStatus"), "Quorvant 2.1.0 is available.");
    EXPECT_TRUE(Shown(*s, "btUpdInstall"));
    EXPECT_TRUE(Shown(*s, "btUpdNews"));
    EXPECT_TRUE(Shown(*s, "btUpdSkip"));

    Click(*s, "btUpdNews");
    ASSERT_EQ(desktop.Urls.size(), 1);
    EXPECT_EQ(desktop.Urls[0].toString(), "https://notes.example/en/2.1");

    Click(*s, "btUpdSkip");
    EXPECT_EQ(ReadUpdateSkipVersion(), "2.1.0");
    EXPECT_TRUE(Text(*s, "stUpdStatus").contains("You chose to skip it")) << Text(*s, "stUpdStatus").toStdString();
    EXPECT_FALSE(Shown(*s, "btUpdSkip"));
    // Skipping stores the version and hides the Skip button, but the release can still be
    // installed by hand, which the rest of this test does.
    EXPECT_TRUE(Shown(*s, "btUpdInstall"));

    // Download, then No: nothing starts.
    prompter.Answers.push_back(QMessageBox::No);
    // The question comes after the download, inside WaitForWork, so its answer must already be
    // queued when the button is clicked.
    Click(*s, "btUpdInstall");
    EXPECT_TRUE(Shown(*s, "pbUpd"));
    EXPECT_TRUE(Shown(*s, "btUpdCancel"));
    ASSERT_TRUE(s->WaitForWork(20000));
    EXPECT_EQ(Text(*s, "stUpdStatus"), "The update was not installed.");
    // Refusing the installer does not reset the bar: the download itself was complete.
    EXPECT_EQ(Find<QProgressBar>(*s, "pbUpd")->value(), 100);
    ASSERT_EQ(prompter.OfType("ask").size(), 1);
    EXPECT_TRUE(prompter.OfType("ask")[0].Text.startsWith("The installer of Quorvant 2.1.0 is downloaded"));
    EXPECT_TRUE(launcher.Launches.isEmpty());

    // Download again, Yes: started through the launcher, and the window closes.
    prompter.Answers.push_back(QMessageBox::Yes);
    Click(*s, "btUpdInstall");
    ASSERT_TRUE(s->WaitForWork(20000));
    ASSERT_EQ(launcher.Launches.size(), 1);
    EXPECT_EQ(launcher.Launches[0].Program, "/bin/sh");
    // The installer is handed to the shell as its argument, so the downloaded file does not need
    // an execute bit of its own.
    EXPECT_EQ(launcher.Launches[0].Arguments, QStringList{out.path() + "/updates/" + kFile});
    EXPECT_FALSE(w.isVisible());
}

TEST_F(SettingsSections, AReleaseSignedByAStrangerNeverStarts) {
    // A second key pair that Env does not list. Size and hash in the feed still match the payload,
    // so the refusal can come from the signature alone.
    test::TSigningKey stranger;
    auto fake = Serve(stranger);
    TfmMain w(hooks);
    w.show();
    w.ShowSettingsSection(ssUpdates);
    auto *s = qobject_cast<TUpdatesSection *>(w.SettingsSection(ssUpdates));
    s->SetUpdateEnv(Env(*fake));
    Click(*s, "btUpdCheck");
    ASSERT_TRUE(s->WaitForWork(20000));
    // A Yes is waiting although no question is expected: if one were asked after all, the
    // installer would be launched and the checks below would fail.
    prompter.Answers.push_back(QMessageBox::Yes);
    Click(*s, "btUpdInstall");
    ASSERT_TRUE(s->WaitForWork(20000));
    EXPECT_EQ(Text(*s, "stUpdStatus"),
              "The downloaded installer is not signed by Quorvant's publisher, so it was deleted.");
    EXPECT_TRUE(prompter.OfType("ask").isEmpty());
    EXPECT_TRUE(launcher.Launches.isEmpty());
    // The updates folder must hold no file at all, so a leftover under another name would be
    // noticed too.
    EXPECT_TRUE(QDir(out.path() + "/updates").entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(w.isVisible());
}

TEST_F(SettingsSections, BackupThenRestoreStartsTheProgramAgain) {
    TfmMain w(hooks);
    w.show();
    w.ShowSettingsSection(ssDataBackup);
    auto *s = qobject_cast<TDataSection *>(w.SettingsSection(ssDataBackup));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(Text(*s, "stDataFolder"), data.DataDir());
    EXPECT_EQ(Text(*s, "stDataStatus"), "No backup has been made here yet.");
    Click(*s, "btDataOpen");
    EXPECT_EQ(desktop.Folders, QStringList{data.DataDir()});

    // Cancelling the save dialog does nothing.
    Click(*s, "btDataBackup");
    // No answer was queued, so the fake dialog returned no path and the page kept its old status.
    EXPECT_EQ(Text(*s, "stDataStatus"), "No backup has been made here yet.");

    // Given without an extension on purpose: the page has to turn "/mine" into "/mine.zip", both
    // in the file it writes and in the status it shows.
    const QString zip = out.path() + "/mine";
    prompter.Answers.push_back(zip);
    Click(*s, "btDataBackup");
    ASSERT_TRUE(s->WaitForWork(20000));
    EXPECT_EQ(Text(*s, "stDataStatus"), "Backed up to " + zip + ".zip.");
    EXPECT_TRUE(QFileInfo::exists(zip + ".zip"));
    // Showing the page again replaces the result of the last action with the stored record of the
    // last backup.
    s->PageShown();
    EXPECT_TRUE(Text(*s, "stDataStatus").startsWith("Last backup: ")) << Text(*s, "stDataStatus").toStdString();
    EXPECT_TRUE(Text(*s, "stDataStatus").endsWith(zip + ".zip"));

    // A foreign file is refused with its reason and nothing else.
    const QString foreign = data.WriteFile("foreign.zip", "not a zip");
    prompter.Answers.push_back(foreign);
    // The file is examined during the click, before the question and before any background work,
    // so there is nothing to wait for.
    Click(*s, "btDataRestore");
    ASSERT_EQ(prompter.OfType("message").size(), 1);
    EXPECT_EQ(prompter.OfType("message")[0].Text, "This file is not a Quorvant backup.");
    EXPECT_EQ(prompter.OfType("message")[0].Kind, TMsgKind::mkWarning) << "a refusal is no piece of news";
    EXPECT_TRUE(prompter.OfType("ask").isEmpty());

    // A queued job: asked, then refused.
    const int job = EnqueueSendJob("campaign", 1, {}, {}, {}, false, {});
    // The counts below are for one attempt. Without clearing, the warning about the foreign file
    // would still be there and the message count would be 2.
    prompter.Calls.clear();
    prompter.Answers = {zip + ".zip", QMessageBox::Yes};
    Click(*s, "btDataRestore");
    ASSERT_TRUE(s->WaitForWork(20000));
    ASSERT_EQ(prompter.OfType("message").size(), 1);
    EXPECT_TRUE(prompter.OfType("message")[0].Text.startsWith("The backup could not be restored: A campaign is sending"));
    EXPECT_TRUE(launcher.Launches.isEmpty());
    // The job must stop counting as waiting, or the successful restore further down would be
    // refused for the same reason.
    SetSendJobStatus(job, kJobDone);

    // No at the question: nothing happens.
    prompter.Calls.clear();
    prompter.Answers = {zip + ".zip", QMessageBox::No};
    Click(*s, "btDataRestore");
    // Checked without waiting, since answering No must mean that no work was started.
    EXPECT_FALSE(s->Busy());
    EXPECT_TRUE(prompter.OfType("message").isEmpty());

    prompter.Calls.clear();
    prompter.Answers = {zip + ".zip", QMessageBox::Yes};
    Click(*s, "btDataRestore");
    ASSERT_TRUE(s->WaitForWork(30000));
    ASSERT_EQ(prompter.OfType("ask").size(), 1);
    EXPECT_TRUE(prompter.OfType("ask")[0].Text.startsWith("Replace your lists, contacts, campaigns"));
    ASSERT_EQ(prompter.OfType("message").size(), 1);
    EXPECT_TRUE(prompter.OfType("message")[0].Text.startsWith("The backup is restored. What was here before is kept in " +
                                                              data.DataDir() + "/backups/before-restore-"));
    ASSERT_EQ(launcher.Launches.size(), 1);
    EXPECT_EQ(launcher.Launches[0].Program, QCoreApplication::applicationFilePath());
    // The launcher is a fake, so this test program is not really started again; what is checked is
    // that the new process would be given this one's process id.
    EXPECT_EQ(launcher.Launches[0].Arguments,
              QStringList({"/after-restore", QString::number(QCoreApplication::applicationPid())}));
    EXPECT_FALSE(w.isVisible());
}

TEST_F(SettingsSections, CancelStopsABackupAndARestoreAndLeavesTheDataAsItWas) {
    TfmMain w(hooks);
    w.show();
    w.ShowSettingsSection(ssDataBackup);
    auto *s = qobject_cast<TDataSection *>(w.SettingsSection(ssDataBackup));
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(Shown(*s, "btDataCancel"));

    // Canceled as soon as it starts: no file, no record, no box.
    const QString zip = out.path() + "/mine.zip";
    prompter.Answers.push_back(zip);
    Click(*s, "btDataBackup");
    // Proves the backup was running when Cancel is clicked; otherwise the checks that follow could
    // pass without anything having been canceled.
    ASSERT_TRUE(s->Busy());
    EXPECT_TRUE(Shown(*s, "btDataCancel"));
    EXPECT_FALSE(Find<QPushButton>(*s, "btDataBackup")->isEnabled());
    Click(*s, "btDataCancel");
    ASSERT_TRUE(s->WaitForWork(20000));
    EXPECT_EQ(Text(*s, "stDataStatus"), "The backup was canceled.");
    EXPECT_FALSE(QFileInfo::exists(zip));
    // Lists the whole folder rather than one name, so an unfinished file such as mine.zip.part
    // counts as well.
    EXPECT_TRUE(QDir(out.path()).entryList(QDir::Files).isEmpty());
    QDateTime at;
    QString last;
    EXPECT_FALSE(GetLastBackup(at, last));
    EXPECT_TRUE(prompter.OfType("message").isEmpty());
    EXPECT_FALSE(Shown(*s, "btDataCancel"));
    EXPECT_TRUE(Find<QPushButton>(*s, "btDataBackup")->isEnabled());

    // A whole backup, then a restore canceled at once.
    prompter.Answers.push_back(zip);
    Click(*s, "btDataBackup");
    ASSERT_TRUE(s->WaitForWork(20000));
    ASSERT_TRUE(QFileInfo::exists(zip));
    // Serves as a marker: the backup does not contain this list, so a restore that went through
    // would remove it.
    CreateContactList("Made after the backup", {"Email"});
    prompter.Calls.clear();
    prompter.Answers = {zip, QMessageBox::Yes};
    // The restore's Cancel is in its modal wait; the section's own stays hidden.
    // The restore waits at the sender's close until Cancel was clicked: on a
    // busy machine it would otherwise pass the point of no return first.
    bool inlineCancel = true;
    // Atomic because the window's thread sets it while the restore's hook polls it from outside
    // that thread.
    std::atomic<bool> clicked{false};
    TRestoreHooks restore;
    restore.CloseSender = [&] {
        // Gives up after 2000 rounds of 5 ms, about 10 seconds, so a wait window that never
        // appears ends in failed checks instead of a hang.
        for (int i = 0; i < 2000 && !clicked.load(); ++i) QThread::msleep(5);
        return true;
    };
    s->SetRestoreHooks(restore);
    // Must be set up before the click on Restore, because that click does not return until the
    // restore has ended. inlineCancel starts as true, so the test also fails if this callback
    // never runs.
    auto cancel = test::WhenShown([&](TfmWorkWait *d) {
        inlineCancel = Shown(*s, "btDataCancel");
        QTest::mouseClick(d->findChild<QPushButton *>("btCancel"), Qt::LeftButton);
        // Set last, after the click on Cancel, so the restore cannot leave the hook before the
        // cancellation has been requested.
        clicked = true;
    });
    Click(*s, "btDataRestore");
    EXPECT_FALSE(inlineCancel);
    EXPECT_FALSE(s->Busy());
    EXPECT_EQ(Text(*s, "stDataStatus"), "The restore was canceled. Your data is as it was.");
    EXPECT_TRUE(prompter.OfType("message").isEmpty());
    EXPECT_TRUE(launcher.Launches.isEmpty());
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(ContactListNameExists("Made after the backup"));
    // A restore keeps the replaced data under this folder, so its absence shows that the swap was
    // never begun.
    EXPECT_FALSE(QFileInfo::exists(data.DataDir() + "/backups"));

    // Closing the window stops a backup too, rather than waiting for it.
    const QString late = out.path() + "/late.zip";
    prompter.Answers = {late};
    Click(*s, "btDataBackup");
    ASSERT_TRUE(s->Busy());
    w.close();
    // There is no WaitForWork after close, so closing must itself have stopped the backup and
    // removed its partial file by the time it returns.
    EXPECT_FALSE(QFileInfo::exists(late));
    EXPECT_FALSE(QFileInfo::exists(late + ".part"));
}

// While a restore runs nothing else can be done: the window is held by a
// modal wait until the restore has ended, and a job that appears meanwhile
// (a sender started by the scheduled task queues a run) refuses it, so
// nothing queued is lost with the old database.
TEST_F(SettingsSections, ARestoreHoldsTheWindowAndARunQueuedMeanwhileRefusesIt) {
    TfmMain w(hooks);
    w.show();
    w.ShowSettingsSection(ssDataBackup);
    auto *s = qobject_cast<TDataSection *>(w.SettingsSection(ssDataBackup));
    ASSERT_NE(s, nullptr);
    const QString zip = out.path() + "/mine.zip";
    prompter.Answers.push_back(zip);
    Click(*s, "btDataBackup");
    ASSERT_TRUE(s->WaitForWork(20000));
    CreateContactList("Made after the backup", {"Email"});

    prompter.Calls.clear();
    prompter.Answers = {zip, QMessageBox::Yes};
    // A plain bool will do, as it is written and read on the window's thread; looked and job are
    // shared with the hook and are atomic.
    bool held = false;
    std::atomic<bool> looked{false};
    std::atomic<int> job{0};
    // The sender queues a run while it is being closed, once the window was
    // seen held.
    TRestoreHooks restore;
    restore.CloseSender = [&] {
        for (int i = 0; i < 2000 && !looked.load(); ++i) QThread::msleep(5);
        // The job does not exist until this point, so the refusal must come from a look at the
        // queue made after the sender was closed. A look before closing would have found nothing.
        job = EnqueueSendJob("campaign", 3, {}, {}, {}, false, {});
        return true;
    };
    s->SetRestoreHooks(restore);
    auto during = test::WhenShown([&](TfmWorkWait *d) {
        // Being visible is not enough: the wait must be the active modal widget and block all
        // windows of the application, or the main window could still be used.
        held = QApplication::activeModalWidget() == d && d->windowModality() == Qt::ApplicationModal &&
               d->isVisible();
        looked = true;
    });
    Click(*s, "btDataRestore");
    EXPECT_TRUE(held) << "the restore ran with the window usable";
    EXPECT_FALSE(s->Busy()) << "the click returns only once the restore has ended";
    EXPECT_EQ(ShownWait(), nullptr);
    ASSERT_EQ(prompter.OfType("message").size(), 1);
    EXPECT_EQ(prompter.OfType("message")[0].Text,
              "The backup could not be restored: A campaign is sending or waiting to send. Stop it, or wait until it "
              "is done, then restore.");
    EXPECT_TRUE(ContactListNameExists("Made after the backup"));
    // Zero would mean the hook never queued a job, and the refusal would have had some other
    // cause.
    ASSERT_NE(job.load(), 0);
    EXPECT_EQ(GetSendJobsByStatus(kJobQueued).size(), 1) << "the queued run is still there";
    EXPECT_TRUE(launcher.Launches.isEmpty());
    EXPECT_TRUE(w.isVisible());
}

// A real second process as the sender: the restore closes it, and a restore
// that then changes nothing starts it again.
TEST_F(SettingsSections, ARestoreThatChangesNothingStartsTheSenderItClosedAgain) {
    const QString programs = out.path() + "/programs";
    QDir().mkpath(programs);
    // The link gives the fake the real sender's file name, so StartSender finds it once the
    // program folder points here.
    ASSERT_TRUE(QFile::link(test::BinDir() + "/tool_app_fake_sender", programs + "/qvnt_sender"));
    SetProgramFolderForTest(programs);
    // Its destructor also runs when a failed ASSERT leaves the test early, so neither the process
    // nor the folder override is left for other tests. It is declared before the window and so
    // acts after the window is gone.
    struct TReset {
        ~TReset() {
            CloseSender(50, 100);
            SetProgramFolderForTest({});
        }
    } reset;
    QString error;
    ASSERT_TRUE(StartSender(error)) << error.toStdString();
    ASSERT_TRUE(IsSenderRunning());

    // Passes the first look, fails the database check after the sender closed.
    const QString zip = out.path() + "/damaged.zip";
    {
        TZipWriter z(zip);
        // A header SQLite could have written (4096-byte pages, two of them),
        // over pages of nonsense.
        QByteArray db = QByteArray("SQLite format 3\0", 16) + QByteArray::fromHex("10000101004020200000000100000002");
        // Lengths matter here: db holds 16 + 16 = 32 bytes, 60 zeros bring it to 92, and four more
        // bytes make 96.
        db += QByteArray(92 - db.size(), '\0') + QByteArray::fromHex("00000001");
        // Fills up with 8192 - 96 = 8096 bytes, so the file size agrees with two pages of 4096.
        db += QByteArray(8192 - db.size(), '\x5a');
        z.AddData("qvnt.db", db);
        // Names the expected product, so the archive gets past the check that turned away the
        // foreign file and fails later, on the database.
        z.AddData("backup.json", QByteArray("{\"product\":\"") + kBackupProduct + "\",\"version\":\"2.0.0\"}");
        // A zip's directory is written at its end, so the archive must be closed before the window
        // reads it.
        z.Close();
    }
    TfmMain w(hooks);
    w.show();
    w.ShowSettingsSection(ssDataBackup);
    auto *s = qobject_cast<TDataSection *>(w.SettingsSection(ssDataBackup));
    ASSERT_NE(s, nullptr);
    prompter.Answers = {zip, QMessageBox::Yes};
    Click(*s, "btDataRestore");
    ASSERT_TRUE(s->WaitForWork(30000));
    ASSERT_EQ(prompter.OfType("message").size(), 1);
    EXPECT_TRUE(prompter.OfType("message")[0].Text.startsWith("The backup could not be restored: This backup is damaged"))
        << prompter.OfType("message")[0].Text.toStdString();
    EXPECT_TRUE(IsSenderRunning()) << "the sender runs again";
}
