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
    const QColor bg = byLum.value(lums[lums.size() / 2]);
    cache.insert(themeName, bg);
    return bg;
}

double MinContrast(const QColor &colour, const QList<QColor> &backgrounds) {
    double m = 21;
    for (const QColor &b : backgrounds) m = std::min(m, ContrastRatio(colour, b));
    return m;
}

QColor ReadableCaptionColour(const QColor &preferred, const QColor &fallback, const QList<QColor> &backgrounds) {
    if (MinContrast(preferred, backgrounds) >= 2.0) return preferred;
    if (MinContrast(fallback, backgrounds) >= 4.5) return fallback;
    return MinContrast(Qt::white, backgrounds) >= MinContrast(Qt::black, backgrounds) ? QColor(Qt::white)
                                                                                      : QColor(Qt::black);
}

QColor BlendColours(const QColor &a, const QColor &b) {
    return QColor((a.red() + b.red()) / 2, (a.green() + b.green()) / 2, (a.blue() + b.blue()) / 2);
}

QColor DisabledCaptionColour(const QColor &disabled, const QColor &readable, const QColor &toolbar) {
    return ContrastRatio(disabled, toolbar) >= 2.0 ? disabled : BlendColours(readable, toolbar);
}

void TCaptionToolButton::paintEvent(QPaintEvent *event) {
    // The platform's own style draws its own captions.
    if (CurrentTheme().System || text().isEmpty() || toolButtonStyle() == Qt::ToolButtonIconOnly) {
        QToolButton::paintEvent(event);
        return;
    }
    QStylePainter p(this);
    QStyleOptionToolButton opt;
    initStyleOption(&opt);
    const QPalette &pal = palette();
    const QColor toolbar = ToolbarBackground(QString::fromLatin1(CurrentTheme().Shown), style(), pal);
    const QColor preferred = pal.color(QPalette::Active, QPalette::ButtonText);
    const QColor fallback = pal.color(QPalette::Active, QPalette::WindowText);
    QColor colour;
    if (!isEnabled()) {
        colour = DisabledCaptionColour(pal.color(QPalette::Disabled, QPalette::ButtonText),
                                       ReadableCaptionColour(preferred, fallback, {toolbar}), toolbar);
    } else if (underMouse() || isDown() || isChecked()) {
        // What the style paints behind the caption of a hot or pressed
        // button: its colours near the top and the bottom.
        QStyleOptionToolButton bare = opt;
        bare.text.clear();
        bare.icon = QIcon();
        QImage drawn(size(), QImage::Format_RGB32);
        drawn.fill(pal.color(QPalette::Window));
        {
            QPainter q(&drawn);
            style()->drawComplexControl(QStyle::CC_ToolButton, &bare, &q, this);
        }
        const int x = width() / 2;
        colour = ReadableCaptionColour(preferred, fallback,
                                       {QColor(drawn.pixel(x, std::min(4, height() - 1))),
                                        QColor(drawn.pixel(x, std::max(0, height() - 5)))});
    } else {
        colour = ReadableCaptionColour(preferred, fallback, {toolbar});
    }
    // The style draws the button as always, its caption in the colour chosen.
    opt.palette.setColor(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText, colour);
    opt.palette.setColor(QPalette::Inactive, QPalette::ButtonText, colour);
    p.drawComplexControl(QStyle::CC_ToolButton, opt);
}

} // namespace qvnt
