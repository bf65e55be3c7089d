// The list tools' rules without widgets, on real SQLite files where they
// write: duplicates, merging lists, the address check's parallel run and
// the segment editor's rules and live count.
#include "contacts/AddressCheck.h"
#include "contacts/Duplicates.h"
#include "contacts/MergeLists.h"
#include "contacts/SegmentRules.h"
#include "deliverability/DnsLookup.h"
#include "platform/DnsResolver.h"
#include "store/ContactLists.h"
#include "store/Contacts.h"
#include "store/DbTurn.h"
#include "store/Lang.h"
#include "store/ListHealth.h"
#include "ListsTestUtil.h"
#include "support/DnsServer.h"
#include "support/TestData.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include <condition_variable>
#include <mutex>
#include <set>

using namespace qvnt;

namespace {

// Ids start at 10 so that a row's id can't be mistaken for its index: the first row is index 0 but
// id 10.
QList<TDupRow> Rows(const QList<QStringList> &values) {
    QList<TDupRow> rows;
    int id = 10;
    for (const QStringList &v : values) rows << TDupRow{id++, v};
    return rows;
}

using test::LanguageGuard;

QStringList Column(const QString &listId, int column) { return test::StoredColumn(listId, column); }

} // namespace

// ---- duplicates ----

TEST(Duplicates, GroupsByAddressKeyInOrderOfFirstAppearance) {
    const QList<TDupRow> rows = Rows({
        {"x", "Ann Smith <ANN@Example.COM>"}, // 10
        {"x", "bob@example.com"},             // 11
        {"x", "  "},                          // 12: blank never groups
        {"x", "ann@example.com"},             // 13
        {"x", "not an address"},              // 14
        {"x", "\"<>\""},                      // 15: quotes and brackets only
        {"x", "NOT an address"},              // 16: invalid text groups like an address
        {"x", "\" <> \""},                    // 17
        {"x"},                                // 18: short row
    });
    const TDupGroups groups = FindDuplicates(rows, 1);
    ASSERT_EQ(groups.Count(), 2);
    EXPECT_EQ(groups.Groups[0].Key, QStringLiteral("ann@example.com"));
    EXPECT_EQ(groups.Groups[0].Rows[0].ID, 10);
    EXPECT_EQ(groups.Groups[0].Rows[1].ID, 13);
    EXPECT_EQ(groups.Groups[1].Rows.size(), 2);
    EXPECT_EQ(groups.Groups[1].Rows[1].ID, 16);
    // Counts the rows beyond the first of a group: two groups of two rows give 1 + 1 = 2.
    EXPECT_EQ(groups.DuplicateRows(), 2);
    // A column index of -1, or one past the end of the rows, gives no groups instead of failing.
    EXPECT_TRUE(FindDuplicates(rows, -1).Empty());
    EXPECT_TRUE(FindDuplicates(rows, 5).Empty());
}

TEST(Duplicates, MergeFillsBlankFieldsFromTheFirstOtherRowAsItStands) {
    TDupGroups groups = FindDuplicates(Rows({{"a@x.org", "", "Paris"},
                                             {"A@x.org", " \t", ""},
                                             {"a@x.org", " word ", "Lyon"}}),
                                       0);
    ASSERT_EQ(groups.Count(), 1);
    TDupGroup &g = groups.Groups[0];
    // The kept row is the first one unless Keep says otherwise. Its blank second field passes over
    // the " \t" of row 11, which counts as blank too, and takes " word " from row 12 with its
    // spaces. Paris stays although row 12 has Lyon, because a filled field is not overwritten.
    EXPECT_EQ(g.KeptValues(), (QStringList{"a@x.org", " word ", "Paris"}));
    EXPECT_TRUE(g.KeptChanges());
    // Row -1 is the group's own line and rows from 0 up are its members. Columns 0 and 1 hold the
    // address with its count and the action, so the list's fields start at column 2: column 3
    // shows Values[1].
    EXPECT_EQ(DupCellText(g, -1, 0), QStringLiteral("a@x.org  (3 rows)"));
    EXPECT_EQ(DupCellText(g, -1, 1), QStringLiteral("Keep one, fill in its empty fields"));
    EXPECT_EQ(DupCellText(g, -1, 3), QStringLiteral(" word "));
    EXPECT_EQ(DupCellText(g, 0, 1), QStringLiteral("Kept, empty fields filled in"));
    EXPECT_EQ(DupCellText(g, 1, 1), QStringLiteral("Deleted"));
    EXPECT_EQ(DupCellText(g, 1, 2), QStringLiteral("A@x.org"));
    // Without a change to Keep, index 0 is kept, so the ids of the other two rows are up for
    // deletion.
    EXPECT_EQ(g.DeletedIDs(), (QList<int>{11, 12}));

    // Keeping the third row: it has no blank field, so nothing is rewritten.
    g.Keep = 2;
    EXPECT_FALSE(g.KeptChanges());
    EXPECT_EQ(DupCellText(g, 2, 1), QStringLiteral("Kept"));
    EXPECT_EQ(g.DeletedIDs(), (QList<int>{10, 11}));
    g.Keep = 0;
    // daKeepOne still deletes the other rows but leaves the kept one as it stands, blanks
    // included. KeptValues therefore equals the row's stored values and no update is needed.
    g.Action = TDupAction::daKeepOne;
    EXPECT_FALSE(g.KeptChanges());
    EXPECT_EQ(g.KeptValues(), g.Rows[0].Values);
    g.Action = TDupAction::daKeepAll;
    // With daKeepAll the index in Keep no longer matters: no row is deleted and a member other
    // than the kept one reads "Kept" as well.
    EXPECT_TRUE(g.DeletedIDs().isEmpty());
    EXPECT_EQ(DupCellText(g, 1, 1), QStringLiteral("Kept"));
}

