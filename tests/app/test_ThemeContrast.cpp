// Every theme drawn offscreen and measured as a reader sees it: the marks
// and frames of check boxes, radio buttons, text fields and the toolbar's overflow button
// at 3:1 on what they sit on, and toolbar and top-bar captions at 4.5:1.
#include "app/Main.h"
#include "support/GuiTestMain.h"
#include "support/TestData.h"
#include "support/UiFakes.h"
#include "ui/NavIcons.h"
#include "ui/Theme.h"
#include "ui/ThemeStyle.h"
#include "ui/ToolbarText.h"

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace qvnt;

namespace {

// The strongest contrast any pixel of `area` has against `against`.
double MaxContrast(const QImage &img, const QRect &area, const QColor &against) {
    // A ratio of 1 means two equal colours and is the lowest there is, so an area that misses the
    // image entirely returns 1 and fails both the 3:1 and the 4.5:1 checks instead of passing
    // unseen.
    double best = 1;
    // Clipping keeps every pixel read inside the image, since callers may pass a rectangle that
    // reaches past the edge, such as the list item squares with their 4 extra pixels.
    const QRect r = area.intersected(img.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) best = std::max(best, ContrastRatio(QColor(img.pixel(x, y)), against));
    return best;
}

// The frame of an indicator: the strongest pixel of its outer ring, taken
// against both the window round it and the fill inside it.
double FrameContrast(const QImage &img, const QRect &r, const QColor &window, const QColor &fill) {
    double best = 1;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            // QRect::right() and bottom() are the last pixels inside, so the ring is two pixels
            // wide on each side: for columns 0 to 12 it takes 0, 1, 11 and 12.
            const bool ring = x <= r.left() + 1 || x >= r.right() - 1 || y <= r.top() + 1 || y >= r.bottom() - 1;
            if (!ring || !img.rect().contains(x, y)) continue;
            const QColor c(img.pixel(x, y));
            // A ring pixel is worth only its weaker side: black between a white window and a black
            // fill scores min(21, 1) = 1, because no edge would be seen against the fill. The
            // maximum over the ring then needs just one pixel that stands out on both sides.
            best = std::max(best, std::min(ContrastRatio(c, window), ContrastRatio(c, fill)));
        }
    return best;
}

QImage Grab(QWidget *w) {
    // repaint() draws at once instead of waiting for the event loop. The conversion drops alpha so
    // that pixel() gives plain opaque colours. Callers index the image with widget coordinates,
    // which match its pixels at a device pixel ratio of 1.
    w->repaint();
    return w->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Asks the button's own style for the place of its indicator, so the measured area follows
// whatever size the current theme uses. The result is in the button's coordinates, the same ones a
// Grab of that button has.
template <class Button> QRect IndicatorRect(Button *b, QStyle::SubElement element) {
    QStyleOptionButton opt;
    opt.initFrom(b);
    return b->style()->subElementRect(element, &opt, b);
}

class ThemeContrast : public ::testing::Test {
protected:
    // The theme belongs to the whole application and would leak into later tests, so it is put
    // back here, which also runs when an ASSERT leaves the test early.
    void TearDown() override { ApplyTheme(ThemeIndexOfName("Modern")); }
};

} // namespace

