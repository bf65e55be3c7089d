// The theme table and the palettes made from it.
#include "support/GuiTestMain.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QSet>
#include <QStyle>
#include <cmath>
#include <gtest/gtest.h>

using namespace qvnt;

namespace {

// The theme table, the lookup and stepping of its indexes, and the palettes made from it are
// checked here, with colours judged by contrast measured in this code rather than by the theme
// code. Luminance linearises each channel and weighs the three into a value from 0 for black to 1
// for white, and Contrast builds on it. Indexes found by name lead into the table and into
// ApplyTheme, which changes the palette of the whole application, so the order of the calls in the
// last test matters.
double Luminance(QRgb c) {
    const auto lin = [](int v) {
        const double s = v / 255.0;
        // Dark channels take the straight part of the curve: 10 gives 0.0392 and then about
        // 0.0030, while 11 gives 0.0431 and already takes the power.
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    // The weights add up to 1, so a grey keeps its linearised channel: 0x202020 comes to about
    // 0.014.
    return 0.2126 * lin(qRed(c)) + 0.7152 * lin(qGreen(c)) + 0.0722 * lin(qBlue(c));
}
// The lighter colour always goes on top, so the order of the arguments does not matter. Equal
// colours give 1, black and white 1.05 / 0.05 = 21.
double Contrast(QRgb a, QRgb b) {
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace

TEST(Theme, TableHasTheTwentySevenSavedNames) {
    const auto themes = ThemeStyles();
    ASSERT_EQ(themes.size(), 27u);
    EXPECT_STREQ(themes[0].Shown, "Default");
    EXPECT_TRUE(themes[0].System);
    QSet<QString> names;
    for (size_t i = 0; i < themes.size(); ++i) {
        names.insert(QLatin1String(themes[i].Shown));
        if (i > 0) {
            EXPECT_FALSE(themes[i].System) << themes[i].Shown;
        }
    }
    // The set drops duplicates, so 27 here means that no two themes share a shown name.
    EXPECT_EQ(names.size(), 27);
    // Names that settings files hold, with their style names.
    EXPECT_STREQ(themes[size_t(ThemeIndexOfName("Windows 10 Slate Gray"))].StyleName, "Windows10 SlateGray");
    EXPECT_STREQ(themes[size_t(ThemeIndexOfName("Modern"))].StyleName, "Windows Modern");
}

TEST(Theme, StartupThemeFallsBackToModern) {
    // The match is case-sensitive: "obsidian" is not "Obsidian". A saved "Default" is kept, while
    // an empty or unknown name gives Modern.
    const struct {
        const char *Saved;
        const char *Expected;
    } cases[] = {{"Obsidian", "Obsidian"}, {"Default", "Default"}, {"", "Modern"},
                 {"obsidian", "Modern"},   {"Aqua Graphite", "Modern"}, {"Windows 10 Dark", "Windows 10 Dark"}};
    for (const auto &c : cases)
        EXPECT_STREQ(ThemeStyles()[size_t(StartupThemeIndex(QLatin1String(c.Saved)))].Shown, c.Expected) << c.Saved;
}

TEST(Theme, StepWrapsBothWays) {
    const struct {
        int N, I, D, Expected;
    } cases[] = {{27, 26, 1, 0}, {27, 0, -1, 26}, {27, 5, 1, 6}, {27, -1, 1, 0}, {27, -1, -1, 25}, {1, 0, 1, 0}, {0, 0, 1, -1}};
    for (const auto &c : cases) EXPECT_EQ(ThemeStepIndex(c.N, c.I, c.D), c.Expected) << c.N << " " << c.I << " " << c.D;
}

TEST(Theme, EveryPaletteIsReadableAndItsDarkFlagIsTrue) {
    for (const TThemeStyle &t : ThemeStyles()) {
        SCOPED_TRACE(t.Shown);
        EXPECT_GE(Contrast(t.Text, t.Base), 7.0);
        EXPECT_GE(Contrast(t.WindowText, t.Window), 7.0);
        EXPECT_GE(Contrast(t.ButtonText, t.Button), 7.0);
        EXPECT_GE(Contrast(t.HighlightedText, t.Highlight), 3.0);
        EXPECT_GE(Contrast(t.Link, t.Base), 3.0);
        // The flag the icons and editor pictures go by matches the colours.
        EXPECT_EQ(t.Dark, Luminance(t.Window) < 0.4) << "window luminance " << Luminance(t.Window);
        // The system entry's table colours are checked above, but no palette is made from it here.
        if (t.System) continue;
        const QPalette p = ThemePalette(t);
        // Disabled text stays visible, and differs from enabled text; an
        // empty disabled box differs from an enabled one.
        const QColor off = p.color(QPalette::Disabled, QPalette::Text);
        EXPECT_NE(off, p.color(QPalette::Active, QPalette::Text));
        EXPECT_GE(Contrast(off.rgb(), p.color(QPalette::Disabled, QPalette::Base).rgb()), 1.8) << t.Shown;
        EXPECT_NE(p.color(QPalette::Disabled, QPalette::Base), p.color(QPalette::Active, QPalette::Base)) << t.Shown;
    }
}

TEST(Theme, ApplyingSwitchesStyleAndPaletteAndBack) {
    ApplyTheme(ThemeIndexOfName("Windows 10 Dark"));
    EXPECT_EQ(ThemeBaseStyleName().toLower(), "fusion");
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor(0x202020));
    EXPECT_TRUE(CurrentThemeIsDark());
    ApplyTheme(ThemeIndexOfName("Light"));
    EXPECT_EQ(QApplication::palette().color(QPalette::Base), QColor(0xffffff));
    EXPECT_FALSE(CurrentThemeIsDark());
    // Light is still the current theme from the call before, so a changed name would show that 99
    // was taken.
    ApplyTheme(99); // out of range: nothing changes
    EXPECT_STREQ(CurrentTheme().Shown, "Light");
    ApplyTheme(0);
    EXPECT_STREQ(CurrentTheme().Shown, "Default");
}