TEST(Duplicates, ChangesAndTheQuestionFollowTheChoices) {
    TDupGroups groups = FindDuplicates(Rows({{"a@x.org", "Ann"},     // 10
                                             {"b@x.org", ""},        // 11
                                             {"a@x.org", ""},        // 12
                                             {"b@x.org", "Bob"}}),   // 13
                                       0);
    QList<TDupRow> updates;
    QList<int> deletions;
    CollectDuplicateChanges(groups, updates, deletions);
    // Group a keeps row 10, which already has Ann, so there is nothing to write. Group b keeps row
    // 11, whose empty name is filled with Bob from row 13.
    ASSERT_EQ(updates.size(), 1); // only b's kept row gains a value
    EXPECT_EQ(updates[0].ID, 11);
    EXPECT_EQ(updates[0].Values, (QStringList{"b@x.org", "Bob"}));
    EXPECT_EQ(deletions, (QList<int>{12, 13}));
    // The numbers are deletions first, then rows to fill in. A count of 1 takes the singular, and
    // the part about filling in is dropped when its count is 0, as the next check shows.
    EXPECT_EQ(DupCleanUpQuestion(QStringLiteral("Leads"), 2, 1),
              QStringLiteral("In the list \"Leads\": delete 2 rows and fill in the empty fields of 1 row?\n\n"
                             "This cannot be undone."));
    EXPECT_EQ(DupCleanUpQuestion(QStringLiteral("Leads"), 1, 0),
              QStringLiteral("In the list \"Leads\": delete 1 row?\n\nThis cannot be undone."));

    groups.SetAll(TDupAction::daKeepAll);
    // Both lists still hold the changes of the first call. They must come back empty, so the
    // function replaces their contents and does not append to them.
    CollectDuplicateChanges(groups, updates, deletions);
    EXPECT_TRUE(updates.isEmpty());
    EXPECT_TRUE(deletions.isEmpty());
    // An empty question tells the caller that there is nothing to confirm.
    EXPECT_TRUE(DupCleanUpQuestion(QStringLiteral("Leads"), 0, 0).isEmpty());
    // The summary counts what was found, not what will be done: two duplicate rows are reported
    // even though the action is now daKeepAll for both groups.
    EXPECT_EQ(DupSummaryText(groups, 1234),
              QStringLiteral("Rows with a duplicate address: 2     Addresses with more than one row: 2     "
                             "Contacts in the list: 1,234"));
}

TEST(Duplicates, RowCountFollowsThePluralRule) {
    EXPECT_EQ(RowCountText(1), QStringLiteral("1 row"));
    EXPECT_EQ(RowCountText(0), QStringLiteral("0 rows"));
    // The guard switches the language for the rest of this test and restores the previous one when
    // it goes out of scope, also if an expectation fails. In language 3 zero takes the text for
    // one row, where English takes the text for many.
    LanguageGuard fr(3);
    EXPECT_EQ(RowCountText(0), DuplicatesTexts().Text("TfmDuplicates.SRowOne").arg(0));
}

// ---- merging lists ----

TEST(MergeLists, ChecksRunInTheirOrder) {
    // Compares exactly, so the entry with spaces around "Merged list" is found to be taken only if
    // the name is trimmed before this is called.
    const auto taken = [](const QString &n) { return n == QLatin1String("Merged list"); };
    struct Case {
        int ticked;
        bool intoNew;
        const char *name;
        const char *into;
        TMergeProblem expected;
    } cases[] = {
        {1, true, "", "", TMergeProblem::mpTooFew},
        {2, true, "  ", "", TMergeProblem::mpNoName},
        {2, true, " Merged list ", "", TMergeProblem::mpNameTaken},
        {2, true, "Other", "", TMergeProblem::mpNone},
        {3, false, "", "", TMergeProblem::mpNoInto},
        {2, false, "Merged list", "00002", TMergeProblem::mpNone},
    };
    // The first case has too few lists and no name, and must report the former: the count is
    // looked at before anything else. In the last case the name is taken but plays no part,
    // because the merge goes into an existing list.
    for (const Case &c : cases)
        EXPECT_EQ(CheckMergeChoice(c.ticked, c.intoNew, QString::fromUtf8(c.name), QString::fromUtf8(c.into), taken),
                  c.expected)
            << c.ticked << " " << c.name;
    EXPECT_EQ(MergeProblemText(TMergeProblem::mpNameTaken), QStringLiteral("There is a list with that name already."));

    EXPECT_EQ(MergeIntoIndex({"a", "b", "c"}, "b"), 1);
    EXPECT_EQ(MergeIntoIndex({"a", "c"}, "b"), 0); // the chosen one was unticked
    // With no list left to choose from there is no index to fall back on, hence -1 and not 0.
    EXPECT_EQ(MergeIntoIndex({}, "b"), -1);
}

