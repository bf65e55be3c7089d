// The About box and what a theme or language change does to the page
// buttons, driven on the real widgets offscreen.
#include "app/About.h"
#include "campaigns/ai/AiCredits.h"
#include "app/AppearanceSection.h"
#include "app/Main.h"
#include "app/MainRules.h"
#include "platform/SettingsStore.h"
#include "store/Lang.h"
#include "support/GuiTestMain.h"
#include "support/TestData.h"
#include "support/UiFakes.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <gtest/gtest.h>

using namespace qvnt;

namespace {

// Builds the About box and the main window offscreen, changes settings, theme, language or screen
// density, lets events run and reads the result back from widgets found by object name. The waits
// matter because the changes reach the widgets through the event loop. Theme and language are set
// by free functions and outlast a window, so the tests that switch them set them again at their
// end.
void Wait(int ms) { test::PumpEvents(ms); }

// Help requests end in an empty function, and the short delay lets the start-up tasks come early,
// so a test need not wait long for a settled window.
TMainHooks QuietHooks() {
    TMainHooks hooks;
    hooks.WebServerPort.clear();
    hooks.StartupDelayMs = 10;
    hooks.ShowHelp = [](const QString &) {};
    return hooks;
}

// Renders at a fixed ratio of 1.0, so the picture does not depend on the screen's scale. It is
// returned as a QImage because images can be compared pixel by pixel.
QImage IconPicture(QToolButton *b, QIcon::Mode mode = QIcon::Normal, QIcon::State state = QIcon::Off) {
    return b->icon().pixmap(b->iconSize(), 1.0, mode, state).toImage();
}

} // namespace

TEST(About, ShowsTheFactsAndOpensOnlyWebAddresses) {
    test::TTestData data;
    test::TFakeDesktop desktop;
    TSettingsStore().Put({{"WebsiteURL", "https://mail.example/"}, {"ReleaseNotesURL", "file:///etc/passwd"}});
    TfmAbt about;
    EXPECT_EQ(about.windowTitle(), "About Quorvant");
    EXPECT_EQ(about.findChild<QLabel *>("lblVersion")->text(), "2.0");
    EXPECT_EQ(about.findChild<QLabel *>("lblCredits")->text(), "See Settings, AI credits");
    TAiCredits credits;
    credits.Known = true;
    // The box names only what is available: with 7 available and 2 reserved its text is "7 credits
    // available", without the held part.
    credits.Available = 7;
    credits.Reserved = 2;
    AiCreditsSet(credits);
    // The label was filled when the box was made; Retranslate builds its text again from the
    // credits set since then.
    about.Retranslate();
    EXPECT_EQ(about.findChild<QLabel *>("lblCredits")->text(), "7 credits available");
    // The credits live outside the box, so without this reset the 7 would still be known to the
    // tests that follow.
    ResetAiClientForTests();
    EXPECT_FALSE(about.findChild<QLabel *>("lblWindows")->text().isEmpty());
    EXPECT_GT(FreeMemoryBytes(), 0);
    QTest::mouseClick(about.findChild<QPushButton *>("btWebsite"), Qt::LeftButton);
    QTest::mouseClick(about.findChild<QPushButton *>("btWhatsNew"), Qt::LeftButton);
    // Must stop the test on a mismatch, since the next checks index both entries.
    ASSERT_EQ(desktop.Urls.size(), 2);
    EXPECT_EQ(desktop.Urls[0], QUrl("https://mail.example/"));
    // A setting that is no web address is not opened: the built-in page is.
    EXPECT_EQ(desktop.Urls[1].scheme(), "https");
    EXPECT_TRUE(about.findChild<QPushButton *>("btOk")->isDefault());
}

TEST(About, TheLogoOpensItModally) {
    test::TTestData data;
    data.OpenDatabase();
    TfmMain w(QuietHooks());
    w.show();
    QString seen;
    // Must be set before the click: the modal box runs its own event loop inside the click, and
    // this timer fires there, notes the name and closes the box. Without it the click would not
    // return. If no modal window is up after 200 ms, the name stays empty and the check fails.
    QTimer::singleShot(200, [&] {
        if (QWidget *m = QApplication::activeModalWidget()) {
            seen = m->objectName();
            m->close();
        }
    });
    auto *logo = w.findChild<QLabel *>("imgLgo");
    QTest::mouseClick(logo, Qt::LeftButton);
    EXPECT_EQ(seen, "TfmAbt");
}

