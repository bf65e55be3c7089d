// Scheduled and missed runs over a real database with a moved clock, a
// recording scheduled-send entry, and answers given by the test; the systemd
// timer's files checked by systemd-analyze.
#include "sender/ScheduleTask.h"
#include "sender/Schedules.h"
#include "SenderFixture.h"
#include "store/Settings.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

using namespace qvnt;
using namespace qvnt::test;

namespace {

// Records each due time it is given, also when it is told to fail. A non-empty FailWith makes Set
// return false with that text, and an empty one clears the caller's error.
struct TFakeTask final : IScheduleTask {
    QList<QDateTime> Calls;
    QString FailWith;
    QString Name() const override { return "Quorvant scheduled send"; }
    bool Set(const QDateTime &due, QString &error) override {
        Calls << due;
        error = FailWith;
        return FailWith.isEmpty();
    }
};

const QDateTime kNow(QDate(2025, 3, 12), QTime(9, 0)); // a Wednesday, local time

struct ScheduleCheck : ::testing::Test {
    TTestData data;
    TFakeTask task;
    QDateTime now = kNow;
    QStringList asked, balloons;
    // The hooks read this and `reject` when they are called, so a test can change them after the
    // checker is built.
    TAnswer answer = TAnswer::aNo;
    bool reject = false;
    std::unique_ptr<TScheduleChecker> checker;
    int campaign = 0;
    void SetUp() override {
        // The campaign is made of database rows, so the database has to be open first.
        data.OpenDatabase();
        campaign = MakeSenderCampaign(data, 1).CampaignID;
        TScheduleHooks h;
        h.Now = [this] { return now; };
        // The checker gets a plain pointer. Members are destroyed in reverse order, so `checker`
        // goes before `task` and the lists its hooks write to.
        h.Task = &task;
        h.Balloon = [this](const QString &t) { balloons << t; };
        h.Ask = [this](const QString &, const QString &t) {
            asked << t;
            return answer;
        };
        // The texts are filled in whatever the result; `reject` alone decides whether the send is
        // refused.
        h.WouldBeRejected = [this](QString &line, QString &domain) {
            line = "DMARC p=reject, SPF and DKIM fail.";
            domain = "sender.test";
            return reject;
        };
        checker = std::make_unique<TScheduleChecker>(h);
    }
    // Schedules the campaign; `lastDue` null: never seen by a check.
    void Schedule(TScheduleKind kind, const QDateTime &first, const QDateTime &lastDue,
                  TScheduleAudience audience = TScheduleAudience::saAll, int id = 0) {
        const int target = id > 0 ? id : campaign;
        TCampaign c;
        // ASSERT returns from this helper only; the calling test goes on after it.
        ASSERT_TRUE(GetCampaign(target, c));
        c.CampaignActive = true;
        c.CampaignSchedule = true;
        c.ScheduleKind = kind;
        c.CampaignSchedule_DOW = kEveryDayMask;
        c.ScheduleTime = first.time();
        c.CampaignStartDate = first.date();
        c.ScheduleAudience = audience;
        UpdateCampaign(c);
        TDbTurn turn;
        // Plain SQL writes whatever stamp the test wants, also one earlier than the stamp already
        // there, which lets a test make the same run due a second time.
        auto q = turn.Query("UPDATE qvnt_campaign SET schedule_last_due = :d WHERE id = :id");
        q.Bind("d", ScheduleStampText(lastDue)).Bind("id", target);
        q.Exec();
    }
    // Running and done jobs are left out, so a test can take a job out of the count by changing
    // its status.
    TSendJobList Jobs() {
        TSendJobList all = GetSendJobsByStatus(kJobQueued);
        all += GetSendJobsByStatus(kJobFailed);
        return all;
    }
    // Looks at the fixture's own campaign, not at a second one that a test adds.
    QDateTime LastDue() {
        TCampaign c;
        GetCampaign(campaign, c);
        return c.ScheduleLastDue;
    }
};

TEST_F(ScheduleCheck, DueWithinFifteenMinutesIsQueuedOlderIsAskedAbout) {
    struct TCase {
        int minutesAgo;
        bool queued;
    } cases[] = {{10, true}, {15, true}, {16, false}, {20, false}};
    // With the clock at 09:00, a run due at 08:45 is still queued, and one due at 08:44 counts as
    // missed.
    for (const TCase &k : cases) {
        // Retires the job of the round before. Left queued, it would be counted again and could
        // stand in the way of this round's run.
        for (const TSendJob &j : Jobs()) SetSendJobStatus(j.JobID, kJobDone);
        const QDateTime due = kNow.addSecs(-60 * k.minutesAgo);
        Schedule(TScheduleKind::skOnce, due, due.addDays(-1));
        // A new checker for each round, so missed runs found earlier are not in its list.
        TScheduleChecker fresh({[this] { return now; }, {}, {}, [](const QString &, const QString &) { return TAnswer::aNo; }, nullptr, {}});
        fresh.CheckSchedules();
        EXPECT_EQ(GetSendJobsByStatus(kJobQueued).size(), k.queued ? 1 : 0) << k.minutesAgo;
        EXPECT_EQ(fresh.Missed().size(), k.queued ? 0 : 1) << k.minutesAgo;
        if (k.queued) {
            // The mark takes the due time, 08:50 for ten minutes ago, and not the time of the
            // check.
            EXPECT_EQ(LastDue(), due) << k.minutesAgo;
        }
    }
}

TEST_F(ScheduleCheck, ThreeMissedDailyRunsGiveOneQuestionAndOneJobOnYes) {
    // The last run handled was on 9 March at 08:00, so those of 10, 11 and 12 March are open. Even
    // the latest is an hour old, past the fifteen minutes, so none is queued without asking.
    Schedule(TScheduleKind::skRepeat, QDateTime(kNow.date().addDays(-10), QTime(8, 0)),
             QDateTime(kNow.date().addDays(-3), QTime(8, 0)), TScheduleAudience::saNew);
    checker->CheckSchedules();
    // A second check finds the same runs again and must neither list the campaign twice nor raise
    // the count.
    checker->CheckSchedules();
    ASSERT_EQ(checker->Missed().size(), 1);
    EXPECT_EQ(checker->Missed().first().Count, 3);
    answer = TAnswer::aYes;
    EXPECT_TRUE(checker->AskMissedRun());
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked[0].contains("3 runs were missed; it is sent once.")) << asked[0].toStdString();
    EXPECT_TRUE(asked[0].contains("If not, this run is skipped and the schedule carries on."));
    const TSendJobList jobs = GetSendJobsByStatus(kJobQueued);
    ASSERT_EQ(jobs.size(), 1);
    EXPECT_TRUE(jobs[0].OnlyNew);
    // The single job stands for the latest of the three runs. OnlyNew comes from the audience
    // saNew.
    EXPECT_EQ(jobs[0].ScheduledFor, "2025-03-12 08:00:00");
    EXPECT_FALSE(checker->MissedWaiting());
    // The answer has settled all three runs, so this check finds nothing and AskMissedRun returns
    // false.
    checker->CheckSchedules();
    EXPECT_FALSE(checker->AskMissedRun());
    EXPECT_EQ(GetSendJobsByStatus(kJobQueued).size(), 1);
    // The entry follows the next due time.
    ASSERT_FALSE(task.Calls.isEmpty());
    EXPECT_EQ(task.Calls.last(), QDateTime(kNow.date().addDays(1), QTime(8, 0)));
}

