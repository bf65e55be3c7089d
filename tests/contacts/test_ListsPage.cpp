// The Lists page driven on the offscreen platform: loading in the
// background, search and filter, sort, health links, deleting contacts and
// lists, and the suppression tab with its removal audit.
#include "contacts/ContactDialogs.h"
#include "contacts/ListsItemModels.h"
#include "contacts/ListsModel.h"
#include "store/ListHealth.h"
#include "contacts/ListsPage.h"
#include "contacts/SuppressAdd.h"
#include "platform/Ascii.h"
#include "contacts/ListsModel.h"
#include "store/Campaigns.h"
#include "store/ContactLists.h"
#include "store/Contacts.h"
#include "store/DbTurn.h"
#include "store/ListHealth.h"
#include "store/Schema.h"
#include "store/SendJobs.h"
#include "store/SuppressionStore.h"
#include "ListsTestUtil.h"
#include "support/GuiTestMain.h"
#include "support/TestData.h"
#include "support/UiFakes.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSplitter>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextLayout>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <gtest/gtest.h>

using namespace qvnt;

namespace {

using test::TTestShell;

// Looks at the top level only, by the text of the first column, and returns an invalid index when
// no list has that name. Callers have to check isValid before they use it.
QModelIndex FTreeNode(QTreeView *tree, const QString &name) {
    for (int r = 0; r < tree->model()->rowCount(); ++r)
        if (tree->model()->index(r, 0).data().toString() == name) return tree->model()->index(r, 0);
    return {};
}

class ListsPage : public ::testing::Test {
protected:
    // Everything is stored before the page exists, because LoadContactLists reads what the
    // database holds at that moment. The six rows cover the cases the tests need: a repeat that
    // differs only in case, a row without an address, a suppressed address, and the names "10" and
    // "9" for the text sort.
    void SetUp() override {
        data.OpenDatabase();
        list = CreateContactList(QStringLiteral("Leads"), {QStringLiteral("email"), QStringLiteral("name")});
        SetListEmailColumn(list, QStringLiteral("email"));
        const char *const rows[][2] = {{"ann@example.com", "Ann"},  {"bob@example.com", "Bob"},
                                       {"", "Nobody"},              {"ANN@example.com", "Ann again"},
                                       {"cy@example.com", "10"},    {"dee@example.com", "9"}};
        for (const auto &r : rows) InsertContact(list, {QString::fromUtf8(r[0]), QString::fromUtf8(r[1])});
        AddSuppression({QStringLiteral("bob@example.com"), kReasonUnsubscribed, {}, kSourceUnsubscribe, {}}, 0);
        page = std::make_unique<TListsPage>(shell);
        page->resize(1000, 600);
        page->show();
        page->LoadContactLists();
    }
    // WindowClosing comes first, as when the real window closes, and only then is the page
    // destroyed, while the database and the shell it was built on still exist.
    void TearDown() override {
        page->WindowClosing();
        page.reset();
    }
    void Select(const QString &id, int segment = 0) { test::SelectAndWait(*page, id, segment); }
    template <class W>
    W *Child(const char *name) {
        return page->findChild<W *>(QLatin1String(name));
    }
    // Reads the cells as the grid shows them, after filter and sort. Column 0 is the status, so
    // the list's own columns start at 1: 1 is the e-mail and 2 the name.
    QStringList Column(int c) {
        QStringList out;
        auto *m = Child<QTreeView>("vstContact")->model();
        for (int r = 0; r < m->rowCount(); ++r) out << m->index(r, c).data().toString();
        return out;
    }

    test::TTestData data;
    test::TFakePrompter prompter;
    TTestShell shell;
    QString list;
    // Declared last so that it is destroyed first, before the shell it was made with and the
    // database, even if a test ends without the page being reset.
    std::unique_ptr<TListsPage> page;
};

} // namespace

