// The send command and the test send over a real database, a recording
// prompter and scripted hooks: the order of the checks, what each writes,
// and the one-transaction queueing.
#include "campaigns/SendCommand.h"

#include "store/SendJobs.h"
#include "store/SendLog.h"
#include "store/StoreTest.h"
#include "support/UiFakes.h"

#include <QTimeZone>
#include <gtest/gtest.h>

using namespace qvnt;

namespace {

// Runs the campaign send and the test send against a real store, with the prompter and the hooks
// standing in for the user, the recipient walk, the sender process and the monitor. SetUp stores
// one campaign and wires hooks under which a send can go through; a test then changes a hook, a
// fixture field or a row and runs the command. The hooks read Count, StartError and SenderTakesJob
// when they are called, so these may be set at any time before the run. Results are read back from
// the outcome, the recorded prompts, the job and campaign rows, and Monitored.
class SendCommand : public test::TStoreTest {
protected:
    // The base class goes first because InsertCampaign needs its database. The tests later use
    // FCampaign.CampaignID as the key of the stored row, so the insert has to come before any of
    // them runs a command.
    void SetUp() override {
        TStoreTest::SetUp();
        FCampaign.CampaignName = "Spring";
        FCampaign.HTMLEmail.EmailFileName = "/data/spring.htm";
        FCampaign.ContactListIDs = {"1"};
        InsertCampaign(FCampaign);
        Hooks.Prompter = &Prompter;
        Hooks.CountRecipients = [this](const TCampaign &) { return Count; };
        // Plays the sender process. The job is marked running before the result is returned, so a
        // test can have a start that reports an error although the job was taken. The UPDATE has
        // no WHERE and hits all job rows, so a test that relies on it must clear out old jobs
        // first.
        Hooks.StartSender = [this](QString &error) {
            error = StartError;
            if (SenderTakesJob) Exec("UPDATE qvnt_send_jobs SET status = 'running'");
            return StartError.isEmpty();
        };
        // Monitored keeps {0, 0} until the command asks for a watch, so a second value of 0 means
        // no job was watched. Nothing resets it between two sends in one test.
        Hooks.StartMonitor = [this](int c, int j) { Monitored = {c, j}; };
        // A report that holds a value lets the command go on; an empty optional counts as a
        // cancelled check.
        Hooks.DomainReport = [] { return std::optional<TDomainReport>(TDomainReport{}); };
        Hooks.EmailLogFile = "/data/email.log";
    }
    int Jobs() { return One("SELECT COUNT(*) FROM qvnt_send_jobs").toInt(); }

public:
    TCampaign FCampaign;
    test::TFakePrompter Prompter;
    TSendCommandHooks Hooks;
    // In order: addresses to send to, suppressed, repeated in the lists, invalid, and already
    // reached. For example {100, 2, 1, 3, 30} leaves 100 - 30 = 70 not reached yet.
    TRecipientCount Count{100, 0, 0, 0, 0};
    QString StartError;
    bool SenderTakesJob = false;
    std::pair<int, int> Monitored{0, 0};
};

} // namespace

