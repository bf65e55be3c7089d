// Closing qvnt_sender before a restore, against a real second process that
// holds the sender's lock and socket and obeys or ignores "close".
#include "app/Backup.h"
#include "platform/SenderLink.h"
#include "support/TestData.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

using namespace qvnt;

namespace {

// Runs CloseSender in three situations: with no sender, with one that exits when asked, and with
// one told to ignore the request. TFakeSender owns the second process for one scope and kills it
// at the end, so even the stubborn one does not outlive its case.
struct TFakeSender {
    explicit TFakeSender(const QStringList &args) {
        const QString bin = QProcessEnvironment::systemEnvironment().value("QVNT_BIN_DIR");
        Proc.start(bin + "/tool_app_fake_sender", args);
        // No output within 10 seconds, or a first line that does not begin with READY, leaves
        // Ready false, so a test must assert it before relying on the sender's lock.
        Ready = Proc.waitForReadyRead(10000) && Proc.readLine().startsWith("READY");
    }
    ~TFakeSender() {
        Proc.kill();
        Proc.waitForFinished(2000);
    }
    QProcess Proc;
    bool Ready = false;
};

} // namespace

TEST(CloseSender, AsksOverTheSocketAndWaitsForTheLockToGo) {
    test::TTestData data;
    EXPECT_TRUE(CloseSender(1, 10)) << "no sender runs";
    {
        TFakeSender sender({});
        ASSERT_TRUE(sender.Ready) << sender.Proc.readAllStandardError().toStdString();
        ASSERT_TRUE(IsSenderRunning());
        EXPECT_TRUE(CloseSender(50, 100));
        EXPECT_FALSE(IsSenderRunning());
        EXPECT_TRUE(sender.Proc.waitForFinished(5000));
    }
    {
        TFakeSender stubborn({"--ignore-close"});
        ASSERT_TRUE(stubborn.Ready);
        EXPECT_FALSE(CloseSender(10, 50));
        EXPECT_TRUE(IsSenderRunning());
    }
}