TEST_F(ListsPage, LoadsInTheBackgroundThenSearchesFiltersAndSorts) {
    Select(list);
    EXPECT_EQ(Column(1).size(), 6);
    EXPECT_EQ(Column(0)[3], ContactStatusText(TContactStatus::csDuplicate));
    EXPECT_EQ(Child<QLabel>("lblContactCount")->text(), QStringLiteral("6 contacts"));
    EXPECT_TRUE(test::ReadLabel(Child<QLabel>("lnkListHealth")).contains(QStringLiteral("Unsubscribed: 1")));

    // The search waits for quiet typing, then matches any column.
    QTest::keyClicks(Child<QLineEdit>("edtContactSearch"), QStringLiteral(" ANN "));
    EXPECT_EQ(Column(1).size(), 6);
    // Right after the typing all six rows are still there, which shows that the search waits. The
    // 400 ms here must stay longer than that wait, or the next check would still see the old rows.
    QTest::qWait(400);
    EXPECT_EQ(Column(2), (QStringList{"Ann", "Ann again"}));
    EXPECT_EQ(Child<QLabel>("lblContactCount")->text(), QStringLiteral("2 of 6 contacts"));

    // A health link clears the search and picks its filter.
    Q_EMIT Child<QLabel>("lnkListHealth")->linkActivated(QStringLiteral("3"));
    EXPECT_TRUE(Child<QLineEdit>("edtContactSearch")->text().isEmpty());
    EXPECT_EQ(Child<QComboBox>("cmbContactStatus")->currentIndex(), 3);
    EXPECT_EQ(Column(1), QStringList{"bob@example.com"});
    // The filters end at 12, so "13" leads nowhere and the box must stay on 3 instead of falling
    // back to all contacts.
    Q_EMIT Child<QLabel>("lnkListHealth")->linkActivated(QStringLiteral("13"));
    EXPECT_EQ(Child<QComboBox>("cmbContactStatus")->currentIndex(), 3);

    // Setting the index from code doesn't make a QComboBox emit activated, which stands for a
    // choice by the user. The test therefore emits the signal itself.
    Q_EMIT Child<QComboBox>("cmbContactStatus")->activated(0);
    bool sorted = false;
    // Connected before the header is clicked, so a sort that finishes quickly isn't missed. The
    // lambda writes to a local variable, and the connection has to be cut before that variable
    // goes out of scope, since the page lives on until TearDown.
    auto c = QObject::connect(page.get(), &TListsPage::ContactsLoaded, [&] { sorted = true; });
    Q_EMIT Child<QTreeView>("vstContact")->header()->sectionClicked(2);
    for (int i = 0; i < 300 && !sorted; ++i) QTest::qWait(10);
    QObject::disconnect(c);
    EXPECT_EQ(Column(2), (QStringList{"10", "9", "Ann", "Ann again", "Bob", "Nobody"}));
}

// Drags the splitter's handle as a mouse does, so the splitter tells of
// the move as it does for the user.
void DragSplitter(QSplitter *split, int to) {
    // Handle 1 is the one between the first two panes. QSplitter also has a handle 0 at its left
    // edge, but that one stays hidden and can't be dragged.
    QSplitterHandle *handle = split->handle(1);
    const QPointF from(handle->width() / 2.0, handle->height() / 2.0);
    // `to` is where the handle's left edge should end up, measured in the splitter, while the
    // events use the handle's own coordinates. With the handle at 300 and `to` at 120 the mouse
    // has to move by -180 from where it was pressed.
    const QPointF target = from + QPointF(to - handle->x(), 0);
    const auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
        QMouseEvent e(type, at, handle->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(handle, &e);
    };
    // The press has to come first because the handle remembers where it was grabbed. Setting the
    // sizes from code would not do: QSplitter emits splitterMoved for a moved handle, not for
    // setSizes.
    send(QEvent::MouseButtonPress, from, Qt::LeftButton);
    send(QEvent::MouseMove, target, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, target, Qt::NoButton);
}

