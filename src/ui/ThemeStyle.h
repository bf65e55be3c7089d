#pragma once
// What the theme's style draws that its palette alone cannot make readable:
// the frames of check boxes, radio buttons and text fields (Fusion draws them
// a shade off the window colour, which vanishes in a dark theme) and the toolbar's
// overflow button, whose stock picture is a dark arrow; and the captions of
// toolbar buttons, coloured by what is painted behind them.
#include <QColor>
#include <QProxyStyle>

class QPalette;

namespace qvnt {

// WCAG's non-text contrast: what marks a control must reach against what
// it sits on; text reaches 4.5.
inline constexpr double kNonTextContrast = 3.0;
inline constexpr double kTextContrast = 4.5;

// The frame of an unticked box: the palette's text colour taken as far
// toward the box's fill as still reads at 3:1 against both the fill and
// the window round it.
QColor IndicatorFrameColour(const QPalette &palette);
// The overflow button's chevrons: the button text or the window text,
// whichever reads better on the window.
QColor OverflowMarkColour(const QPalette &palette);

class TThemeStyleProxy final : public QProxyStyle {
    Q_OBJECT
public:
    explicit TThemeStyleProxy(QStyle *base);
    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget = nullptr) const override;
    QIcon standardIcon(StandardPixmap icon, const QStyleOption *option = nullptr,
                       const QWidget *widget = nullptr) const override;
};

} // namespace qvnt
