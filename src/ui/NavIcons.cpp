/*
 * Draws the navigation icons as alpha masks and tints them to suit the buttons the current style
 * paints; it also recolours editor toolbar pictures for a custom style. BuildNavImages runs the
 * first path: an icon size from the ppi, one mask strip, then for each button state the colours
 * sampled from a rendered button and a tinted image per icon. NavButtonIcon depends on the order
 * of that list. BuildEditorBarImages is the second path and lets ClassifyEditorPicture decide
 * which pictures to repaint. Both paths choose colours by contrast ratio.
 */
#include "ui/NavIcons.h"

#include "ui/ToolbarText.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOptionToolButton>
#include <algorithm>
#include <cmath>

namespace qvnt {

// Undoes the sRGB curve for a channel of 0 to 255, as the WCAG luminance formula needs; near black
// the curve is a straight line.
double LinearChannel(int byte) {
    const double x = byte / 255.0;
    return x <= 0.03928 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
}

double RelativeLuminance(const QColor &c) {
    const QColor rgb = c.toRgb();
    return 0.2126 * LinearChannel(rgb.red()) + 0.7152 * LinearChannel(rgb.green()) + 0.0722 * LinearChannel(rgb.blue());
}

// The WCAG contrast ratio. The order of the colours does not matter: equal ones give 1, black and
// white give 1.05 / 0.05 = 21.
double ContrastRatio(const QColor &a, const QColor &b) {
    const double la = RelativeLuminance(a), lb = RelativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

int NavIconSize(int ppi) {
    const int target = int(std::lround(32.0 * ppi / 96.0));
    int best = 32;
    // The nearest size wins, and a tie keeps the smaller one because the test is strict. 144 ppi
    // asks for 48 and gets it; 108 ppi asks for 36, equally far from 32 and 40, and stays at 32;
    // 300 ppi asks for 100 and gets 64.
    for (const int size : {32, 40, 48, 56, 64})
        if (std::abs(size - target) < std::abs(best - target)) best = size;
    return best;
}

namespace {

// The artwork, drawn on a 32-unit grid: the base layer (outline) and the
// accent layer (the one detail in colour).
void DrawIcon(QPainter &p, int k, bool accent) {
    // The colour of the mask does not matter, since TintIcon reads only its alpha.
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    QPainterPath path;
    // Turns a line into its filled outline and adds it to `path`, because the painter has no pen:
    // a bare line would be filled as an area.
    const auto stroke = [&](const QPainterPath &shape, qreal width) {
        QPainterPathStroker s;
        s.setWidth(width);
        s.setJoinStyle(Qt::RoundJoin);
        s.setCapStyle(Qt::RoundCap);
        path.addPath(s.createStroke(shape));
    };
    QPainterPath shape;
    switch (k) {
    case niDashboard: // a gauge with its needle
        if (!accent) {
            // Angles run counter-clockwise from three o'clock, so a sweep of -180 from 180 passes
            // over the top from left to right. Without arcMoveTo, arcTo would first draw a line
            // from the origin.
            shape.arcMoveTo(4, 6, 24, 24, 180);
            shape.arcTo(4, 6, 24, 24, 180, -180);
            stroke(shape, 2.6);
            path.addRect(5, 24, 22, 2.6);
        } else {
            shape.moveTo(16, 20);
            shape.lineTo(23, 11);
            stroke(shape, 3);
            path.addEllipse(QPointF(16, 20), 2.8, 2.8);
        }
        break;
    case niCampaigns: // a paper plane
        if (!accent) {
            shape.moveTo(4, 15);
            shape.lineTo(28, 5);
            shape.lineTo(22, 27);
            shape.lineTo(15, 19);
            shape.closeSubpath();
            stroke(shape, 2.4);
        } else {
            shape.moveTo(15, 19);
            shape.lineTo(28, 5);
            shape.lineTo(14, 26);
            shape.closeSubpath();
            path.addPath(shape);
        }
        break;
    case niLists: // lines with bullets
        // Rows are 7 units apart. Bullet centres at 9, 16 and 23 match the middles of the bars at
        // 8.9, 15.9 and 22.9.
        for (int i = 0; i < 3; ++i) {
            if (!accent) path.addRoundedRect(12, 7.5 + 7 * i, 16, 2.8, 1.4, 1.4);
            else path.addEllipse(QPointF(6.5, 9 + 7 * i), 2.6, 2.6);
        }
        break;
    case niMessages: // an envelope
        if (!accent) {
            shape.addRoundedRect(4, 8, 24, 17, 2, 2);
            stroke(shape, 2.4);
        } else {
            shape.moveTo(5, 10);
            shape.lineTo(16, 18);
            shape.lineTo(27, 10);
            stroke(shape, 2.6);
        }
        break;
    case niSettings: // a cog
        if (!accent) {
            for (int i = 0; i < 8; ++i) {
                // A tooth is built around the origin, 7 to 13 units out. The transform turns it
                // first and moves it to the centre afterwards, although the calls stand the other
                // way round. Its foot overlaps the ring, which covers 7.3 to 10.7.
                QTransform t;
                t.translate(16, 16);
                t.rotate(45.0 * i);
                QPainterPath tooth;
                tooth.addRoundedRect(-2.5, -13, 5, 6, 1, 1);
                path.addPath(t.map(tooth));
            }
            QPainterPath ring;
            ring.addEllipse(QPointF(16, 16), 9, 9);
            stroke(ring, 3.4);
        } else {
            path.addEllipse(QPointF(16, 16), 3.5, 3.5);
        }
        break;
    case niHelp: // a question mark in a ring
        if (!accent) {
            shape.addEllipse(QPointF(16, 16), 12, 12);
            stroke(shape, 2.4);
        } else {
            shape.moveTo(12, 12.5);
            shape.cubicTo(12, 7.5, 20.5, 7.5, 20.5, 12.5);
            shape.cubicTo(20.5, 16, 16, 16, 16, 19.5);
            stroke(shape, 2.8);
            path.addEllipse(QPointF(16, 23.8), 1.8, 1.8);
        }
        break;
    case niReports: // bars on an axis
        if (!accent) {
            shape.moveTo(5, 5);
            shape.lineTo(5, 27);
            shape.lineTo(28, 27);
            stroke(shape, 2.4);
            path.addRect(10, 16, 4, 8);
            path.addRect(22, 12, 4, 12);
        } else {
            path.addRect(16, 8, 4, 16);
        }
        break;
    default: break;
    }
    p.drawPath(path.simplified());
}

} // namespace

QImage NavMaskStrip(int n) {
    // One cell of n by n per icon, base layers in the top row and accents in the bottom one. The 7
    // must keep up with kNavIconCount, or icons beyond it fall outside the strip.
    QImage strip(7 * n, 2 * n, QImage::Format_ARGB32);
    strip.fill(Qt::transparent);
    QPainter p(&strip);
    p.setRenderHint(QPainter::Antialiasing);
    for (int k = 0; k < kNavIconCount; ++k)
        for (const bool accent : {false, true}) {
            p.save();
            // Translating before scaling keeps the offset in pixels; save and restore keep the
            // cells' transforms from adding up.
            p.translate(k * n, accent ? n : 0);
            p.scale(n / 32.0, n / 32.0);
            DrawIcon(p, k, accent);
            p.restore();
        }
    return strip;
}

QImage TintIcon(const QImage &strip, int k, int n, const QColor &base, const QColor &accent) {
    // The strip must be at least (k + 1) * n wide and 2 * n high, as the row pointers below are
    // not checked.
    const QImage s = strip.convertToFormat(QImage::Format_ARGB32);
    QImage out(n, n, QImage::Format_ARGB32);
    const QRgb b = base.rgb(), c = accent.rgb();
    for (int y = 0; y < n; ++y) {
        const QRgb *top = reinterpret_cast<const QRgb *>(s.constScanLine(y)) + k * n;
        const QRgb *low = reinterpret_cast<const QRgb *>(s.constScanLine(y + n)) + k * n;
        QRgb *o = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < n; ++x) {
            const int h = qAlpha(top[x]), g = qAlpha(low[x]);
            // Composes the accent over the base in straight alpha. With h = 255 and g = 128,
            // `over` is 127 and `a` is 255; an accent channel of 200 on a base of 0 gives 200 *
            // 128 / 255 = 100. Dividing by `a` is why fully transparent pixels are handled first.
            const int over = h * (255 - g) / 255;
            const int a = g + over;
            if (a == 0) {
                o[x] = 0;
                continue;
            }
            const auto ch = [&](int accentCh, int baseCh) { return (accentCh * g + baseCh * h * (255 - g) / 255) / a; };
            o[x] = qRgba(ch(qRed(c), qRed(b)), ch(qGreen(c), qGreen(b)), ch(qBlue(c), qBlue(b)), a);
        }
    }
    return out;
}

// Paints an empty tool button off screen in the given style and reads its pixels, so the colours
// fit what the style really draws and not just what the palette says. State 1 is hover, 2 pressed,
// 3 checked, and other values the resting button. `w` and `h` must be at least 1.
TButtonColors ButtonStateColors(int state, int w, int h, const QStyle *style, const QPalette &palette,
                                const TButtonGround &ground) {
    QImage img(w, h, QImage::Format_RGB32);
    if (ground.Top.isValid() && ground.Bottom.isValid()) {
        QPainter p(&img);
        QLinearGradient g(0, 0, 0, h);
        g.setColorAt(0, ground.Top);
        g.setColorAt(1, ground.Bottom);
        p.fillRect(img.rect(), g);
    } else {
        img.fill(palette.color(QPalette::Window));
    }
    QStyleOptionToolButton opt;
    opt.rect = QRect(0, 0, w, h);
    opt.palette = palette;
    opt.state = QStyle::State_Enabled | QStyle::State_AutoRaise;
    if (state == 1) opt.state |= QStyle::State_MouseOver | QStyle::State_Raised;
    if (state == 2) opt.state |= QStyle::State_Sunken | QStyle::State_MouseOver;
    if (state == 3) opt.state |= QStyle::State_On;
    opt.subControls = QStyle::SC_ToolButton;
    opt.activeSubControls = state == 2 ? QStyle::SC_ToolButton : QStyle::SC_None;
    opt.toolButtonStyle = Qt::ToolButtonTextOnly;
    {
        QPainter p(&img);
        style->drawComplexControl(QStyle::CC_ToolButton, &opt, &p, nullptr);
    }
    TButtonColors c;
    // For the 108 by 41 button of BuildNavImages this samples column 20 at rows 12, 20 and 28.
    const int x = std::min(w / 2, 20);
    c.Background = QColor(img.pixel(x, h / 2));
    // A caption line is centred: its rows span about a third of a button.
    for (const int y : {h * 3 / 10, h / 2, h * 7 / 10}) c.Behind.append(QColor(img.pixel(x, std::clamp(y, 0, h - 1))));
    c.Text = ReadableCaptionColour(palette.color(QPalette::ButtonText), palette.color(QPalette::WindowText), c.Behind);
    return c;
}

QList<QImage> BuildNavImages(int ppi, const QStyle *style, const QPalette &palette, const TButtonGround &ground) {
    const int n = NavIconSize(ppi);
    const QImage strip = NavMaskStrip(n);
    QList<QImage> images;
    for (int state = 0; state < 4; ++state) {
        const TButtonColors c = ButtonStateColors(state, 108, 41, style, palette, ground);
        // An accent below a contrast of 3, the least WCAG asks of graphics, gives way to the text
        // colour, and the icon is then in one colour.
        const QColor accent = MinContrast(QColor(kNavAccent), c.Behind) >= 3.0 ? QColor(kNavAccent) : c.Text;
        // Image k of a state lands at state * kNavIconCount + k, the index NavButtonIcon computes.
        for (int k = 0; k < kNavIconCount; ++k) images.append(TintIcon(strip, k, n, c.Text, accent));
    }
    return images;
}

QIcon NavButtonIcon(const QList<QImage> &images, int k, qreal dpr) {
    QIcon icon;
    const auto add = [&](int index, QIcon::Mode mode, QIcon::State state) {
        // A short or empty list just leaves pictures out of the icon.
        if (index >= images.size()) return;
        QPixmap pm = QPixmap::fromImage(images[index].convertToFormat(QImage::Format_ARGB32_Premultiplied));
        pm.setDevicePixelRatio(dpr);
        icon.addPixmap(pm, mode, state);
    };
    add(nsNormal * kNavIconCount + k, QIcon::Normal, QIcon::Off);
    add(nsHot * kNavIconCount + k, QIcon::Active, QIcon::Off);
    // QIcon has no mode for a pressed button, so this picture is filed under Selected and must be
    // asked for by that mode.
    add(nsPressed * kNavIconCount + k, QIcon::Selected, QIcon::Off);
    add(nsSelected * kNavIconCount + k, QIcon::Normal, QIcon::On);
    // Added for Active as well, so that hovering over a checked button keeps the selected picture.
    add(nsSelected * kNavIconCount + k, QIcon::Active, QIcon::On);
    return icon;
}

// Sorts a picture by its share of opaque and light pixels: 0 is left as it is, 1 has only its dark
// greys repainted, and 2 may be repainted whole.
int ClassifyEditorPicture(const QImage &picture) {
    const QImage img = picture.convertToFormat(QImage::Format_ARGB32);
    qint64 all = 0, opaque = 0, light = 0;
    for (int y = 0; y < img.height(); ++y) {
        const QRgb *row = reinterpret_cast<const QRgb *>(img.constScanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            ++all;
            if (qAlpha(row[x]) <= 128) continue;
            ++opaque;
            if ((qRed(row[x]) + qGreen(row[x]) + qBlue(row[x])) / 3 >= 200) ++light;
        }
    }
    // Of 256 pixels with 100 opaque, 10 light ones give 2, 20 give 1 and 25 give 0. A picture at
    // least 60 percent opaque gives 0, as does an empty one.
    if (opaque == 0 || opaque * 100 >= all * 60 || light * 100 >= opaque * 25) return 0;
    return light * 100 < opaque * 16 ? 2 : 1;
}

TEditorBarImages BuildEditorBarImages(const QList<QImage> &source, bool customStyle, const QColor &textColour,
                                      const QColor &background) {
    TEditorBarImages r;
    QColor glyph = Qt::black;
    if (customStyle) {
        // Black stays unless the text colour contrasts strictly better. Black glyphs are still
        // processed on a background of luminance below 0.4.
        if (ContrastRatio(textColour, background) > ContrastRatio(Qt::black, background)) glyph = textColour;
        r.Use = glyph != QColor(Qt::black) || RelativeLuminance(background) < 0.4;
    }
    if (!r.Use) return r;
    // The gap between the strongest and weakest channel, 0 for a pure grey; up to 48 counts as
    // grey below.
    const auto spread = [](QRgb p) {
        const int hi = std::max({qRed(p), qGreen(p), qBlue(p)}), lo = std::min({qRed(p), qGreen(p), qBlue(p)});
        return hi - lo;
    };
    for (const QImage &src : source) {
        // Straight alpha, as the rules read colours.
        QImage img = src.convertToFormat(QImage::Format_ARGB32);
        const int kind = ClassifyEditorPicture(img);
        bool all = false;
        if (kind == 2) {
            QList<double> contrasts;
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x) {
                    const QRgb p = img.pixel(x, y);
                    if (qAlpha(p) > 128 && spread(p) > 48) contrasts.append(ContrastRatio(QColor(p), background));
                }
            if (!contrasts.isEmpty()) {
                std::sort(contrasts.begin(), contrasts.end());
                // The median contrast of the coloured pixels decides, so a few odd ones cannot.
                // Below 3 the whole picture takes the glyph colour.
                all = contrasts[contrasts.size() / 2] < 3.0;
            }
        }
        if (kind != 0) {
            for (int y = 0; y < img.height(); ++y) {
                QRgb *row = reinterpret_cast<QRgb *>(img.scanLine(y));
                for (int x = 0; x < img.width(); ++x) {
                    const QRgb p = row[x];
                    if (qAlpha(p) == 0) continue;
                    // (60, 60, 70) has a spread of 10 and a maximum of 70, so it is repainted;
                    // (200, 40, 40) has a spread of 160 and keeps its colour unless `all` is set.
                    // The alpha is kept, so soft edges stay soft.
                    const bool greyDark = spread(p) <= 48 && std::max({qRed(p), qGreen(p), qBlue(p)}) < 170;
                    if (all || greyDark) row[x] = qRgba(glyph.red(), glyph.green(), glyph.blue(), qAlpha(p));
                }
            }
        }
        r.Normal.append(img);
        // Shares its pixels with the image just appended until scanLine() detaches it, so the
        // normal picture stays unchanged.
        QImage off = img;
        for (int y = 0; y < off.height(); ++y) {
            QRgb *row = reinterpret_cast<QRgb *>(off.scanLine(y));
            for (int x = 0; x < off.width(); ++x) {
                const QRgb p = row[x];
                // The weights add up to 100, so the grey stays within 0 to 255. Alpha falls to two
                // fifths, 255 to 102.
                const int grey = (30 * qRed(p) + 59 * qGreen(p) + 11 * qBlue(p)) / 100;
                row[x] = qRgba(grey, grey, grey, qAlpha(p) * 2 / 5);
            }
        }
        // Both lists grow together, so the same index in each belongs to the same source picture.
        r.Disabled.append(off);
    }
    return r;
}

} // namespace qvnt
