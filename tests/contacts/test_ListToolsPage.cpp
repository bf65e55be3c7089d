// The list tools and the contact dialogs driven through the Lists page on
// the offscreen platform: each modal dialog is found once it is up and
// worked with its own widgets, and the real SQLite file shows what it did.
#include "contacts/CheckAddressesDlg.h"
#include "contacts/ContactDialogs.h"
#include "contacts/DuplicatesDlg.h"
#include "contacts/ListsPage.h"
#include "contacts/MergeListsDlg.h"
#include "contacts/SegmentDlg.h"
#include "deliverability/DnsLookup.h"
#include "store/Campaigns.h"
#include "store/ContactLists.h"
#include "store/Contacts.h"
#include "store/ListHealth.h"
#include "store/Segments.h"
#include "ListsTestUtil.h"
#include "support/GuiTestMain.h"
#include "support/TestData.h"
#include "support/UiFakes.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QTreeView>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>
#include <functional>
#include <mutex>

using namespace qvnt;

namespace {

// Runs `work` on the first modal dialog of type D once it is up (from
// inside its exec()); `seen` tells whether it came.
template <class D>
void WhenModal(std::function<void(D *)> work, bool *seen = nullptr) {
    auto *timer = new QTimer;
    timer->setInterval(20);
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, work, seen, tries] {
        if (++*tries > 250) {
            timer->deleteLater();
            return;
        }
        auto *d = qobject_cast<D *>(QApplication::activeModalWidget());
        if (!d) return;
        timer->stop();
        timer->deleteLater();
        if (seen) *seen = true;
        work(d);
    });
    timer->start();
}

template <class W>
W *In(QWidget *w, const char *name) {
    W *c = w->findChild<W *>(QLatin1String(name));
    EXPECT_NE(c, nullptr) << name;
    return c;
}

QStringList Column(const QString &listId, int column) { return test::StoredColumn(listId, column); }

// The segment editor's count line once the count it waits for is in (the
// count runs on a worker after a quiet while).
QString SettledCount(TfmSegment *d) {
    for (int i = 0; i < 2000 && d->Counting(); ++i) QTest::qWait(10);
    EXPECT_FALSE(d->Counting());
    return In<QLabel>(d, "stMatches")->text();
}

// Lookups that stand until opened, as on a DNS server that does not answer.
// Shared, so lookups a cancelled check no longer waits for can still end
// after the test's dialog has gone.
struct TLookupGate {
    std::mutex M;
    std::condition_variable Cv;
    bool Open = false;
    std::atomic<int> Started{0};
    TMailLookup Stand() {
        ++Started;
        std::unique_lock<std::mutex> lock(M);
        Cv.wait(lock, [this] { return Open; });
        return TMailLookup::mlNo;
    }
    bool IsOpen() {
        std::lock_guard<std::mutex> lock(M);
        return Open;
    }
    void Release() {
        {
            std::lock_guard<std::mutex> lock(M);
            Open = true;
        }
        Cv.notify_all();
    }
    // Lets every standing lookup end and waits until their threads are joined.
    void OpenAndDrain() {
        Release();
        QThreadPool::globalInstance()->waitForDone();
    }
    // A check that waits for its lookups would stand for ever: this opens
    // the gate after a long while, so such a fault fails instead of hanging
    // (what shows the fault is whether the gate was open, never the time).
    void OpenLater(QObject *context) {
        QTimer::singleShot(20000, context, [this] { Release(); });
    }
};

class ListTools : public ::testing::Test {
protected:
    void SetUp() override {
        data.OpenDatabase();
        list = CreateContactList(QStringLiteral("Leads"), {QStringLiteral("email"), QStringLiteral("city")});
        SetListEmailColumn(list, QStringLiteral("email"));
        const char *const rows[][2] = {{"ann@alpha.test", ""},      {"bob@beta.test", "Rome"},
                                       {"Ann <ANN@alpha.test>", "Paris"}, {"", "Nowhere"}};
        for (const auto &r : rows) InsertContact(list, {QString::fromUtf8(r[0]), QString::fromUtf8(r[1])});
        page = std::make_unique<TListsPage>(shell);
        page->resize(1000, 600);
        page->show();
        page->LoadContactLists();
        Select(list);
    }
    void TearDown() override {
        page->WindowClosing();
        page.reset();
    }
    void Select(const QString &id, int segment = 0) { test::SelectAndWait(*page, id, segment); }
    void Settle() {
        for (int i = 0; i < 300 && page->Busy(); ++i) QTest::qWait(10);
    }
    QString LastMessage() const {
        const auto m = prompter.OfType(QStringLiteral("message"));
        return m.isEmpty() ? QString() : m.last().Text;
    }

