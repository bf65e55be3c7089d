// The campaign dialog's rules without widgets: a new campaign's defaults,
// the day mask, the checks of OK in their order, the warnings of a
// scheduled save, which last due run a save keeps, and the message and list
// choices read from a real data folder.
#include "campaigns/CampaignForm.h"
#include "store/ContactLists.h"
#include "store/Segments.h"
#include "store/Settings.h"
#include "support/TestData.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace qvnt;
using namespace qvnt::test;

namespace {

// Treats the campaign dialog's form as a plain value: the tests build a TCampaignForm, change some
// fields and pass it to free functions that check it, describe its next run or turn it into a
// TCampaign. The current time is an argument as well, so kNow fixes the results whatever day the
// tests run. The last test works differently: it opens a test database, writes files to the
// messages folder and reads back the choices offered for messages and lists.
const QDateTime kNow(QDate(2025, 3, 12), QTime(10, 0)); // a Wednesday

// The defaults leave the name and the template open, so these two are filled in to get a form that
// passes every check. A case then spoils only what it is about. No test creates the template file.
TCampaignForm Valid() {
    TCampaignForm f = NewCampaignForm(kNow.date());
    f.Name = "Spring";
    f.TemplatePath = "/t/spring.htm";
    return f;
}

} // namespace

TEST(CampaignForm, ANewCampaignStartsTrackedUnscheduledOnWeekdaysAtNine) {
    const TCampaignForm f = NewCampaignForm(kNow.date());
    EXPECT_TRUE(f.Track);
    EXPECT_FALSE(f.Active);
    EXPECT_EQ(f.Kind, TScheduleKind::skOff);
    EXPECT_EQ(f.Audience, TScheduleAudience::saUnset);
    EXPECT_TRUE(f.ListRefs.isEmpty());
    EXPECT_EQ(f.Start, kNow.date());
    EXPECT_FALSE(f.HasEnd);
    EXPECT_EQ(f.End, kNow.date().addMonths(1));
    EXPECT_EQ(f.OnceDate, kNow.date().addDays(1));
    EXPECT_EQ(f.OnceTime, QTime(9, 0));
    EXPECT_EQ(f.RepeatTime, QTime(9, 0));
    // The mask has seven characters with Sunday first, so "0111110" is Monday to Friday.
    EXPECT_EQ(DaysMaskFromChecks(f.Days), "0111110");
    EXPECT_EQ(NextRunLine(f, kNow), QString());
}

TEST(CampaignForm, AShortDayMaskTicksTheMissingDays) {
    // "01" settles only Sunday (off) and Monday (on). The five days it does not mention count as
    // ticked, which gives "0111111"; an empty mask therefore ticks all seven.
    EXPECT_EQ(DaysMaskFromChecks(DaysChecksFromMask("01")), "0111111");
    EXPECT_EQ(DaysMaskFromChecks(DaysChecksFromMask("")), "1111111");
    EXPECT_EQ(DaysMaskFromChecks(DaysChecksFromMask("1000001")), "1000001");
}

TEST(CampaignForm, OkChecksInOrderAndNamesTheControl) {
    struct TCase {
        const char *Name;
        std::function<void(TCampaignForm &)> Change;
        QString Error; // empty: saved; else the start of the text
        TFormFocus Focus;
    };
    const TCase cases[] = {
        {"valid and off", [](TCampaignForm &) {}, "", TFormFocus::ffNone},
        {"blank name before missing template",
         [](TCampaignForm &f) {
             // Two faults at once: only the name may be reported, which pins the order of the
             // checks. A name of spaces counts as blank.
             f.Name = "  ";
             f.TemplatePath.clear();
         },
         "Campaign name is required.", TFormFocus::ffName},
        {"no template", [](TCampaignForm &f) { f.TemplatePath.clear(); }, "Please select an email template.",
         TFormFocus::ffTemplate},
        {"once in the past",
         [](TCampaignForm &f) {
             f.Kind = TScheduleKind::skOnce;
             f.OnceDate = kNow.date();
             // Half an hour before kNow on the same day. With the 11:00 case below it shows that
             // date and time are judged together, not the date alone.
             f.OnceTime = QTime(9, 30);
         },
         "That time has passed. Choose a later one.", TFormFocus::ffSchedule},
        {"once later today",
         [](TCampaignForm &f) {
             f.Kind = TScheduleKind::skOnce;
             f.OnceDate = kNow.date();
             f.OnceTime = QTime(11, 0);
         },
         "", TFormFocus::ffNone},
        {"repeat without an audience",
         [](TCampaignForm &f) { f.Kind = TScheduleKind::skRepeat; },
         TCampaignSchedule{TScheduleKind::skRepeat, "0111110", QTime(9, 0), kNow.date(), {},
                           TScheduleAudience::saUnset}
             .Problem(),
         TFormFocus::ffSchedule},
        {"repeat on a day outside its dates",
         [](TCampaignForm &f) {
             f.Kind = TScheduleKind::skRepeat;
             f.Audience = TScheduleAudience::saNew;
             f.Days = DaysChecksFromMask("1000000"); // Sundays only
             f.HasEnd = true;
             // The range is the 12th to the 14th of March and the next Sunday is the 16th, so the
             // repeat could never run.
             f.End = kNow.date().addDays(2); // Wednesday to Friday
         },
         "No day it repeats on falls between the start and end dates.", TFormFocus::ffSchedule},
    };
    for (const TCase &c : cases) {
        TCampaignForm f = Valid();
        c.Change(f);
        // Has no value before the call, so the function must set it on success too, where ffNone
        // is expected.
        TFormFocus focus;
        // Compares the whole text, so a reworded message needs its case changed as well.
        EXPECT_EQ(CampaignFormError(f, kNow, focus), c.Error) << c.Name;
        EXPECT_EQ(focus, c.Focus) << c.Name;
    }
    // Case 5 is the repeat without an audience, whose expected text comes from Problem() itself.
    // An empty text there would make the case expect no error. The index follows the table's
    // order: a case inserted before it moves it.
    ASSERT_FALSE(cases[5].Error.isEmpty());

    TCampaignForm once = Valid();
    once.Kind = TScheduleKind::skOnce;
    once.OnceDate = kNow.date();
    once.OnceTime = QTime(9, 30);
    // The past time that OK refuses is explained here in words. The second sentence comes from the
    // form not being active.
    EXPECT_EQ(NextRunLine(once, kNow),
              "It will not go out: no run falls after now. Only while the campaign is active.");
}

