// The Dashboard's texts and rules over data snapshots, and the guide's step
// rules, statuses and stored values.
#include "app/DashboardModel.h"
#include "app/Guide.h"

#include "platform/SettingsStore.h"
#include "sending/MailProvider.h"
#include "store/Campaigns.h"
#include "store/DbTurn.h"
#include "store/ReportQueries.h"
#include "store/ContactLists.h"
#include "store/SendJobs.h"
#include "store/SendLog.h"
#include "store/SendingAccounts.h"
#include "support/TestData.h"

#include <gtest/gtest.h>

using namespace qvnt;

namespace {

// Passed to the builders explicitly, so expected texts such as "1,234" and "0.15%" do not hang on
// the regional settings of the machine that runs the tests.
const QLocale kEnglish(QLocale::English, QLocale::UnitedStates);

// Everything in order: a working account, sender details, bounce mailbox,
// a clean domain, credits to spare.
TDashboardSnapshot AllWell() {
    // The baseline the tests spoil one field at a time. Built as it stands it gives the single
    // acNothing entry, so another code in a test's result comes from what that test changed. A new
    // rule that flags this state would break many tests at once.
    TDashboardSnapshot s;
    s.FromEmail = QStringLiteral("news@shop.example");
    s.CompanyAddress = QStringLiteral("1 Main St");
    s.UnsubService = true;
    s.BounceHost = QStringLiteral("pop.shop.example");
    s.CheckDomain = QStringLiteral("shop.example");
    s.HaveDomainReport = true;
    s.DomainReport.Domain = QStringLiteral("shop.example");
    // All three checks pass and Fixes stays empty. Both matter: a report with a fix in it gives an
    // attention entry even when the checks are fine.
    s.DomainReport.Spf = s.DomainReport.Dkim = s.DomainReport.Dmarc = TCheckState::csOk;
    // The values go by position: name, internal, switched on, default, used for campaigns, sent,
    // daily limit. A limit of 0 means no limit.
    s.Accounts = {{QStringLiteral("Main"), false, true, true, true, 0, 0}};
    s.Credits.Known = true;
    // Well above the point where the credits entry appears: 4 left gives the warning, 5 does not.
    s.Credits.Available = 50;
    return s;
}

// Sent and Reached get the same number, so one argument sets both the figure in the row and the
// base of the complaint rate. Opened, Clicked and Unsubscribed are left for the caller to set, and
// known = false stands for a campaign that has been deleted.
TDashCampaignIn Campaign(int id, int reached, int bounced, int complained, bool known = true) {
    TDashCampaignIn c;
    c.CampaignID = id;
    c.Known = known;
    c.Name = QStringLiteral("Campaign %1").arg(id);
    c.Counts.Sent = reached;
    c.Counts.Reached = reached;
    c.Counts.Bounced = bounced;
    c.Counts.Complained = complained;
    return c;
}

// Keeps the order and the repeats, so comparing with a list also checks how the entries are sorted
// and how many share a code.
QList<int> Codes(const TDashboardView &v) {
    QList<int> codes;
    for (const TDashAttention &a : v.Attention) codes << a.Code;
    return codes;
}

} // namespace

// Whole percents, with an exact half going to the even neighbour: 1 of 200 is 0.5 and gives 0%, 3
// of 200 is 1.5 and gives 2%, 5 of 200 is 2.5 and also gives 2%, 7 of 200 is 3.5 and gives 4%. A
// base of zero or less has no rate and shows a dash, even when the part is not zero.
TEST(DashboardModel, PercentRoundsHalvesToEven) {
    const struct {
        qint64 part, base;
        const char *text;
    } cases[] = {{1, 200, "0%"},  {3, 200, "2%"},   {5, 200, "2%"},    {7, 200, "4%"},  {1, 3, "33%"},
                 {2, 3, "67%"},   {0, 5, "0%"},     {100, 100, "100%"}, {0, 0, "-"},    {5, -1, "-"},
                 {199999, 200000, "100%"}, {100001, 200000, "50%"}};
    // The pair is printed on failure because several rows expect the same text.
    for (const auto &c : cases) EXPECT_EQ(DashPercentText(c.part, c.base), QString::fromLatin1(c.text)) << c.part << "/" << c.base;
}