    test::TTestData data;
    test::TFakePrompter prompter;
    test::TTestShell shell;
    QString list;
    std::unique_ptr<TListsPage> page;
};

} // namespace

TEST_F(ListTools, DuplicatesAreReviewedThenFoldedIntoTheKeptRow) {
    bool seen = false;
    WhenModal<TfmDuplicates>(
        [&](TfmDuplicates *d) {
            EXPECT_TRUE(d->windowTitle().endsWith(QStringLiteral(" - Leads")));
            EXPECT_EQ(In<QLabel>(d, "stSummary")->text(),
                      QStringLiteral("Rows with a duplicate address: 1     Addresses with more than one row: 1     "
                                     "Contacts in the list: 4"));
            auto *tree = In<QTreeView>(d, "vstDup");
            const QModelIndex group = tree->model()->index(0, 0);
            EXPECT_EQ(group.data().toString(), QStringLiteral("ann@alpha.test  (2 rows)"));
            EXPECT_EQ(tree->model()->index(0, 3).data().toString(), QStringLiteral("Paris"));
            // Its rows follow it as lines of their own.
            EXPECT_EQ(tree->model()->rowCount(), 3);
            EXPECT_EQ(tree->model()->index(1, 1).data().toString(), QStringLiteral("Kept, empty fields filled in"));
            // Every group kept whole changes nothing: the dialog stays.
            In<QComboBox>(d, "cbAction")->setCurrentIndex(2);
            QTest::mouseClick(In<QPushButton>(d, "btApplyAll"), Qt::LeftButton);
            QTest::mouseClick(In<QPushButton>(d, "btCleanUp"), Qt::LeftButton);
            EXPECT_EQ(LastMessage(), QStringLiteral("With these choices nothing changes."));
            EXPECT_TRUE(d->isVisible());
            // Keeping the second row puts the group back to a merge.
            d->KeepRow(tree->model()->index(2, 0));
            EXPECT_EQ(tree->model()->index(0, 1).data().toString(), QStringLiteral("Keep one, fill in its empty fields"));
            EXPECT_EQ(tree->model()->index(2, 1).data().toString(), QStringLiteral("Kept"));
            // A double-click on the group's line closes it and opens it again.
            Q_EMIT tree->doubleClicked(group);
            EXPECT_EQ(tree->model()->rowCount(), 1);
            Q_EMIT tree->doubleClicked(tree->model()->index(0, 0));
            EXPECT_EQ(tree->model()->rowCount(), 3);
            EXPECT_EQ(tree->model()->index(2, 1).data().toString(), QStringLiteral("Kept"));
            prompter.Answers.push_back(QMessageBox::Yes);
            QTest::mouseClick(In<QPushButton>(d, "btCleanUp"), Qt::LeftButton);
        },
        &seen);
    page->CheckDuplicates();
    EXPECT_TRUE(seen);
    EXPECT_TRUE(prompter.Calls.last().Text.startsWith(QStringLiteral("In the list \"Leads\": delete 1 row?")));
    EXPECT_EQ(Column(list, 0), (QStringList{"bob@beta.test", "Ann <ANN@alpha.test>", ""}));
    Settle();
    EXPECT_EQ(shell.Status.last(), QStringLiteral("Duplicates cleaned up: 1 contact deleted, 0 contacts filled in."));

    page->CheckDuplicates();
    EXPECT_EQ(LastMessage(), QStringLiteral("The list \"Leads\" has no duplicate addresses."));
}