TEST(MergeLists, NewListTakesTheUnionOfColumnsFirstSpellingWins) {
    // The two lists spell the address column differently and hold it at different positions, so
    // columns have to be matched by name without regard to case.
    TContactList a{"00002", "A", "Email", {"A", "Email"}, 0};
    TContactList b{"00003", "B", "email", {"email", "B"}, 0};
    TContactList none{"00004", "C", "", {"Z"}, 0};
    QString emailCol;
    // Columns are appended in the order of the lists, and b's "email" is dropped as a repeat of
    // "Email". The address column comes from the first list that has one: the list with none is
    // skipped although it stands first.
    EXPECT_EQ(MergeColumns({none, a, b}, emailCol), (QStringList{"Z", "A", "Email", "B"}));
    EXPECT_EQ(emailCol, QStringLiteral("Email"));
    EXPECT_EQ(MergeColumns({b, a}, emailCol), (QStringList{"email", "B", "A"}));
    EXPECT_EQ(emailCol, QStringLiteral("email"));

    // The last two flags are leaving out repeated addresses and deleting the sources. The name is
    // empty because the target is the existing list 00003.
    TMergeChoice into{{"00002", "00003", "00004"}, {}, "00003", true, true};
    // The target is taken out of the sources. Otherwise its rows would be copied onto itself, and
    // deleting the sources afterwards would delete the merged list.
    EXPECT_EQ(MergeSourceIds(into), (QStringList{"00002", "00004"}));
    EXPECT_EQ(MergeDeleteQuestion({"A", "C"}, {"Spring"}),
              QStringLiteral("Once they are merged, delete \"A\" and \"C\"?\n\nThese campaigns send to them and would "
                             "no longer: \"Spring\".\n\nThis cannot be undone."));
}

class MergeStore : public ::testing::Test {
protected:
    void SetUp() override {
        data.OpenDatabase();
        a = CreateContactList(QStringLiteral("A"), {QStringLiteral("A"), QStringLiteral("Email")});
        SetListEmailColumn(a, QStringLiteral("Email"));
        b = CreateContactList(QStringLiteral("B"), {QStringLiteral("email"), QStringLiteral("B")});
        SetListEmailColumn(b, QStringLiteral("email"));
        InsertContact(a, {QStringLiteral("a1"), QStringLiteral("ann@x.org")});
        InsertContact(a, {QStringLiteral("a2"), QStringLiteral("both@x.org")});
        InsertContact(b, {QStringLiteral("BOTH@x.org"), QStringLiteral("b1")});
        InsertContact(b, {QStringLiteral("cy@x.org"), QStringLiteral("b2")});
    }
    test::TTestData data;
    QString a, b;
};

TEST_F(MergeStore, IntoANewListLeavingOutRepeatsThenDeletingTheSources) {
    const TMergeResult r = RunMergeLists({{a, b}, QStringLiteral("All"), {}, true, true});
    ASSERT_TRUE(r.Error.isEmpty()) << r.Error.toStdString();
    EXPECT_EQ(r.Copied, 3);
    EXPECT_EQ(r.LeftOut, 1);
    TContactList all;
    ASSERT_TRUE(GetContactList(r.TargetID, all));
    EXPECT_EQ(all.ListColsSL, (QStringList{"A", "Email", "B"}));
    EXPECT_EQ(all.EmailAddrCol, QStringLiteral("Email"));
    EXPECT_EQ(Column(r.TargetID, 1), (QStringList{"ann@x.org", "both@x.org", "cy@x.org"}));
    // The first two rows come from a, which has no column B. The value "b1" is absent: a row that
    // is left out is dropped whole and does not fill blanks in the row that was copied before it.
    EXPECT_EQ(Column(r.TargetID, 2), (QStringList{"", "", "b2"}));
    TContactList gone;
    // The sources go after the copy, as the last flag of the choice asked.
    EXPECT_FALSE(GetContactList(a, gone));
    EXPECT_FALSE(GetContactList(b, gone));
    EXPECT_EQ(MergeDoneText(r), QStringLiteral("3 contacts merged into \"All\".\n"
                                               "1 contact whose address was there already were left out."));
}

