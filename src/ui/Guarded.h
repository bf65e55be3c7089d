#pragma once
// The handler boundary. Qt cannot carry an exception through its event
// loop (one that escapes a slot ends the program), so every slot, timer and
// queued call of a window runs its body through guarded(): an exception is
// written to the log and shown to the user as an error box, and the window
// carries on.
//
//     connect(btSave, &QPushButton::clicked, this, guard(this, [this] { Save(); }));
//     QTimer::singleShot(0, this, guard(this, [this] { Reload(); }));
//     guarded(this, [&] { DeleteCampaign(id); });
#include <QPointer>
#include <QWidget>
#include <functional>
#include <type_traits>
#include <utility>

namespace qvnt {

// Runs `body`; true when it ended normally. An exception is logged and shown
// through the prompter with `parent` as the box's owner (none when it is
// gone or null).
bool guarded(QWidget *parent, const std::function<void()> &body);
// The text of the exception in flight (call only inside a catch block).
QString CurrentExceptionText();

// A slot that runs `f` through guarded(), with the signal's arguments when
// `f` takes them all and with none otherwise.
template <class F>
auto guard(QWidget *parent, F f) {
    return [p = QPointer<QWidget>(parent), f = std::move(f)](auto &&...args) mutable {
        guarded(p.data(), [&] {
            if constexpr (std::is_invocable_v<F &, decltype(args)...>) f(std::forward<decltype(args)>(args)...);
            else f();
        });
    };
}

} // namespace qvnt
