/*
 * Follows jobs in the send queue from being queued through their status changes to the end, using
 * the real tables and a fake clock. A job is written, changed by id and then read back in full,
 * since the setters report nothing that is checked here. The later tests cover the search for
 * active jobs, values in unexpected form, and scheduled runs, where the campaign's due mark and
 * the new job must be stored together or not at all.
 */
#include "store/SendJobs.h"

#include "StoreTest.h"
#include "store/Campaigns.h"
#include "store/DbTurn.h"
#include "store/SendLog.h"

#include <gtest/gtest.h>

using namespace qvnt;

namespace {

class SendJobs : public test::TStoreTest {
protected:
    // Local 09:30:15 on 1 May 2024 in whatever zone the test runs.
    test::TFakeClock FClock{QDateTime(QDate(2024, 5, 1), QTime(9, 30, 15), Qt::LocalTime).toUTC()};
    // Must come after the clock it points the code to, so that the override ends before the clock
    // is destroyed.
    test::TClockOverride FUseClock{FClock};
};

} // namespace

TEST_F(SendJobs, QueueAndRead) {
    const int id = EnqueueSendJob(kJobMessage, 0, "me@x.com", "Hello", "<p>Hi</p>", true, "");
    TSendJob job;
    ASSERT_TRUE(GetSendJob(id, job));
    EXPECT_EQ(job.JobID, id);
    EXPECT_EQ(job.Kind, "message");
    EXPECT_EQ(job.Recipient, "me@x.com");
    EXPECT_EQ(job.Subject, "Hello");
    EXPECT_EQ(job.Body, "<p>Hi</p>");
    EXPECT_EQ(job.Status, "queued");
    EXPECT_FALSE(job.Paused);
    EXPECT_FALSE(job.StopRequested);
    EXPECT_TRUE(job.OnlyNew);
    EXPECT_EQ(job.CreatedAt, "2024-05-01 09:30:15");
    EXPECT_TRUE(job.StartedAt.isEmpty());
    EXPECT_TRUE(job.IsActive());
    EXPECT_FALSE(GetSendJob(id + 1, job));
    // A failed read also resets the job, which still held the values of the earlier read.
    EXPECT_EQ(job.JobID, 0);
}

TEST_F(SendJobs, StatusStampsAndFlags) {
    const int id = EnqueueSendJob(kJobCampaign, 4, "", "", "", false, "");
    SetSendJobPaused(id, true);
    SetSendJobActivity(id, "Waiting: 3 s");
    FClock.Advance(60000);
    SetSendJobStatus(id, "Running");
    TSendJob job;
    GetSendJob(id, job);
    EXPECT_EQ(job.Status, "Running"); // stored as passed
    // The start stamp is set although the status was passed as "Running", so the word is compared
    // without regard to letter case.
    EXPECT_EQ(job.StartedAt, "2024-05-01 09:31:15");
    EXPECT_TRUE(job.IsActive());
    EXPECT_TRUE(job.Paused);

    RequestSendJobStop(id); // a stop lifts the pause
    GetSendJob(id, job);
    EXPECT_TRUE(job.StopRequested);
    EXPECT_FALSE(job.Paused);

    SetSendJobStatus(id, "queued"); // put back: only the status changes
    GetSendJob(id, job);
    // Going back to the queue keeps the first start time and the activity text.
    EXPECT_EQ(job.StartedAt, "2024-05-01 09:31:15");
    EXPECT_EQ(job.Activity, "Waiting: 3 s");

    FClock.Advance(60000);
    SetSendJobStatus(id, "done");
    GetSendJob(id, job);
    EXPECT_EQ(job.FinishedAt, "2024-05-01 09:32:15");
    // Finishing clears the activity, so no "Waiting" text is left on a job that has ended.
    EXPECT_TRUE(job.Activity.isEmpty());
    EXPECT_TRUE(job.Error.isEmpty());
    EXPECT_FALSE(job.IsActive());
    SetSendJobStatus(id, "failed", "Account broken");
    GetSendJob(id, job);
    EXPECT_EQ(job.Error, "Account broken");
}