TEST_F(ListTools, MergeIntoANewListAsksBeforeDeletingTheSources) {
    const QString other = CreateContactList(QStringLiteral("Other"), {QStringLiteral("Email"), QStringLiteral("zip")});
    SetListEmailColumn(other, QStringLiteral("Email"));
    InsertContact(other, {QStringLiteral("bob@beta.test"), QStringLiteral("00100")});
    InsertContact(other, {QStringLiteral("cy@gamma.test"), QStringLiteral("20100")});
    TCampaign campaign;
    campaign.CampaignName = QStringLiteral("Spring");
    campaign.ContactListIDs = {other};
    InsertCampaign(campaign);
    page->LoadContactLists();
    CreateContactList(QStringLiteral("Merged list"), {QStringLiteral("x")});

    bool seen = false;
    WhenModal<TfmMergeLists>(
        [&](TfmMergeLists *d) {
            auto *lists = In<QListWidget>(d, "clbLists");
            ASSERT_EQ(lists->count(), 3);
            EXPECT_EQ(lists->item(0)->checkState(), Qt::Checked); // the shown list
            QTest::mouseClick(In<QPushButton>(d, "btOK"), Qt::LeftButton);
            EXPECT_EQ(LastMessage(), QStringLiteral("Tick at least two lists to merge."));
            lists->item(1)->setCheckState(Qt::Checked);
            EXPECT_EQ(In<QComboBox>(d, "cbIntoList")->count(), 2);
            QTest::mouseClick(In<QPushButton>(d, "btOK"), Qt::LeftButton);
            EXPECT_EQ(LastMessage(), QStringLiteral("There is a list with that name already."));
            In<QLineEdit>(d, "edNewName")->setText(QStringLiteral(" Everyone "));
            In<QCheckBox>(d, "ckDeleteSources")->setChecked(true);
            prompter.Answers.push_back(QMessageBox::Yes);
            QTest::mouseClick(In<QPushButton>(d, "btOK"), Qt::LeftButton);
        },
        &seen);
    page->MergeLists();
    ASSERT_TRUE(seen);
    const auto asks = prompter.OfType(QStringLiteral("ask"));
    ASSERT_EQ(asks.size(), 1);
    EXPECT_EQ(asks[0].Text, QStringLiteral("Once they are merged, delete \"Leads\" and \"Other\"?\n\nThese campaigns send "
                                           "to them and would no longer: \"Spring\".\n\nThis cannot be undone."));
    EXPECT_EQ(LastMessage(), QStringLiteral("4 contacts merged into \"Everyone\".\n"
                                            "2 contacts whose address was there already were left out."));
    Settle();
    TContactList l;
    EXPECT_FALSE(GetContactList(list, l));
    EXPECT_FALSE(GetContactList(other, l));
    ASSERT_FALSE(page->ShownListId().isEmpty());
    ASSERT_TRUE(GetContactList(page->ShownListId(), l));
    EXPECT_EQ(l.ListName, QStringLiteral("Everyone"));
    EXPECT_EQ(l.ListColsSL, (QStringList{"email", "city", "zip"}));
}

TEST_F(ListTools, AddressCheckAnswersFromTheFileAndAsksNothingTwiceWithinSixtyDays) {
    QTemporaryDir dir;
    const QString file = test::WriteTestFile(dir, "dns.txt", "mx:alpha.test\tmx.alpha.test\nmx:beta.test\t.\n");
    shell.Settings().TestDnsFile = file;
    bool seen = false;
    WhenModal<TfmCheckAddresses>([&](TfmCheckAddresses *) { seen = true; });
    page->CheckAddresses();
    ClearDnsAnswerFile();
    EXPECT_TRUE(seen);
    EXPECT_EQ(LastMessage(), QStringLiteral("Domains checked: 2. Taking no mail: 1."));
    EXPECT_EQ(GetDomainMailCache(60).value(QStringLiteral("beta.test")), TDomainMail::dmNo);
    Settle();
    // The health line now counts the domain that takes no mail.
    EXPECT_TRUE(test::ReadLabel(In<QLabel>(page.get(), "lnkListHealth")).contains(QStringLiteral("Domain takes no mail: 1")));

    // The health line's own link runs the check of the shown list.
    Q_EMIT In<QLabel>(page.get(), "lnkListHealth")->linkActivated(QStringLiteral("check"));
    EXPECT_EQ(LastMessage(), QStringLiteral("Every domain in \"Leads\" was checked in the last 60 days."));
}

