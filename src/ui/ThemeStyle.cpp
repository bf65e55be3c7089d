/*
 * Paints over or recolours what the base style draws, so that control edges and toolbar captions
 * stand out in the palette in force. The base style still does the main work: drawPrimitive adds a
 * frame on top of its result, drawComplexControl hands it a copy of the option with a new caption
 * colour, and standardIcon replaces just the two overflow pictures with an icon engine. Frame and
 * chevron colours are worked out again at each paint, by contrast. Choosing a caption colour may
 * itself draw a button through this style, so drawComplexControl can be entered again from within
 * itself.
 */
#include "ui/ThemeStyle.h"

#include "ui/NavIcons.h"
#include "ui/ToolbarText.h"

#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QStyleOption>
#include <QToolBar>

namespace qvnt {

namespace {

// `t` runs from 0 (all `a`) to 1 (all `b`), channel by channel; alpha is not carried over, so the
// result is opaque.
QColor Mix(const QColor &a, const QColor &b, double t) {
    return QColor::fromRgbF(float(a.redF() * (1 - t) + b.redF() * t), float(a.greenF() * (1 - t) + b.greenF() * t),
                            float(a.blueF() * (1 - t) + b.blueF() * t));
}

// Chevrons drawn at paint time in the palette in force, so a theme change
// recolours the overflow button without a new icon.
class TOverflowIconEngine final : public QIconEngine {
public:
    explicit TOverflowIconEngine(bool horizontal) : FHorizontal(horizontal) {}
    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override {
        // An icon engine is given no widget or style option, so the application's palette is the
        // one to ask.
        const QPalette pal = QGuiApplication::palette();
        QColor c = OverflowMarkColour(pal);
        if (mode == QIcon::Disabled) c = Mix(c, pal.color(QPalette::Window), 0.5);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const qreal s = std::min(rect.width(), rect.height());
        const QPointF o = QRectF(rect).center();
        // Thick enough that antialiasing leaves each stroke a core of full colour.
        QPen pen(c, std::max<qreal>(2.2, s / 6.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter->setPen(pen);
        // The shifts set the two chevrons one behind the other: at s = 24 their tips lie 24 *
        // (-0.18 + 0.16) = -0.48 and 24 * (0.14 + 0.16) = 7.2 from the centre.
        for (const qreal shift : {-0.18, 0.14}) {
            QPainterPath p;
            // "»": two chevrons pointing along the bar.
            const qreal a = s * 0.16, h = s * 0.28, d = s * shift;
            if (FHorizontal) {
                p.moveTo(o.x() + d - a, o.y() - h);
                p.lineTo(o.x() + d + a, o.y());
                p.lineTo(o.x() + d - a, o.y() + h);
            } else {
                p.moveTo(o.x() - h, o.y() + d - a);
                p.lineTo(o.x(), o.y() + d + a);
                p.lineTo(o.x() + h, o.y() + d - a);
            }
            painter->drawPath(p);
        }
        painter->restore();
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override {
        QPixmap pm(size);
        // A new pixmap holds undefined pixels until it is filled, and paint() covers just the
        // strokes.
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        paint(&p, QRect(QPoint(0, 0), size), mode, state);
        return pm;
    }
    QIconEngine *clone() const override { return new TOverflowIconEngine(FHorizontal); }

private:
    bool FHorizontal;
};

} // namespace

QColor IndicatorFrameColour(const QPalette &palette) {
    const QColor text = palette.color(QPalette::Text), fill = palette.color(QPalette::Base),
                 window = palette.color(QPalette::Window);
    // Goes from 55% toward the fill (11 * 0.05) back to 0%, so the first colour to pass is the one
    // nearest the fill of the twelve tried. Step 0 is the text colour itself, which is also the
    // answer when none passes.
    for (int step = 11; step >= 0; --step) {
        const QColor c = Mix(text, fill, step * 0.05);
        if (ContrastRatio(c, fill) >= kNonTextContrast && ContrastRatio(c, window) >= kNonTextContrast) return c;
    }
    return text;
}

QColor OverflowMarkColour(const QPalette &palette) {
    const QColor window = palette.color(QPalette::Window);
    const QColor a = palette.color(QPalette::ButtonText), b = palette.color(QPalette::WindowText);
    return ContrastRatio(a, window) >= ContrastRatio(b, window) ? a : b;
}

// QProxyStyle takes ownership of `base`; the caller must not delete it.
TThemeStyleProxy::TThemeStyleProxy(QStyle *base) : QProxyStyle(base) {}

void TThemeStyleProxy::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                                     const QWidget *widget) const {
    // The base style goes first, as the frames below are drawn over its own.
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    if (element == PE_FrameLineEdit) {
        // A text field's edge: the style takes it a shade off the window
        // colour, so in a dark theme an empty field is not seen at all.
        // Focus keeps the style's highlighted frame.
        if (option->state & State_HasFocus) return;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, false);
        painter->setBrush(Qt::NoBrush);
        painter->setPen(QPen(IndicatorFrameColour(option->palette), 1));
        // A one-pixel outline covers one column and row more than its rectangle's size, so a
        // 20-wide field is drawn as 19 to stay inside its 20 columns.
        painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
        painter->restore();
        return;
    }
    if (element != PE_IndicatorCheckBox && element != PE_IndicatorRadioButton) return;
    // Keyboard focus keeps the style's highlighted frame.
    if ((option->state & State_HasFocus) && (option->state & State_KeyboardFocusChange)) return;
    painter->save();
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(IndicatorFrameColour(option->palette), 1));
    if (element == PE_IndicatorCheckBox) {
        painter->setRenderHint(QPainter::Antialiasing, false);
        painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
    } else {
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->setPen(QPen(IndicatorFrameColour(option->palette), 1.5));
        // The inset is half of the 1.5 pen, which keeps the whole stroke inside the rectangle.
        painter->drawEllipse(QRectF(option->rect).adjusted(0.75, 0.75, -0.75, -0.75));
    }
    painter->restore();
}

void TThemeStyleProxy::drawComplexControl(ComplexControl control, const QStyleOptionComplex *option,
                                          QPainter *painter, const QWidget *widget) const {
    const auto *button = qstyleoption_cast<const QStyleOptionToolButton *>(option);
    // Applies to direct children of a toolbar. The test for a caption also ends the recursion:
    // ToolbarCaptionColour draws the button through this style with its text cleared, and that
    // inner call falls through to the base style.
    if (control == CC_ToolButton && button && widget && qobject_cast<const QToolBar *>(widget->parentWidget()) &&
        DrawsReadableCaption(*button)) {
        QStyleOptionToolButton opt = *button;
        SetCaptionColour(opt, ToolbarCaptionColour(opt, this, widget));
        QProxyStyle::drawComplexControl(control, &opt, painter, widget);
        return;
    }
    QProxyStyle::drawComplexControl(control, option, painter, widget);
}

QIcon TThemeStyleProxy::standardIcon(StandardPixmap icon, const QStyleOption *option, const QWidget *widget) const {
    // The QIcon made here owns the new engine.
    if (icon == SP_ToolBarHorizontalExtensionButton || icon == SP_ToolBarVerticalExtensionButton)
        return QIcon(new TOverflowIconEngine(icon == SP_ToolBarHorizontalExtensionButton));
    return QProxyStyle::standardIcon(icon, option, widget);
}

} // namespace qvnt