TEST_F(MergeStore, IntoATickedListKeepsItAndCopiesEveryRowWhenAsked) {
    const TMergeResult r = RunMergeLists({{a, b}, {}, b, false, true});
    ASSERT_TRUE(r.Error.isEmpty()) << r.Error.toStdString();
    EXPECT_EQ(r.TargetID, b);
    EXPECT_EQ(r.TargetName, QStringLiteral("B"));
    // The target's own two rows are not counted as copied; the 2 are the rows of a.
    EXPECT_EQ(r.Copied, 2);
    EXPECT_EQ(r.LeftOut, 0);
    // The target's rows keep their place and a's follow. Since repeats were not to be left out,
    // the same address now stands there twice, in both spellings.
    EXPECT_EQ(Column(b, 0), (QStringList{"BOTH@x.org", "cy@x.org", "ann@x.org", "both@x.org"}));
    TContactList l;
    EXPECT_TRUE(GetContactList(b, l));
    EXPECT_FALSE(GetContactList(a, l));
    EXPECT_EQ(MergeDoneText(r), QStringLiteral("2 contacts merged into \"B\"."));
}

TEST_F(MergeStore, AFailedCopyStopsTheMergeAndDeletesNothing) {
    const QString c = CreateContactList(QStringLiteral("C"), {QStringLiteral("Email")});
    SetListEmailColumn(c, QStringLiteral("Email"));
    {
        TDbTurn turn;
        // Makes one chosen insert fail inside SQLite, so the merge meets a real database error
        // halfway through. The trigger is on the target c and fires for the last row of b.
        turn.Query(QStringLiteral("CREATE TRIGGER boom BEFORE INSERT ON \"list_%1\" WHEN NEW.\"email\" = 'cy@x.org' "
                                 "BEGIN SELECT RAISE(ABORT, 'disk on fire'); END")
                       .arg(c))
            .Exec();
    }
    const TMergeResult r = RunMergeLists({{a, b, c}, {}, c, true, true});
    EXPECT_TRUE(r.Error.contains(QStringLiteral("disk on fire"))) << r.Error.toStdString();
    EXPECT_EQ(Column(c, 0), (QStringList{"ann@x.org", "both@x.org"}));
    TContactList l;
    // Deleting waits until the copy has succeeded for the lists as a whole. Even a, whose rows had
    // arrived in full, must still exist.
    EXPECT_TRUE(GetContactList(a, l));
    EXPECT_TRUE(GetContactList(b, l));
    EXPECT_EQ(GetContactIds(b).size(), 2);
}

// ---- address check ----

TEST(AddressCheck, AsksEachUncachedDomainOfAValidAddressOnceInOrdinalOrder) {
    TContact_List contacts;
    int id = 0;
    // The values cover a display name, a domain in two spellings, an address without a domain, a
    // domain already in the cache and a blank. The contact added after the loop has no field at
    // index 1 at all and must be passed over like a blank.
    for (const char *v : {"z@beta.org", "Ann <a@Alpha.org>", "b@alpha.org", "bad@", "c@cached.org", "d@Zed.org", ""})
        contacts << TContact{QStringLiteral("00002"), ++id, {QStringLiteral("n"), QString::fromUtf8(v)}};
    contacts << TContact{QStringLiteral("00002"), ++id, {QStringLiteral("short")}};
    TDomainMailCache cache;
    cache.insert(QStringLiteral("cached.org"), TDomainMail::dmNo);
    // Domains are lower-cased before they are compared and sorted, so Alpha.org and alpha.org are
    // asked about once. A cached answer spares the lookup even when it says that the domain takes
    // no mail.
    EXPECT_EQ(DomainsToCheck(contacts, 1, cache), (QStringList{"alpha.org", "beta.org", "zed.org"}));
    EXPECT_TRUE(DomainsToCheck(contacts, -1, cache).isEmpty());
}

TEST(AddressCheck, SixteenWorkersGiveWhatASequentialRunGives) {
    QStringList domains;
    for (int i = 0; i < 500; ++i) domains << QStringLiteral("d%1.test").arg(i);
    // The answer depends on the number in the name alone, for example d7.test gives 7 % 3 = 1 and
    // so mlNo. Whichever worker takes a domain, its result is the same, and a difference between
    // the runs can only come from the run itself.
    const auto lookup = [](const QString &d) {
        const int n = d.mid(1, d.indexOf(QLatin1Char('.')) - 1).toInt();
        return n % 3 == 0 ? TMailLookup::mlYes : n % 3 == 1 ? TMailLookup::mlNo : TMailLookup::mlFailed;
    };
    TDomainCheckRun one(domains, lookup, 1);
    one.Start();
    one.Wait();
    TDomainCheckRun many(domains, lookup, 16);
    EXPECT_EQ(many.Threads(), 16);
    many.Start();
    many.Wait();
    EXPECT_TRUE(many.Finished());
    EXPECT_EQ(many.Done(), 500);
    // Results are kept by the position of the domain, not by the time of the answer; otherwise
    // sixteen workers would give them in a different order from one.
    EXPECT_EQ(many.Results(), one.Results());
    EXPECT_GE(TDomainCheckRun(domains, lookup).Threads(), 8);
    // The number of threads follows the work: a single domain gets a single worker, while 500 get
    // at least eight.
    EXPECT_EQ(TDomainCheckRun({"one.test"}, lookup).Threads(), 1);
}

