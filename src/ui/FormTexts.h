#pragma once
// The texts of a form, page or dialog.
//
// Each has one static table of its translatable texts, {key, English}, that
// both its Retranslate() and the translators' collection (qvnt
// /collect-translations <folder>) read. Keys name the form class, the
// component (its objectName) and the property:
//
//     "TfmMain.Button2.Caption"      the caption of the page button Button2
//     "TfmMain.btHlp.Hint"           its tool tip
//     "TfmAbt.Caption"               the form's own caption (window title)
//     "TfmMain.EditLabel_edFromName" the label whose buddy is edFromName
//     "TfmMain.Column_vstAccounts_2" the title of column 2 of vstAccounts
//     "TfmMain.SNoAccount"           a message text, read with Text()
//
// Properties: Caption (button, label, group box, action, tab page or window
// title), Hint (tool tip), Text, TextHint (placeholder), Title, Items (a
// combo box's items, one per line). Texts come from the translation store
// in the active language; a key the store lacks shows the table's English,
// so switching back to English always works.
#include "store/LangStore.h"

#include <QList>
#include <QString>
#include <cstddef>
#include <initializer_list>
#include <span>

class QObject;
class QWidget;

namespace qvnt {

struct TFormText {
    const char *Key;
    const char *English;
};

struct TFormTextTable {
    const char *FormClass;
    std::span<const TFormText> Texts;

    // The text of `key` in the active language (the English of the table
    // when the store has none; the key itself when the table lacks it,
    // which a test of the table catches).
    QString Text(const char *key) const;
};

// Applies every component text of `table` to the widgets under `root`
// (found by objectName; `root` itself when its objectName matches, and the
// window title for a two-part key "Form.Caption"). Message texts and keys
// of components that do not exist are left alone.
void ApplyFormTexts(QWidget *root, const TFormTextTable &table);
// The same for several tables (a window and the pages it hosts).
void ApplyFormTexts(QWidget *root, std::initializer_list<const TFormTextTable *> tables);

// The entries of the tables in all six languages, for a translator's file.
QList<TTranslationEntry> CollectFormTexts(const QList<const TFormTextTable *> &tables);

} // namespace qvnt
