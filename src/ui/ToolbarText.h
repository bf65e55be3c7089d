#pragma once
// Tool-button captions that stay readable in every theme: the caption
// colour is picked by contrast against what is actually painted behind it
// (the toolbar, or a hot or pressed button).
#include <QColor>
#include <QList>
#include <QString>
#include <QToolButton>


class QPalette;
class QStyle;
class QStyleOptionToolButton;

namespace qvnt {

// The median-luminance pixel of row 15 (x 10..289) of the style's toolbar
// drawn on 300 x 30, measured once per theme name.
QColor ToolbarBackground(const QString &themeName, const QStyle *style, const QPalette &palette);
// The smallest contrast of `colour` against `backgrounds` (21 when none).
double MinContrast(const QColor &colour, const QList<QColor> &backgrounds);
// `preferred` when it reaches 4.5 against every background, else
// `fallback` when it does, else white or black (white on a tie).
QColor ReadableCaptionColour(const QColor &preferred, const QColor &fallback, const QList<QColor> &backgrounds);
// The per-channel integer mean.
QColor BlendColours(const QColor &a, const QColor &b);
// The caption colour of a disabled button: the style's disabled colour, or,
// when that does not reach 2.0 against the toolbar, the readable colour
// blended halfway into the toolbar.
QColor DisabledCaptionColour(const QColor &disabled, const QColor &readable, const QColor &toolbar);

// The caption colour of a tool button drawn as `opt` says (its state, its
// palette): readable on the toolbar, on its hot or pressed face, or dimmed
// when disabled. The theme's style applies it to every captioned button of
// a toolbar (a toolbar's own buttons, so its overflow menu can take the
// commands that do not fit); TCaptionToolButton applies it to a button
// that a page places itself.
QColor ToolbarCaptionColour(const QStyleOptionToolButton &opt, const QStyle *style, const QWidget *widget);
// False under the platform's own style and for buttons without a caption.
bool DrawsReadableCaption(const QStyleOptionToolButton &opt);
// `opt` drawn with its caption in `colour`.
void SetCaptionColour(QStyleOptionToolButton &opt, const QColor &colour);

class TCaptionToolButton : public QToolButton {
    Q_OBJECT
public:
    using QToolButton::QToolButton;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace qvnt
