// The live send monitor over a scripted progress source and a clock that
// moves only when told: tables of ticks, each with what the database holds
// at that second and the lines the user sees.
#include "campaigns/SendMonitor.h"
#include "store/Lang.h"
#include "support/TestData.h"

#include <QTimeZone>
#include <gtest/gtest.h>

using namespace qvnt;

namespace {

struct TScriptedSource final : ISendProgressSource {
    bool CampaignExists = true;
    TCampaignProgressRow Row{0, 0, 100, "Sending"};
    bool JobExists = true;
    TSendJob Job;
    QDateTime Limit;
    QString Through;
    int Estimates = 0;
    QStringList Writes;

    TScriptedSource() {
        Job.JobID = 7;
        Job.Status = "running";
    }
    bool ReadProgress(int, TCampaignProgressRow &row) override {
        row = Row;
        return CampaignExists;
    }
    bool ReadJob(int, TSendJob &job) override {
        job = Job;
        return JobExists;
    }
    QDateTime LimitFinish(int) override {
        ++Estimates;
        return Limit;
    }
    QString SentThrough(int) override { return Through; }
    void SetJobPaused(int, bool paused) override {
        Job.Paused = paused;
        Writes << (paused ? "pause" : "resume");
    }
    void RequestJobStop(int) override {
        Job.StopRequested = true;
        Job.Paused = false;
        Writes << "stop";
    }
    void SetCampaignStatus(int, const QString &status) override {
        Row.Status = status;
        Writes << "status " + status;
    }
    void FinishCampaignStatus(int) override {
        Writes << "finish";
        if (Row.Status != "Sending") return;
        Row.Status = Row.Fail == 0 ? "Completed" : Row.Sent == 0 ? "Error" : "Completed (with errors)";
    }
};

struct TTickCase {
    qint64 AdvanceMs;
    int Sent;
    int Fail;
    const char *JobStatus;
    const char *Activity;
    const char *Live;
    const char *ActivityLine;
    bool Watching;
};

} // namespace

TEST(SendMonitor, LinesFollowTheTicks) {
    test::TFakeClock clock;
    TScriptedSource src;
    src.Through = "Main 3, Backup 2";
    TSendMonitor mon(src, clock);
    src.Row = {10, 0, 100, "Sending"};
    mon.Start(1, 7);
    EXPECT_EQ(mon.View().Live, "Sending...");
    const TTickCase ticks[] = {
        // No time passed: no rate yet.
        {0, 10, 0, "running", "", "Sending: 10 of 100", "Sent through: Main 3, Backup 2.", true},
        // 20 more in 60 s: 20/min, 70 left -> 4 min (ceiling of 3.5).
        {60000, 30, 0, "running", "Sending to b@x.org", "Sending: 30 of 100  -  20/min, about 4 min left",
         "Sending to b@x.org", true},
        {1000, 31, 0, "running", "Waiting: the hourly limit", "Waiting at 31 of 100", "Waiting: the hourly limit",
         true},
        // Less than one a minute: the rate shows, the minutes do not.
        {60000 * 60, 31, 1, "running", "", "Sending: 32 of 100  -  0/min", "Sent through: Main 3, Backup 2.", true},
        {1000, 98, 2, "running", "", "Send finished: 98 sent, 2 failed.", "", false},
    };
    for (const TTickCase &t : ticks) {
        SCOPED_TRACE(t.Live);
        clock.Advance(t.AdvanceMs);
        src.Row.Sent = t.Sent;
        src.Row.Fail = t.Fail;
        src.Job.Status = t.JobStatus;
        src.Job.Activity = t.Activity;
        const TMonitorView v = mon.Tick();
        EXPECT_EQ(v.Live, t.Live);
        EXPECT_EQ(v.Activity, t.ActivityLine);
        EXPECT_EQ(v.Watching, t.Watching);
    }
    EXPECT_EQ(src.Row.Status, "Completed (with errors)");
    EXPECT_FALSE(mon.Watching());
}