// Unlike the whole percents, a half in the third decimal goes up: 1 of 800 is 0.125 and gives
// 0.13%, where rounding to even would give 0.12%. A second decimal of zero is dropped but the
// first one stays, hence 0.1% and 100.0%.
TEST(DashboardModel, RateIsDecimalHalfUpWithTheRegionalSign) {
    const struct {
        qint64 part, base;
        const char *text;
    } cases[] = {{3, 2000, "0.15%"}, {1, 800, "0.13%"}, {1, 1000, "0.1%"}, {1, 3, "33.33%"},
                 {2, 3, "66.67%"},  {1, 1, "100.0%"},  {1, 400, "0.25%"}, {1, 8000, "0.01%"}};
    for (const auto &c : cases) EXPECT_EQ(DashRateText(c.part, c.base, kEnglish), QString::fromLatin1(c.text));
    // Same figures as the first row; only the decimal sign follows the locale.
    EXPECT_EQ(DashRateText(3, 2000, QLocale(QLocale::German, QLocale::Germany)), QStringLiteral("0,15%"));
}

TEST(DashboardModel, SentTileWordingByTotalAndAccounts) {
    const struct {
        QList<int> sent; // one account per entry
        const char *text;
    } cases[] = {
        {{}, "No sending account yet"},
        {{1}, "1 message\r\nthrough 1 account"},
        {{1, 0}, "1 message\r\nthrough 2 accounts"},
        {{0, 0}, "0 messages\r\nthrough 2 accounts"},
        {{0}, "0 messages\r\nthrough 1 account"},
        {{1000, 234}, "1,234 messages\r\nthrough 2 accounts"},
    };
    for (const auto &c : cases) {
        TDashboardSnapshot s = AllWell();
        s.Accounts.clear();
        // Each entry is switched on, not the default and without a limit, so only the number of
        // accounts and the sum of their messages can change the wording.
        for (int n : c.sent) s.Accounts.append({QStringLiteral("A"), false, true, false, true, n, 0});
        // An internal account neither counts nor shows.
        s.Accounts.append({QStringLiteral("internal"), true, true, false, true, 7, 0});
        // The internal account has 7 messages on purpose: if it were counted, the row {1, 0} would
        // read 8 messages through 3 accounts. In the first row it is the only account there is,
        // and the tile still says there is none.
        const TDashboardView v = BuildDashboard(s, kEnglish);
        EXPECT_EQ(v.TileAccounts, QString::fromLatin1(c.text));
        EXPECT_EQ(v.Accounts.size(), c.sent.size());
    }
}

TEST(DashboardModel, AccountRowsAndStatuses) {
    TDashboardSnapshot s = AllWell();
    // More than one status fits some of these rows, so the table fixes which one wins: switched
    // off, then at the limit, then default, then used for campaigns, then not used. "Off" has sent
    // 600 of 500 and still reads as switched off. "Default" has sent 10 with a limit of 0, which
    // must not be taken for a limit already reached.
    s.Accounts = {
        {QStringLiteral("Limited"), false, true, true, true, 500, 500},  // at its limit, even as default
        {QStringLiteral("Off"), false, false, false, true, 600, 500},    // switched off wins
        {QStringLiteral("Default"), false, true, true, true, 10, 0},
        {QStringLiteral("Rotation"), false, true, false, true, 1200, 2000},
        {QStringLiteral("Spare"), false, true, false, false, 0, 0},
    };
    const TDashboardView v = BuildDashboard(s, kEnglish);
    const QList<TDashAccountRow> want = {
        {QStringLiteral("Limited"), QStringLiteral("500"), QStringLiteral("500"), QStringLiteral("At its daily limit")},
        {QStringLiteral("Off"), QStringLiteral("600"), QStringLiteral("500"), QStringLiteral("Switched off")},
        {QStringLiteral("Default"), QStringLiteral("10"), QStringLiteral("no limit"),
         QStringLiteral("Default: campaigns send through it first")},
        {QStringLiteral("Rotation"), QStringLiteral("1,200"), QStringLiteral("2,000"), QStringLiteral("Used for campaigns")},
        {QStringLiteral("Spare"), QStringLiteral("0"), QStringLiteral("no limit"), QStringLiteral("Not used for campaigns")},
    };
    // Compares the whole list, so the rows must also keep the order of the snapshot's accounts.
    EXPECT_EQ(v.Accounts, want);
}