TEST_F(SendCommand, EachFailedCheckEndsWithItsTextAndWritesNothing) {
    struct TCase {
        const char *Name;
        // Arrange gets a copy of the campaign, so edits to it stay within the case, but what it
        // does to the fixture or the database lasts until the loop resets it.
        std::function<void(SendCommand &, TCampaign &, int &rows)> Arrange;
        const char *Text;
    };
    // Each case breaks one thing in an otherwise sendable setup. "no lists" empties the stored
    // lists and leaves the passed campaign as it is, which shows that the command goes by what is
    // stored.
    const TCase cases[] = {
        {"no selection", [](SendCommand &, TCampaign &, int &) {}, "Select a campaign first."},
        {"no campaigns", [](SendCommand &, TCampaign &, int &rows) { rows = 0; },
         "There is no campaign to send yet. Create one with New campaign first."},
        {"no account", [](SendCommand &t, TCampaign &, int &) { t.Hooks.AccountProblem = [] { return QString("No account."); }; },
         "No account.\n\nNothing has been sent. Open Sending accounts now?"},
        {"no message", [](SendCommand &, TCampaign &c, int &) { c.HTMLEmail.EmailFileName = "  "; },
         "This campaign has no email template assigned. Edit the campaign first."},
        {"missing pictures",
         [](SendCommand &t, TCampaign &, int &) { t.Hooks.MissingPictures = [](const QString &) { return QString("2 pictures are missing."); }; },
         "2 pictures are missing."},
        {"gone", [](SendCommand &, TCampaign &c, int &) { c.CampaignID = 999; }, "Could not load campaign details."},
        {"no lists", [](SendCommand &, TCampaign &c, int &) { SaveCampaignLists(c.CampaignID, {}); },
         "No contact lists are assigned to this campaign. Edit the campaign and check at least one list."},
        {"sending already",
         [](SendCommand &, TCampaign &c, int &) { EnqueueSendJob(kJobCampaign, c.CampaignID, {}, {}, {}, false, {}); },
         "This campaign is being sent already. Its progress is in the delivery report."},
        {"nobody", [](SendCommand &t, TCampaign &, int &) { t.Count = {}; },
         "Nobody to send to: this campaign's lists have no contacts with an email address."},
        {"all suppressed", [](SendCommand &t, TCampaign &, int &) { t.Count = {0, 5, 0, 0, 0}; },
         "Nobody to send to: every contact in this campaign's lists is on the suppression list."},
    };
    for (const TCase &tc : cases) {
        SCOPED_TRACE(tc.Name);
        // Undoes what the case before may have left behind: the job of "sending already" and the
        // emptied lists of "no lists". Without this a later case could be refused for the wrong
        // reason.
        Exec("DELETE FROM qvnt_send_jobs");
        SaveCampaignLists(FCampaign.CampaignID, {"1"});
        Prompter.Calls.clear();
        Hooks.AccountProblem = nullptr;
        Hooks.MissingPictures = nullptr;
        Count = {100, 0, 0, 0, 0};
        TCampaign c = FCampaign;
        int rows = 1;
        tc.Arrange(*this, c, rows);
        // Taken after Arrange, because "sending already" adds a job of its own; the count must
        // stay level from here on, not be zero.
        const int jobsBefore = Jobs();
        // Both cases without a selection pass a null campaign; the row count alone decides between
        // "select one" (1) and "create one" (0).
        const TSendResult r = RunSendCommand(std::string(tc.Name) == "no selection" || rows == 0 ? nullptr : &c, rows, Hooks);
        EXPECT_EQ(r.Outcome, TSendOutcome::soRefused);
        // An ASSERT, since last() on an empty list is not allowed.
        ASSERT_FALSE(Prompter.Calls.isEmpty());
        EXPECT_EQ(Prompter.Calls.last().Text, tc.Text);
        EXPECT_EQ(Jobs(), jobsBefore);
        EXPECT_EQ(One("SELECT status FROM qvnt_campaign"), "Draft");
    }
}

TEST_F(SendCommand, ACancelledCountEndsTheCommandWithNothingAskedOrWritten) {
    // The count comes after the checks that need no walk, and a cancelled
    // one leaves the campaign, its counters and the job table as they were.
    Exec("UPDATE qvnt_campaign SET sent_count = 4, total_count = 9");
    int counted = 0;
    bool askedFurther = false;
    Hooks.CountRecipients = [&](const TCampaign &c) -> std::optional<TRecipientCount> {
        ++counted;
        EXPECT_EQ(c.CampaignID, FCampaign.CampaignID);
        EXPECT_EQ(c.ContactListIDs, QStringList{"1"}) << "counts the campaign as stored";
        return std::nullopt;
    };
    Hooks.SenderAddressWarning = [&] { askedFurther = true; return QString(); };
    Hooks.DomainReport = [&] { askedFurther = true; return std::optional<TDomainReport>(TDomainReport{}); };
    // The assignment is also the return value: it records the call and lets the check pass.
    Hooks.PreSendCheck = [&](const TCampaign &) { return askedFurther = true; };
    // A Yes is ready so that a question asked by mistake would be agreed to and the send would go
    // on, instead of ending as cancelled by the default answer.
    Prompter.Answers = {QMessageBox::Yes};
    const TSendResult r = RunSendCommand(&FCampaign, 1, Hooks);
    EXPECT_EQ(r.Outcome, TSendOutcome::soCancelled);
    EXPECT_EQ(counted, 1);
    EXPECT_FALSE(askedFurther);
    // The streamed text is evaluated only when the expectation fails, so first() is never called
    // on an empty list.
    EXPECT_TRUE(Prompter.Calls.isEmpty()) << Prompter.Calls.first().Text.toStdString();
    EXPECT_EQ(Jobs(), 0);
    EXPECT_EQ(One("SELECT status || ' ' || sent_count || '/' || total_count FROM qvnt_campaign"), "Draft 4/9");

    // A campaign already being sent is refused before anything is counted.
    EnqueueSendJob(kJobCampaign, FCampaign.CampaignID, {}, {}, {}, false, {});
    EXPECT_EQ(RunSendCommand(&FCampaign, 1, Hooks).Outcome, TSendOutcome::soRefused);
    EXPECT_EQ(counted, 1);
}