TEST_F(ScheduleCheck, NoToAOneTimeRunNeverSendsItAndAnAnswerNeverMovesTheMarkBack) {
    const QDateTime due = kNow.addSecs(-3600);
    Schedule(TScheduleKind::skOnce, due, due.addDays(-1));
    checker->CheckSchedules();
    ASSERT_EQ(checker->Missed().size(), 1);
    // Meanwhile a later due time was handled (qvnt, or another check).
    SetScheduleLastDue(campaign, kNow);
    // Yes is set so that a stale run, if it were asked about after all, would also leave a job
    // behind.
    answer = TAnswer::aYes;
    checker->AskMissedRun();
    EXPECT_TRUE(asked.isEmpty()); // stale: not asked, not sent
    EXPECT_EQ(LastDue(), kNow);

    // Puts the mark back from 09:00 to the day before the due time, so the same run is missed
    // again.
    Schedule(TScheduleKind::skOnce, due, due.addDays(-1));
    checker->CheckSchedules();
    answer = TAnswer::aNo;
    checker->AskMissedRun();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked[0].contains("If not, it is not sent."));
    // A day later the refused run must not come back, neither as a job nor as a question.
    now = kNow.addDays(1);
    checker->CheckSchedules();
    EXPECT_TRUE(Jobs().isEmpty());
    EXPECT_TRUE(checker->Missed().isEmpty());
}