TEST(DashboardModel, AttentionEntriesInOrderWithWhereTheyLead) {
    TDashboardView v = BuildDashboard(AllWell(), kEnglish);
    // An assertion that stops the test, because the next line reads the first element.
    ASSERT_EQ(v.Attention.size(), 1);
    EXPECT_EQ(v.Attention[0], (TDashAttention{QStringLiteral("Nothing needs attention."), acNothing, 0}));
    // The report is there and the credits are known, so the view asks its caller to fetch neither.
    EXPECT_FALSE(v.StartDomainCheck);
    EXPECT_FALSE(v.AskCredits);

    // Everything wrong at once comes in the fixed order.
    TDashboardSnapshot s;
    // Starts from an empty snapshot, not from AllWell, so the sender details and the bounce
    // mailbox are missing without a line here saying so.
    s.AccountProblem = QStringLiteral("No sending account yet.");
    s.CheckDomain = QStringLiteral("shop.example");
    s.HaveDomainReport = true;
    s.DomainReport.Domain = s.CheckDomain;
    s.DomainReport.DmarcPolicy = QStringLiteral("reject");
    // With SPF and DKIM both failing, the "reject" policy set above turns the domain entry into
    // the stronger text about receivers rejecting the mail.
    s.DomainReport.Spf = s.DomainReport.Dkim = TCheckState::csFail;
    s.Credits.Known = true;
    s.Credits.Available = 4;
    s.OfferUpdate = true;
    s.UpdateVersion = QStringLiteral("2.1.0");
    // 3 complaints from 2000 reached is 0.15%, above the 0.1% mark; the entry checked below quotes
    // that rate.
    TDashCampaignIn spam = Campaign(12, 2000, 0, 3);
    s.Recent = {spam};
    s.Stopped = {{13, QStringLiteral("Halted one")}};
    v = BuildDashboard(s, kEnglish);
    // The order is a fixed one and not that of the code numbers: the domain (7) comes before the
    // credits (5), and the update (8) before the campaigns (6). The three 2s are the sender
    // details, the last of them being the one-click entry that is read by its index below.
    EXPECT_EQ(Codes(v), (QList<int>{1, 2, 2, 2, 3, 7, 5, 8, 6, 6}));
    EXPECT_EQ(v.Attention[0].Text, QStringLiteral("No sending account yet."));
    EXPECT_TRUE(v.Attention[5].Text.startsWith(QStringLiteral("Receivers will reject this mail (")));
    EXPECT_TRUE(v.Attention[5].Text.endsWith(QStringLiteral("). Check domain shows what to fix.")));
    EXPECT_EQ(v.Attention[6].Text, QStringLiteral("Only 4 credits left for the AI features."));
    EXPECT_EQ(v.Attention[7].Text, QStringLiteral("Quorvant 2.1.0 is available. Settings, Updates installs it."));
    // The id travels with the entry because both campaign entries have the same code; only the id
    // tells which campaign is meant.
    EXPECT_EQ(v.Attention[8].CampaignID, 12);
    EXPECT_TRUE(v.Attention[8].Text.startsWith(QStringLiteral("\"Campaign 12\": 0.15% of the people it reached")));
    EXPECT_TRUE(v.Attention[8].Text.contains(QStringLiteral("stay under 0.1%;")));
    EXPECT_EQ(v.Attention[9],
              (TDashAttention{QStringLiteral("\"Halted one\" stopped before it finished. Its delivery report says why."),
                              acCampaign, 13}));
    // With no service address the one-click entry says what it needs; with
    // one, only that the box is off.
    EXPECT_TRUE(v.Attention[3].Text.startsWith(QStringLiteral("One-click unsubscribe is off: it needs an unsubscribe and tracking service")));
    // Only this field changes, so the one-click entry keeps its place at index 3 and just its
    // wording differs.
    s.ServiceSet = true;
    EXPECT_EQ(BuildDashboard(s, kEnglish).Attention[3].Text,
              QStringLiteral("One-click unsubscribe is off. Gmail and Yahoo require it of bulk senders."));
}

TEST(DashboardModel, ComplaintsOnlyAboveOnePerThousandOfKnownCampaigns) {
    const struct {
        TDashCampaignIn c;
        bool entry;
    } cases[] = {
        {Campaign(1, 2000, 0, 2), false},        // exactly 0.1 %
        {Campaign(2, 2000, 0, 3), true},         // above
        {Campaign(3, 0, 0, 3), false},           // nobody reached
        {Campaign(4, 2000, 0, 30, false), false}, // deleted: not in the list
    };
    // Each campaign is put alone into a snapshot that otherwise gives no warnings, so an
    // acCampaign entry can only come from its complaints.
    for (const auto &c : cases) {
        TDashboardSnapshot s = AllWell();
        s.Recent = {c.c};
        const TDashboardView v = BuildDashboard(s, kEnglish);
        EXPECT_EQ(Codes(v).contains(acCampaign), c.entry) << c.c.CampaignID;
        // The list and the warning are separate rules: a campaign that reached nobody has no rate
        // to warn about but keeps its row, while a deleted one loses both.
        EXPECT_EQ(v.Recent.size(), c.c.Known ? 1 : 0) << c.c.CampaignID;
    }
}

