// Icons and captions that stay readable in every theme: the colour
// measures, the icon size per density, the mask tinting, the editor
// pictures' classification and recolouring, and the caption colour choice.
#include "support/GuiTestMain.h"
#include "ui/NavIcons.h"
#include "ui/Theme.h"
#include "ui/ToolbarText.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <gtest/gtest.h>

using namespace qvnt;

TEST(NavIcons, ContrastFollowsWcag) {
    EXPECT_NEAR(ContrastRatio(Qt::white, Qt::black), 21.0, 1e-9);
    EXPECT_NEAR(ContrastRatio(Qt::black, Qt::white), 21.0, 1e-9);
    EXPECT_NEAR(ContrastRatio(QColor(0x777777), Qt::white), 4.48, 0.01);
    EXPECT_NEAR(RelativeLuminance(QColor(255, 0, 0)), 0.2126, 1e-9);
    EXPECT_NEAR(LinearChannel(10), 10 / 255.0 / 12.92, 1e-12); // below the knee
    EXPECT_NEAR(ContrastRatio(QColor(kNavAccent), Qt::white), 5.0, 0.2);
}

TEST(NavIcons, SizePerDensityKeepsTheSmallerOnATie) {
    const struct {
        int Ppi, Size;
    } cases[] = {{72, 32}, {96, 32}, {108, 32}, {110, 40}, {120, 40}, {144, 48}, {168, 56}, {192, 64}, {400, 64}};
    for (const auto &c : cases) EXPECT_EQ(NavIconSize(c.Ppi), c.Size) << c.Ppi;
}

TEST(NavIcons, TintLaysTheAccentOverTheBase) {
    // A 1-pixel strip per layer and icon: icon 0 base alpha h, accent alpha g.
    QImage strip(7, 2, QImage::Format_ARGB32);
    strip.fill(Qt::transparent);
    const QColor base(10, 20, 30), accent(200, 100, 0);
    const struct {
        int H, G;
        QRgb Expected;
    } cases[] = {
        {0, 0, 0},                                  // both transparent: nothing at all
        {255, 0, qRgba(10, 20, 30, 255)},           // base only
        {128, 0, qRgba(10, 20, 30, 128)},           // base at its own alpha
        {0, 255, qRgba(200, 100, 0, 255)},          // accent only
        {255, 255, qRgba(200, 100, 0, 255)},        // accent covers the base
        {255, 128, qRgba((200 * 128 + 10 * 255 * 127 / 255) / 255, (100 * 128 + 20 * 255 * 127 / 255) / 255,
                         (0 + 30 * 255 * 127 / 255) / 255, 255)},
    };
    for (const auto &c : cases) {
        strip.setPixel(0, 0, qRgba(0, 0, 0, c.H));
        strip.setPixel(0, 1, qRgba(0, 0, 0, c.G));
        const QImage icon = TintIcon(strip, 0, 1, base, accent);
        EXPECT_EQ(icon.format(), QImage::Format_ARGB32) << "straight alpha";
        EXPECT_EQ(icon.pixel(0, 0), c.Expected) << c.H << "/" << c.G;
    }
}

TEST(NavIcons, TwentyEightPicturesAndTheAccentOnlyWhereItReads) {
    for (const auto &[ppi, n] : {std::pair{96, 32}, std::pair{144, 48}}) {
        ApplyTheme(ThemeIndexOfName("Light"));
        const QList<QImage> images = BuildNavImages(ppi, QApplication::style(), QApplication::palette());
        ASSERT_EQ(images.size(), 28);
        for (const QImage &i : images) EXPECT_EQ(i.size(), QSize(n, n));
    }
    const auto colours = [](const QImage &img) {
        QSet<QRgb> set;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (qAlpha(img.pixel(x, y)) == 255) set.insert(img.pixel(x, y) | 0xff000000);
        return set;
    };
    // Light: the accent red shows. Slate grey buttons, where it does not
    // reach 3.0: every icon is in the button text colour.
    ApplyTheme(ThemeIndexOfName("Light"));
    EXPECT_TRUE(colours(BuildNavImages(96, QApplication::style(), QApplication::palette())[niCampaigns])
                    .contains(kNavAccent));
    ApplyTheme(ThemeIndexOfName("Windows 10 Slate Gray"));
    const TButtonColors dark = ButtonStateColors(0, 108, 41, QApplication::style(), QApplication::palette());
    ASSERT_LT(ContrastRatio(QColor(kNavAccent), dark.Background), 3.0);
    const QSet<QRgb> seen = colours(BuildNavImages(96, QApplication::style(), QApplication::palette())[niCampaigns]);
    EXPECT_FALSE(seen.contains(kNavAccent));
    EXPECT_TRUE(seen.contains(dark.Text.rgb()));
    ApplyTheme(ThemeIndexOfName("Modern"));
}