TEST(CampaignForm, AScheduledSaveWarnsAndTheScheduleKeepsItsLastDueOnlyWhenUnchanged) {
    TCampaignForm f = Valid();
    EXPECT_EQ(ScheduledSaveWarning(f, "No account.", "No address."), QString()) << "not scheduled: nothing to say";
    f.Kind = TScheduleKind::skRepeat;
    f.Audience = TScheduleAudience::saAll;
    // With both problems given, the account's is named as the reason nothing can be sent. Without
    // it, the address problem follows the note that the schedule is saved.
    EXPECT_TRUE(ScheduledSaveWarning(f, "No account.", "No address.").contains("nothing can be sent yet. No account."));
    EXPECT_TRUE(ScheduledSaveWarning(f, {}, "No address.").startsWith("The schedule is saved. No address."));
    EXPECT_EQ(ScheduledSaveWarning(f, {}, {}), QString());

    // Plays the schedule as it was when the dialog opened. The form's schedule is compared with it
    // to decide whether the old last due run is kept.
    const TCampaignSchedule loaded = ReadSchedule(f);
    const QDateTime lastDue(QDate(2025, 3, 10), QTime(9, 0));
    EXPECT_EQ(CampaignFromForm(f, 7, loaded, lastDue, kNow).ScheduleLastDue, lastDue);
    // Id 0 marks a new campaign: the last due run becomes kNow even though the schedule matches.
    EXPECT_EQ(CampaignFromForm(f, 0, loaded, lastDue, kNow).ScheduleLastDue, kNow) << "a new campaign";
    TCampaignForm later = f;
    later.RepeatTime = QTime(9, 30);
    // Moving the time from 09:00 to 09:30 is a change, so the last due run starts again at the
    // time of the save.
    EXPECT_EQ(CampaignFromForm(later, 7, loaded, lastDue, kNow).ScheduleLastDue, kNow);
    TCampaignForm seconds = f;
    seconds.RepeatTime = QTime(9, 0, 42); // the same "hh:nn"
    EXPECT_EQ(CampaignFromForm(seconds, 7, loaded, lastDue, kNow).ScheduleLastDue, lastDue);

    f.Name = "  Spring  ";
    // Refs must come through in the same order and as text, or the leading zeros of "00002" would
    // be lost.
    f.ListRefs = {"00002", "S:4"};
    const TCampaign c = CampaignFromForm(f, 7, loaded, lastDue, kNow);
    EXPECT_EQ(c.CampaignName, "Spring");
    EXPECT_TRUE(c.CampaignSchedule);
    EXPECT_EQ(c.ContactListIDs, QStringList({"00002", "S:4"}));
}

TEST(CampaignForm, ChoicesComeFromTheMessagesFolderAndTheListsWithTheirSegments) {
    TTestData data;
    data.OpenDatabase();
    EXPECT_TRUE(TemplateChoices(data.Path("nowhere")).isEmpty());
    for (const char *name : {"b.html", "a.htm", "c.txt", "sub/d.htm"}) {
        const QString path = TemplatesFolder() + QLatin1String(name);
        // Creates the messages folder if needed, and "sub" for the last name. The files stay empty
        // because only their names matter here.
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    QStringList names;
    for (const TTemplateChoice &t : TemplateChoices(TemplatesFolder())) names << t.Name;
    EXPECT_EQ(names, QStringList({"a", "b"})) << "htm first, then html; no subfolders";

    // A name that reads like a placeholder stays the name.
    const QString list = CreateContactList("News %2", {"Email"});
    // Zeta is saved before Alpha, so the order of the rows below can come only from the names.
    // Both start with id 0; the refs are checked with the ids they hold after saving.
    TSegment s1{0, list, "Zeta", true, {}}, s2{0, list, "Alpha", true, {}};
    SaveSegment(s1);
    SaveSegment(s2);
    const QList<TListChoice> rows = ListChoices();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].Text, "News %2  [0 contacts]");
    EXPECT_EQ(rows[0].Ref, list);
    EXPECT_EQ(rows[1].Text, QStringLiteral("      \u203A Alpha"));
    EXPECT_EQ(rows[1].Ref, SegmentRef(s2.ID));
    EXPECT_EQ(rows[2].Ref, SegmentRef(s1.ID));
}
