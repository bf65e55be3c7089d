// The one mechanism by which every form retranslates: the walker that
// applies a form's text table, and the entries the translators' files get.
#include "support/GuiTestMain.h"
#include "store/Lang.h"
#include "ui/FormTexts.h"

#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace qvnt;

namespace {

// A small form of named widgets is built, a fixed translation store and a language are set,
// ApplyFormTexts puts a text table on the form, and the widgets' own properties are read back.
// Each key begins with the form's object name and goes on with a widget name, a column or a
// message name, so the names given in TTestForm must match the keys here. The store and language
// outlive a single form, so the fixture sets the store before each test and resets both
// afterwards. A language has to be activated before the table is applied, because widgets already
// filled are checked only after a new pass. The last test needs no form: it collects the table's
// entries with their texts in six languages.
constexpr TFormText kTexts[] = {
    {"TfmTest.Caption", "Test window"},
    {"TfmTest.btOk.Caption", "OK"},
    {"TfmTest.btOk.Hint", "Save and close"},
    {"TfmTest.lblName.Caption", "Name"},
    {"TfmTest.gbBox.Caption", "Details"},
    {"TfmTest.tsFirst.Caption", "First page"},
    {"TfmTest.actGo.Caption", "Go"},
    {"TfmTest.edSearch.TextHint", "Search"},
    {"TfmTest.cbKind.Items", "One\nTwo\nThree"},
    {"TfmTest.EditLabel_edCity", "City"},
    {"TfmTest.Column_tvRows_1", "Address"},
    {"TfmTest.Column_vstModel_0", "Status"},
    {"TfmTest.SMessage", "A message"},
    {"TfmTest.nothere.Caption", "No such widget"},
};
// The name is both the object name of the form's top widget and the first part of the keys. Text()
// also looks up keys that belong to no widget, such as TfmTest.SMessage.
constexpr TFormTextTable kTable{"TfmTest", kTexts};

// w must stay the first member: members are initialised in order, and the widgets below take its
// address as their parent. As the parent, w also deletes them.
struct TTestForm {
    QWidget w;
    QPushButton *btOk = new QPushButton(&w);
    QLabel *lblName = new QLabel(&w);
    QGroupBox *gbBox = new QGroupBox(&w);
    QTabWidget *tabs = new QTabWidget(&w);
    // Made without a parent; addTab in the constructor hands it to the tab widget.
    QWidget *tsFirst = new QWidget;
    QAction *actGo = new QAction(&w);
    QLineEdit *edSearch = new QLineEdit(&w);
    QComboBox *cbKind = new QComboBox(&w);
    QLineEdit *edCity = new QLineEdit(&w);
    QLabel *lblCity = new QLabel(&w);
    QTreeWidget *tvRows = new QTreeWidget(&w);
    QTableView *vstModel = new QTableView(&w);
    // No rows are needed, since only the two column headers are checked. The keys name the view,
    // but the caption is read from this model.
    QStandardItemModel model{0, 2};
    TTestForm() {
        w.setObjectName("TfmTest");
        // tabs and lblCity get no name on purpose of the lookup: a tab's caption is found through
        // its page, and lblCity through the edit it is buddy to.
        const std::pair<QObject *, const char *> names[] = {
            {btOk, "btOk"},     {lblName, "lblName"}, {gbBox, "gbBox"},   {tsFirst, "tsFirst"}, {actGo, "actGo"},
            {edSearch, "edSearch"}, {cbKind, "cbKind"}, {edCity, "edCity"}, {tvRows, "tvRows"}, {vstModel, "vstModel"}};
        for (const auto &[o, name] : names) o->setObjectName(name);
        tabs->addTab(tsFirst, "design");
        lblCity->setBuddy(edCity);
        cbKind->addItems({"a", "b", "c"});
        // The last item, not the default first one, so a refill that lost the choice would show.
        cbKind->setCurrentIndex(2);
        tvRows->setColumnCount(2);
        vstModel->setModel(&model);
    }
};

// Texts stand in language order and ActivateUiLanguage counts from 1, so language 2 reads the
// second text ("Stadt") and language 3 the third ("Nom"). An empty text means there is no
// translation; gbBox.Caption is left out altogether to cover a key the store does not have.
const QHash<QString, QStringList> kStore = {
    {"TfmTest.btOk.Caption", {"OK", "OK", "OK", "Aceptar", "OK", "OK"}},
    {"TfmTest.btOk.Hint", {"Save and close", "Speichern und schließen", "", "", "", ""}},
    {"TfmTest.lblName.Caption", {"Name", "Name", "Nom", "", "", ""}},
    {"TfmTest.cbKind.Items", {"One\nTwo\nThree", "Eins\nZwei\nDrei", "", "", "", ""}},
    {"TfmTest.EditLabel_edCity", {"City", "Stadt", "", "", "", ""}},
    {"TfmTest.Column_tvRows_1", {"Address", "Adresse", "", "", "", ""}},
    {"TfmTest.Column_vstModel_0", {"Status", "Zustand", "", "", "", ""}},
    {"TfmTest.tsFirst.Caption", {"First page", "Erste Seite", "", "", "", ""}},
    {"TfmTest.SMessage", {"A message", "Eine Meldung", "", "", "", ""}},
};

class FormTexts : public ::testing::Test {
protected:
    void SetUp() override { SetTranslationStoreForTest(kStore); }
    // Runs even after a failed ASSERT, so the next test does not inherit a language or these
    // texts.
    void TearDown() override {
        ActivateUiLanguage(1);
        SetTranslationStoreForTest({});
    }
};

} // namespace