TEST(Look, ThemeChangeRepaintsTheIconsAndGermanWidensEveryPageButtonAlike) {
    test::TTestData data;
    data.OpenDatabase();
    // Starts from a known theme, so that the picture taken below really differs from the dark one.
    ApplyTheme(ThemeIndexOfName("Light"));
    TfmMain w(QuietHooks());
    w.show();
    // The start-up tasks (the Dashboard, the guide's first opening) are over
    // before the theme changes, so the short waits below measure the change
    // and not them.
    for (int i = 0; i < 300 && !w.StartupTasksDone(); ++i) Wait(10);
    Wait(100);
    auto *dash = w.findChild<QToolButton *>("Button1");
    ASSERT_FALSE(dash->icon().isNull());
    EXPECT_EQ(dash->iconSize(), QSize(32, 32));
    const QImage light = IconPicture(dash);

    auto *appearance = qobject_cast<TAppearanceSection *>(w.SettingsSection(ssAppearance));
    w.ShowSettingsSection(ssAppearance);
    const int row = appearance->ThemeCombo()->findText("Windows 10 Dark");
    appearance->ThemeCombo()->setCurrentIndex(row);
    // QComboBox emits activated only for a choice by the user, not for setCurrentIndex, so the
    // signal is sent by hand.
    Q_EMIT appearance->ThemeCombo()->activated(row);
    Wait(50);
    const QImage dark = IconPicture(dash);
    EXPECT_NE(light, dark) << "the icons follow the theme's colours";

    const QStringList names = {"Button1", "Button2", "SpeedButton1", "Button3", "btNavReports", "Button5"};
    appearance->GuideChooseLanguage(2);
    Wait(50);
    // A set keeps each width once, so six buttons of one width leave exactly one entry.
    QSet<int> widths;
    for (const QString &n : names) widths.insert(w.findChild<QToolButton *>(n)->minimumWidth());
    EXPECT_EQ(widths.size(), 1) << "one common width";
    const int german = *widths.begin();
    EXPECT_GE(german, 108);
    for (const QString &n : names) {
        QToolButton *b = w.findChild<QToolButton *>(n);
        EXPECT_GE(b->minimumWidth(), b->sizeHint().width()) << n.toStdString() << " fits its caption";
    }
    appearance->GuideChooseLanguage(1);
    Wait(50);
    // The minimum width may grow with a longer language but does not fall back, so the bar keeps
    // its German layout after the switch to English.
    EXPECT_EQ(w.findChild<QToolButton *>("Button5")->minimumWidth(), german) << "back in English: no shrinking";
    ActivateUiLanguage(1);
    ApplyTheme(ThemeIndexOfName("Modern"));
}

TEST(Look, GermanCaptionsAndColumnTitlesGetRoomThatEnglishDoesNotTakeBack) {
    test::TTestData data;
    data.OpenDatabase();
    TfmMain w(QuietHooks());
    w.show();
    Wait(20);
    auto *appearance = qobject_cast<TAppearanceSection *>(w.SettingsSection(ssAppearance));
    appearance->GuideChooseLanguage(2);
    Wait(50);
    // Measures the caption as it is painted, without the accelerator mark, which takes no room of
    // its own.
    const auto drawn = [](const QFontMetrics &fm, const QString &text) {
        return fm.horizontalAdvance(CaptionWithoutAccelerator(text));
    };
    QMap<QToolButton *, int> buttons;
    QMap<std::pair<QHeaderView *, int>, int> columns;
    // Only buttons that show nothing but text are measured. Each one's width is kept as the lower
    // bound for the check after the return to English.
    for (QToolButton *b : w.findChildren<QToolButton *>()) {
        if (b->text().isEmpty() || b->toolButtonStyle() != Qt::ToolButtonTextOnly) continue;
        EXPECT_GE(b->minimumWidth(), drawn(b->fontMetrics(), b->text()) + 16) << b->text().toStdString();
        buttons[b] = b->minimumWidth();
    }
    for (QHeaderView *h : w.findChildren<QHeaderView *>()) {
        if (h->orientation() != Qt::Horizontal || !h->model() || !qobject_cast<QTreeView *>(h->parentWidget())) continue;
        // The last column is left out: with four sections, 0 to 2 are read. Hidden ones are
        // skipped, and so are those not Interactive, because a stretched or fit-to-contents
        // section gets its width from the header and not from its title.
        for (int i = 0; i + 1 < h->count(); ++i) {
            if (h->isSectionHidden(i) || h->sectionResizeMode(i) != QHeaderView::Interactive) continue;
            const QString title = h->model()->headerData(i, Qt::Horizontal).toString();
            EXPECT_GE(h->sectionSize(i), drawn(h->fontMetrics(), title) + 24) << title.toStdString();
            columns[{h, i}] = h->sectionSize(i);
        }
    }
    // Without these two checks the loops could match nothing and the test would pass having
    // measured nothing.
    EXPECT_FALSE(buttons.isEmpty());
    EXPECT_FALSE(columns.isEmpty());

    // The page buttons: one width, evenly spaced along the bar.
    const QStringList names = {"Button1", "Button2", "SpeedButton1", "Button3", "btNavReports", "Button5"};
    // The distance between the first two buttons is the measure for every later pair: if they
    // start at 10 and 130, the third must start at 250.
    const int step = w.findChild<QToolButton *>(names[1])->x() - w.findChild<QToolButton *>(names[0])->x();
    for (int j = 1; j < names.size(); ++j) {
        QToolButton *b = w.findChild<QToolButton *>(names[j]);
        EXPECT_EQ(b->x() - w.findChild<QToolButton *>(names[j - 1])->x(), step) << names[j].toStdString();
        EXPECT_EQ(b->width(), w.findChild<QToolButton *>(names[0])->width()) << names[j].toStdString();
    }

    appearance->GuideChooseLanguage(1);
    Wait(50);
    // Compares with "at least", so a width that grew again would pass and only a shrinking one
    // fails.
    for (auto it = buttons.cbegin(); it != buttons.cend(); ++it)
        EXPECT_GE(it.key()->minimumWidth(), it.value()) << it.key()->text().toStdString();
    for (auto it = columns.cbegin(); it != columns.cend(); ++it)
        EXPECT_GE(it.key().first->sectionSize(it.key().second), it.value()) << it.key().second;
    ActivateUiLanguage(1);
}

