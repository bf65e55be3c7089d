/*
 * Shows the message boxes, questions and file dialogs that windows reach through one replaceable
 * pointer. A caller gets the interface from Prompter(), which picks the installed object or falls
 * back to a built-in Qt one, and each call then runs a modal dialog and turns its outcome into a
 * plain return value. Boxes share the icon and title helpers, and file dialogs share one option
 * set. Saving uses a dialog class of its own, because the file name has to be completed before Qt
 * checks whether it exists.
 */
#include "ui/Prompter.h"

#include "ui/Product.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <algorithm>

namespace qvnt {

namespace {

// Null means the built-in prompter. An installed object must outlive its use here, so SetPrompter
// has to be called again before it is destroyed.
IPrompter *gPrompter = nullptr;

QMessageBox::Icon IconOf(TMsgKind kind) {
    switch (kind) {
    case TMsgKind::mkInformation: return QMessageBox::Information;
    case TMsgKind::mkWarning: return QMessageBox::Warning;
    case TMsgKind::mkError: return QMessageBox::Critical;
    case TMsgKind::mkQuestion: return QMessageBox::Question;
    }
    // Reached only by a value outside the enumerators. Leaving out a default case lets the
    // compiler warn when a kind is added without an icon.
    return QMessageBox::NoIcon;
}

QString TitleOr(const QString &title) { return title.isEmpty() ? QString::fromLatin1(kAppTitle) : title; }

// Qt's own dialog is also what gives TSaveDialog a line edit to find: a native dialog has no such
// child widget.
constexpr QFileDialog::Options kDialogOptions = QFileDialog::DontUseNativeDialog;

// A save dialog whose name always carries the extension of the file type
// it saves, before the dialog looks for a file of that name: typed "mine",
// it asks about replacing "mine.zip" when that exists, where a caller
// adding ".zip" after the dialog had closed replaced it unasked.
class TSaveDialog final : public QFileDialog {
public:
    // The filter string is kept split into its types. "CSV files (*.csv);;All files (*)" gives two
    // entries, and the first makes csv the default suffix.
    TSaveDialog(QWidget *parent, const QString &caption, const QString &folder, const QString &filter)
        : QFileDialog(parent, caption, folder, filter), FFilters(filter.split(QStringLiteral(";;"))) {
        setOptions(kDialogOptions);
        setAcceptMode(QFileDialog::AcceptSave);
        setFileMode(QFileDialog::AnyFile);
        const QStringList first = FilterExtensions(FFilters.value(0));
        if (!first.isEmpty()) setDefaultSuffix(first.first());
    }

protected:
    // Completes the typed name, then lets Qt do its own checks on the result. With *.csv selected,
    // "report 2026.12" becomes "report 2026.12.csv". The line edit's text is extended rather than
    // the selected path, since that path may already carry the default suffix of another type.
    void accept() override {
        QLineEdit *name = findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        const QString file = selectedFiles().value(0);
        // An empty name and an existing folder go to Qt unchanged; typing a folder's name is a way
        // to open it, so it must not gain an extension.
        if (name && !name->text().trimmed().isEmpty() && !file.isEmpty() && !QFileInfo(file).isDir()) {
            QStringList wanted = FilterExtensions(selectedNameFilter());
            // "All files (*)" names no extension, so the first type's list decides instead.
            if (wanted.isEmpty()) wanted = FilterExtensions(FFilters.value(0));
            const bool has = std::any_of(wanted.begin(), wanted.end(), [&](const QString &ext) {
                return file.endsWith(u'.' + ext, Qt::CaseInsensitive);
            });
            // "report 2026.12" has an extension of sorts, so Qt's default
            // suffix would not be added: the type's own goes on here.
            if (!wanted.isEmpty() && !has) name->setText(name->text().trimmed() + u'.' + wanted.first());
        }
        QFileDialog::accept();
    }

private:
    // "CSV files (*.csv)" -> csv; "HTML (*.htm *.html)" -> htm, html;
    // "All files (*)" -> none.
    static QStringList FilterExtensions(const QString &filter) {
        static const QRegularExpression group(QStringLiteral("\\(([^)]*)\\)"));
        const QRegularExpressionMatch m = group.match(filter);
        QStringList exts;
        for (const QString &p : (m.hasMatch() ? m.captured(1) : filter).split(u' ', Qt::SkipEmptyParts)) {
            // Only patterns of the form "*.ext" count, and one with a further wildcard, such as
            // "*.*", is dropped because it cannot be appended to a name.
            const QString ext = p.startsWith(QLatin1String("*.")) ? p.mid(2) : QString();
            if (!ext.isEmpty() && !ext.contains(u'*') && !ext.contains(u'?')) exts << ext;
        }
        return exts;
    }

    QStringList FFilters;
};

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

// Runs the box and maps the clicked button back to its index in task.Buttons. With three captions
// and CancelButton at -1, cancel is 2, so Escape answers 2. With no captions it stays -1, and so
// does the result.
TTaskResult TQtPrompter::Task(QWidget *parent, const TTaskDialog &task) {
    QMessageBox box(IconOf(task.Kind), TitleOr(task.Title), task.Instruction, QMessageBox::NoButton, parent);
    box.setInformativeText(task.Content);
    QList<QPushButton *> buttons;
    for (const QString &caption : task.Buttons) buttons.append(box.addButton(caption, QMessageBox::ActionRole));
    if (task.DefaultButton >= 0 && task.DefaultButton < buttons.size()) box.setDefaultButton(buttons[task.DefaultButton]);
    const int cancel = task.CancelButton >= 0 ? task.CancelButton : int(buttons.size()) - 1;
    // Buttons with the action role are not taken for a cancel button by Qt, so without this a box
    // with several of them would ignore Escape.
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
    // A click that matches none of the added buttons counts as cancelling.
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
    // A bare name is proposed in the folder the dialog opens in; a path
    // opens its own folder.
    const QFileInfo start(fileName);
    // For example, "/tmp/out.csv" opens /tmp with out.csv proposed, while "/tmp" itself only sets
    // the folder and proposes no name.
    const bool folderOnly = !fileName.isEmpty() && start.isDir();
    const QString folder = folderOnly ? fileName : fileName.contains(u'/') ? start.absolutePath() : QString();
    TSaveDialog dialog(parent, caption, folder, filter);
    if (!folderOnly && !fileName.isEmpty()) dialog.selectFile(start.fileName());
    if (dialog.exec() != QDialog::Accepted) return {};
    return dialog.selectedFiles().value(0);
}

QString TQtPrompter::ExistingFolder(QWidget *parent, const QString &caption, const QString &folder) {
    return QFileDialog::getExistingDirectory(parent, caption, folder, kDialogOptions | QFileDialog::ShowDirsOnly);
}

IPrompter &Prompter() {
    // Created on the first call and kept until exit. The pointer is tested on each call, so a
    // change made by SetPrompter applies from the next call on.
    static TQtPrompter qt;
    return gPrompter ? *gPrompter : qt;
}

void SetPrompter(IPrompter *prompter) { gPrompter = prompter; }

} // namespace qvnt