TEST_F(ListTools, ACancelledAddressCheckEndsWhileItsLookupsStandAndKeepsWhatCame) {
    // alpha.test answers; beta.test's server does not.
    struct TResolver final : IDnsResolver {
        std::shared_ptr<TLookupGate> Gate = std::make_shared<TLookupGate>();
        TDnsAnswer Query(const QString &name, TDnsType) override {
            if (name.startsWith(QLatin1String("beta"))) Gate->Stand();
            TDnsAnswer a;
            a.Answered = true;
            a.NameExists = false;
            return a;
        }
    };
    auto resolver = std::make_shared<TResolver>();
    const auto gate = resolver->Gate;
    SetSystemDnsResolver(resolver);
    QObject watchdog;
    gate->OpenLater(&watchdog);
    bool seen = false;
    WhenModal<TfmCheckAddresses>([&](TfmCheckAddresses *d) {
        for (int i = 0; i < 300 && (d->Run().Done() < 1 || gate->Started.load() < 1); ++i) QTest::qWait(10);
        EXPECT_EQ(d->Run().Done(), 1);
        In<QPushButton>(d, "btCancel")->click();
    }, &seen);
    page->CheckAddresses();
    const bool stoodThrough = !gate->IsOpen();
    SetSystemDnsResolver(nullptr);
    gate->OpenAndDrain();
    EXPECT_TRUE(seen);
    EXPECT_TRUE(stoodThrough); // the command ended with beta's lookup still standing
    EXPECT_EQ(LastMessage(), QStringLiteral("Stopped. The domains checked so far are kept."));
    const TDomainMailCache cache = GetDomainMailCache(60);
    EXPECT_EQ(cache.value(QStringLiteral("alpha.test")), TDomainMail::dmNo);
    EXPECT_FALSE(cache.contains(QStringLiteral("beta.test"))); // its late answer is not taken
}

TEST(CheckAddressesDialog, CancelAndTheCloseBoxCloseAtOnceWhileLookupsStillStand) {
    for (const bool closeBox : {false, true}) {
        SCOPED_TRACE(closeBox ? "close box" : "Cancel");
        auto gate = std::make_shared<TLookupGate>();
        QStringList domains;
        for (int i = 0; i < 40; ++i) domains << QStringLiteral("d%1.test").arg(i);
        {
            // d0 answers at once; every other lookup stands.
            TfmCheckAddresses d(nullptr, domains, [gate](const QString &domain) {
                return domain == QLatin1String("d0.test") ? TMailLookup::mlYes : gate->Stand();
            });
            d.show();
            // The worker that answered d0 stands on the next domain too.
            const int threads = d.Run().Threads();
            for (int i = 0; i < 300 && (d.Run().Done() < 1 || gate->Started.load() < threads); ++i) QTest::qWait(10);
            EXPECT_EQ(d.Run().Done(), 1);
            if (closeBox) EXPECT_FALSE(d.close());
            else In<QPushButton>(&d, "btCancel")->click();
            for (int i = 0; i < 300 && d.isVisible(); ++i) QTest::qWait(10);
            EXPECT_FALSE(d.isVisible()); // closed with its lookups still standing
            if (d.isVisible()) gate->Release(); // the fault: let it end rather than hang
            EXPECT_EQ(d.result(), QDialog::Rejected);
            EXPECT_TRUE(d.Cancelled());
            EXPECT_EQ(gate->Started.load(), threads); // no new lookup began
            // The answer that came is kept; the standing ones count as failed
            // and stay so when they end.
            const std::vector<TMailLookup> before = d.Run().Results();
            EXPECT_EQ(before[0], TMailLookup::mlYes);
            EXPECT_EQ(std::count(before.begin(), before.end(), TMailLookup::mlFailed), 39);
            gate->Release();
            for (int i = 0; i < 300 && d.Run().Done() < threads + 1; ++i) QTest::qWait(10);
            EXPECT_EQ(d.Run().Done(), threads + 1);
            EXPECT_EQ(d.Run().Results(), before);
        }
        gate->OpenAndDrain();
    }
}

