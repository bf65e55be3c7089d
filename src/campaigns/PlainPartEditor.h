#pragma once
// The plain-text part of the message being edited, without widgets: whether
// the user writes it (own text, kept in "<name>.txt") or it is made from the
// HTML at every send, what the tab shows and says, and what a save writes.
// The Plain text tab mirrors Memo() and Own() into its controls; nothing is
// written before the message is saved.
#include <QString>

namespace qvnt {

class IPlainPartHost {
public:
    virtual ~IPlainPartHost() = default;
    // The message's current HTML (unsaved edits included).
    virtual QString CurrentHtml() = 0;
    // "Replace your text with text made from the HTML?" (No the default).
    virtual bool ConfirmReplace() = 0;
    // The message has changes to save.
    virtual void SetModified() = 0;
};

enum class TPlainNote {
    pnGenerated, // made from the HTML at every send
    pnChanged,   // own text written for other words than the HTML's now
    pnOwn,       // own text
};

class TPlainPartEditor {
public:
    explicit TPlainPartEditor(IPlainPartHost &host) : FHost(host) {}

    // Reads the message file's plain part (none for an empty name). Throws
    // EQvntError when it exists but cannot be read; the state is then "none".
    void Load(const QString &messageFile);
    // Refreshes the memo (made from the HTML without own text) and the note.
    void Show();
    // The check box was set to `ticked` by the user. Unticking an own text
    // that differs from the generated one asks first; false when the answer
    // keeps the own text (the box goes back to ticked).
    bool SetOwn(bool ticked);
    // "Generate again from the HTML"; false when the user kept the text.
    bool Regenerate();
    // The user typed in the memo.
    void MemoEdited(const QString &text);
    // After the HTML was saved as `messageFile`: writes the own text or
    // deletes the part. Throws EQvntError when that fails.
    void AfterSave(const QString &messageFile);

    bool Own() const { return FOwn; }
    const QString &Memo() const { return FMemo; }
    bool ReadOnly() const { return !FOwn; }
    TPlainNote Note() const { return FNote; }
    const QString &MadeFrom() const { return FMadeFrom; }
    // The text sending would make from the current HTML.
    QString GeneratedText();

private:
    IPlainPartHost &FHost;
    bool FOwn = false;
    QString FMemo;
    QString FMadeFrom;
    TPlainNote FNote = TPlainNote::pnGenerated;
};

} // namespace qvnt
