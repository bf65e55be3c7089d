#pragma once
// The OK and Cancel row under a dialog's content. OK is the default button,
// so Enter in a field presses it; Cancel, Escape and the title bar's close
// reject. OK runs inside the handler boundary: a dialog that checks its
// fields first passes its own handler (or overrides accept()), which
// accepts when they are right.
#include <QString>
#include <functional>

class QDialog;
class QDialogButtonBox;
class QPushButton;

namespace qvnt {

struct TDialogButtonNames {
    const char *Ok = "btOK";
    const char *Cancel = "btCancel";
};

// Captions come from the dialog's text table ("<Form>.btOK.Caption").
QDialogButtonBox *DialogButtons(QDialog *dialog, std::function<void()> onOk = {},
                                const TDialogButtonNames &names = {});
// The OK button of a box DialogButtons made.
QPushButton *DialogOkButton(const QDialogButtonBox *buttons);

} // namespace qvnt
