/*
 * Picks a caption colour by measuring what the style really paints. ToolbarCaptionColour is the
 * centre: it takes the toolbar's colour from ToolbarBackground, and for a hot, pressed or checked
 * button draws the button without its caption off screen and samples that. The samples go to
 * ReadableCaptionColour, and SetCaptionColour puts the result into the option's palette before the
 * real drawing. DrawsReadableCaption is to be asked first, as it leaves out the platform's style
 * and buttons without a caption.
 */
#include "ui/ToolbarText.h"

#include "ui/NavIcons.h"
#include "ui/Theme.h"

#include <QHash>
#include <QMap>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QStylePainter>
#include <algorithm>

namespace qvnt {

// The cache is keyed by name alone: `style` and `palette` count just on the first call for a
// theme, and a later call with another palette gets the colour measured then.
QColor ToolbarBackground(const QString &themeName, const QStyle *style, const QPalette &palette) {
    static QHash<QString, QColor> cache;
    if (const auto it = cache.constFind(themeName); it != cache.cend()) return *it;
    QImage img(300, 30, QImage::Format_RGB32);
    img.fill(palette.color(QPalette::Window));
    QStyleOptionToolBar opt;
    opt.rect = img.rect();
    opt.palette = palette;
    opt.state = QStyle::State_Enabled | QStyle::State_Horizontal;
    {
        // The inner block ends the painter before the pixels are read.
        QPainter p(&img);
        style->drawControl(QStyle::CE_ToolBar, &opt, &p, nullptr);
    }
    QList<double> lums;
    QMap<double, QColor> byLum;
    for (int x = 10; x <= 289; ++x) {
        const QColor c(img.pixel(x, 15));
        const double l = RelativeLuminance(c);
        lums.append(l);
        byLum.insert(l, c); // a later pixel of the same luminance replaces an earlier one
    }
    std::sort(lums.begin(), lums.end());
    // With 280 samples this is entry 140 of the sorted list. The map leads from that luminance
    // back to its pixel, so the result is a colour really painted, not an average.
    const QColor bg = byLum.value(lums[lums.size() / 2]);
    cache.insert(themeName, bg);
    return bg;
}

double MinContrast(const QColor &colour, const QList<QColor> &backgrounds) {
    // 21 is the highest ratio there is, black on white, so an empty list passes any threshold.
    double m = 21;
    for (const QColor &b : backgrounds) m = std::min(m, ContrastRatio(colour, b));
    return m;
}

QColor ReadableCaptionColour(const QColor &preferred, const QColor &fallback, const QList<QColor> &backgrounds) {
    // Text must read at WCAG's 4.5:1 on everything it is drawn on.
    if (MinContrast(preferred, backgrounds) >= 4.5) return preferred;
    if (MinContrast(fallback, backgrounds) >= 4.5) return fallback;
    // Against one background the better of the two reaches 4.5, since even the least favourable
    // grey gives both about 4.58. Against several differing backgrounds the better one may still
    // fall short.
    return MinContrast(Qt::white, backgrounds) >= MinContrast(Qt::black, backgrounds) ? QColor(Qt::white)
                                                                                      : QColor(Qt::black);
}

QColor BlendColours(const QColor &a, const QColor &b) {
    // Halves are cut off: 255 and 0 give 127.
    return QColor((a.red() + b.red()) / 2, (a.green() + b.green()) / 2, (a.blue() + b.blue()) / 2);
}

QColor DisabledCaptionColour(const QColor &disabled, const QColor &readable, const QColor &toolbar) {
    return ContrastRatio(disabled, toolbar) >= 2.0 ? disabled : BlendColours(readable, toolbar);
}

bool DrawsReadableCaption(const QStyleOptionToolButton &opt) {
    return !CurrentTheme().System && !opt.text.isEmpty() && opt.toolButtonStyle != Qt::ToolButtonIconOnly;
}

QColor ToolbarCaptionColour(const QStyleOptionToolButton &opt, const QStyle *style, const QWidget *widget) {
    const QPalette &pal = opt.palette;
    const QColor toolbar = ToolbarBackground(QString::fromLatin1(CurrentTheme().Shown), style, pal);
    const QColor preferred = pal.color(QPalette::Active, QPalette::ButtonText);
    const QColor fallback = pal.color(QPalette::Active, QPalette::WindowText);
    // Disabled is tested first, so a disabled button that is also checked is judged against the
    // toolbar, not its pressed face.
    if (!(opt.state & QStyle::State_Enabled))
        return DisabledCaptionColour(pal.color(QPalette::Disabled, QPalette::ButtonText),
                                     ReadableCaptionColour(preferred, fallback, {toolbar}), toolbar);
    if (!(opt.state & (QStyle::State_MouseOver | QStyle::State_Sunken | QStyle::State_On)))
        return ReadableCaptionColour(preferred, fallback, {toolbar});
    // What the style paints behind the caption of a hot or pressed button:
    // its colours near the top, in the middle and near the bottom.
    QStyleOptionToolButton bare = opt;
    // Caption and icon pixels must not be sampled as background. The empty text also stops
    // TThemeStyleProxy from asking for a caption colour again, which would recurse without end.
    bare.text.clear();
    bare.icon = QIcon();
    const QSize size = opt.rect.size().expandedTo(QSize(1, 1));
    bare.rect = QRect(QPoint(0, 0), size);
    QImage drawn(size, QImage::Format_RGB32);
    drawn.fill(pal.color(QPalette::Window));
    {
        QPainter q(&drawn);
        style->drawComplexControl(QStyle::CC_ToolButton, &bare, &q, widget);
    }
    const int x = size.width() / 2, h = size.height();
    // The clamps keep the rows inside small buttons: height 30 samples rows 4, 15 and 25, height 3
    // samples rows 2, 1 and 0.
    return ReadableCaptionColour(preferred, fallback,
                                 {QColor(drawn.pixel(x, std::min(4, h - 1))), QColor(drawn.pixel(x, h / 2)),
                                  QColor(drawn.pixel(x, std::max(0, h - 5)))});
}

void SetCaptionColour(QStyleOptionToolButton &opt, const QColor &colour) {
    // Set in all three groups, so the colour holds whichever one the style reads for the button's
    // state.
    opt.palette.setColor(QPalette::Active, QPalette::ButtonText, colour);
    opt.palette.setColor(QPalette::Inactive, QPalette::ButtonText, colour);
    opt.palette.setColor(QPalette::Disabled, QPalette::ButtonText, colour);
}

void TCaptionToolButton::paintEvent(QPaintEvent *event) {
    QStyleOptionToolButton opt;
    initStyleOption(&opt);
    // The platform's own style draws its own captions.
    if (!DrawsReadableCaption(opt)) {
        QToolButton::paintEvent(event);
        return;
    }
    QStylePainter p(this);
    SetCaptionColour(opt, ToolbarCaptionColour(opt, style(), this));
    p.drawComplexControl(QStyle::CC_ToolButton, opt);
}

} // namespace qvnt
