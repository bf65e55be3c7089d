// The job loop and the campaign run over a real database, with a recording
// send worker: which messages are handed over, what is logged, how jobs and
// campaigns end, and how pause, stop, restarts and deletions are honoured.
#include "sender/SenderController.h"
#include "SenderFixture.h"
#include "store/Settings.h"

#include <QRegularExpression>

#include "platform/SettingsStore.h"

#include <QFileInfo>
#include <atomic>
#include <chrono>
#include <thread>
#include <gtest/gtest.h>

using namespace qvnt;
using namespace qvnt::test;

namespace {

// Drives a sender controller by hand: a test changes job rows through the store routines, calls a
// tick, then compares the rows, the log and the calls the worker received. The worker here only
// records what it is given and writes no results, so a campaign run stays open until the test logs
// an outcome for its recipients. Its public fields are the worker's answers to the controller, and
// a change to them shows at a following tick. Restarts are played by a second controller with its
// own queue over the same database. Picture inlining and the tracking secret are tested without a
// controller.
struct TFakeQueue final : ISenderQueue {
    QList<TEmailMessage> Sent;
    QStringList Calls; // "pause 3", "resume 3", "stop 3", "reset 3", "send 3"
    int Urgent = 0;
    int ThrowFrom = -1; // the message (counted from 0) from which SendEmail throws
    void SendEmail(TEmailMessage m) override {
        // The count is taken from Sent, so clearing Sent starts it again. With ThrowFrom at 1 the
        // first message finds size 0 and is kept, the second finds size 1 and throws. The throw
        // comes before both lists are touched, so a refused message leaves no trace in Calls or
        // Sent.
        if (ThrowFrom >= 0 && Sent.size() >= ThrowFrom) throw std::runtime_error("worker gone");
        Calls << QStringLiteral("send %1").arg(m.CampaignID);
        Sent << std::move(m);
    }
    void PauseCampaign(int id) override { Calls << QStringLiteral("pause %1").arg(id); }
    void ResumeCampaign(int id) override { Calls << QStringLiteral("resume %1").arg(id); }
    void StopCampaign(int id) override { Calls << QStringLiteral("stop %1").arg(id); }
    void ResetCampaign(int id) override { Calls << QStringLiteral("reset %1").arg(id); }
    QString CampaignActivity(int) const override { return Activity; }
    int UrgentPending() const override { return Urgent; }
    QString StoreHalt(int) const override { return Halt; }
    int Unwritten() const override { return UnwrittenSends; }
    QString Activity;
    QString Halt;          // the worker's store halt for every campaign
    int UnwrittenSends = 0;
    // The prefix is a regular expression, and the group makes the anchor hold for each
    // alternative: "pause|resume|stop" picks those three kinds and leaves out "send 3" and "reset
    // 3". The order of the calls is kept.
    QStringList Flow(const QString &prefix) const { return Calls.filter(QRegularExpression("^(" + prefix + ")")); }
};

// The controller keeps a pointer to the queue, and its hooks refer to the fixture's fields. It is
// therefore declared after them and destroyed before them; moving it above queue or data would
// leave it with dangling references while it shuts down.
struct SenderLoop : ::testing::Test {
    TTestData data;
    TFakeQueue queue;
    bool mainRunning = false;
    bool missed = false;
    int reloads = 0;
    std::unique_ptr<TSenderController> loop;
    TSenderCampaign c;
    void SetUp() override {
        data.OpenDatabase();
        c = MakeSenderCampaign(data, 5);
        TSenderHooks hooks;
        hooks.MainProgramRunning = [this] { return mainRunning; };
        hooks.Reload = [this] { ++reloads; };
        hooks.InboundCheck = [] {};
        hooks.MissedRunsWaiting = [this] { return missed; };
        loop = std::make_unique<TSenderController>(&queue, hooks);
    }
    // Reads the row afresh at each call, so an expectation sees what the last tick wrote. The
    // result of the lookup is not checked: an id without a row shows up as a failed comparison,
    // not as an error here.
    TSendJob Job(int id) {
        TSendJob j;
        GetSendJob(id, j);
        return j;
    }
    TCampaignProgress Progress() {
        TCampaignProgress p;
        GetCampaignProgress(c.CampaignID, p.Sent, p.Fail, p.Total, p.Status);
        return p;
    }
    // The worker's side: every message handed over is recorded as sent.
    void WorkerSendsAll() {
        // Test sends and single messages carry campaign 0 and are skipped, as they have no
        // campaign log to write to. Sent is not emptied, so a second call would log the same
        // recipients again.
        for (const TEmailMessage &m : queue.Sent)
            if (m.CampaignID > 0) LogCampaignSend(m.CampaignID, m.RecipientEmailAddr, true, QString(), c.AccountID);
    }
};

TEST_F(SenderLoop, CampaignGoesOutOnceToEverySendableRecipientAndEndsDone) {
    // Queuing only writes the row. Nothing reaches the worker before the next tick, which is why
    // tests can still pause, stop or alter things in between.
    const int job = EnqueueSendJob(kJobCampaign, c.CampaignID, {}, {}, {}, false, {});
    loop->TickJobs();
    EXPECT_EQ(Job(job).Status.toStdString(), kJobRunning) << Job(job).Error.toStdString();
    ASSERT_EQ(loop->Running().size(), 1);

    QStringList to;
    for (const TEmailMessage &m : queue.Sent) to << m.RecipientEmailAddr.toLower();
    QStringList expected = c.Sendable;
    to.sort();
    expected.sort();
    // Sorting takes the sending order out of the comparison but keeps repeats: an address handed
    // over twice would make the list longer than the expected one and fail here.
    EXPECT_EQ(to, expected);
    const TEmailMessage &m = queue.Sent.first();
    EXPECT_EQ(m.CampaignID, c.CampaignID);
    EXPECT_EQ(m.AccountIDs, QList<qint32>{c.AccountID});
    EXPECT_EQ(m.MergeNames, QStringList({"Email", "FirstName"}));
    EXPECT_TRUE(m.HtmlTemplate.contains("data-qvr-preheader"));
    EXPECT_TRUE(m.HtmlTemplate.contains("src=\"cid:IMAGE1\""));
    EXPECT_EQ(m.InlineImages, QFileInfo(data.Path("data/Templates/news_files/pic.png")).canonicalFilePath());
    EXPECT_TRUE(m.TrackInstall.isEmpty());

    EXPECT_EQ(LogRecipients(c.CampaignID, kLogSuppressed), QStringList{c.Suppressed});
    EXPECT_EQ(LogRecipients(c.CampaignID, kLogInvalid), QStringList{c.Invalid});
    // Suppressed and invalid recipients get their log rows when the run starts but are not part of
    // the total. Were they counted, sent plus failed could never reach the total and the run would
    // not finish.
    EXPECT_EQ(Progress().Total, c.Sendable.size());
    EXPECT_EQ(Progress().Status, kStatusSending);

    WorkerSendsAll();
    // The run ends by what the log says, not by what was handed over: this tick finds an outcome
    // for every queued recipient and closes both the job and the campaign.
    loop->TickJobs();
    EXPECT_EQ(Job(job).Status, kJobDone);
    EXPECT_EQ(Progress().Status, kStatusCompleted);
    EXPECT_TRUE(loop->Running().isEmpty());
    EXPECT_TRUE(data.LogText().contains(QStringLiteral("Sender: campaign %1 done, %2 sent, 0 not (job %3).")
                                            .arg(c.CampaignID)
                                            .arg(c.Sendable.size())
                                            .arg(job)));
}

TEST_F(SenderLoop, ATrackedRunWithoutTheServiceSaysSoInItsActivity) {
    TCampaign camp;
    ASSERT_TRUE(GetCampaign(c.CampaignID, camp));
    // The flag is stored before the job is queued, so the run reads a campaign that wants tracking
    // while no service is set up. It must still start, with an empty TrackInstall, and not fail.
    camp.Track = true;
    UpdateCampaign(camp);
    const int job = EnqueueSendJob(kJobCampaign, c.CampaignID, {}, {}, {}, false, {});
    loop->TickJobs();
    ASSERT_EQ(Job(job).Status.toStdString(), kJobRunning) << Job(job).Error.toStdString();
    EXPECT_TRUE(queue.Sent.first().TrackInstall.isEmpty());
    const QString note = QStringLiteral("This run goes out untracked: no unsubscribe and tracking service is set "
                                        "(Settings, Sender details).");
    EXPECT_EQ(Job(job).Activity, note);
    // The worker's own activity comes first, the note stays with it.
    queue.Activity = QStringLiteral("Sending to p0.1@example.test");
    loop->TickJobs();
    EXPECT_EQ(Job(job).Activity, queue.Activity + u' ' + note);
}

TEST_F(SenderLoop, JobsThatCannotRunEndAtOnceWithoutStoppingTheOthers) {
    const int stopped = EnqueueSendJob(kJobCampaign, c.CampaignID, {}, {}, {}, false, {});
    // Stopped before any tick has seen it, so the job has to end as stopped without a message
    // being queued. The three jobs that cannot run are queued ahead of the two that can, which
    // shows that one tick gets past them.
    RequestSendJobStop(stopped);
    const int unknown = EnqueueSendJob("Weird", c.CampaignID, {}, {}, {}, false, {});
    const int vanished = EnqueueSendJob(kJobCampaign, 999, {}, {}, {}, false, {});
    const int test = EnqueueSendJob("Test", c.CampaignID, "me@example.test", {}, {}, false, {});
    const int message = EnqueueSendJob(kJobMessage, 0, "you@example.test", "Hi", "Body", false, {});
    loop->TickJobs();

    EXPECT_EQ(Job(stopped).Status, kJobStopped);
    EXPECT_EQ(Job(unknown).Status, kJobFailed);
    EXPECT_EQ(Job(unknown).Error, "Unknown kind of job: Weird");
    EXPECT_EQ(Job(vanished).Status, kJobFailed);
    EXPECT_EQ(Job(vanished).Error, "Campaign 999 no longer exists.");
    // Handed to the worker is not sent: both wait for the server's answer.
    EXPECT_EQ(Job(test).Status, kJobRunning);
    EXPECT_EQ(Job(message).Status, kJobRunning);
    ASSERT_EQ(queue.Sent.size(), 2);
    EXPECT_EQ(queue.Sent[0].RecipientEmailAddr, "me@example.test");
    EXPECT_EQ(queue.Sent[0].CampaignID, 0); // urgent, no counters
    // MergeValues runs parallel to MergeNames, so index 1 is FirstName. The test address is not
    // the source of the value: the message is filled with the data of a person on the campaign's
    // list.
    EXPECT_EQ(queue.Sent[0].MergeValues.value(1), "Person 0");
    EXPECT_EQ(queue.Sent[1].EmailSubject, "Hi");
    EXPECT_EQ(queue.Sent[1].AccountIDs, QList<qint32>{c.AccountID});
    EXPECT_TRUE(LogRecipients(c.CampaignID, kLogSuppressed).isEmpty()); // the test run writes no rows
    EXPECT_NE(Progress().Status, kStatusSending);
}

TEST_F(SenderLoop, TestAndSingleMessagesEndWithTheServersAnswer) {
    const int test = EnqueueSendJob(kJobTest, c.CampaignID, "me@example.test", {}, {}, false, {});
    const int message = EnqueueSendJob(kJobMessage, 0, "you@example.test", "Hi", "Body", false, {});
    loop->TickJobs();
    ASSERT_EQ(queue.Sent.size(), 2);
    // An assertion and not an expectation, because the lines below dereference both results. The
    // worker and the controller share this object: the one sets the server's answer, the other
    // picks it up at its next tick.
    ASSERT_TRUE(queue.Sent[0].Result && queue.Sent[1].Result);
    loop->TickIdle();
    EXPECT_FALSE(loop->Closing()) << "an answer still to be written keeps the sender";

    queue.Sent[0].Result->Set(false, "550 5.1.1 <me@example.test>: no such user");
    queue.Sent[0].Result->Set(true, {}); // a later answer does not overwrite the first
    loop->TickJobs();
    EXPECT_EQ(Job(test).Status, kJobFailed);
    EXPECT_EQ(Job(test).Error, "550 5.1.1 <me@example.test>: no such user");
    EXPECT_EQ(Job(message).Status, kJobRunning);

    queue.Sent[1].Result->Set(true, {});
    loop->TickJobs();
    EXPECT_EQ(Job(message).Status, kJobDone);
    EXPECT_TRUE(loop->Waiting().isEmpty());

    // A sender that ended between handing a test over and its answer: the
    // next start cannot know, and says so instead of "done".
    const int orphan = EnqueueSendJob(kJobTest, c.CampaignID, "me@example.test", {}, {}, false, {});
    // Puts the row by hand into the state a sender leaves behind when it ends before the answer.
    // The fixture's own controller is not ticked after this, so only the new one deals with the
    // row.
    SetSendJobStatus(orphan, kJobRunning);
    TFakeQueue second;
    TSenderController again(&second, {[] { return false; }, [] {}, [] {}, {}, {}});
    again.Start();
    EXPECT_EQ(Job(orphan).Status, kJobFailed);
    EXPECT_TRUE(Job(orphan).Error.startsWith("Result unknown")) << Job(orphan).Error.toStdString();
    again.RequestClose();
}

TEST_F(SenderLoop, PauseAndStopFromTheJobRowReachTheWorkerOnce) {
    const int job = EnqueueSendJob(kJobCampaign, c.CampaignID, {}, {}, {}, false, {});
    loop->TickJobs();
    // Drops the reset and the sends of the start, so that what follows is compared with the later
    // calls alone.
    queue.Calls.clear();
    const QString id = QString::number(c.CampaignID);

    SetSendJobPaused(job, true);
    SetSendJobPaused(job, false); // both between two ticks: nothing to pass on
    loop->TickJobs();
    SetSendJobPaused(job, true);
    loop->TickJobs();
    loop->TickJobs();
    queue.Activity = "Waiting: hourly limit";
    RequestSendJobStop(job);
    loop->TickJobs();
    loop->TickJobs();
    SetSendJobPaused(job, true); // after a stop nothing more goes to the worker
    loop->TickJobs();
    // Seven changes and ticks later just two calls remain, because a call is made when the row
    // differs from what the worker was last told, not at each tick. The pause undone between
    // ticks, the repeated ticks and the pause after the stop add nothing.
    EXPECT_EQ(queue.Flow("pause|resume|stop"), QStringList({"pause " + id, "stop " + id}));
    EXPECT_EQ(Job(job).Activity, "Waiting: hourly limit");
}

TEST_F(SenderLoop, RestartResumesTheRunAndHonoursWhatWasSetMeanwhile) {
    // A run that had sent to some people when the sender went down.
    const int job = EnqueueSendJob(kJobCampaign, c.CampaignID, {}, {}, {}, false, {});
    loop->TickJobs();
    const QList<TEmailMessage> first = queue.Sent;
    // Recipients 0 to 2 are logged as sent and recipient 3 as failed with "550". A failure counts
    // as dealt with too, so the restarted run must leave out all four, not just the three that
    // were sent.
    for (int i = 0; i < 4; ++i)
        LogCampaignSend(c.CampaignID, first[i].RecipientEmailAddr, i != 3, i == 3 ? "550" : QString(), c.AccountID);
    // Written after the first controller's last tick, so the pause exists in the row alone and
    // only the restarted sender can pass it on.
    SetSendJobPaused(job, true);

    TFakeQueue second;
    TSenderHooks hooks;
    hooks.MainProgramRunning = [] { return true; };
    TSenderController again(&second, hooks);
    // Start takes up the jobs left running by itself: the remaining messages are in the queue as
    // soon as it returns, without a tick.
    again.Start();
    QStringList resent;
    for (const TEmailMessage &m : second.Sent) resent << m.RecipientEmailAddr.toLower();
    EXPECT_EQ(resent.size(), c.Sendable.size() - 4);
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(resent.contains(first[i].RecipientEmailAddr.toLower()));
    // Paused before the first message reaches the worker.
    ASSERT_FALSE(second.Calls.isEmpty());
    EXPECT_EQ(second.Calls.indexOf("pause " + QString::number(c.CampaignID)), 1); // right after the reset
    // The total stays that of the whole list and does not shrink to the remainder, so the four
    // outcomes already logged plus the rest still add up to it.
    EXPECT_EQ(Progress().Total, c.Sendable.size());
    EXPECT_EQ(Progress().Sent + Progress().Fail, 4);
    again.RequestClose();

    // Stopped while the sender was down: nothing is sent at the next start.
    RequestSendJobStop(job);
    TFakeQueue third;
    TSenderController once_more(&third, hooks);
    once_more.Start();
    EXPECT_TRUE(third.Sent.isEmpty());
    EXPECT_EQ(Job(job).Status, kJobStopped);
    EXPECT_EQ(Progress().Status, kStatusStopped);
    once_more.RequestClose();
}

TEST_F(SenderLoop, DeletedCampaignStopsItsJob) {
    const int job = EnqueueSendJob(kJobCampaign, c.CampaignID, {}, {}, {}, false, {});
    loop->TickJobs();
    DeleteCampaign(c.CampaignID);
    loop->TickJobs();
    EXPECT_EQ(Job(job).Status, kJobFailed);
    EXPECT_TRUE(loop->Running().isEmpty());
    // The worker may still hold messages of the deleted campaign, so it has to be told to stop as
    // well; ending the job row alone would let them go out.
    EXPECT_TRUE(queue.Calls.contains("stop " + QString::number(c.CampaignID)));
}

TEST_F(SenderLoop, AFailedWalkEndsTheSameWayWhateverTheWorkerDidMeanwhile) {
    // Nothing queued: the job and the campaign fail at once. Some queued:
    // those go out, the job is watched to their end, the finish rule gives
    // the campaign's status and the job fails with the walk's error.
    struct TCase {
        const char *name;
        int throwFrom;
        bool firstSent;           // what the worker made of the one message queued
        const char *campaignEnd;
    };
    const TCase cases[] = {
        {"nothing queued", 0, false, kStatusError},
        {"one queued and sent", 1, true, kStatusCompleted},
        {"one queued and not sent", 1, false, kStatusError},
    };
    for (const TCase &k : cases) {
        SCOPED_TRACE(k.name);
        // Each case gets a campaign of its own, since counters and log rows of an earlier case
        // would otherwise decide how this one ends.
        TSenderCampaign other = MakeSenderCampaign(data, 2);
        queue.Calls.clear();
        queue.Sent.clear();
        queue.ThrowFrom = k.throwFrom;
        const int job = EnqueueSendJob(kJobCampaign, other.CampaignID, {}, {}, {}, false, {});
        loop->TickJobs();
        EXPECT_FALSE(queue.Calls.contains("stop " + QString::number(other.CampaignID)));
        TCampaignProgress p;
        GetCampaignProgress(other.CampaignID, p.Sent, p.Fail, p.Total, p.Status);
        if (k.throwFrom == 0) {
            EXPECT_EQ(Job(job).Status, kJobFailed);
            EXPECT_EQ(Job(job).Error, "[queue.Add] worker gone");
            EXPECT_EQ(p.Status, k.campaignEnd);
            continue;
        }
        EXPECT_EQ(Job(job).Status, kJobRunning) << "still watched while the worker holds its message";
        // The total is cut to what was really queued. With one message accepted before the throw
        // it becomes 1, so a single logged outcome is enough to finish the run; with the full list
        // as total it would wait for people who were never handed over.
        EXPECT_EQ(p.Total, 1);
        EXPECT_EQ(p.Status, kStatusSending);
        ASSERT_EQ(queue.Sent.size(), 1);
        LogCampaignSend(other.CampaignID, queue.Sent[0].RecipientEmailAddr, k.firstSent, k.firstSent ? "" : "550",
                        other.AccountID);
        loop->TickJobs();
        EXPECT_EQ(Job(job).Status, kJobFailed);
        EXPECT_EQ(Job(job).Error, "[queue.Add] worker gone");
        GetCampaignProgress(other.CampaignID, p.Sent, p.Fail, p.Total, p.Status);
        EXPECT_EQ(p.Status, k.campaignEnd);
        EXPECT_TRUE(loop->Running().isEmpty());
    }
}

TEST_F(SenderLoop, ARunRotatesOnlyOverAccountsThatReallySendOfOneKind) {
    const auto account = [](const char *name, const char *provider, bool enabled) {
        TSendingAccount a;
        a.AccountName = name;
        a.Provider = provider;
        a.Enabled = enabled;
        a.ServerHost = "127.0.0.1";
        const int id = SaveSendingAccount(a);
        // All three accounts are put in rotation, so whichever is missing from AccountIDs was left
        // out for being disabled or for its provider, not for lacking the rotation mark.
        SetAccountInRotation(id, true);
        return id;
    };
    const int backup = account("Backup", "smtp", true);
    account("Switched off", "smtp", false);
    account("Internal test", "test", true);
    EnqueueSendJob(kJobCampaign, c.CampaignID, {}, {}, {}, false, {});
    loop->TickJobs();
    ASSERT_FALSE(queue.Sent.isEmpty());
    for (const TEmailMessage &m : queue.Sent) EXPECT_EQ(m.AccountIDs, QList<qint32>({c.AccountID, backup}));
}

TEST_F(SenderLoop, IdleRuleWaitsForEveryReasonToStay) {
    struct TCase {
        const char *name;
        std::function<void()> set, clear;
    };
    // Declared before the cases because their lambdas hold it by reference: set stores the id of
    // the new job, and clear later ends that same job.
    int job = 0;
    const TCase cases[] = {
        {"main program", [&] { mainRunning = true; }, [&] { mainRunning = false; }},
        {"urgent message", [&] { queue.Urgent = 1; }, [&] { queue.Urgent = 0; }},
        {"missed run", [&] { missed = true; }, [&] { missed = false; }},
        {"queued job", [&] { job = EnqueueSendJob(kJobCampaign, c.CampaignID, {}, {}, {}, false, {}); },
         [&] { SetSendJobStatus(job, kJobDone); }},
    };
    for (const TCase &k : cases) {
        k.set();
        loop->TickIdle();
        EXPECT_FALSE(loop->Closing()) << k.name;
        // Undone before the next case, so that each reason is shown to hold the sender by itself
        // and not with the help of an earlier one.
        k.clear();
    }
    // A campaign being sent keeps it too.
    const int running = EnqueueSendJob(kJobCampaign, c.CampaignID, {}, {}, {}, false, {});
    loop->TickJobs();
    loop->TickIdle();
    EXPECT_FALSE(loop->Closing());
    SetSendJobStatus(running, kJobDone);
    WorkerSendsAll();
    loop->TickJobs();

    bool closed = false;
    // Connected before the deciding tick. The signal has no receiver object, so the lambda runs
    // directly within TickIdle and the flag can be read on the next line.
    QObject::connect(loop.get(), &TSenderController::Closed, [&] { closed = true; });
    loop->TickIdle();
    EXPECT_TRUE(closed);
    EXPECT_TRUE(data.LogText().contains("Sender stopped."));
}

TEST(SenderCollection, NeverOverlapsKeepsTheSenderAndIsWaitedForOnClose) {
    TTestData data;
    data.OpenDatabase();
    TFakeQueue queue;
    std::atomic<int> runs{0};
    std::atomic<bool> release{false};
    TSenderHooks hooks;
    hooks.MainProgramRunning = [] { return false; };
    hooks.Reload = [] {};
    hooks.InboundCheck = [&] {
        ++runs;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        throw std::runtime_error("mailbox unreachable");
    };
    TSenderController loop(&queue, hooks);
    // The check blocks until release is set, so this call can return only because the check runs
    // on another thread. That is also why the counter and the flag are atomic.
    loop.TickInbound();
    loop.TickInbound(); // the first still runs: no second one
    loop.TickIdle();
    EXPECT_FALSE(loop.Closing());
    // Has to come before RequestClose, which waits for the check: the other way round, both would
    // wait for each other for ever. The check then ends by throwing, which must arrive in the log
    // and not end the program.
    release = true;
    loop.RequestClose(); // waits for the collection
    EXPECT_EQ(runs.load(), 1);
    EXPECT_FALSE(loop.CollectionRunning());
    EXPECT_TRUE(data.LogText().contains("Sender: background check failed: mailbox unreachable"));
}

TEST_F(SenderLoop, ChangedSettingsCounterReloadsOnce) {
    loop->TickJobs();
    // The first tick takes the counter as it stands for its starting point. Only a later change of
    // it causes a reload, and the second tick after the change finds nothing new.
    EXPECT_EQ(reloads, 0);
    BumpConfigGeneration();
    loop->TickJobs();
    loop->TickJobs();
    EXPECT_EQ(reloads, 1);
}

TEST(InlinePictures, OnlyPicturesInsideTheMessageFolderGoInlineEachOnce) {
    TTestData data;
    data.WriteFile("msg/m_files/a.png", "png");
    data.WriteFile("msg/b.gif", "gif");
    data.WriteFile("secret.png", "not yours");
    data.WriteFile("msg/notes.txt", "text");
    const QString file = data.WriteFile("msg/m.htm", "");
    QString html = "<img src=\"m_files/a.png\"><IMG alt=x SRC='b.gif'><img src=\"m_files/a.png\">"
                   "<img src=\"../secret.png\"><img src=\"notes.txt\"><img src=\"https://x.test/a.png\">"
                   "<img src=\"cid:IMAGE9\"><img src=\"data:image/png;base64,AA\"><img src=\"\"><img src=\"gone.png\">";
    // Rewrites html in place and returns the files in the order of their numbers. A file keeps its
    // number when it is used again: a.png is IMAGE1 both times and b.gif becomes IMAGE2.
    // References that stay as written are a file outside the message's folder, a file that is no
    // picture, a missing one, an empty one, and web, cid and data addresses.
    const QString list = InlineLocalImages(html, file);
    EXPECT_EQ(html, "<img src=\"cid:IMAGE1\"><IMG alt=x SRC='cid:IMAGE2'><img src=\"cid:IMAGE1\">"
                    "<img src=\"../secret.png\"><img src=\"notes.txt\"><img src=\"https://x.test/a.png\">"
                    "<img src=\"cid:IMAGE9\"><img src=\"data:image/png;base64,AA\"><img src=\"\"><img src=\"gone.png\">");
    EXPECT_EQ(SplitInlineImages(list), QStringList({QFileInfo(data.Path("msg/m_files/a.png")).canonicalFilePath(),
                                                    QFileInfo(data.Path("msg/b.gif")).canonicalFilePath()}));
    QString none = "<p>no pictures</p>";
    EXPECT_TRUE(InlineLocalImages(none, file).isEmpty());
    EXPECT_EQ(none, "<p>no pictures</p>");
}

TEST(TrackSetup, UnreadableSecretIsNeverReplacedAndTheRunGoesUntracked) {
    TTestData data;
    TSettingsStore().PutString("UnsubSecret", "dpapi1:AAAAnot-a-wrapped-value");
    TTrackSetup setup;
    QString error;
    EXPECT_FALSE(EnsureTrackSetup(setup, error));
    EXPECT_TRUE(setup.Install.isEmpty());
    // The stored value must survive the failed attempt unchanged. Link keys follow from the
    // secret, so putting a new one in its place would change the key of every link made from then
    // on.
    EXPECT_EQ(TSettingsStore().GetString("UnsubSecret"), "dpapi1:AAAAnot-a-wrapped-value");
    // The link key depends on the secret alone.
    EXPECT_EQ(TrackLinkKey("s").size(), 64);
    EXPECT_EQ(TrackLinkKey("s"), TrackLinkKey("s"));
    EXPECT_NE(TrackLinkKey("s"), TrackLinkKey("t"));
}

} // namespace