TEST_F(SendJobs, ActiveCampaignJobAndStatusLists) {
    const int done = EnqueueSendJob(kJobCampaign, 4, "", "", "", false, "");
    SetSendJobStatus(done, "done");
    TSendJob job;
    EXPECT_FALSE(GetActiveCampaignJob(4, job));
    const int queued = EnqueueSendJob(kJobCampaign, 4, "", "", "", false, "");
    // Has the same campaign number but another kind, and must not be found as the active job of
    // campaign 4.
    EnqueueSendJob(kJobTest, 4, "me@x.com", "", "", false, ""); // not a campaign job
    const int other = EnqueueSendJob(kJobCampaign, 5, "", "", "", false, "");
    ASSERT_TRUE(GetActiveCampaignJob(4, job));
    EXPECT_EQ(job.JobID, queued);
    const int newer = EnqueueSendJob(kJobCampaign, 4, "", "", "", false, "");
    SetSendJobStatus(newer, "running");
    ASSERT_TRUE(GetActiveCampaignJob(4, job));
    EXPECT_EQ(job.JobID, newer); // the newest active one

    const auto list = GetSendJobsByStatus("queued");
    // These are the first queued job, the test job and the one for campaign 5. The finished and
    // the running job are not counted.
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[0].JobID, queued); // oldest first
    EXPECT_EQ(list[2].JobID, other);
    EXPECT_EQ(GetSendJobsByStatus("QUEUED").size(), 3);
}

TEST_F(SendJobs, WordsStoredAsPassedAreFoundInAnyLetterCase) {
    // The status and kind are stored as the caller wrote them; a job that
    // reads as active must also be found as active everywhere.
    const int job = EnqueueSendJob("Campaign", 6, "", "", "", false, "");
    SetSendJobStatus(job, "Running");
    TSendJob found;
    ASSERT_TRUE(GetActiveCampaignJob(6, found));
    EXPECT_EQ(found.JobID, job);
    EXPECT_TRUE(found.IsActive());
    ASSERT_EQ(GetSendJobsByStatus("running").size(), 1);
    // Filled in by the call through a reference; the progress list it returns is not needed here.
    bool anyCampaignJob = false;
    GetAllCampaignProgress(anyCampaignJob);
    EXPECT_TRUE(anyCampaignJob);
    // The status was stored as "Running", so this check must ignore letter case as well.
    EXPECT_FALSE(DBCompact()) << "a running send in any case keeps the file as it is";
    SetSendJobStatus(job, "Done");
    EXPECT_FALSE(GetActiveCampaignJob(6, found));
    GetAllCampaignProgress(anyCampaignJob);
    EXPECT_FALSE(anyCampaignJob);
}

TEST_F(SendJobs, DamagedRowsStillRead) {
    // SQLite keeps text that is not a number even in an INTEGER column, so 'x' really reaches the
    // reader. It reads as false, nulls as 0 or false, and the padded 1 as true.
    Exec("INSERT INTO qvnt_send_jobs (kind, campaign_id, status, paused, stop_requested, created_at, only_new) "
         "VALUES ('campaign', NULL, 'queued', 'x', NULL, '', ' 1 ')");
    const auto jobs = GetSendJobsByStatus("queued");
    ASSERT_EQ(jobs.size(), 1);
    EXPECT_EQ(jobs[0].CampaignID, 0);
    EXPECT_FALSE(jobs[0].Paused);
    EXPECT_FALSE(jobs[0].StopRequested);
    EXPECT_TRUE(jobs[0].OnlyNew);
}

TEST_F(SendJobs, AScheduledRunMarksItsDueTimeAndQueuesTogether) {
    TCampaign c;
    c.CampaignName = "Weekly";
    const int campaign = InsertCampaign(c);
    // Half an hour before the fake clock, so the checks can tell the due time from the time of
    // queueing.
    const QDateTime due(QDate(2024, 5, 1), QTime(9, 0), Qt::LocalTime);
    const int id = EnqueueScheduledRun(campaign, due, true);
    TSendJob job;
    ASSERT_TRUE(GetSendJob(id, job));
    EXPECT_EQ(job.Kind, "campaign");
    EXPECT_EQ(job.ScheduledFor, "2024-05-01 09:00:00");
    EXPECT_TRUE(job.OnlyNew);
    GetCampaign(campaign, c);
    EXPECT_EQ(c.ScheduleLastDue, due);
    // The same due time, or an older one, is not queued a second time.
    EXPECT_EQ(EnqueueScheduledRun(campaign, due, true), 0);
    // A run is accepted only when it is due later than the stored mark, so a week earlier gives 0,
    // as does the same time.
    EXPECT_EQ(EnqueueScheduledRun(campaign, due.addDays(-7), true), 0);
    EXPECT_EQ(GetSendJobsByStatus("queued").size(), 1);

    // When the job cannot be written, the due time is not marked either, so
    // the run is not lost: the next schedule check finds it again.
    Exec("CREATE TRIGGER no_jobs BEFORE INSERT ON qvnt_send_jobs BEGIN SELECT RAISE(ABORT, 'busy'); END");
    // The due time is a week later and would be accepted; only the trigger stops the insert.
    EXPECT_THROW(EnqueueScheduledRun(campaign, due.addDays(7), true), EQvntError);
    GetCampaign(campaign, c);
    // The mark still has its old value, so writing it was undone together with the failed job.
    EXPECT_EQ(c.ScheduleLastDue, due);
}
