/*
 * Holds the table of colour themes and applies one of them to the whole application. A saved or
 * stepped name becomes an index into the table, and ApplyTheme turns that index into a widget
 * style and a palette. The system theme keeps the platform's style and its standard colours, while
 * the others use Fusion with a palette computed from the table row. The current index and the name
 * of the starting style are shared state that ApplyTheme writes, so the functions asking about the
 * current theme depend on it having run.
 */
#include "ui/Theme.h"

#include "ui/ThemeStyle.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>
#include <array>

namespace qvnt {

namespace {

// clang-format off
constexpr std::array<TThemeStyle, 27> kThemes = {{
    //  shown                  style name              sys  window    wintext   base      altbase   text      button    btntext   highlight hightext  link      bar top   bar bottom dark
    {"Default",               "Windows",               true,  0xf0f0f0, 0x000000, 0xffffff, 0xf7f7f7, 0x000000, 0xf0f0f0, 0x000000, 0x0078d7, 0xffffff, 0x0066cc, 0xffffff, 0xf0f0f0, false},
    {"Modern",                "Windows Modern",        false, 0xf3f3f3, 0x1f1f1f, 0xffffff, 0xf7f7f7, 0x1f1f1f, 0xfbfbfb, 0x1f1f1f, 0x0067c0, 0xffffff, 0x0067c0, 0xffffff, 0xeef1f5, false},
    {"Amakrits",              "Amakrits",              false, 0x2b2b2b, 0xe6e6e6, 0x1e1e1e, 0x262626, 0xe6e6e6, 0x3a3a3a, 0xf0f0f0, 0xd9822b, 0x000000, 0xf0a050, 0x404040, 0x2b2b2b, true},
    {"Amethyst Kamri",        "Amethyst Kamri",        false, 0xece6f2, 0x2a1f36, 0xffffff, 0xf4f0f8, 0x2a1f36, 0xe2d8ec, 0x2a1f36, 0x7b4fa8, 0xffffff, 0x6a3d9a, 0xd9c9ea, 0xbfa6d9, false},
    {"Aqua Light Slate",      "Aqua Light Slate",      false, 0xe4ebef, 0x1c2a33, 0xffffff, 0xeef3f6, 0x1c2a33, 0xd8e2e8, 0x1c2a33, 0x2e8aa8, 0xffffff, 0x1f7a96, 0xcfdde5, 0xb3c8d4, false},
    {"Carbon",                "Carbon",                false, 0x1c1c1c, 0xd8d8d8, 0x121212, 0x1a1a1a, 0xd8d8d8, 0x2c2c2c, 0xe0e0e0, 0x3d8ee0, 0xffffff, 0x6cb0f5, 0x333333, 0x1c1c1c, true},
    {"Cyan Dusk",             "Cyan Dusk",             false, 0x21323a, 0xd9eef2, 0x182429, 0x1d2c33, 0xd9eef2, 0x2b424c, 0xe4f4f7, 0x2bb3c7, 0x000000, 0x5fd3e3, 0x2f4852, 0x21323a, true},
    {"Cyan Night",            "Cyan Night",            false, 0x0f1e26, 0xcde9ef, 0x0a161c, 0x0d1b22, 0xcde9ef, 0x17303b, 0xd8f0f5, 0x00a3c4, 0x000000, 0x40c8e0, 0x1a3440, 0x0f1e26, true},
    {"Emerald Light Slate",   "Emerald Light Slate",   false, 0xe3ece7, 0x1b2e24, 0xffffff, 0xeef5f1, 0x1b2e24, 0xd5e4db, 0x1b2e24, 0x2a8a55, 0xffffff, 0x1e7a47, 0xcfe3d7, 0xb1cfbd, false},
    {"Glossy",                "Glossy",                false, 0x303030, 0xf0f0f0, 0x222222, 0x2a2a2a, 0xf0f0f0, 0x454545, 0xf5f5f5, 0x4a90d9, 0xffffff, 0x7ab4f0, 0x5a5a5a, 0x252525, true},
    {"Glow",                  "Glow",                  false, 0x1b1d23, 0xe8eaf0, 0x121419, 0x181a20, 0xe8eaf0, 0x2a2d36, 0xeef0f5, 0x3aa0ff, 0x000000, 0x6cb8ff, 0x2c3040, 0x1b1d23, true},
    {"Iceberg Classico",      "Iceberg Classico",      false, 0xe8eef4, 0x1d2733, 0xffffff, 0xf1f5f9, 0x1d2733, 0xdce5ee, 0x1d2733, 0x3b7dc4, 0xffffff, 0x2a6cb3, 0xf2f6fa, 0xd3dfeb, false},
    {"Lavender Classico",     "Lavender Classico",     false, 0xebe8f3, 0x262238, 0xffffff, 0xf3f1f9, 0x262238, 0xdedaed, 0x262238, 0x6f63b8, 0xffffff, 0x5b4fa6, 0xf3f1f9, 0xd6d1ea, false},
    {"Light",                 "Light",                 false, 0xf5f5f5, 0x202020, 0xffffff, 0xf8f8f8, 0x202020, 0xececec, 0x202020, 0x2f7ed8, 0xffffff, 0x1f6cc4, 0xfafafa, 0xe6e6e6, false},
    {"Luna",                  "Luna",                  false, 0xece9d8, 0x000000, 0xffffff, 0xf6f5ee, 0x000000, 0xf4f3ee, 0x000000, 0x316ac5, 0xffffff, 0x0046d5, 0x3c81f3, 0x2459d6, false},
    {"Obsidian",              "Obsidian",              false, 0x2d3136, 0xe4e6e8, 0x202326, 0x272a2e, 0xe4e6e8, 0x3a3f45, 0xeceef0, 0x5a8fd0, 0xffffff, 0x8ab4e8, 0x3c4147, 0x2a2e33, true},
    {"Onyx Blue",             "Onyx Blue",             false, 0x1f2530, 0xdde3ee, 0x171c24, 0x1b212b, 0xdde3ee, 0x2b3342, 0xe6ebf3, 0x4b7bd6, 0xffffff, 0x82a8f0, 0x2d3647, 0x1f2530, true},
    {"Sapphire Kamri",        "Sapphire Kamri",        false, 0xdde6f3, 0x152238, 0xffffff, 0xedf2f9, 0x152238, 0xcddbef, 0x152238, 0x1f5fbf, 0xffffff, 0x1a50a6, 0xa9c2e8, 0x7fa3dc, false},
    {"Silver",                "Silver",                false, 0xe6e6e6, 0x1a1a1a, 0xffffff, 0xf2f2f2, 0x1a1a1a, 0xd9d9d9, 0x1a1a1a, 0x5c7a99, 0xffffff, 0x3d6a99, 0xf0f0f0, 0xcfcfcf, false},
    {"Sky",                   "Sky",                   false, 0xe9f2fb, 0x14273d, 0xffffff, 0xf2f7fd, 0x14273d, 0xd8e8f8, 0x14273d, 0x2a7cc8, 0xffffff, 0x1d6ab3, 0xcfe5fa, 0xa9cff4, false},
    {"Slate Classico",        "Slate Classico",        false, 0xd9dde2, 0x1e242b, 0xf7f8fa, 0xeceef1, 0x1e242b, 0xc9cfd6, 0x1e242b, 0x4f6d8f, 0xffffff, 0x355a85, 0xe4e8ec, 0xbcc4cd, false},
    {"Smokey Quartz Kamri",   "Smokey Quartz Kamri",   false, 0xe4dfda, 0x2c2623, 0xffffff, 0xf1eeeb, 0x2c2623, 0xd6cfc8, 0x2c2623, 0x8a6f5a, 0xffffff, 0x7a5a40, 0xcfc4ba, 0xb3a597, false},
    {"Tablet Light",          "Tablet Light",          false, 0xf7f7f7, 0x222222, 0xffffff, 0xf9f9f9, 0x222222, 0xefefef, 0x222222, 0x0a84c8, 0xffffff, 0x0072b0, 0xffffff, 0xf0f0f0, false},
    {"Turquoise Gray",        "Turquoise Gray",        false, 0xdfe3e4, 0x1f2a2c, 0xffffff, 0xedf0f0, 0x1f2a2c, 0xd0d6d7, 0x1f2a2c, 0x15857e, 0xffffff, 0x0f6f69, 0x5f6d70, 0x4a5659, false},
    {"Windows 10",            "Windows10",             false, 0xf0f0f0, 0x000000, 0xffffff, 0xf5f5f5, 0x000000, 0xe1e1e1, 0x000000, 0x0078d7, 0xffffff, 0x0066cc, 0xffffff, 0xf0f0f0, false},
    {"Windows 10 Dark",       "Windows10 Dark",        false, 0x202020, 0xffffff, 0x191919, 0x1e1e1e, 0xffffff, 0x333333, 0xffffff, 0x0078d7, 0xffffff, 0x4ca3f0, 0x2b2b2b, 0x202020, true},
    {"Windows 10 Slate Gray", "Windows10 SlateGray",   false, 0x363c44, 0xe6e9ec, 0x2a2f35, 0x30353c, 0xe6e9ec, 0x434a53, 0xeef0f2, 0x0078d7, 0xffffff, 0x6cb0f0, 0x434a53, 0x363c44, true},
}};
// clang-format on

int gCurrent = -1;
QString gPlatformStyle; // the style the program started with

// Linear blend per channel: t = 0 gives a and t = 1 gives b. Blending 0x1f1f1f with 0xffffff at
// 0.45 takes each channel from 31 to about 132. The result is opaque, as QColor ignores the alpha
// of a QRgb.
QColor Mix(QRgb a, QRgb b, double t) {
    const QColor ca(a), cb(b);
    return QColor::fromRgbF(float(ca.redF() * (1 - t) + cb.redF() * t), float(ca.greenF() * (1 - t) + cb.greenF() * t),
                            float(ca.blueF() * (1 - t) + cb.blueF() * t));
}

} // namespace

// A view of the static table, so it stays valid for the whole run and an index found here fits
// ApplyTheme.
std::span<const TThemeStyle> ThemeStyles() { return kThemes; }

// Compares the shown name exactly, with case, and not the style name: "Windows 10 Dark" is found,
// "Windows10 Dark" gives -1.
int ThemeIndexOfName(const QString &shown) {
    for (size_t i = 0; i < kThemes.size(); ++i)
        if (shown == QLatin1String(kThemes[i].Shown)) return int(i);
    return -1;
}

// An unknown or empty saved name falls back to the fixed theme name. Should that be absent from
// the table too, the result is -1, which ApplyTheme ignores.
int StartupThemeIndex(const QString &saved) {
    const int i = ThemeIndexOfName(saved);
    return i >= 0 ? i : ThemeIndexOfName(QLatin1String(kFallbackThemeName));
}

// Steps through a list and wraps at both ends. With 27 entries, 26 + 1 gives 0, and 0 - 1 gives
// -1, which becomes 26.
int ThemeStepIndex(int count, int index, int delta) {
    if (count <= 0) return -1;
    const int r = (index + delta) % count;
    // The C++ remainder keeps the sign of the dividend, so a step below zero needs count added
    // back.
    return r < 0 ? r + count : r;
}

// Fills each role for all three colour groups first, then overrides single groups. The overrides
// must stay below the calls to all, which would otherwise overwrite them.
QPalette ThemePalette(const TThemeStyle &t) {
    QPalette p;
    const auto all = [&](QPalette::ColorRole role, const QColor &c) {
        p.setColor(QPalette::Active, role, c);
        p.setColor(QPalette::Inactive, role, c);
        p.setColor(QPalette::Disabled, role, c);
    };
    all(QPalette::Window, QColor(t.Window));
    all(QPalette::WindowText, QColor(t.WindowText));
    all(QPalette::Base, QColor(t.Base));
    all(QPalette::AlternateBase, QColor(t.AlternateBase));
    all(QPalette::Text, QColor(t.Text));
    all(QPalette::Button, QColor(t.Button));
    all(QPalette::ButtonText, QColor(t.ButtonText));
    all(QPalette::Highlight, QColor(t.Highlight));
    all(QPalette::HighlightedText, QColor(t.HighlightedText));
    all(QPalette::Link, QColor(t.Link));
    // Visited links keep the link colour, so a page of links looks uniform and no unthemed default
    // shows through.
    all(QPalette::LinkVisited, QColor(t.Link));
    all(QPalette::ToolTipBase, QColor(t.Base));
    all(QPalette::ToolTipText, QColor(t.Text));
    all(QPalette::PlaceholderText, Mix(t.Text, t.Base, 0.45));
    // White on dark themes, a strong red on light ones.
    all(QPalette::BrightText, QColor(t.Dark ? 0xffffff : 0xd00000));
    // The bevels Fusion draws come from these.
    all(QPalette::Light, Mix(t.Button, 0xffffff, t.Dark ? 0.15 : 0.6));
    // The blends keep an order of brightness: Light, Midlight, the button itself, Mid, Dark,
    // Shadow. For a light theme with button 0xe1e1e1 (225) they come to about 243, 234, 225, 180,
    // 146 and 68. Dark themes are lightened far less, since the same share of white would glare
    // there.
    all(QPalette::Midlight, Mix(t.Button, 0xffffff, t.Dark ? 0.08 : 0.3));
    all(QPalette::Mid, Mix(t.Button, 0x000000, t.Dark ? 0.3 : 0.2));
    all(QPalette::Dark, Mix(t.Button, 0x000000, t.Dark ? 0.5 : 0.35));
    all(QPalette::Shadow, Mix(t.Button, 0x000000, 0.7));
    // Disabled text is half way to its background, readable but plainly off.
    p.setColor(QPalette::Disabled, QPalette::WindowText, Mix(t.WindowText, t.Window, 0.5));
    p.setColor(QPalette::Disabled, QPalette::Text, Mix(t.Text, t.Base, 0.5));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, Mix(t.ButtonText, t.Button, 0.5));
    p.setColor(QPalette::Disabled, QPalette::Highlight, Mix(t.Highlight, t.Window, 0.5));
    // A box that takes no typing looks it, also when it is empty: its
    // ground goes half way to the window's.
    p.setColor(QPalette::Disabled, QPalette::Base, Mix(t.Base, t.Window, 0.5));
    // A window without focus keeps its selection visible, moved a quarter of the way to the window
    // colour.
    p.setColor(QPalette::Inactive, QPalette::Highlight, Mix(t.Highlight, t.Window, 0.25));
    return p;
}