TEST(ListsHealthLine, WrapsBetweenEntriesOnly) {
    using test::LanguageGuard;
    using test::ReadHtml;
    // German at a narrow width: every line starts with a whole entry, none
    // breaks at its blanks or inside "E-Mails".
    LanguageGuard de(2);
    TListHealth h;
    h.ByStatus[size_t(TContactStatus::csOK)] = 2609;
    for (TContactStatus s : {TContactStatus::csUnsubscribed, TContactStatus::csInvalid, TContactStatus::csNoMailServer,
                             TContactStatus::csPossibleTypo})
        h.ByStatus[size_t(s)] = 174;
    QTextDocument doc;
    doc.setHtml(HealthLineHtml(h, QDateTime()));
    doc.setTextWidth(260);
    ASSERT_GT(doc.size().height(), 0); // lays the text out
    const QStringList entries = ReadHtml(doc.toHtml()).split(QStringLiteral("  · "));
    // Seven entries: the sendable count, the four statuses above zero, the last send and the
    // address check. A lower number would mean that the text was split at the wrong places and the
    // line checks below prove little.
    ASSERT_EQ(entries.size(), 7);
    const QTextBlock block = doc.begin();
    // Guards the test itself: if the text fitted on one or two lines at this width, hardly any
    // break would be tested.
    ASSERT_GT(block.layout()->lineCount(), 2);
    for (int i = 0; i < block.layout()->lineCount(); ++i) {
        const QTextLine line = block.layout()->lineAt(i);
        // ReadHtml expects HTML, so the plain text of the line is escaped before it goes in. The
        // separator may land at the start of a line, and its blanks and dot are removed before the
        // comparison.
        QString text = ReadHtml(block.text().mid(line.textStart(), line.textLength()).toHtmlEscaped());
        while (text.startsWith(u' ') || text.startsWith(u'·')) text.remove(0, 1);
        // A line that began in the middle of an entry, for example after the hyphen in "E-Mails",
        // would start with the second half and match none of the entries. A line may hold several
        // entries, so only its start is compared.
        EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [&](const QString &e) { return text.startsWith(e); }))
            << "line " << i << ": " << text.toStdString();
    }
}

TEST_F(ListsPage, AListJustImportedIsTheOneShown) {
    // Stands in for the import wizard: it makes a list with one contact and returns the new list's
    // ID, as a finished import would. The opener that was set before comes back as the result and
    // must be put back, because it isn't part of the page and would otherwise reach the tests that
    // follow.
    const TImportWizardOpener wizard = SetImportWizardOpener([](QWidget *, const QString &) {
        const QString made = CreateContactList(QStringLiteral("Fair visitors"), {QStringLiteral("email")});
        InsertContact(made, {QStringLiteral("visitor@fair.test")});
        return made;
    });
    page->NewList();
    // The new list loads in the background, so the test waits up to three seconds, 300 rounds of
    // 10 ms, and stops as soon as the page is idle.
    for (int i = 0; i < 300 && page->Busy(); ++i) QTest::qWait(10);
    SetImportWizardOpener(wizard);
    const QString shown = page->SelectedListId();
    EXPECT_NE(shown, list);
    EXPECT_EQ(Column(1), QStringList{QStringLiteral("visitor@fair.test")});
}

TEST_F(ListsPage, TheTreeGrowsForAListMadeLaterSoItsNameShowsWhole) {
    auto *tree = Child<QTreeView>("vstContactList");
    const TImportWizardOpener wizard = SetImportWizardOpener([](QWidget *, const QString &) {
        const QString made = CreateContactList(QStringLiteral("Newsletter sign-ups from the spring fair"), {QStringLiteral("email")});
        for (int i = 0; i < 3; ++i) InsertContact(made, {QStringLiteral("v%1@fair.test").arg(i)});
        return made;
    });
    page->NewList();
    for (int i = 0; i < 300 && page->Busy(); ++i) QTest::qWait(10);
    SetImportWizardOpener(wizard);
    QTest::qWait(20);
    // QTreeView makes sizeHintForColumn protected, but it is public in QAbstractItemView. Calling
    // it through the base pointer gives the same virtual function and so the width the tree's
    // longest name needs.
    const QAbstractItemView *view = tree;
    EXPECT_GE(tree->header()->sectionSize(0), view->sizeHintForColumn(0))
        << "the new list's name is cut in a tree fitted to the first list only";
}