TEST(AddressCheck, CancelStopsNewLookupsAndKeepsTheAnswersSoFar) {
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    std::atomic<int> started{0};
    QStringList domains;
    for (int i = 0; i < 100; ++i) domains << QStringLiteral("d%1.test").arg(i);
    TDomainCheckRun run(domains, [&](const QString &) {
        // Counts before taking the lock, so the test can see that a worker is inside the lookup
        // while it is held there.
        ++started;
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return release; });
        return TMailLookup::mlYes;
    }, 8);
    run.Start();
    while (started.load() < 8) std::this_thread::yield();
    // By now the eight workers are all blocked in a lookup. Cancelling before they are released is
    // what makes the count exact: a worker let go earlier could have started on a ninth domain.
    run.Cancel();
    {
        // The flag is set under the mutex that the waiting workers use. Without it a worker could
        // test the flag, miss the notification and sleep on, and Wait would never return.
        std::lock_guard<std::mutex> lock(m);
        release = true;
    }
    cv.notify_all();
    run.Wait();
    EXPECT_TRUE(run.Cancelled());
    EXPECT_EQ(run.Done(), 8); // the running lookups finished, no new one began
    EXPECT_EQ(std::count(run.Results().begin(), run.Results().end(), TMailLookup::mlYes), 8);
}

TEST(AddressCheck, AThrowingLookupEndsTheRunWithTheRestFailed) {
    QStringList domains;
    for (int i = 0; i < 50; ++i) domains << QStringLiteral("d%1.test").arg(i);
    // A single worker takes the domains in order, so exactly d0, d1 and d2 are answered before d3
    // throws. With more workers the number of answers would vary.
    TDomainCheckRun run(domains, [](const QString &d) -> TMailLookup {
        if (d == QLatin1String("d3.test")) throw std::runtime_error("resolver gone");
        return TMailLookup::mlYes;
    }, 1);
    run.Start();
    run.Wait();
    // A run ended by an exception is told apart from one that was cancelled: Cancelled stays false
    // and Failure carries the exception's text.
    EXPECT_FALSE(run.Cancelled());
    EXPECT_EQ(run.Failure(), QStringLiteral("resolver gone"));
    EXPECT_EQ(std::count(run.Results().begin(), run.Results().end(), TMailLookup::mlYes), 3);
    EXPECT_EQ(run.Results()[3], TMailLookup::mlFailed);
    // Domains that were never reached read as failed, not as taking no mail, so they can't be
    // mistaken for an answer.
    EXPECT_EQ(run.Results()[49], TMailLookup::mlFailed);
}

TEST(AddressCheck, OnlyAnswersAreStoredSoFailuresAreAskedAgain) {
    test::TTestData data;
    data.OpenDatabase();
    const QStringList domains{"yes.test", "no.test", "failed.test"};
    const TDomainCheckSummary s =
        SaveDomainCheckResults(domains, {TMailLookup::mlYes, TMailLookup::mlNo, TMailLookup::mlFailed});
    // Checked counts the domains that gave an answer, yes or no; the failed one is counted apart.
    // NoMail is the part of Checked that said no.
    EXPECT_EQ(s.Checked, 2);
    EXPECT_EQ(s.NoMail, 1);
    EXPECT_EQ(s.Failed, 1);
    const TDomainMailCache cache = GetDomainMailCache(60);
    EXPECT_EQ(cache.value(QStringLiteral("yes.test")), TDomainMail::dmYes);
    EXPECT_EQ(cache.value(QStringLiteral("no.test")), TDomainMail::dmNo);
    // DomainsToCheck skips what is in the cache, so leaving the failed domain out of it is what
    // gets it asked again.
    EXPECT_FALSE(cache.contains(QStringLiteral("failed.test")));
    EXPECT_EQ(DomainCheckDoneText(s, false),
              QStringLiteral("Domains checked: 2. Taking no mail: 1.\nCould not be looked up (try again later): 1."));
    EXPECT_EQ(DomainCheckDoneText({3, 0, 0}, false), QStringLiteral("Domains checked: 3. Taking no mail: 0."));
    // A stopped run gets this text in place of the counts, even though the summary has them.
    EXPECT_EQ(DomainCheckDoneText(s, true), QStringLiteral("Stopped. The domains checked so far are kept."));
}