// The worker stopped the run because the database took no more writes: the
// job waits paused with the reason, the sender may end, and a resume starts
// the run again once every send the server took is on record.
TEST_F(SenderLoop, ARunTheDatabaseStoppedWaitsPausedAndResumesOnceAllIsOnRecord) {
    const int job = EnqueueSendJob(kJobCampaign, c.CampaignID, {}, {}, {}, false, {});
    loop->TickJobs();
    ASSERT_EQ(loop->Running().size(), 1);
    const QString reason = "The disk that holds the database is full: sending stopped after 3 messages. Free some space, "
                           "then resume.";
    queue.Halt = reason;
    queue.UnwrittenSends = 1;
    loop->TickJobs();
    // The second tick meets the same halt again and must neither pause the run anew nor repeat the
    // log line, which is counted below.
    loop->TickJobs();
    EXPECT_EQ(Job(job).Status, kJobRunning);
    // A halted run has no status of its own: the job stays running with Paused set, and that is
    // what lets the user resume it like any other paused job.
    EXPECT_TRUE(Job(job).Paused);
    EXPECT_EQ(Job(job).Activity, reason);
    EXPECT_EQ(Progress().Status, kStatusPaused);
    EXPECT_EQ(data.LogText().count(QStringLiteral("Sender: campaign %1 paused: %2 (job %3).").arg(c.CampaignID).arg(reason).arg(job)), 1);

    // The user resumes; the worker still holds a send that is not on record.
    SetSendJobPaused(job, false);
    queue.Calls.clear();
    // A resume picks its recipients by the log. While one accepted send is not yet recorded, that
    // person would look unsent and be mailed twice, so the request is held back and not dropped:
    // the later tick carries it out.
    loop->TickJobs();
    EXPECT_TRUE(queue.Flow("reset").isEmpty()) << "no resume before every accepted send is recorded";
    queue.UnwrittenSends = 0;
    // The worker here does not clear its halt on a reset, so the test does; left in place, it
    // would pause the run again.
    queue.Halt.clear();
    queue.Sent.clear();
    loop->TickJobs();
    EXPECT_EQ(queue.Flow("reset").size(), 1);
    EXPECT_FALSE(queue.Sent.isEmpty());
    EXPECT_EQ(Progress().Status, kStatusSending);
    EXPECT_TRUE(data.LogText().contains(QStringLiteral("Sender: resumed campaign %1 (job %2).").arg(c.CampaignID).arg(job)));

    // Stopped again: a run waiting for the user keeps no sender open.
    queue.Halt = reason;
    loop->TickJobs();
    loop->TickIdle();
    EXPECT_TRUE(loop->Closing());
}

