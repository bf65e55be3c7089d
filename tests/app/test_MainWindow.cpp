// The main window driven as a user drives it, offscreen: page buttons,
// help, status line, Settings sections, language and theme at run time,
// and what closing stores.
#include "app/AppearanceSection.h"
#include "app/Main.h"
#include "app/SettingsPage.h"
#include "platform/SettingsStore.h"
#include "store/Lang.h"
#include "store/Settings.h"
#include "support/GuiTestMain.h"
#include "support/TestData.h"
#include "support/UiFakes.h"
#include "ui/Theme.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace qvnt;

namespace {

// Each test builds its own TfmMain from hooks, after changing those it needs. The hooks stand in
// for what would reach outside the window, such as opening help.
class MainWindow : public ::testing::Test {
protected:
    void SetUp() override {
        data.OpenDatabase();
        hooks.WebServerPort.clear();
        // Short enough that a test can wait for the start-up tasks instead of sitting through a
        // real delay.
        hooks.StartupDelayMs = 10;
        hooks.ShowHelp = [this](const QString &topic) { helpTopics.append(topic); };
    }
    // Language and theme belong to the whole process, not to a window, so a switch would leak into
    // the next test. gtest runs this even after a failed ASSERT.
    void TearDown() override {
        ActivateUiLanguage(1);
        ApplyTheme(ThemeIndexOfName("Modern"));
    }
    QToolButton *Button(TfmMain &w, const char *name) { return w.findChild<QToolButton *>(name); }
    // Gives the names in the fixed order of this list, not in the order of clicks, so that the
    // result can be compared with a literal list.
    QStringList CheckedButtons(TfmMain &w) {
        QStringList down;
        for (const char *n : {"Button1", "Button2", "SpeedButton1", "Button3", "Button5", "btNavReports", "btHlp"})
            if (Button(w, n)->isChecked()) down << n;
        return down;
    }
    // Timers and posted events are handled only while the event loop runs, so a plain sleep would
    // not do here.
    static void Wait(int ms) { test::PumpEvents(ms); }

    test::TTestData data;
    // Calls collects the message boxes the window asks for, so a test can count them and read
    // their text.
    test::TFakePrompter prompter;
    TMainHooks hooks;
    QStringList helpTopics;
};

} // namespace

TEST_F(MainWindow, OnePageButtonIsDownAndHelpPutsThemAllUp) {
    TfmMain w(hooks);
    w.show();
    EXPECT_EQ(w.ActivePage(), TPageId::Dashboard);
    EXPECT_EQ(CheckedButtons(w), QStringList{"Button1"});
    QTest::mouseClick(Button(w, "Button2"), Qt::LeftButton);
    EXPECT_EQ(w.ActivePage(), TPageId::Campaigns);
    EXPECT_EQ(CheckedButtons(w), QStringList{"Button2"});
    // Clicking the button that is down keeps it down.
    QTest::mouseClick(Button(w, "Button2"), Qt::LeftButton);
    EXPECT_EQ(CheckedButtons(w), QStringList{"Button2"});
    QTest::mouseClick(Button(w, "btHlp"), Qt::LeftButton);
    EXPECT_EQ(helpTopics, QStringList{"campaigns.html"});
    EXPECT_TRUE(CheckedButtons(w).isEmpty());
    // Help is not a page: its button opens the topic of the current page and leaves that page
    // active, although no button is down any more.
    EXPECT_EQ(w.ActivePage(), TPageId::Campaigns);

    w.ShowSettingsSection(ssSenderDetails);
    EXPECT_EQ(CheckedButtons(w), QStringList{"Button5"});
    // On the Settings page the topic comes from the open section, so this asks for
    // sender-details.html; after the change to the Dashboard the same call asks for index.html.
    w.actHelpExecute();
    w.ShowPage(TPageId::Dashboard);
    w.actHelpExecute();
    EXPECT_EQ(helpTopics, QStringList({"campaigns.html", "sender-details.html", "index.html"}));
}

