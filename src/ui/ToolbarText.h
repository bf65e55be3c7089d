#pragma once
// Tool-button captions that stay readable in every theme: the caption
// colour is picked by contrast against what is actually painted behind it
// (the toolbar, or a hot or pressed button). Every toolbar button of the
// window code is a TCaptionToolButton.
#include <QColor>
#include <QList>
#include <QString>
#include <QToolButton>

class QPalette;
class QStyle;

namespace qvnt {

// The median-luminance pixel of row 15 (x 10..289) of the style's toolbar
// drawn on 300 x 30, measured once per theme name.
QColor ToolbarBackground(const QString &themeName, const QStyle *style, const QPalette &palette);
// The smallest contrast of `colour` against `backgrounds` (21 when none).
double MinContrast(const QColor &colour, const QList<QColor> &backgrounds);
// `preferred` when it reaches 2.0 against every background, else
// `fallback` when it reaches 4.5, else white or black (white on a tie).
QColor ReadableCaptionColour(const QColor &preferred, const QColor &fallback, const QList<QColor> &backgrounds);
// The per-channel integer mean.
QColor BlendColours(const QColor &a, const QColor &b);
// The caption colour of a disabled button: the style's disabled colour, or,
// when that does not reach 2.0 against the toolbar, the readable colour
// blended halfway into the toolbar.
QColor DisabledCaptionColour(const QColor &disabled, const QColor &readable, const QColor &toolbar);

class TCaptionToolButton : public QToolButton {
    Q_OBJECT
public:
    using QToolButton::QToolButton;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace qvnt