TEST_F(ListsPage, ASendSinceTheTreeWasReadShowsInItsLastSentWhenThePageIsShownAgain) {
    Select(list);
    auto *line = Child<QLabel>("lnkListHealth");
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(line->text().contains(QStringLiteral("Never"))) << line->text().toStdString();
    auto *tree = Child<QTreeView>("vstContactList")->model();
    // This index is read once, before anything changes. The lines after PageShown ask the model
    // for a new one each time, since a QModelIndex must not be kept while the model may be filled
    // again.
    const QModelIndex node = tree->index(0, 3);
    ASSERT_EQ(tree->index(0, 0).data().toString(), QStringLiteral("Leads"));
    EXPECT_EQ(node.data().toString(), QStringLiteral("Never"));
    TCampaign c;
    c.CampaignName = QStringLiteral("News");
    c.ContactListIDs = {list};
    const int job = EnqueueSendJob(QString::fromLatin1(kJobCampaign), InsertCampaign(c), {}, {}, {}, false, {});
    // A job that is marked as running is enough to give the list a last send time. The page isn't
    // told about it and learns of it only through PageShown.
    SetSendJobStatus(job, QString::fromLatin1(kJobRunning));
    page->PageShown();
    for (int i = 0; i < 300 && tree->index(0, 3).data().toString() == QLatin1String("Never"); ++i) QTest::qWait(10);
    // Compares with the stored time put through LastSentText, so the test holds on whatever day it
    // runs.
    EXPECT_EQ(tree->index(0, 3).data().toString(), LastSentText(GetListLastSendTime(list)));
    EXPECT_NE(tree->index(0, 3).data().toString(), QStringLiteral("Never"));
    // The day appears in two places, the tree and the line above the rows. Refreshing only the
    // tree would leave the two contradicting each other.
    EXPECT_FALSE(line->text().contains(QStringLiteral("Never")))
        << "the line over the rows still says Never beside the tree's day: " << line->text().toStdString();
}

TEST_F(ListsPage, TheSplitterOpensWhereItWasLeftRatherThanFittedToTheTree) {
    Select(list);
    DragSplitter(Child<QSplitter>("splLists"), 120);
    const QList<int> left = Child<QSplitter>("splLists")->sizes();
    // Checks that the drag really took effect. If the tree had stayed at its fitted width, the
    // comparison at the end would pass without any position having been kept.
    ASSERT_LT(left[0], 200); // narrower than the tree's own fit
    // Closed at once, before the drag has rested: the position is kept all the same.
    page->WindowClosing();
    page.reset();
    // A second page on the same shell and database, as after a restart of the program. Whatever it
    // knows of the old position can only come from what the first page stored when it closed.
    page = std::make_unique<TListsPage>(shell);
    page->resize(1000, 600);
    page->show();
    page->LoadContactLists();
    Select(list);
    QTest::qWait(20);
    EXPECT_EQ(Child<QSplitter>("splLists")->sizes(), left);
}