TEST_F(SendCommand, ASendBeforeOffersOnlyThoseNotReached) {
    // 30 of 100 reached: the first choice queues only the 70, counting from 30.
    Count = {100, 2, 1, 3, 30};
    // The 0 is the index of the first button in the task dialog, the Yes is for the confirmation
    // after it.
    Prompter.Answers = {0, QMessageBox::Yes};
    TSendResult r = RunSendCommand(&FCampaign, 1, Hooks);
    ASSERT_EQ(r.Outcome, TSendOutcome::soQueued);
    const auto task = Prompter.OfType("task").first();
    EXPECT_EQ(task.Text, "This campaign has been sent before\nIt has reached 30 of the 100 people on its lists.");
    EXPECT_EQ(task.Buttons, QStringList({"Only the 70 it has not reached yet", "Everyone on its lists again (100)",
                                         "Cancel"}));
    const QString confirm = Prompter.OfType("ask").last().Text;
    EXPECT_TRUE(confirm.startsWith("Send campaign \"Spring\" to the 70 contacts it has not reached yet?\n\n"
                                   "2 more are on the suppression list and will be skipped.\n\n"
                                   "3 more have addresses that are not valid, or at domains that take no mail, and "
                                   "will be skipped.\n\n"
                                   "1 address is in the lists more than once; it gets one message."))
        << confirm.toStdString();
    EXPECT_TRUE(confirm.endsWith("This action cannot be undone."));
    TSendJob job;
    ASSERT_TRUE(GetSendJob(r.JobID, job));
    EXPECT_TRUE(job.OnlyNew);
    EXPECT_EQ(job.Status, "queued");
    int sent, fail, total;
    QString status;
    GetCampaignProgress(FCampaign.CampaignID, sent, fail, total, status);
    // The sent counter starts at the 30 already reached and the total stays 100, so the 70 queued
    // messages bring it up to the total.
    EXPECT_EQ(std::tuple(sent, fail, total, status), std::tuple(30, 0, 100, QString("Queued")));
    EXPECT_EQ(Monitored, std::pair(FCampaign.CampaignID, r.JobID));
    EXPECT_TRUE(Prompter.Calls.last().Text.startsWith("Campaign \"Spring\" queued: 70 recipients."));

    // Reached everyone: only "everyone again" is left, and it is the default.
    Exec("UPDATE qvnt_send_jobs SET status = 'done'");
    Count = {100, 0, 0, 0, 100};
    Prompter.Calls.clear();
    Prompter.Answers = {}; // defaults: the task's default, then No at the confirmation
    // This gets as far as the dialogs only because the first job was marked done; a job still
    // queued would have the campaign refused as being sent already.
    r = RunSendCommand(&FCampaign, 1, Hooks);
    EXPECT_EQ(r.Outcome, TSendOutcome::soCancelled);
    EXPECT_EQ(Prompter.OfType("task").first().Buttons,
              QStringList({"Everyone on its lists again (100)", "Cancel"}));
    EXPECT_TRUE(Prompter.OfType("ask").last().Text.startsWith("Send campaign \"Spring\" to 100 contacts?"));
    // The one job is the finished one from the first send.
    EXPECT_EQ(Jobs(), 1);

    // Cancel in the task dialog ends with nothing written.
    Prompter.Answers = {1};
    // With only two buttons left, index 1 is Cancel; in the three-button dialog above it would
    // have been "everyone again".
    EXPECT_EQ(RunSendCommand(&FCampaign, 1, Hooks).Outcome, TSendOutcome::soCancelled);
    EXPECT_EQ(Jobs(), 1);
}

