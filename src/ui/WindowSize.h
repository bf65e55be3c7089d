#pragma once
// A dialog's size as the user left it: kept per user as "<Name>W" and
// "<Name>H" (or as one value "<Name>", "640x480"), given back at the next
// opening within what the screen offers.
#include <QList>
#include <QSize>
#include <QString>
#include <optional>
#include <utility>

class QSplitter;
class QWidget;

namespace qvnt {

// Each value as stored or as designed; at least `minimum`, at most
// `available` (the screen's free area; empty: no bound), the minimum
// winning where the screen is smaller still.
QSize RememberedSize(std::optional<int> width, std::optional<int> height, const QSize &designed,
                     const QSize &minimum, const QSize &available);

// How a size is kept: two values, or one "<width>x<height>" (the AI
// windows have kept theirs so from the start).
enum class TSizeKeys { skWidthAndHeight, skOneValue };

// "640x480" as its two values; any other text gives neither.
std::pair<std::optional<int>, std::optional<int>> SizeFromText(const QString &text);

// Sizes `dialog` as it was left (before it is shown).
void RestoreDialogSize(QWidget *dialog, const QString &name, const QSize &designed,
                       TSizeKeys keys = TSizeKeys::skWidthAndHeight);
// Keeps the dialog's present size for the next opening.
void StoreDialogSize(const QWidget *dialog, const QString &name, TSizeKeys keys = TSizeKeys::skWidthAndHeight);
// Both: sizes `dialog` as it was left now, and keeps its size each time it
// closes (or hides), so a dialog needs no done() of its own for it.
void RememberDialogSize(QWidget *dialog, const QString &name, const QSize &designed,
                        TSizeKeys keys = TSizeKeys::skWidthAndHeight);

// A splitter's panes as the user left them, kept as one value "<Name>"
// ("330,520"). The stored text as the sizes of `count` panes: none when it
// names another number of panes, a size below 0 or no room at all.
QList<int> SplitterSizesFromText(const QString &text, int count);
QString SplitterSizesText(const QList<int> &sizes);
// Gives `splitter` (with all its panes added) the sizes it was left at, and
// keeps them each time the user moves it (once the dragging rests). True
// when there were sizes to give.
bool RememberSplitter(QSplitter *splitter, const QString &name);

} // namespace qvnt