TEST_F(ListsPage, DeletingContactsAndListsAsksAndForgetsTheList) {
    Select(list);
    auto *grid = Child<QTreeView>("vstContact");
    grid->selectionModel()->select(grid->model()->index(0, 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // The fake prompter hands out one answer per question. The No must leave all six contacts
    // stored, and the Yes after it must remove the one selected row, which is still selected
    // because nothing was reloaded.
    prompter.Answers.push_back(QMessageBox::No);
    QTest::keyClick(grid, Qt::Key_Delete);
    ASSERT_EQ(prompter.Calls.size(), 1);
    EXPECT_EQ(GetContactIds(list).size(), 6);

    prompter.Answers.push_back(QMessageBox::Yes);
    QTest::keyClick(grid, Qt::Key_Delete);
    EXPECT_EQ(GetContactIds(list).size(), 5);
    for (int i = 0; i < 300 && page->Busy(); ++i) QTest::qWait(10);
    EXPECT_EQ(Column(1).size(), 5);

    auto *tree = Child<QTreeView>("vstContactList");
    // Makes the list current in the tree, which is what DeleteList goes by. The question counts 5
    // contacts, so it must use the number after the deletion above, not the one from when the page
    // was opened.
    tree->setCurrentIndex(tree->model()->index(0, 0));
    prompter.Answers.push_back(QMessageBox::Yes);
    page->DeleteList();
    EXPECT_TRUE(prompter.Calls.last().Text.contains(QStringLiteral("Delete the list \"Leads\" and its 5 contacts?")));
    // Checked without waiting: by the time DeleteList returns, the page must have let go of the
    // list, its rows and its count.
    EXPECT_TRUE(page->ShownListId().isEmpty());
    EXPECT_EQ(Column(1).size(), 0);
    EXPECT_TRUE(Child<QLabel>("lblContactCount")->text().isEmpty());
    // No command works on the list that is gone.
    const int calls = prompter.Calls.size();
    page->DeleteSelectedContacts();
    page->SuppressSelected();
    // Both commands must end without any box at all, neither a question nor a hint to select
    // something, because no list is shown.
    EXPECT_EQ(prompter.Calls.size(), calls);
}

// A list of `count` people written in one statement (ids 1..count).
QString MakeBigList(const QString &name, int count) {
    const QString id = CreateContactList(name, {QStringLiteral("email"), QStringLiteral("name")});
    SetListEmailColumn(id, QStringLiteral("email"));
    TDbTurn turn;
    // Table and column names can't be bound as values, so they go into the text through
    // ListTableName and QuoteColumnName, and only the count is bound. The recursive part starts at
    // 1 and adds rows while i is below the count, so 3 gives p1, p2 and p3. It starts with a row
    // in any case, so even 0 would make one contact.
    auto q = turn.Query(QStringLiteral("INSERT INTO %1 (%2, %3) WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
                                       "FROM n WHERE i < :count) SELECT 'p' || i || '@big.example', 'Person ' || i FROM n")
                            .arg(ListTableName(id), QuoteColumnName(QStringLiteral("email")),
                                 QuoteColumnName(QStringLiteral("name"))));
    q.Bind("count", count);
    q.Exec();
    return id;
}

// Commands given on the Lists page while a big list loads into the grid,
// which still shows the rows of the list before it (ids are per list): each
// waits for the chosen list, and then acts on what the grid shows, never on
// the other list's rows. The dialogs the commands would open are answered
// (Add contact: OK with no values; the others: Cancel).
TEST_F(ListsPage, CommandsGivenWhileABigListLoadsNeverTouchTheOtherList) {
    // Large enough that the load is still running when the command is given. On a machine that
    // reads it faster, the assertion on ShownPage below fails with a clear message, and this
    // number has to grow.
    const int bigCount = 200000;
    const QString big = MakeBigList(QStringLiteral("Everyone"), bigCount);
    page->LoadContactLists();
    auto *tree = Child<QTreeView>("vstContactList");
    auto *grid = Child<QTreeView>("vstContact");
    QTimer answer;
    // A modal dialog runs its own event loop inside the command, so c.Run() returns only when
    // someone closes the dialog. The timer keeps firing in that loop and does so. The wait window
    // must be left alone: closing it would end the very wait that is being tested.
    QObject::connect(&answer, &QTimer::timeout, [] {
        auto *d = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!d || d->objectName() == QLatin1String("TfmWorkWait")) return;
        if (qobject_cast<TfmContact_edit *>(d)) d->accept();
        else d->reject();
    });
    answer.start(20);
    // The small list has ids 1 to 6, and the big list has contacts with the same ids. A command
    // that took the old selection to the new list would hit exactly these six, so their names are
    // compared after each case.
    const QStringList namesBefore = test::StoredColumn(big, 1).mid(0, 6);

    struct TCase {
        const char *Name;
        std::function<void()> Run;
        int BigAfter;       // rows of the big list afterwards
        const char *Info;   // the box the command shows, or nothing
    };
    // "Add contact" has to stay last. It leaves one more row in the big list, and the cases before
    // it expect the count unchanged.
    const std::vector<TCase> cases = {
        {"Delete key", [&] { QTest::keyClick(grid, Qt::Key_Delete); }, bigCount, "Select the contacts to delete first."},
        {"Set a column", [&] { page->SetColumn(); }, bigCount, "Select the contacts first."},
        {"Move to list", [&] { page->CopyOrMoveContacts(true); }, bigCount, "Select the contacts first."},
        {"Copy to list", [&] { page->CopyOrMoveContacts(false); }, bigCount, "Select the contacts first."},
        {"Suppress", [&] { page->SuppressSelected(); }, bigCount, "Select the contacts first."},
        // Adding goes into the list the tree chose, once it is shown.
        {"Add contact", [&] { page->AddContact(); }, bigCount + 1, nullptr},
    };
    int bigRows = bigCount;
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        Select(list);
        grid->selectAll();
        ASSERT_EQ(grid->selectionModel()->selectedRows().size(), 6);
        const QModelIndex bigNode = FTreeNode(tree, QStringLiteral("Everyone"));
        ASSERT_TRUE(bigNode.isValid());
        // A real click rather than test::SelectAndWait, which would return only after the load and
        // leave nothing to test.
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(bigNode).center());
        ASSERT_EQ(page->ShownListId(), big);
        ASSERT_TRUE(page->Busy());
        // This is the state in question: ShownListId already names the big list while ShownPage
        // still holds the rows of the small one, all six selected. A command that combined the two
        // would act on the wrong contacts.
        ASSERT_EQ(page->ShownPage()->ListID, list) << "the big list arrived before the command could be given";
        // A click on a column header meanwhile sorts nothing and keeps the load.
        if (c.BigAfter == bigCount + 1) Q_EMIT grid->header()->sectionClicked(1);
        prompter.Calls.clear();
        // Two Yes answers lie ready so that a command that wrongly asked for confirmation would go
        // ahead and do its damage, which the row counts then reveal, instead of stopping at the
        // question.
        prompter.Answers = {QMessageBox::Yes, QMessageBox::Yes};
        c.Run();
        for (int i = 0; i < 1000 && page->Busy(); ++i) QTest::qWait(10);
        bigRows = c.BigAfter;
        EXPECT_EQ(GetContactIds(list).size(), 6) << "rows of the list shown before were touched";
        EXPECT_EQ(GetContactIds(big).size(), bigRows);
        EXPECT_EQ(test::StoredColumn(big, 1).mid(0, 6), namesBefore) << "the big list's first rows were overwritten";
        ASSERT_NE(page->ShownPage(), nullptr);
        EXPECT_EQ(page->ShownPage()->ListID, big);
        if (c.Info) {
            // The old selection must be gone once the big list is shown, so the command finds
            // nothing selected and says so. That message is the sign that it waited and then
            // looked at the new rows.
            ASSERT_FALSE(prompter.OfType("message").isEmpty());
            EXPECT_EQ(prompter.OfType("message").last().Text, QString::fromUtf8(c.Info));
        }
    }
    EXPECT_EQ(GetSuppressionCount(), 1) << "only the fixture's address is suppressed";
}