namespace {

QImage Picture(const std::function<void(QPainter &)> &draw) {
    QImage img(16, 16, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    draw(p);
    return img;
}

} // namespace

TEST(EditorBar, PicturesAreClassifiedAndOnlyDarkLineArtIsRecoloured) {
    const QImage filled = Picture([](QPainter &p) { p.fillRect(0, 0, 16, 16, QColor(40, 40, 40)); });
    const QImage blackLines = Picture([](QPainter &p) {
        p.fillRect(2, 3, 12, 2, Qt::black);
        p.fillRect(2, 8, 12, 2, Qt::black);
        p.fillRect(2, 12, 8, 2, Qt::black);
    });
    const QImage lightIcon = Picture([](QPainter &p) { p.fillRect(2, 2, 8, 8, QColor(240, 240, 240)); });
    const QImage someLight = Picture([](QPainter &p) {
        p.fillRect(2, 2, 10, 3, Qt::black);     // 30 dark
        p.fillRect(2, 6, 2, 3, QColor(230, 230, 230)); // 6 light: 16.7 % of the opaque
    });
    EXPECT_EQ(ClassifyEditorPicture(filled), 0) << "mostly opaque";
    EXPECT_EQ(ClassifyEditorPicture(lightIcon), 0) << "light already";
    EXPECT_EQ(ClassifyEditorPicture(blackLines), 2);
    EXPECT_EQ(ClassifyEditorPicture(someLight), 1);
    EXPECT_EQ(ClassifyEditorPicture(Picture([](QPainter &) {})), 0);

    // The system style: nothing is made.
    const TEditorBarImages none = BuildEditorBarImages({blackLines}, false, Qt::white, QColor(0x202020));
    EXPECT_FALSE(none.Use);
    EXPECT_TRUE(none.Normal.isEmpty() && none.Disabled.isEmpty());
    // A light theme whose text is black: the originals read well.
    EXPECT_FALSE(BuildEditorBarImages({blackLines}, true, Qt::black, QColor(0xf0f0f0)).Use);

    const TEditorBarImages dark = BuildEditorBarImages({filled, blackLines}, true, QColor(0xe6e6e6), QColor(0x202020));
    ASSERT_TRUE(dark.Use);
    ASSERT_EQ(dark.Normal.size(), 2);
    EXPECT_EQ(dark.Normal[0].pixel(5, 5), filled.pixel(5, 5)) << "a filled square is never recoloured";
    EXPECT_EQ(dark.Normal[1].pixel(4, 3), qRgba(0xe6, 0xe6, 0xe6, 255)) << "a black line on a dark theme";
    EXPECT_EQ(qAlpha(dark.Normal[1].pixel(0, 0)), 0);
    // Disabled copies: alpha * 2 / 5, grey by 30/59/11.
    EXPECT_EQ(dark.Disabled[1].pixel(4, 3), qRgba(0xe6, 0xe6, 0xe6, 102));
    EXPECT_EQ(dark.Disabled[0].pixel(5, 5), qRgba(40, 40, 40, 102));
}

TEST(ToolbarText, CaptionColourPicksByContrast) {
    const QColor white(Qt::white), black(Qt::black);
    const struct {
        QColor Preferred, Fallback;
        QList<QColor> Backgrounds;
        QColor Expected;
    } cases[] = {
        {QColor(0x333333), white, {QColor(0xf0f0f0)}, QColor(0x333333)},            // preferred reads
        {QColor(0xe0e0e0), QColor(0x101010), {QColor(0xf0f0f0)}, QColor(0x101010)},   // fallback reaches 4.5
        {QColor(0xe0e0e0), QColor(0xd0d0d0), {QColor(0xf0f0f0)}, black},              // neither: black on light
        {QColor(0x303030), QColor(0x404040), {QColor(0x202020)}, white},              // neither: white on dark
        // It must read on both: the preferred fails on the blue, the
        // fallback on the grey, and black does better than white.
        {QColor(0x333333), white, {QColor(0xf0f0f0), QColor(0x1d47b0)}, black},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ReadableCaptionColour(c.Preferred, c.Fallback, c.Backgrounds), c.Expected)
            << c.Preferred.name().toStdString() << " " << c.Fallback.name().toStdString();
    EXPECT_EQ(MinContrast(white, {}), 21.0);
    EXPECT_EQ(BlendColours(QColor(10, 21, 255), QColor(0, 0, 0)), QColor(5, 10, 127));
    // A disabled caption that reads stays; one that does not is blended halfway.
    EXPECT_EQ(DisabledCaptionColour(QColor(0x707070), black, QColor(0xf0f0f0)), QColor(0x707070));
    EXPECT_EQ(DisabledCaptionColour(QColor(0xe0e0e0), black, QColor(0xf0f0f0)), QColor(0x78, 0x78, 0x78));
}

TEST(ToolbarText, BackgroundIsMeasuredOncePerThemeName) {
    ApplyTheme(ThemeIndexOfName("Windows 10 Dark"));
    const QColor dark = ToolbarBackground("Windows 10 Dark", QApplication::style(), QApplication::palette());
    EXPECT_LT(RelativeLuminance(dark), 0.1);
    // The same name gives the cached colour, whatever is drawn now.
    ApplyTheme(ThemeIndexOfName("Light"));
    EXPECT_EQ(ToolbarBackground("Windows 10 Dark", QApplication::style(), QApplication::palette()), dark);
    EXPECT_GT(RelativeLuminance(ToolbarBackground("Light", QApplication::style(), QApplication::palette())), 0.6);
    ApplyTheme(ThemeIndexOfName("Modern"));
}