TEST_F(ScheduleCheck, AnUnansweredQuestionLeavesTheRunForTheNextStart) {
    const QDateTime due = kNow.addSecs(-3600);
    Schedule(TScheduleKind::skOnce, due, due.addDays(-1));
    checker->CheckSchedules();
    answer = TAnswer::aNotShown; // the sender was closed while it was on screen
    EXPECT_TRUE(checker->AskMissedRun());
    EXPECT_EQ(asked.size(), 1);
    // The mark is still a day before the due time, and that is what lets a later start find the
    // run again.
    EXPECT_EQ(LastDue(), due.addDays(-1)) << "not answered is not No";
    EXPECT_TRUE(Jobs().isEmpty());
    checker->CheckSchedules();
    EXPECT_FALSE(checker->MissedWaiting()) << "not asked again by this sender, which may close";

    // The next start asks, and Yes sends it.
    answer = TAnswer::aYes;
    // Stands for the sender started again: it has no memory of the question, just what the
    // database holds.
    TScheduleChecker next({[this] { return now; }, {}, {}, [this](const QString &, const QString &t) {
                               asked << t;
                               return answer;
                           }, nullptr, {}});
    next.CheckSchedules();
    EXPECT_TRUE(next.AskMissedRun());
    EXPECT_EQ(asked.size(), 2);
    EXPECT_EQ(GetSendJobsByStatus(kJobQueued).size(), 1);
}

TEST_F(ScheduleCheck, AfterAnAnswerTheNextMissedRunIsAskedAtOnce) {
    TCampaign other;
    other.CampaignName = "Second";
    const int second = InsertCampaign(other);
    const QDateTime due = kNow.addSecs(-3600);
    Schedule(TScheduleKind::skOnce, due, due.addDays(-1));
    Schedule(TScheduleKind::skOnce, due, due.addDays(-1), TScheduleAudience::saAll, second);
    // Counts the requests for a question in place of an event loop, and the test calls
    // AskMissedRun itself. The two checks bring it to 2 and the first answer to 3; the second
    // answer adds none, as the list is then empty.
    int posts = 0;
    TScheduleChecker withLoop({[this] { return now; }, {}, {}, [this](const QString &, const QString &t) {
                                   asked << t;
                                   return TAnswer::aNo;
                               }, nullptr, [&] { ++posts; }});
    withLoop.CheckSchedules();
    ASSERT_EQ(withLoop.Missed().size(), 2);
    EXPECT_EQ(posts, 1);
    withLoop.CheckSchedules(); // still waiting: asked for again, the guard keeps it to one question
    EXPECT_EQ(posts, 2);
    EXPECT_TRUE(withLoop.AskMissedRun());
    EXPECT_EQ(withLoop.Missed().size(), 1);
    EXPECT_EQ(posts, 3) << "the next question is posted right after the answer";
    EXPECT_TRUE(withLoop.AskMissedRun());
    EXPECT_EQ(posts, 3) << "nothing left to ask";
    EXPECT_EQ(asked.size(), 2);
}