TEST_F(ThemeContrast, BoxesRadioButtonsAndTheOverflowButtonShowInEveryTheme) {
    for (int i = 0; i < int(ThemeStyles().size()); ++i) {
        // The theme goes on before the palette is read and the widgets are built, so that the
        // expected colours and the drawn ones belong to the same theme.
        ApplyTheme(i);
        SCOPED_TRACE(ThemeStyles()[size_t(i)].Shown);
        const QPalette pal = QApplication::palette();
        const QColor window = pal.color(QPalette::Window), base = pal.color(QPalette::Base);

        QWidget host;
        host.resize(400, 300);
        auto *v = new QVBoxLayout(&host);
        auto *off = new QCheckBox(QStringLiteral("Active"), &host);
        auto *on = new QCheckBox(QStringLiteral("Active"), &host);
        on->setChecked(true);
        auto *radioOff = new QRadioButton(QStringLiteral("Once"), &host);
        auto *radioOn = new QRadioButton(QStringLiteral("Repeat"), &host);
        radioOn->setChecked(true);
        auto *field = new QLineEdit(&host); // empty: only its frame shows where it is
        auto *days = new QListWidget(&host);
        for (const bool ticked : {false, true}) {
            auto *item = new QListWidgetItem(QStringLiteral("Monday"), days);
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
        }
        for (QWidget *w : {static_cast<QWidget *>(off), static_cast<QWidget *>(on), static_cast<QWidget *>(radioOff),
                           static_cast<QWidget *>(radioOn), static_cast<QWidget *>(field), static_cast<QWidget *>(days)})
            v->addWidget(w);
        host.show();
        // A failing ASSERT ends the loop and leaves later themes unmeasured, while a failing
        // EXPECT goes on; the trace above names the theme in either case.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));

        const QRect box = IndicatorRect(off, QStyle::SE_CheckBoxIndicator);
        EXPECT_GE(FrameContrast(Grab(off), box, window, base), kNonTextContrast) << "unticked box";
        // The inset of 3 leaves out the two pixel ring that FrameContrast measures, so a strong
        // frame cannot stand in for a missing tick. The radio dot below uses 4 for the same
        // reason.
        EXPECT_GE(MaxContrast(Grab(on), box.adjusted(3, 3, -3, -3), base), kNonTextContrast) << "tick";
        const QRect radio = IndicatorRect(radioOff, QStyle::SE_RadioButtonIndicator);
        EXPECT_GE(FrameContrast(Grab(radioOff), radio, window, base), kNonTextContrast) << "radio frame";
        EXPECT_GE(MaxContrast(Grab(radioOn), radio.adjusted(4, 4, -4, -4), base), kNonTextContrast) << "radio dot";
        EXPECT_GE(FrameContrast(Grab(field), field->rect(), window, field->palette().color(QPalette::Base)),
                  kNonTextContrast)
            << "empty text field";
        // The check boxes of a list's items (weekdays, contact lists).
        const QImage list = Grab(days->viewport());
        for (int row = 0; row < 2; ++row) {
            const QRect item = days->visualItemRect(days->item(row));
            // The box is looked for in a square at the left end of the row plus 4 pixels: a row 18
            // high is searched 22 wide.
            EXPECT_GE(MaxContrast(list, QRect(item.left(), item.top(), item.height() + 4, item.height()), base),
                      kNonTextContrast)
                << "item box " << row;
        }

        // A toolbar too narrow for its commands: the overflow button shows.
        QToolBar bar;
        bar.setToolButtonStyle(Qt::ToolButtonTextOnly);
        for (const char *caption : {"Neue Liste...", "Kontakte hinzufügen...", "Kontakt bearbeiten...", "Kontakt löschen"})
            bar.addAction(QString::fromUtf8(caption));
        bar.resize(220, 34);
        bar.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
        // Qt gives its toolbar extension button this object name; there is no public accessor for
        // it.
        auto *more = bar.findChild<QToolButton *>(QStringLiteral("qt_toolbar_ext_button"));
        ASSERT_TRUE(more && more->isVisible());
        EXPECT_TRUE(more->isEnabled()) << "the hidden commands are in its menu";
        const QImage moreImg = Grab(more);
        // The ground is sampled near the left edge at half height, away from the arrow, and the
        // whole image is measured against it.
        const QColor behind(moreImg.pixel(1, moreImg.height() / 2));
        EXPECT_GE(MaxContrast(moreImg, moreImg.rect(), behind), kNonTextContrast) << "overflow button";

        // A toolbar caption, normal and down, on what is drawn behind it.
        QToolBar wide;
        wide.setToolButtonStyle(Qt::ToolButtonTextOnly);
        wide.addAction(QStringLiteral("Export"));
        QAction *toggled = wide.addAction(QStringLiteral("Preview"));
        toggled->setCheckable(true);
        toggled->setChecked(true);
        wide.resize(400, 34);
        wide.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&wide));
        auto *alone = new TCaptionToolButton(&wide);
        alone->setText(QStringLiteral("Insert"));
        wide.addWidget(alone);
        QList<QToolButton *> buttons;
        // widgetForAction() finds the button behind each action, the one added with addWidget()
        // included, so the loop covers a normal, a checked and a separately made button.
        for (QAction *a : wide.actions()) buttons << qobject_cast<QToolButton *>(wide.widgetForAction(a));
        ASSERT_EQ(buttons.size(), 3);
        for (QToolButton *b : buttons) {
            const QImage img = Grab(b);
            // Column 3 lies just outside the area measured next, which starts at 4, so the ground
            // is taken from the button's own face, checked or not, and not from its caption.
            const QColor ground(img.pixel(3, img.height() / 2));
            EXPECT_GE(MaxContrast(img, img.rect().adjusted(4, 4, -4, -4), ground), kTextContrast)
                << "caption " << b->text().toStdString();
        }
    }
}

// One window lives through all the theme changes, so this also checks that widgets made under an
// earlier theme are redrawn in the new colours.
TEST_F(ThemeContrast, TopBarCaptionsReadOnTheBarInEveryTheme) {
    test::TTestData data;
    data.OpenDatabase();
    test::TFakePrompter prompter;
    TMainHooks hooks;
    hooks.WebServerPort.clear();
    hooks.StartupDelayMs = 10;
    TfmMain w(hooks);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    for (int i = 0; i < int(ThemeStyles().size()); ++i) {
        ApplyTheme(i);
        test::PumpEvents(20);
        SCOPED_TRACE(ThemeStyles()[size_t(i)].Shown);
        // Button1 is down (the Dashboard), Button2 up on the bar.
        for (const char *name : {"Button1", "Button2"}) {
            auto *b = w.findChild<QToolButton *>(QLatin1String(name));
            ASSERT_TRUE(b);
            // Through the bar, which paints what the button stands on.
            auto *bar = w.findChild<QWidget *>(QStringLiteral("Panel13"));
            bar->repaint();
            const QImage img =
                bar->grab(QRect(b->mapTo(bar, QPoint(0, 0)), b->size())).toImage().convertToFormat(QImage::Format_RGB32);
            const QColor ground(img.pixel(4, img.height() / 2));
            // The caption stands right of the picture.
            const QRect caption(img.width() * 45 / 100, 4, img.width() * 55 / 100 - 4, img.height() - 8);
            EXPECT_GE(MaxContrast(img, caption, ground), kTextContrast) << name;
            // The picture is held to the lower limit for non-text marks; with an icon 24 wide,
            // columns 4 to 31 are searched.
            const QRect picture(4, 4, b->iconSize().width() + 4, img.height() - 8);
            EXPECT_GE(MaxContrast(img, picture, ground), kNonTextContrast) << name << " picture";
        }
    }
}
