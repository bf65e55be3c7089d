/*
 * Switches a message's plain-text part between the user's own text and text made from the host's
 * current HTML. Load() sets the starting state, Show() recomputes memo and note, and the editing
 * methods change that state and tell the host when there is something to save. Only AfterSave()
 * writes or deletes the stored part.
 */
#include "campaigns/PlainPartEditor.h"

#include "content/MergeTags.h"
#include "content/PlainText.h"

namespace qvnt {

QString TPlainPartEditor::GeneratedText() { return HtmlToText(FHost.CurrentHtml(), true); }

void TPlainPartEditor::Load(const QString &messageFile) {
    FOwn = false;
    FMemo.clear();
    FMadeFrom.clear();
    FNote = TPlainNote::pnGenerated;
    if (messageFile.isEmpty()) return;
    QString text, hash;
    if (ReadPlainPart(messageFile, text, hash)) {
        FOwn = true;
        FMemo = text;
        FMadeFrom = hash;
    }
}

void TPlainPartEditor::Show() {
    if (!FOwn) {
        FMemo = GeneratedText();
        FNote = TPlainNote::pnGenerated;
    } else if (!FMadeFrom.isEmpty() && FMadeFrom != MadeFromHash(FHost.CurrentHtml())) {
        // A part read without a hash leaves FMadeFrom empty and skips this case, so it shows as
        // pnOwn.
        FNote = TPlainNote::pnChanged;
    } else {
        FNote = TPlainNote::pnOwn;
    }
}

bool TPlainPartEditor::SetOwn(bool ticked) {
    if (!ticked && FOwn && FMemo != GeneratedText() && !FHost.ConfirmReplace()) return false;
    FOwn = ticked;
    FMadeFrom = MadeFromHash(FHost.CurrentHtml());
    FHost.SetModified();
    Show();
    return true;
}

bool TPlainPartEditor::Regenerate() {
    const QString generated = GeneratedText();
    if (FOwn && FMemo != generated && !FHost.ConfirmReplace()) return false;
    FMemo = generated;
    FMadeFrom = MadeFromHash(FHost.CurrentHtml());
    if (FOwn) FHost.SetModified();
    Show();
    return true;
}

void TPlainPartEditor::MemoEdited(const QString &text) {
    // Text equal to the memo, such as the memo echoed back by its control, must not mark the
    // message modified.
    if (text == FMemo) return;
    FMemo = text;
    if (FOwn) FHost.SetModified();
}

void TPlainPartEditor::AfterSave(const QString &messageFile) {
    if (messageFile.isEmpty()) return;
    if (FOwn) {
        // One HTML string serves both the write and the hash, so the two cannot disagree.
        const QString html = FHost.CurrentHtml();
        WritePlainPart(messageFile, FMemo, html);
        FMadeFrom = MadeFromHash(html);
    } else {
        DeletePlainPart(messageFile);
    }
}

} // namespace qvnt
