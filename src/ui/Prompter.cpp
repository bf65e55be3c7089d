#include "ui/Prompter.h"

#include "ui/Product.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QPushButton>

namespace qvnt {

namespace {

IPrompter *gPrompter = nullptr;

QMessageBox::Icon IconOf(TMsgKind kind) {
    switch (kind) {
    case TMsgKind::mkInformation: return QMessageBox::Information;
    case TMsgKind::mkWarning: return QMessageBox::Warning;
    case TMsgKind::mkError: return QMessageBox::Critical;
    case TMsgKind::mkQuestion: return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

QString TitleOr(const QString &title) { return title.isEmpty() ? QString::fromLatin1(kAppTitle) : title; }

constexpr QFileDialog::Options kDialogOptions = QFileDialog::DontUseNativeDialog;

} // namespace

void TQtPrompter::Message(QWidget *parent, TMsgKind kind, const QString &text, const QString &title) {
    QMessageBox box(IconOf(kind), TitleOr(title), text, QMessageBox::Ok, parent);
    box.exec();
}

QMessageBox::StandardButton TQtPrompter::Ask(QWidget *parent, TMsgKind kind, const QString &text,
                                             QMessageBox::StandardButtons buttons,
                                             QMessageBox::StandardButton defaultButton, const QString &title) {
    QMessageBox box(IconOf(kind), TitleOr(title), text, buttons, parent);
    box.setDefaultButton(defaultButton);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

TTaskResult TQtPrompter::Task(QWidget *parent, const TTaskDialog &task) {
    QMessageBox box(IconOf(task.Kind), TitleOr(task.Title), task.Instruction, QMessageBox::NoButton, parent);
    box.setInformativeText(task.Content);
    QList<QPushButton *> buttons;
    for (const QString &caption : task.Buttons) buttons.append(box.addButton(caption, QMessageBox::ActionRole));
    if (task.DefaultButton >= 0 && task.DefaultButton < buttons.size()) box.setDefaultButton(buttons[task.DefaultButton]);
    const int cancel = task.CancelButton >= 0 ? task.CancelButton : int(buttons.size()) - 1;
    if (cancel >= 0 && cancel < buttons.size()) box.setEscapeButton(buttons[cancel]);
    QCheckBox *check = nullptr;
    if (!task.Verification.isEmpty()) {
        check = new QCheckBox(task.Verification, &box);
        check->setChecked(task.VerificationChecked);
        box.setCheckBox(check);
    }
    box.exec();
    TTaskResult result;
    result.Button = int(buttons.indexOf(qobject_cast<QPushButton *>(box.clickedButton())));
    if (result.Button < 0) result.Button = cancel;
    result.Verified = check && check->isChecked();
    return result;
}

QString TQtPrompter::OpenFileName(QWidget *parent, const QString &caption, const QString &folder,
                                  const QString &filter) {
    return QFileDialog::getOpenFileName(parent, caption, folder, filter, nullptr, kDialogOptions);
}

QStringList TQtPrompter::OpenFileNames(QWidget *parent, const QString &caption, const QString &folder,
                                       const QString &filter) {
    return QFileDialog::getOpenFileNames(parent, caption, folder, filter, nullptr, kDialogOptions);
}

QString TQtPrompter::SaveFileName(QWidget *parent, const QString &caption, const QString &fileName,
                                  const QString &filter) {
    return QFileDialog::getSaveFileName(parent, caption, fileName, filter, nullptr, kDialogOptions);
}

QString TQtPrompter::ExistingFolder(QWidget *parent, const QString &caption, const QString &folder) {
    return QFileDialog::getExistingDirectory(parent, caption, folder, kDialogOptions | QFileDialog::ShowDirsOnly);
}

IPrompter &Prompter() {
    static TQtPrompter qt;
    return gPrompter ? *gPrompter : qt;
}

void SetPrompter(IPrompter *prompter) { gPrompter = prompter; }

} // namespace qvnt