TEST_F(ListsPage, SuppressionTabSearchesAndRemovesWithTheOptOutWarningAndAudit) {
    AddSuppression({QStringLiteral("x@example.com"), kReasonBounced, QStringLiteral("=HYPERLINK(1)"), kSourceBounce, {}}, 0);
    AddSuppression({QStringLiteral("y@example.com"), kReasonManual, {}, kSourceManual, {}}, 0);
    Child<QTabWidget>("pcLists")->setCurrentIndex(1);
    auto *grid = Child<QTreeView>("vstSuppression");
    // Three: the address suppressed in SetUp and the two added above. They were stored after the
    // page was loaded, so opening the tab has to read the list.
    EXPECT_EQ(grid->model()->rowCount(), 3);
    EXPECT_EQ(Child<QLabel>("lblSuppCount")->text(), QStringLiteral("3 on the list"));
    QTest::keyClicks(Child<QLineEdit>("edSuppSearch"), QStringLiteral("X@"));
    EXPECT_EQ(grid->model()->rowCount(), 1);
    EXPECT_EQ(Child<QLabel>("lblSuppCount")->text(), QStringLiteral("1 of 3 shown"));
    Child<QLineEdit>("edSuppSearch")->clear();

    grid->selectAll();
    prompter.Answers.push_back(QMessageBox::Yes);
    page->SuppressRemove();
    ASSERT_FALSE(prompter.Calls.isEmpty());
    // Only bob unsubscribed; the other two are a bounce and a manual entry. The warning counts
    // those who asked not to be written to, not the whole selection.
    EXPECT_TRUE(prompter.Calls.last().Text.contains(QStringLiteral("1 of these 3 addresses opted out")));
    EXPECT_EQ(GetSuppressionCount(), 0);
    TDbTurn turn;
    auto q = turn.Query("SELECT address, removed_by FROM qvnt_suppression_removed");
    ASSERT_TRUE(q.Next());
    EXPECT_EQ(q.Text(0), QStringLiteral("bob@example.com"));
    EXPECT_EQ(q.Text(1), CurrentUserName());
    // Exactly one audit row for three removals: an opt-out leaves a record of who removed it, a
    // bounce or a manual entry doesn't.
    EXPECT_FALSE(q.Next());
}