// A job row that cannot be written fails every tick alike: one log line,
// not one every 300 ms; a later, different failure is logged again.
TEST_F(SenderLoop, ATickThatKeepsFailingAlikeIsLoggedOnce) {
    const int job = EnqueueSendJob(kJobCampaign, c.CampaignID, {}, {}, {}, false, {});
    loop->TickJobs();
    ASSERT_EQ(loop->Running().size(), 1);
    {
        TDbTurn turn;
        // The trigger aborts only updates that name the activity column, so the job row can still
        // be read and the rest of the tick has a working database. The braces end the turn before
        // the controller ticks.
        turn.Connection().ExecScript(QStringLiteral(
            "CREATE TRIGGER full BEFORE UPDATE OF activity ON qvnt_send_jobs BEGIN SELECT RAISE(ABORT, 'disk is full'); END"));
    }
    for (int i = 0; i < 3; ++i) {
        // The text differs in each round while the error stays the same, so the single log line
        // shows that it is the error that is compared, not the value that could not be written.
        queue.Activity = QStringLiteral("Pacing %1").arg(i);
        loop->TickJobs();
    }
    EXPECT_EQ(data.LogText().count("disk is full"), 1);
    {
        TDbTurn turn;
        turn.Connection().ExecScript(QStringLiteral("DROP TRIGGER full"));
    }
    loop->TickJobs();
    // The worker's text has not changed since the failed ticks, yet it is stored now: a value
    // whose write failed must not be remembered as written, or the row would keep the old text.
    EXPECT_EQ(Job(job).Activity, "Pacing 2");
    {
        TDbTurn turn;
        turn.Connection().ExecScript(QStringLiteral(
            "CREATE TRIGGER full BEFORE UPDATE OF activity ON qvnt_send_jobs BEGIN SELECT RAISE(ABORT, 'disk is full'); END"));
    }
    queue.Activity = QStringLiteral("Pacing 3");
    loop->TickJobs();
    // One line from the first three failures and one from this tick. The successful tick in
    // between makes the controller forget the last error, so the same message is logged once more.
    EXPECT_EQ(data.LogText().count("disk is full"), 2) << "a failure after a good tick is news again";
}