TEST(DashboardModel, RecentRowsRatesAgainstThoseAccepted) {
    TDashboardSnapshot s = AllWell();
    // All 100 messages bounced, so nobody accepted one. Opens, clicks and unsubscribes then have a
    // base of zero and show a dash, while bounces are measured against the 100 sent and show 100%.
    TDashCampaignIn allBounced = Campaign(1, 100, 100, 0);
    allBounced.LastSent = QDateTime(QDate(2026, 3, 5), QTime(9, 7));
    TDashCampaignIn untracked = Campaign(2, 200, 0, 0);
    // Without tracking the opens column says so and the clicks column stays empty. Unsubscribes do
    // not depend on tracking and are still worked out.
    untracked.Track = false;
    untracked.Counts.Unsubscribed = 5;
    // 1000 sent less 100 bounced leaves 900 as the base: 450 opened is 50% and 9 clicked is 1%.
    // Measured against the 1000 sent, the opens would come out as 45%.
    TDashCampaignIn busy = Campaign(3, 1000, 100, 0);
    busy.Counts.Opened = 450;
    busy.Counts.Clicked = 9;
    busy.Counts.Unsubscribed = 1;
    s.Recent = {allBounced, untracked, busy};
    const TDashboardView v = BuildDashboard(s, kEnglish);
    ASSERT_EQ(v.Recent.size(), 3);
    EXPECT_EQ(v.Recent[0], (TDashRecentRow{1, QStringLiteral("Campaign 1"), QStringLiteral("5 Mar, 09:07"),
                                           QStringLiteral("100"), QStringLiteral("-"), QStringLiteral("-"),
                                           QStringLiteral("100%"), QStringLiteral("-")}));
    EXPECT_EQ(v.Recent[1], (TDashRecentRow{2, QStringLiteral("Campaign 2"), QString(), QStringLiteral("200"),
                                           QStringLiteral("not tracked"), QString(), QStringLiteral("0%"),
                                           QStringLiteral("2%")})); // 5 of 200 is 2.5: to the even 2
    EXPECT_EQ(v.Recent[2].Opened, QStringLiteral("50%"));
    EXPECT_EQ(v.Recent[2].Clicked, QStringLiteral("1%"));
    // The exception to that base: 100 bounced of the 1000 sent, which is 10%. Against 900 it would
    // show 11%.
    EXPECT_EQ(v.Recent[2].Bounced, QStringLiteral("10%"));
    // 1 of 900 is about 0.11, which rounds to 0%. The dash is kept for a missing base and not used
    // for a small rate.
    EXPECT_EQ(v.Recent[2].Unsubscribed, QStringLiteral("0%"));
}

TEST(DashboardModel, DomainAndCreditTiles) {
    TDashboardSnapshot s = AllWell();
    // Without a domain there is nothing to check, and the tile asks for a From address even though
    // the snapshot still holds a report.
    s.CheckDomain.clear();
    EXPECT_EQ(BuildDashboard(s, kEnglish).TileDomain, QStringLiteral("No From address yet"));

    s = AllWell();
    // A missing report shows as a check under way, and StartDomainCheck tells the caller to begin
    // one. BuildDashboard itself only reports that need.
    s.HaveDomainReport = false;
    TDashboardView v = BuildDashboard(s, kEnglish);
    EXPECT_EQ(v.TileDomain, QStringLiteral("shop.example\r\nChecking..."));
    EXPECT_TRUE(v.StartDomainCheck);

    s = AllWell();
    // The three checks are still fine here, so the entry below comes from the fix alone.
    s.DomainReport.Fixes = {QStringLiteral("Publish an SPF record.")};
    v = BuildDashboard(s, kEnglish);
    EXPECT_EQ(v.TileDomain, s.DomainReport.OneLine());
    // Comparing the full list also shows that the "Nothing needs attention" entry goes away as
    // soon as there is a real one.
    EXPECT_EQ(v.Attention, (QList<TDashAttention>{{s.DomainReport.OneLine() +
                                                       QStringLiteral(". Check domain shows what to publish."),
                                                   acDomain, 0}}));

    s = AllWell();
    // Unknown credits differ from none left: the tile says it is checking, and the caller is told
    // to ask.
    s.Credits.Known = false;
    v = BuildDashboard(s, kEnglish);
    EXPECT_EQ(v.TileCredits, QStringLiteral("Checking..."));
    EXPECT_TRUE(v.AskCredits);
    s.Credits = {true, QString(), 5, 0, 5};
    v = BuildDashboard(s, kEnglish);
    EXPECT_EQ(v.TileCredits, QStringLiteral("5 credits\r\navailable"));
    EXPECT_EQ(Codes(v), QList<int>{acNothing}); // 5 is enough
    // The count gets the grouping sign of the locale passed in.
    s.Suppressed = 12345;
    EXPECT_EQ(BuildDashboard(s, kEnglish).TileSuppressed, QStringLiteral("12,345 addresses\r\nnever mailed again"));
}

