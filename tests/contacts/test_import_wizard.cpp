/*
 * Checks the import rules twice over: first as plain functions on hand-made column lists, then
 * through the whole dialog, clicked from page to page with its widgets found by object name. A
 * dialog test writes its source file through FData, queues in FPrompter the answers a click will
 * need, and reads back the recorded messages to see why a page was kept. Imports run while the
 * event loop turns, so a test that starts one has to wait before it reads the finished list from
 * the database.
 */
#include "ImportTest.h"

#include "contacts/import/ImportWizardRules.h"
#include "contacts/ImportWizard.h"
#include "support/GuiTestMain.h"
#include "support/UiFakes.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QScreen>
#include <QTest>
#include <QTreeWidget>
#include <QPlainTextEdit>
#include <QToolButton>
#include <sqlite3.h>

using namespace qvnt;
using namespace qvnt::test;

namespace {

// Each tuple is the import check, the source name and the rename. An empty rename leaves the
// source name as the target, so {true, "Town", ""} goes into "Town".
TDataImportWizardColList Cols(std::initializer_list<std::tuple<bool, const char *, const char *>> cols) {
    TDataImportWizardColList out;
    for (const auto &[on, name, rename] : cols) out.append({on, name, rename});
    return out;
}

// Reads the names through TargetColumnName, so the tests compare what a column ends up as, whether
// or not it was renamed. Unchecked columns are listed too, which keeps the positions equal to the
// input.
QStringList Targets(const TDataImportWizardColList &cols) {
    QStringList t;
    for (const auto &c : cols) t << TargetColumnName(c);
    return t;
}

} // namespace

TEST(ImportWizardRules, RoutesAndButtons) {
    using M = TListCreateMethod;
    // Routes are page numbers in order. All of them start at 0 and end at 5; the empty list has no
    // source columns to choose from and so passes by page 4.
    EXPECT_EQ(WizardRoute(M::lcmFromDataFile), (QList<int>{0, 1, 4, 5}));
    EXPECT_EQ(WizardRoute(M::lcmFromExistingList), (QList<int>{0, 2, 4, 5}));
    EXPECT_EQ(WizardRoute(M::lcmFromEmptyList), (QList<int>{0, 3, 5}));
    EXPECT_EQ(WizardRoute(M::lcmAddToList), (QList<int>{0, 1, 4, 5}));
    // Both directions follow the same route: for the empty list 5 comes straight after 3, and -1
    // means there is no page before the first.
    EXPECT_EQ(NextPage(M::lcmFromEmptyList, 3), 5);
    EXPECT_EQ(PreviousPage(M::lcmFromExistingList, 4), 2);
    EXPECT_EQ(PreviousPage(M::lcmFromDataFile, 0), -1);
    // The last page is not counted as a step: the route 0, 1, 4, 5 has three steps, so page 4 is
    // "Step 3 / 3", and 0, 3, 5 has two. On page 5 the step text is empty and Next reads Start.
    // Once the list is created, Back is off and Cancel reads Close.
    const struct {
        M Method;
        int Page;
        bool Created;
        bool Back;
        const char *Step, *Next, *Cancel;
    } cases[] = {
        {M::lcmFromDataFile, 0, false, false, "Step 1 / 3", "Next >", "Cancel"},
        {M::lcmFromDataFile, 4, false, true, "Step 3 / 3", "Next >", "Cancel"},
        {M::lcmFromEmptyList, 3, false, true, "Step 2 / 2", "Next >", "Cancel"},
        {M::lcmAddToList, 5, false, true, "", "Start", "Cancel"},
        {M::lcmAddToList, 5, true, false, "", "Start", "Close"},
    };
    for (const auto &c : cases) {
        const TWizardButtons b = WizardButtons(c.Method, c.Page, c.Created);
        EXPECT_EQ(b.BackEnabled, c.Back) << c.Page;
        EXPECT_EQ(b.StepText, c.Step);
        EXPECT_EQ(b.NextText, c.Next);
        EXPECT_EQ(b.CancelText, c.Cancel);
    }
}