// The stops are taken in the order the command reaches them: each is replaced by a passing hook
// before the next is tried, so that the earlier one cannot hide it.
TEST_F(SendCommand, NoPostalAddressOrARejectingDomainStopsBeforeTheQuestion) {
    bool openedDetails = false;
    Hooks.SenderAddressWarning = [] { return QString("The sender details have no postal address."); };
    Hooks.OpenSenderDetails = [&] { openedDetails = true; };
    EXPECT_EQ(RunSendCommand(&FCampaign, 1, Hooks).Outcome, TSendOutcome::soRefused); // default No
    EXPECT_TRUE(openedDetails);
    EXPECT_EQ(Jobs(), 0);

    Hooks.SenderAddressWarning = nullptr;
    Hooks.DomainReport = [] { return std::optional<TDomainReport>(); };
    EXPECT_EQ(RunSendCommand(&FCampaign, 1, Hooks).Outcome, TSendOutcome::soCancelled);
    // DMARC passes when either SPF or DKIM does, so it takes both failing under a "reject" policy
    // to make the refusal certain.
    Hooks.DomainReport = [] {
        TDomainReport d;
        d.Domain = "example.org";
        d.Dmarc = TCheckState::csOk;
        d.DmarcPolicy = "reject";
        d.Spf = TCheckState::csFail;
        d.Dkim = TCheckState::csFail;
        return std::optional<TDomainReport>(d);
    };
    Prompter.Calls.clear();
    EXPECT_EQ(RunSendCommand(&FCampaign, 1, Hooks).Outcome, TSendOutcome::soRefused);
    EXPECT_TRUE(Prompter.Calls.last().Text.startsWith("Receivers will reject this campaign."));
    Hooks.DomainReport = [] { return std::optional<TDomainReport>(TDomainReport{}); };
    Hooks.PreSendCheck = [](const TCampaign &) { return false; };
    EXPECT_EQ(RunSendCommand(&FCampaign, 1, Hooks).Outcome, TSendOutcome::soCancelled);
    EXPECT_EQ(Jobs(), 0);
}

TEST_F(SendCommand, ASenderThatDoesNotStartFailsOnlyAJobStillWaiting) {
    StartError = "The sender program is missing.";
    Prompter.Answers = {QMessageBox::Yes};
    TSendResult r = RunSendCommand(&FCampaign, 1, Hooks);
    // The job is queued before the sender is started, so even a failed send has a JobID whose row
    // can be read.
    ASSERT_EQ(r.Outcome, TSendOutcome::soFailed);
    EXPECT_EQ(r.Report, "Send failed: the sender could not be started: The sender program is missing.");
    TSendJob job;
    ASSERT_TRUE(GetSendJob(r.JobID, job));
    EXPECT_EQ(job.Status, "failed");
    EXPECT_EQ(job.Error, StartError);
    EXPECT_EQ(One("SELECT status FROM qvnt_campaign"), "Error");
    EXPECT_EQ(Monitored.second, 0);

    // The start timed out, but the sender had taken the job: it runs, and is watched.
    Exec("DELETE FROM qvnt_send_jobs");
    SenderTakesJob = true;
    StartError = "no answer within 5 s";
    Prompter.Answers = {QMessageBox::Yes};
    r = RunSendCommand(&FCampaign, 1, Hooks);
    // The hook has already set the row to running when the error comes back, so the job is not
    // failed and the start error does not decide the outcome.
    EXPECT_EQ(r.Outcome, TSendOutcome::soQueued);
    ASSERT_TRUE(GetSendJob(r.JobID, job));
    EXPECT_EQ(job.Status, "running");
    EXPECT_EQ(Monitored.second, r.JobID);
}

