#pragma once
// The colour themes. "Default" is the platform's own style and palette;
// every other theme is a palette on Qt's Fusion style. The table's shown
// names are what the settings value "GUIThemeName" holds, so saved names
// keep working; its order is the order of the theme choice.
#include <QColor>
#include <QPalette>
#include <QString>
#include <span>

namespace qvnt {

struct TThemeStyle {
    const char *Shown;     // the name the user sees and "GUIThemeName" holds
    const char *StyleName; // the style's own name
    bool System;           // the platform's style: no palette of ours
    QRgb Window, WindowText, Base, AlternateBase, Text, Button, ButtonText, Highlight, HighlightedText, Link;
    QRgb ToolbarTop, ToolbarBottom; // the top bar's gradient
    bool Dark;
};

// All 27 themes, "Default" first.
std::span<const TThemeStyle> ThemeStyles();
inline constexpr const char *kDefaultThemeName = "Default";
inline constexpr const char *kFallbackThemeName = "Modern";

// The row of a shown name (exact), else -1.
int ThemeIndexOfName(const QString &shown);
// The theme to start in: the saved name's row, "Modern" when the name is
// not in the table (nothing is written back).
int StartupThemeIndex(const QString &saved);
// The row `delta` steps from `index` in a list of `count`, wrapping.
int ThemeStepIndex(int count, int index, int delta);

// The full palette of a theme (not for the system row).
QPalette ThemePalette(const TThemeStyle &theme);

// Switches the whole program to the theme of row `index` (out of range:
// ignored). The first call remembers the platform's style for "Default".
void ApplyTheme(int index);
int CurrentThemeIndex();
// The name of the style under our theme proxy ("fusion" for every theme
// but "Default").
QString ThemeBaseStyleName();
const TThemeStyle &CurrentTheme();
// True when the program shows a dark theme (for the system style: judged by
// its window colour).
bool CurrentThemeIsDark();

} // namespace qvnt