TEST(ImportWizardRules, ColumnRules) {
    // The name "id" is matched without regard to case, and the underscore is added to the column's
    // own spelling, so "Id" becomes "Id_".
    auto cols = Cols({{true, "id", ""}, {true, "Id", ""}, {false, "ID", ""}, {true, "EMAIL", ""}, {true, "Town", ""}});
    RenameIdColumns(cols);
    EXPECT_EQ(Targets(cols), (QStringList{"id_", "Id_", "ID", "EMAIL", "Town"})); // unchecked columns stay
    // A target that differs from a list column only in case takes the list's spelling; "id_"
    // matches nothing and stays as it is.
    MatchTargetColumnCase(cols, {"Email", "town"});
    EXPECT_EQ(Targets(cols), (QStringList{"id_", "Id_", "ID", "Email", "town"}));
    // Only checked columns count as new, so "ID" is left out although the list has no such column.
    EXPECT_EQ(NewColumnsForList(cols, {"Email", "town"}), (QStringList{"id_", "Id_"}));

    // Targets are compared trimmed and without case, so the rename "name " meets the column
    // "Name". The clash is reported in the spelling of the first of the two.
    auto renamed = Cols({{true, "Mail", ""}, {true, "Name", ""}, {true, "Other", "name "}});
    EXPECT_EQ(RepeatedTargetName(renamed), "Name");
    // An unchecked column goes nowhere and cannot clash; an empty result means no name is
    // repeated.
    renamed[1].ImportColumn = false;
    EXPECT_EQ(RepeatedTargetName(renamed), "");

    // The chosen column goes into the list's own e-mail column.
    auto add = Cols({{true, "Mail", ""}, {true, "Work mail", ""}});
    RenameChosenToListEmail(add, "work MAIL", "E-mail address");
    EXPECT_EQ(Targets(add), (QStringList{"Mail", "E-mail address"}));
    // With the flag true, a choice gives way to the list's e-mail column, but an empty choice
    // stays empty. With it false, the choice stands.
    EXPECT_EQ(ChosenEmailColumn("Work mail", true, "E-mail address"), "E-mail address");
    EXPECT_EQ(ChosenEmailColumn("", true, "E-mail address"), "");
    EXPECT_EQ(ChosenEmailColumn("Mail", false, "E-mail address"), "Mail");

    // The proposal: the sample's votes over the checked columns; names alone
    // when there is no sample (ODBC).
    auto guess = Cols({{true, "Contact", ""}, {false, "Email", ""}, {true, "Notes", ""}});
    // One hit counter for each column, in column order. All 4 rows voted for "Contact", which
    // therefore beats "Email", a likelier name but unchecked and without hits.
    TAddressSample sample;
    sample.Init(3);
    sample.Rows = 4;
    sample.Hits = {4, 0, 0};
    EXPECT_EQ(GuessImportEmailColumn(guess, sample), "Contact");
    auto named = Cols({{true, "Name", ""}, {true, "E-Mail", ""}});
    EXPECT_EQ(GuessImportEmailColumn(named, TAddressSample()), "E-Mail");
}