TEST_F(FormTexts, EveryKindOfComponentTakesItsText) {
    TTestForm f;
    ActivateUiLanguage(1);
    ApplyFormTexts(&f.w, kTable);
    EXPECT_EQ(f.w.windowTitle(), "Test window");
    EXPECT_EQ(f.btOk->text(), "OK");
    EXPECT_EQ(f.btOk->toolTip(), "Save and close");
    EXPECT_EQ(f.lblName->text(), "Name");
    EXPECT_EQ(f.gbBox->title(), "Details");
    EXPECT_EQ(f.tabs->tabText(0), "First page");
    EXPECT_EQ(f.actGo->text(), "Go");
    EXPECT_EQ(f.edSearch->placeholderText(), "Search");
    // The Items text is split at its line breaks: "One\nTwo\nThree" gives item 1 the text "Two".
    EXPECT_EQ(f.cbKind->itemText(1), "Two");
    EXPECT_EQ(f.cbKind->currentIndex(), 2) << "renaming the items keeps the choice";
    EXPECT_EQ(f.lblCity->text(), "City") << "the label whose buddy is the edit";
    // Column numbers in keys count from 0, so Column_tvRows_1 is the second column.
    EXPECT_EQ(f.tvRows->headerItem()->text(1), "Address");
    EXPECT_EQ(f.model.headerData(0, Qt::Horizontal).toString(), "Status");
}

// One form goes through German, English and French in turn, so each pass has to replace what the
// pass before it left in the widgets.
TEST_F(FormTexts, SwitchingToGermanAndBackRestoresTheEnglish) {
    TTestForm f;
    ActivateUiLanguage(2);
    ApplyFormTexts(&f.w, kTable);
    EXPECT_EQ(f.btOk->toolTip(), "Speichern und schließen");
    EXPECT_EQ(f.cbKind->itemText(0), "Eins");
    EXPECT_EQ(f.lblCity->text(), "Stadt");
    EXPECT_EQ(f.tvRows->headerItem()->text(1), "Adresse");
    EXPECT_EQ(f.model.headerData(0, Qt::Horizontal).toString(), "Zustand");
    EXPECT_EQ(f.tabs->tabText(0), "Erste Seite");
    // A text the store lacks in German shows the table's English.
    EXPECT_EQ(f.gbBox->title(), "Details");
    // Text() follows the active language without any form, so this has to be read while German is
    // still active.
    EXPECT_EQ(kTable.Text("TfmTest.SMessage"), "Eine Meldung");

    ActivateUiLanguage(1);
    ApplyFormTexts(&f.w, kTable);
    EXPECT_EQ(f.btOk->toolTip(), "Save and close");
    EXPECT_EQ(f.cbKind->itemText(0), "One");
    EXPECT_EQ(f.lblCity->text(), "City");
    EXPECT_EQ(f.model.headerData(0, Qt::Horizontal).toString(), "Status");
    // French has an empty text for the hint: the English stands in.
    ActivateUiLanguage(3);
    ApplyFormTexts(&f.w, kTable);
    EXPECT_EQ(f.btOk->toolTip(), "Save and close");
    EXPECT_EQ(f.lblName->text(), "Nom");
}

TEST_F(FormTexts, KeysThatNameNothingAreHarmless) {
    TTestForm f;
    const QString before = f.btOk->text();
    // In order: no part after the form name, a column past the end, a column that is no number, an
    // empty widget name, an unknown property of a real button, and a label for an edit that does
    // not exist.
    constexpr TFormText odd[] = {{"TfmTest", "x"}, {"TfmTest.Column_tvRows_9", "x"}, {"TfmTest.Column_tvRows_x", "x"},
                                 {"TfmTest.Column__1", "x"}, {"TfmTest.btOk.Unknown", "x"}, {"TfmTest.EditLabel_none", "x"}};
    ApplyFormTexts(&f.w, TFormTextTable{"TfmTest", odd});
    EXPECT_EQ(f.btOk->text(), before);
    // QTreeWidget adds columns when a header text is set past the last one, so column 9 let
    // through would leave ten columns here.
    EXPECT_EQ(f.tvRows->columnCount(), 2);
    // A key found nowhere comes back as its own text.
    EXPECT_EQ(kTable.Text("TfmTest.SNotInTable"), "TfmTest.SNotInTable");
}

TEST_F(FormTexts, CollectedEntriesCarrySixLanguagesWithEnglishFallback) {
    const QList<TTranslationEntry> entries = CollectFormTexts({&kTable});
    // Every table row gives an entry, even TfmTest.nothere.Caption, as no widgets are looked at
    // here.
    ASSERT_EQ(entries.size(), int(std::size(kTexts)));
    for (const TTranslationEntry &e : entries) ASSERT_EQ(e.Texts.size(), kUiLanguageCount) << e.Key.toStdString();
    // A missing key gives an empty list, which fails the comparisons below.
    const auto find = [&](const char *key) {
        for (const auto &e : entries)
            if (e.Key == QLatin1String(key)) return e.Texts;
        return QStringList();
    };
    // The store has English, German and four empty texts for this key; each empty one is filled
    // with the English.
    EXPECT_EQ(find("TfmTest.btOk.Hint"), QStringList({"Save and close", "Speichern und schließen", "Save and close",
                                                      "Save and close", "Save and close", "Save and close"}));
    // Index 2 is French. The store has no row for this key, so the text comes from the table.
    EXPECT_EQ(find("TfmTest.gbBox.Caption").value(2), "Details");
}