// An index out of range, including the -1 of a failed lookup, leaves style, palette and current
// theme as they were.
void ApplyTheme(int index) {
    if (index < 0 || index >= int(kThemes.size())) return;
    // Must run before the first setStyle below, as afterwards the starting style could no longer
    // be read. Later calls find the name set and keep it.
    if (gPlatformStyle.isEmpty()) gPlatformStyle = ThemeBaseStyleName();
    const TThemeStyle &t = kThemes[size_t(index)];
    // Set before the style and palette change, because both send change events and a handler
    // asking for the current theme should get the new one.
    gCurrent = index;
    // Every theme draws through our proxy, which keeps check boxes, radio
    // buttons and the toolbar's overflow button visible on its colours.
    const QString base = t.System ? gPlatformStyle : QStringLiteral("fusion");
    // The style is replaced only when the proxy is missing or its base differs. Going from one
    // Fusion theme to another therefore changes just the palette. The comparison ignores case
    // because style names and keys may differ in it.
    if (!qobject_cast<TThemeStyleProxy *>(QApplication::style()) ||
        ThemeBaseStyleName().compare(base, Qt::CaseInsensitive) != 0) {
        QStyle *style = QStyleFactory::create(base);
        // The factory returns null for a style it cannot make; Fusion is built into Qt Widgets.
        if (!style) style = QStyleFactory::create(QStringLiteral("Fusion"));
        // The application takes ownership of the proxy and deletes the style it replaces.
        QApplication::setStyle(new TThemeStyleProxy(style));
    }
    // Comes after the style change, so that the system theme reads the standard palette of the
    // style now in place and not of the previous one.
    QApplication::setPalette(t.System ? QApplication::style()->standardPalette() : ThemePalette(t));
}

// Looks through the proxy, whose own name would never match the base wanted in ApplyTheme.
QString ThemeBaseStyleName() {
    const QStyle *s = QApplication::style();
    if (const auto *proxy = qobject_cast<const TThemeStyleProxy *>(s)) s = proxy->baseStyle();
    return s ? s->name() : QString();
}

// Gives -1 until a theme has been applied.
int CurrentThemeIndex() { return gCurrent; }

// Before any theme is applied this answers the first row, so callers get a valid reference at all
// times.
const TThemeStyle &CurrentTheme() { return kThemes[size_t(gCurrent >= 0 ? gCurrent : 0)]; }

// Index 0 is the system theme, whose real colours come from the platform, so its row's flag is not
// used. There, and before any theme is set, the live window colour decides: 0x202020 has a
// lightness near 0.13 and counts as dark, 0xf0f0f0 near 0.94 does not.
bool CurrentThemeIsDark() {
    if (gCurrent > 0) return kThemes[size_t(gCurrent)].Dark;
    return QApplication::palette().color(QPalette::Window).lightnessF() < 0.4;
}

} // namespace qvnt
