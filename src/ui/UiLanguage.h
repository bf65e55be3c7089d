#pragma once
// The language of the windows. The translation store gives our own texts;
// Qt's own (the buttons of message boxes and file dialogs) come from
// Debian's Qt translations (qt6-translations-l10n).
namespace qvnt {

// Loads Qt's translation of the active UI language (after InitUiLanguage).
void InstallQtTranslations();
// Switches the UI language at run time (1..6; others and the language
// already active are ignored): stores the choice, swaps Qt's translation and
// sends every open window a language change, on which each retranslates.
// True when the language changed.
bool SwitchUiLanguage(int index);

} // namespace qvnt
