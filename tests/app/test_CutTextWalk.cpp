// Every page, Settings section and dialog at the size the main window opens
// with on a 1366x768 screen, in each of the six languages, over the made-up
// data of the screenshots: no caption, label, tab or column title may be
// cut, and nothing may need more room than the window or the screen has.
// Texts ended with "…" on purpose (values, with the whole text as the tool
// tip) are not cut. One language per test, so they run side by side.
#include "DemoData.h"
#include "Shots.h"

#include "app/Help.h"
#include "app/Main.h"
#include "store/Lang.h"
#include "support/GuiTestMain.h"
#include "support/TestData.h"
#include "support/UiFakes.h"
#include "ui/CutTexts.h"
#include "ui/UiLanguage.h"

#include <QLocale>
#include <QSet>
#include <QTest>
#include <gtest/gtest.h>

using namespace qvnt;

namespace {

const QSize kOpening(1056, 658); // the window's size on a 1366x768 screen
const QSize kScreen(1366, 768);

struct TLanguage {
    int Index;
    const char *Code;
    QLocale Regional;
};

void PrintTo(const TLanguage &language, std::ostream *os) { *os << language.Code; }

class CutTextWalk : public ::testing::TestWithParam<TLanguage> {};

} // namespace

TEST_P(CutTextWalk, NothingIsCutAtTheOpeningSize) {
    test::TTestData data;
    data.OpenDatabase();
    test::TFakePrompter prompter;
    shots::FillDemoData();
    shots::SetSettleShare(0.1);
    // The help window is a browser page, not a layout of ours.
    const QSet<QString> skipped = {QStringLiteral("window-help")};
    QLocale::setDefault(GetParam().Regional);
    SwitchUiLanguage(GetParam().Index);

    TMainHooks hooks;
    hooks.WebServerPort.clear();
    hooks.StartupDelayMs = 10;
    hooks.ShowHelp = [](const QString &) {};
    QStringList report;
    {
        TfmMain window(hooks);
        window.setGeometry(QRect(QPoint(80, 60), kOpening));
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        for (const shots::TShot &shot : shots::AllShots()) {
            if (skipped.contains(shot.Name)) continue;
            QWidget *shown = shot.Show(window);
            ASSERT_TRUE(shown) << shot.Name.toStdString();
            test::PumpEvents(30);
            QStringList found;
            // A page that needs more than the opening size would push the
            // window past it (or off a small screen); a dialog past the screen.
            const QSize room = shown == &window ? kOpening : kScreen;
            const QSize needs = shown->minimumSizeHint().expandedTo(shown->minimumSize());
            if (needs.width() > room.width() || needs.height() > room.height())
                found << QStringLiteral("needs %1x%2, has %3x%4")
                             .arg(needs.width())
                             .arg(needs.height())
                             .arg(room.width())
                             .arg(room.height());
            const QList<TCutText> cuts = FindCutTexts(*shown);
            if (!cuts.isEmpty()) found << CutTextsReport(cuts);
            if (!found.isEmpty())
                report << shot.Name + QLatin1String(":\n  ") + found.join(u'\n').replace(u'\n', QLatin1String("\n  "));
            if (shot.Done) shot.Done(shown);
        }
        window.close();
    }
    DestroyHelpWindow();
    SwitchUiLanguage(1);
    QLocale::setDefault(QLocale::c());
    EXPECT_TRUE(report.isEmpty()) << GetParam().Code << ":\n" << report.join(u'\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Languages, CutTextWalk,
                         ::testing::Values(TLanguage{1, "en", QLocale(QLocale::English, QLocale::UnitedStates)},
                                           TLanguage{2, "de", QLocale(QLocale::German, QLocale::Germany)},
                                           TLanguage{3, "fr", QLocale(QLocale::French, QLocale::France)},
                                           TLanguage{4, "es", QLocale(QLocale::Spanish, QLocale::Spain)},
                                           TLanguage{5, "it", QLocale(QLocale::Italian, QLocale::Italy)},
                                           TLanguage{6, "pt", QLocale(QLocale::Portuguese, QLocale::Portugal)}),
                         [](const ::testing::TestParamInfo<TLanguage> &info) { return std::string(info.param.Code); });
