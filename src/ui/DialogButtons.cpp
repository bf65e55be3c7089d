/*
 * Builds the OK and Cancel row with empty captions, connects both roles to the dialog and finds
 * the OK button again by its role.
 */
#include "ui/DialogButtons.h"

#include "ui/Guarded.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>

namespace qvnt {

QDialogButtonBox *DialogButtons(QDialog *dialog, std::function<void()> onOk, const TDialogButtonNames &names) {
    auto *box = new QDialogButtonBox(dialog);
    QPushButton *ok = box->addButton(QString(), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QLatin1String(names.Ok));
    ok->setDefault(true);
    box->addButton(QString(), QDialogButtonBox::RejectRole)->setObjectName(QLatin1String(names.Cancel));
    // Filled in before guard() wraps it: calling an empty std::function would throw instead of
    // accepting.
    if (!onOk) onOk = [dialog] { dialog->accept(); };
    QObject::connect(box, &QDialogButtonBox::accepted, dialog, guard(dialog, std::move(onOk)));
    QObject::connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return box;
}

QPushButton *DialogOkButton(const QDialogButtonBox *buttons) {
    const QList<QAbstractButton *> accept = buttons->buttons();
    // The first button with AcceptRole is taken; a box without one gives nullptr.
    for (QAbstractButton *b : accept)
        if (buttons->buttonRole(b) == QDialogButtonBox::AcceptRole) return qobject_cast<QPushButton *>(b);
    return nullptr;
}

} // namespace qvnt