// Enter in the value box adds the condition and nothing more: the dialog
// stays open for the next one, and the next value typed replaces the last.
// Enter elsewhere still saves.
TEST(SegmentEditor, EnterInTheValueBoxAddsAConditionAndKeepsTheDialogOpen) {
    TSegment segment{0, "00002", "", true, {}};
    TfmSegment d(nullptr, segment, QStringList{"email", "city"}, 10,
                 [](const TSegment &, const std::atomic_bool &) { return 1; });
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    In<QLineEdit>(&d, "edName")->setText(QStringLiteral("Romans"));
    In<QComboBox>(&d, "cbField")->setCurrentIndex(1); // city
    auto *value = In<QLineEdit>(&d, "edValue");
    value->setFocus();
    value->setText(QStringLiteral("Rome"));
    QTest::keyClick(value, Qt::Key_Return);
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(d.result(), QDialog::Rejected);
    ASSERT_EQ(In<QListWidget>(&d, "lbRules")->count(), 1);
    EXPECT_EQ(In<QListWidget>(&d, "lbRules")->item(0)->text(), QStringLiteral("city is \"Rome\""));
    QTest::keyClicks(value, QStringLiteral("Milan")); // typed over the one just added
    QTest::keyClick(value, Qt::Key_Enter);
    ASSERT_EQ(In<QListWidget>(&d, "lbRules")->count(), 2);
    EXPECT_EQ(In<QListWidget>(&d, "lbRules")->item(1)->text(), QStringLiteral("city is \"Milan\""));
    EXPECT_TRUE(d.isVisible());
    QTest::keyClick(In<QLineEdit>(&d, "edName"), Qt::Key_Return);
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(d.Segment().Rules.size(), 2);
}

