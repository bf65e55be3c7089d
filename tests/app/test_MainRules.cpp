// The main window's widget-free rules and qvnt's start-up switches.
#include "app/MainRules.h"
#include "app/StartUp.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <QThreadPool>
#include <atomic>
#include <gtest/gtest.h>

using namespace qvnt;

TEST(MainRules, HelpTopicOfEveryPageAndSection) {
    const struct {
        int Page, Section;
        const char *Topic;
    } cases[] = {{0, -1, "index.html"},  {1, 3, "campaigns.html"},   {2, -1, "lists.html"},  {3, -1, "messages.html"},
                 {5, -1, "reports.html"}, {4, 0, "accounts.html"},   {4, 1, "sender-details.html"},
                 {4, 2, "bounces.html"},  {4, 3, "about.html"},      {4, 5, "ai-credits.html"}, {4, 6, "about.html"},
                 {4, 7, "about.html"},    {4, 4, ""},                {4, -1, ""},            {6, -1, ""}, {-1, -1, ""}};
    for (const auto &c : cases) EXPECT_EQ(HelpTopicFor(c.Page, c.Section), c.Topic) << c.Page << "/" << c.Section;
}

TEST(MainRules, PageButtonsShareTheWidestNeedWhileTheyFit) {
    EXPECT_EQ(NavButtonNeed(36, 70), 122);
    const struct {
        QList<int> Needed, Now;
        int Room;
        QList<int> Widths;
    } cases[] = {
        {{}, {}, 500, {}},
        {{90, 100, 108}, {}, 500, {108, 108, 108}},
        {{90, 131, 120}, {}, 500, {131, 131, 131}},
        {{90, 131, 120}, {}, 131 * 3 + 8, {131, 131, 131}}, // exactly
        // One long caption (French "Tableau de bord") would push the others wide.
        {{90, 148, 120}, {}, 400, {108, 148, 120}},
        {{90, 148, 120}, {}, 108 + 148 + 120 + 8, {108, 148, 120}},
        // Not even 108 each: each its own.
        {{90, 148, 120}, {}, 370, {90, 148, 120}},
        {{90, 148, 120}, {}, 100, {90, 148, 120}},
        // Back in English after German: nothing shrinks...
        {{90, 100, 108}, {134, 134, 134}, 500, {134, 134, 134}},
        {{90, 100, 108}, {108, 148, 120}, 400, {108, 148, 120}},
        // ...unless what grew would not fit beside a new language's widths.
        {{150, 100, 108}, {108, 148, 120}, 400, {150, 108, 108}},
        {{160, 90, 90}, {108, 148, 120}, 400, {160, 108, 108}},
    };
    for (const auto &c : cases) EXPECT_EQ(NavButtonWidths(c.Needed, c.Now, c.Room, 4), c.Widths) << c.Room;
}

TEST(MainRules, StoredSettingsSectionThatNamesNoneOpensAccounts) {
    const struct {
        qint64 Stored;
        int Expected;
    } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 0}, {5, 5}, {6, 6}, {7, 7}, {8, 0}, {-1, 0}, {1LL << 40, 0}};
    for (const auto &c : cases) EXPECT_EQ(NormaliseSettingsSection(c.Stored), c.Expected) << c.Stored;
}

TEST(MainRules, PlacementKeepsStoredValuesThatFitAndRescuesLostWindows) {
    const QRect designed(80, 60, 1056, 658);
    const QSize minimum(1056, 658);
    const QList<QRect> one = {QRect(0, 0, 1920, 1040)};
    const QList<QRect> two = {QRect(0, 0, 1920, 1040), QRect(1920, 0, 1280, 1000)};
    // Nothing stored: as designed.
    EXPECT_EQ(PlacementRect({}, one, designed, minimum), designed);
    // All stored, on screen.
    EXPECT_EQ(PlacementRect({100, 50, 1200, 800}, one, designed, minimum), QRect(100, 50, 1200, 800));
    // Too small a size grows to the minimum; a missing value is the designed one.
    EXPECT_EQ(PlacementRect({100, std::nullopt, 300, 200}, one, designed, minimum), QRect(100, 60, 1056, 658));
    // On the second monitor: kept while it is attached.
    EXPECT_EQ(PlacementRect({2000, 20, 1100, 700}, two, designed, minimum), QRect(2000, 20, 1100, 700));
    // That monitor is gone: moved onto the first, centred.
    const QRect rescued = PlacementRect({2000, 20, 1100, 700}, one, designed, minimum);
    EXPECT_TRUE(one[0].contains(rescued)) << rescued.x() << "," << rescued.y();
    EXPECT_EQ(rescued.size(), QSize(1100, 700));
    // Only a sliver of the top edge on screen, or the top above it.
    EXPECT_TRUE(one[0].contains(PlacementRect({1900, 10, 1100, 700}, one, designed, minimum)));
    EXPECT_TRUE(one[0].contains(PlacementRect({100, -200, 1100, 700}, one, designed, minimum)));
    // Bigger than the screen: fitted to it.
    EXPECT_EQ(PlacementRect({3000, 3000, 4000, 3000}, one, designed, minimum).size(), QSize(1920, 1040));
}

