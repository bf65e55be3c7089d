#include "ui/WindowSize.h"

#include "platform/SettingsStore.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace qvnt {

QSize RememberedSize(std::optional<int> width, std::optional<int> height, const QSize &designed,
                     const QSize &minimum, const QSize &available) {
    const auto fit = [](int value, int least, int most) {
        if (most > 0) value = std::min(value, most);
        return std::max(value, least);
    };
    // A stored value of nothing or less is not a size: the designed one is.
    const int w = width.value_or(0) > 0 ? *width : designed.width();
    const int h = height.value_or(0) > 0 ? *height : designed.height();
    return {fit(w, minimum.width(), available.width()), fit(h, minimum.height(), available.height())};
}

namespace {

std::optional<int> Stored(const TSettingsStore &store, const QString &name) {
    if (!store.Has(name)) return std::nullopt;
    bool ok = false;
    const int v = store.GetString(name).toInt(&ok);
    return ok ? std::optional<int>(v) : std::nullopt;
}

} // namespace

void RestoreDialogSize(QWidget *dialog, const QString &name, const QSize &designed) {
    const TSettingsStore store;
    QScreen *screen = dialog->screen() ? dialog->screen() : QGuiApplication::primaryScreen();
    const QSize available = screen ? screen->availableGeometry().size() : QSize();
    const QSize minimum = dialog->minimumSize().expandedTo(dialog->minimumSizeHint());
    dialog->resize(RememberedSize(Stored(store, name + QStringLiteral("W")), Stored(store, name + QStringLiteral("H")),
                                  designed, minimum, available));
}

void StoreDialogSize(const QWidget *dialog, const QString &name) {
    const QSize s = dialog->size();
    TSettingsStore().Put({{name + QStringLiteral("W"), s.width()}, {name + QStringLiteral("H"), s.height()}});
}

} // namespace qvnt