TEST_F(ScheduleCheck, FirstSeenCampaignDoesNotCatchUp) {
    // The run at 08:55 is five minutes old and would be queued for a campaign seen before. With no
    // stamp, the check just starts the mark at the present time.
    Schedule(TScheduleKind::skRepeat, QDateTime(kNow.date().addDays(-5), QTime(8, 55)), QDateTime());
    checker->CheckSchedules();
    EXPECT_TRUE(Jobs().isEmpty());
    EXPECT_TRUE(checker->Missed().isEmpty());
    EXPECT_EQ(LastDue(), kNow);
}

TEST_F(ScheduleCheck, RunsRefusedForAnActiveJobOrTheDomainVerdictAreRecorded) {
    // Five minutes ago, so the run is in time and what stops it is the refusal alone.
    const QDateTime due = kNow.addSecs(-300);
    Schedule(TScheduleKind::skOnce, due, due.addDays(-1));
    const int earlier = EnqueueSendJob(kJobCampaign, campaign, {}, {}, {}, false, {});
    SetSendJobStatus(earlier, kJobRunning);
    checker->CheckSchedules();
    EXPECT_TRUE(GetSendJobsByStatus(kJobQueued).isEmpty());
    ASSERT_EQ(balloons.size(), 1);
    EXPECT_TRUE(balloons[0].contains("still sending its last run"));
    // A refused run counts as handled. Without this, the next check would find it still due and
    // try it again.
    EXPECT_EQ(LastDue(), due);
    checker->CheckSchedules();
    EXPECT_EQ(balloons.size(), 1); // never sent later

    SetSendJobStatus(earlier, kJobDone);
    // Makes the same run due once more, this time with no active job in the way, so the domain
    // verdict is what refuses it.
    Schedule(TScheduleKind::skOnce, due, due.addDays(-1));
    reject = true;
    checker->CheckSchedules();
    const TSendJobList failed = GetSendJobsByStatus(kJobFailed);
    ASSERT_EQ(failed.size(), 1);
    // The hook's line goes into the job's error, while the domain is named in the balloon.
    EXPECT_EQ(failed[0].Error, "Not sent: receivers would reject it. DMARC p=reject, SPF and DKIM fail.");
    EXPECT_TRUE(balloons.last().contains("receivers would reject mail from sender.test"));
}

TEST_F(ScheduleCheck, TaskIsSetOnChangeAndAFailureIsLoggedOnce) {
    // Due at 18:00 and last seen at 08:59, so nothing is sent at 09:00 and just the timer is at
    // work.
    Schedule(TScheduleKind::skRepeat, QDateTime(kNow.date(), QTime(18, 0)), kNow.addSecs(-60));
    task.FailWith = "no user manager";
    checker->CheckSchedules();
    checker->CheckSchedules();
    EXPECT_EQ(task.Calls.size(), 2); // retried at each check
    EXPECT_EQ(data.LogText().count("could not set the scheduled-send timer: no user manager"), 1);
    task.FailWith.clear();
    checker->CheckSchedules();
    checker->CheckSchedules();
    // Two failed calls and one that succeeded. The fourth check finds the same due time already
    // set and leaves the timer alone.
    EXPECT_EQ(task.Calls.size(), 3); // unchanged key: no call
    EXPECT_TRUE(data.LogText().contains("Sender: next scheduled send 2025-03-12 18:00:00."));
}

TEST(ScheduleFilter, OnlyListedWholeNumbersRunOnSchedule) {
    // A blank filter lets every campaign through, but "1x, ," is not blank and holds no whole
    // number, so it lets none through. Empty parts, as in ",7,", are skipped.
    struct {
        int id;
        const char *filter;
        bool allowed;
    } cases[] = {{12, "", true}, {12, "  ", true}, {12, "12, 15", true}, {15, "12, 15", true},
                 {13, "12, 15", false}, {1, "1x, ,", false}, {7, ",7,", true}};
    for (const auto &k : cases) EXPECT_EQ(ScheduleCampaignAllowed(k.id, k.filter), k.allowed) << k.filter;
}