namespace {

// GoogleTest builds a new fixture for each test, so queued answers and recorded messages do not
// carry over from one test to the next.
class ImportWizard : public TImportTest {
protected:
    // Reports a missing widget by name and returns null. ASSERT_NE cannot be used here, as it
    // needs a function returning void.
    template <class T> static T *Get(QWidget &w, const char *name) {
        T *c = w.findChild<T *>(QLatin1String(name));
        EXPECT_NE(c, nullptr) << name;
        return c;
    }
    // Sends a mouse event instead of calling the slot, so a disabled button stays without effect
    // as it would for a user. It looks for a QPushButton only; btBrowse is a QToolButton and is
    // clicked directly.
    static void Click(QWidget &w, const char *name) { QTest::mouseClick(Get<QPushButton>(w, name), Qt::LeftButton); }
    // Turns the event loop until the import has stopped and the list exists. An import that ends
    // without a list keeps it waiting for the full 60 seconds, after which the caller's own checks
    // fail.
    static void WaitWhileImporting(TfmContactList_new &w) {
        QElapsedTimer t;
        t.start();
        while ((w.Importing() || !w.ListCreated()) && t.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // One more round handles events posted while the loop was ending.
        QCoreApplication::processEvents();
    }
    // What the boxes said, in order.
    QStringList Said() const {
        QStringList t;
        for (const auto &c : FPrompter.Calls) t << c.Text;
        return t;
    }
    // Answers are of mixed kinds, such as a path for a file dialog or a button for a question.
    // They must be queued before the click, because the question is asked while the click is still
    // being handled.
    TFakePrompter FPrompter;
};

} // namespace

TEST_F(ImportWizard, ACsvFileBecomesANewListThroughEveryStep) {
    // The third person has no address. That row is skipped, which is why two contacts arrive below
    // and btSaveSkipped becomes visible.
    const QString file = FData.WriteFile("people.csv", "ID;Name;E-Mail\n1;Ann;ann@x.com\n2;Bob;bob@x.com\n3;Nobody;\n");
    TfmContactList_new w;
    w.show();
    Get<QLineEdit>(w, "edtListName")->setText("Shop customers");
    EXPECT_EQ(Get<QLabel>(w, "lbStep")->text(), "Step 1 / 3");
    EXPECT_FALSE(Get<QPushButton>(w, "btPrev")->isEnabled());
    Click(w, "btNext");
    ASSERT_EQ(w.ActivePage(), kPageSource);
    FPrompter.Answers.push_back(file);
    QTest::mouseClick(Get<QToolButton>(w, "btBrowse"), Qt::LeftButton);
    EXPECT_TRUE(Get<QRadioButton>(w, "rbDelim1")->isChecked()); // ";" guessed from the file
    Click(w, "btNext");
    // A refused page explains itself in a message, so the messages are printed when the page is
    // not the expected one.
    ASSERT_EQ(w.ActivePage(), kPageColumns) << Said().join('\n').toStdString();
    auto *tree = Get<QTreeWidget>(w, "vstDataImportCols");
    ASSERT_EQ(tree->topLevelItemCount(), 3);
    // Tree column 0 holds the check box, 1 the source name and 2 the rename, here filled in by the
    // rule for id columns.
    EXPECT_EQ(tree->topLevelItem(0)->text(2), "ID_");
    EXPECT_EQ(Get<QComboBox>(w, "cmbDataImportCols_EmailCol")->currentText(), "E-Mail");
    Click(w, "btNext");
    ASSERT_EQ(w.ActivePage(), kPageProgress);
    EXPECT_EQ(Get<QPushButton>(w, "btNext")->text(), "Start");
    // On the progress page the same button starts the import.
    Click(w, "btNext");
    WaitWhileImporting(w);
    ASSERT_TRUE(w.ListCreated());
    EXPECT_EQ(Column(w.TargetListId(), "E-Mail"), (QStringList{"ann@x.com", "bob@x.com"}));
    EXPECT_EQ(Column(w.TargetListId(), "ID_"), (QStringList{"1", "2"}));
    EXPECT_EQ(Get<QPushButton>(w, "btCancel")->text(), "Close");
    EXPECT_FALSE(Get<QPushButton>(w, "btPrev")->isEnabled());
    EXPECT_TRUE(Get<QPushButton>(w, "btSaveSkipped")->isVisible());
    EXPECT_TRUE(Get<QPlainTextEdit>(w, "mmoImportLog")->toPlainText().contains("Data import complete."));
    FPrompter.Answers.push_back(FData.Path("left"));
    Click(w, "btSaveSkipped");
    EXPECT_TRUE(QFileInfo::exists(FData.Path("left.csv"))); // the extension is added
}

TEST_F(ImportWizard, AddingToAListUsesItsColumnsAndRefusesToCloseWhileImporting) {
    const QString id = NewList({"Email", "Name"});
    // "EMAIL" and "name" differ from the list's columns only in case, while "Town" is new to it.
    QByteArray csv = "EMAIL,name,Town\n";
    // Enough rows that the import is still running when the test tries to close the window.
    for (int i = 0; i < 20000; ++i) csv += "p" + QByteArray::number(i) + "@x.com,N,T\n";
    const QString file = FData.WriteFile("more.csv", csv);
    TfmContactList_new w;
    w.PresetAddToList(id);
    w.show();
    EXPECT_TRUE(Get<QRadioButton>(w, "rbAddToList")->isChecked());
    EXPECT_FALSE(Get<QLineEdit>(w, "edtListName")->isEnabled());
    Click(w, "btNext");
    // Typed, semicolons: the delimiter is guessed on Next.
    const QString semis = FData.WriteFile("semi.csv", QByteArray(csv).replace(',', ';'));
    // setText() does not emit editingFinished, so nothing has guessed the delimiter before Next is
    // clicked.
    Get<QLineEdit>(w, "deSelDataFile")->setText(semis);
    Click(w, "btNext");
    ASSERT_EQ(w.ActivePage(), kPageColumns) << Said().join('\n').toStdString();
    auto *tree = Get<QTreeWidget>(w, "vstDataImportCols");
    ASSERT_EQ(tree->topLevelItemCount(), 3);
    EXPECT_EQ(tree->topLevelItem(0)->text(2), "Email"); // the list's spelling
    EXPECT_EQ(tree->topLevelItem(1)->text(2), "Name");
    // Shown because "Town" would be added to the list.
    EXPECT_TRUE(Get<QLabel>(w, "lbNewColumnsNote")->isVisible());
    // The first click leaves the columns page, the second one starts the import.
    Click(w, "btNext");
    Click(w, "btNext");
    ASSERT_TRUE(w.Importing());
    // reject() is public and virtual in QDialog, so the call through the base still reaches the
    // wizard's own handling, as Escape would.
    static_cast<QDialog &>(w).reject();
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(Said().contains("The import is still running. Close this window when it has finished."));
    WaitWhileImporting(w);
    QStringList cols;
    GetListColumns(id, cols);
    // Existing columns keep their order and the new one is appended.
    EXPECT_EQ(cols, (QStringList{"Email", "Name", "Town"}));
    EXPECT_EQ(Rows(id), 20000);
    EXPECT_FALSE(Get<QPushButton>(w, "btSaveSkipped")->isVisible());
}

TEST_F(ImportWizard, ChecksKeepThePage) {
    const QString file = FData.WriteFile("p.csv", "Name,Mail\nAnn,ann@x.com\n");
    TfmContactList_new w;
    w.show();
    Get<QLineEdit>(w, "edtListName")->setText("Taken");
    NewList(); // "L1"
    // The list is created after its name was typed into the wizard, so the clash is found by a
    // check made on Next.
    CreateContactList("Taken", {"Email"});
    Click(w, "btNext");
    EXPECT_EQ(w.ActivePage(), kPageMethod);
    EXPECT_EQ(Said().last(), "Error: A contact list with that name already exists.");
    Get<QLineEdit>(w, "edtListName")->setText("Fresh");
    Click(w, "btNext");
    Get<QLineEdit>(w, "deSelDataFile")->setText(FData.Path("missing.csv"));
    Click(w, "btNext");
    EXPECT_EQ(Said().last(), "Error: Data import file does not exist");
    // A file typed and left has its delimiter guessed; one chosen after that stands.
    Get<QLineEdit>(w, "deSelDataFile")->setText(file);
    // Stands in for leaving the field, since setText() alone emits no such signal.
    Q_EMIT Get<QLineEdit>(w, "deSelDataFile")->editingFinished();
    Get<QRadioButton>(w, "rbDelim4")->setChecked(true);
    Click(w, "btNext");
    // rbDelim4 is the custom separator, and its character is still empty. The message also shows
    // that Next did not guess again over the choice.
    EXPECT_EQ(Said().last(), "Error: Custom column separator character has not been set");
    Get<QRadioButton>(w, "rbDelim0")->setChecked(true);
    Click(w, "btNext");
    ASSERT_EQ(w.ActivePage(), kPageColumns);
    auto *tree = Get<QTreeWidget>(w, "vstDataImportCols");
    // Trimmed and without case this equals the second column, "Mail"; the message quotes the
    // trimmed rename.
    tree->topLevelItem(0)->setText(2, "mail ");
    Click(w, "btNext");
    EXPECT_EQ(Said().last(), "Two columns would both go into \"mail\". Rename one of them, or leave one out.");
    // Back and forward again: the columns are read afresh.
    Click(w, "btPrev");
    Click(w, "btNext");
    EXPECT_EQ(tree->topLevelItem(0)->text(2), "");
    for (int i = 0; i < tree->topLevelItemCount(); ++i) tree->topLevelItem(i)->setCheckState(0, Qt::Unchecked);
    Click(w, "btNext");
    EXPECT_EQ(Said().last(), "Please select at least one column to import.");
    // Only "Name" is checked now, so no e-mail column is chosen. That is a question, not an error,
    // and answering No keeps the page.
    tree->topLevelItem(0)->setCheckState(0, Qt::Checked);
    FPrompter.Answers.push_back(QMessageBox::No);
    Click(w, "btNext");
    EXPECT_TRUE(Said().last().startsWith("No email column selected."));
    EXPECT_EQ(w.ActivePage(), kPageColumns);
}

TEST_F(ImportWizard, ACustomEmptyListNeedsAColumn) {
    TfmContactList_new w;
    w.show();
    Get<QLineEdit>(w, "edtListName")->setText("Empty");
    Get<QRadioButton>(w, "rbCreateList_EmptyList")->setChecked(true);
    Click(w, "btNext");
    ASSERT_EQ(w.ActivePage(), kPageCustomList);
    EXPECT_EQ(Get<QLabel>(w, "lbStep")->text(), "Step 2 / 2");
    // The first click is accepted and goes to the progress page; the missing column is noticed
    // only by the second, which is Start.
    Click(w, "btNext");
    Click(w, "btNext");
    EXPECT_EQ(Said().last(), "Please define at least one column.");
    // After the refusal both buttons must work again, or the user could not go back to define a
    // column.
    EXPECT_TRUE(Get<QPushButton>(w, "btNext")->isEnabled());
    EXPECT_TRUE(Get<QPushButton>(w, "btPrev")->isEnabled());
    Click(w, "btPrev");
    auto *grid = Get<QTableWidget>(w, "StringGrid1");
    // The blanks are trimmed from the column name, so it agrees with the "Email" typed as the
    // e-mail column. The grid takes ownership of the item.
    grid->setItem(1, 0, new QTableWidgetItem(" Email "));
    Get<QComboBox>(w, "RzComboBox1")->setEditText("Email");
    Click(w, "btNext");
    Click(w, "btNext");
    // No waiting here: with no rows to import, the list exists by the time the click returns.
    ASSERT_TRUE(w.ListCreated());
    QStringList cols;
    GetListColumns(w.TargetListId(), cols);
    EXPECT_EQ(cols, QStringList{"Email"});
    EXPECT_EQ(Get<QPushButton>(w, "btCancel")->text(), "Close");
}


// Each wizard is destroyed before the next one opens, so a size can only come back from where it
// was stored. Leaving by Cancel and by close() are both covered.
TEST_F(ImportWizard, OpensAgainAtTheSizeItWasLeftWithinTheScreen) {
    {
        TfmContactList_new w;
        EXPECT_EQ(w.size(), QSize(640, 520)) << "as designed the first time";
        w.show();
        w.resize(700, 560);
        QCoreApplication::processEvents();
        Click(w, "btCancel");
    }
    {
        TfmContactList_new w;
        EXPECT_EQ(w.size(), QSize(700, 560));
        w.show();
        w.resize(20000, 20000); // larger than any screen it may open on
        QCoreApplication::processEvents();
        w.close();
    }
    TfmContactList_new w;
    const QSize screen = w.screen()->availableGeometry().size();
    // On a screen smaller than the layout needs, the minimum size wins, so the limit is the larger
    // of the two.
    EXPECT_LE(w.width(), std::max(screen.width(), w.minimumSizeHint().width()));
    EXPECT_LE(w.height(), std::max(screen.height(), w.minimumSizeHint().height()));
}

// Only "Rename to" takes an edit; a rename typed with a blank at its end
// and chosen as the e-mail column is the list's e-mail column, so the
// contacts keep their addresses.
TEST_F(ImportWizard, OnlyRenameToIsEditedAndARenameWithABlankIsTheEmailColumn) {
    const QString file = FData.WriteFile("mail.csv", "Name,Contact\nAnn,ann@x.com\nBob,bob@x.com\n");
    TfmContactList_new w;
    w.show();
    Get<QLineEdit>(w, "edtListName")->setText("Renamed");
    Click(w, "btNext");
    Get<QLineEdit>(w, "deSelDataFile")->setText(file);
    Click(w, "btNext");
    ASSERT_EQ(w.ActivePage(), kPageColumns) << Said().join('\n').toStdString();
    auto *tree = Get<QTreeWidget>(w, "vstDataImportCols");
    // An open editor is a QLineEdit child of the tree, so finding one tells whether the cell can
    // be edited. Column 2 comes last because Qt deletes a closed editor later, and it could
    // otherwise still be found in the next round.
    for (int column : {0, 1, 2}) {
        tree->edit(tree->model()->index(1, column));
        auto *editor = tree->findChild<QLineEdit *>();
        EXPECT_EQ(editor != nullptr, column == 2) << column;
        if (editor) QTest::keyClick(editor, Qt::Key_Escape);
    }
    tree->topLevelItem(1)->setText(2, "Email "); // as the editor hands it over
    EXPECT_EQ(tree->topLevelItem(1)->text(1), "Contact") << "the source's name as it is";
    auto *email = Get<QComboBox>(w, "cmbDataImportCols_EmailCol");
    // findText() matches exactly by default, so this also proves that the box offers the rename
    // without its blank.
    const int at = email->findText("Email");
    ASSERT_GE(at, 0);
    email->setCurrentIndex(at);
    Click(w, "btNext");
    Click(w, "btNext");
    WaitWhileImporting(w);
    TContactList list;
    ASSERT_TRUE(GetContactList(w.TargetListId(), list));
    EXPECT_EQ(list.ListColsSL, (QStringList{"Name", "Email"}));
    EXPECT_EQ(list.EmailAddrCol, "Email");
    EXPECT_EQ(Column(w.TargetListId(), "Email"), (QStringList{"ann@x.com", "bob@x.com"}));
    EXPECT_TRUE(Get<QPlainTextEdit>(w, "mmoImportLog")->toPlainText().contains("Data import complete."));
}

// A data source that could not be reached is asked again under the same
// name once it can be (here its database file appears).
TEST_F(ImportWizard, AnOdbcSourceThatFailedCanBeTriedAgainByTheSameName) {
    const char *driver = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";
    if (!QFileInfo::exists(driver)) GTEST_SKIP() << "libsqliteodbc is not installed (scripts/install-deps --test)";
    const QString db = FData.Path("later.db");
    // unixODBC finds drivers in odbcinst.ini inside the directory ODBCSYSINI, and data sources in
    // the file ODBCINI. Both are set before the wizard opens.
    FData.WriteFile("odbc/odbcinst.ini", QStringLiteral("[QvntSQLite]\nDriver=%1\n").arg(driver).toUtf8());
    // NoCreat=1 stops the driver from creating a missing database; otherwise the first attempt
    // would succeed with an empty one.
    FData.WriteFile("user.odbc.ini",
                    QStringLiteral("[Later]\nDriver=QvntSQLite\nDatabase=%1\nNoCreat=1\n").arg(db).toUtf8());
    qputenv("ODBCSYSINI", FData.Path("odbc").toUtf8());
    qputenv("ODBCINI", FData.Path("user.odbc.ini").toUtf8());
    TfmContactList_new w;
    w.show();
    Get<QLineEdit>(w, "edtListName")->setText("From ODBC");
    Click(w, "btNext");
    Get<QRadioButton>(w, "rbSrc3")->setChecked(true);
    auto *dsn = Get<QComboBox>(w, "cbODBCDSN");
    auto *tables = Get<QComboBox>(w, "cbODBCTable");
    // The text is the same both times, so the second request must not depend on the name having
    // changed.
    const auto ask = [&] {
        dsn->setEditText("Later");
        Q_EMIT dsn->lineEdit()->editingFinished();
    };
    ask();
    EXPECT_EQ(tables->count(), 0);
    // value() gives an empty string when nothing was said, where last() needs a non-empty list.
    EXPECT_TRUE(Said().value(Said().size() - 1).startsWith("Error")) << Said().join('\n').toStdString();
    // Kept to show that the second attempt adds no message.
    const qsizetype said = FPrompter.Calls.size();
    // The database the source names appears.
    sqlite3 *handle = nullptr;
    ASSERT_EQ(sqlite3_open(db.toUtf8().constData(), &handle), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(handle, "CREATE TABLE people (Mail TEXT)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(handle);
    ask();
    // The variables belong to the whole process, so they are removed once the second request has
    // been answered.
    qunsetenv("ODBCSYSINI");
    qunsetenv("ODBCINI");
    EXPECT_EQ(FPrompter.Calls.size(), said) << Said().join('\n').toStdString();
    EXPECT_EQ(tables->count(), 1);
    EXPECT_EQ(tables->itemText(0), "people");
}
