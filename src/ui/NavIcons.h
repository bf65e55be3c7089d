#pragma once
// The page-button icons and the HTML editor's toolbar pictures, kept
// readable in every theme: the icons are alpha masks painted at run time in
// colours sampled from the style (an accent only where it contrasts with
// the button), and dark themes get the editor's dark line pictures recoloured.
#include <QColor>
#include <QIcon>
#include <QImage>
#include <QList>

class QPalette;
class QStyle;

namespace qvnt {

// Icon order (the commands' picture numbers).
enum TNavIcon : int { niDashboard = 0, niCampaigns, niLists, niMessages, niSettings, niHelp, niReports };
inline constexpr int kNavIconCount = 7;
// Picture states, in the list's order.
enum TNavState : int { nsNormal = 0, nsHot, nsPressed, nsSelected };
inline constexpr QRgb kNavAccent = 0xffc63d24; // red 198, green 61, blue 36

// WCAG 2.0 colour measures.
double LinearChannel(int byte);
double RelativeLuminance(const QColor &c);
double ContrastRatio(const QColor &a, const QColor &b);

// 32 * ppi / 96 snapped to 32, 40, 48, 56 or 64 (a tie keeps the smaller).
int NavIconSize(int ppi);
// The mask strip of size n: 7n x 2n, only alpha counts; icon k in columns
// k*n..k*n+n-1, its base layer in the top half, its accent layer below.
QImage NavMaskStrip(int n);
// Icon k of `strip` in the base colour with the accent layer over it;
// straight (not premultiplied) ARGB pixels.
QImage TintIcon(const QImage &strip, int k, int n, const QColor &base, const QColor &accent);

struct TButtonColors {
    QColor Text;
    QColor Background;
    QList<QColor> Behind; // what the caption's rows sit on, top to bottom
};
// What a button is drawn on: the window colour, or the gradient of a bar.
struct TButtonGround {
    QColor Top, Bottom; // both invalid: the palette's window colour
};
// The colours a tool button of `style` shows in state 0 normal, 1 hot,
// 2 pressed, 3 down (checked), drawn w x h over `ground`: the pixel at
// (min(w/2, 20), h/2) and the pixels behind the caption's rows; the text
// colour is the button text, else the window text, else black or white,
// whichever reads on all of those at 4.5:1.
TButtonColors ButtonStateColors(int state, int w, int h, const QStyle *style, const QPalette &palette,
                                const TButtonGround &ground = {});
// The 28 pictures (state * 7 + icon) for `ppi`: each state's icons in its
// text colour, the accent only where it reaches 3:1 on what is behind.
QList<QImage> BuildNavImages(int ppi, const QStyle *style, const QPalette &palette, const TButtonGround &ground = {});
// An icon of picture k: normal, hot (active) and selected (checked) states.
QIcon NavButtonIcon(const QList<QImage> &images, int k, qreal dpr);

// The editor's toolbar pictures for the theme: `use` false (and both lists
// empty) under the system style or when the originals read well; else the
// recoloured pictures and their disabled copies.
struct TEditorBarImages {
    bool Use = false;
    QList<QImage> Normal;
    QList<QImage> Disabled;
};
TEditorBarImages BuildEditorBarImages(const QList<QImage> &source, bool customStyle, const QColor &textColour,
                                      const QColor &background);
// How a picture is treated: 0 left as is, 1 grey dark pixels recoloured,
// 2 line picture (all recoloured when its colours read badly).
int ClassifyEditorPicture(const QImage &picture);

} // namespace qvnt