TEST(SystemdTask, WritesUnitsThatSystemdAcceptsAndRemovesThem) {
    TTestData data;
    const QString folder = data.Path("units");
    QStringList commands;
    // Commands are recorded and not run, so the test leaves the user's own systemd units alone.
    TSystemdScheduleTask task(folder, [&](const QStringList &args, QString &) {
        commands << args.join(' ');
        return true;
    }, BinDir() + "/qvnt_sender");
    QString error;
    ASSERT_TRUE(task.Set(QDateTime(QDate(2031, 10, 26), QTime(2, 30)), error)) << error.toStdString();
    // The order matters: systemd has to read the new files before the timer is enabled, and the
    // restart makes a timer that is already running take the new time.
    EXPECT_EQ(commands, QStringList({"daemon-reload", "enable quorvant-scheduled-send.timer",
                                     "restart quorvant-scheduled-send.timer"}));
    const QString timer = folder + "/quorvant-scheduled-send.timer";
    const QString service = folder + "/quorvant-scheduled-send.service";
    QFile t(timer);
    ASSERT_TRUE(t.open(QIODevice::ReadOnly));
    const QString timerText = QString::fromUtf8(t.readAll());
    EXPECT_TRUE(timerText.contains("OnCalendar=2031-10-26 02:30:00\n"));
    // With Persistent, systemd starts a run that fell due while the timer was inactive as soon as
    // the timer is active again.
    EXPECT_TRUE(timerText.contains("Persistent=true\n"));

    // Without systemd-analyze on the machine, the text checks above have to do.
    if (!QStandardPaths::findExecutable("systemd-analyze").isEmpty()) {
        QProcess p;
        p.start("systemd-analyze", {"calendar", "2031-10-26 02:30:00"});
        ASSERT_TRUE(p.waitForFinished(20000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
        // Verify also looks for the program named in ExecStart, so the task was given the path of
        // the built sender.
        p.start("systemd-analyze", {"verify", service, timer});
        ASSERT_TRUE(p.waitForFinished(30000));
        const QByteArray out = p.readAllStandardError() + p.readAllStandardOutput();
        EXPECT_EQ(p.exitCode(), 0) << out.constData();
    }

    commands.clear();
    // A null due time means that nothing is scheduled, and both units are removed.
    ASSERT_TRUE(task.Set(QDateTime(), error));
    EXPECT_FALSE(QFile::exists(timer));
    EXPECT_FALSE(QFile::exists(service));
    // The timer is stopped and disabled first; the reload at the end makes systemd forget the
    // removed files.
    EXPECT_EQ(commands, QStringList({"disable --now quorvant-scheduled-send.timer", "daemon-reload"}));
    commands.clear();
    EXPECT_TRUE(task.Set(QDateTime(), error)); // none there: nothing to do
    EXPECT_TRUE(commands.isEmpty());

    // A task name from the settings never reaches outside the folder.
    EXPECT_EQ(ScheduleUnitName("Quorvant scheduled send"), "quorvant-scheduled-send");
    EXPECT_EQ(ScheduleUnitName("\\Test Task 2"), "test-task-2");
    // A name with a slash is turned down with an empty result, not cleaned up into something
    // usable.
    EXPECT_TRUE(ScheduleUnitName("../../evil").isEmpty());
    EXPECT_TRUE(ScheduleUnitName("a/b").isEmpty());
    // In a unit file % starts a specifier and $ a variable, so each is doubled to stand for
    // itself.
    EXPECT_TRUE(ScheduleServiceText("x", "/opt/100%/$HOME/qvnt_sender").contains("ExecStart=\"/opt/100%%/$$HOME/qvnt_sender\""));
}

} // namespace