// Many addresses go in batches, each whole: every one is added, and taking
// them all off leaves an audit row for each opt-out.
TEST_F(ListsPage, SuppressionAddAndRemoveGoInBatches) {
    QStringList many;
    for (int i = 0; i < 1201; ++i) many << QStringLiteral("p%1@example.com").arg(i);
    many << QStringLiteral("bob@example.com"); // already on the list
    // The result counts new addresses only. Of the 1202 passed in, bob was already there, so 1201
    // are added and the list holds 1202 afterwards, not 1203.
    EXPECT_EQ(page->AddToSuppression(many, kReasonManual, {}, kSourceImport), 1201);
    EXPECT_EQ(shell.Status.last(), QStringLiteral("1201 added to the suppression list; 1 was already on it."));
    EXPECT_EQ(GetSuppressionCount(), 1202);
    Child<QTabWidget>("pcLists")->setCurrentIndex(1);
    auto *grid = Child<QTreeView>("vstSuppression");
    EXPECT_EQ(grid->model()->rowCount(), 1202);
    grid->selectAll();
    prompter.Answers.push_back(QMessageBox::Yes);
    page->SuppressRemove();
    EXPECT_EQ(GetSuppressionCount(), 0);
    EXPECT_EQ(grid->model()->rowCount(), 0);
    // Bob is among those removed, so the number is 1202, all batches together and not just the
    // last one.
    EXPECT_EQ(shell.Status.last(), QStringLiteral("1202 removed from the suppression list."));
    TDbTurn turn;
    auto q = turn.Query("SELECT COUNT(*) FROM qvnt_suppression_removed");
    ASSERT_TRUE(q.Next());
    EXPECT_EQ(q.Int(0), 1); // bob, the one opt-out
}

// The search filters the list as read: address or detail, A-Z in either
// case (as the database's LIKE), the text trimmed.
TEST(SuppressionRules, SearchMatchesAddressOrDetail) {
    const auto s = MakeSuppressionSnapshot({{QStringLiteral("ann@x.org"), kReasonManual, QStringLiteral("From the list \"Émile\""), kSourceManual, {}},
                                            {QStringLiteral("@Bulk.example"), kReasonManual, {}, kSourceManual, {}}});
    const struct {
        const char *Search;
        bool Ann, Bulk;
    } cases[] = {{"ANN", true, false}, {"  bulk.EX ", false, true}, {"list", true, false}, {"\u00e9mile", false, false},
                 {"@", true, true},    {"zzz", false, false}};
    for (const auto &c : cases) {
        // SuppressionMatches takes the search text already trimmed and lowered, so this is done
        // once per search and not once per entry. Only A to Z are folded: "émile" with a small é
        // doesn't find "Émile", while "list" finds the same entry through its detail.
        const QString low = AsciiLower(QString::fromUtf8(c.Search).trimmed());
        EXPECT_EQ(SuppressionMatches(*s, 0, low), c.Ann) << c.Search;
        EXPECT_EQ(SuppressionMatches(*s, 1, low), c.Bulk) << c.Search;
    }
    TSuppressionItemModel model;
    // The model takes the text as typed and prepares it itself, so the blanks around "ann" don't
    // matter. Total goes on counting the whole list while rowCount counts the matches.
    model.SetSnapshot(s, QStringLiteral(" ann "));
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.Total(), 2);
    model.SetSearch(QString());
    EXPECT_EQ(model.rowCount(), 2);
    // EntryAt takes a row of the filtered view. With the search cleared, rows and entries line up
    // again.
    EXPECT_EQ(model.EntryAt(1)->Address, QStringLiteral("@Bulk.example"));
}

