// The Campaigns page's cell texts, and schedule texts by tables;
// the delete rule and the limit estimate over a real database.
#include "campaigns/CampaignRules.h"

#include "store/Lang.h"
#include "store/SendJobs.h"
#include "store/SendingAccounts.h"
#include "store/StoreTest.h"

#include <QTimeZone>
#include <gtest/gtest.h>

using namespace qvnt;

// Pins the texts of the Campaigns page by feeding plain campaign and statistics values to
// functions that return a cell's text, with the current time passed in where it matters. The
// database tests then check when a campaign may be deleted and when sending limits are worth an
// estimate. The interface language is shared by the whole process, so a test that switches it to 2
// must set it back to 1 for those that follow.
TEST(CampaignRules, PercentRoundsHalvesToEvenAndSkipsAnEmptyBase) {
    const struct {
        int Part, Whole;
        const char *Text;
    } cases[] = {{3, 8, "38%"}, {1, 8, "12%"}, {2, 10, "20%"}, {1, 0, ""}, {0, 5, "0%"}, {5, 2, "250%"}, {1, 3, "33%"}};
    // 3/8 is 37.5 and goes up to 38, while 1/8 is 12.5 and goes down to 12: both halves end on the
    // even number. A base of 0 gives no text, but a part of 0 gives "0%", and shares above 100 are
    // not capped.
    for (const auto &c : cases) EXPECT_EQ(PercentText(c.Part, c.Whole), c.Text) << c.Part << "/" << c.Whole;
}

TEST(CampaignRules, GridCells) {
    const QDateTime now(QDate(2031, 6, 1), QTime(12, 0));
    TCampaign c;
    c.CampaignName = "Spring";
    c.Track = true;
    TCampaignListStats s;
    s.Reached = 10;
    // Bounces are a share of the 10 reached: 20%. Opens, clicks and unsubscribes are a share of
    // the 8 that did not bounce, so 3 opens give 38% and 1 click 12%.
    s.Bounced = 2;
    s.Opened = 3;
    s.Clicked = 1;
    s.Unsubscribed = 1;
    // Built in local time and handed over as UTC, so the cell reads 23:05 in any time zone. It
    // falls in the year before now, so its text carries the year; LastSent, in the same year, does
    // not.
    s.FirstSent = QDateTime(QDate(2030, 12, 31), QTime(23, 5)).toUTC();
    s.LastSent = QDateTime(QDate(2031, 1, 2), QTime(7, 9)).toUTC();
    EXPECT_EQ(CampaignCellText(c, nullptr, ccProgress, now), "Draft");
    EXPECT_EQ(CampaignCellText(c, nullptr, ccOpened, now), ""); // never sent
    c.CampaignStatus = "Queued";
    EXPECT_EQ(CampaignCellText(c, nullptr, ccProgress, now), "Queued");
    c.CampaignStatus = "Sending";
    c.SentCount = 25;
    c.TotalCount = 100;
    // The progress figures come from the campaign's own counts, not from the statistics.
    EXPECT_EQ(CampaignCellText(c, &s, ccProgress, now), "Sending  25/100");
    const struct {
        int Column;
        const char *Text;
    } cells[] = {{ccOpened, "38%"},   {ccClicked, "12%"},     {ccBounced, "20%"},
                 {ccUnsubscribed, "12%"}, {ccFirstSent, "31 Dec 2030, 23:05"}, {ccLastSent, "2 Jan, 07:09"}};
    for (const auto &cell : cells) EXPECT_EQ(CampaignCellText(c, &s, cell.Column, now), cell.Text) << cell.Column;
    // The window in German on a computer set to English formats: the dates
    // stay as the regional settings write them, as on the other pages.
    ActivateUiLanguage(2);
    EXPECT_EQ(CampaignCellText(c, &s, ccFirstSent, now), "31 Dec 2030, 23:05");
    EXPECT_EQ(CampaignCellText(c, &s, ccLastSent, now), "2 Jan, 07:09");
    ActivateUiLanguage(1);
    c.Track = false;
    s.Opened = 0;
    s.Clicked = 0;
    EXPECT_EQ(CampaignCellText(c, &s, ccOpened, now), "not tracked");
    // Only the opens cell says that tracking is off; the clicks cell stays blank.
    EXPECT_EQ(CampaignCellText(c, &s, ccClicked, now), "");
    s.Opened = 1; // an open recorded shows although tracking is off
    EXPECT_EQ(CampaignCellText(c, &s, ccOpened, now), "12%");
}