TEST(DashboardModel, SnapshotFromTheDatabase) {
    test::TTestData data;
    data.OpenDatabase();
    // One moment serves for recording the sends and for reading the snapshot, so the ages below
    // are exact however long the test takes.
    const QDateTime now = QDateTime::currentDateTimeUtc();

    TSendingAccount main;
    main.AccountName = QStringLiteral("Main");
    main.IsDefault = true;
    main.Limits.PerDay = 500;
    const int mainId = SaveSendingAccount(main);
    TSendingAccount spare;
    spare.AccountName = QStringLiteral("Spare");
    SaveSendingAccount(spare);
    // Sends one minute and one hour old fall within the last day. The one of two days ago does
    // not, so the snapshot must report 2 and not 3.
    RecordAccountSend(mainId, now.addSecs(-60));
    RecordAccountSend(mainId, now.addSecs(-3600));
    RecordAccountSend(mainId, now.addDays(-2)); // older than a day

    TCampaign kept;
    kept.CampaignName = QStringLiteral("Kept");
    const int keptId = InsertCampaign(kept);
    TCampaign gone;
    gone.CampaignName = QStringLiteral("Gone");
    const int goneId = InsertCampaign(gone);
    AddSendLogEntry(keptId, QStringLiteral("a@x.example"), QStringLiteral("Sent"), QString(), mainId);
    // Logged before the campaign is deleted, so the snapshot is read after a campaign with a sent
    // message has gone.
    AddSendLogEntry(goneId, QStringLiteral("b@x.example"), QStringLiteral("Sent"), QString(), mainId);
    DeleteCampaign(goneId);
    // The reader unsubscribed a day later: the campaign was still last sent
    // when its message went out.
    AddSendLogEntry(keptId, QStringLiteral("a@x.example"), QStringLiteral("Unsubscribed"), QString(), 0);
    {
        // Moves the unsubscribe far past the sent entry. If the last-sent time were taken from the
        // newest entry of whatever status, the row would show this stamp. The turn ends with the
        // block, before the snapshot is read.
        TDbTurn turn;
        turn.Query("UPDATE qvnt_send_log SET sent_at = '2031-05-06 07:08:09' WHERE lower(status) = 'unsubscribed'").Exec();
    }

    const TDashboardSnapshot s = ReadDashboardSnapshot(now);
    ASSERT_EQ(s.Accounts.size(), 2);
    EXPECT_EQ(s.Accounts[0].Name, QStringLiteral("Main"));
    EXPECT_EQ(s.Accounts[0].Sent, 2);
    EXPECT_EQ(s.Accounts[0].Limit, 500);
    // A default account that is switched on is enough; the spare one raises no problem.
    EXPECT_TRUE(s.AccountProblem.isEmpty());
    const TDashboardView v = BuildDashboard(s, kEnglish);
    ASSERT_EQ(v.Recent.size(), 1); // the deleted campaign shows nowhere
    EXPECT_EQ(v.Recent[0].Name, QStringLiteral("Kept"));
    EXPECT_EQ(v.Recent[0].Sent, QStringLiteral("1"));
    // The test gives the sent entry no time of its own, so the expected text is made from the
    // stamp the store reports, in the format the row uses.
    EXPECT_EQ(v.Recent[0].LastSent,
              kEnglish.toString(ParseStampText(GetCampaignLastSent(keptId)), QStringLiteral("d MMM, hh:mm")));
    // One message accepted and one reader unsubscribed: 1 of 1.
    EXPECT_EQ(v.Recent[0].Unsubscribed, QStringLiteral("100%"));
    // 2 messages from Main and none from Spare. The idle account still counts among the accounts.
    EXPECT_EQ(v.TileAccounts, QStringLiteral("2 messages\r\nthrough 2 accounts"));
}