TEST(SuppressionRules, RemoveQuestionExportAndFoundCount) {
    const TSuppressEntry plain{QStringLiteral("a@x.org"), kReasonManual, {}, kSourceManual, {}};
    const TSuppressEntry optOut{QStringLiteral("b@x.org"), kReasonUnsubscribed, {}, kSourceUnsubscribe,
                                QStringLiteral("2024-03-05 10:00:00")};
    EXPECT_EQ(SuppressRemoveQuestion({plain}),
              QStringLiteral("Remove a@x.org from the suppression list? Campaigns will send to it again."));
    EXPECT_TRUE(SuppressRemoveQuestion({plain, plain}).startsWith(QStringLiteral("Remove 2 addresses")));
    EXPECT_TRUE(SuppressRemoveQuestion({optOut}).contains(QStringLiteral("b@x.org ") + optOut.Describe()));
    // Big selections read as the rest of the page writes numbers.
    const QList<TSuppressEntry> manyPlain(1500, plain);
    QList<TSuppressEntry> manyOptOuts(1200, optOut);
    // 1200 opt-outs and 300 others make 1500. The question must give both numbers, grouped as
    // "1,200 of these 1,500", and name the first opt-out as an example.
    manyOptOuts << manyPlain.mid(0, 300);
    EXPECT_TRUE(SuppressRemoveQuestion(manyPlain).startsWith(QStringLiteral("Remove 1,500 addresses")));
    EXPECT_TRUE(SuppressRemoveQuestion(manyOptOuts).contains(QStringLiteral("1,200 of these 1,500 addresses opted out - b@x.org")));
    EXPECT_FALSE(HasOptOut({plain}));
    EXPECT_TRUE(HasOptOut({plain, optOut}));

    const TSuppressEntry hostile{QStringLiteral("c@x.org"), kReasonBounced, QStringLiteral("=cmd|' /C calc'!A0"),
                                 kSourceBounce, QStringLiteral("2024-01-01 00:00:00")};
    const QStringList csv = SuppressionCsv({hostile}, QLatin1Char(','));
    EXPECT_EQ(csv[0], QStringLiteral("address,reason,added,source,detail"));
    // The detail starts with "=", so it is written with an apostrophe in front, as in the contacts
    // export. It holds neither a comma nor a double quote and therefore isn't wrapped in quotes.
    EXPECT_EQ(csv[1], QStringLiteral("c@x.org,bounced,2024-01-01 00:00:00,bounce,'=cmd|' /C calc'!A0"));

    const std::pair<int, const char *> found[] = {{0, "No addresses yet."}, {1, "1 address."}, {12, "12 addresses."}, {20000, "20,000 addresses."}};
    for (const auto &[n, text] : found) EXPECT_EQ(SuppressFoundText(n), QString::fromUtf8(text));
    // The reason is matched after trimming and ignoring case. A word that is no known reason gives
    // index 3 instead of an error.
    EXPECT_EQ(SuppressReasonIndex(QStringLiteral(" Unsubscribed")), 0);
    EXPECT_EQ(SuppressReasonIndex(QStringLiteral("other")), 3);
}
