/*
 * Runs a handler's body and turns what it throws into a log line, then an error box.
 */
#include "ui/Guarded.h"

#include "platform/QvntError.h"
#include "store/Lang.h"
#include "store/Log.h"
#include "ui/Prompter.h"

#include <exception>

namespace qvnt {

QString CurrentExceptionText() {
    try {
        // Rethrows the exception being handled so that the handlers below can sort it by type;
        // with none in flight, a bare throw ends the program.
        throw;
    } catch (const EQvntError &e) {
        return e.Message();
    } catch (const std::exception &e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return Tr("Window.SUnknownError", "An unexpected error occurred.");
    }
}

bool guarded(QWidget *parent, const std::function<void()> &body) {
    QString text;
    try {
        body();
        return true;
    } catch (...) {
        text = CurrentExceptionText();
    }
    Log(QStringLiteral("Window: %1").arg(text));
    // Showing the box must not throw out either: the boundary is here.
    try {
        Prompter().Error(parent, text);
    } catch (...) {
    }
    return false;
}

} // namespace qvnt