// ---- the guide ---------------------------------------------------------------

namespace {

// The guide's counterpart of AllWell: with these facts every step counts as done, so a test that
// changes one fact opens just the step it belongs to.
TGuideFacts Done() {
    TGuideFacts f;
    f.DefaultAccountName = QStringLiteral("Main");
    f.FromEmail = QStringLiteral("news@shop.example");
    f.CompanyAddress = QStringLiteral("1 Main St");
    f.CheckDomain = QStringLiteral("shop.example");
    f.HaveDomainReport = true;
    f.DomainReport.Domain = f.CheckDomain;
    f.Lists = 2;
    f.Contacts = 1500;
    f.TestDone = true;
    return f;
}

} // namespace

TEST(Guide, StepsFirstOpenPageAndCard) {
    TGuideFacts f = Done();
    EXPECT_TRUE(GuideAllDone(f));
    // Page 0 comes before the steps and is also the answer when no step is open.
    EXPECT_EQ(FirstOpenGuidePage(f), 0); // all done: Welcome

    const struct {
        // Each function breaks one fact, and the step next to it is the one that must open again.
        std::function<void(TGuideFacts &)> spoil;
        TGuideStep step;
    } cases[] = {
        {[](TGuideFacts &g) { g.AccountProblem = QStringLiteral("x"); }, TGuideStep::gsAccount},
        {[](TGuideFacts &g) { g.CompanyAddress.clear(); }, TGuideStep::gsSender},
        {[](TGuideFacts &g) { g.HaveDomainReport = false; }, TGuideStep::gsDomain}, // the cache aged
        {[](TGuideFacts &g) { g.DomainReport.Fixes = {QStringLiteral("SPF")}; }, TGuideStep::gsDomain},
        {[](TGuideFacts &g) {
             // Fixes is empty in this case. The step must stay open anyway, because mail that
             // receivers would reject is not ready to go out.
             g.DomainReport.DmarcPolicy = QStringLiteral("reject");
             g.DomainReport.Spf = g.DomainReport.Dkim = TCheckState::csFail;
         },
         TGuideStep::gsDomain},
        {[](TGuideFacts &g) { g.Contacts = 0; }, TGuideStep::gsList},
        {[](TGuideFacts &g) { g.TestDone = false; }, TGuideStep::gsTest},
    };
    for (const auto &c : cases) {
        // A fresh copy for each case, so the damage does not add up. With the other steps done,
        // the first open page has to be that of the spoiled step.
        TGuideFacts g = Done();
        c.spoil(g);
        EXPECT_FALSE(GuideStepDone(g, c.step)) << int(c.step);
        EXPECT_EQ(FirstOpenGuidePage(g), GuideStepPage(c.step));
    }
    // Fixes do not matter for a free mailbox: there is nothing to publish.
    f.DomainReport.Fixes = {QStringLiteral("SPF")};
    // Overrules the fix added in the line above, which for another domain would keep the step
    // open.
    f.DomainReport.FreeMailbox = true;
    EXPECT_TRUE(GuideStepDone(f, TGuideStep::gsDomain));

    // The first argument is the stored mode, the second whether all steps are done. Mode 0 shows
    // the card until everything is done, 1 hides it even with steps open, and 2 shows it even when
    // all is done.
    EXPECT_TRUE(GuideCardVisible(0, false));
    EXPECT_FALSE(GuideCardVisible(0, true));
    EXPECT_FALSE(GuideCardVisible(1, false));
    EXPECT_TRUE(GuideCardVisible(2, true));
}