TEST(CampaignRules, ScheduleTexts) {
    TCampaign c;
    c.CampaignName = "Weekly";
    EXPECT_EQ(ScheduleCellText(c), "Off");
    c.ScheduleKind = TScheduleKind::skRepeat;
    c.CampaignSchedule_DOW = "0111110";
    c.ScheduleTime = QTime(9, 0);
    c.ScheduleAudience = TScheduleAudience::saNew;
    c.CampaignStartDate = QDate(2031, 1, 1);
    EXPECT_EQ(ScheduleCellText(c), "Weekdays at 09:00");
    c.CampaignActive = true;
    // At 10:00 the Friday run at 09:00 is past and the mask leaves out the weekend, so Monday the
    // 5th is next.
    const QString explained = ScheduleExplanation(c, QDateTime(QDate(2031, 5, 2), QTime(10, 0))); // a Friday
    EXPECT_TRUE(explained.contains("Next send: Mon 5 May 2031 at 09:00.")) << explained.toStdString();
    c.CampaignActive = false;
    // The real clock does no harm here, as only the closing sentence is checked.
    EXPECT_TRUE(ScheduleExplanation(c, QDateTime::currentDateTime()).endsWith("Not running: the campaign is not active."));
    // A repeat with no day ticked can never run, so the cell asks for a choice although time and
    // audience are set.
    c.CampaignSchedule_DOW = "0000000";
    EXPECT_EQ(ScheduleCellText(c), "Needs a choice");
    c.ScheduleKind = TScheduleKind::skOnce;
    c.CampaignSchedule_DOW.clear();
    // A single send takes its day from the start date and needs no day mask.
    c.CampaignStartDate = QDate(2031, 1, 3);
    EXPECT_EQ(ScheduleCellText(c), "Once, 3 Jan 09:00");
}

class CampaignRulesDb : public test::TStoreTest {};

TEST_F(CampaignRulesDb, ACampaignBeingSentCannotBeDeleted) {
    TCampaign c;
    c.CampaignName = "A";
    const int id = InsertCampaign(c);
    EXPECT_TRUE(CampaignDeleteBlock(id).isEmpty());
    // The returned text is the reason for refusing, and empty means the delete may go ahead. A
    // queued job blocks just like a running one; a stopped job no longer does.
    const int job = EnqueueSendJob(kJobCampaign, id, {}, {}, {}, false, {});
    EXPECT_FALSE(CampaignDeleteBlock(id).isEmpty());
    SetSendJobStatus(job, kJobRunning);
    EXPECT_FALSE(CampaignDeleteBlock(id).isEmpty());
    SetSendJobStatus(job, kJobStopped);
    EXPECT_TRUE(CampaignDeleteBlock(id).isEmpty());
}

TEST_F(CampaignRulesDb, LimitEstimate) {
    const QDateTime now(QDate(2031, 5, 2), QTime(8, 0), QTimeZone::utc());
    QString text;
    EXPECT_FALSE(EstimateLimitFinish(100, now, &text).isValid()); // no account
    TSendingAccount a;
    a.AccountName = "A";
    a.IsDefault = true;
    SaveSendingAccount(a);
    EXPECT_FALSE(EstimateLimitFinish(100, now, &text).isValid()); // unlimited
    TSendingAccount b;
    b.AccountName = "B";
    b.Limits.PerHour = 60;
    // B counts through the rotation and A as the default account, so the two limits add up to 120
    // an hour.
    b.InRotation = true;
    SaveSendingAccount(b);
    // Saves the same account again, now with a limit. It must replace the first one, as the text
    // below counts two accounts.
    a.Limits.PerHour = 60;
    SaveSendingAccount(a);
    EXPECT_FALSE(EstimateLimitFinish(0, now, &text).isValid());
    // 120 an hour together: 18 messages are out in 9 minutes, under the ten.
    EXPECT_FALSE(EstimateLimitFinish(18, now, &text).isValid());
    const QDateTime finish = EstimateLimitFinish(600, now, &text);
    ASSERT_TRUE(finish.isValid());
    // 600 messages at 120 an hour take about five hours. The test asks only for more than four
    // hours less two minutes, so it does not depend on the exact pacing.
    EXPECT_GT(now.secsTo(finish), 4 * 3600 - 120);
    EXPECT_EQ(text, "its 2 accounts, \"A\" (60 an hour) and \"B\" (60 an hour)");
    // German sentences carry German quotes and "und", never an English "and".
    ActivateUiLanguage(2);
    EstimateLimitFinish(600, now, &text);
    EXPECT_TRUE(text.contains(QString::fromUtf8("„A“ (")) && text.contains(QString::fromUtf8(") und „B“ (")))
        << text.toStdString();
    ActivateUiLanguage(1);
}
