/*
 * Stores campaigns in a real database, reads them back, changes and deletes them, and checks what
 * each step leaves in the tables. Most tests insert one fully filled sample and then look at it
 * twice: through the store's own functions, and through raw SQL with One and Exec, so that a
 * mistake shared by writer and reader still shows. The rules that matter are that an edit leaves
 * the sending side's status and counters alone, that the last due run does not go back, and that
 * damaged columns do not stop a read.
 */
#include "store/Campaigns.h"

#include "StoreTest.h"
#include "store/DbTurn.h"
#include "store/SendLog.h"

#include <gtest/gtest.h>

using namespace qvnt;

namespace {

class Campaigns : public test::TStoreTest {
protected:
    // The list references are out of order and of two forms on purpose, so a round trip that
    // sorted them would fail. CampaignID, Track and CampaignStatus are left at their defaults.
    static TCampaign Sample() {
        TCampaign c;
        c.CampaignName = "Spring sale";
        c.HTMLEmail = {"/m/spring.htm", "Spring is here", "Twenty percent off"};
        c.CampaignActive = true;
        c.CampaignStartDate = QDate(2024, 3, 1);
        c.CampaignEndDate = QDate(2024, 6, 30);
        c.ContactListIDs = {"00003", "S:7", "00002"};
        c.CampaignSchedule_DOW = "0111110";
        c.ScheduleKind = TScheduleKind::skRepeat;
        c.ScheduleTime = QTime(8, 30);
        c.ScheduleAudience = TScheduleAudience::saNew;
        c.ScheduleLastDue = QDateTime(QDate(2024, 3, 4), QTime(8, 30), Qt::LocalTime);
        return c;
    }
};

} // namespace

TEST_F(Campaigns, RoundTripAndDefaults) {
    TCampaign c = Sample();
    const int id = InsertCampaign(c);
    EXPECT_GT(id, 0);
    EXPECT_EQ(c.CampaignID, id);
    EXPECT_EQ(One(QStringLiteral("SELECT track FROM qvnt_campaign WHERE id = %1").arg(id)), "1");
    // The scheduled column follows ScheduleKind: skRepeat gives 1 here, and skOff gives 0 in the
    // update test below.
    EXPECT_EQ(One(QStringLiteral("SELECT scheduled FROM qvnt_campaign WHERE id = %1").arg(id)), "1");

    // Puts a status and a counter straight into the row. GetCampaign must leave both out of what
    // it returns, while the list read by GetCampaigns must show them.
    Exec(QStringLiteral("UPDATE qvnt_campaign SET status = 'Sending', sent_count = 4 WHERE id = %1").arg(id));
    TCampaign read;
    ASSERT_TRUE(GetCampaign(id, read));
    EXPECT_EQ(read.CampaignName, c.CampaignName);
    EXPECT_EQ(read.HTMLEmail, c.HTMLEmail);
    EXPECT_TRUE(read.CampaignActive);
    EXPECT_EQ(read.CampaignStartDate, c.CampaignStartDate);
    EXPECT_EQ(read.CampaignEndDate, c.CampaignEndDate);
    EXPECT_EQ(read.ContactListIDs, c.ContactListIDs); // stored order
    EXPECT_EQ(read.Schedule(), c.Schedule());
    EXPECT_EQ(read.ScheduleLastDue, c.ScheduleLastDue);
    EXPECT_TRUE(read.Track);
    EXPECT_TRUE(read.CampaignStatus.isEmpty()); // status and counters belong to the send road
    EXPECT_EQ(read.SentCount, 0);

    TCampaign draft;
    draft.CampaignName = "A draft";
    draft.CampaignSchedule = true; // the old flag does not decide "scheduled"
    InsertCampaign(draft);
    TCampaign_List all;
    all.push_back(TCampaign()); // appended to, not cleared
    // The return value counts only what was added: two stored campaigns here, while the vector
    // holds three with the one already in it.
    EXPECT_EQ(GetCampaigns(all), 2);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[1].CampaignName, "A draft"); // by name
    EXPECT_EQ(all[1].CampaignStatus, "Draft");
    EXPECT_FALSE(all[1].CampaignSchedule);
    EXPECT_EQ(all[2].CampaignStatus, "Sending");
    EXPECT_EQ(all[2].SentCount, 4);
    EXPECT_EQ(all[2].ContactListIDs, c.ContactListIDs);
    EXPECT_FALSE(GetCampaign(9999, read));
    EXPECT_EQ(read.CampaignID, id); // untouched
}

TEST_F(Campaigns, RepeatedListReferenceRollsBackTheWholeInsert) {
    TCampaign c = Sample();
    c.ContactListIDs = {"00002", "00002"};
    EXPECT_THROW(InsertCampaign(c), EQvntError);
    // The caller's object gets its id only from an insert that went through, so after a failure it
    // still counts as not stored.
    EXPECT_EQ(c.CampaignID, 0);
    EXPECT_EQ(One("SELECT COUNT(*) FROM qvnt_campaign"), "0");
    EXPECT_EQ(One("SELECT COUNT(*) FROM qvnt_campaign_list"), "0");
}