TEST(SendMonitor, PauseResumeRestartsTheRateAndStopEndsWithTheSummary) {
    test::TFakeClock clock;
    TScriptedSource src;
    TSendMonitor mon(src, clock);
    src.Row = {0, 0, 100, "Sending"};
    mon.Start(1, 7);
    clock.Advance(60000);
    src.Row.Sent = 40;
    mon.Tick();
    ASSERT_TRUE(mon.TogglePause());
    EXPECT_EQ(mon.View().Live, "Paused at 40 of 100");
    EXPECT_TRUE(mon.View().PauseReadsResume);
    EXPECT_TRUE(mon.View().StopEnabled);

    clock.Advance(600000); // ten minutes paused must not drag the rate down
    ASSERT_TRUE(mon.TogglePause());
    EXPECT_FALSE(mon.View().PauseReadsResume);
    clock.Advance(30000);
    src.Row.Sent = 50;
    EXPECT_EQ(mon.Tick().Live, "Sending: 50 of 100  -  20/min, about 3 min left");

    ASSERT_TRUE(mon.Stop());
    EXPECT_EQ(mon.View().Live, "Stopping at 50 of 100...");
    EXPECT_FALSE(mon.View().PauseEnabled); // no second stop, no pause while stopping
    EXPECT_FALSE(mon.View().StopEnabled);
    // The sender records the rest as not sent and ends the job.
    src.Row.Fail = 50;
    src.Job.Status = "stopped";
    EXPECT_EQ(mon.Tick().Live, "Send stopped: 50 sent, 50 not sent.");
    EXPECT_EQ(src.Writes, QStringList({"pause", "status Paused", "resume", "status Sending", "status Stopped", "stop",
                                       "finish"}));
    EXPECT_EQ(src.Row.Status, "Stopped"); // the finish rule leaves a stop alone
}

TEST(SendMonitor, EndingsOfAWatch) {
    test::TFakeClock clock;
    {
        // A run that ends while paused takes the finish rule, not "Paused" for ever.
        TScriptedSource src;
        TSendMonitor mon(src, clock);
        src.Row = {100, 0, 100, "Paused"};
        mon.Start(1, 7);
        src.Job.Status = "done";
        EXPECT_EQ(mon.Tick().Live, "Send finished: 100 sent, 0 failed.");
        EXPECT_EQ(src.Row.Status, "Completed");
        // The line that stays after the end follows a change of language.
        SetUiLanguage(LanguageIndexOfCode("de"));
        mon.Retranslate();
        const QString german = mon.View().Live;
        SetUiLanguage(LanguageIndexOfCode("en"));
        EXPECT_EQ(german, "Versand beendet: 100 gesendet, 0 fehlgeschlagen.");
    }
    {
        TScriptedSource src;
        TSendMonitor mon(src, clock);
        mon.Start(1, 7);
        src.Job.Status = "FAILED";
        src.Job.Error = "no account";
        const TMonitorView v = mon.Tick();
        EXPECT_EQ(v.Live, "Send failed");
        EXPECT_EQ(v.Activity, "The sender could not send it: no account");
        EXPECT_FALSE(mon.Watching());
    }
    {
        TScriptedSource src;
        TSendMonitor mon(src, clock);
        mon.Start(1, 7);
        src.Row = {30, 70, 100, "Halted"};
        src.Job.Status = "halted";
        EXPECT_EQ(mon.Tick().Live, "Send halted: 30 sent, 70 not sent. The report shows why.");
    }
    {
        // The campaign was deleted: both lines empty, nothing watched.
        TScriptedSource src;
        TSendMonitor mon(src, clock);
        mon.Start(1, 7);
        src.CampaignExists = false;
        const TMonitorView v = mon.Tick();
        EXPECT_TRUE(v.Live.isEmpty());
        EXPECT_TRUE(v.Activity.isEmpty());
        EXPECT_FALSE(mon.Watching());
        EXPECT_FALSE(mon.TogglePause());
    }
    {
        // A job row that disappears leaves the watch running until done reaches the total.
        TScriptedSource src;
        TSendMonitor mon(src, clock);
        mon.Start(1, 7);
        src.JobExists = false;
        src.Row.Sent = 50;
        EXPECT_TRUE(mon.Tick().Watching);
        src.Row.Sent = 100;
        EXPECT_FALSE(mon.Tick().Watching);
    }
}

TEST(SendMonitor, TheLimitEstimateReplacesTheMinutesAndIsRenewedEvery30s) {
    test::TFakeClock clock;
    TScriptedSource src;
    src.Limit = QDateTime(QDate(2031, 5, 2), QTime(18, 0), QTimeZone::utc());
    TSendMonitor mon(src, clock);
    src.Row = {0, 0, 1000, "Sending"};
    mon.Start(1, 7);
    clock.Advance(60000);
    src.Row.Sent = 60;
    TMonitorView v = mon.Tick();
    EXPECT_EQ(v.Live, "Sending: 60 of 1000  -  60/min");
    EXPECT_TRUE(v.Activity.startsWith("At the sending accounts' limits the last message goes out about "));
    EXPECT_EQ(src.Estimates, 1);
    clock.Advance(29000);
    mon.Tick();
    EXPECT_EQ(src.Estimates, 1);
    clock.Advance(1000);
    mon.Tick();
    EXPECT_EQ(src.Estimates, 2);
}
