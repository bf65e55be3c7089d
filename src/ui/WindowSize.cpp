/*
 * Restores and saves the sizes of dialogs and splitters through the settings store. Restoring
 * turns stored text into numbers, drops what is unusable and, for dialogs, fits the result to the
 * screen. Saving is left to small keeper objects that are children of the widget they watch, so
 * they need no other owner and go with it. A dialog is saved when it hides, a splitter after its
 * handle has come to rest.
 */
#include "ui/WindowSize.h"

#include "platform/SettingsStore.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QSplitter>
#include <QTimer>
#include <QWidget>

#include <algorithm>

namespace qvnt {

QSize RememberedSize(std::optional<int> width, std::optional<int> height, const QSize &designed,
                     const QSize &minimum, const QSize &available) {
    // The minimum is applied last and so wins: a stored 3000 on a 1920 screen gives 1920, but 2000
    // if that is the minimum. Without a screen `most` is -1 and sets no bound.
    const auto fit = [](int value, int least, int most) {
        if (most > 0) value = std::min(value, most);
        return std::max(value, least);
    };
    // A stored value of nothing or less is not a size: the designed one is.
    const int w = width.value_or(0) > 0 ? *width : designed.width();
    const int h = height.value_or(0) > 0 ? *height : designed.height();
    return {fit(w, minimum.width(), available.width()), fit(h, minimum.height(), available.height())};
}

std::pair<std::optional<int>, std::optional<int>> SizeFromText(const QString &text) {
    const QStringList parts = text.trimmed().split(u'x');
    if (parts.size() != 2) return {};
    bool okW = false, okH = false;
    const int w = parts[0].toInt(&okW), h = parts[1].toInt(&okH);
    // One bad half discards both, so "640x" gives no width either. Zero and negative numbers pass
    // here and are turned down in RememberedSize.
    if (!okW || !okH) return {};
    return {w, h};
}

namespace {

// A missing entry and one that is not a whole number look the same to the caller: no value.
std::optional<int> Stored(const TSettingsStore &store, const QString &name) {
    if (!store.Has(name)) return std::nullopt;
    bool ok = false;
    const int v = store.GetString(name).toInt(&ok);
    return ok ? std::optional<int>(v) : std::nullopt;
}

} // namespace

void RestoreDialogSize(QWidget *dialog, const QString &name, const QSize &designed, TSizeKeys keys) {
    const TSettingsStore store;
    QScreen *screen = dialog->screen() ? dialog->screen() : QGuiApplication::primaryScreen();
    const QSize available = screen ? screen->availableGeometry().size() : QSize();
    // The hint comes from the dialog's layout, so the contents should be in place before this is
    // called.
    const QSize minimum = dialog->minimumSize().expandedTo(dialog->minimumSizeHint());
    const auto [width, height] =
        keys == TSizeKeys::skOneValue
            ? SizeFromText(store.GetString(name))
            : std::pair(Stored(store, name + QStringLiteral("W")), Stored(store, name + QStringLiteral("H")));
    dialog->resize(RememberedSize(width, height, designed, minimum, available));
}

// `keys` must be the same as when restoring, since the two forms are stored under different names.
void StoreDialogSize(const QWidget *dialog, const QString &name, TSizeKeys keys) {
    const QSize s = dialog->size();
    if (keys == TSizeKeys::skOneValue)
        TSettingsStore().PutString(name, QStringLiteral("%1x%2").arg(s.width()).arg(s.height()));
    else
        TSettingsStore().Put({{name + QStringLiteral("W"), s.width()}, {name + QStringLiteral("H"), s.height()}});
}

namespace {

class TDialogSizeKeeper final : public QObject {
public:
    TDialogSizeKeeper(QWidget *dialog, const QString &name, TSizeKeys keys)
        : QObject(dialog), FName(name), FKeys(keys) {
        dialog->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        // Closing a visible dialog hides it too, so this one event covers each way of leaving it.
        if (event->type() == QEvent::Hide && watched == parent()) {
            // A size that cannot be kept is not worth a box.
            try {
                StoreDialogSize(static_cast<QWidget *>(watched), FName, FKeys);
            } catch (...) {
            }
        }
        // The event is just observed and goes on to the dialog.
        return false;
    }

private:
    QString FName;
    TSizeKeys FKeys;
};

} // namespace

void RememberDialogSize(QWidget *dialog, const QString &name, const QSize &designed, TSizeKeys keys) {
    RestoreDialogSize(dialog, name, designed, keys);
    // Owned by the dialog through its parent. A second call for the same dialog would add a second
    // keeper.
    new TDialogSizeKeeper(dialog, name, keys);
}

QList<int> SplitterSizesFromText(const QString &text, int count) {
    const QStringList parts = text.split(u',');
    // Sizes saved for another number of panes cannot be matched to the present ones.
    if (count <= 0 || parts.size() != count) return {};
    QList<int> sizes;
    qint64 total = 0;
    for (const QString &p : parts) {
        bool ok = false;
        const int v = p.trimmed().toInt(&ok);
        // 0 is allowed, as a collapsed pane has that size; just a text with all panes at 0 is
        // refused below.
        if (!ok || v < 0) return {};
        sizes.append(v);
        // 64 bits wide, because two large int values can already overflow an int.
        total += v;
    }
    return total > 0 ? sizes : QList<int>();
}

QString SplitterSizesText(const QList<int> &sizes) {
    QStringList parts;
    for (int v : sizes) parts.append(QString::number(v));
    return parts.join(u',');
}

namespace {

// Writes a splitter's sizes once a drag rests (a drag moves it many times a
// second), or when the splitter goes while a write is still due.
class TSplitterKeeper final : public QObject {
public:
    TSplitterKeeper(QSplitter *splitter, const QString &name) : QObject(splitter), FName(name) {
        FRest.setSingleShot(true);
        FRest.setInterval(400);
        QObject::connect(&FRest, &QTimer::timeout, this, [this] { Write(); });
        QObject::connect(splitter, &QSplitter::splitterMoved, this, [this, splitter] {
            // The text is taken at each move, not when writing: by the time the destructor runs,
            // the parent is being destroyed and can no longer be asked for its sizes.
            FPending = SplitterSizesText(splitter->sizes());
            // Starting again resets the 400 ms: moves at 0, 100 and 200 ms lead to one write at
            // about 600 ms.
            FRest.start();
        });
    }
    ~TSplitterKeeper() override {
        // An active timer means that the last move has not been written yet.
        if (FRest.isActive()) Write();
    }

private:
    void Write() {
        FRest.stop();
        // A settings file that cannot be written loses a splitter position,
        // nothing more: no box for it.
        try {
            TSettingsStore().PutString(FName, FPending);
        } catch (...) {
        }
    }
    QString FName, FPending;
    QTimer FRest;
};

} // namespace

bool RememberSplitter(QSplitter *splitter, const QString &name) {
    // The pane count is read now, so panes added later would make the stored text fail to match.
    const QList<int> sizes = SplitterSizesFromText(TSettingsStore().GetString(name), splitter->count());
    if (!sizes.isEmpty()) splitter->setSizes(sizes);
    new TSplitterKeeper(splitter, name);
    return !sizes.isEmpty();
}

} // namespace qvnt