TEST(StartSwitches, AfterRestoreAndCollectAreRecognisedWhereTheyMayStand) {
    const struct {
        QStringList Args;
        bool AfterRestore;
        qint64 Pid;
        bool Collect;
        const char *Folder;
    } cases[] = {
        {{"qvnt"}, false, 0, false, ""},
        {{"qvnt", "/after-restore", "1234"}, true, 1234, false, ""},
        {{"qvnt", "/AFTER-RESTORE", "77"}, true, 77, false, ""},
        {{"qvnt", "/after-restore", "soon"}, true, 0, false, ""},   // no wait, the lock is still retried
        {{"qvnt", "/after-restore"}, true, 0, false, ""},
        {{"qvnt", "/after-restore", "-5"}, true, 0, false, ""},
        {{"qvnt", "x", "/after-restore", "1234"}, false, 0, false, ""}, // only as the first argument
        {{"qvnt", "/collect-translations", "/tmp/t"}, false, 0, true, "/tmp/t"},
        {{"qvnt", "a", "-Collect-Translations", "/tmp/u", "b"}, false, 0, true, "/tmp/u"},
        {{"qvnt", "/collect-translations"}, false, 0, false, ""},   // last: ignored
        {{"qvnt", "x", "/collect-translations"}, false, 0, false, ""},
        {{"qvnt", "collect-translations", "/tmp/t"}, false, 0, false, ""},
        {{"qvnt", "/after-restore", "9", "/collect-translations", "f"}, true, 9, true, "f"},
    };
    for (const auto &c : cases) {
        const TStartSwitches s = ParseStartSwitches(c.Args);
        const std::string args = c.Args.join(' ').toStdString();
        EXPECT_EQ(s.AfterRestore, c.AfterRestore) << args;
        EXPECT_EQ(s.RestoredPid, c.Pid) << args;
        EXPECT_EQ(s.Collect, c.Collect) << args;
        EXPECT_EQ(s.CollectFolder, c.Folder) << args;
    }
}

TEST(StartSwitches, WaitForProcessEndWatchesAProcessThatIsNotOurChildToo) {
    // Gone already, or no such process: at once.
    EXPECT_TRUE(WaitForProcessEnd(0, 30000));
    EXPECT_TRUE(WaitForProcessEnd(999999999, 30000));
    QProcess sleeper;
    sleeper.start("sleep", {"0.3"});
    ASSERT_TRUE(sleeper.waitForStarted());
    EXPECT_FALSE(WaitForProcessEnd(sleeper.processId(), 50)) << "still running";
    EXPECT_TRUE(WaitForProcessEnd(sleeper.processId(), 5000));
    sleeper.waitForFinished();
}

TEST(StartSwitches, ClosingGivesUpTheLockFirstDropsQueuedWorkAndWaitsOnlyABoundedTime) {
    QThreadPool pool;
    pool.setMaxThreadCount(1);
    std::atomic<bool> letGo{false}, released{false}, releasedBeforeWait{false}, queuedRan{false};
    std::atomic<bool> running{false};
    pool.start([&] {
        running = true;
        while (!letGo) QThread::msleep(5);
    });
    pool.start([&] { queuedRan = true; });
    while (!running) QThread::msleep(1);
    QElapsedTimer t;
    t.start();
    // Work that ignores its cancel flag: the wait ends at its bound.
    EXPECT_FALSE(FinishBackgroundWork(pool, 300, [&] {
        released = true;
        releasedBeforeWait = running && !letGo;
    }));
    const qint64 waited = t.elapsed();
    EXPECT_GE(waited, 250);
    EXPECT_LT(waited, 5000);
    EXPECT_TRUE(released);
    EXPECT_TRUE(releasedBeforeWait) << "a new start must not wait for this one's work";
    letGo = true;
    pool.waitForDone();
    EXPECT_FALSE(queuedRan) << "work not begun is dropped";
    // Work that ends in time: no wait to the bound.
    pool.start([] { QThread::msleep(20); });
    t.restart();
    EXPECT_TRUE(FinishBackgroundWork(pool, 10000, {}));
    EXPECT_LT(t.elapsed(), 5000);
}

TEST(MainRules, CaptionsAreMeasuredAsDrawn) {
    const struct {
        const char *Caption, *Drawn;
    } cases[] = {{"&Lists", "Lists"}, {"Save && close", "Save & close"}, {"Fish &&&Chips", "Fish &Chips"},
                 {"Trailing&", "Trailing&"}, {"", ""}, {"Plain", "Plain"}};
    for (const auto &c : cases) EXPECT_EQ(CaptionWithoutAccelerator(c.Caption), c.Drawn) << c.Caption;
}

TEST(MainRules, PageButtonPictureAndCaptionAreCentredTogether) {
    const struct {
        QRect Area;
        QSize Icon;
        int Text;
        QRect IconAt, TextAt;
    } cases[] = {
        {{0, 0, 120, 38}, {32, 32}, 40, {22, 3, 32, 32}, {58, 0, 40, 38}},   // 32 + 4 + 40 = 76 in 120
        {{10, 2, 120, 34}, {24, 24}, 40, {36, 7, 24, 24}, {64, 2, 40, 34}},  // the area's own offset
        {{0, 0, 120, 38}, {}, 40, {}, {40, 0, 40, 38}},                      // no picture, no gap
        {{0, 0, 60, 38}, {32, 32}, 40, {0, 3, 32, 32}, {36, 0, 24, 38}},     // too wide: from the left
    };
    for (const auto &c : cases) {
        const TNavContent got = NavButtonContent(c.Area, c.Icon, 4, c.Text);
        EXPECT_EQ(got.Icon, c.IconAt) << c.Text << " in " << c.Area.width();
        EXPECT_EQ(got.Text, c.TextAt) << c.Text << " in " << c.Area.width();
    }
}