TEST(Look, OnlyAPressOnTheEmptyBarOrBackgroundMovesTheWindow) {
    test::TTestData data;
    data.OpenDatabase();
    TMainHooks hooks = QuietHooks();
    int drags = 0;
    // Counts the drags instead of handing the window to the system's move, which would not end
    // under a simulated press.
    hooks.StartWindowDrag = [&] { ++drags; };
    TfmMain w(hooks);
    w.show();
    w.ShowSettingsSection(ssDataBackup);
    Wait(20);
    auto *bar = w.findChild<QWidget *>("Panel13");
    auto *buttons = w.findChild<QWidget *>("Panel14");
    auto *first = w.findChild<QToolButton *>("Button1");
    auto *background = w.findChild<QWidget *>("pnlBG");
    auto *logo = w.findChild<QLabel *>("imgLgo");
    // Each case gives a widget, a point in that widget's own coordinates and whether a press there
    // starts a drag. The bar's point lies halfway between its two panels: edges at 700 and 900
    // give x = 800.
    const struct {
        QWidget *Widget;
        QPoint At;
        bool Drags;
        const char *What;
    } cases[] = {
        {bar, QPoint((buttons->geometry().right() + w.findChild<QWidget *>("Panel15")->geometry().left()) / 2, 3), true,
         "the bar's empty middle"},
        {buttons, QPoint(first->geometry().right() + 2, first->geometry().center().y()), true, "between page buttons"},
        {background, QPoint(4, bar->height() + 30), true, "the margin round the pages"},
        {first, first->rect().center(), false, "a page button"},
        {w.findChild<QLabel *>("lblDataTitle"), QPoint(5, 5), false, "a label on a page"},
        {logo, logo->rect().center(), false, "the logo"},
    };
    for (const auto &c : cases) {
        ASSERT_NE(c.Widget, nullptr) << c.What;
        // The counter runs on through all cases, so each one is judged by its own difference.
        const int before = drags;
        QTest::mousePress(c.Widget, Qt::LeftButton, {}, c.At);
        // Let go outside, so the logo opens no About box.
        QTest::mouseRelease(c.Widget, Qt::LeftButton, {}, QPoint(-50, -50));
        EXPECT_EQ(drags - before, c.Drags ? 1 : 0) << c.What;
    }
}

TEST(Look, ADensityChangeOfTheSameScreenRebuildsTheIcons) {
    test::TTestData data;
    data.OpenDatabase();
    TfmMain w(QuietHooks());
    w.show();
    Wait(30);
    auto *dash = w.findChild<QToolButton *>("Button1");
    // The cache key changes when the button is given a newly built icon, even if the new picture
    // looks the same.
    const qint64 before = dash->icon().cacheKey();
    ASSERT_NE(w.screen(), nullptr);
    // The signal is emitted by hand, since the offscreen screen does not change its density by
    // itself.
    Q_EMIT w.screen()->physicalDotsPerInchChanged(144);
    Wait(30);
    EXPECT_NE(dash->icon().cacheKey(), before);
    // Taken anew after the first change, so the logical density signal has to cause a rebuild of
    // its own.
    const qint64 again = dash->icon().cacheKey();
    Q_EMIT w.screen()->logicalDotsPerInchChanged(120);
    Wait(30);
    EXPECT_NE(dash->icon().cacheKey(), again);
}