TEST_F(SendCommand, TheQueueingRefusesASecondRunInTheSameTransaction) {
    // The last two arguments are the starting sent count and the total; the result is the new
    // job's id, or 0 when nothing was queued.
    const int first = EnqueueCampaignSend(FCampaign.CampaignID, false, 0, 10);
    ASSERT_GT(first, 0);
    Exec("UPDATE qvnt_campaign SET sent_count = 4");
    // The different total of 99 would show up in the row if a refused call still wrote its
    // counters; 4/10 proves that it does not.
    EXPECT_EQ(EnqueueCampaignSend(FCampaign.CampaignID, false, 0, 99), 0);
    EXPECT_EQ(One("SELECT sent_count || '/' || total_count FROM qvnt_campaign"), "4/10");
    EXPECT_EQ(Jobs(), 1);
    EXPECT_EQ(EnqueueCampaignSend(12345, false, 0, 1), 0); // no such campaign
    // A test job of the campaign does not count as a run.
    Exec("UPDATE qvnt_send_jobs SET status = 'done'");
    EnqueueSendJob(kJobTest, FCampaign.CampaignID, "a@example.org", {}, {}, false, {});
    EXPECT_GT(EnqueueCampaignSend(FCampaign.CampaignID, true, 4, 10), 0);
    EXPECT_FALSE(FailSendJobIfQueued(first, "late")); // done jobs stay done
}

TEST(SendCommandTexts, QueuedReportNamesTheRotationAndALateFinish) {
    // The current time is passed in, so the texts do not depend on the clock of the machine.
    const QDateTime now(QDate(2031, 5, 2), QTime(8, 0), QTimeZone::utc());
    EXPECT_EQ(SendQueuedText("N", 1, {"A"}, now.addSecs(7200), "\"A\" (100 a day)", now).count("\n\n"), 1);
    // 3000 seconds is 50 minutes, under the hour from which the finish time is worth a line; the
    // 7200 above is two hours.
    const QString three = SendQueuedText("N", 5, {"A", "B", "C"}, now.addSecs(3000), "x", now);
    EXPECT_TRUE(three.contains("It goes out through \"A\" first, then \"B\" and \"C\" as each reaches its limits."));
    EXPECT_FALSE(three.contains("At the limits")); // within the hour
    EXPECT_TRUE(SendQueuedText("N", 5, {"A", "B", "C", "D"}, {}, {}, now).contains("then \"B\", \"C\" and \"D\" as"));
}

TEST_F(SendCommand, TestSendQueuesOneTestJobAndTouchesNothingElse) {
    struct {
        const char *Typed;
        const char *Queued;
    } const addresses[] = {
        {"Ann Lee <Ann.Lee@EXAMPLE.ORG>", "Ann.Lee@example.org"},
        {"mailto:bob@Example.org", "bob@example.org"},
        {"bob@", ""},
        {"no address", ""},
    };
    for (const auto &a : addresses) EXPECT_EQ(TestAddressFromInput(a.Typed), a.Queued) << a.Typed;

    EnqueueCampaignSend(FCampaign.CampaignID, false, 0, 100); // a run in progress does not stop a test
    TSendResult r = RunTestSend(&FCampaign, 1, "ann@example.org", Hooks);
    ASSERT_EQ(r.Outcome, TSendOutcome::soQueued);
    EXPECT_EQ(r.Report, "Test queued for ann@example.org.\nSee /data/email.log for the SMTP log.");
    TSendJob job;
    ASSERT_TRUE(GetSendJob(r.JobID, job));
    EXPECT_EQ(std::tuple(job.Kind, job.Recipient, job.OnlyNew), std::tuple(QString("test"), QString("ann@example.org"), false));
    // A test send is not handed to the monitor, unlike a campaign send.
    EXPECT_EQ(Monitored.second, 0);
    // Status and total are those of the run queued above; the test job has not overwritten them.
    EXPECT_EQ(One("SELECT status || ' ' || total_count FROM qvnt_campaign"), "Queued 100");

    EXPECT_EQ(RunTestSend(&FCampaign, 1, QString(), Hooks).Outcome, TSendOutcome::soCancelled);
    TCampaign noFile = FCampaign;
    noFile.HTMLEmail.EmailFileName.clear();
    RunTestSend(&noFile, 1, "ann@example.org", Hooks);
    EXPECT_EQ(Prompter.Calls.last().Text, "This campaign has no HTML template set. Edit the campaign first.");

    StartError = "The sender program is missing.";
    r = RunTestSend(&FCampaign, 1, "ann@example.org", Hooks);
    // The same start error sets the campaign to "Error" in a campaign send; here only the test
    // job's own row is failed.
    EXPECT_EQ(r.Outcome, TSendOutcome::soFailed);
    ASSERT_TRUE(GetSendJob(r.JobID, job));
    EXPECT_EQ(job.Status, "failed");
    EXPECT_EQ(One("SELECT status FROM qvnt_campaign"), "Queued"); // the test left the campaign alone
}
