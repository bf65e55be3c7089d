#pragma once
// The main window's rules that need no widget: help topics, the stored
// Settings section, the window placement.
#include <QList>
#include <QRect>
#include <QSize>
#include <QString>
#include <optional>

namespace qvnt {

// The help topic of a page (0..5, the main window's order) and, on the
// Settings page (4), of its shown section; "" when there is none (the help
// then opens its index).
QString HelpTopicFor(int pageIndex, int settingsSection);

// The width a page button needs: picture (with its spacing) + caption + 16.
inline int NavButtonNeed(int pictureWidth, int captionWidth) { return pictureWidth + captionWidth + 16; }
// The widths of the page buttons, `gap` apart in `room` pixels: the widest
// need for all, at least 108; where that does not fit (long captions at the
// window's smallest width), each its own need, at least 108; and where
// that does not fit either, each its own need. Widths they have `now` only
// grow (a switch back to English shrinks nothing) while that fits too.
QList<int> NavButtonWidths(const QList<int> &needed, const QList<int> &now, int room, int gap);

// A caption as it is drawn: an "&" before a character marks the
// accelerator and is not drawn; "&&" is drawn as one "&".
QString CaptionWithoutAccelerator(const QString &caption);

// Where a page button draws its picture and caption: side by side, centred
// together in `area`, so that the captions of buttons of one width stand
// evenly along the bar; from the area's left edge when they do not fit (the
// caption gets what is left). No picture: no gap either.
struct TNavContent {
    QRect Icon, Text;
};
TNavContent NavButtonContent(const QRect &area, const QSize &icon, int gap, int textWidth);

// A stored "SettingsSection" that names no section (4, negative, beyond
// the last) opens Sending accounts (0).
int NormaliseSettingsSection(qint64 stored);

// The stored "WinX", "WinY", "WinW", "WinH" (absent ones empty).
struct TStoredPlacement {
    std::optional<int> X, Y, W, H;
};
// The window's rectangle at start: each value as stored or as designed,
// never smaller than `minimum`, and moved onto the first of `screens`
// (available areas) when too little of its top edge would be on any screen
// to take hold of it (a monitor that was unplugged since).
QRect PlacementRect(const TStoredPlacement &stored, const QList<QRect> &screens, const QRect &designed,
                    const QSize &minimum);

} // namespace qvnt