// The count runs off the window's thread: the first count is held on its
// worker while the user goes on; a newer change's answer is shown, the
// older one, let go later, is dropped; changes inside the quiet while ask
// once; and closing stops a count that is still running.
TEST(SegmentEditor, CountsOffTheWindowThreadAndDropsAStaleAnswer) {
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    std::atomic<int> calls{0};
    std::atomic<bool> firstRunning{false}, sawCancel{false};
    std::atomic<Qt::HANDLE> thread{nullptr};
    const TSegmentCount count = [&](const TSegment &s, const std::atomic_bool &cancel) {
        thread = QThread::currentThreadId();
        if (++calls == 1) {
            firstRunning = true;
            std::unique_lock<std::mutex> lock(m);
            cv.wait(lock, [&] { return release; });
            return 111;
        }
        if (s.Rules.size() == 2) { // held until the dialog closes
            while (!cancel.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            sawCancel = true;
            return -1;
        }
        return s.MatchAll ? 7 : 9;
    };
    TSegment segment{0, "00002", "S", true, {{"city", TSegOp::soNotEmpty, ""}}};
    auto d = std::make_unique<TfmSegment>(nullptr, segment, QStringList{"email", "city"}, 10, count);
    d->show();
    auto *matches = In<QLabel>(d.get(), "stMatches");
    for (int i = 0; i < 1000 && !firstRunning; ++i) QTest::qWait(10);
    ASSERT_TRUE(firstRunning.load());
    EXPECT_NE(thread.load(), QThread::currentThreadId());
    EXPECT_TRUE(d->Counting());
    EXPECT_EQ(matches->text(), QStringLiteral("Counting the matching contacts..."));

    // Three changes before the quiet while ends ask one count.
    auto *any = In<QRadioButton>(d.get(), "rbAny");
    auto *all = In<QRadioButton>(d.get(), "rbAll");
    any->setChecked(true);
    all->setChecked(true);
    any->setChecked(true);
    EXPECT_EQ(SettledCount(d.get()), QStringLiteral("Matches 9 of 10 contacts"));
    EXPECT_EQ(calls.load(), 2);
    {
        std::lock_guard<std::mutex> lock(m);
        release = true;
    }
    cv.notify_all();
    QTest::qWait(3 * TfmSegment::kCountDelayMs);
    EXPECT_EQ(matches->text(), QStringLiteral("Matches 9 of 10 contacts"));
    EXPECT_FALSE(d->Counting());

    // A count still running when the dialog closes is cancelled and waited for.
    In<QComboBox>(d.get(), "cbField")->setCurrentIndex(0);
    In<QComboBox>(d.get(), "cbOp")->setCurrentIndex(6); // is not empty
    QTest::mouseClick(In<QPushButton>(d.get(), "btAdd"), Qt::LeftButton);
    for (int i = 0; i < 1000 && calls < 3; ++i) QTest::qWait(10);
    ASSERT_EQ(calls.load(), 3);
    EXPECT_TRUE(d->Counting());
    d->reject();
    EXPECT_TRUE(sawCancel.load());
    d.reset();
    QTest::qWait(50); // a late answer finds no dialog
}

TEST_F(ListTools, SegmentIsBuiltWithALiveCountSavedAndDeletedNamingItsCampaigns) {
    bool seen = false;
    WhenModal<TfmSegment>(
        [&](TfmSegment *d) {
            EXPECT_EQ(d->windowTitle(), QStringLiteral("New segment"));
            auto *field = In<QComboBox>(d, "cbField");
            auto *op = In<QComboBox>(d, "cbOp");
            auto *value = In<QLineEdit>(d, "edValue");
            EXPECT_EQ(SettledCount(d), QStringLiteral("Matches 4 of 4 contacts"));
            field->setCurrentIndex(1); // city
            op->setCurrentIndex(6);    // is not empty
            EXPECT_FALSE(value->isEnabled());
            QTest::mouseClick(In<QPushButton>(d, "btAdd"), Qt::LeftButton);
            EXPECT_EQ(In<QListWidget>(d, "lbRules")->item(0)->text(), QStringLiteral("city is not empty"));
            EXPECT_EQ(SettledCount(d), QStringLiteral("Matches 3 of 4 contacts"));
            field->setCurrentIndex(2); // Opened
            EXPECT_EQ(op->count(), 2);
            EXPECT_EQ(value->text(), QStringLiteral("90"));
            value->setText(QStringLiteral("ten"));
            QTest::mouseClick(In<QPushButton>(d, "btAdd"), Qt::LeftButton);
            EXPECT_EQ(LastMessage(), QStringLiteral("Enter a number of days, such as 90."));
            value->setText(QStringLiteral(" 30 "));
            QTest::mouseClick(In<QPushButton>(d, "btAdd"), Qt::LeftButton);
            EXPECT_EQ(In<QListWidget>(d, "lbRules")->item(1)->text(), QStringLiteral("Opened in the last 30 days"));
            EXPECT_EQ(SettledCount(d), QStringLiteral("Matches 0 of 4 contacts"));
            In<QRadioButton>(d, "rbAny")->setChecked(true);
            EXPECT_EQ(SettledCount(d), QStringLiteral("Matches 3 of 4 contacts"));
            QTest::mouseClick(In<QPushButton>(d, "btOK"), Qt::LeftButton);
            EXPECT_EQ(LastMessage(), QStringLiteral("Give the segment a name."));
            In<QLineEdit>(d, "edName")->setText(QStringLiteral(" With a city "));
            QTest::mouseClick(In<QPushButton>(d, "btOK"), Qt::LeftButton);
        },
        &seen);
    page->NewSegment();
    ASSERT_TRUE(seen);
    const QList<TSegment> segments = GetListSegments(list);
    ASSERT_EQ(segments.size(), 1);
    EXPECT_EQ(segments[0].Name, QStringLiteral("With a city"));
    EXPECT_FALSE(segments[0].MatchAll);
    EXPECT_EQ(segments[0].Rules.size(), 2);
    Settle();

    TCampaign campaign;
    campaign.CampaignName = QStringLiteral("Spring");
    campaign.ContactListIDs = {SegmentRef(segments[0].ID)};
    InsertCampaign(campaign);
    prompter.Answers.push_back(QMessageBox::Yes);
    page->DeleteSegment();
    ASSERT_FALSE(prompter.OfType(QStringLiteral("ask")).isEmpty());
    EXPECT_EQ(prompter.OfType(QStringLiteral("ask")).last().Text,
              QStringLiteral("Delete the segment \"With a city\"? Its contacts stay in the list.\n\n"
                             "These campaigns send to it and would no longer: \"Spring\"."));
    EXPECT_TRUE(GetListSegments(list).isEmpty());
    EXPECT_TRUE(GetCampaignsUsingSegment(segments[0].ID).isEmpty());
    EXPECT_EQ(GetContactIds(list).size(), 4);
}

// Typed as a person types a new contact: a value, Tab, the next value. Each
// Tab lands in the next value (never on a name, which took the keys and lost
// them), Shift+Tab goes back, and after the last value Tab leaves the grid.
TEST(ContactEditKeys, TabGoesFromValueToValueAndOutAfterTheLast) {
    TfmContact_edit d(nullptr, {"Email", "FirstName", "City"}, {});
    d.show();
    QApplication::setActiveWindow(&d);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
    auto *grid = d.findChild<QTableWidget *>(QStringLiteral("RzStringGrid1"));
    ASSERT_NE(grid, nullptr);
    const auto type = [](const QString &text) {
        for (const QChar c : text) QTest::keyClick(QApplication::focusWidget(), c.toLatin1());
    };
    const auto key = [](Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
        QTest::keyClick(QApplication::focusWidget(), k, m);
    };
    type("ann@example.test");
    key(Qt::Key_Tab);
    type("Ann");
    key(Qt::Key_Tab);
    type("Oslo");
    key(Qt::Key_Backtab);
    EXPECT_EQ(grid->currentRow(), 1);
    EXPECT_EQ(grid->currentColumn(), 1);
    key(Qt::Key_Escape); // leaves the editor the back step opened, not the dialog
    EXPECT_EQ(d.GetData(), (QStringList{"ann@example.test", "Ann", "Oslo"}));
    grid->setCurrentCell(2, 1);
    grid->setFocus();
    key(Qt::Key_Tab);
    EXPECT_FALSE(grid->isAncestorOf(QApplication::focusWidget()) || QApplication::focusWidget() == grid)
        << "Tab after the last value stays in the grid";
}

TEST_F(ListTools, ContactDialogsAddEditAndSetAColumnThroughTheirOwnWidgets) {
    // Add: a display-name address is stored bare; a repeat is asked about.
    WhenModal<TfmContact_edit>([](TfmContact_edit *d) {
        auto *grid = In<QTableWidget>(d, "RzStringGrid1");
        ASSERT_EQ(grid->rowCount(), 2);
        EXPECT_EQ(grid->item(0, 0)->text(), QStringLiteral("email"));
        grid->item(0, 1)->setText(QStringLiteral("Bob B <BOB@Beta.test>"));
        grid->item(1, 1)->setText(QStringLiteral("Oslo"));
        QTest::mouseClick(In<QPushButton>(d, "btOK"), Qt::LeftButton);
    });
    prompter.Answers.push_back(QMessageBox::Yes);
    page->AddContact();
    ASSERT_FALSE(prompter.OfType(QStringLiteral("ask")).isEmpty());
    EXPECT_TRUE(prompter.OfType(QStringLiteral("ask")).last().Text.contains(QStringLiteral("already in this list")));
    EXPECT_EQ(Column(list, 0).last(), QStringLiteral("BOB@beta.test"));
    Settle();

    // Edit: the grid shows the row's values and writes them back.
    WhenModal<TfmContact_edit>([](TfmContact_edit *d) {
        auto *grid = In<QTableWidget>(d, "RzStringGrid1");
        EXPECT_EQ(grid->item(1, 1)->text(), QStringLiteral("Rome"));
        grid->item(1, 1)->setText(QStringLiteral("Milan"));
        QTest::mouseClick(In<QPushButton>(d, "btOK"), Qt::LeftButton);
    });
    const TContactPage *shown = page->ShownPage();
    ASSERT_NE(shown, nullptr);
    page->EditContact(1);
    EXPECT_EQ(Column(list, 1)[1], QStringLiteral("Milan"));
    Settle();

    // Set a column: the e-mail column is never offered.
    auto *grid = page->findChild<QTreeView *>(QStringLiteral("vstContact"));
    grid->selectAll();
    bool seen = false;
    WhenModal<TfmContactsBulk>(
        [](TfmContactsBulk *d) {
            auto *choice = In<QComboBox>(d, "cbChoice");
            ASSERT_EQ(choice->count(), 1);
            EXPECT_EQ(choice->itemText(0), QStringLiteral("city"));
            choice->setCurrentIndex(0);
            In<QLineEdit>(d, "edValue")->setText(QStringLiteral("Bern"));
            QTest::mouseClick(In<QPushButton>(d, "btOK"), Qt::LeftButton);
        },
        &seen);
    page->SetColumn();
    EXPECT_TRUE(seen);
    EXPECT_EQ(Column(list, 1), QStringList(5, QStringLiteral("Bern")));
}

TEST_F(ListTools, TheDuplicatesDialogOpensAtTheSizeItWasLeft) {
    TDupGroups groups = FindDuplicates({{1, {"a@x.org"}}, {2, {"A@x.org"}}}, 0);
    QSize left;
    {
        TfmDuplicates d(page.get(), QStringLiteral("Leads"), {QStringLiteral("email")}, groups, 2);
        d.show();
        d.resize(d.width(), d.height() + 37);
        left = d.size();
        d.reject();
    }
    TfmDuplicates again(page.get(), QStringLiteral("Leads"), {QStringLiteral("email")}, groups, 2);
    EXPECT_EQ(again.size(), left);
}

TEST_F(ListTools, EmailColumnFoundByContentTakesEffectAtOnceAndAMoveKeepsWhatItCannotCopy) {
    // The list's e-mail column is set to the wrong one; Auto-detect finds
    // the right one by its content.
    SetListEmailColumn(list, QStringLiteral("city"));
    page->LoadContactLists();
    Select(list);
    auto *tree = page->findChild<QTreeView *>(QStringLiteral("vstContactList"));
    tree->setCurrentIndex(tree->model()->index(0, 0));
    WhenModal<TfmEmailColumn>([](TfmEmailColumn *d) {
        auto *column = In<QComboBox>(d, "cbColumn");
        EXPECT_EQ(column->currentText(), QStringLiteral("city"));
        QTest::mouseClick(In<QPushButton>(d, "btDetect"), Qt::LeftButton);
        EXPECT_EQ(column->currentText(), QStringLiteral("email"));
        QTest::mouseClick(In<QPushButton>(d, "btOK"), Qt::LeftButton);
    });
    page->SetEmailColumn();
    Settle();
    ASSERT_NE(page->ShownPage(), nullptr);
    EXPECT_EQ(page->ShownPage()->EmailCol, 0);

    // Move every row to a list that holds bob already: his row stays here,
    // and so does the second row of ann, which the copy leaves out too.
    const QString target = CreateContactList(QStringLiteral("Target"), {QStringLiteral("email")});
    SetListEmailColumn(target, QStringLiteral("email"));
    InsertContact(target, {QStringLiteral("BOB@beta.test")});
    page->LoadContactLists();
    Select(list);
    page->findChild<QTreeView *>(QStringLiteral("vstContact"))->selectAll();
    bool seen = false;
    WhenModal<TfmContactsBulk>(
        [](TfmContactsBulk *d) {
            auto *choice = In<QComboBox>(d, "cbChoice");
            ASSERT_EQ(choice->count(), 1);
            EXPECT_EQ(choice->itemText(0), QStringLiteral("Target"));
            choice->setCurrentIndex(0);
            QTest::mouseClick(In<QPushButton>(d, "btOK"), Qt::LeftButton);
        },
        &seen);
    page->CopyOrMoveContacts(true);
    ASSERT_TRUE(seen);
    EXPECT_EQ(Column(list, 0), (QStringList{"bob@beta.test", "Ann <ANN@alpha.test>"}));
    EXPECT_EQ(GetContactIds(target).size(), 3);
    EXPECT_TRUE(LastMessage().contains(QStringLiteral("stayed here")));
}
