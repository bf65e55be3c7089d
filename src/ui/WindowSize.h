#pragma once
// A dialog's size as the user left it: kept per user as "<Name>W" and
// "<Name>H", given back at the next opening within what the screen offers.
#include <QSize>
#include <QString>
#include <optional>

class QWidget;

namespace qvnt {

// Each value as stored or as designed; at least `minimum`, at most
// `available` (the screen's free area; empty: no bound), the minimum
// winning where the screen is smaller still.
QSize RememberedSize(std::optional<int> width, std::optional<int> height, const QSize &designed,
                     const QSize &minimum, const QSize &available);

// Sizes `dialog` as it was left (before it is shown).
void RestoreDialogSize(QWidget *dialog, const QString &name, const QSize &designed);
// Keeps the dialog's present size for the next opening.
void StoreDialogSize(const QWidget *dialog, const QString &name);

} // namespace qvnt