// The two kinds of text differ in their end: ordinary text is cleared by a timer, sticky text
// stays until it is replaced or taken away by its own wording.
TEST_F(MainWindow, StatusTextGoesWithTheEarlierOneAndStickyTextStays) {
    hooks.StatusClearMs = 1500;
    TfmMain w(hooks);
    w.show();
    EXPECT_EQ(w.StatusText(), "Welcome to Quorvant!");
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.StatusText().isEmpty(); }, 5000)) << "the welcome text goes by itself";
    QElapsedTimer t;
    t.start();
    w.ShowStatus("first");
    Wait(700);
    const qint64 second = t.elapsed();
    w.ShowStatus("second");
    EXPECT_EQ(w.StatusText(), "second");
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.StatusText().isEmpty(); }, 5000));
    // Cleared by the first text's timer, which the second did not restart:
    // about 1.5 s after the first, not 1.5 s after the second.
    EXPECT_LT(t.elapsed(), second + 1200) << "cleared at " << t.elapsed() << " ms, second text at " << second;
    w.ShowStatus("third");
    w.ShowStatusSticky("sticky");
    // Longer than the 1500 ms of the timer "third" may have started, so that timer has had its
    // chance to wipe the sticky text.
    Wait(1800);
    EXPECT_EQ(w.StatusText(), "sticky");
    // Work that ends takes its own text away, never another one.
    w.TakeStatus("first");
    EXPECT_EQ(w.StatusText(), "sticky");
    w.TakeStatus("sticky");
    EXPECT_EQ(w.StatusText(), "");
}

TEST_F(MainWindow, SettingsSectionIsRememberedAndANonSectionOpensAccounts) {
    TSettingsStore store;
    // 4 names no section, so the page falls back to Accounts but leaves the stored number as it
    // was.
    store.PutInt("SettingsSection", 4);
    {
        TfmMain w(hooks);
        auto *settings = qobject_cast<TSettingsPage *>(w.Page(TPageId::Settings));
        ASSERT_TRUE(settings);
        EXPECT_EQ(settings->CurrentSection(), ssAccounts);
        EXPECT_EQ(store.GetInt("SettingsSection", -1), 4) << "reading does not write";
        w.show();
        w.ShowPage(TPageId::Settings);
        auto *list = w.findChild<QListWidget *>("lbSetNav");
        ASSERT_EQ(list->count(), 7);
        const QRect item = list->visualItemRect(list->item(5)); // Updates
        // Item rectangles are relative to the viewport, so the click has to go there and not to
        // the list itself.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, item.center());
        EXPECT_EQ(settings->CurrentSection(), ssUpdates);
        // Row and section number are not the same: with 4 unused, the rows stand for 0, 1, 2, 3,
        // 5, 6 and 7, so row 5 is stored as 6.
        EXPECT_EQ(store.GetInt("SettingsSection", -1), 6) << "written at once";
        // A click with nothing selected changes nothing.
        list->clearSelection();
        settings->lbSetNavClick();
        EXPECT_EQ(settings->CurrentSection(), ssUpdates);
    }
    // The first window is gone by now, so the section can only have come from the store.
    TfmMain again(hooks);
    EXPECT_EQ(qobject_cast<TSettingsPage *>(again.Page(TPageId::Settings))->CurrentSection(), ssUpdates);
}

TEST_F(MainWindow, LanguageSwitchRetranslatesTheOpenWindowAndQtsOwnTexts) {
    TfmMain w(hooks);
    w.show();
    auto *appearance = qobject_cast<TAppearanceSection *>(w.SettingsSection(ssAppearance));
    ASSERT_TRUE(appearance);
    // Read beforehand because only the step counts: one real change must raise the number by
    // exactly one, whatever it was.
    const qint64 generation = ReadConfigGeneration();
    appearance->GuideChooseLanguage(2);
    // Lets posted events arrive before the captions are read, in case a widget changes its text
    // only then.
    Wait(50);
    EXPECT_EQ(Button(w, "Button1")->text(), "Übersicht");
    EXPECT_EQ(w.findChild<QListWidget *>("lbSetNav")->item(3)->text(), "Darstellung");
    EXPECT_EQ(w.findChild<QLabel *>("lblAppStyle")->text(), "Farbschema");
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), "Abbrechen") << "Qt's own buttons follow";
    EXPECT_EQ(TSettingsStore().GetString("Language"), "de");
    EXPECT_EQ(ReadConfigGeneration(), generation + 1) << "the sender is told";
    // The language already active: nothing happens.
    appearance->GuideChooseLanguage(2);
    // An index that stands for no language is ignored too, so neither of these calls may raise the
    // number.
    appearance->GuideChooseLanguage(7);
    EXPECT_EQ(ReadConfigGeneration(), generation + 1);
    appearance->GuideChooseLanguage(1);
    Wait(50);
    EXPECT_EQ(Button(w, "Button1")->text(), "Dashboard");
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), "Cancel");
    EXPECT_EQ(w.findChild<QListWidget *>("lbSetNav")->item(3)->text(), "Appearance");
}