TEST(AddressCheck, TheAnswerFileReplacesDnsForEveryWorker) {
    QTemporaryDir dir;
    const QString file = test::WriteTestFile(dir, "dns.txt",
                                             "mx:mail.test\tmx.mail.test\nmx:null.test\t.\na:web.test\t192.0.2.1\n"
                                             "fail:down.test\tx\n");
    // A resolver that must never be asked.
    struct TRefuse final : IDnsResolver {
        // Atomic because up to sixteen workers might call Query at once if the answer file were
        // passed by.
        std::atomic<int> Asked{0};
        TDnsAnswer Query(const QString &, TDnsType) override {
            ++Asked;
            return {};
        }
    };
    auto refuse = std::make_shared<TRefuse>();
    SetSystemDnsResolver(refuse);
    LoadDnsAnswerFile(file);
    const QStringList domains{"down.test", "mail.test", "null.test", "web.test"};
    TDomainCheckRun run(domains, QuickDomainLookup(), 16);
    run.Start();
    run.Wait();
    // The answer file and the resolver are set for the whole process. Both are put back here so
    // that later tests don't get these answers.
    ClearDnsAnswerFile();
    SetSystemDnsResolver(nullptr);
    // An MX of "." is the standard way to say that a domain takes no mail, hence mlNo for
    // null.test. web.test has no MX but an address record, which mail falls back on, so it counts
    // as yes.
    EXPECT_EQ(run.Results(), (std::vector<TMailLookup>{TMailLookup::mlFailed, TMailLookup::mlYes, TMailLookup::mlNo,
                                                        TMailLookup::mlYes}));
    EXPECT_EQ(refuse->Asked.load(), 0);
}

TEST(AddressCheck, LookupsKeepTheServerButWaitAtMostTwoSecondsATry) {
    // Pairs of the given and the resulting settings. A time-out of 5000 ms is cut to 2000, 300 is
    // below the limit and stays, and 0 is raised to 1. The number of tries becomes 2 whether 1 or
    // 4 was given.
    const std::pair<TDnsServerConfig, TDnsServerConfig> cases[] = {
        {{QString(), 53, 5000, 1}, {QString(), 53, 2000, 2}},
        {{QStringLiteral("127.0.0.1"), 5353, 300, 4}, {QStringLiteral("127.0.0.1"), 5353, 300, 2}},
        {{QStringLiteral("::1"), 53, 0, 1}, {QStringLiteral("::1"), 53, 1, 2}},
    };
    for (const auto &[given, used] : cases) {
        const TDnsServerConfig c = QuickDnsConfig(given);
        EXPECT_EQ(c.Server, used.Server);
        EXPECT_EQ(c.Port, used.Port);
        EXPECT_EQ(c.TimeoutMs, used.TimeoutMs) << given.TimeoutMs;
        EXPECT_EQ(c.Retries, used.Retries);
    }
}

TEST(AddressCheck, AgainstADnsServerOnLoopbackWithShortTimeOuts) {
    if (!test::TDnsServer::Available()) GTEST_SKIP() << "nsd is not installed";
    test::TDnsServer server({{QStringLiteral("qvnt.test"),
                              QStringLiteral("$ORIGIN qvnt.test.\n$TTL 300\n"
                                             "@ IN SOA ns.qvnt.test. admin.qvnt.test. 1 3600 600 86400 300\n"
                                             "@ IN NS ns.qvnt.test.\n"
                                             "ns IN A 127.0.0.1\n"
                                             "good IN MX 10 mx.good.qvnt.test.\n"
                                             "nullmx IN MX 0 .\n"
                                             "aonly IN A 192.0.2.1\n"
                                             "nomail IN TXT \"no mail here\"\n")}});
    ASSERT_TRUE(server.Running()) << server.Error().toStdString();
    // An answer file left loaded would be used instead of DNS, and the server would not be asked.
    ClearDnsAnswerFile();
    SetSystemDnsResolver(
        std::make_shared<TLdnsResolver>(TDnsServerConfig{QStringLiteral("127.0.0.1"), server.Port(), 9000, 3}));
    // The five names are repeated four times, giving twenty lookups, so that sixteen workers have
    // enough to do at once.
    QStringList domains;
    for (int i = 0; i < 4; ++i)
        domains << QStringLiteral("good.qvnt.test") << QStringLiteral("nullmx.qvnt.test")
                << QStringLiteral("aonly.qvnt.test") << QStringLiteral("nomail.qvnt.test")
                << QStringLiteral("missing.qvnt.test");
    TDomainCheckRun run(domains, QuickDomainLookup(), 16);
    run.Start();
    run.Wait();
    SetSystemDnsResolver(nullptr);
    for (int i = 0; i < domains.size(); i += 5) {
        EXPECT_EQ(run.Results()[size_t(i)], TMailLookup::mlYes);
        EXPECT_EQ(run.Results()[size_t(i + 1)], TMailLookup::mlNo);
        EXPECT_EQ(run.Results()[size_t(i + 2)], TMailLookup::mlYes);
        // nomail exists but has neither an MX nor an address record, and missing does not exist at
        // all. Both are definite answers from the server and must give mlNo, not mlFailed.
        EXPECT_EQ(run.Results()[size_t(i + 3)], TMailLookup::mlNo);
        EXPECT_EQ(run.Results()[size_t(i + 4)], TMailLookup::mlNo);
    }
}

// ---- segment editor ----