TEST(Guide, StoredValuesReadTheirDefaults) {
    test::TTestData data;
    const struct {
        QVariant stored;
        int mode;
    } cases[] = {{QVariant(), 0}, {0, 0}, {1, 1}, {2, 2}, {7, 0}, {-1, 0}, {QStringLiteral("two"), 0}};
    for (const auto &c : cases) {
        // An invalid QVariant stands for a value that was never stored, so the key is removed
        // instead of written.
        if (c.stored.isValid()) TSettingsStore().Put({{QStringLiteral("GuideCard"), c.stored}});
        else TSettingsStore().Remove({QStringLiteral("GuideCard")});
        // Only 1 and 2 are taken as they are. Numbers outside the range, such as 7 and -1, and
        // text that is no number all read as 0, the automatic mode.
        EXPECT_EQ(GuideCardMode(), c.mode) << c.stored.toString().toStdString();
    }
    EXPECT_FALSE(GuideShown());
    SetGuideShown();
    EXPECT_TRUE(GuideShown());
    // 0 means that the guide has no test job to watch.
    EXPECT_EQ(GuideTestJob(), 0);
    SetGuideTestJob(42);
    EXPECT_EQ(GuideTestJob(), 42);
}

TEST(Guide, StatusLines) {
    TGuideFacts f = Done();
    EXPECT_EQ(GuideAccountStatus(f), QStringLiteral("Campaigns send through Main."));
    f.AccountProblem = QStringLiteral("The default account is switched off.");
    // The problem wins over the account's name, which is still filled in.
    EXPECT_EQ(GuideAccountStatus(f), f.AccountProblem);

    const struct {
        const char *from, *address, *text;
    } sender[] = {
        {"", "", "The From address and the postal address are still missing."},
        {"", "1 Main St", "The From address is still missing."},
        {"a@b.example", "", "The postal address is still missing: the law requires it in marketing email."},
        {"a@b.example", "1 Main St", "Saved. Every message goes out from a@b.example."},
    };
    for (const auto &c : sender) {
        // Both fields are overwritten in every round, so the rows do not depend on their order.
        f.FromEmail = QString::fromLatin1(c.from);
        f.CompanyAddress = QString::fromLatin1(c.address);
        EXPECT_EQ(GuideSenderStatus(f), QString::fromLatin1(c.text));
    }
    // While typing on the Sender page: what the boxes hold, blanks ignored,
    // and no "Saved" before Next saved it.
    EXPECT_EQ(GuideTypedSenderStatus(" a@b.example ", "1 Main St"), "Both are filled in: Next saves them.");
    // Two blanks count as an empty box, so the text is that of the missing postal address.
    EXPECT_EQ(GuideTypedSenderStatus("a@b.example", "  "),
              "The postal address is still missing: the law requires it in marketing email.");
    EXPECT_EQ(GuideTypedSenderStatus("", ""), "The From address and the postal address are still missing.");

    f = Done();
    // Starts as the opposite of what the first call must set. The flag is an output that has to be
    // written on each call: a call that left it alone would pass on the value of the one before.
    bool start = true;
    // Taken while there are no fixes and used again after one is added, so the summary line itself
    // must not change with the fixes.
    const QString line = f.DomainReport.OneLine();
    EXPECT_EQ(GuideDomainStatus(f, start), line + QStringLiteral(". Nothing is missing."));
    EXPECT_FALSE(start);
    f.DomainReport.Fixes = {QStringLiteral("SPF")};
    EXPECT_EQ(GuideDomainStatus(f, start), line + QStringLiteral(". Check domain says what to publish."));
    f.HaveDomainReport = false;
    EXPECT_EQ(GuideDomainStatus(f, start), QStringLiteral("Checking shop.example..."));
    EXPECT_TRUE(start);
    // The report is missing as well at this point. The missing domain comes first, and the flag
    // has to go back to false because there is nothing to start a check on.
    f.CheckDomain.clear();
    EXPECT_EQ(GuideDomainStatus(f, start), QStringLiteral("Fill in your From address first (Sender details)."));
    EXPECT_FALSE(start);

    f = Done();
    EXPECT_EQ(GuideListStatus(f, kEnglish), QStringLiteral("Lists: 2. Contacts: 1,500."));
    // There are still 2 lists, but empty lists do not help: the contacts decide the text.
    f.Contacts = 0;
    EXPECT_EQ(GuideListStatus(f, kEnglish), QStringLiteral("No contacts yet."));
}