TEST_F(MainWindow, ThemeIsStoredAsItsOneValueWhenTheSettingsPageIsLeft) {
    // A secret this session cannot unwrap must survive the theme being saved.
    TSettingsStore store;
    // The value must come back letter for letter: saving the theme may not rewrite or empty a
    // setting it could not read.
    store.PutString("BouncePassword", "dpapi1:bm90IHVud3JhcHBhYmxl");
    TfmMain w(hooks);
    w.show();
    w.ShowSettingsSection(ssAppearance);
    auto *combo = w.findChild<QComboBox *>("cbAppStyle");
    const int row = combo->findText("Obsidian");
    combo->setCurrentIndex(row);
    // Qt emits activated only for a choice made by the user, not for setCurrentIndex, so the test
    // has to send it itself.
    Q_EMIT combo->activated(row);
    // The choice takes effect at once, while storing it waits until the page is left. The two
    // steps are checked apart.
    EXPECT_STREQ(CurrentTheme().Shown, "Obsidian");
    EXPECT_FALSE(store.Has("GUIThemeName")) << "stored only on leaving the page";
    w.ShowPage(TPageId::Campaigns);
    EXPECT_EQ(store.GetString("GUIThemeName"), "Obsidian");
    EXPECT_EQ(store.GetString("BouncePassword"), "dpapi1:bm90IHVud3JhcHBhYmxl");
    EXPECT_TRUE(prompter.Calls.isEmpty());

    // A typed name that is no theme: one error box on commit, the theme stays.
    w.ShowSettingsSection(ssAppearance);
    combo->setEditText("Aqua Graphite");
    EXPECT_TRUE(prompter.Calls.isEmpty()) << "typing alone says nothing";
    // Calls the commit handler directly, since setting the edit text does not count as finishing
    // the entry.
    qobject_cast<TAppearanceSection *>(w.SettingsSection(ssAppearance))->cbAppStyleChange();
    // An ASSERT, because the next line reads the first call and would go out of range on an empty
    // list.
    ASSERT_EQ(prompter.Calls.size(), 1);
    EXPECT_TRUE(prompter.Calls[0].Text.contains("Aqua Graphite"));
    EXPECT_STREQ(CurrentTheme().Shown, "Obsidian");
}

TEST_F(MainWindow, ClosingStoresThePlacementAndTheNextWindowUsesIt) {
    {
        TfmMain w(hooks);
        w.show();
        w.setGeometry(120, 90, 1100, 700);
        EXPECT_TRUE(w.close());
    }
    TSettingsStore store;
    EXPECT_EQ(store.GetInt("WinW"), 1100);
    EXPECT_EQ(store.GetInt("WinH"), 700);
    EXPECT_FALSE(store.Has("WinM")) << "one monitor: not written";
    TfmMain again(hooks);
    // Only the size is compared; where a window ends up can also depend on the platform.
    EXPECT_EQ(again.geometry().size(), QSize(1100, 700));
    EXPECT_FALSE(again.isMaximized());
    // Closed maximised: it opens maximised, and its own size stays for later.
    again.show();
    again.showMaximized();
    EXPECT_TRUE(again.close());
    EXPECT_EQ(store.GetInt("WinMax"), 1);
    TfmMain third(hooks);
    EXPECT_TRUE(third.windowState() & Qt::WindowMaximized);
    // The maximised width must not replace the stored one, or the window would have no normal size
    // to return to.
    EXPECT_EQ(store.GetInt("WinW"), 1100);
}

TEST_F(MainWindow, StartupTasksRunOnceAfterTheFirstShowing) {
    int senderStarts = 0;
    // Reports a failed start. The reason has to reach the log, and the empty prompter at the end
    // shows that no message box came up for it.
    hooks.StartSender = [&](QString &error) {
        ++senderStarts;
        error = "qvnt_sender is missing.";
        return false;
    };
    TfmMain w(hooks);
    // The sender is started while the window is being built, before it is shown; the start-up
    // tasks wait for the first showing.
    EXPECT_EQ(senderStarts, 1);
    EXPECT_TRUE(data.LogText().contains("The sender could not be started: qvnt_sender is missing."));
    EXPECT_FALSE(w.StartupTasksDone());
    w.show();
    Wait(100);
    EXPECT_TRUE(w.StartupTasksDone());
    // Hiding and showing again sends a second show event, which must not set off the tasks anew.
    w.hide();
    w.show();
    Wait(50);
    EXPECT_TRUE(prompter.Calls.isEmpty());
}
