#pragma once
// Everything a window asks or tells its user in a box of its own goes
// through the prompter: message boxes, questions, task-style dialogs and
// the file dialogs. Windows call Prompter(); tests install a recording fake
// (tests/support/UiFakes.h) with SetPrompter, so every handler that asks a
// question can be driven without a person.
#include <QMessageBox>
#include <QString>
#include <QStringList>

class QWidget;

namespace qvnt {

enum class TMsgKind { mkInformation, mkWarning, mkError, mkQuestion };

// A question with buttons of its own wording ("Send now", "Schedule", ...).
struct TTaskDialog {
    TMsgKind Kind = TMsgKind::mkQuestion;
    QString Title;        // empty: the application title
    QString Instruction;  // the first, bold line
    QString Content;      // the text under it
    QStringList Buttons;  // captions, first on the left
    int DefaultButton = 0;
    int CancelButton = -1;     // what Escape and closing the box answer; -1: the last button
    QString Verification;      // a check box under the text when not empty
    bool VerificationChecked = false;
};
struct TTaskResult {
    int Button = -1; // index into Buttons
    bool Verified = false;
};

class IPrompter {
public:
    virtual ~IPrompter() = default;
    virtual void Message(QWidget *parent, TMsgKind kind, const QString &text, const QString &title = QString()) = 0;
    // One of `buttons`; closing the box answers the escape button Qt picks
    // (No or Cancel when present).
    virtual QMessageBox::StandardButton Ask(QWidget *parent, TMsgKind kind, const QString &text,
                                            QMessageBox::StandardButtons buttons,
                                            QMessageBox::StandardButton defaultButton,
                                            const QString &title = QString()) = 0;
    virtual TTaskResult Task(QWidget *parent, const TTaskDialog &task) = 0;
    // Empty when the user cancelled. `filter` as QFileDialog takes it.
    virtual QString OpenFileName(QWidget *parent, const QString &caption, const QString &folder,
                                 const QString &filter) = 0;
    virtual QStringList OpenFileNames(QWidget *parent, const QString &caption, const QString &folder,
                                      const QString &filter) = 0;
    // The chosen name ends with an extension of the chosen file type (the
    // first type's when that one has none): one is added before the dialog
    // asks whether to replace a file of that name, so a name typed without
    // it never replaces a file unasked. `fileName`: a path, a bare name,
    // or the folder to open in.
    virtual QString SaveFileName(QWidget *parent, const QString &caption, const QString &fileName,
                                 const QString &filter) = 0;
    virtual QString ExistingFolder(QWidget *parent, const QString &caption, const QString &folder) = 0;

    // Shorthands.
    void Info(QWidget *parent, const QString &text) { Message(parent, TMsgKind::mkInformation, text); }
    void Warn(QWidget *parent, const QString &text) { Message(parent, TMsgKind::mkWarning, text); }
    void Error(QWidget *parent, const QString &text) { Message(parent, TMsgKind::mkError, text); }
    // Yes/No with No as the default; true for Yes.
    bool Confirm(QWidget *parent, const QString &text, bool yesIsDefault = false) {
        return Ask(parent, TMsgKind::mkQuestion, text, QMessageBox::Yes | QMessageBox::No,
                   yesIsDefault ? QMessageBox::Yes : QMessageBox::No) == QMessageBox::Yes;
    }
};

// The boxes and dialogs of Qt Widgets. File dialogs are Qt's own rather than
// the desktop's, so they follow the theme's palette.
class TQtPrompter final : public IPrompter {
public:
    void Message(QWidget *parent, TMsgKind kind, const QString &text, const QString &title) override;
    QMessageBox::StandardButton Ask(QWidget *parent, TMsgKind kind, const QString &text,
                                    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton,
                                    const QString &title) override;
    TTaskResult Task(QWidget *parent, const TTaskDialog &task) override;
    QString OpenFileName(QWidget *parent, const QString &caption, const QString &folder, const QString &filter) override;
    QStringList OpenFileNames(QWidget *parent, const QString &caption, const QString &folder,
                              const QString &filter) override;
    QString SaveFileName(QWidget *parent, const QString &caption, const QString &fileName,
                         const QString &filter) override;
    QString ExistingFolder(QWidget *parent, const QString &caption, const QString &folder) override;
};

// The prompter in use: Qt's unless a test installed another.
IPrompter &Prompter();
// Installs `prompter` (not owned); nullptr goes back to Qt's.
void SetPrompter(IPrompter *prompter);

} // namespace qvnt