TEST(Guide, SenderPageStartsTickedOnAFreshInstallationOnlyWithAService) {
    // No text filled in is what marks a fresh installation. For GuideInitialOneClick the second
    // argument is the stored tick and the third whether a service is there to link to.
    const TGuideSenderTexts fresh;
    // No service address (this build has none built in): unticked, and the
    // page shown once counts as unchanged, so it can be left.
    EXPECT_FALSE(GuideInitialOneClick(fresh, false, false));
    EXPECT_FALSE(GuideSenderChanged(fresh, false, fresh, GuideInitialOneClick(fresh, false, false)));
    // With one, a fresh installation starts ticked and counts as changed.
    EXPECT_TRUE(GuideInitialOneClick(fresh, false, true));
    // The texts are the same on both sides; the tick that was set for the user is the whole
    // difference, and it is enough for the page to need saving.
    EXPECT_TRUE(GuideSenderChanged(fresh, false, fresh, GuideInitialOneClick(fresh, false, true)));
    const TGuideSenderTexts filled{QStringLiteral("Shop"), QStringLiteral("a@b.example"), QString(), QString()};
    // Once details are filled in, the stored choice stands and is not ticked again, even with a
    // service at hand.
    EXPECT_FALSE(GuideInitialOneClick(filled, false, true));
    EXPECT_FALSE(GuideSenderChanged(filled, false, filled, false));
    TGuideSenderTexts edited = filled;
    edited.Address = QStringLiteral("1 Main St");
    EXPECT_TRUE(GuideSenderChanged(filled, false, edited, false));
    EXPECT_TRUE(GuideInitialOneClick(filled, true, true));
    // A stored tick does not show without a service, since one-click has nothing to link to.
    EXPECT_FALSE(GuideInitialOneClick(filled, true, false));
}

TEST(Guide, TestAddressAndTheWatchOfItsJob) {
    const struct {
        const char *typed, *address;
    } cases[] = {{"me@shop.example", "me@shop.example"},
                 {"Me <me@shop.example>", "me@shop.example"},
                 {"  me@shop.example ", "me@shop.example"},
                 {"@shop.example", ""},
                 {"me", ""},
                 {"", ""}};
    // An empty result means that there is no address to send to. A display name and outer blanks
    // are taken off, but a missing part before the @ or a missing @ is refused.
    for (const auto &c : cases) EXPECT_EQ(GuideTestAddress(QString::fromLatin1(c.typed)), QString::fromLatin1(c.address)) << c.typed;

    // The first argument says whether the job was found. If it was not, the status does not
    // matter. The match ignores case, and both queued and running mean to go on waiting.
    EXPECT_EQ(GuideTestWatch(false, QString()), TGuideTestWatch::gwGone);
    EXPECT_EQ(GuideTestWatch(true, QStringLiteral("DONE")), TGuideTestWatch::gwDone);
    EXPECT_EQ(GuideTestWatch(true, QStringLiteral("failed")), TGuideTestWatch::gwFailed);
    EXPECT_EQ(GuideTestWatch(true, QStringLiteral("queued")), TGuideTestWatch::gwWaiting);
    EXPECT_EQ(GuideTestWatch(true, QStringLiteral("running")), TGuideTestWatch::gwWaiting);
}

TEST(Guide, TestStepFromTheSendJobs) {
    test::TTestData data;
    data.OpenDatabase();
    EXPECT_FALSE(GuideTestSendDone());
    // The guide's own test: done only once the sender says so; a failed one
    // (a wrong password) never counts.
    const int job = EnqueueSendJob(QString::fromLatin1(kJobMessage), 0, QStringLiteral("me@x.example"),
                                   QStringLiteral("s"), QStringLiteral("b"), false, QString());
    SetGuideTestJob(job);
    EXPECT_FALSE(GuideTestSendDone());
    // The guide still points to this job, so having had an answer is not enough: it has to be the
    // right one.
    SetSendJobStatus(job, QString::fromLatin1(kJobFailed), QStringLiteral("535 authentication failed"));
    EXPECT_FALSE(GuideTestSendDone());
    SetSendJobStatus(job, QString::fromLatin1(kJobDone));
    EXPECT_TRUE(GuideTestSendDone());
    // A test send of the Campaigns page counts too, the guide's job gone.
    SetGuideTestJob(0);
    // The finished job is still in the database. A plain message counts only through the id the
    // guide has stored, so forgetting the id opens the step again.
    EXPECT_FALSE(GuideTestSendDone());
    // A job of the test kind counts by its kind and its status, with no stored id.
    const int test = EnqueueSendJob(QString::fromLatin1(kJobTest), 1, QStringLiteral("me@x.example"), QString(),
                                    QString(), false, QString());
    SetSendJobStatus(test, QString::fromLatin1(kJobDone));
    EXPECT_TRUE(GuideTestSendDone());
}
