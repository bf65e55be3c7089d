// The rule that finds texts cut by their widget's room, on a small window
// laid out by hand so each widget's room is known.
#include "ui/CutTexts.h"
#include "ui/ElidedLabel.h"

#include "support/GuiTestMain.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <functional>

using namespace qvnt;

namespace {

// The widths in the table are chosen against this text: it has to fit in 390 pixels and overflow
// 150. Another text or font can turn a row's result round.
const QString kLong = QStringLiteral("Test the connection to the server");

// One row of the table below. Make only builds the widgets; the loop in the test shows the window
// and runs the search.
struct TCase {
    const char *Name;
    // Whether the search should find anything at all; the number of finds is not compared.
    bool Cut;
    // Puts one widget named "it" on `root` (400x300).
    std::function<void(QWidget &root)> Make;
};

// W needs a constructor taking text and parent, which is why the QToolButton rows build theirs by
// hand. No layout is involved, so the geometry stays as given, and the parent owns the widget.
template <class W>
W *Put(QWidget &parent, const QRect &where, const QString &text = kLong) {
    auto *w = new W(text, &parent);
    w->setObjectName(QStringLiteral("it"));
    w->setGeometry(where);
    return w;
}

// A bare container that clips its children. In the row that uses it, a label 380 wide starts at x
// = 10 in a box 80 wide, so only 70 pixels of it can show.
QWidget *Box(QWidget &parent, const QRect &where) {
    auto *w = new QWidget(&parent);
    w->setGeometry(where);
    return w;
}

} // namespace

