// The real qvnt binary: one instance per user (a second start brings the
// first to the front and ends), a lock that cannot be made is said, the
// close path on SIGTERM, and the translators' collection end to end.
#include "platform/SenderLink.h"
#include "platform/SettingsStore.h"
#include "store/LangStore.h"
#include "support/TestData.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>

using namespace qvnt;
using qvnt::test::WaitUntil;

namespace {

class QvntProgram : public ::testing::Test {
protected:
    void SetUp() override {
        // The sender qvnt starts ends itself soon when it finds nothing to do.
        qputenv("QVNT_SENDER_IDLE_MS", "300");
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    void TearDown() override {
        qunsetenv("QVNT_SENDER_IDLE_MS");
        // Whatever a qvnt started is gone before the folder goes.
        WaitUntil([] { return !MutexExists(kSenderInstance) && !MutexExists(kAppInstance); }, 20000);
    }
    std::unique_ptr<QProcess> Start(const QStringList &args = {}) {
        auto p = std::make_unique<QProcess>();
        p->setProcessChannelMode(QProcess::MergedChannels);
        p->start(test::BinDir() + "/qvnt", args);
        EXPECT_TRUE(p->waitForStarted());
        return p;
    }
    test::TTestData data;
};

} // namespace

TEST_F(QvntProgram, ASecondStartBringsTheFirstUpAndEndsAndSigtermClosesTheWindowProperly) {
    auto first = Start();
    ASSERT_TRUE(WaitUntil([&] { return QFileInfo::exists(ControlSocketPath(kAppInstance)) && MutexExists(kAppInstance); },
                          60000))
        << first->readAll().toStdString();
    EXPECT_TRUE(QFileInfo::exists(data.DatabaseFile()));

    auto second = Start();
    ASSERT_TRUE(second->waitForFinished(30000));
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_EQ(first->state(), QProcess::Running);
    EXPECT_TRUE(WaitUntil([&] { return data.LogText().contains("brought to the front by another start"); }, 10000))
        << data.LogText().toStdString();
    EXPECT_EQ(data.LogText().count("qvnt started: data folder"), 1) << "the second start opened no data";

    // The translators' files while a qvnt runs: no lock, no data touched.
    const QString folder = data.Path("sil/new");
    auto collect = Start({"-Collect-Translations", folder});
    ASSERT_TRUE(collect->waitForFinished(60000));
    EXPECT_EQ(collect->exitCode(), 0) << collect->readAll().toStdString();
    EXPECT_EQ(QDir(folder).entryList({"*.sil"}, QDir::Files).size(), 31);

    ::kill(pid_t(first->processId()), SIGTERM);
    ASSERT_TRUE(first->waitForFinished(30000));
    EXPECT_EQ(first->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first->exitCode(), 0);
    EXPECT_TRUE(TSettingsStore().Has("WinW")) << "the window's close path ran";
}

TEST_F(QvntProgram, ALockThatCannotBeMadeIsSaidAndNotTakenForASecondInstance) {
    // The runtime folder is a file: no lock can be made there.
    const QString notAFolder = data.WriteFile("runtime-is-a-file", "x");
    qputenv("XDG_RUNTIME_DIR", notAFolder.toUtf8());
    auto p = Start();
    qputenv("XDG_RUNTIME_DIR", data.RuntimeDir().toUtf8());
    ASSERT_TRUE(p->waitForFinished(30000));
    EXPECT_EQ(p->exitCode(), 1);
    EXPECT_TRUE(p->readAll().contains("Quorvant cannot start"));
    EXPECT_FALSE(QFileInfo::exists(data.DatabaseFile()));
}

TEST_F(QvntProgram, CollectionWritesEveryFormsFileAndTouchesNoData) {
    QDir(data.DataDir()).removeRecursively();
    const QString folder = data.Path("translators/new/folder");
    for (int run = 0; run < 2; ++run) {
        auto p = Start({"x", "/COLLECT-TRANSLATIONS", folder});
        ASSERT_TRUE(p->waitForFinished(60000));
        ASSERT_EQ(p->exitCode(), 0) << p->readAll().toStdString();
    }
    const QStringList files = QDir(folder).entryList({"*.sil"}, QDir::Files, QDir::Name);
    EXPECT_EQ(files.size(), 31);
    for (const char *name : {"TfmMain.sil", "TfmAbt.sil", "TfrmSplash.sil", "TfmHelp.sil", "TfmAISubjects.sil", "TfmSpecialChar.sil"})
        EXPECT_TRUE(files.contains(name)) << name;
    QFile f(QDir(folder).filePath("TfmMain.sil"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_TRUE(text.startsWith("\xEF\xBB\xBF")) << "UTF-8 with its byte-order mark";
    EXPECT_TRUE(text.contains("~!@#"));
    const auto store = ParseStoreText(text);
    ASSERT_TRUE(store.contains("TfmMain.actDashboard.Caption"));
    EXPECT_EQ(store["TfmMain.actDashboard.Caption"].value(0), "Dashboard");
    EXPECT_EQ(store["TfmMain.actDashboard.Caption"].value(1), "Übersicht");
    EXPECT_TRUE(store.contains("TfmMain.lbSetNav.Items")) << "a page's texts belong to the window's file";
    // No data folder, database, lock or log came into being.
    EXPECT_FALSE(QFileInfo::exists(data.DataDir()));
    EXPECT_FALSE(MutexExists(kAppInstance));
    EXPECT_FALSE(QFileInfo::exists(QDir(data.RuntimeDir()).filePath("quorvant/app.lock")));
    // A folder that cannot be made ends the program with its reason.
    const QString blocked = data.WriteFile("a-file", "x") + "/sub";
    auto bad = Start({"/collect-translations", blocked});
    ASSERT_TRUE(bad->waitForFinished(60000));
    EXPECT_NE(bad->exitCode(), 0);
    EXPECT_TRUE(bad->readAll().contains("Cannot create the folder"));
}