TEST_F(Campaigns, UpdateLeavesSendFieldsAndReplacesLists) {
    TCampaign c = Sample();
    const int id = InsertCampaign(c);
    SetCampaignCounts(id, 3, 1, 10);
    SetCampaignStatus(id, "Sending");
    c.CampaignName = "Renamed";
    c.ContactListIDs.clear();
    c.ScheduleKind = TScheduleKind::skOff;
    // The object now carries an outdated status and count, like a copy loaded before sending
    // began. The update must not write them over "Sending" and 3.
    c.CampaignStatus = "Draft";
    c.SentCount = 0;
    UpdateCampaign(c);
    int sent, fail, total;
    QString status;
    ASSERT_TRUE(GetCampaignProgress(id, sent, fail, total, status));
    EXPECT_EQ(status, "Sending");
    EXPECT_EQ(sent, 3);
    EXPECT_EQ(total, 10);
    EXPECT_EQ(One(QStringLiteral("SELECT campaign_nm || '/' || scheduled FROM qvnt_campaign WHERE id = %1").arg(id)),
              "Renamed/0");
    EXPECT_EQ(One("SELECT COUNT(*) FROM qvnt_campaign_list"), "0");
    // An id that is not stored changes nothing and raises nothing.
    c.CampaignID = 777;
    EXPECT_NO_THROW(UpdateCampaign(c));
}

TEST_F(Campaigns, LastDueRunOnlyMovesForward) {
    TCampaign c = Sample(); // last due 4 March 08:30
    const int id = InsertCampaign(c);
    const QDateTime later(QDate(2024, 3, 5), QTime(8, 30), Qt::LocalTime);
    EXPECT_TRUE(SetScheduleLastDue(id, later));
    EXPECT_FALSE(SetScheduleLastDue(id, c.ScheduleLastDue)); // older: refused
    EXPECT_FALSE(SetScheduleLastDue(id, later));             // the same: nothing to do

    // A dialog saving the campaign it loaded before the sender moved on.
    UpdateCampaign(c);
    // The object still says 4 March while the row says 5 March. The save goes through for its
    // other fields but must not pull the date back.
    TCampaign read;
    GetCampaign(id, read);
    EXPECT_EQ(read.ScheduleLastDue, later);
    // Saving a newer one (a changed schedule counts from now) moves it on.
    c.ScheduleLastDue = later.addDays(2);
    UpdateCampaign(c);
    GetCampaign(id, read);
    EXPECT_EQ(read.ScheduleLastDue, later.addDays(2));

    // A damaged or missing value never holds it back.
    Exec(QStringLiteral("UPDATE qvnt_campaign SET schedule_last_due = 'zzz' WHERE id = %1").arg(id));
    // As text, 'zzz' sorts after any date that begins with a digit, so a plain text comparison
    // would refuse every later run.
    EXPECT_TRUE(SetScheduleLastDue(id, later));
    Exec(QStringLiteral("UPDATE qvnt_campaign SET schedule_last_due = NULL WHERE id = %1").arg(id));
    // In SQL a comparison with NULL is never true, so an empty column needs a case of its own to
    // accept its first date.
    EXPECT_TRUE(SetScheduleLastDue(id, later));
    // An invalid date is refused, so this call cannot be used to clear the stored value.
    EXPECT_FALSE(SetScheduleLastDue(id, QDateTime()));
}

TEST_F(Campaigns, DeleteKeepsTheSendLog) {
    TCampaign c = Sample();
    const int id = InsertCampaign(c);
    LogCampaignSend(id, "a@x.com", true, "", 0);
    DeleteCampaign(id);
    EXPECT_EQ(One("SELECT COUNT(*) FROM qvnt_campaign"), "0");
    EXPECT_EQ(One("SELECT COUNT(*) FROM qvnt_campaign_list"), "0");
    EXPECT_EQ(One("SELECT COUNT(*) FROM qvnt_send_log"), "1");
}

TEST_F(Campaigns, DamagedValuesReadAsDefaults) {
    // Goes round InsertCampaign to get values it would not write: a thirteenth month, blanks,
    // unknown words, and text in a number column.
    Exec("INSERT INTO qvnt_campaign (campaign_nm, start_date, end_date, active, schedule_kind, schedule_time, "
         "schedule_audience, schedule_last_due, track, status, sent_count, fail_count, total_count) VALUES "
         "('Old', '2024-13-01', '  ', 'yes', 'weekly', '9h', 'some', '30/02/2024', NULL, NULL, 'abc', NULL, 2.0)");
    TCampaign_List all;
    ASSERT_EQ(GetCampaigns(all), 1);
    const TCampaign &c = all[0];
    EXPECT_EQ(c.CampaignName, "Old");
    EXPECT_FALSE(c.CampaignStartDate.isValid());
    EXPECT_FALSE(c.CampaignEndDate.isValid());
    EXPECT_FALSE(c.CampaignActive);
    EXPECT_EQ(c.ScheduleKind, TScheduleKind::skOff);
    EXPECT_EQ(c.ScheduleTime, QTime(9, 0));
    EXPECT_EQ(c.ScheduleAudience, TScheduleAudience::saUnset);
    EXPECT_FALSE(c.ScheduleLastDue.isValid());
    // A missing track value reads as off, although a newly inserted campaign gets 1.
    EXPECT_FALSE(c.Track);
    EXPECT_EQ(c.SentCount, 0);
    // A whole number stored as a real still counts: 2.0 reads as 2, while 'abc' and NULL read as
    // 0.
    EXPECT_EQ(c.TotalCount, 2);
}

// Known words match in any letter case and come back in their fixed spelling; an unknown word
// comes back unchanged.
TEST(CampaignStatus, CaptionsOfStoredWords) {
    EXPECT_EQ(CampaignStatusText("completed (WITH errors)"), "Completed (with errors)");
    EXPECT_EQ(CampaignStatusText("SENT"), "Sent");
    EXPECT_EQ(CampaignStatusText("Complained"), "Complained");
    EXPECT_EQ(CampaignStatusText("Invalid"), "Invalid");
    EXPECT_EQ(CampaignStatusText("whatever"), "whatever");
}