TEST(SegmentRules, FieldsOfferTheirOperatorsAndValues) {
    const QList<TSegField> fields = SegmentFields({QStringLiteral("email"), QStringLiteral("city")});
    // The list's two columns come first and three built-in fields follow, whose keys start with @.
    // Those take the two operators on days, while a column takes seven others.
    ASSERT_EQ(fields.size(), 5);
    EXPECT_EQ(fields[2].Caption, QStringLiteral("Opened"));
    EXPECT_EQ(fields[4].Key, QStringLiteral("@sent"));
    EXPECT_EQ(SegOpsFor(QStringLiteral("@opened")), (QList<TSegOp>{TSegOp::soWithinDays, TSegOp::soNotWithinDays}));
    EXPECT_EQ(SegOpsFor(QStringLiteral("city")).size(), 7);
    EXPECT_FALSE(SegOpTakesValue(TSegOp::soEmpty));
    EXPECT_FALSE(SegOpTakesValue(TSegOp::soNotEmpty));
    EXPECT_TRUE(SegOpTakesValue(TSegOp::soStartsWith));
}

TEST(SegmentRules, AddRefusesDaysThatAreNotAWholeNumberAboveZero) {
    struct Case {
        const char *field;
        TSegOp op;
        const char *value;
        TSegAddProblem expected;
        const char *stored;
    } cases[] = {
        {"@opened", TSegOp::soWithinDays, "0", TSegAddProblem::apBadDays, ""},
        {"@opened", TSegOp::soWithinDays, "-3", TSegAddProblem::apBadDays, ""},
        {"@clicked", TSegOp::soNotWithinDays, "ten", TSegAddProblem::apBadDays, ""},
        {"@sent", TSegOp::soWithinDays, " 30 ", TSegAddProblem::apNone, "30"},
        {"city", TSegOp::soEmpty, "Paris", TSegAddProblem::apNone, ""},
        {"city", TSegOp::soIs, "", TSegAddProblem::apNone, ""},
        {"city", TSegOp::soContains, " Par ", TSegAddProblem::apNone, "Par"},
        {"", TSegOp::soIs, "x", TSegAddProblem::apNoChoice, ""},
    };
    // Values are trimmed before they are stored, so " 30 " becomes "30". An operator that takes no
    // value drops what was typed, as with Paris, while an empty value is allowed for soIs.
    for (const Case &c : cases) {
        TSegRule rule;
        EXPECT_EQ(MakeSegRule(QString::fromUtf8(c.field), true, c.op, QString::fromUtf8(c.value), rule), c.expected)
            << c.field << " " << c.value;
        // The rule's contents are looked at only after success; a refused call promises nothing
        // about them.
        if (c.expected == TSegAddProblem::apNone) {
            EXPECT_EQ(rule.Value, QString::fromUtf8(c.stored)) << c.value;
        }
    }
    TSegRule rule;
    // A false second argument refuses the rule although the field and the operator are both given.
    EXPECT_EQ(MakeSegRule(QStringLiteral("city"), false, TSegOp::soIs, {}, rule), TSegAddProblem::apNoChoice);
    EXPECT_EQ(CheckSegmentSave(QStringLiteral("  "), 1), TSegSaveProblem::spNoName);
    EXPECT_EQ(CheckSegmentSave(QStringLiteral("Active"), 0), TSegSaveProblem::spNoRules);
    EXPECT_EQ(CheckSegmentSave(QStringLiteral("Active"), 1), TSegSaveProblem::spNone);
}

TEST(SegmentRules, RuleTexts) {
    // Keys starting with @ are matched without regard to case, as @Opened shows. An unknown one,
    // such as @other, falls back to the wording for sent campaigns.
    const std::pair<TSegRule, const char *> cases[] = {
        {{"city", TSegOp::soEmpty, ""}, "city is empty"},
        {{"city", TSegOp::soNotEmpty, ""}, "city is not empty"},
        {{"city", TSegOp::soNotContains, "Par"}, "city does not contain \"Par\""},
        {{"@Opened", TSegOp::soWithinDays, "90"}, "Opened in the last 90 days"},
        {{"@clicked", TSegOp::soNotWithinDays, "7"}, "Has not clicked in the last 7 days"},
        {{"@sent", TSegOp::soNotWithinDays, "30"}, "Not sent a campaign in the last 30 days"},
        {{"@other", TSegOp::soWithinDays, "5"}, "Sent a campaign in the last 5 days"},
    };
    for (const auto &[rule, text] : cases) EXPECT_EQ(SegRuleText(rule), QString::fromUtf8(text));
    EXPECT_EQ(SegDeleteQuestion(QStringLiteral("Active"), {"Spring"}),
              QStringLiteral("Delete the segment \"Active\"? Its contacts stay in the list.\n\n"
                             "These campaigns send to it and would no longer: \"Spring\"."));
}