TEST(CutTexts, FindsTextsWiderOrTallerThanTheirRoom) {
    const TCase cases[] = {
        {"a label with room", false, [](QWidget &r) { Put<QLabel>(r, {0, 0, 390, 30}); }},
        {"a label too narrow", true, [](QWidget &r) { Put<QLabel>(r, {0, 0, 60, 30}); }},
        {"a label in an 8-pixel high box", true, [](QWidget &r) { Put<QLabel>(r, {0, 0, 390, 8}); }},
        {"a label wide enough whose parent cuts it", true,
         [](QWidget &r) { Put<QLabel>(*Box(r, {0, 0, 80, 30}), {10, 0, 380, 30}); }},
        {"a label hidden", false, [](QWidget &r) { Put<QLabel>(r, {0, 0, 60, 30})->hide(); }},
        {"a label ended with an ellipsis on purpose", false,
         [](QWidget &r) {
             // The same text and size as the too narrow QLabel above, but this class shortens its
             // text itself, so the row expects no find.
             auto *l = new TElidedLabel(&r);
             l->setGeometry(0, 0, 60, 30);
             l->SetFullText(kLong);
         }},
        {"a wrapping label with the height for its lines", false,
         [](QWidget &r) { Put<QLabel>(r, {0, 0, 120, 120})->setWordWrap(true); }},
        {"a wrapping label with one line's height", true,
         [](QWidget &r) { Put<QLabel>(r, {0, 0, 120, 20})->setWordWrap(true); }},
        {"a wrapping label narrower than a word", true,
         [](QWidget &r) { Put<QLabel>(r, {0, 0, 40, 200}, QStringLiteral("Verbindungsprüfung"))->setWordWrap(true); }},
        {"a rich label measured by what it shows", false,
         [](QWidget &r) {
             // Only "Help" is drawn. The markup with its address is far wider than 90 pixels, so
             // measuring the raw string would report a cut.
             Put<QLabel>(r, {0, 0, 90, 30}, QStringLiteral("<a href=\"https://example.com/a/long/address\">Help</a>"));
         }},
        {"a label scrolled out of a scroll area's view", false,
         [](QWidget &r) {
             // The 100-pixel view shows only part of the 390-pixel label, but the user can scroll
             // to the rest. That sets this row apart from the one where a plain parent cuts the
             // label. The content gets its size by hand, and setWidget takes ownership of it.
             auto *area = new QScrollArea(&r);
             area->setGeometry(0, 0, 100, 100);
             auto *content = new QWidget;
             content->resize(500, 100);
             Put<QLabel>(*content, {0, 0, 390, 30});
             area->setWidget(content);
         }},
        {"a button too narrow", true, [](QWidget &r) { Put<QPushButton>(r, {0, 0, 90, 30}); }},
        {"a button with room, its & not counted", false,
         [](QWidget &r) {
             auto *b = Put<QPushButton>(r, {0, 0, 100, 30}, QStringLiteral("&Save"));
             // Replaces the width of 100 with one taken from the button's own font: the advance of
             // "Save" plus 14 pixels. With so little to spare, counting the & as text would ask
             // for more room.
             b->setFixedWidth(b->fontMetrics().horizontalAdvance(QStringLiteral("Save")) + 14);
         }},
        {"a check box too narrow", true, [](QWidget &r) { Put<QCheckBox>(r, {0, 0, 150, 30}); }},
        {"a radio button with room", false, [](QWidget &r) { Put<QRadioButton>(r, {0, 0, 390, 30}); }},
        {"a tool button narrower than its hint", true,
         [](QWidget &r) {
             auto *b = new QToolButton(&r);
             b->setText(kLong);
             b->setGeometry(0, 0, 80, 30);
         }},
        {"a group box title too wide", true, [](QWidget &r) { Put<QGroupBox>(r, {0, 0, 90, 60}); }},
        {"tabs behind the tab bar's arrows", true,
         [](QWidget &r) {
             auto *tabs = new QTabWidget(&r);
             tabs->setGeometry(0, 0, 200, 100);
             // Three titles do not fit in 200 pixels, so the tab bar shows scroll arrows and some
             // titles are out of sight.
             for (const char *t : {"Sending accounts", "Sender details", "Bounce mailbox"})
                 tabs->addTab(new QWidget, QLatin1String(t));
         }},
        {"tabs with room", false,
         [](QWidget &r) {
             auto *tabs = new QTabWidget(&r);
             tabs->setGeometry(0, 0, 390, 100);
             tabs->addTab(new QWidget, QStringLiteral("Lists"));
             tabs->addTab(new QWidget, QStringLiteral("Suppression"));
         }},
        {"a button put on a toolbar and pushed behind its overflow", true,
         [](QWidget &r) {
             auto *bar = new QToolBar(&r);
             bar->setGeometry(0, 0, 120, 30);
             // Three buttons need more than the bar's 120 pixels, so the bar hides those that do
             // not fit. These are widgets of the test's own, and losing sight of one counts as a
             // cut.
             for (int i = 0; i < 3; ++i) {
                 auto *b = new QToolButton;
                 b->setText(QStringLiteral("Generate %1").arg(i));
                 bar->addWidget(b);
             }
         }},
        {"a toolbar's own actions behind its overflow, which offers them", false,
         [](QWidget &r) {
             auto *bar = new QToolBar(&r);
             bar->setGeometry(0, 0, 120, 30);
             // Same width and texts as the row above, but as actions, which the overflow menu
             // still lists with their full text.
             for (int i = 0; i < 3; ++i) bar->addAction(QStringLiteral("Generate %1").arg(i));
         }},
        {"a column title wider than its column", true,
         [](QWidget &r) {
             auto *tree = new QTreeWidget(&r);
             tree->setGeometry(0, 0, 390, 200);
             tree->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Unsubscribed"), QStringLiteral("Sent")});
             // Without stretching, the sections keep their own widths, and the only one squeezed
             // is section 1, "Unsubscribed", at 30 pixels.
             tree->header()->setStretchLastSection(false);
             tree->header()->resizeSection(1, 30);
         }},
        {"a long value elided in its column", false,
         [](QWidget &r) {
             auto *tree = new QTreeWidget(&r);
             tree->setGeometry(0, 0, 390, 200);
             tree->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Sent")});
             tree->header()->resizeSection(0, 80);
             // The doubled text overflows its 80-pixel column, yet item views end long values with
             // an ellipsis by design. Only titles matter here, and "Name" and "Sent" fit.
             new QTreeWidgetItem(tree, {kLong + kLong, QStringLiteral("12")});
         }},
    };
    for (const TCase &c : cases) {
        // A new window for each row, so widgets of one case cannot show up in the next.
        QWidget root;
        root.resize(400, 300);
        // Runs before show() because children that exist by then appear with their parent, while
        // ones added later would stay hidden. The label hidden explicitly remains so.
        c.Make(root);
        root.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
        const QList<TCutText> cuts = FindCutTexts(root);
        // A mismatch prints the row's name and what was found, and the remaining rows still run.
        EXPECT_EQ(!cuts.isEmpty(), c.Cut) << c.Name << "\n" << CutTextsReport(cuts).toStdString();
    }
}

TEST(CutTexts, ReportNamesTheWidgetAndTheFigures) {
    QWidget root;
    root.setObjectName(QStringLiteral("tabSettings"));
    root.resize(400, 300);
    auto *button = Put<QPushButton>(root, {0, 0, 60, 30}, QStringLiteral("Use for &campaigns"));
    // Replaces the "it" that Put gave, since the names of the window and the button make up the
    // path expected in Where.
    button->setObjectName(QStringLiteral("btUse"));
    root.show();
    const QList<TCutText> cuts = FindCutTexts(root);
    // Stops the test here on another count, because the lines below index cuts[0].
    ASSERT_EQ(cuts.size(), 1);
    EXPECT_EQ(cuts[0].Where, "QPushButton tabSettings/btUse");
    EXPECT_EQ(cuts[0].Text, "Use for campaigns");
    // The pixel figures depend on the font, so they are only compared with each other, and the
    // check of the report ends just before its numbers.
    EXPECT_GT(cuts[0].Need, cuts[0].Room);
    EXPECT_TRUE(CutTextsReport(cuts).startsWith("QPushButton tabSettings/btUse: \"Use for campaigns\" needs "));
}