TEST(SegmentRules, CountReadsEngagementAfreshAndAMissingColumnIsEmpty) {
    const QStringList columns{"email", "city"};
    TContact_List contacts;
    const char *const rows[][2] = {{"Ann <ann@x.org>", "Paris"}, {"bob@x.org", ""}, {"cy@x.org", "Lyon"}};
    int id = 0;
    for (const auto &r : rows) contacts << TContact{"00002", ++id, {QString::fromUtf8(r[0]), QString::fromUtf8(r[1])}};
    int asked = 0;
    const TEngagementLookup lookup = [&](const QString &key, int days) {
        // Counts the calls to show that engagement is looked up once per count and not once per
        // contact.
        ++asked;
        EXPECT_EQ(key, QStringLiteral("@opened"));
        EXPECT_EQ(days, 90);
        return TAddressSet{QStringLiteral("ann@x.org"), QStringLiteral("bob@x.org")};
    };
    TSegment seg{0, "00002", "S", true, {{"city", TSegOp::soNotEmpty, ""}, {"@opened", TSegOp::soWithinDays, "90"}}};
    const std::vector<QString> keys = SegmentMatchKeys(contacts, 0);
    EXPECT_EQ(keys[0], QStringLiteral("ann@x.org"));
    // Both rules must hold: Bob opened but has no city, and Cy has a city but did not open, which
    // leaves Ann. With MatchAll off one rule is enough, and the three contacts all match.
    EXPECT_EQ(CountSegmentMatches(seg, columns, contacts, keys, lookup), 1);
    seg.MatchAll = false;
    EXPECT_EQ(CountSegmentMatches(seg, columns, contacts, keys, lookup), 3);
    // Two counts made two lookups, so the address set is not carried over from one count to the
    // next and newer opens are seen.
    EXPECT_EQ(asked, 2);
    // Without an e-mail column nobody has engagement.
    seg.Rules = {{"@opened", TSegOp::soWithinDays, "90"}};
    EXPECT_EQ(CountSegmentMatches(seg, columns, contacts, SegmentMatchKeys(contacts, -1), lookup), 0);
    // A column the list no longer has reads as empty.
    seg.Rules = {{"gone", TSegOp::soEmpty, ""}};
    EXPECT_EQ(CountSegmentMatches(seg, columns, contacts, keys, lookup), 3);
    EXPECT_EQ(SegMatchesText(1234, 5000), QStringLiteral("Matches 1,234 of 5,000 contacts"));
}

TEST(SegmentRules, ACancelledCountGivesNoNumber) {
    TContact_List contacts;
    for (int i = 0; i < 3000; ++i) contacts << TContact{"00002", i + 1, {QStringLiteral("a%1@x.org").arg(i)}};
    const TSegment seg{0, "00002", "S", true, {{"email", TSegOp::soNotEmpty, ""}}};
    std::atomic_bool cancel{false};
    const std::vector<QString> keys = SegmentMatchKeys(contacts, 0);
    // The lookup may be null here because no rule asks about engagement. A cancel flag that is
    // present but not set does not change the count.
    EXPECT_EQ(CountSegmentMatches(seg, {"email"}, contacts, keys, nullptr, &cancel), 3000);
    cancel = true;
    // A cancelled count returns -1 and not the matches found up to then, so a partial number can't
    // be shown as the result.
    EXPECT_EQ(CountSegmentMatches(seg, {"email"}, contacts, keys, nullptr, &cancel), -1);
}

// Questions and answers of the live count in the order they meet the
// dialog: only the newest question's first answer is shown.
TEST(SegmentRules, OnlyTheNewestCountsAnswerIsShown) {
    struct Step {
        const char *what; // "ask", or "answer" to question `n`
        int n;
        // The result expected from Take, which is true when the answer is to be shown. It has no
        // meaning for "ask" steps; `waiting` is checked after both kinds.
        bool taken;
        bool waiting;
    };
    const struct {
        const char *name;
        std::vector<Step> steps;
    } cases[] = {
        {"one question, one answer", {{"ask", 1, false, true}, {"answer", 1, true, false}}},
        {"an older answer after a newer question",
         {{"ask", 1, false, true}, {"ask", 2, false, true}, {"answer", 1, false, true}, {"answer", 2, true, false}}},
        {"an older answer after the newer one",
         {{"ask", 1, false, true}, {"ask", 2, false, true}, {"answer", 2, true, false}, {"answer", 1, false, false}}},
        {"the same answer twice", {{"ask", 1, false, true}, {"answer", 1, true, false}, {"answer", 1, false, false}}},
        {"an answer to a question never asked", {{"answer", 1, false, false}, {"ask", 1, false, true}}},
        {"asked again after an answer",
         {{"ask", 1, false, true}, {"answer", 1, true, false}, {"ask", 2, false, true}, {"answer", 1, false, true}}},
    };
    for (const auto &c : cases) {
        // A fresh object for each case, as question numbers start at 1 and go up by one with every
        // Ask.
        TSegCountAnswers answers;
        for (const Step &s : c.steps) {
            if (std::string(s.what) == "ask") EXPECT_EQ(answers.Ask(), s.n) << c.name;
            else EXPECT_EQ(answers.Take(s.n), s.taken) << c.name << ": answer " << s.n;
            // An outdated answer must not end the waiting: after asking 1 and 2, answer 1 is
            // refused and the dialog still waits for 2. An answer that came before any question is
            // refused as well and uses up no number, so the next Ask still returns 1.
            EXPECT_EQ(answers.Waiting(), s.waiting) << c.name << ": after " << s.what << " " << s.n;
        }
    }
}
